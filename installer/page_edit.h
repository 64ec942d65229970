// add_code_after_line: a text inserted after the first line that contains
// the anchor.
#pragma once

#include "pyref.h"

namespace tarnix::installer {

// add_code_after_line(file_path, code_to_add, target_line), once its
// arguments are bound.  `globals` is the module's dictionary, where `open`
// and `print` are looked up at the moment of use.  Refuses a page that is
// not a regular file, and holds the page from its read to its write, so
// that edits of one page at the same time all land, one after the other.
// Reports its outcome on standard output; lets no exception of the
// Exception family escape, and passes every other (KeyboardInterrupt,
// SystemExit) on as PythonError.
void add_code_after_line(PyObject *globals, PyObject *file_path, PyObject *code_to_add,
                         PyObject *target_line);

// The import's edit: add_code_after_line(file_path, entry, anchor) unless
// the line directly after the page's first anchor line already is the
// entry line; the page is held from the check to the write.
void list_entry(PyObject *globals, PyObject *file_path, PyObject *entry, PyObject *anchor);

} // namespace tarnix::installer
