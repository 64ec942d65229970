"""The stand-in host's live graph: the SVG file without a display, the
window with one, the icon, and the drawing both share."""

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


def has_display():
    if not os.environ.get("DISPLAY"):
        return False
    probe = subprocess.run([sys.executable, "-c", "import tkinter; tkinter.Tk().destroy()"],
                           capture_output=True)
    return probe.returncode == 0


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


@unittest.skipUnless(has_display(), "no display to open a window on")
class WindowTest(unittest.TestCase):
    def test_the_window_draws_the_curve_and_run_returns_when_it_is_closed(self):
        graph = Live_Graph.LiveGraph("Live Stats", "Tarnix", "assets/Rotelmo_logo.ico", 100)
        self.addCleanup(lambda: graph.window.alive and graph.window.close())
        self.assertTrue(graph.window.icon_set)
        self.assertEqual(graph.window.root.title(), "Live Stats")
        graph.update_graph("Tarnix", [0, 1, 2], [100, 107, 78], 116)
        graph.keep_alive()
        canvas = graph.window.canvas
        lines = [i for i in canvas.find_all() if canvas.type(i) == "line"
                 and canvas.itemcget(i, "fill") == "#1a7f37"]
        self.assertEqual(len(lines), 1)
        self.assertEqual(len(canvas.coords(lines[0])), 6)
        texts = [canvas.itemcget(i, "text") for i in canvas.find_all() if canvas.type(i) == "text"]
        self.assertTrue(any("stake 116" in t for t in texts))
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        saved, Live_Graph.output_folder = Live_Graph.output_folder, folder.name
        self.addCleanup(setattr, Live_Graph, "output_folder", saved)
        graph.window.root.after(200, graph.window.close)      # the user closes it
        graph.run()
        self.assertFalse(graph.window.alive)
        graph.keep_alive()                                      # a closed window is no error
        self.assertTrue(graph.svg_path.is_file())


class IconTest(unittest.TestCase):
    def test_the_shipped_icon_holds_png_images_tk_can_read(self):
        png = Live_Graph.png_in_ico((HOST_DIR / "assets" / "Rotelmo_logo.ico").read_bytes())
        self.assertTrue(png.startswith(b"\x89PNG\r\n\x1a\n"))
        self.assertEqual(struct.unpack(">II", png[16:24]), (48, 48))
        for data in (b"", b"not an icon at all", b"\0\0\1\0\5\0"):
            self.assertIsNone(Live_Graph.png_in_ico(data))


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
