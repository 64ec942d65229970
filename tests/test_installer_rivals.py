"""The installer and its rivals: interpreters loading it at the same
moment, and edits of one page running at once, each in a fresh
interpreter beside a copy of the module."""

import os
import subprocess
import sys
import textwrap
import unittest

import support
from installer_pages import ANCHOR, LISTED, PAGE, Route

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
except BaseException as error:
    # Anything else is a fault too; say what it was, for the report.
    os.write({{sink}}, b"!")
    print(repr(error), file=__import__("sys").stderr)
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
                self.assertEqual(sorted(done.stdout.strip()), ["0"] * (count - 1) + ["1"],
                                 done.stderr)
                outcomes.append(done.stdout.strip())
            self.assertEqual((folder.path / "index.html").read_text(), LISTED)
        self.assertEqual([sorted(o) for o in outcomes], [["0"] * (count - 1) + ["1"]] * rounds)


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
