// One small function per C API operation: each returns an owning Ref or a
// plain value and throws PythonError when the interpreter reports a failure,
// so that the code above reads like the steps it carries out.
#pragma once

#include "pyref.h"

#include <array>
#include <cstddef>
#include <utility>

namespace tarnix {

inline Ref new_ref(PyObject *borrowed) noexcept { return Ref::borrow(borrowed); }

inline Ref interned(const char *text) { return check(PyUnicode_InternFromString(text)); }

// A text interned once, and the constant of `Constants` that holds it.
template <class Constants>
struct InternedText {
    Ref Constants::*constant;
    const char *text;
};

template <class Constants, std::size_t N>
void intern_all(Constants &c, const InternedText<Constants> (&texts)[N])
{
    for (const InternedText<Constants> &t : texts)
        c.*t.constant = interned(t.text);
}

inline Ref integer(long long value) { return check(PyLong_FromLongLong(value)); }

inline Ref import_module(const char *name) { return check(PyImport_ImportModule(name)); }

inline Ref attr(PyObject *obj, PyObject *name) { return check(PyObject_GetAttr(obj, name)); }

// obj.<name>, or an empty Ref where the look-up raises AttributeError (then
// cleared), as getattr with a default treats it; any other failure throws.
Ref optional_attr(PyObject *obj, PyObject *name);
Ref optional_attr(PyObject *obj, const char *name);

// Calls `callable` with borrowed positional arguments.
template <class... Args>
Ref call(PyObject *callable, Args... args)
{
    std::array<PyObject *, sizeof...(Args) + 1> argv{nullptr, args...};
    return check(PyObject_Vectorcall(callable, argv.data() + 1,
                                     sizeof...(Args) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

template <class... Args>
Ref call_method(PyObject *obj, PyObject *name, Args... args)
{
    std::array<PyObject *, sizeof...(Args) + 1> argv{obj, args...};
    return check(PyObject_VectorcallMethod(name, argv.data(),
                                           (sizeof...(Args) + 1) | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                           nullptr));
}

inline bool truth(PyObject *obj) { return check(PyObject_IsTrue(obj)) != 0; }

// `a <op> b` as an `if` or `while` evaluates it: the comparison's result,
// then its truth value.
inline bool compare(PyObject *a, PyObject *b, int op)
{
    Ref outcome = check(PyObject_RichCompare(a, b, op));
    return truth(outcome.get());
}

// Runs `cleanup` while an exception is being raised, keeping that exception;
// a failure of the cleanup itself gives way to it.
template <class Cleanup>
void while_raising(Cleanup &&cleanup) noexcept
{
    PyObject *raised = PyErr_GetRaisedException();
    try {
        std::forward<Cleanup>(cleanup)();
    }
    catch (const PythonError &) {
    }
    PyErr_Clear();
    PyErr_SetRaisedException(raised);
}

// The dictionary of the interpreter's module `builtins` (borrowed): where a
// module's own code finds what its namespace lacks, whoever calls it.
PyObject *interpreter_builtins();

// The value of a global name as the function's code would see it at this
// moment: the module's dictionary, then the interpreter's built-ins, else
// NameError.
Ref lookup_global(PyObject *globals, PyObject *name);

// `import <name>` as the module's code runs it, whoever calls: the
// interpreter's __import__, with `globals` the module's namespace.
Ref import_as_module_code(PyObject *globals, PyObject *name);

// print(text), with whatever `print` names at this moment.
void print_line(PyObject *globals, PyObject *text);

} // namespace tarnix
