// The load rules both modules share: one module object per process, in one
// interpreter only, whose body runs once; a failed load leaves nothing behind.
#pragma once

#include "pyref.h"

namespace tarnix {

class SingleLoad {
public:
    using Step = void (*)(PyObject *module); // throws PythonError

    explicit constexpr SingleLoad(const char *name) noexcept : name_(name) {}

    // Py_mod_create: hands back the process's module, or a new one made from
    // the import spec.
    PyObject *create(PyObject *spec) noexcept;

    // Py_mod_exec: runs `prepare`, enters the module in sys.modules, then
    // runs `body`; only once per process, and only for the module it began with.
    int exec(PyObject *module, Step prepare, Step body) noexcept;

private:
    bool same_interpreter() noexcept;
    void forget(PyObject *module) noexcept;

    const char *name_;
    PyObject *module_ = nullptr; // strong, from the start of the body on
    long long interpreter_id_ = -1;
};

} // namespace tarnix
