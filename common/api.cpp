#include "api.h"

namespace tarnix {

PyObject *interpreter_builtins()
{
    // The caller's frame may have built-ins of its own (exec with a
    // `__builtins__`), so not PyEval_GetBuiltins; nor an import, which asks
    // that frame's __import__.  Taken once, at the first load.
    static PyObject *builtins = nullptr; // strong, for the process
    if (builtins == nullptr) {
        Ref module = Ref::steal(PyImport_GetModule(interned("builtins").get()));
        if (!module) {
            if (!PyErr_Occurred())
                PyErr_SetString(PyExc_ImportError, "the module 'builtins' is not loaded");
            throw PythonError{};
        }
        builtins = new_ref(PyModule_GetDict(module.get())).release();
    }
    return builtins;
}

namespace {

Ref unless_missing(PyObject *found)
{
    if (found == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError))
            throw PythonError{};
        PyErr_Clear();
    }
    return Ref::steal(found);
}

} // namespace

Ref optional_attr(PyObject *obj, PyObject *name)
{
    return unless_missing(PyObject_GetAttr(obj, name));
}

Ref optional_attr(PyObject *obj, const char *name)
{
    return unless_missing(PyObject_GetAttrString(obj, name));
}

Ref lookup_global(PyObject *globals, PyObject *name)
{
    PyObject *found = PyDict_GetItemWithError(globals, name); // borrowed
    if (found == nullptr) {
        if (PyErr_Occurred())
            throw PythonError{};
        found = PyDict_GetItemWithError(interpreter_builtins(), name); // borrowed
        if (found == nullptr) {
            if (!PyErr_Occurred())
                PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
            throw PythonError{};
        }
    }
    return new_ref(found);
}

Ref import_as_module_code(PyObject *globals, PyObject *name)
{
    static PyObject *import_name = nullptr; // immortal once interned
    if (import_name == nullptr)
        import_name = interned("__import__").release();
    PyObject *import = PyDict_GetItemWithError(interpreter_builtins(), import_name); // borrowed
    if (import == nullptr) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_ImportError, "__import__ not found");
        throw PythonError{};
    }
    Ref held = new_ref(import); // the call may drop the dictionary's reference
    Ref level = integer(0);
    return call(held.get(), name, globals, Py_None, Py_None, level.get());
}

void print_line(PyObject *globals, PyObject *text)
{
    static PyObject *print_name = nullptr; // immortal once interned
    if (print_name == nullptr)
        print_name = interned("print").release();
    Ref print = lookup_global(globals, print_name);
    call(print.get(), text);
}

} // namespace tarnix
