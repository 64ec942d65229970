// Binding of a call's arguments to a fixed list of required parameters, with
// the interpreter's own kind of TypeError for a call that does not fit.
#pragma once

#include "pyref.h"

#include <cstddef>

namespace tarnix {

struct Signature {
    const char *function;
    const char *const *parameters; // `count` names, in order
    std::size_t count;
};

// Fills `bound` (borrowed references, one per parameter) from a vectorcall;
// throws PythonError with a TypeError set when the arguments do not bind.
void bind_arguments(const Signature &signature, PyObject *const *args, Py_ssize_t nargs,
                    PyObject *kwnames, PyObject **bound);


} // namespace tarnix
