"""The live graph's real Tk window, on a virtual X server of the tests' own
(Xvfb, where it is installed; else on the display there is, if any): what
it shows during and at the end of a session, that no text is cut off or
drawn over another at any magnitude, that it follows a resize, and, through
the launcher, that closing it or Ctrl-C while it waits ends the run."""

import contextlib
import ctypes
import ctypes.util
import io
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
from collections import namedtuple
from pathlib import Path

import support

HOST_DIR = support.PROJECT_DIR / "host"
sys.path.insert(0, str(HOST_DIR))

import Live_Graph  # noqa: E402
import odds_chart  # noqa: E402
import plot  # noqa: E402
import balance_chart  # noqa: E402
import risk_chart  # noqa: E402
from estimates import RiskPoint, Row  # noqa: E402

Odds = namedtuple("Odds", "goal_reached stopped_below_floor undecided mean_spins "
                          "mean_final_balance")
Live = namedtuple("Live", "won lost tied table_limit mean_spins mean_final_balance")
ROWS = [Row(0.1, 79.25, exact=Odds(0.7912, 0.2, 0.0088, 269.9, 889.3),
            live=Live(0.79, 0.2, 0.0088, 0.0012, 269.9, 889.3)),
        Row(1, 76.44, exact=Odds(0.7594, 0.16, 0.08, 28.8, 945.0)),
        Row(5, 80.92, exact=Odds(0.8112, 0.19, 0, 6.0, 962.7)),
        Row(0.5, 58.0, unsolved_states=1200000),
        Row(500, 0.0, "not estimated: over the goal 100", estimated=False,
            exact_error="refused")]
Ceiling = namedtuple("Ceiling", "lower upper first_bet first_stake mean_spins mean_loss")
SMALL = ("--balance", "300", "--goal", "30", "--max-loss", "300")

server = None        # our Xvfb, if we started one
display = None       # the display the tests open windows on


def end_with_us():
    # Xvfb ends when the test process does, even if it dies without
    # tearing down (Linux's parent-death signal; elsewhere tearDownModule).
    prctl = getattr(ctypes.CDLL(None), "prctl", None)
    if prctl is not None:
        prctl(1, signal.SIGTERM)        # PR_SET_PDEATHSIG


def start_xvfb():
    """Xvfb on a display number it picks free itself; (process, ":N"), or
    (None, None) if it does not come up."""
    read, write = os.pipe()
    # Not under the sanitizers the suite may run with.
    env = {k: v for k, v in os.environ.items()
           if k not in ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS")}
    process = subprocess.Popen(
        [shutil.which("Xvfb"), "-displayfd", str(write), "-screen", "0", "1280x1024x24",
         "-nolisten", "tcp"], pass_fds=(write,), env=env, stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True,
        preexec_fn=end_with_us)
    os.close(write)
    number = b""
    with open(read, "rb", buffering=0) as pipe:
        while not number.endswith(b"\n") and select.select([pipe], [], [], 30)[0]:
            part = pipe.read(16)
            if not part:
                break
            number += part
    if not number.strip().isdigit():
        process.kill()
        process.wait()
        return None, None
    return process, ":" + number.decode().strip()


def opens_a_window(name):
    env = dict(os.environ, DISPLAY=name)
    probe = subprocess.run([sys.executable, "-c", "import tkinter; tkinter.Tk().destroy()"],
                           env=env, capture_output=True, timeout=60)
    return probe.returncode == 0


def setUpModule():
    global server, display
    if shutil.which("Xvfb"):
        server, display = start_xvfb()
    elif os.environ.get("DISPLAY"):
        display = os.environ["DISPLAY"]
    if display and not opens_a_window(display):
        display = None


def tearDownModule():
    if server:
        server.terminate()
        server.wait(timeout=30)


def close_button(name, title):
    """Does what a window manager does when the user clicks the close
    button of the window `title` on display `name` (Xvfb runs none): sends
    it WM_DELETE_WINDOW.  Returns whether such a window was found."""
    x = ctypes.CDLL(ctypes.util.find_library("X11"))
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_void_p] * 4
    x.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p]
    x.XFree.argtypes = [ctypes.c_void_p]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                    ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                    ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                             ctypes.POINTER(Event)]
    connection = x.XOpenDisplay(name.encode())
    if not connection:
        return False
    try:
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        x.XQueryTree(connection, x.XDefaultRootWindow(connection), ctypes.byref(root),
                     ctypes.byref(parent), ctypes.byref(children), ctypes.byref(count))
        windows = [children[i] for i in range(count.value)]
        if children:
            x.XFree(children)
        for window in windows:
            text = ctypes.c_void_p()
            if x.XFetchName(connection, window, ctypes.byref(text)) and text.value:
                found = ctypes.string_at(text.value).decode(errors="replace")
                x.XFree(text.value)
                if found == title:
                    event = Event()
                    event.xclient.type = 33                     # ClientMessage
                    event.xclient.window = window
                    event.xclient.message_type = x.XInternAtom(connection, b"WM_PROTOCOLS", 0)
                    event.xclient.format = 32
                    event.xclient.l[0] = x.XInternAtom(connection, b"WM_DELETE_WINDOW", 0)
                    x.XSendEvent(connection, window, 0, 0, ctypes.byref(event))
                    x.XFlush(connection)
                    return True
        return False
    finally:
        x.XCloseDisplay(connection)


class OnTheDisplay(unittest.TestCase):
    def setUp(self):
        if display is None:
            self.skipTest("no Xvfb and no display to open a window on")
        saved = {name: getattr(Live_Graph, name)
                 for name in ("use_window", "output_folder", "session")}
        self.addCleanup(lambda: [setattr(Live_Graph, k, v) for k, v in saved.items()])
        old = os.environ.get("DISPLAY")
        os.environ["DISPLAY"] = display
        self.addCleanup(lambda: os.environ.__setitem__("DISPLAY", old) if old is not None
                        else os.environ.pop("DISPLAY", None))
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        Live_Graph.use_window, Live_Graph.output_folder = True, folder.name
        Live_Graph.session = None


class Session:
    """What the host tells the graph of its session."""

    def __init__(self, outcome, target, floor):
        self.id, self.target, self.floor, self._outcome = "20260305-120000", target, floor, outcome

    def outcome(self):
        return self._outcome

    def over(self, graph):
        pass


def texts(canvas, tag=None):
    """(text, bbox) of the canvas's text items, of one tag or all."""
    items = canvas.find_withtag(tag) if tag else canvas.find_all()
    return [(canvas.itemcget(i, "text"), canvas.bbox(i)) for i in items
            if canvas.type(i) == "text"]


def apart(a, b):
    return a[2] <= b[0] or b[2] <= a[0] or a[3] <= b[1] or b[3] <= a[1]


class WindowTest(OnTheDisplay):
    def test_the_window_draws_the_curve_and_run_returns_when_it_is_closed(self):
        graph = Live_Graph.LiveGraph("Live Stats", "Tarnix", "assets/Rotelmo_logo.ico", 100)
        self.addCleanup(lambda: graph.window.alive and graph.window.close())
        self.assertTrue(graph.window.icon_set)
        self.assertEqual(graph.window.root.title(), "Live Stats")
        graph.update_graph("Tarnix", [0, 1, 2], [100, 107, 78], 116)
        graph.keep_alive()
        canvas = graph.window.canvas
        lines = [i for i in canvas.find_withtag("balance") if canvas.type(i) == "line"]
        self.assertEqual(len(lines), 1)
        self.assertEqual(len(canvas.coords(lines[0])), 6)
        self.assertTrue(any("stake 116" in t for t, _ in texts(canvas)))
        graph.window.root.after(200, graph.window.close)      # the user closes it
        with contextlib.redirect_stdout(io.StringIO()):
            graph.run()
        self.assertFalse(graph.window.alive)
        graph.keep_alive()                                      # a closed window is no error
        self.assertTrue(graph.svg_path.is_file())

    def end_of(self, balance, final, result, width=None):
        """What the window shows once the session is over, as (window title,
        plot canvas, chart canvas) read just before the user closes it."""
        Live_Graph.session = Session((result, final), balance + 100, balance - 1000)
        Live_Graph.session.chart = lambda w, h, measure: odds_chart.layout(
            ROWS, balance, 100, 1000, best=5, width=w, height=h, measure=measure, played=1)
        Live_Graph.session.pictures = sample_pictures(balance)
        graph = Live_Graph.LiveGraph("Live Stats", "Tarnix", "assets/Rotelmo_logo.ico", balance)
        window = graph.window
        self.addCleanup(lambda: window.alive and window.close())
        # A curve in the upper half, which the banner must leave visible.
        graph.update_graph("Tarnix", [0, 0, 1, 2, 3],
                           [balance, balance, balance + 50, balance - 20, final], 0)
        graph.keep_alive()
        if width:
            window.root.geometry(f"{width}x900")
        seen = {}

        def look_and_close():
            window.root.update_idletasks()
            seen.update(title=window.root.title(), plot=snapshot(window.canvas),
                        chart=snapshot(window.chart_canvas))
            self.pictures = [snapshot(canvas) for canvas, _ in window.pictures]
            window.close()

        window.root.after(400, look_and_close)
        with contextlib.redirect_stdout(io.StringIO()) as printed:
            graph.run()
        self.assertIn("close the 'Live Stats' window to go on", printed.getvalue())
        return seen["title"], seen["plot"], seen["chart"]

    def test_at_the_end_it_shows_the_outcome_and_no_text_is_cut_off_or_overlaps(self):
        for balance in (1000, 10**6, 10**9, 123456789.25):
            with self.subTest(balance=balance):
                title, p, chart = self.end_of(balance, balance - 60, "Lost")
                self.assertEqual(title, "Live Stats: Lost")
                self.assertEqual([t for t, _ in p.texts("title")],
                                 [f"Tarnix: Lost, final balance {plot.label(balance - 60)} "
                                  f"after 3 spins"])
                (banner, box), = p.texts("banner")
                self.assertEqual(banner, "Session over: Lost \u2014 close the window to go on")
                curve, = p.lines("balance")
                self.assertEqual(curve["fill"], plot.LOST)
                rectangle, = p.rectangles("banner")
                for x, y in zip(curve["coords"][::2], curve["coords"][1::2]):
                    self.assertFalse(rectangle[0] <= x <= rectangle[2]
                                     and rectangle[1] <= y <= rectangle[3], (x, y))
                x0 = p.frame_left()
                (_, turned), = p.texts("y-label")
                for text, box in p.texts("y-tick"):
                    self.assertGreaterEqual(box[0], turned[2], text)   # clear of "balance"
                    self.assertLessEqual(box[2], x0, text)             # left of the frame
                    self.assertGreaterEqual(box[0], 0, text)
                labels = p.texts("goal") + p.texts("floor")
                self.assertEqual([t for t, _ in labels],
                                 [f"goal {plot.label(balance + 100)}",
                                  f"loss floor {plot.label(balance - 1000)} (below the axis)"])
                # The far floor is marked below the frame, clear of the spins' labels.
                mark, = p.boxes("edge")
                self.assertGreaterEqual(mark[1], p.frame_bottom() - 1)
                for text, box in p.texts("x-tick"):
                    self.assertTrue(apart(mark, box), text)
                heading = labels + p.texts("title")
                for text, box in heading:
                    self.assertLessEqual(box[2], p.width, text)
                self.assertTrue(all(apart(a[1], b[1]) for i, a in enumerate(heading)
                                    for b in heading[i + 1:]), heading)
                spins = [t for t, _ in p.texts("x-tick")]
                self.assertTrue(all(t.isdigit() for t in spins) and int(spins[-1]) <= 3, spins)
                # The chart: its title and legend inside the window, none over another.
                shown = chart.texts("title") + chart.texts("legend")
                for text, box in shown:
                    self.assertLessEqual(box[2], chart.width, text)
                boxes = [box for _, box in shown] + chart.boxes("legend")
                self.assertTrue(all(apart(a, b) for i, a in enumerate(boxes)
                                    for b in boxes[i + 1:]), shown)
                self.assertEqual([t for t, _ in chart.texts("legend")][3:],
                                 ["no exact chance: too many states to solve here",
                                  "the base unit played"])
                self.assertEqual(len(chart.boxes("unsolved")), 1)
                band, = chart.boxes("played")
                notes = chart.texts("x-note")
                self.assertEqual([t for t, _ in notes], ["played"])
                self.assertTrue(band[0] <= notes[0][1][0] and notes[0][1][2] <= band[2])
                # Every interval shows: a bar some pixels high and wide.
                for box in chart.boxes("interval"):
                    self.assertGreaterEqual(box[3] - box[1], odds_chart.BAR_LEAST)
                    self.assertGreaterEqual(box[2] - box[0], 2 * odds_chart.BAR_HALF)
                # The two pictures beside them: every text inside, the heading's
                # lines and the ticks' labels each clear of the others.
                balances, risk = self.pictures
                self.assertEqual(len(balances.boxes("bar")), 4)
                self.assertEqual(len(risk.lines("chance-tarnix")), 1)
                for picture in self.pictures:
                    every = [text for kind, tags, _, box, o in picture.items if kind == "text"
                             for text in [(o["text"], box)]]
                    for text, box in every:
                        self.assertTrue(0 <= box[0] and box[2] <= picture.width, text)
                    for group in (("title", "legend", "figures"), ("x-tick",)):
                        shown = [box for tag in group for _, box in picture.texts(tag)]
                        self.assertTrue(all(apart(a, b) for i, a in enumerate(shown)
                                            for b in shown[i + 1:]), group)

    def test_a_won_session_ends_green_and_both_drawings_follow_a_resize(self):
        title, p, chart = self.end_of(1000, 1101, "Won", width=1100)
        self.assertEqual(title, "Live Stats: Won")
        curve, = p.lines("balance")
        self.assertEqual(curve["fill"], plot.WON)
        # The curve and the chart share the left column, the pictures the right.
        beside = {picture.width for picture in self.pictures}
        self.assertEqual(len(beside), 1)
        self.assertEqual(p.width, chart.width)
        self.assertEqual(p.width + beside.pop(), 1100)
        self.assertAlmostEqual(curve["coords"][-2], p.width - plot.RIGHT, delta=0.5)
        self.assertEqual(max(c for kind, _, coords, _, _ in chart.items if kind == "line"
                             for c in coords[::2]), p.width - odds_chart.RIGHT)


def sample_pictures(balance):
    """The two pictures of a base unit of 1 at `balance`, goal 100, loss limit 1000."""
    distribution = [(balance - 1000 + 40, 1e-6), (balance - 500, 1e-4), (balance, 0.0999),
                    (balance + 100, 0.9)]
    mean = sum(b * p for b, p in distribution)
    points = [RiskPoint(limit, Live(won, 1 - won, 0, 0, 9, balance - 60 * won),
                        Ceiling(won + 0.05, won + 0.06, "dozen", 30, 3, 10 * won))
              for limit, won in ((29, 0.02), (145, 0.38), (609, 0.75), (1000, 0.76))]
    return [lambda w, h: balance_chart.layout(distribution, balance, balance + 100,
                                              balance - 1000, mean, balance - 960, 1, "EUR",
                                              w, h),
            lambda w, h: risk_chart.layout(points, balance, 1000, 1, "EUR", width=w, height=h)]


def snapshot(canvas):
    return Drawn(canvas)


class Drawn:
    """A canvas's items as they were drawn, read while it lives."""

    def __init__(self, canvas):
        self.width = canvas.winfo_width()
        self.items = [(canvas.type(i), canvas.gettags(i), canvas.coords(i), canvas.bbox(i),
                       {k: canvas.itemcget(i, k) for k in ("fill",) + (
                           ("text",) if canvas.type(i) == "text" else ())})
                      for i in canvas.find_all()]

    def texts(self, tag):
        return [(o["text"], box) for kind, tags, _, box, o in self.items
                if kind == "text" and tag in tags]

    def lines(self, tag):
        return [dict(o, coords=coords) for kind, tags, coords, _, o in self.items
                if kind == "line" and tag in tags]

    def rectangles(self, tag):
        return [coords for kind, tags, coords, _, _ in self.items
                if kind == "rectangle" and tag in tags]

    def boxes(self, tag):
        return [box for kind, tags, _, box, _ in self.items if kind != "text" and tag in tags]

    def frame_bottom(self):
        # The x axis: the one horizontal line across the frame's bottom.
        return max(coords[1] for kind, tags, coords, _, _ in self.items
                   if kind == "line" and not tags and len(coords) == 4
                   and coords[1] == coords[3] and coords[0] != coords[2])

    def frame_left(self):
        # The y axis: the one vertical line from the frame's top to its bottom at the left.
        return min(coords[0] for kind, tags, coords, _, _ in self.items
                   if kind == "line" and not tags and len(coords) == 4
                   and coords[0] == coords[2] and coords[1] != coords[3])


class LauncherWindowTest(OnTheDisplay):
    """The whole run with its window, as a player sees it."""

    def launch(self):
        self.folder = support.host_folder()
        self.addCleanup(self.folder.__exit__, None, None, None)
        elsewhere = tempfile.TemporaryDirectory()
        self.addCleanup(elsewhere.cleanup)
        self.data = Path(elsewhere.name) / "data"
        env = {k: v for k, v in os.environ.items() if k not in ("TARNIX_REPORT_SENDER",)}
        env.update(DISPLAY=display, PYTHONPATH=str(self.folder.path), PYTHONDONTWRITEBYTECODE="1")
        child = subprocess.Popen(
            [sys.executable, str(self.folder.path / "launcher.py"), "--data-dir", str(self.data),
             "--time-scale", "0", "--seed", "3", *SMALL], cwd=elsewhere.name, env=env,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
            preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
        self.addCleanup(lambda: child.poll() is None and (child.kill(), child.wait()))
        before = []
        for line in child.stdout:
            before.append(line)
            if line.startswith("[Live_Graph]"):
                break
        return child, "".join(before)

    def test_the_outcome_is_printed_before_the_window_waits_and_closing_it_ends_the_run(self):
        child, before = self.launch()
        self.assertRegex(before, r"\noutcome: (Won|Lost|Tied|Table Limit), final balance ")
        self.assertIn("graph: shown in the window 'Live Stats' and saved as ", before)
        self.assertIsNone(child.poll())                          # it waits for the window
        self.assertTrue(close_button(display, "Live Stats: " + re.search(
            r"\noutcome: ([^,]+),", before).group(1)))
        out, err = child.communicate(timeout=60)
        self.assertEqual(child.returncode, 0, before + out + err)
        self.assertEqual((out, err), ("", ""))

    def test_ctrl_c_while_the_window_waits_ends_the_run_and_keeps_the_session(self):
        child, before = self.launch()
        session = re.search(r"\nsession (\S+): base unit", before).group(1)
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=60)
        self.assertEqual(child.returncode, 130, before + out + err)
        self.assertRegex(err, rf"^run-host: interrupted after [1-9]\d* spins, with session "
                              rf"{session} over and kept\n$")
        self.assertIn(session, (self.data / "sessions.csv").read_text())


if __name__ == "__main__":
    unittest.main()
