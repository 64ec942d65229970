// The nesting of calls for entry points that number types or the host may
// call back into, so that it ends at the interpreter's recursion limit as a
// Python function's would.
#pragma once

#include "pyref.h"

namespace tarnix {

// One level of the interpreter's nesting of calls on `thread`, the current
// thread, as Py_EnterRecursiveCall and Py_LeaveRecursiveCall take and give
// it back, without their look-up of the thread at each.
class NestedCall {
public:
    explicit NestedCall(PyThreadState *thread) : thread_(thread)
    {
#if PY_VERSION_HEX >= 0x030C0000 && PY_VERSION_HEX < 0x030D0000
        // Within the limit, entering only counts the level down; at it, the
        // interpreter's own function raises.
        if (thread->c_recursion_remaining > 0) {
            --thread->c_recursion_remaining;
            return;
        }
#endif
        if (Py_EnterRecursiveCall(""))
            throw PythonError{};
        counted_ = false;
    }
    NestedCall(const NestedCall &) = delete;
    NestedCall &operator=(const NestedCall &) = delete;
    ~NestedCall()
    {
        if (counted_)
            ++thread_->c_recursion_remaining;
        else
            Py_LeaveRecursiveCall();
    }

private:
    PyThreadState *thread_;
    bool counted_ = true;
};

} // namespace tarnix
