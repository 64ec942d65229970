// The module `Tarnix_Odds`: the exact odds of a session, computed from the
// rules rather than played.  Its definition, load steps and entry point.
#include "api.h"
#include "arguments.h"
#include "exact_odds.h"
#include "odds_result.h"
#include "single_load.h"

namespace tarnix::odds {
namespace {

const char *const parameters[] = {"base_unit", "initial_balance", "goal", "max_loss",
                                  "max_states"};
constexpr Signature signature{"exact_odds", parameters, 1};

PyObject *exact_odds_entry(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames)
{
    return guarded([&] {
        PyObject *bound[signature.count];
        bind_arguments(signature, args, PyVectorcall_NARGS(nargs), kwnames, bound);
        return exact_odds(bound, bound[4]);
    });
}

PyMethodDef entry_point = [] {
    PyMethodDef def = fast_method(signature, exact_odds_entry);
    def.ml_doc = "exact_odds(base_unit, initial_balance, goal, max_loss, *, "
                 "max_states=20000000)\n--\n\n"
                 "The exact odds of one Tarnix_Simulator session with these settings on a\n"
                 "fair single-zero wheel, computed from the rules without playing.\n"
                 "A setting of more than max_states session states (at most 20000000) is\n"
                 "refused with a ValueError naming its count, before it is solved.";
    return def;
}();

void prepare(PyObject *) { build_constants(); }

void run_body(PyObject *module)
{
    check(PyModule_AddObjectRef(module, "exact_odds_result", result_type()));
    Ref module_name = check(PyModule_GetNameObject(module));
    Ref function = check(PyCFunction_NewEx(&entry_point, module, module_name.get()));
    check(PyModule_AddObjectRef(module, entry_point.ml_name, function.get()));
}

constexpr char module_name[] = "Tarnix_Odds";

} // namespace
} // namespace tarnix::odds

PyMODINIT_FUNC PyInit_Tarnix_Odds()
{
    using namespace tarnix::odds;
    return tarnix::SingleLoadModule<module_name, prepare, run_body>::definition();
}
