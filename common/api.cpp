#include "api.h"

namespace tarnix {

Ref lookup_global(PyObject *globals, PyObject *name)
{
    PyObject *found = PyDict_GetItemWithError(globals, name); // borrowed
    if (found == nullptr) {
        if (PyErr_Occurred())
            throw PythonError{};
        found = PyDict_GetItemWithError(PyEval_GetBuiltins(), name); // borrowed
        if (found == nullptr) {
            if (!PyErr_Occurred())
                PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
            throw PythonError{};
        }
    }
    return new_ref(found);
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
