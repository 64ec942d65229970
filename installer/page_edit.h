// add_code_after_line: a text inserted after the first line that contains
// the anchor.
#pragma once

#include "pyref.h"

namespace tarnix::installer {

// add_code_after_line(file_path, code_to_add, target_line), once its
// arguments are bound.  `globals` is the module's dictionary, where `open`
// and `print` are looked up at the moment of use.  Reports its outcome on
// standard output; lets no exception of the Exception family escape, and
// passes every other (KeyboardInterrupt, SystemExit) on as PythonError.
void add_code_after_line(PyObject *globals, PyObject *file_path, PyObject *code_to_add,
                         PyObject *target_line);

// Whether the line directly after the page's first
// anchor line already is the entry line.  A page that cannot be read counts
// as not listed, so that add_code_after_line reports it as usual.
bool entry_listed(PyObject *globals, PyObject *file_path);

} // namespace tarnix::installer
