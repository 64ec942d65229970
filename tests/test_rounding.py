"""The native kernels behind the simulator, through the test-only module
`_tarnix_testing`: rounding to hundredths against round(x, 2), bit for bit,
and native draws against random.randint(0, 36), state for state."""

import math
import random
import struct
import unittest

import support

support.add_module_dir_to_path()

import _tarnix_testing as native  # noqa: E402  (needs the path above)

# round2 may hand a value back to the interpreter (None) in this band of
# magnitudes, where its fast method does not reach; nowhere else.
FALLBACK_BAND = (2.0**44, 2.0**52)


def bits(x):
    return struct.pack("<d", x)


def neighbours(x, steps=3):
    """x and the doubles up to `steps` apart from it on either side."""
    out = [x]
    up = down = x
    for _ in range(steps):
        up = math.nextafter(up, math.inf)
        down = math.nextafter(down, -math.inf)
        out += [up, down]
    return out


class RoundToHundredths(unittest.TestCase):

    def assert_rounds_like_the_interpreter(self, values):
        wrong, handed_back = [], 0
        for x in values:
            got = native.round2(x)
            if got is None:
                handed_back += 1
                if not FALLBACK_BAND[0] <= abs(x) < FALLBACK_BAND[1]:
                    wrong.append((x, None, round(x, 2)))
            elif type(got) is not float or bits(got) != bits(round(x, 2)):
                wrong.append((x, got, round(x, 2)))
        self.assertEqual(wrong[:10], [], f"{len(wrong)} of {len(values)} values differ")
        return handed_back

    def test_hundredths_and_their_neighbours(self):
        values = []
        for k in range(-200000, 200001):
            values += neighbours(k / 100, 1)
        self.assert_rounds_like_the_interpreter(values)

    def test_decimal_halves(self):
        # k + 0.005 and the like: halfway in decimal, just off it in binary.
        values = []
        for k in range(-100000, 100000):
            values += neighbours((k + 0.5) / 100, 2)
            values.append(k + 0.005)
            values.append(k * 0.01 + 0.005)
        values += [0.005, 0.015, 0.025, 0.285, 1.005, 1.115, 2.675, 10.005, 1000.125]
        self.assert_rounds_like_the_interpreter(values)

    def test_exact_binary_halves(self):
        # Multiples of an eighth such as 0.125 lie exactly halfway between
        # two hundredths and go to the even one; also at large magnitudes.
        values = []
        for k in range(-50000, 50000):
            for eighth in (1, 3, 5, 7):
                values += neighbours(k + eighth / 8, 1)
        for shift in range(10, 45):
            for eighth in (1, 3, 5, 7):
                x = 2.0**shift + eighth / 8
                values += neighbours(x, 1) + neighbours(-x, 1)
        self.assert_rounds_like_the_interpreter(values)

    def test_random_doubles_of_every_magnitude(self):
        generator = random.Random(20240601)
        values = []
        for exponent in range(-24, 64):
            for _ in range(1500):
                x = generator.uniform(1, 2) * 2.0**exponent
                values += [x, -x]
        for _ in range(20000):
            values.append(generator.uniform(1e-6, 1e16) * generator.choice((1, -1)))
            values.append(math.exp(generator.uniform(math.log(1e-6), math.log(1e16))))
        handed_back = self.assert_rounds_like_the_interpreter(values)
        self.assertLess(handed_back, len(values) // 4)

    def test_random_bit_patterns(self):
        # Every exponent, subnormals, infinities and NaNs with payloads.
        generator = random.Random(77)
        values = [struct.unpack("<d", generator.randbytes(8))[0] for _ in range(200000)]
        self.assert_rounds_like_the_interpreter(values)

    def test_special_values(self):
        tiny = 5e-324
        values = [
            0.0, -0.0, math.inf, -math.inf, math.nan, -math.nan, tiny, -tiny,
            2.2250738585072014e-308, -2.2250738585072014e-308, 1.7976931348623157e308,
            -1.7976931348623157e308, 0.0049999999999999999, -0.005, -0.0049, -0.001,
            *neighbours(1e-3, 3), *neighbours(-1e-3, 3), *neighbours(0.005, 3),
            *neighbours(0.015, 3), *neighbours(2.0**44, 3), *neighbours(-(2.0**44), 3),
            *neighbours(2.0**52, 3), *neighbours(2.0**53, 3), *neighbours(1e16, 3),
            1e22, -1e22, 1e300, 4503599627370495.5, -4503599627370495.5,
        ]
        self.assert_rounds_like_the_interpreter(values)
        for x in (0.0, -0.0, -0.001, -0.004, 0.004):
            with self.subTest(x=x):
                self.assertEqual(math.copysign(1, native.round2(x)),
                                 math.copysign(1, round(x, 2)))

    def test_nan_keeps_its_bits(self):
        for pattern in (0x7FF8000000000001, 0xFFF8000000000000, 0x7FF0000000000123):
            x = struct.unpack("<d", pattern.to_bytes(8, "little"))[0]
            with self.subTest(pattern=hex(pattern)):
                self.assertEqual(bits(native.round2(x)), bits(round(x, 2)))


class NativeDraws(unittest.TestCase):

    def setUp(self):
        saved = random.getstate()
        self.addCleanup(random.setstate, saved)

    def assert_same_draws(self, prepare, n):
        prepare()
        expected = [random.randint(0, 36) for _ in range(n)]
        after = random.getstate()
        prepare()
        self.assertEqual(native.draw_natively(n), expected)
        self.assertTrue(random.getstate() == after, "the generator's state differs")
        prepare()
        native.draw_natively(n, keep=False)
        self.assertTrue(random.getstate() == after, "the generator's state differs")

    def test_nothing_is_returned_when_not_kept(self):
        random.seed(1)
        self.assertIsNone(native.draw_natively(10, keep=False))

    def test_counts_across_the_twist(self):
        for n in (0, 1, 2, 100, 623, 624, 625, 1247, 1248, 10000, 123457):
            with self.subTest(n=n):
                self.assert_same_draws(lambda: random.seed(12345), n)

    def test_seeds(self):
        for seed in (0, 1, 2**32 - 1, 2**32, 2**200 + 17, -5, "text", b"bytes", 3.5):
            with self.subTest(seed=seed):
                self.assert_same_draws(lambda: random.seed(seed), 5000)

    def test_generator_part_way_through_its_block(self):
        def after(consume):
            def prepare():
                random.seed(99)
                consume()
            return prepare

        cases = {
            "one float": lambda: random.random(),
            "odd words": lambda: [random.getrandbits(32) for _ in range(311)],
            "a wide draw": lambda: random.getrandbits(10000),
            "whole block": lambda: [random.getrandbits(32) for _ in range(624)],
            "gauss pending": lambda: random.gauss(),
        }
        for name, consume in cases.items():
            with self.subTest(name):
                self.assert_same_draws(after(consume), 3000)

    def test_states_set_by_hand(self):
        random.seed(4)
        version, internal, gauss_next = random.getstate()
        for index in (0, 1, 312, 623, 624):
            with self.subTest(index=index):
                state = (version, internal[:-1] + (index,), 0.25)
                self.assert_same_draws(lambda: random.setstate(state), 2000)


if __name__ == "__main__":
    unittest.main()
