// A live session at the host's table.
#include "api.h"
#include "entry_points.h"

namespace tarnix {

Ref play_live_session(PyObject *, PyObject *const *)
{
    PyErr_SetString(PyExc_NotImplementedError, "Tarnix_Strategy");
    throw PythonError{};
}

} // namespace tarnix
