"""The stand-in host's live graph: the SVG file without a display, the
icon, and the drawing the SVG and the window share (the real window is
test_host_window's)."""

import contextlib
import io
import os
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

import support

HOST_DIR = support.PROJECT_DIR / "host"
sys.path.insert(0, str(HOST_DIR))

import Live_Graph  # noqa: E402
import plot  # noqa: E402

SVG = "{http://www.w3.org/2000/svg}"

SESSION = """
    import os, sys
    os.environ.pop("DISPLAY", None)
    sys.path.insert(0, {host!r})
    import Live_Graph
    Live_Graph.output_folder = {folder!r}
    graph = Live_Graph.LiveGraph("Live Stats", "Tarnix", {icon!r}, 1000)
    graph.update_graph("Tarnix", [0], [1000], 0)
    graph.keep_alive()
    spins, balances = [0], [1000]
    graph.update_graph("Tarnix", spins, balances, 29)
    graph.keep_alive()
    spins += [1, 2, 3]            # the session's lists grow between updates
    balances += [1007, 978, 1001.5]
    graph.run()
    print(graph.window, graph.icon_path.is_file(), graph.svg_path, sep="\\n")
"""


class HeadlessGraphTest(unittest.TestCase):
    def run_session(self, icon):
        with support.ModuleFolder() as folder:
            code = SESSION.format(host=str(HOST_DIR), folder=str(folder.path), icon=icon)
            done = folder.run(code)
            self.assertEqual(done.returncode, 0, done.stderr)
            window, icon_found, svg_path = done.stdout.splitlines()
            self.assertEqual(window, "None")
            self.assertEqual(os.path.dirname(svg_path), str(folder.path))
            return icon_found == "True", ET.parse(svg_path).getroot()

    def test_without_a_display_the_curve_is_written_as_svg(self):
        icon_found, svg = self.run_session("assets/Rotelmo_logo.ico")
        self.assertTrue(icon_found)        # found from the host's folder, not the working one
        curve = svg.find(f"{SVG}polyline[@class='balance']")
        points = [tuple(map(float, p.split(","))) for p in curve.get("points").split()]
        self.assertEqual(len(points), 4)
        xs, ys = zip(*points)
        self.assertEqual(list(xs), sorted(xs))
        self.assertEqual(sorted(range(4), key=lambda i: ys[i]), [1, 3, 0, 2])  # y grows downwards
        self.assertEqual(len(svg.findall(f"{SVG}line[@class='axis']")), 2)
        texts = [t.text for t in svg.iter(f"{SVG}text")]
        for label in ("spin", "balance", "1000", "3"):
            self.assertIn(label, texts)
        self.assertTrue(any("stake 29" in t and "balance 1001.5" in t for t in texts), texts)
        self.assertEqual(svg.find(f"{SVG}title").text, "Live Stats: Tarnix")

    def test_a_missing_icon_is_no_error(self):
        icon_found, svg = self.run_session("assets/no_such_logo.ico")
        self.assertFalse(icon_found)
        self.assertIsNotNone(svg.find(f"{SVG}polyline"))


class IconTest(unittest.TestCase):
    def test_the_shipped_icon_holds_png_images_tk_can_read(self):
        png = Live_Graph.png_in_ico((HOST_DIR / "assets" / "Rotelmo_logo.ico").read_bytes())
        self.assertTrue(png.startswith(b"\x89PNG\r\n\x1a\n"))
        self.assertEqual(struct.unpack(">II", png[16:24]), (48, 48))
        for data in (b"", b"not an icon at all", b"\0\0\1\0\5\0"):
            self.assertIsNone(Live_Graph.png_in_ico(data))


class Session:
    """What the host tells the graph of its session."""

    def __init__(self, log, outcome=("Lost", 855), target=1100, floor=855, no_spin=None):
        self.id, self.target, self.floor = "20260305-120000", target, floor
        self.log, self._outcome, self.no_spin = log, outcome, no_spin
        self.currency = None

    def why_no_spin(self):
        return self.no_spin

    def outcome(self):
        return self._outcome

    def over(self, graph):
        self.log.append(("over", graph.svg_path))


class FakeWindow:
    alive = True

    def __init__(self, log):
        self.log = log

    def retitle(self, title):
        self.log.append(("retitle", title))

    def redraw(self):
        self.log.append("redraw")

    def wait_until_closed(self):
        self.log.append("wait")


class StoryTest(unittest.TestCase):
    """The graph of a whole session: its limits, its outcome, its axes."""

    def draw(self, spins, balances, outcome, target=1100, floor=855, initial=1000, no_spin=None):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        log = []
        saved = (Live_Graph.use_window, Live_Graph.output_folder, Live_Graph.session)
        self.addCleanup(lambda: (setattr(Live_Graph, "use_window", saved[0]),
                                 setattr(Live_Graph, "output_folder", saved[1]),
                                 setattr(Live_Graph, "session", saved[2])))
        Live_Graph.use_window = False
        Live_Graph.output_folder = folder.name
        Live_Graph.session = Session(log, outcome, target, floor, no_spin)
        graph = Live_Graph.LiveGraph("Live Stats", "Tarnix", "assets/Rotelmo_logo.ico", initial)
        graph.update_graph("Tarnix", spins, balances, 0)
        graph.window = FakeWindow(log)
        with contextlib.redirect_stdout(io.StringIO()):
            graph.run()
        self.assertEqual(graph.svg_path.name, "20260305-120000.svg")
        return ET.parse(graph.svg_path).getroot(), log

    def texts(self, svg, cls):
        return [t.text for t in svg.iter(f"{SVG}text") if t.get("class") == cls]

    def test_the_goal_and_the_loss_floor_are_labelled_lines_and_the_title_tells_the_end(self):
        svg, log = self.draw([0, 0, 1, 2], [1000, 1000, 971, 855], ("Lost", 855))
        x0 = float(svg.find(f"{SVG}line[@class='axis']").get("x1"))
        for cls, text in (("goal", "goal 1100"), ("floor", "loss floor 855")):
            with self.subTest(cls):
                line = svg.find(f"{SVG}line[@class='{cls}']")
                self.assertIsNotNone(line)
                self.assertEqual(line.get("y1"), line.get("y2"))
                self.assertEqual(float(line.get("x1")), x0)
                self.assertEqual(self.texts(svg, f"{cls}-label"), [text])
        goal_y = float(svg.find(f"{SVG}line[@class='goal']").get("y1"))
        floor_y = float(svg.find(f"{SVG}line[@class='floor']").get("y1"))
        self.assertLess(goal_y, floor_y)                        # the goal above
        curve = svg.find(f"{SVG}polyline[@class='balance']")
        last_y = float(curve.get("points").split()[-1].split(",")[1])
        self.assertAlmostEqual(last_y, floor_y, delta=0.11)     # it ended on the floor
        self.assertEqual(self.texts(svg, "title"), ["Tarnix: Lost, final balance 855 after 2 spins"])
        self.assertNotEqual(curve.get("stroke"), plot.WON)      # a loss not in the winning colour
        # The outcome is printed before the window waits for the user.
        self.assertEqual([entry if isinstance(entry, str) else entry[0] for entry in log],
                         ["over", "retitle", "redraw", "wait"])
        self.assertEqual(log[1], ("retitle", "Live Stats: Lost"))

    def test_a_won_session_is_green(self):
        svg, _ = self.draw([0, 0, 1], [1000, 1000, 1101], ("Won", 1101))
        self.assertEqual(svg.find(f"{SVG}polyline[@class='balance']").get("stroke"), plot.WON)
        self.assertEqual(self.texts(svg, "title"), ["Tarnix: Won, final balance 1101 after 1 spin"])

    def test_a_session_with_no_spin_says_why(self):
        why = "the first stake, 29 base units (2900 EUR), is over the loss limit 1000 EUR"
        svg, _ = self.draw([0], [1000], ("Tied", 1000), target=1100, floor=0, no_spin=why)
        self.assertEqual(self.texts(svg, "note"), [f"No spin was played: {why}"])
        self.assertEqual(self.texts(svg, "title"), ["Tarnix: Tied, final balance 1000 after 0 spins"])
        # A session that played says nothing of the kind, whatever the host says.
        svg, _ = self.draw([0, 0, 1], [1000, 1000, 971], ("Lost", 971), no_spin=why)
        self.assertEqual(self.texts(svg, "note"), [])

    def test_spin_ticks_are_whole_and_the_axis_ends_at_the_last_spin(self):
        for last in (1, 3, 7, 41, 1234):
            with self.subTest(last=last):
                spins = [0] + list(range(last + 1))
                balances = [1000] * len(spins)
                svg, _ = self.draw(spins, balances, ("Tied", 1000))
                ticks = self.texts(svg, "x-tick")
                self.assertTrue(all(t.isdigit() for t in ticks), ticks)
                self.assertLessEqual(int(ticks[-1]), last)
                self.assertGreaterEqual(len(ticks), 2)
                axis = svg.find(f"{SVG}line[@class='axis']")          # the x axis
                end = float(svg.find(f"{SVG}polyline").get("points").split()[-1].split(",")[0])
                self.assertAlmostEqual(end, float(axis.get("x2")), delta=0.11)

    def test_the_left_margin_fits_the_labels_at_any_magnitude(self):
        for balance in (10, 1000, 10**6, 10**9, 123456789.25):
            with self.subTest(balance=balance):
                p = plot.layout("Tarnix", [0, 0, 1], [balance, balance, balance * 1.1], 0,
                                balance, target=balance * 1.1, floor=0)
                widest = max(len(text) for _, text in p.y_ticks)
                # Right-aligned 8 px left of the frame, at most CHAR_WIDTH a character,
                # clear of the turned axis label (12 px high, centred at 16 px).
                self.assertGreaterEqual(p.frame[0] - 8 - plot.CHAR_WIDTH * widest, 22)


class NoSpinRunTest(unittest.TestCase):
    """A whole run whose session cannot place its first bet, as its graph shows it."""

    def test_the_graph_of_a_session_that_cannot_start_says_why_in_the_currency(self):
        folder = support.host_folder()
        self.addCleanup(folder.__exit__, None, None, None)
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "PYTHONPATH")}
        env.update(PYTHONPATH=str(folder.path), PYTHONDONTWRITEBYTECODE="1")
        done = subprocess.run(
            [sys.executable, str(folder.path / "launcher.py"), "--data-dir",
             str(folder.path / "data"), "--time-scale", "0", "--seed", "3", "--no-window",
             "--balance", "300", "--goal", "30", "--max-loss", "300", "--base-unit", "25"],
            cwd=folder.path, env=env, capture_output=True, text=True, timeout=300)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        path = [line.split("saved as ", 1)[1] for line in done.stdout.splitlines()
                if line.startswith("graph: ")]
        svg = ET.parse(folder.path / path[0]).getroot()
        notes = [t.text for t in svg.iter(f"{SVG}text") if t.get("class") == "note"]
        self.assertEqual(notes, ["No spin was played: the first stake, 29 base units (725 EUR), "
                                 "is over the loss limit 300 EUR"])
        title = [t.text for t in svg.iter(f"{SVG}text") if t.get("class") == "title"]
        self.assertEqual(title, ["Tarnix: Tied, final balance 300 EUR after 0 spins"])


class PlacementTest(unittest.TestCase):
    """Where the labels and the end banner go, alike in the file and the window."""

    def test_the_limits_labels_sit_at_the_left_inside_the_frame_away_from_the_start(self):
        # (balance, goal, loss limit, lowest balance): the goal the top tick or not,
        # the floor inside the axis or marked at its lower edge.
        for balance, goal, max_loss, lowest in ((1000, 100, 1000, 1000), (1000, 100, 300, 750),
                                                (1000, 30, 250, 900), (10**9, 100, 1000, 10**9),
                                                (100, 7, 29, 78), (100, 7, 29, 100)):
            with self.subTest(balance=balance, goal=goal, max_loss=max_loss, lowest=lowest):
                target, floor = balance + goal, balance - max_loss
                p = plot.layout("Tarnix", [0, 0, 1, 2], [balance, balance, lowest, target], 0,
                                balance, target=target, floor=floor, outcome=("Won", target))
                svg = ET.fromstring(plot.svg(p, "Live Stats: Tarnix"))
                x0, y0, x1, y1 = p.frame
                title = float(svg.find(f"{SVG}text[@class='title']").get("y"))
                for cls in ("goal", "floor"):
                    line = svg.find(f"{SVG}line[@class='{cls}']")
                    edge = svg.find(f"{SVG}polygon[@class='{cls}-edge']")
                    inside = (cls == "goal" or floor >= lowest - (target - lowest))
                    self.assertEqual((line is not None, edge is None), (inside, inside))
                    text = svg.find(f"{SVG}text[@class='{cls}-label']")
                    baseline = float(text.get("y"))
                    self.assertEqual(float(text.get("x")), x0 + plot.LEVEL_LABEL_X)
                    self.assertGreaterEqual(baseline - plot.TEXT, y0)       # inside the frame
                    self.assertLessEqual(baseline, y1)
                    self.assertGreater(baseline - plot.TEXT, title)         # below the title
                    if not inside:
                        # The mark points out of the frame's lower edge, the label says so.
                        ys = [float(point.split(",")[1]) for point in edge.get("points").split()]
                        self.assertEqual((min(ys), max(ys)), (y1, y1 + 7))
                        self.assertTrue(text.text.endswith("(below the axis)"), text.text)
                        continue
                    at = float(line.get("y1"))
                    room = at - y0 if cls == "goal" else y1 - at
                    above = baseline < at
                    # Away from the start (the goal above its line) when there is room.
                    self.assertEqual(above, (cls == "goal") == (room >= plot.TEXT + 6), room)

    def test_the_axis_fits_the_curve_and_far_limits_are_marked_at_its_edges(self):
        # A base unit of 0.1 at balance 1000, goal 100, loss floor 0: today's
        # axis from 0 to 1100 drew this curve as a straight line.
        balances = [1000, 1000, 997.1, 1000.7, 1001.4, 989.8, 1003.2, 1004.1]
        p = plot.layout("Tarnix", list(range(len(balances))), balances, 2.9, 1000,
                        target=1100, floor=0, currency="EUR")
        x0, y0, x1, y1 = p.frame
        ys = [y for _, y in p.points]
        self.assertGreater(max(ys) - min(ys), 0.6 * (y1 - y0))     # the curve fills the frame
        ticks = [float(text) for _, text in p.y_ticks]
        self.assertTrue(980 <= ticks[0] <= 989.8 and 1004.1 <= ticks[-1] <= 1010, ticks)
        self.assertEqual([(level.name, level.inside, level.y, level.text) for level in p.levels],
                         [("goal", False, y0, "goal 1100 EUR (above the axis)"),
                          ("floor", False, y1, "loss floor 0 EUR (below the axis)")])
        # A limit no further away than the curve's span is drawn inside.
        near = plot.layout("Tarnix", [0, 1, 2], [1000, 971, 1042], 29, 1000, target=1100,
                           floor=900)
        self.assertEqual([level.inside for level in near.levels], [True, True])
        far = plot.layout("Tarnix", [0, 1, 2], [1000, 971, 1042], 29, 1000, target=1114,
                          floor=899)
        self.assertEqual([level.inside for level in far.levels], [False, False])

    def test_amounts_carry_the_currency_and_one_spin_is_singular(self):
        playing = plot.layout("Tarnix", [0, 0], [1000, 1000], 29, 1000, target=1100, floor=0,
                              currency="EUR")
        self.assertEqual(playing.title, "Tarnix   balance 1000 EUR   stake 29 EUR   spins 0")
        self.assertEqual(playing.y_label, "balance (EUR)")
        over = plot.layout("Tarnix", [0, 0, 1], [1000, 1000, 1007], 0, 1000, target=1007,
                           floor=0, outcome=("Won", 1007), currency="EUR")
        self.assertEqual(over.title, "Tarnix: Won, final balance 1007 EUR after 1 spin")
        self.assertEqual(over.levels[0].text, "goal 1007 EUR")

    def test_the_banner_goes_where_it_hides_the_least_of_the_curve(self):
        # A curve across the whole axis, as a fitted axis draws it: the box
        # goes beside its dip, not over it.
        balances = [1000, 1000, 1007, 978, 1006, 1010, 1018, 990, 999, 882, 994, 1027, 1050,
                    1082, 1053, 1085, 1094, 1101]
        p = plot.layout("Tarnix", [0] + list(range(len(balances) - 1)), balances, 0, 1000,
                        target=1100, floor=0, outcome=("Won", 1101))
        (x, y), wide = p.banner_at, p.banner_half_width
        inside = [(px, py) for px, py in p.points
                  if x - wide <= px <= x + wide and y - plot.BANNER_HALF <= py <= y + plot.BANNER_HALF]
        self.assertEqual(inside, [])
        for balances in ([1000, 1000, 1040, 1060, 1101],        # all in the upper part
                         [1000, 1000, 700, 600, 520],           # all in the lower part
                         [1000, 1000, 1000, 1000, 1000]):       # on the start line
            with self.subTest(balances=balances):
                p = plot.layout("Tarnix", [0, 0, 1, 2, 3], balances, 0, 1000, target=1100,
                                floor=500, outcome=("Won", balances[-1]))
                (x, y), wide = p.banner_at, p.banner_half_width
                low, high = y - plot.BANNER_HALF, y + plot.BANNER_HALF
                self.assertTrue(p.frame[1] < low and high < p.frame[3])
                self.assertTrue(p.frame[0] < x - wide and x + wide < p.frame[2])
                self.assertGreater(2 * wide, plot.estimated_width(p.banner, plot.TITLE))
                self.assertFalse(any(low <= py <= high and x - wide <= px <= x + wide
                                     for px, py in p.points), (low, high))
                for level in p.levels:
                    left = p.frame[0] + plot.LEVEL_LABEL_X
                    right = left + plot.estimated_width(level.text)
                    beside = right < x - wide or left > x + wide
                    self.assertTrue(beside or not low - plot.TEXT <= level.middle
                                    <= high + plot.TEXT, level.text)
        # While the session plays there is none.
        self.assertIsNone(plot.layout("Tarnix", [0], [1000], 29, 1000).banner_at)


class WindowDrawingTest(unittest.TestCase):
    """What the window draws, on a canvas that records it (no display needed)."""

    def test_the_window_shows_the_limits_the_outcome_and_the_banner_at_the_end(self):
        p = plot.layout("Tarnix", [0, 0, 1, 2], [1000, 1000, 971, 1101], 0, 1000,
                        target=1100, floor=0, outcome=("Won", 1101))
        canvas = support.RecordingCanvas()
        Live_Graph._draw_plot(canvas, p)
        banner = [item[2]["text"] for item in canvas.with_tag("banner") if item[0] == "text"]
        self.assertEqual(banner, ["Session over: Won \u2014 close the window to go on"])
        self.assertEqual([item[2]["text"] for item in canvas.with_tag("title")],
                         ["Tarnix: Won, final balance 1101 after 2 spins"])
        goal = {item[0]: item for item in canvas.with_tag("goal")}
        self.assertEqual(goal["text"][2]["text"], "goal 1100")
        self.assertEqual(goal["line"][1][1], goal["line"][1][3])     # level
        floor = {item[0]: item for item in canvas.items if "floor" in (item[2].get("tags") or ())}
        self.assertEqual(floor["text"][2]["text"], "loss floor 0 (below the axis)")
        self.assertEqual(sorted(floor), ["polygon", "text"])          # marked, not drawn
        curve, = canvas.with_tag("balance")
        self.assertEqual((curve[0], curve[2]["fill"], len(curve[1])), ("line", plot.WON, 8))

    def test_no_banner_while_the_session_plays(self):
        canvas = support.RecordingCanvas()
        Live_Graph._draw_plot(canvas, plot.layout("Tarnix", [0, 0], [1000, 1000], 29, 1000,
                                                  target=1100, floor=0))
        self.assertEqual(canvas.with_tag("banner"), [])
        curve, = canvas.with_tag("balance")
        self.assertEqual((curve[0], curve[2]["fill"]), ("line", plot.PLAYING))


class PlotTest(unittest.TestCase):
    def test_ticks_cover_the_data_in_round_steps(self):
        for low, high in ((0, 1), (0, 37), (855, 1106), (99.5, 100.25), (1000, 1000),
                          (-50, 20000)):
            with self.subTest(low=low, high=high):
                ticks = plot.nice_ticks(low, high)
                self.assertLessEqual(ticks[0], low)
                self.assertGreaterEqual(ticks[-1], high)
                steps = {round(b - a, 9) for a, b in zip(ticks, ticks[1:])}
                self.assertEqual(len(steps), 1)
                step = steps.pop()
                mantissa = step / 10 ** int(f"{step:e}".split("e")[1])
                self.assertIn(round(mantissa, 6), (1, 2, 5))
                self.assertLessEqual(len(ticks), 12)

    def test_the_curve_lies_inside_the_frame(self):
        p = plot.layout("Tarnix", [0, 1, 2, 2], [1000, 971, 1100, 1100], 0, 1000, 640, 360)
        x0, y0, x1, y1 = p.frame
        for x, y in p.points:
            self.assertTrue(x0 <= x <= x1 and y0 <= y <= y1, (x, y))
        self.assertTrue(y0 <= p.start_line <= y1)


if __name__ == "__main__":
    unittest.main()
