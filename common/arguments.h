// Binding of a call's arguments to a fixed list of required parameters, and
// optionally some optional keyword-only ones after them, with the
// interpreter's own kind of TypeError for a call that does not fit.
#pragma once

#include "pyref.h"

#include <cstddef>

namespace tarnix {

struct Signature {
    template <std::size_t N>
    constexpr Signature(const char *name, const char *const (&names)[N]) noexcept
        : function(name), parameters(names), count(N), positional(N)
    {
    }

    // The last `keyword_only` of `names` can be given by keyword only, and
    // may be left out.
    template <std::size_t N>
    constexpr Signature(const char *name, const char *const (&names)[N],
                        std::size_t keyword_only) noexcept
        : function(name), parameters(names), count(N), positional(N - keyword_only)
    {
    }

    const char *function;
    const char *const *parameters; // `count` names, in order
    std::size_t count;
    std::size_t positional; // the first ones, required
};

// Fills `bound` (borrowed references, one per parameter; null for a
// keyword-only one not given) from a vectorcall; throws PythonError with a
// TypeError set when the arguments do not bind.
void bind_arguments(const Signature &signature, PyObject *const *args, Py_ssize_t nargs,
                    PyObject *kwnames, PyObject **bound);

// A function taking vectorcall arguments, as a method table holds it.
using FastFunction = PyObject *(*)(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                   PyObject *kwnames);

inline PyCFunction as_method(FastFunction function) noexcept
{
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

inline PyMethodDef fast_method(const Signature &signature, FastFunction function) noexcept
{
    return {signature.function, as_method(function), METH_FASTCALL | METH_KEYWORDS, nullptr};
}

} // namespace tarnix
