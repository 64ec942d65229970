// The module `Tarnix_Odds`: the exact odds of a session, computed from the
// rules rather than played.  Its definition, load steps and entry point.
#include "api.h"
#include "arguments.h"
#include "exact_odds.h"
#include "odds_result.h"
#include "single_load.h"

namespace tarnix::odds {
namespace {

SingleLoad load("Tarnix_Odds");

const char *const parameters[] = {"base_unit", "initial_balance", "goal", "max_loss"};
constexpr Signature signature{"exact_odds", parameters, 4};

PyObject *exact_odds_entry(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames)
{
    return guarded([&] {
        PyObject *bound[4];
        bind_arguments(signature, args, PyVectorcall_NARGS(nargs), kwnames, bound);
        return exact_odds(bound);
    });
}

PyMethodDef entry_point = {
    "exact_odds", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(exact_odds_entry)),
    METH_FASTCALL | METH_KEYWORDS,
    "exact_odds(base_unit, initial_balance, goal, max_loss)\n--\n\n"
    "The exact odds of one session of Tarnix_Simulator with these settings, on a fair\n"
    "single-zero wheel, computed from the rules without playing: an exact_odds_result."};

void prepare(PyObject *) { build_constants(); }

void run_body(PyObject *module)
{
    check(PyModule_AddObjectRef(module, "exact_odds_result", result_type()));
    Ref module_name = check(PyModule_GetNameObject(module));
    Ref function = check(PyCFunction_NewEx(&entry_point, module, module_name.get()));
    check(PyModule_AddObjectRef(module, entry_point.ml_name, function.get()));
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
    PyModuleDef_HEAD_INIT,
    "Tarnix_Odds",
    nullptr,
    0,
    no_methods,
    slots,
    nullptr,
    nullptr,
    nullptr,
};

} // namespace
} // namespace tarnix::odds

PyMODINIT_FUNC PyInit_Tarnix_Odds() { return PyModuleDef_Init(&tarnix::odds::definition); }
