"""The installer `Add_strategy_Tarnix`: add_code_after_line and the import
that lists the strategy on the host's page, with guards over a plain
rewrite: the page is replaced atomically with its owner, group and mode,
or rewritten in its own file where a replace would not keep it whole; a
page that is not a regular file is refused; and an entry already in place
is not added again."""

import builtins
import contextlib
import errno
import fcntl
import io
import os
import pathlib
import re
import signal
import stat
import sys
import tempfile
import textwrap
import unittest
from unittest import mock

import support

ANCHOR = '<option value="Quillmere">Quillmere</option> '
ENTRY_LINE = " " * 48 + '<option value="Tarnix">Tarnix</option>'
CODE1 = "\n" + ENTRY_LINE + "\n"
NOT_FOUND = "Target line '" + ANCHOR + "' not found in file. Code not added.\n"
# What open(path, "r") and open(fd, "w") use, whatever the machine's locale.
ENCODING = open(os.devnull).encoding

PAGE = (
    "<html>\n"
    "  <select>\n"
    "    " + ANCHOR + "\n"
    '    <option value="Ostwind">Ostwind</option>\n'
    "  </select>\n"
    "</html>\n")
LISTED = PAGE.replace(ANCHOR + "\n", ANCHOR + CODE1)

installer = None


def setUpModule():
    # One import for the whole file, with the bundle directory pointing at an
    # empty folder, so that the import's own page edit finds no page.
    global installer, _bundle
    support.add_module_dir_to_path()
    _bundle = tempfile.TemporaryDirectory()
    sys._MEIPASS = _bundle.name
    try:
        with contextlib.redirect_stdout(io.StringIO()):
            import Add_strategy_Tarnix
    finally:
        del sys._MEIPASS
    installer = Add_strategy_Tarnix


def tearDownModule():
    _bundle.cleanup()


def error_text(operation):
    """str() of the exception that `operation` raises."""
    try:
        operation()
    except Exception as e:
        return str(e)
    raise AssertionError("no exception")


def write_to_devnull(lines):
    with open(os.devnull, "w") as file:
        file.writelines(lines)


def write_page(folder, text, name="index.html"):
    target = folder.path / name
    target.parent.mkdir(parents=True, exist_ok=True)
    target.write_bytes(text.encode(ENCODING))
    return target


class Page:
    """A page in a temporary folder; `content` is bytes, a str written with
    "\\n" line ends, or None for no page."""

    def __init__(self, content, name="index.html"):
        self._tmp = tempfile.TemporaryDirectory()
        self.folder = pathlib.Path(self._tmp.name)
        self.path = self.folder / name
        if isinstance(content, str):
            content = content.encode(ENCODING)
        if content is not None:
            self.path.write_bytes(content)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self._tmp.cleanup()

    def read(self):
        return self.path.read_bytes() if self.path.is_file() else None

    def listing(self):
        return sorted(p.name for p in self.folder.iterdir())


def add(*args, **kwargs):
    """Calls add_code_after_line; returns (result, standard output)."""
    with contextlib.redirect_stdout(io.StringIO()) as out:
        result = installer.add_code_after_line(*args, **kwargs)
    return result, out.getvalue()


def open_fds():
    return set(os.listdir("/proc/self/fd"))


class AddCodeAfterLineTest(unittest.TestCase):
    """add_code_after_line, one call at a time, in this process."""

    # label, page, code_to_add, target_line, page afterwards, output
    # ("{path}" in the output stands for the page's path).
    CASES = [
        ("anchor with its trailing space", PAGE, CODE1, ANCHOR, LISTED, ""),
        ("anchor followed by more spaces", "a\n" + ANCHOR + "  \nb\n", CODE1, ANCHOR,
         "a\n" + ANCHOR + "  " + CODE1 + "b\n", ""),
        ("anchor without its trailing space", PAGE.replace(ANCHOR, ANCHOR.rstrip()), CODE1,
         ANCHOR, PAGE.replace(ANCHOR, ANCHOR.rstrip()), NOT_FOUND),
        ("no anchor", "<html>\n</html>\n", CODE1, ANCHOR, "<html>\n</html>\n", NOT_FOUND),
        ("empty page", "", CODE1, ANCHOR, "", NOT_FOUND),
        ("anchor on a last line without line end", "a\n    " + ANCHOR, CODE1, ANCHOR,
         "a\n    " + ANCHOR + CODE1, ""),
        ("several anchor lines: the first only", ANCHOR + "\nx\n" + ANCHOR + "\n", CODE1,
         ANCHOR, ANCHOR + CODE1 + "x\n" + ANCHOR + "\n", ""),
        ("text before and after the anchor on its line", "<p>" + ANCHOR + "</p>\nz\n", "+\n",
         ANCHOR, "<p>" + ANCHOR + "</p>+\nz\n", ""),
        ("case matters", ANCHOR.upper() + "\n", CODE1, ANCHOR, ANCHOR.upper() + "\n",
         NOT_FOUND),
        ("an empty anchor matches the first line", "one\ntwo\n", "+\n", "", "one+\ntwo\n", ""),
        ("an empty anchor in an empty page", "", "+\n", "", "",
         "Target line '' not found in file. Code not added.\n"),
        ("a CRLF page", PAGE.replace("\n", "\r\n"), CODE1, ANCHOR,
         LISTED.replace("\n", os.linesep), ""),
        ("a CR page", "a\r" + ANCHOR + "\rb\r", CODE1, ANCHOR,
         ("a\n" + ANCHOR + CODE1 + "b\n").replace("\n", os.linesep), ""),
        ("text without a leading line feed joins the anchor line", "a\n" + ANCHOR + "\nb\n",
         "<x>\n", ANCHOR, "a\n" + ANCHOR + "<x>\nb\n", ""),
        ("text without line feeds runs into the next line", "a\n" + ANCHOR + "\nb\n", "<x>",
         ANCHOR, "a\n" + ANCHOR + "<x>b\n", ""),
        ("only line feeds are stripped", "a\n" + ANCHOR + "\t \nb\n", "<x>", ANCHOR,
         "a\n" + ANCHOR + "\t <x>b\n", ""),
        ("an anchor that is not a text", PAGE, CODE1, 5, PAGE,
         "An error occurred: 'in <string>' requires string as left operand, not int\n"),
        ("an anchor that is not a text, empty page", "", CODE1, 5, "",
         'An error occurred: can only concatenate str (not "int") to str\n'),
        ("a text that is not a text", PAGE, 5, ANCHOR, PAGE,
         "An error occurred: " + error_text(lambda: write_to_devnull([5])) + "\n"),
        ("no page", None, CODE1, ANCHOR, None,
         "An error occurred: [Errno 2] No such file or directory: '{path}'\n"),
        ("a page the default encoding cannot decode", b"\xff\n" + ANCHOR.encode() + b"\n",
         CODE1, ANCHOR, b"\xff\n" + ANCHOR.encode() + b"\n",
         "An error occurred: " + error_text(lambda: b"\xff\n".decode(ENCODING)) + "\n"),
        ("a text the default encoding cannot encode", PAGE, "\n\ud800\n", ANCHOR, PAGE,
         "An error occurred: " + error_text(lambda: "\n\ud800\n".encode(ENCODING)) + "\n"),
    ]

    def test_cases(self):
        for label, page, code, anchor, expected, output in self.CASES:
            with self.subTest(label), Page(page) as p:
                before = p.listing()
                self.assertEqual(add(str(p.path), code, anchor),
                                 (None, output.format(path=p.path)))
                if isinstance(expected, str):
                    expected = expected.encode(ENCODING)
                self.assertEqual(p.read(), expected)
                self.assertEqual(p.listing(), before, "no file created, none left behind")

    def test_a_page_that_is_a_directory(self):
        with Page(None) as p:
            p.path.mkdir()
            self.assertEqual(add(str(p.path), CODE1, ANCHOR),
                             (None, f"An error occurred: [Errno 21] Is a directory: '{p.path}'\n"))

    def test_a_path_like_page(self):
        with Page(PAGE) as p:
            self.assertEqual(add(p.path, CODE1, ANCHOR), (None, ""))
            self.assertEqual(p.read(), LISTED.encode(ENCODING))

    def test_twice_inserts_twice(self):
        with Page(PAGE) as p:
            for _ in range(2):
                self.assertEqual(add(str(p.path), CODE1, ANCHOR), (None, ""))
            self.assertEqual(p.read(), PAGE.replace(ANCHOR + "\n", ANCHOR + CODE1 + ENTRY_LINE
                                                    + "\n").encode(ENCODING))

    def test_argument_binding(self):
        # The same edit, however the arguments are passed.
        calls = [
            lambda p: add(p, CODE1, ANCHOR),
            lambda p: add(file_path=p, code_to_add=CODE1, target_line=ANCHOR),
            lambda p: add(target_line=ANCHOR, file_path=p, code_to_add=CODE1),
            lambda p: add(p, CODE1, target_line=ANCHOR),
            lambda p: add(p, code_to_add=CODE1, target_line=ANCHOR),
        ]
        for number, call in enumerate(calls):
            with self.subTest(number), Page(PAGE) as p:
                self.assertEqual(call(str(p.path)), (None, ""))
                self.assertEqual(p.read(), LISTED.encode(ENCODING))

    def test_binding_errors(self):
        # label, positional arguments after the path, keyword arguments
        cases = [
            ("nothing", (), {}, True),
            ("one missing", (CODE1,), {}, False),
            ("one too many", (CODE1, ANCHOR, ANCHOR), {}, False),
            ("one given twice", (CODE1, ANCHOR), {"code_to_add": CODE1}, False),
            ("an unknown keyword", (CODE1, ANCHOR), {"anchor": ANCHOR}, False),
            ("a keyword for the wrong name", (CODE1,), {"target": ANCHOR}, False),
        ]
        for label, args, kwargs, no_path in cases:
            with self.subTest(label), Page(PAGE) as p:
                full = args if no_path else (str(p.path),) + args
                with contextlib.redirect_stdout(io.StringIO()) as out:
                    with self.assertRaises(TypeError) as caught:
                        installer.add_code_after_line(*full, **kwargs)
                self.assertIn("add_code_after_line()", str(caught.exception))
                self.assertEqual(out.getvalue(), "")
                self.assertEqual(p.read(), PAGE.encode(ENCODING))

    def test_binding_error_before_any_step(self):
        opened = []
        with mock.patch.object(builtins, "open", side_effect=lambda *a: opened.append(a)):
            with self.assertRaises(TypeError):
                installer.add_code_after_line("index.html", CODE1)
        self.assertEqual(opened, [])

    def test_function(self):
        f = installer.add_code_after_line
        self.assertEqual((f.__name__, f.__module__, f.__doc__),
                         ("add_code_after_line", "Add_strategy_Tarnix", None))
        self.assertIs(f.__self__, installer)


class InterpreterDialogueTest(unittest.TestCase):
    """What add_code_after_line asks of the interpreter: the built-in open and
    print as they are at the moment of the call, and the Exception family."""

    def test_open_and_print_at_call_time(self):
        real_open = builtins.open
        calls = []

        def recording_open(*args, **kwargs):
            calls.append(("open", args, kwargs))
            return real_open(*args, **kwargs)

        def recording_print(*args, **kwargs):
            calls.append(("print", args, kwargs))

        with Page(PAGE) as p, mock.patch.object(builtins, "open", recording_open), \
                mock.patch.object(builtins, "print", recording_print):
            installer.add_code_after_line(str(p.path), CODE1, ANCHOR)
            installer.add_code_after_line(str(p.path), CODE1, "absent")
        self.assertEqual(calls[0], ("open", (str(p.path), "r"), {}))
        kind, (fd, mode), kwargs = calls[1]
        self.assertEqual((kind, type(fd), mode, kwargs), ("open", int, "w", {}))
        self.assertEqual(calls[2:], [
            ("open", (str(p.path), "r"), {}),
            ("print", ("Target line 'absent' not found in file. Code not added.",), {}),
        ])

    def test_a_caller_with_built_ins_of_its_own(self):
        # What the module's namespace lacks comes from the interpreter's
        # built-ins, whoever calls: the caller's are neither needed nor used.
        calls = []

        def stand_in(name):
            return lambda *args, **kwargs: calls.append(name)

        frames = {
            "no built-ins": {},
            "stand-ins": {name: stand_in(name) for name in ("open", "print", "__import__")},
        }
        for frame, own in frames.items():
            for target, expected_page, expected_out in [
                    (ANCHOR, LISTED, ""), ("absent", PAGE, NOT_FOUND.replace(ANCHOR, "absent"))]:
                with self.subTest(frame=frame, target=target), Page(PAGE) as p:
                    namespace = {"add": installer.add_code_after_line, "__builtins__": own,
                                 "args": (str(p.path), CODE1, target)}
                    with contextlib.redirect_stdout(io.StringIO()) as out:
                        eval("add(*args)", namespace)
                    self.assertEqual(p.read(), expected_page.encode(ENCODING))
                    self.assertEqual(out.getvalue(), expected_out)
                    self.assertEqual(calls, [])

    def test_files_closed_also_on_error(self):
        real_open = builtins.open
        files = []

        def recording_open(*args, **kwargs):
            files.append(real_open(*args, **kwargs))
            return files[-1]

        cases = [
            ("read fails", b"\xff\n", CODE1, 1),
            ("write fails", PAGE, "\n\ud800\n", 2),
            ("both succeed", PAGE, CODE1, 2),
        ]
        for label, page, code, opened in cases:
            with self.subTest(label), Page(page) as p:
                files.clear()
                fds = open_fds()
                with mock.patch.object(builtins, "open", recording_open):
                    add(str(p.path), code, ANCHOR)
                self.assertEqual(len(files), opened)
                self.assertTrue(all(f.closed for f in files))
                self.assertEqual(open_fds(), fds)

    def test_a_failing_report_propagates(self):
        def failing_print(*args):
            raise LookupError("print failed")
        # print fails inside the guard: the guard's own print then fails too,
        # and that failure leaves the function, as the handler's would.
        with Page(PAGE) as p, mock.patch.object(builtins, "print", failing_print):
            with self.assertRaises(LookupError):
                installer.add_code_after_line(str(p.path), CODE1, "absent")

    def test_interruptions_pass_through(self):
        real_open = builtins.open

        def raiser(error):
            def fail(*args, **kwargs):
                raise error
            return fail

        def open_failing_on_write(error):
            def fake(path, mode="r", *args, **kwargs):
                if mode == "w":
                    raise error
                return real_open(path, mode, *args, **kwargs)
            return fake

        class InterruptedWrite:
            """A file whose writelines writes one line, then is interrupted."""

            def __init__(self, file):
                self.file = file

            def __enter__(self):
                return self

            def __exit__(self, *exc):
                self.file.close()

            def writelines(self, lines):
                self.file.write(next(iter(lines)))
                self.file.flush()
                raise KeyboardInterrupt

        def open_interrupting_writelines(path, mode="r", *args, **kwargs):
            file = real_open(path, mode, *args, **kwargs)
            return InterruptedWrite(file) if mode == "w" else file

        class InterruptingAnchor(str):
            def __radd__(self, other):
                raise KeyboardInterrupt

        # label, patched built-in, replacement, anchor, exception
        cases = [
            ("print interrupted", "print", raiser(KeyboardInterrupt), "absent", KeyboardInterrupt),
            ("print exits", "print", raiser(SystemExit(3)), "absent", SystemExit),
            ("open interrupted", "open", raiser(KeyboardInterrupt), ANCHOR, KeyboardInterrupt),
            ("open for writing interrupted", "open", open_failing_on_write(KeyboardInterrupt),
             ANCHOR, KeyboardInterrupt),
            ("writelines interrupted", "open", open_interrupting_writelines, ANCHOR,
             KeyboardInterrupt),
            ("a str subclass interrupts the message", None, None, InterruptingAnchor("absent"),
             KeyboardInterrupt),
        ]
        for label, name, replacement, anchor, error in cases:
            with self.subTest(label), Page(PAGE) as p:
                before = p.listing()
                fds = open_fds()
                patch = (mock.patch.object(builtins, name, replacement) if name
                         else contextlib.nullcontext())
                with patch, contextlib.redirect_stdout(io.StringIO()) as out:
                    with self.assertRaises(error):
                        installer.add_code_after_line(str(p.path), CODE1, anchor)
                self.assertEqual(out.getvalue(), "")
                self.assertEqual(p.read(), PAGE.encode(ENCODING), "the old page, byte for byte")
                self.assertEqual(p.listing(), before, "no temporary file left")
                self.assertEqual(open_fds(), fds, "no descriptor left open")

    def test_context_managers_found_as_with_finds_them(self):
        # open() hands back stand-ins for the page's file whose __enter__ and
        # __exit__ sit in different places; the page edit finds them where
        # the interpreter's own `with` does, and fails where it fails.
        def make(kind, file):
            def enter(*args):
                return file

            def leave(*args):
                file.close()

            class Meta(type):
                __enter__ = enter
                __exit__ = leave

            class Plain:
                def __enter__(self):
                    return file

                def __exit__(self, *exc):
                    file.close()

            class Inherited(Plain):
                pass

            class Static:
                __enter__ = staticmethod(enter)
                __exit__ = staticmethod(leave)

            class FromClass:
                __enter__ = classmethod(enter)
                __exit__ = classmethod(leave)

            class Called:
                """Callables that are no descriptors: called unbound."""
                __enter__ = type("Enter", (), {"__call__": lambda self: file})()
                __exit__ = type("Exit", (), {"__call__": lambda self, *exc: leave()})()

            class OnTheInstance:
                def __init__(self):
                    self.__enter__ = enter
                    self.__exit__ = leave

            class FromTheMetaclass(metaclass=Meta):
                pass

            class NoExit:
                __enter__ = enter

            class NoEnter:
                __exit__ = leave

            return {"plain": Plain, "inherited": Inherited, "static": Static,
                    "class": FromClass, "called": Called, "instance": OnTheInstance,
                    "metaclass": FromTheMetaclass, "no __exit__": NoExit,
                    "no __enter__": NoEnter}[kind]()

        def with_error(kind):
            """What the interpreter's `with` says of the stand-in, if anything."""
            with open(os.devnull) as file:
                try:
                    with make(kind, file):
                        pass
                except TypeError as error:
                    return "An error occurred: " + str(error) + "\n"
            return ""

        real_open = builtins.open
        kinds = ["plain", "inherited", "static", "class", "called", "instance", "metaclass",
                 "no __exit__", "no __enter__"]
        for kind in kinds:
            expected_out = with_error(kind)
            with self.subTest(kind), Page(PAGE) as p:
                files = []

                def stand_in_open(path, mode="r", *args, **kwargs):
                    file = real_open(path, mode, *args, **kwargs)
                    files.append(file)
                    return make(kind, file) if mode == "r" else file

                with mock.patch.object(builtins, "open", stand_in_open):
                    self.assertEqual(add(str(p.path), CODE1, ANCHOR), (None, expected_out))
                self.assertEqual(p.read(), (PAGE if expected_out else LISTED).encode(ENCODING))
                if not expected_out:
                    self.assertTrue(all(file.closed for file in files))
                for file in files:
                    file.close()
        self.assertEqual(with_error("plain"), "")
        self.assertNotEqual(with_error("metaclass"), "")

    def test_other_failures_are_reported(self):
        real_open = builtins.open

        def open_failing_on_write(path, mode="r", *args, **kwargs):
            if mode == "w":
                raise PermissionError(13, "Permission denied", "stand-in")
            return real_open(path, mode, *args, **kwargs)

        with Page(PAGE) as p, mock.patch.object(builtins, "open", open_failing_on_write):
            before = p.listing()
            fds = open_fds()
            self.assertEqual(add(str(p.path), CODE1, ANCHOR),
                             (None,
                              "An error occurred: [Errno 13] Permission denied: 'stand-in'\n"))
            self.assertEqual(p.read(), PAGE.encode(ENCODING))
            self.assertEqual(p.listing(), before)
            self.assertEqual(open_fds(), fds)


class AtomicReplaceTest(unittest.TestCase):
    """The new page replaces the old one in one step."""

    def test_permission_bits_kept(self):
        for mode in (0o644, 0o640, 0o600, 0o604, 0o664):
            with self.subTest(oct(mode)), Page(PAGE) as p:
                p.path.chmod(mode)
                self.assertEqual(add(str(p.path), CODE1, ANCHOR), (None, ""))
                self.assertEqual(stat.S_IMODE(p.path.stat().st_mode), mode)
                self.assertEqual(p.read(), LISTED.encode(ENCODING))

    def test_the_page_is_replaced_not_rewritten(self):
        with Page(PAGE) as p:
            with open(p.path, "rb") as reader:
                self.assertEqual(add(str(p.path), CODE1, ANCHOR), (None, ""))
                self.assertEqual(reader.read(), PAGE.encode(ENCODING))
            self.assertEqual(p.read(), LISTED.encode(ENCODING))
            self.assertEqual(p.listing(), ["index.html"])

    def test_symbolic_link(self):
        with Page(PAGE, name="real.html") as p:
            link = p.folder / "index.html"
            link.symlink_to("real.html")
            self.assertEqual(add(str(link), CODE1, ANCHOR), (None, ""))
            self.assertTrue(link.is_symlink())
            self.assertEqual(os.readlink(link), "real.html")
            self.assertEqual(p.read(), LISTED.encode(ENCODING))
            self.assertEqual(p.listing(), ["index.html", "real.html"])

    def test_symbolic_link_to_another_folder(self):
        with Page(PAGE) as target, tempfile.TemporaryDirectory() as other:
            link = pathlib.Path(other) / "index.html"
            link.symlink_to(target.path)
            self.assertEqual(add(str(link), CODE1, ANCHOR), (None, ""))
            self.assertTrue(link.is_symlink())
            self.assertEqual(target.read(), LISTED.encode(ENCODING))
            self.assertEqual(sorted(os.listdir(other)), ["index.html"])
            self.assertEqual(target.listing(), ["index.html"])

    def test_a_page_its_user_may_not_write(self):
        # As the in-place rewrite would: refused with open's own error, although
        # the folder would allow the replace.  (os.access stands in for a
        # read-only page: as root every page is writable.)
        asked = []

        def no_write_access(path, mode, **kwargs):
            asked.append((path, mode))
            return False

        with Page(PAGE) as p, mock.patch.object(os, "access", no_write_access):
            before = p.listing()
            self.assertEqual(add(str(p.path), CODE1, ANCHOR),
                             (None, f"An error occurred: [Errno 13] Permission denied: "
                                    f"'{p.path}'\n"))
            self.assertEqual(asked, [(os.path.realpath(p.path), os.W_OK)])
            self.assertEqual(p.read(), PAGE.encode(ENCODING))
            self.assertEqual(p.listing(), before)

    def test_failed_write_leaves_the_old_page(self):
        # A lone surrogate cannot be encoded: this fails also as root.
        for label, page in [("plain", PAGE), ("CRLF", PAGE.replace("\n", "\r\n")),
                            ("last line without line end", PAGE + ANCHOR)]:
            with self.subTest(label), Page(page) as p:
                old = p.read()
                before = p.listing()
                result, output = add(str(p.path), "\n\ud800\n", ANCHOR)
                self.assertEqual(result, None)
                self.assertTrue(output.startswith("An error occurred: "), output)
                self.assertEqual(p.read(), old)
                self.assertEqual(p.listing(), before)


TEMPORARY = re.compile(r"\.index\.html\.[a-z0-9_]{8}\.tmp")

# Edits the page beside it and is killed in the middle of writing the new
# page: whatever it left behind stays.
KILLED_EDIT = """
import builtins, os, signal, sys
import Add_strategy_Tarnix as m
real_open = builtins.open

class Killed:
    def __init__(self, file):
        self.file = file
    def __enter__(self):
        return self
    def __exit__(self, *exc):
        return False
    def writelines(self, lines):
        self.file.write(lines[0])
        self.file.flush()
        os.kill(os.getpid(), signal.SIGKILL)

def open_killed_on_write(path, mode="r", *args, **kwargs):
    file = real_open(path, mode, *args, **kwargs)
    return Killed(file) if mode == "w" else file

builtins.open = open_killed_on_write
m.add_code_after_line({page!r}, m.code1, {anchor!r})
"""


class TemporaryPageTest(unittest.TestCase):
    """The temporary page says whose it is, and the next edit that succeeds
    clears those of edits killed midway, and nothing else."""

    def test_named_after_the_page_and_hidden(self):
        replaced = []
        real_replace = os.replace

        def recording_replace(source, target):
            replaced.append((source, target))
            return real_replace(source, target)

        with Page(PAGE) as p, mock.patch.object(os, "replace", recording_replace):
            self.assertEqual(add(str(p.path), CODE1, ANCHOR), (None, ""))
            (source, target), = replaced
            self.assertEqual(os.path.dirname(source), str(p.folder))
            self.assertRegex(os.path.basename(source), "^" + TEMPORARY.pattern + "$")
            self.assertEqual(target, str(p.path))

    def test_leftovers_of_a_killed_edit(self):
        others = [".index.html.old", ".index.html.abcd1234.tmp~", ".other.html.abcd1234.tmp",
                  "index.html.abcd1234.tmp", ".index.html.ABCD1234.tmp", ".index.html.abc.tmp"]
        with support.ModuleFolder("Add_strategy_Tarnix") as folder:
            write_page(folder, LISTED)  # the import's own page: nothing to do
            page = write_page(folder, PAGE, "host/index.html")
            for name in others:
                (page.parent / name).write_text("kept")
            for run in range(2):
                killed = folder.run(KILLED_EDIT.format(page=str(page), anchor=ANCHOR))
                self.assertEqual(killed.returncode, -signal.SIGKILL, killed.stderr)
            leftovers = [n for n in os.listdir(page.parent) if TEMPORARY.fullmatch(n)]
            self.assertEqual(len(leftovers), 2)
            self.assertEqual(page.read_text(), PAGE)

            # Neither an edit that finds no anchor nor a failing one clears them.
            add(str(page), CODE1, "absent")
            with mock.patch.object(os, "replace", side_effect=OSError(5, "I/O error")):
                self.assertEqual(add(str(page), CODE1, ANCHOR),
                                 (None, "An error occurred: [Errno 5] I/O error\n"))
            self.assertEqual(sorted(n for n in os.listdir(page.parent) if TEMPORARY.fullmatch(n)),
                             sorted(leftovers))

            self.assertEqual(add(str(page), CODE1, ANCHOR), (None, ""))
            self.assertEqual(page.read_text(), LISTED)
            self.assertEqual(sorted(os.listdir(page.parent)), sorted(others + ["index.html"]))
            for name in others:
                self.assertEqual((page.parent / name).read_text(), "kept", name)

    def test_only_leftovers_no_edit_holds(self):
        # name of an entry that follows the pattern, how it is made, kept
        outside = tempfile.NamedTemporaryFile()
        held = []

        def locked(path):
            path.write_text("a running edit's")
            held.append(open(path))
            fcntl.flock(held[-1], fcntl.LOCK_EX)

        entries = [
            (".index.html.aaaaaaaa.tmp", lambda path: path.write_text("left"), False),
            (".index.html.bbbbbbbb.tmp", locked, True),
            (".index.html.cccccccc.tmp", lambda path: path.mkdir(), True),
            (".index.html.dddddddd.tmp", lambda path: path.symlink_to(outside.name), True),
            (".index.html.eeeeeeee.tmp", lambda path: os.mkfifo(path), True),
        ]
        with outside, Page(PAGE) as p:
            for name, make, _ in entries:
                make(p.folder / name)
            try:
                self.assertEqual(add(str(p.path), CODE1, ANCHOR), (None, ""))
            finally:
                for file in held:
                    file.close()
            self.assertEqual(p.read(), LISTED.encode(ENCODING))
            self.assertEqual(p.listing(),
                             sorted([name for name, _, kept in entries if kept] + ["index.html"]))
            self.assertTrue(os.path.exists(outside.name))

    def test_a_temporary_page_removed_before_its_lock(self):
        # The clean-up of another edit may find a new temporary page in the
        # moment before it is locked, and remove it: the edit makes another.
        real_flock = fcntl.flock
        removed = []

        def racing_clean_up(fd, operation):
            name = os.readlink(f"/proc/self/fd/{fd}")
            if TEMPORARY.fullmatch(os.path.basename(name)) and not removed:
                os.unlink(name)
                removed.append(name)
            return real_flock(fd, operation)

        with Page(PAGE) as p, mock.patch.object(fcntl, "flock", racing_clean_up):
            self.assertEqual(add(str(p.path), CODE1, ANCHOR), (None, ""))
            self.assertEqual(len(removed), 1)
            self.assertEqual(p.read(), LISTED.encode(ENCODING))
            self.assertEqual(p.listing(), ["index.html"])

    def test_where_files_take_no_locks(self):
        # Then only an age far beyond any edit's tells a leftover.
        def no_locks(*args):
            raise OSError(errno.ENOLCK, "No locks available")

        with Page(PAGE) as p:
            fresh, old = p.folder / ".index.html.aaaaaaaa.tmp", p.folder / ".index.html.bbbbbbbb.tmp"
            fresh.write_text("recent")
            old.write_text("old")
            two_hours_ago = os.stat(old).st_mtime - 2 * 3600
            os.utime(old, (two_hours_ago, two_hours_ago))
            with mock.patch.object(fcntl, "flock", no_locks):
                self.assertEqual(add(str(p.path), CODE1, ANCHOR), (None, ""))
            self.assertEqual(p.read(), LISTED.encode(ENCODING))
            self.assertEqual(p.listing(), [".index.html.aaaaaaaa.tmp", "index.html"])


# Runs add_code_after_line as the user `nobody` where the tests run as root,
# who may write in any folder.
AS_ANOTHER_USER = """
import contextlib, io, os, sys, tempfile
import Add_strategy_Tarnix as m
if os.geteuid() == 0:
    os.setgid(65534)
    os.setuid(65534)
m.add_code_after_line({page!r}, m.code1, {anchor!r})
"""


class ReadOnlyFolderTest(unittest.TestCase):
    """A writable page in a folder where no file may be made: written in
    place, as a plain edit would, rather than not at all."""

    def test_a_read_only_folder(self):
        with support.ModuleFolder("Add_strategy_Tarnix") as folder:
            write_page(folder, LISTED)  # the import's own page: nothing to do
            folder.path.chmod(0o755)
            page = write_page(folder, PAGE, "host/index.html")
            page.chmod(0o666)
            page.parent.chmod(0o555)
            inode = page.stat().st_ino
            try:
                done = folder.run(AS_ANOTHER_USER.format(page=str(page), anchor=ANCHOR))
            finally:
                page.parent.chmod(0o755)
            self.assertEqual((done.returncode, done.stdout), (0, ""), done.stderr)
            self.assertEqual(page.read_text(), LISTED)
            self.assertEqual(page.stat().st_ino, inode, "written in place")
            self.assertEqual(os.listdir(page.parent), ["index.html"])

    def test_what_the_folder_refuses(self):
        # label, error of creating the temporary, written in place
        cases = [
            ("permission denied", PermissionError(errno.EACCES, "Permission denied"), True),
            ("operation not permitted", PermissionError(errno.EPERM, "Operation not permitted"),
             True),
            ("read-only file system", OSError(errno.EROFS, "Read-only file system"), True),
            # A full disk: writing in place could leave the page cut short.
            ("no space", OSError(errno.ENOSPC, "No space left on device"), False),
        ]
        real_os_open = os.open
        for label, error, in_place in cases:
            def refusing_open(path, flags, *args, **kwargs):
                if flags & os.O_EXCL:
                    raise error
                return real_os_open(path, flags, *args, **kwargs)

            with self.subTest(label), Page(PAGE) as p, \
                    mock.patch.object(os, "open", refusing_open):
                inode = p.path.stat().st_ino
                result = add(str(p.path), CODE1, ANCHOR)
                if in_place:
                    self.assertEqual(result, (None, ""))
                    self.assertEqual(p.read(), LISTED.encode(ENCODING))
                    self.assertEqual(p.path.stat().st_ino, inode)
                else:
                    self.assertEqual(result, (None, f"An error occurred: {error}\n"))
                    self.assertEqual(p.read(), PAGE.encode(ENCODING))
                self.assertEqual(p.listing(), ["index.html"])


NOBODY = 65534
as_root = unittest.skipUnless(os.geteuid() == 0, "needs root: pages of another owner")


class OwnerAndNamesTest(unittest.TestCase):
    """A replace gives the new page the old one's owner, group and mode;
    where it cannot, or where the page has a second name, the page is
    written in its own file."""

    @as_root
    def test_owner_group_and_mode_kept(self):
        # owner, group, mode of the page; the editor is root
        for owner, group, mode in [(NOBODY, NOBODY, 0o640), (NOBODY, 0, 0o604),
                                   (0, NOBODY, 0o660), (NOBODY, NOBODY, 0o2640)]:
            with self.subTest(owner=owner, group=group, mode=oct(mode)), Page(PAGE) as p:
                os.chown(p.path, owner, group)
                p.path.chmod(mode)
                inode = p.path.stat().st_ino
                self.assertEqual(add(str(p.path), CODE1, ANCHOR), (None, ""))
                after = p.path.stat()
                self.assertEqual((after.st_uid, after.st_gid, stat.S_IMODE(after.st_mode)),
                                 (owner, group, mode))
                self.assertNotEqual(after.st_ino, inode, "replaced")
                self.assertEqual(p.read(), LISTED.encode(ENCODING))
                self.assertEqual(p.listing(), ["index.html"])

    @as_root
    def test_an_owner_the_editor_cannot_give(self):
        # The editor is `nobody`, in a folder anyone may write: a new file
        # would be nobody's, or in nobody's group.
        for owner, group in [(0, 0), (NOBODY, 0)]:
            with self.subTest(owner=owner, group=group), \
                    support.ModuleFolder("Add_strategy_Tarnix") as folder:
                write_page(folder, LISTED)  # the import's own page: nothing to do
                folder.path.chmod(0o755)
                page = write_page(folder, PAGE, "host/index.html")
                page.parent.chmod(0o777)
                os.chown(page, owner, group)
                page.chmod(0o666)
                inode = page.stat().st_ino
                done = folder.run(AS_ANOTHER_USER.format(page=str(page), anchor=ANCHOR))
                self.assertEqual((done.returncode, done.stdout), (0, ""), done.stderr)
                after = page.stat()
                self.assertEqual((after.st_uid, after.st_gid, after.st_ino, after.st_mode & 0o777),
                                 (owner, group, inode, 0o666))
                self.assertEqual(page.read_text(), LISTED)
                self.assertEqual(os.listdir(page.parent), ["index.html"])

    def test_a_page_with_more_names(self):
        # the other names, beside the page or in a folder of their own
        for names in (["copy.html"], ["copy.html", "other/index.html"]):
            with self.subTest(names), Page(PAGE) as p:
                others = [p.folder / name for name in names]
                for other in others:
                    other.parent.mkdir(exist_ok=True)
                    os.link(p.path, other)
                inode = p.path.stat().st_ino
                self.assertEqual(add(str(p.path), CODE1, ANCHOR), (None, ""))
                for name in [p.path] + others:
                    self.assertEqual(name.read_bytes(), LISTED.encode(ENCODING), name)
                    self.assertEqual(name.stat().st_ino, inode, name)
                self.assertEqual(p.path.stat().st_nlink, 1 + len(names))
                self.assertEqual(sorted(os.listdir(p.folder)),
                                 sorted({n.split("/")[0] for n in names} | {"index.html"}))


OLD_COPY = re.compile(r"index\.html\.[a-z0-9_]{8}\.old")


def written_bytes():
    """The bytes this process has handed to write calls so far."""
    with open("/proc/self/io") as io_counts:
        return int(dict(line.split(": ") for line in io_counts)["wchar"])


@contextlib.contextmanager
def in_place(content):
    """A page that is written in its own file, having a second name; yields
    (page, the user's temporary folder), the latter empty."""
    with Page(content) as p, tempfile.TemporaryDirectory() as temporary, \
            mock.patch.object(tempfile, "tempdir", temporary):
        os.link(p.path, p.folder / "second.html")
        yield p, pathlib.Path(temporary)


def failing_on_the_page(page, real, error, after=0):
    """A stand-in for os.<call>(fd, ...) that fails with `error` on the page's
    file, once `after` bytes of the data went through, and passes any other
    call to `real`."""
    inode = page.stat().st_ino

    def fake(fd, *args):
        if os.fstat(fd).st_ino != inode:
            return real(fd, *args)
        if after:
            data, offset = args
            real(fd, data[:after], offset)
        raise error
    return fake


class InPlaceTest(unittest.TestCase):
    """A page rewritten in its own file: nothing changes until the room for
    the new size is reserved; only the bytes from the first changed one on are
    written; a copy of the old page in the user's temporary folder is named
    by an edit that fails midway."""

    BIG = "".join(f"<p>{n}</p>\n" for n in range(20000))

    def test_only_the_changed_end_is_written(self):
        # label, page; no copy can be made, so that only the page is written
        cases = [
            ("anchor first", ANCHOR + "\n" + self.BIG),
            ("anchor in the middle", self.BIG + ANCHOR + "\n" + self.BIG),
            ("anchor last", self.BIG + ANCHOR + "\n"),
            ("a CRLF page, shorter afterwards", (self.BIG + ANCHOR + "\n").replace("\n", "\r\n")),
        ]
        if not os.path.exists("/proc/self/io"):
            self.skipTest("no /proc/self/io")
        for label, page in cases:
            with self.subTest(label), in_place(page) as (p, temporary):
                tempfile.tempdir = str(temporary / "missing")
                old = p.read()
                new = page.replace("\r\n", "\n").replace(ANCHOR + "\n", ANCHOR + CODE1, 1)
                new = new.replace("\n", os.linesep).encode(ENCODING)
                first = next((i for i, (a, b) in enumerate(zip(old, new)) if a != b),
                             min(len(old), len(new)))
                before = written_bytes()
                self.assertEqual(add(str(p.path), CODE1, ANCHOR), (None, ""))
                self.assertEqual(written_bytes() - before, len(new) - first)
                self.assertEqual(p.read(), new)

    def test_a_failure_midway_names_the_copy(self):
        # label, page, call that fails, bytes written before it fails
        cases = [
            ("the write", PAGE, "pwrite", 0),
            ("the write, part-way", PAGE, "pwrite", 7),
            ("the flush to disk", PAGE, "fsync", 0),
            ("cutting a page that got shorter", (PAGE + "<p>\n" * 200).replace("\n", "\r\n"),
             "ftruncate", 0),
        ]
        error = OSError(errno.EIO, "Input/output error")
        for label, page, call, after in cases:
            with self.subTest(label), in_place(page) as (p, temporary):
                old = p.read()
                fake = failing_on_the_page(p.path, getattr(os, call), error, after)
                with mock.patch.object(os, call, fake):
                    result, output = add(str(p.path), CODE1, ANCHOR)
                copy, = os.listdir(temporary)
                self.assertRegex(copy, "^" + OLD_COPY.pattern + "$")
                self.assertEqual(
                    (result, output),
                    (None, f"An error occurred: [Errno 5] Input/output error; the old page is "
                           f"kept in '{temporary / copy}'\n"))
                self.assertEqual((temporary / copy).read_bytes(), old)
                self.assertEqual(stat.S_IMODE((temporary / copy).stat().st_mode), 0o600)
                self.assertEqual(p.listing(), ["index.html", "second.html"])

    def test_a_failure_midway_without_a_copy(self):
        # No temporary folder to take a copy: the edit goes on without one.
        with in_place(PAGE) as (p, temporary):
            tempfile.tempdir = str(temporary / "missing")
            fake = failing_on_the_page(p.path, os.pwrite, OSError(errno.EIO, "Input/output error"))
            with mock.patch.object(os, "pwrite", fake):
                self.assertEqual(add(str(p.path), CODE1, ANCHOR),
                                 (None, "An error occurred: [Errno 5] Input/output error\n"))
            self.assertEqual(os.listdir(temporary), [])

    def test_an_interruption_midway(self):
        with in_place(PAGE) as (p, temporary):
            fake = failing_on_the_page(p.path, os.pwrite, KeyboardInterrupt(), 7)
            with mock.patch.object(os, "pwrite", fake), \
                    contextlib.redirect_stdout(io.StringIO()) as out:
                with self.assertRaises(KeyboardInterrupt) as caught:
                    installer.add_code_after_line(str(p.path), CODE1, ANCHOR)
            copy, = os.listdir(temporary)
            self.assertEqual(caught.exception.__notes__,
                             [f"The old page is kept in '{temporary / copy}'."])
            self.assertEqual(out.getvalue(), "")
            self.assertEqual((temporary / copy).read_bytes(), PAGE.encode(ENCODING))

    def test_a_refused_reservation_changes_nothing(self):
        real = os.posix_fallocate
        error = OSError(errno.ENOSPC, "No space left on device")

        def refusing(fd, offset, length):
            raise error

        def refusing_after_extending(fd, offset, length):
            # As a file system may: the file grows as far as it got.
            os.ftruncate(fd, offset + length)
            raise error

        for label, fake in [("refused", refusing), ("refused, the file extended",
                                                    refusing_after_extending)]:
            with self.subTest(label), in_place(PAGE) as (p, temporary):
                old = p.read()
                inode = p.path.stat().st_ino
                with mock.patch.object(os, "posix_fallocate", fake):
                    self.assertEqual(add(str(p.path), CODE1, ANCHOR),
                                     (None, "An error occurred: [Errno 28] No space left on "
                                            "device\n"))
                self.assertEqual(p.read(), old)
                self.assertEqual(p.path.stat().st_ino, inode)
                self.assertEqual(os.listdir(temporary), [], "no copy left")
        self.assertIs(os.posix_fallocate, real)

    def test_a_finished_edit_leaves_no_copy(self):
        with in_place(PAGE) as (p, temporary):
            self.assertEqual(add(str(p.path), CODE1, ANCHOR), (None, ""))
            self.assertEqual(p.read(), LISTED.encode(ENCODING))
            self.assertEqual((p.folder / "second.html").read_bytes(), LISTED.encode(ENCODING))
            self.assertEqual(os.listdir(temporary), [])


class InstallerImportTest(unittest.TestCase):
    """The import, each in a fresh interpreter beside a copy of the module."""

    def run_import(self, folder, before="", after=""):
        code = (textwrap.dedent(before) + "\nimport Add_strategy_Tarnix as m\n"
                + textwrap.dedent(after))
        done = folder.run(code)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout

    def test_where_the_page_is_looked_for(self):
        # label, sets sys._MEIPASS, page listed afterwards
        for label, frozen in [("beside the module", False), ("in the bundle directory", True)]:
            with self.subTest(label), support.ModuleFolder("Add_strategy_Tarnix") as folder:
                beside = write_page(folder, PAGE)
                bundled = write_page(folder, PAGE, "bundle/index.html")
                setup = f"import sys; sys._MEIPASS = {str(bundled.parent)!r}" if frozen else ""
                out = self.run_import(folder, setup, "print(m.base_path); print(m.file_path_html)")
                listed, kept = (bundled, beside) if frozen else (beside, bundled)
                self.assertEqual(out, f"{listed.parent}\n{listed}\n")
                self.assertEqual(listed.read_text(), LISTED)
                self.assertEqual(kept.read_text(), PAGE)

    def test_module_attributes(self):
        m = installer
        self.assertIsNone(m.__doc__)
        self.assertEqual(sorted(k for k in vars(m) if not k.startswith("__")),
                         ["add_code_after_line", "base_path", "code1", "file_path_html", "os",
                          "sys"])
        self.assertIs(m.os, os)
        self.assertIs(m.sys, sys)
        self.assertEqual(m.code1, CODE1)
        self.assertEqual(m.code1, "\n" + " " * 48 + '<option value="Tarnix">Tarnix</option>\n')
        self.assertEqual(m.base_path, _bundle.name)
        self.assertEqual(m.file_path_html, os.path.join(_bundle.name, "index.html"))

    def test_fallback_is_the_module_directory(self):
        with support.ModuleFolder("Add_strategy_Tarnix") as folder:
            out = self.run_import(folder, after="""
                import os
                print(m.base_path == os.path.dirname(os.path.abspath(m.__file__)))
                """)
            self.assertEqual(out.splitlines()[-1], "True")

    def test_pages(self):
        # label, page beside the module (None: none), output, page afterwards
        cases = [
            ("listed", PAGE, "", LISTED),
            ("no anchor", "<select>\n</select>\n", NOT_FOUND, "<select>\n</select>\n"),
            ("anchor without its space", PAGE.replace(ANCHOR, ANCHOR.rstrip()), NOT_FOUND,
             PAGE.replace(ANCHOR, ANCHOR.rstrip())),
            ("no page", None, "An error occurred: [Errno 2] No such file or directory: "
             "'{folder}/index.html'\n", None),
            ("already listed", LISTED, "", LISTED),
            ("already listed, CRLF page", LISTED.replace("\n", "\r\n"), "",
             LISTED.replace("\n", "\r\n")),
            ("already listed at the end", "x\n" + ANCHOR + CODE1.rstrip("\n"), "",
             "x\n" + ANCHOR + CODE1.rstrip("\n")),
            ("listed elsewhere only", PAGE + ENTRY_LINE + "\n", "", LISTED + ENTRY_LINE + "\n"),
            ("listed after a later anchor only", PAGE + ANCHOR + CODE1, "",
             LISTED + ANCHOR + CODE1),
            ("entry with other indentation", PAGE.replace(ANCHOR + "\n", ANCHOR + "\n  "
                                                          + ENTRY_LINE.strip() + "\n"), "",
             PAGE.replace(ANCHOR + "\n", ANCHOR + CODE1 + "  " + ENTRY_LINE.strip() + "\n")),
        ]
        for label, page, output, expected in cases:
            with self.subTest(label), support.ModuleFolder("Add_strategy_Tarnix") as folder:
                target = folder.path / "index.html"
                if page is not None:
                    target.write_bytes(page.encode(ENCODING))
                    before = target.stat()
                self.assertEqual(self.run_import(folder), output.format(folder=folder.path))
                if expected is None:
                    self.assertFalse(target.exists())
                    continue
                self.assertEqual(target.read_bytes(), expected.encode(ENCODING))
                if page == expected:
                    self.assertEqual(target.stat().st_ino, before.st_ino, "left alone")

    def test_unreadable_page_reported_once(self):
        with support.ModuleFolder("Add_strategy_Tarnix") as folder:
            (folder.path / "index.html").mkdir()
            self.assertEqual(self.run_import(folder),
                             f"An error occurred: [Errno 21] Is a directory: "
                             f"'{folder.path}/index.html'\n")

    def test_two_imports_in_one_process(self):
        with support.ModuleFolder("Add_strategy_Tarnix") as folder:
            page = write_page(folder, PAGE)
            out = self.run_import(folder, after="""
                import sys
                import Add_strategy_Tarnix as again
                del sys.modules["Add_strategy_Tarnix"]
                import Add_strategy_Tarnix as third
                print(m is again is third)
                """)
            self.assertEqual(out, "True\n")
            self.assertEqual(page.read_text(), LISTED)

    def test_two_processes_one_entry(self):
        with support.ModuleFolder("Add_strategy_Tarnix") as folder:
            page = write_page(folder, PAGE)
            for run in range(2):
                with self.subTest(run=run):
                    self.assertEqual(self.run_import(folder), "")
                    self.assertEqual(page.read_text(), LISTED)

    def test_a_direct_call_still_inserts(self):
        # Only the import looks for an entry already in place.
        with support.ModuleFolder("Add_strategy_Tarnix") as folder:
            page = write_page(folder, PAGE)
            self.run_import(folder, after="m.add_code_after_line(m.file_path_html, m.code1, "
                            f"{ANCHOR!r})")
            self.assertEqual(page.read_text(),
                             PAGE.replace(ANCHOR + "\n", ANCHOR + CODE1 + ENTRY_LINE + "\n"))

    def test_interrupted_check_fails_the_import(self):
        with support.ModuleFolder("Add_strategy_Tarnix") as folder:
            page = write_page(folder, PAGE)
            done = folder.run("""
                import builtins, sys
                def interrupted(*args, **kwargs):
                    raise KeyboardInterrupt
                builtins.open = interrupted
                try:
                    import Add_strategy_Tarnix
                except KeyboardInterrupt:
                    print("interrupted", "Add_strategy_Tarnix" in sys.modules)
                """)
            self.assertEqual((done.returncode, done.stdout), (0, "interrupted False\n"),
                             done.stderr)
            self.assertEqual(page.read_text(), PAGE)


# Imports the module, whose own edit meets the page beside it, then edits
# each page of a list by a direct call; in a fresh interpreter, so that an
# edit that blocks ends in a timeout rather than never.
DIRECT_CALLS = """
import Add_strategy_Tarnix as m
for page in {pages!r}:
    m.add_code_after_line(page, m.code1, {anchor!r})
"""


class NotARegularFileTest(unittest.TestCase):
    """A page that is not a regular file is refused at once, without being
    read or written, whether a direct call or the import meets it."""

    NODES = [
        ("a FIFO without a writer", lambda path: os.mkfifo(path)),
        ("a device", lambda path: path.symlink_to(os.devnull)),
    ]

    def test_refused(self):
        for label, make in self.NODES:
            with self.subTest(label), support.ModuleFolder("Add_strategy_Tarnix") as folder:
                page = folder.path / "index.html"
                make(page)
                kind = stat.S_IFMT(os.stat(page).st_mode)
                before = sorted(os.listdir(folder.path))
                refusal = f"An error occurred: Not a regular file: '{page}'\n"
                done = folder.run(DIRECT_CALLS.format(pages=[str(page)], anchor=ANCHOR),
                                  timeout=20)
                # The import's edit, then the direct call's.
                self.assertEqual((done.returncode, done.stdout), (0, refusal * 2), done.stderr)
                self.assertEqual(stat.S_IFMT(os.stat(page).st_mode), kind)
                self.assertEqual(sorted(os.listdir(folder.path)), before)


if __name__ == "__main__":
    unittest.main()
