// The module `Tarnix`: its definition, load steps and entry points.
#include "api.h"
#include "arguments.h"
#include "constants.h"
#include "entry_points.h"
#include "nested_call.h"
#include "offline/standard_generator.h"
#include "single_load.h"

#include <algorithm>
#include <type_traits>

namespace tarnix {
namespace {

using Logic = Ref (*)(PyObject *module, PyObject *const *arguments);

// Binds the call to the entry point's parameters before any of its work.
template <const Signature &signature, auto logic>
PyObject *entry_point(PyObject *module, PyObject *const *args, Py_ssize_t nargs,
                      PyObject *kwnames)
{
    return guarded([&] {
        PyObject *bound[signature.count];
        const Py_ssize_t positional = PyVectorcall_NARGS(nargs);
        // The common call gives every parameter by position and no keyword,
        // so there is nothing to check.
        if (kwnames == nullptr && positional == static_cast<Py_ssize_t>(signature.count))
            std::copy(args, args + signature.count, bound);
        else
            bind_arguments(signature, args, positional, kwnames, bound);
        // Number types and the host may call back into the module, so each
        // call counts as one level of the interpreter's nesting: a runaway
        // recursion then ends at its limit, as a Python function's would.
        PyThreadState *thread = PyThreadState_Get();
        NestedCall nested(thread);
        if constexpr (std::is_invocable_v<decltype(logic), PyThreadState *, PyObject *,
                                          PyObject *const *>)
            return logic(thread, module, bound);
        else
            return logic(module, bound);
    });
}

constexpr Signature strategy_signature{"Tarnix_Strategy", strategy_parameters};
constexpr Signature simulator_signature{"Tarnix_Simulator", session_parameters};
constexpr Signature percentage_signature{"Tarnix_Percentage", session_parameters};
constexpr Signature search_signature{"Tarnix_Optimal_Base_Unit", search_parameters};

constexpr FastFunction own_simulator = entry_point<simulator_signature, simulate_session>;

// The entry points in the order the module defines them; each is bound
// under its own name.
PyMethodDef entry_points[] = {
    fast_method(strategy_signature, entry_point<strategy_signature, play_live_session>),
    fast_method(simulator_signature, own_simulator),
    fast_method(percentage_signature, entry_point<percentage_signature, estimate_success>),
    fast_method(search_signature, entry_point<search_signature, find_optimal_base_unit>),
};

} // namespace

bool is_own_simulator(PyObject *module, PyObject *function) noexcept
{
    return PyCFunction_Check(function) && PyCFunction_GET_SELF(function) == module &&
           PyCFunction_GET_FUNCTION(function) == as_method(own_simulator);
}

namespace {

void bind(PyObject *module, PyObject *name, Ref value)
{
    check(PyObject_SetAttr(module, name, value.get()));
}

// Runs `import <name>` and binds the module as soon as the import succeeds.
Ref import_bound(PyObject *module, PyObject *name)
{
    Ref imported = check(PyImport_Import(name));
    bind(module, name, imported.copy());
    return imported;
}

// Runs `from datetime import datetime`, with the ImportError that statement
// raises when the module lacks the name.
void import_datetime_class(PyObject *module)
{
    const Constants &c = constants();
    Ref datetime_module = check(PyImport_Import(c.datetime.get()));
    Ref cls = optional_attr(datetime_module.get(), c.datetime.get());
    if (!cls) {
        PyErr_Format(PyExc_ImportError, "cannot import name 'datetime' from 'datetime'");
        throw PythonError{};
    }
    bind(module, c.datetime.get(), std::move(cls));
}

void run_body(PyObject *module)
{
    const Constants &c = constants();
    import_bound(module, c.Rotelmo.get());
    import_bound(module, c.time.get());
    Ref random = import_bound(module, c.random.get());
    capture_standard_random(random.get());
    import_datetime_class(module);
    import_bound(module, c.Live_Graph.get());

    for (PyMethodDef &def : entry_points)
        add_function(module, def);
}

constexpr char module_name[] = "Tarnix";

} // namespace
} // namespace tarnix

PyMODINIT_FUNC PyInit_Tarnix()
{
    using namespace tarnix;
    return SingleLoadModule<module_name, build_constants, run_body>::definition();
}
