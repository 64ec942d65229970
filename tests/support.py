"""Shared helpers of the tests: where the built modules are, and fresh
interpreters for whatever is process-wide."""

import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import textwrap

TESTS_DIR = pathlib.Path(__file__).resolve().parent
PROJECT_DIR = TESTS_DIR.parent
HOST_DIR = PROJECT_DIR / "host"
MODULE_DIR = pathlib.Path(
    os.environ.get("TARNIX_MODULE_DIR", PROJECT_DIR / "build" / "modules"))


def module_file(name):
    """The built extension module `name` (a path)."""
    matches = sorted(MODULE_DIR.glob(name + ".*.so"))
    if not matches:
        raise FileNotFoundError(f"{name} is not built in {MODULE_DIR}")
    return matches[0]


def add_module_dir_to_path():
    for path in (str(MODULE_DIR), str(TESTS_DIR)):
        if path not in sys.path:
            sys.path.insert(0, path)


TICK = os.sysconf("SC_CLK_TCK")


def processor_time(pid):
    """The seconds of processor time process `pid` has used (user and
    system), whole clock ticks only: never more than it used."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


class ModuleFolder:
    """A temporary folder holding copies of the named built modules (and
    whatever else a test writes there), removed on exit."""

    def __init__(self, *modules):
        self.modules = modules

    def __enter__(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.path = pathlib.Path(self._tmp.name)
        for name in self.modules:
            source = module_file(name)
            shutil.copy2(source, self.path / source.name)
        return self

    def __exit__(self, *exc):
        self._tmp.cleanup()

    def write(self, name, text):
        target = self.path / name
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_text(textwrap.dedent(text))
        return target

    def run(self, code, *, cwd=None, env=None, timeout=120):
        """Runs `code` in a fresh interpreter whose sys.path starts with this
        folder; returns the completed process (text output)."""
        full_env = dict(os.environ)
        full_env["PYTHONPATH"] = str(self.path)
        full_env["PYTHONDONTWRITEBYTECODE"] = "1"
        if env:
            full_env.update(env)
        return subprocess.run(
            [sys.executable, "-c", textwrap.dedent(code)],
            cwd=cwd or self.path, env=full_env, capture_output=True, text=True,
            timeout=timeout)

    def interrupt(self, code, ready_line, work, *, timeout=120):
        """Runs `code` here and sends it SIGINT (see interrupts.signalled)."""
        import interrupts  # built on this module, so imported here
        return interrupts.signalled(self, code, ready_line, work, timeout=timeout)


def host_folder():
    """A ModuleFolder laid out as the host's: its files and the built
    modules; the caller exits it."""
    folder = ModuleFolder("Tarnix", "Tarnix_Odds", "Add_strategy_Tarnix")
    folder.__enter__()
    shutil.copytree(HOST_DIR, folder.path, dirs_exist_ok=True,
                    ignore=shutil.ignore_patterns("data", "outbox", "__pycache__"))
    return folder


class RecordingCanvas:
    """A stand-in for a Tk canvas that records what is drawn on it:
    (kind, coordinates, options)."""

    def __init__(self):
        self.items = []

    def __getattr__(self, name):
        if not name.startswith("create_"):
            raise AttributeError(name)
        return lambda *coords, **options: self.items.append((name[7:], coords, options))

    def with_tag(self, tag):
        return [item for item in self.items if item[2].get("tags") == tag]
