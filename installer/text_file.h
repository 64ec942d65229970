// The page as a text file, read and written the way the interpreter's own
// `with open(...) as file:` blocks do it, with the built-in `open` that the
// module's globals resolve to at the moment of the call.
#pragma once

#include "page_lock.h"
#include "pyref.h"
#include "system.h"

namespace tarnix::installer {

// with open(file_path, "r") as file: lines = file.readlines()
// Text mode, default encoding, universal newlines; the file is closed on
// leaving the block, also on an error.
Ref read_lines(PyObject *globals, PyObject *file_path);

// Makes `lines` the whole content of the file `file_path` names (the file a
// symbolic link points to, not the link), held as `page`.  A page its user
// may not write is refused as open(path, "w") would refuse it.  As a rule
// the page is replaced atomically: the lines go into a new temporary file
// beside it (temporary_page.h), written with open(fd, "w") and one
// writelines call, which takes the page's owner, group and permission bits
// and then replaces it (os.replace); the temporary files of earlier edits
// that were killed midway go then too.  Where that would not keep the page
// whole (its folder allows no new file, its owner cannot be given to a new
// file, or it has a second name), it is rewritten in its own file
// (in_place.h).  On any failure the old page stays as it was, but for a
// rewrite in place that fails midway, whose error names a copy of the old
// page; the failure propagates.
void replace_lines(PyObject *globals, const System &system, PyObject *file_path,
                   PyObject *lines, const PageLock &page);

} // namespace tarnix::installer
