"""The installer under faults and rivals: interpreters loading it at the same
moment, edits killed at random moments, a full file system, and edits of one
page running at once.  Each case runs in fresh interpreters beside a copy of
the module."""

import contextlib
import errno
import os
import pathlib
import random
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

import support

ANCHOR = '<option value="Quillmere">Quillmere</option> '
ENTRY_LINE = " " * 48 + '<option value="Tarnix">Tarnix</option>'
CODE1 = "\n" + ENTRY_LINE + "\n"
PAGE = "<select>\n    " + ANCHOR + "\n</select>\n"
LISTED = PAGE.replace(ANCHOR + "\n", ANCHOR + CODE1)
NOBODY = 65534
OLD_COPY = re.compile(r"index\.html\.[a-z0-9_]{8}\.old")
IMPORT_ERROR = ("Interpreter change detected - this module can only be loaded into one "
                "interpreter per process.")


def own_gil_interpreters():
    """Whether interpreters with a GIL of their own that may load a module
    declaring no support for them can be started here: only through the
    interpreter's test module, and only sharing the main interpreter's
    allocator, so the process runs on the system's (PYTHONMALLOC=malloc)."""
    try:
        import _testcapi
    except ImportError:
        return False
    return hasattr(_testcapi, "run_in_subinterp_with_config")


# Starts `count` interpreters, each with its own GIL and on its own thread;
# all wait at one gate, then import the installer.  Prints what each got:
# "1" for the module, "0" for the ImportError, in the order they finished.
RACING_LOADS = """
import _testcapi, os, threading
count = {count}
gate, opener = os.pipe()
results, sink = os.pipe()
code = f'''
import os
os.read({{gate}}, 1)
try:
    import Add_strategy_Tarnix
    os.write({{sink}}, b"1")
except ImportError as error:
    os.write({{sink}}, b"0" if str(error) == {import_error!r} else b"?")
'''
def run():
    _testcapi.run_in_subinterp_with_config(
        code, use_main_obmalloc=True, allow_fork=False, allow_exec=False,
        allow_threads=True, allow_daemon_threads=False,
        check_multi_interp_extensions=False, gil=2)  # its own GIL
threads = [threading.Thread(target=run) for _ in range(count)]
for thread in threads:
    thread.start()
os.write(opener, b"x" * count)
for thread in threads:
    thread.join()
os.close(sink)
print(os.read(results, count + 1).decode())
"""


class ConcurrentLoadsTest(unittest.TestCase):
    """Interpreters with their own GIL that load the module at the same
    moment: exactly one gets it, every other the ImportError."""

    @unittest.skipUnless(own_gil_interpreters(), "no interpreters with their own GIL here")
    def test_one_interpreter_wins(self):
        rounds, count = 20, 8
        outcomes = []
        with support.ModuleFolder("Add_strategy_Tarnix") as folder:
            (folder.path / "index.html").write_text(LISTED)
            for _ in range(rounds):
                done = folder.run(RACING_LOADS.format(count=count, import_error=IMPORT_ERROR),
                                  env={"PYTHONMALLOC": "malloc"})
                self.assertEqual(done.returncode, 0, done.stderr)
                outcomes.append(done.stdout.strip())
            self.assertEqual((folder.path / "index.html").read_text(), LISTED)
        self.assertEqual([sorted(o) for o in outcomes], [["0"] * (count - 1) + ["1"]] * rounds)


# Edits the page {page!r}, as `nobody` where {as_nobody} says so: says
# "ready" just before the edit, then "done".  What the edit imports is
# imported first: `nobody` may not read root's own interpreter.
EDIT = """
import fcntl, io, os, sys, tempfile, time
import Add_strategy_Tarnix as m
if {as_nobody}:
    os.setgid(65534)
    os.setuid(65534)
print("ready", flush=True)
m.add_code_after_line({page!r}, m.code1, {anchor!r})
print("done", flush=True)
"""


class Route:
    """A page set up so that an edit takes one way of writing it: `folder`
    (written in place, as its folder takes no new file, by `nobody`),
    `names` (written in place, as the page has a second name) or `replace`
    (the atomic replace).  The page lies in `base` (the module's folder by
    default); `temporary` is the editor's temporary folder."""

    def __init__(self, way, folder, text, base=None):
        self.way = way
        self.folder = folder
        (folder.path / "index.html").write_text(LISTED)  # the import's own page
        folder.path.chmod(0o755)
        base = base or folder.path
        self.page = base / "host" / "index.html"
        self.page.parent.mkdir()
        self.second = base / "second.html" if way == "names" else None
        self.temporary = folder.path / "temporary"
        self.temporary.mkdir()
        self.temporary.chmod(0o777)
        self.reset(text)
        if self.second:
            os.link(self.page, self.second)
        if way == "folder":
            self.page.chmod(0o666)
            self.page.parent.chmod(0o555)

    def reset(self, text):
        """The page back to `text`, in its own file; no copies."""
        mode = "r+b" if self.page.exists() else "wb"
        with open(self.page, mode) as file:
            file.write(text)
            file.truncate()
        for name in os.listdir(self.temporary):
            os.unlink(self.temporary / name)

    def start(self):
        code = EDIT.format(as_nobody=self.way == "folder", page=str(self.page), anchor=ANCHOR)
        return subprocess.Popen(
            [sys.executable, "-c", textwrap.dedent(code)], cwd=self.folder.path,
            env=dict(os.environ, PYTHONPATH=str(self.folder.path), PYTHONDONTWRITEBYTECODE="1",
                     TMPDIR=str(self.temporary)),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def copies(self):
        return sorted(n for n in os.listdir(self.temporary) if OLD_COPY.fullmatch(n))


def big_page(lines):
    """A page whose anchor comes early, so that nearly all of it changes."""
    body = "".join(f"    <option value=\"v{n}\">v{n}</option>\n" for n in range(lines))
    return ("<select>\n    " + ANCHOR + "\n" + body + "</select>\n").encode()


def page_state(path):
    """What a reader of the page can see change without reading it."""
    status = os.stat(path)
    return status.st_ino, status.st_size, status.st_mtime_ns


class KilledEditTest(unittest.TestCase):
    """Edits killed at random moments leave the page with its old text or its
    new one, or restorable from the copy of the old page in the editor's
    temporary folder; every name of the page shows the same text."""

    # way, kills; the folder's way needs root to edit as another user
    WAYS = [("folder", 30), ("names", 15), ("replace", 10)]

    def test_kills_at_random_moments(self):
        old = big_page(150000)
        new = old.replace(ANCHOR.encode() + b"\n", ANCHOR.encode() + CODE1.encode(), 1)
        draw = random.Random()
        seed = draw.randrange(2**32)
        draw.seed(seed)
        for way, kills in self.WAYS:
            with self.subTest(way, seed=seed), support.ModuleFolder("Add_strategy_Tarnix") as f:
                if way == "folder" and os.geteuid() != 0:
                    self.skipTest("needs root to edit as another user")
                route = Route(way, f, old)
                span = self.edit_time(route)
                self.assertEqual(route.page.read_bytes(), new)
                outcomes = {"old": 0, "new": 0, "copy": 0}
                for kill in range(kills):
                    route.reset(old)
                    # Every other kill in the moments after the page first
                    # changes, where an edit that writes the page in place
                    # spends little of its time.
                    after_change = kill % 2 == 1
                    self.kill_at(route, draw.uniform(0, span / 20 if after_change else span),
                                 after_change)
                    text = route.page.read_bytes()
                    if route.second:
                        self.assertEqual(route.second.read_bytes(), text, "one text for all names")
                    if text in (old, new):
                        outcomes["old" if text == old else "new"] += 1
                        continue
                    # A cut page: the copy was complete before the page changed.
                    copies = [(route.temporary / n).read_bytes() for n in route.copies()]
                    self.assertEqual(copies, [old], f"kill {kill}: a cut page")
                    outcomes["copy"] += 1
                print(f"\n{way}, {span:.3f} s an edit: {outcomes}", file=sys.stderr)
                # The next edit clears what the killed ones left beside the page.
                route.reset(old)
                self.edit_time(route)
                self.assertEqual(sorted(os.listdir(route.page.parent)), ["index.html"])

    def edit_time(self, route):
        """Runs one edit to its end; returns how long it took from "ready"."""
        child = route.start()
        try:
            self.assertEqual(child.stdout.readline(), "ready\n")
            began = time.monotonic()
            out, err = child.communicate(timeout=120)
            took = time.monotonic() - began
        finally:
            child.kill()
            child.wait()
        self.assertEqual((child.returncode, out), (0, "done\n"), err)
        return took

    def kill_at(self, route, delay, after_change):
        """Kills an edit `delay` seconds after its "ready", or after the page's
        first visible change: the moments only spread the kills, every
        outcome is checked."""
        child = route.start()
        try:
            self.assertEqual(child.stdout.readline(), "ready\n")
            if after_change:
                unchanged = page_state(route.page)
                while child.poll() is None and page_state(route.page) == unchanged:
                    pass
            time.sleep(delay)
        finally:
            child.kill()
            child.communicate()


@contextlib.contextmanager
def small_file_system(test, kind):
    """A small file system mounted on a new folder, or the test skipped:
    "tmpfs", or "ext2", whose files take no fallocate (the C library then
    reserves room by writing into every block)."""
    tools = {"tmpfs": ["mount"], "ext2": ["mount", "mke2fs"]}[kind]
    if os.geteuid() != 0 or not all(shutil.which(tool) for tool in tools):
        test.skipTest(f"mounting {kind} needs root and {', '.join(tools)}")
    with tempfile.TemporaryDirectory() as work:
        os.chmod(work, 0o755)  # for an editor who is not root
        point = os.path.join(work, "mounted")
        os.mkdir(point)
        if kind == "tmpfs":
            command = ["mount", "-t", "tmpfs", "-o", "size=256k,mode=0755", "tmpfs", point]
        else:
            image = os.path.join(work, "image")
            with open(image, "wb") as file:
                file.truncate(1 << 20)
            made = subprocess.run(["mke2fs", "-q", "-F", "-t", "ext2", "-m", "0", image],
                                  capture_output=True, text=True)
            test.assertEqual(made.returncode, 0, made.stderr)
            command = ["mount", "-o", "loop", image, point]
        mounted = subprocess.run(command, capture_output=True, text=True)
        if mounted.returncode != 0:
            test.skipTest(f"no {kind} can be mounted here: {mounted.stderr.strip()}")
        try:
            os.chmod(point, 0o755)
            yield pathlib.Path(point)
        finally:
            subprocess.run(["umount", point], check=True)


def fill(folder):
    """Writes files into `folder` until its file system takes not one byte
    more: in ever smaller pieces, each size in a new file, since a file's
    next piece may need more blocks than a new file's first."""
    for number, piece in enumerate((1 << 16, 1 << 12, 1 << 9, 1)):
        with open(folder / f"filler{number}", "wb", buffering=0) as filler:
            try:
                while True:
                    filler.write(b"\0" * piece)
            except OSError as error:
                if error.errno != errno.ENOSPC:
                    raise


class SmallFileSystemTest(unittest.TestCase):
    """Mounted file systems: on a full one every way of writing the page
    refuses with the system's error and leaves the page as it was; one
    without fallocate takes an edit in place all the same."""

    WAYS = ("folder", "names", "replace")

    def test_full(self):
        page_size = 4 * 4096  # whole blocks: any growth needs a new one
        old = (PAGE + "<!--" + "-" * (page_size - len(PAGE) - 8) + "-->\n").encode()
        self.assertEqual(len(old), page_size)
        for kind in ("tmpfs", "ext2"):
            for way in self.WAYS:
                with self.subTest(kind=kind, way=way), small_file_system(self, kind) as disk, \
                        support.ModuleFolder("Add_strategy_Tarnix") as f:
                    route = Route(way, f, old, base=disk)
                    fill(disk)
                    child = route.start()
                    out, err = child.communicate(timeout=120)
                    self.assertEqual((child.returncode, out),
                                     (0, "ready\nAn error occurred: [Errno 28] No space left on "
                                         "device\ndone\n"), err)
                    self.assertEqual(route.page.read_bytes(), old)
                    self.assertEqual(os.listdir(route.page.parent), ["index.html"])
                    self.assertEqual(route.copies(), [], "the copy goes when nothing changed")

    def test_no_fallocate(self):
        # Most of the room to reserve lies within the old page's blocks.
        old = big_page(300)
        new = old.replace(ANCHOR.encode() + b"\n", ANCHOR.encode() + CODE1.encode(), 1)
        for way in self.WAYS:
            with self.subTest(way), small_file_system(self, "ext2") as disk, \
                    support.ModuleFolder("Add_strategy_Tarnix") as f:
                route = Route(way, f, old, base=disk)
                child = route.start()
                out, err = child.communicate(timeout=120)
                self.assertEqual((child.returncode, out), (0, "ready\ndone\n"), err)
                self.assertEqual(route.page.read_bytes(), new)
                if route.second:
                    self.assertEqual(route.second.read_bytes(), new)
                self.assertEqual(os.listdir(route.page.parent), ["index.html"])
                self.assertEqual(route.copies(), [])

# Waits at the gate (a line on standard input), then makes {count} edits of
# {page!r}, each inserting a text of its own.
RIVAL = """
import sys
import Add_strategy_Tarnix as m
print("ready", flush=True)
sys.stdin.readline()
for n in range({count}):
    m.add_code_after_line({page!r}, "\\n<!-- {rival}." + str(n) + " -->\\n", {anchor!r})
"""

# Waits at the gate, then imports the installer.
RIVAL_IMPORT = """
import sys
print("ready", flush=True)
sys.stdin.readline()
import Add_strategy_Tarnix
"""


def run_at_once(folder, codes):
    """Runs the snippets in fresh interpreters, released together once all
    are ready; returns their completed outputs, (return code, out, err)."""
    env = dict(os.environ, PYTHONPATH=str(folder.path), PYTHONDONTWRITEBYTECODE="1")
    children = [subprocess.Popen([sys.executable, "-c", textwrap.dedent(code)], cwd=folder.path,
                                 env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True) for code in codes]
    try:
        ready = [child.stdout.readline() for child in children]
        for child in children:
            child.stdin.write("go\n")
            child.stdin.flush()
        done = [child.communicate(timeout=120) for child in children]
    finally:
        for child in children:
            child.kill()
            child.wait()
    return ready, [(child.returncode,) + outputs for child, outputs in zip(children, done)]


class ConcurrentEditsTest(unittest.TestCase):
    """Edits of one page at the same time all land, one after the other."""

    def test_direct_calls(self):
        rivals, count = 6, 8
        for way in ("replace", "names"):
            with self.subTest(way), support.ModuleFolder("Add_strategy_Tarnix") as folder:
                route = Route(way, folder, PAGE.encode())
                codes = [RIVAL.format(count=count, page=str(route.page), rival=rival,
                                      anchor=ANCHOR) for rival in range(rivals)]
                ready, done = run_at_once(folder, codes)
                self.assertEqual(ready, ["ready\n"] * rivals)
                self.assertEqual([d[:2] for d in done], [(0, "")] * rivals, [d[2] for d in done])
                lines = route.page.read_text().splitlines()
                texts = sorted(line for line in lines if line.startswith("<!-- "))
                self.assertEqual(texts, sorted(f"<!-- {r}.{n} -->" for r in range(rivals)
                                               for n in range(count)))
                self.assertEqual([line for line in lines if not line.startswith("<!-- ")],
                                 PAGE.splitlines())
                if route.second:
                    self.assertEqual(route.second.read_text(), route.page.read_text())
                self.assertEqual(os.listdir(route.page.parent), ["index.html"])

    def test_imports(self):
        # Two imports at once, again and again: one entry each time.
        with support.ModuleFolder("Add_strategy_Tarnix") as folder:
            page = folder.path / "index.html"
            for round_ in range(15):
                page.write_text(PAGE)
                ready, done = run_at_once(folder, [RIVAL_IMPORT] * 2)
                self.assertEqual([d[:2] for d in done], [(0, "")] * 2, (round_, done))
                self.assertEqual(page.read_text(), LISTED, round_)


if __name__ == "__main__":
    unittest.main()
