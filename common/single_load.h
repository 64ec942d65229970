// The load rules both modules share: one module object per process, in one
// interpreter only, whose body runs once; a failed load leaves nothing behind.
#pragma once

#include "pyref.h"

#include <atomic>

namespace tarnix {

class SingleLoad {
public:
    using Prepare = void (*)();              // throws PythonError
    using Step = void (*)(PyObject *module); // throws PythonError

    explicit constexpr SingleLoad(const char *name) noexcept : name_(name) {}

    // Py_mod_create: hands back the process's module, or a new one made from
    // the import spec.
    PyObject *create(PyObject *spec) noexcept;

    // Py_mod_exec: runs `prepare`, enters the module in sys.modules, then
    // runs `body`; only once per process, and only for the module it began with.
    int exec(PyObject *module, Prepare prepare, Step body) noexcept;

private:
    bool same_interpreter() noexcept;
    void forget(PyObject *module) noexcept;

    const char *name_;
    PyObject *module_ = nullptr; // strong, from the start of the body on
    // Claimed by the first interpreter that tries a load.  Atomic because
    // interpreters with a GIL of their own may try at the same moment; what
    // else this holds is touched only by the interpreter that claimed it.
    std::atomic<long long> interpreter_id_{-1};
};

// The definition of a module loaded by these rules: named `name`, with no
// documentation, no per-module state (its state is process-wide), no
// methods of its own, and the two steps, create and exec, the latter
// running `prepare` and `body` (see SingleLoad::exec).  Its initialisation
// function returns `definition()`.
template <const char *name, SingleLoad::Prepare prepare, SingleLoad::Step body>
class SingleLoadModule {
public:
    static PyObject *definition() noexcept { return PyModuleDef_Init(&definition_); }

private:
    static PyObject *create(PyObject *spec, PyModuleDef *) noexcept { return load_.create(spec); }
    static int exec(PyObject *module) noexcept { return load_.exec(module, prepare, body); }

    static inline SingleLoad load_{name};
    static inline PyModuleDef_Slot slots_[] = {
        {Py_mod_create, reinterpret_cast<void *>(create)},
        {Py_mod_exec, reinterpret_cast<void *>(exec)},
        {0, nullptr},
    };
    static inline PyMethodDef no_methods_[] = {{nullptr, nullptr, 0, nullptr}};
    static inline PyModuleDef definition_ = {
        PyModuleDef_HEAD_INIT, name, nullptr, 0, no_methods_, slots_, nullptr, nullptr, nullptr,
    };
};

} // namespace tarnix
