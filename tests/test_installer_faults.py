"""The installer under faults: edits killed at random moments, and small
file systems, full or without fallocate.  Each edit runs in a fresh
interpreter beside a copy of the module."""

import contextlib
import errno
import os
import pathlib
import random
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import support
from installer_pages import ANCHOR, CODE1, PAGE, Route, big_page


def page_state(path):
    """What a reader of the page can see change without reading it."""
    status = os.stat(path)
    return status.st_ino, status.st_size, status.st_mtime_ns


class KilledEditTest(unittest.TestCase):
    """Edits killed at random moments leave the page with its old text or its
    new one, or restorable from the copy of the old page in the editor's
    temporary folder; every name of the page shows the same text."""

    # way, kills; the folder's way needs root to edit as another user
    WAYS = [("folder", 20), ("names", 12), ("replace", 8)]

    def test_kills_at_random_moments(self):
        old = big_page(60000)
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


if __name__ == "__main__":
    unittest.main()
