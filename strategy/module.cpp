// The module `Tarnix`: its definition, load steps and entry points.
#include "api.h"
#include "arguments.h"
#include "constants.h"
#include "entry_points.h"
#include "single_load.h"

namespace tarnix {
namespace {

SingleLoad load("Tarnix");

template <std::size_t N>
using Names = const char *const[N];

Names<11> strategy_parameters = {"casino",  "table",    "currency", "base_unit",
                                 "initial_balance", "goal", "max_loss", "center",
                                 "to_addr", "version",  "liveStats"};
Names<4> session_parameters = {"base_unit", "initial_balance", "goal", "max_loss"};
Names<6> search_parameters = {"casino", "table", "currency", "initial_balance", "goal", "max_loss"};

using Logic = Ref (*)(PyObject *module, PyObject *const *arguments);

// Binds the call to the entry point's parameters before any of its work.
template <const Signature &signature, Logic logic>
PyObject *entry_point(PyObject *module, PyObject *const *args, Py_ssize_t nargs,
                      PyObject *kwnames)
{
    return guarded([&] {
        PyObject *bound[11];
        bind_arguments(signature, args, PyVectorcall_NARGS(nargs), kwnames, bound);
        // Number types and the host may call back in: nesting ends at the
        // interpreter's recursion limit, as a Python function's would.
        if (Py_EnterRecursiveCall(""))
            throw PythonError{};
        struct Leave {
            ~Leave() { Py_LeaveRecursiveCall(); }
        } leave;
        return logic(module, bound);
    });
}

constexpr Signature strategy_signature{"Tarnix_Strategy", strategy_parameters, 11};
constexpr Signature simulator_signature{"Tarnix_Simulator", session_parameters, 4};
constexpr Signature percentage_signature{"Tarnix_Percentage", session_parameters, 4};
constexpr Signature search_signature{"Tarnix_Optimal_Base_Unit", search_parameters, 6};

template <const Signature &signature, Logic logic>
constexpr PyMethodDef entry_point_def()
{
    return {signature.function,
            reinterpret_cast<PyCFunction>(
                reinterpret_cast<void (*)()>(entry_point<signature, logic>)),
            METH_FASTCALL | METH_KEYWORDS, nullptr};
}

// In the order they are defined; each is bound under its name.
PyMethodDef entry_points[] = {
    entry_point_def<strategy_signature, play_live_session>(),
    entry_point_def<simulator_signature, simulate_session>(),
    entry_point_def<percentage_signature, estimate_success>(),
    entry_point_def<search_signature, find_optimal_base_unit>(),
};

} // namespace

bool is_own_simulator(PyObject *module, PyObject *function) noexcept
{
    return PyCFunction_Check(function) && PyCFunction_GET_SELF(function) == module &&
           PyCFunction_GET_FUNCTION(function) == entry_points[1].ml_meth;
}

namespace {

void bind(PyObject *module, PyObject *name, Ref value)
{
    check(PyObject_SetAttr(module, name, value.get()));
}

// import <name>, bound right after it succeeds
Ref import_bound(PyObject *module, PyObject *name)
{
    Ref imported = check(PyImport_Import(name));
    bind(module, name, imported.copy());
    return imported;
}

// from datetime import datetime
void import_datetime_class(PyObject *module)
{
    const Constants &c = constants();
    Ref datetime_module = check(PyImport_Import(c.datetime.get()));
    Ref cls = Ref::steal(PyObject_GetAttr(datetime_module.get(), c.datetime.get()));
    if (!cls) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError))
            throw PythonError{};
        PyErr_Clear();
        PyErr_Format(PyExc_ImportError, "cannot import name 'datetime' from 'datetime'");
        throw PythonError{};
    }
    bind(module, c.datetime.get(), std::move(cls));
}

void prepare(PyObject *) { build_constants(); }

void run_body(PyObject *module)
{
    const Constants &c = constants();
    import_bound(module, c.Rotelmo.get());
    import_bound(module, c.time.get());
    Ref random = import_bound(module, c.random.get());
    capture_standard_random(random.get());
    import_datetime_class(module);
    import_bound(module, c.Live_Graph.get());

    Ref module_name = check(PyModule_GetNameObject(module));
    for (PyMethodDef &def : entry_points) {
        Ref function = check(PyCFunction_NewEx(&def, module, module_name.get()));
        check(PyModule_AddObjectRef(module, def.ml_name, function.get()));
    }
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
    PyModuleDef_HEAD_INIT, "Tarnix", nullptr, 0, no_methods, slots, nullptr, nullptr, nullptr,
};

} // namespace
} // namespace tarnix

PyMODINIT_FUNC PyInit_Tarnix() { return PyModuleDef_Init(&tarnix::definition); }
