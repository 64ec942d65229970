// The module `Tarnix_Odds`: the exact odds of a session, computed from the
// rules rather than played.  Its definition, load steps and entry points.
#include "api.h"
#include "arguments.h"
#include "ceiling.h"
#include "exact_odds.h"
#include "live_odds.h"
#include "odds_result.h"
#include "single_load.h"

namespace tarnix::odds {
namespace {

// A keyword-only `distribution` asks for the spread by its truth, or for the
// final balances without the spins by the string "balances".  Other strings
// and bytes are refused: a misspelt "balances" would otherwise ask for
// everything.
Asked asked(PyObject *distribution, const char *function)
{
    // The binder leaves an omitted argument null, which is the documented default of False.
    if (distribution == nullptr)
        return Asked::nothing;
    const bool text = PyUnicode_Check(distribution);
    if (text || PyBytes_Check(distribution)) {
        // The text test must come first: PyUnicode_CompareWithASCIIString takes only str objects,
        // and bytes also enter this branch. So b"balances" is refused like a misspelt string.
        if (text && PyUnicode_CompareWithASCIIString(distribution, "balances") == 0)
            return Asked::balances;
        PyErr_Format(PyExc_ValueError,
                     "%s(): distribution is True, False or \"balances\", not %R", function,
                     distribution);
        throw PythonError{};
    }
    // Other objects count by their Python truth: 1 asks for everything, 0 and None for nothing.
    return truth(distribution) ? Asked::everything : Asked::nothing;
}

// The order here is the layout of the bound array: the four settings at 0 to 3, max_states at 4,
// distribution at 5. Moving a name means changing the indices in exact_odds_call.
const char *const parameters[] = {"base_unit", "initial_balance", "goal", "max_loss",
                                  "max_states", "distribution"};
// The 2 matches the two names after the * in the doc string, max_states and distribution, which
// are keyword-only.
constexpr Signature signature{"exact_odds", parameters, 2};

Ref exact_odds_call(PyObject *, PyObject *const *bound)
{
    // The settings are passed as the start of the bound array itself, so they must stay its first
    // entries. A bad distribution is refused while the arguments are evaluated, before any odds
    // are computed.
    return exact_odds(bound, bound[4], asked(bound[5], "exact_odds"));
}

const char *const live_parameters[] = {"base_unit", "initial_balance", "goal", "max_loss",
                                       "max_straight_up", "max_states", "distribution"};
constexpr Signature live_signature{"live_odds", live_parameters, 2};

Ref live_odds_call(PyObject *, PyObject *const *bound)
{
    // max_straight_up is a fifth setting, at index 4, so both options sit one place later than in
    // exact_odds_call.
    return live_odds(bound, bound[5], asked(bound[6], "live_odds"));
}

// CPython reads the part before "--" as the function's text signature and shows the rest as its
// doc, so the name, the parentheses and the separator must keep this form. The defaults written
// here are text only and have to be kept in step with the code by hand.
constexpr const char exact_odds_doc[] =
    "exact_odds(base_unit, initial_balance, goal, max_loss, *, "
    "max_states=20000000, distribution=False)\n--\n\n"
    "The exact odds of one Tarnix_Simulator session with these settings on a\n"
    "fair single-zero wheel, computed from the rules without playing.\n"
    "A setting of more than max_states session states (at most 20000000) is\n"
    "refused with a ValueError naming its count, before it is solved.\n"
    "With distribution=True the result's named fields also hold the spread\n"
    "of the final balance and of the number of spins; with\n"
    "distribution=\"balances\" only the final balance's, at about the cost\n"
    "of the plain call, the spins' fields None.";

constexpr const char live_odds_doc[] =
    "live_odds(base_unit, initial_balance, goal, max_loss, max_straight_up, *, "
    "max_states=20000000, distribution=False)\n--\n\n"
    "The exact odds of one Tarnix_Strategy session with these settings at a\n"
    "table whose straight-up maximum is max_straight_up, on a fair\n"
    "single-zero wheel: the chances of \"Won\", \"Lost\", \"Tied\" and\n"
    "\"Table Limit\", computed from the live rules without playing.\n"
    "max_states and distribution as for exact_odds.";

// Kept in static storage because a CPython function object points to its PyMethodDef for as long
// as it lives.
PyMethodDef entry_points[] = {
    fast_method(signature, bound_entry<signature, exact_odds_call>, exact_odds_doc),
    fast_method(live_signature, bound_entry<live_signature, live_odds_call>, live_odds_doc),
};

const char *const ceiling_parameters[] = {"initial_balance", "goal", "max_loss", "chip",
                                          "table_max", "max_states", "plan"};
constexpr Signature ceiling_signature{"ceiling", ceiling_parameters, 2};

// Five settings come first here as well, so max_states is at 5 and plan at 6.
Ref ceiling_call(PyObject *, PyObject *const *bound) { return ceiling(bound, bound[5], bound[6]); }

const char *const bold_play_parameters[] = {"initial_balance", "goal", "max_loss", "chip",
                                            "table_max"};
// No count of keyword-only names is given: all five parameters are settings and may be passed by
// position.
constexpr Signature bold_play_signature{"bold_play", bold_play_parameters};

Ref bold_play_call(PyObject *, PyObject *const *bound) { return bold_play(bound); }

constexpr const char ceiling_doc[] =
    "ceiling(initial_balance, goal, max_loss, chip, table_max, *, "
    "max_states=1000000, plan=False)\n--\n\n"
    "The highest chance of reaching the goal that any plan of one bet a spin\n"
    "can reach on a single-zero wheel, with stakes in whole chips up to the\n"
    "table maximum that leave the balance at or above the loss floor:\n"
    "proven from below by the plan found and from above for every plan.";

constexpr const char bold_play_doc[] =
    "bold_play(initial_balance, goal, max_loss, chip, table_max)\n--\n\n"
    "Bold play on an even chance: each spin the stake that reaches the goal,\n"
    "or as much as the loss floor and the table maximum allow, in whole\n"
    "chips.  Its chance of reaching the goal with a proven error bound.";

PyMethodDef plan_entry_points[] = {
    fast_method(ceiling_signature, bound_entry<ceiling_signature, ceiling_call>, ceiling_doc),
    fast_method(bold_play_signature, bound_entry<bold_play_signature, bold_play_call>,
                bold_play_doc),
};

void run_body(PyObject *module)
{
    // PyModule_AddObjectRef takes a reference of its own, so the one held by the static behind
    // result_type() stays valid. The result types go in ahead of the functions that return them,
    // and a failure at any check ends the load.
    check(PyModule_AddObjectRef(module, "exact_odds_result", result_type()));
    check(PyModule_AddObjectRef(module, "live_odds_result", live_result_type()));
    for (PyMethodDef &def : entry_points)
        add_function(module, def);
    add_plan_result_types(module);
    for (PyMethodDef &def : plan_entry_points)
        add_function(module, def);
}

// An array rather than a pointer to a literal, because it is used as a template argument, and a
// string literal cannot be one.
constexpr char module_name[] = "Tarnix_Odds";

} // namespace
} // namespace tarnix::odds

// The import system looks for PyInit_ followed by the module's name, so this suffix and
// module_name must change together.
PyMODINIT_FUNC PyInit_Tarnix_Odds()
{
    using namespace tarnix::odds;
    return tarnix::SingleLoadModule<module_name, build_constants, run_body>::definition();
}
