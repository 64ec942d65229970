#include "odds_result.h"

#include "api.h"

namespace tarnix::odds {
namespace {

PyStructSequence_Field fields[] = {
    {"goal_reached", "probability that the session ends with \"yes\""},
    {"stopped_below_floor", "probability that it ends with \"no\""},
    {"undecided", "probability that it ends with None"},
    {"mean_spins", "expected number of spins"},
    {"mean_final_balance", "expected balance at the end"},
    {"states", "number of session states solved"},
    {"error_bound", "proven bound on the error of each of the three probabilities"},
    {nullptr, nullptr},
};

PyStructSequence_Desc description = {
    "Tarnix_Odds.exact_odds_result",
    "The exact odds of one session: the three results' probabilities, the expected spins and "
    "final balance, the states solved and the error bound.",
    fields,
    7,
};

// Never released: the type lives as long as the process's module.
PyObject *the_type = nullptr;

} // namespace

PyObject *result_type()
{
    if (the_type == nullptr)
        the_type = check(reinterpret_cast<PyObject *>(PyStructSequence_NewType(&description)))
                       .release();
    return the_type;
}

Ref result(const Odds &odds, double units)
{
    Ref r = check(PyStructSequence_New(reinterpret_cast<PyTypeObject *>(result_type())));
    const double values[] = {odds.yes, odds.no, odds.none, odds.spins, odds.final_balance / units};
    Py_ssize_t i = 0;
    for (double v : values)
        PyStructSequence_SetItem(r.get(), i++, check(PyFloat_FromDouble(v)).release()); // steals
    PyStructSequence_SetItem(r.get(), i++, integer(odds.states).release());
    PyStructSequence_SetItem(r.get(), i, check(PyFloat_FromDouble(odds.error_bound)).release());
    return r;
}

} // namespace tarnix::odds
