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

// A count that a keyword-only parameter may lower, never raise: `most` when
// it is not given (`given` null, borrowed), else an int from 1 to `most`.
// Anything else throws PythonError with a TypeError or ValueError that
// names `function` and `parameter`.
long long count_up_to(PyObject *given, long long most, const char *function,
                      const char *parameter);

// A function taking vectorcall arguments, as a method table holds it.
using FastFunction = PyObject *(*)(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                   PyObject *kwnames);

inline PyCFunction as_method(FastFunction function) noexcept
{
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

// The method table's entry for `function` under the signature's name, with
// `doc` (static text, or null) as its documentation.
inline PyMethodDef fast_method(const Signature &signature, FastFunction function,
                               const char *doc = nullptr) noexcept
{
    return {signature.function, as_method(function), METH_FASTCALL | METH_KEYWORDS, doc};
}

// The entry point of a function with `signature`: it binds the call before
// any of its work, then hands `logic` the function's module and the bound
// arguments (borrowed, in the signature's order).
template <const Signature &signature, Ref (*logic)(PyObject *module, PyObject *const *bound)>
PyObject *bound_entry(PyObject *module, PyObject *const *args, Py_ssize_t nargs,
                      PyObject *kwnames)
{
    return guarded([&] {
        PyObject *bound[signature.count];
        bind_arguments(signature, args, PyVectorcall_NARGS(nargs), kwnames, bound);
        return logic(module, bound);
    });
}

// Adds the function of `def`, bound to `module`, to the module under its
// name; `def` must outlive the module.
void add_function(PyObject *module, PyMethodDef &def);

} // namespace tarnix
