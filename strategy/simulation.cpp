/*
 * Defines three entry points that ignore their arguments: each sets NotImplementedError, with its
 * own Tarnix name as the message, then throws PythonError for the caller.
 */
#include "api.h"
#include "entry_points.h"

namespace tarnix {

Ref simulate_session(PyObject *, PyObject *const *) { PyErr_SetString(PyExc_NotImplementedError, "Tarnix_Simulator"); throw PythonError{}; }
Ref estimate_success(PyObject *, PyObject *const *) { PyErr_SetString(PyExc_NotImplementedError, "Tarnix_Percentage"); throw PythonError{}; }
Ref find_optimal_base_unit(PyObject *, PyObject *const *) { PyErr_SetString(PyExc_NotImplementedError, "Tarnix_Optimal_Base_Unit"); throw PythonError{}; }

} // namespace tarnix
