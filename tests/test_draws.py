"""Native draws from the standard generator: directly through its bit
source first, then from the mirror, with the state handed back.  Numbers
and the generator's state are compared with what `random.randint(0, 36)`
draws from the same start, wherever in a block of the generator's words the
hand-over falls."""

import random
import unittest

import support

support.add_module_dir_to_path()

import Tarnix  # noqa: E402  (needs the path above)
import _tarnix_testing  # noqa: E402
import tarnix_model as model  # noqa: E402

WORDS = 624


def start_at(position, seed=20240601):
    """The generator seeded, then `position` words consumed: its index is
    then `position` (or 624, the end of a block, for 0)."""
    random.seed(seed)
    for _ in range(position):
        random.getrandbits(32)
    return random.getstate()


def reference(state, n):
    random.setstate(state)
    numbers = [random.randint(0, 36) for _ in range(n)]
    return numbers, random.getstate()


def tempered_top_bits(word):
    """The six bits of one try of randint(0, 36), as the Twister tempers a word."""
    y = word ^ (word >> 11)
    y ^= (y << 7) & 0x9d2c5680
    y ^= (y << 15) & 0xefc60000
    y ^= y >> 18
    return (y & 0xffffffff) >> 26


class KeptTries(unittest.TestCase):
    """Every way of keeping a block's tries below 37 keeps what the
    Twister's tempering gives, in order: the widest this processor has
    plays the estimates, the others the machines without it."""

    WAYS = ("wide_vectors", "byte_shuffle", "plain")

    @staticmethod
    def blocks():
        rng = random.Random(7)
        yield "random", [rng.getrandbits(32) for _ in range(WORDS)]
        yield "none kept", [rng.choice(REJECTED) for _ in range(WORDS)]
        yield "all kept", [rng.choice(KEPT) for _ in range(WORDS)]
        # Kept and rejected in runs of every length up to past sixteen.
        words = []
        while len(words) < WORDS:
            run = rng.randint(0, 20)
            words += [rng.choice(KEPT) for _ in range(run)]
            words += [rng.choice(REJECTED) for _ in range(rng.randint(0, 20))]
        yield "runs", words[:WORDS]

    def test_every_way_keeps_the_same_tries(self):
        usable = 0
        for name, block in self.blocks():
            for start in (0, 1, 17, WORDS - 1, WORDS):
                expected = [t for t in map(tempered_top_bits, block[start:]) if t < 37]
                for way in self.WAYS:
                    with self.subTest(block=name, start=start, way=way):
                        kept = _tarnix_testing.keep_tries(block, start, way)
                        if kept is None:
                            # Only whole blocks go another way than the plain one.
                            self.assertTrue(way != "plain")
                            continue
                        usable += 1
                        self.assertEqual(kept, expected)
        # The plain way serves at every start on every processor; the others
        # serve on whole blocks where the processor has their instructions.
        self.assertGreaterEqual(usable, 4 * 5)


# Words whose try is kept, and words whose try is not.
_RNG = random.Random(4)
_WORDS = [_RNG.getrandbits(32) for _ in range(2000)]
KEPT = [w for w in _WORDS if tempered_top_bits(w) < 37]
REJECTED = [w for w in _WORDS if tempered_top_bits(w) >= 37]


class HandOver(unittest.TestCase):
    def check(self, state, n, handover, through_function=True, in_place=True):
        expected = reference(state, n)
        random.setstate(state)
        numbers = _tarnix_testing.draw_handing_over(n, handover, through_function, in_place)
        self.assertEqual((numbers, random.getstate()), expected)

    def test_at_every_point_of_a_block(self):
        # Handing over before the first draw starts the mirror at every word
        # of a block; later hand-overs start it after direct draws.  The
        # state is taken over in place, and through getstate and setstate
        # where it cannot be.
        for position in range(WORDS + 1):
            state = start_at(position)
            for handover, in_place in ((0, True), (1, True), (2, True), (37, True),
                                       (0, False), (37, False)):
                with self.subTest(position=position, handover=handover, in_place=in_place):
                    self.check(state, 700, handover, in_place=in_place)

    def test_taken_over_sooner_where_in_place(self):
        # Taking the words in place costs little: after few direct draws;
        # through getstate and setstate, only after many.
        state = start_at(300)
        for in_place, point in ((True, 16), (False, 100)):
            with self.subTest(in_place=in_place):
                expected = reference(state, 700)
                random.setstate(state)
                numbers = _tarnix_testing.draw_handing_over(700, 16, True, in_place, 100)
                self.assertEqual((numbers, random.getstate()), expected)
                self.assertEqual(_tarnix_testing.take_over_point(), point)

    def test_long_runs_on_both_sides(self):
        # Direct draws that cross blocks of words, then mirrored ones that do.
        for position in (0, 1, 311, 623):
            state = start_at(position, seed=7)
            for handover in (0, 500, 1200, 3000):
                with self.subTest(position=position, handover=handover):
                    self.check(state, 3000, handover)

    def test_through_the_method_alike(self):
        for position in (0, 5, 600):
            state = start_at(position)
            for handover in (0, 3, 900):
                with self.subTest(position=position, handover=handover):
                    self.check(state, 1000, handover, through_function=False)

    def test_no_draw_leaves_the_state(self):
        for handover in (0, 1):
            state = start_at(17)
            with self.subTest(handover=handover):
                self.check(state, 0, handover)


class SessionsAcrossTheHandOver(unittest.TestCase):
    """Sessions of thousands of spins: the simulator draws directly, takes
    the state over midway and hands it back at the end."""

    SETTINGS = [
        (1, 100000, 30000, 100000),
        (0.5, 50000, 15000, 50000),
    ]

    def test_against_the_model(self):
        for settings in self.SETTINGS:
            for position in (0, 1, 200, 623):
                with self.subTest(settings=settings, position=position):
                    state = start_at(position, seed=5)
                    expected = model.play_session(*settings)
                    expected_state = random.getstate()
                    random.setstate(state)
                    self.assertEqual(Tarnix.Tarnix_Simulator(*settings), expected[0])
                    self.assertEqual(random.getstate(), expected_state)
                    self.assertGreater(expected[1], 2048)

    def test_a_short_call_after_a_long_one(self):
        # Each call starts drawing directly again, where the last one left
        # the generator.
        random.seed(11)
        expected = [model.simulator(*s) for s in ((1, 100000, 30000, 100000), (1, 100, 7, 29),
                                                  (1, 300, 30, 100))]
        expected_state = random.getstate()
        random.seed(11)
        got = [Tarnix.Tarnix_Simulator(*s) for s in ((1, 100000, 30000, 100000), (1, 100, 7, 29),
                                                     (1, 300, 30, 100))]
        self.assertEqual((got, random.getstate()), (expected, expected_state))


if __name__ == "__main__":
    unittest.main()
