#include "single_load.h"

#include "api.h"

namespace tarnix {
namespace {

// Copies `spec.<from>` to `module.<to>`; an attribute the import spec lacks
// is skipped.
void copy_spec_attribute(PyObject *spec, PyObject *module_dict, const char *from, const char *to,
                         bool skip_none)
{
    Ref value = optional_attr(spec, from);
    if (!value || (skip_none && value.get() == Py_None))
        return;
    check(PyDict_SetItemString(module_dict, to, value.get()));
}

} // namespace

// The first interpreter to try a load keeps the module for good, even when
// that load fails: its steps may already have left process-wide objects of
// that interpreter behind (the modules' constants), which another
// interpreter must never see.
bool SingleLoad::same_interpreter() noexcept
{
    long long current = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (current == -1)
        return false;
    long long claimed = -1;
    if (interpreter_id_.compare_exchange_strong(claimed, current) || claimed == current)
        return true;
    PyErr_SetString(PyExc_ImportError, "Interpreter change detected - this module can only be "
                                       "loaded into one interpreter per process.");
    return false;
}

PyObject *SingleLoad::create(PyObject *spec) noexcept
{
    if (!same_interpreter())
        return nullptr;
    if (module_ != nullptr)
        return Py_NewRef(module_);
    return guarded([&] {
        Ref name = check(PyObject_GetAttrString(spec, "name"));
        Ref module = check(PyModule_NewObject(name.get()));
        PyObject *dict = PyModule_GetDict(module.get()); // borrowed
        copy_spec_attribute(spec, dict, "loader", "__loader__", false);
        copy_spec_attribute(spec, dict, "origin", "__file__", false);
        copy_spec_attribute(spec, dict, "parent", "__package__", false);
        copy_spec_attribute(spec, dict, "submodule_search_locations", "__path__", true);
        return module;
    });
}

int SingleLoad::exec(PyObject *module, Prepare prepare, Step body) noexcept
{
    if (module_ != nullptr) {
        if (module_ == module)
            return 0;
        PyErr_Format(PyExc_RuntimeError,
                     "Module '%s' has already been imported. Re-initialisation is not supported.",
                     name_);
        return -1;
    }
    module_ = Py_NewRef(module);
    bool entered = false;
    int status = guarded_status([&] {
        prepare();
        // A module that the body imports and that imports us in turn gets this
        // one, still partly built, rather than loading it a second time.
        PyObject *modules = PyImport_GetModuleDict(); // borrowed
        Ref key = check(PyUnicode_FromString(name_));
        if (!check(PyDict_Contains(modules, key.get()))) {
            check(PyDict_SetItem(modules, key.get(), module));
            entered = true;
        }
        body(module);
    });
    if (status < 0) {
        if (entered)
            forget(module);
        Py_CLEAR(module_);
    }
    return status;
}

void SingleLoad::forget(PyObject *module) noexcept
{
    // Keeps the failure being reported; the entry goes only if it still is ours.
    while_raising([&] {
        PyObject *modules = PyImport_GetModuleDict(); // borrowed
        PyObject *entry = PyDict_GetItemString(modules, name_); // borrowed
        if (entry == module)
            check(PyDict_DelItemString(modules, name_));
    });
}

} // namespace tarnix
