"""Writing files so that a reader never sees one half written: a new file
appears whole under a name nobody else has taken, and a file that is
replaced is replaced whole, never through a link planted in its place.

Both write into a temporary file of their own beside the target (created
exclusively, so a planted name or link is never written through), flush it
to the disk, and only then give it the target's name.  A failure removes
the temporary file: a full disk leaves no empty picture behind.
"""

import os
import tempfile
from pathlib import Path

MAX_ATTEMPTS = 1000


def _file_mode():
    # mkstemp makes a file only its owner may read; a kept file gets the
    # mode an ordinary open would have given it.
    mask = os.umask(0)
    os.umask(mask)
    return 0o666 & ~mask


def numbered(stem):
    """stem, then stem-2, stem-3 and so on: the names to try in turn for a
    name of one's own."""
    yield stem
    for number in range(2, MAX_ATTEMPTS):
        yield f"{stem}-{number}"


def named(error, path):
    """`error` with `path` as its file name when it names none (a write to
    a full disk names no file), so that a message can say which file."""
    if isinstance(error, OSError) and error.filename is None:
        error.filename = str(path)
    return error


def _temporary(folder, name, data):
    """A temporary file in `folder` holding `data` (bytes), on the disk."""
    try:
        descriptor, temporary = tempfile.mkstemp(prefix=f".{name}.", suffix=".tmp", dir=folder)
    except OSError as error:
        raise named(error, Path(folder) / name)
    try:
        os.fchmod(descriptor, _file_mode())
        with os.fdopen(descriptor, "wb") as out:
            out.write(data)
            out.flush()
            os.fsync(out.fileno())
    except BaseException as error:
        os.unlink(temporary)
        raise named(error, Path(folder) / name)
    return Path(temporary)


def _encoded(data):
    return data.encode("utf-8") if isinstance(data, str) else data


def write_new(folder, stem, suffix, data):
    """Writes `data` (text or bytes) as folder/stem+suffix, or stem-2,
    stem-3 and so on when that name is taken; returns the path.  The name
    is taken by a hard link, which fails rather than replace a file."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    temporary = _temporary(folder, stem + suffix, _encoded(data))
    try:
        for name in numbered(stem):
            path = folder / (name + suffix)
            try:
                os.link(temporary, path)
            except FileExistsError:
                continue
            return path
        raise FileExistsError(f"no free file name for {stem}{suffix} in {folder}")
    finally:
        temporary.unlink()


def replace(path, data):
    """Writes `data` (text or bytes) as `path`, whole or not at all: a link
    at `path` is replaced, not followed."""
    path = Path(path)
    temporary = _temporary(path.parent, path.name, _encoded(data))
    try:
        os.replace(temporary, path)
    except BaseException:
        temporary.unlink(missing_ok=True)
        raise
    return path


def shown(path, folder=None):
    """`path` as a player reads it: relative to `folder` (the folder the
    command ran in; the current one without it) where it lies inside,
    else as it is."""
    path, base = Path(path), Path(folder or os.getcwd())
    # As written first, so that a link inside the folder reads as it was
    # given; then as the disk has it, past links in either.
    tries = [(path.absolute(), base.absolute())] if ".." not in path.parts else []
    tries.append((path.resolve(), base.resolve()))
    for whole, inside in tries:
        try:
            return str(whole.relative_to(inside))
        except ValueError:
            continue
    return str(path)
