/*
 * Entry points that only raise NotImplementedError; being ordinary non-inline functions, they
 * cannot be linked beside other definitions of the same three.
 */
#include "api.h"
#include "entry_points.h"

namespace tarnix {

Ref simulate_session(PyObject *, PyObject *const *) { PyErr_SetString(PyExc_NotImplementedError, "x"); throw PythonError{}; }
Ref estimate_success(PyObject *, PyObject *const *) { PyErr_SetString(PyExc_NotImplementedError, "x"); throw PythonError{}; }
Ref find_optimal_base_unit(PyObject *, PyObject *const *) { PyErr_SetString(PyExc_NotImplementedError, "x"); throw PythonError{}; }

} // namespace tarnix
