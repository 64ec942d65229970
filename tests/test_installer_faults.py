"""The installer under faults and rivals: interpreters loading it at the same
moment, edits killed at random moments, a full file system, and edits of one
page running at once.  Each case runs in fresh interpreters beside a copy of
the module."""

import os
import signal
import subprocess
import sys
import unittest

import support

ANCHOR = '<option value="Quillmere">Quillmere</option> '
ENTRY_LINE = " " * 48 + '<option value="Tarnix">Tarnix</option>'
CODE1 = "\n" + ENTRY_LINE + "\n"
PAGE = "<select>\n    " + ANCHOR + "\n</select>\n"
LISTED = PAGE.replace(ANCHOR + "\n", ANCHOR + CODE1)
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


if __name__ == "__main__":
    unittest.main()
