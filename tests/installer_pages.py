"""Pages set up for the installer's fault tests: the texts, and a page
placed so that an edit takes one chosen way of writing it, edited by a
fresh interpreter."""

import os
import re
import subprocess
import sys
import textwrap

ANCHOR = '<option value="Quillmere">Quillmere</option> '
ENTRY_LINE = " " * 48 + '<option value="Tarnix">Tarnix</option>'
CODE1 = "\n" + ENTRY_LINE + "\n"
PAGE = "<select>\n    " + ANCHOR + "\n</select>\n"
LISTED = PAGE.replace(ANCHOR + "\n", ANCHOR + CODE1)
OLD_COPY = re.compile(r"index\.html\.[a-z0-9_]{8}\.old")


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
