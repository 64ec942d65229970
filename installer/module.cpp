// The module `Add_strategy_Tarnix`: importing it lists the strategy on the
// host's page.
#include "api.h"
#include "single_load.h"

namespace tarnix {
namespace {

SingleLoad load("Add_strategy_Tarnix");

void prepare(PyObject *) {}

void run_body(PyObject *module)
{
    check(PyModule_AddObjectRef(module, "os", import_module("os").get()));
    check(PyModule_AddObjectRef(module, "sys", import_module("sys").get()));
}

PyObject *create_module(PyObject *spec, PyModuleDef *) { return load.create(spec); }

int exec_module(PyObject *module) { return load.exec(module, prepare, run_body); }

PyModuleDef_Slot slots[] = {
    {Py_mod_create, reinterpret_cast<void *>(create_module)},
    {Py_mod_exec, reinterpret_cast<void *>(exec_module)},
    {0, nullptr},
};

PyMethodDef no_methods[] = {{nullptr, nullptr, 0, nullptr}};

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT, "Add_strategy_Tarnix", nullptr, 0, no_methods, slots,
    nullptr, nullptr, nullptr,
};

} // namespace
} // namespace tarnix

PyMODINIT_FUNC PyInit_Add_strategy_Tarnix() { return PyModuleDef_Init(&tarnix::definition); }
