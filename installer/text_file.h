// The page as a text file, read and written the way the interpreter's own
// `with open(...) as file:` blocks do it, with the built-in `open` that the
// module's globals resolve to at the moment of the call.
#pragma once

#include "pyref.h"

namespace tarnix::installer {

// with open(file_path, "r") as file: lines = file.readlines()
// Text mode, default encoding, universal newlines; the file is closed on
// leaving the block, also on an error.
Ref read_lines(PyObject *globals, PyObject *file_path);

// Makes `lines` the whole content of the file `file_path` names (the file a
// symbolic link points to, not the link) in one atomic replace: the lines go
// into a new temporary file beside it, written with open(fd, "w") and one
// writelines call, which then takes the page's permission bits and replaces
// it (os.replace).  A page its user may not write is refused as open(path,
// "w") would refuse it.  On any failure the old file stays as it was and the
// temporary file is removed; the failure propagates.  The temporary file is
// hidden and named after the page; once the page is replaced, those of
// earlier edits that were killed midway go too.  Where the folder allows no
// new file (a denied permission, a read-only mount), the page is written in
// place, as open(file_path, "w") writes it.
void replace_lines(PyObject *globals, PyObject *file_path, PyObject *lines);

} // namespace tarnix::installer
