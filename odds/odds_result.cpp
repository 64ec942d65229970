/*
 * Turns computed odds into the named results that Python callers see. Two struct sequence types
 * are described by static tables and created on first request; a small filler then writes one
 * instance from front to back. Nothing links a value to its field but position, so the tables, the
 * order of the writes and the count of spread fields must agree. Amounts arrive in units of the
 * representation and are divided back on the way out.
 */
#include "odds_result.h"

#include "api.h"

#include <iterator>

namespace tarnix::odds {
namespace {

// One list for both result types, so that Filler::spread can serve either. Its order must match
// the order in which that method puts its values.
#define SPREAD_FIELDS                                                                          \
    {"final_balances", "every final balance with its probability, ascending (on request)"},   \
        {"balance_mass_error", "proven bound on how far their probabilities add up from 1"},   \
        {"spins_median", "the median number of spins"},                                        \
        {"spins_90", "the number of spins that 90 % of sessions do not exceed"},               \
        {"spins_99", "the number of spins that 99 % of sessions do not exceed"},               \
        {"spins_tail", "proven bound on the probability the spins' count leaves out"},         \
        {"mean_final_balance_if_missed", "expected final balance when the goal is missed"},    \
        {"worst_balance", "the least final balance with a probability above 1e-9"}

PyStructSequence_Field fields[] = {
    {"goal_reached", "probability that the session ends with \"yes\""},
    {"stopped_below_floor", "probability that it ends with \"no\""},
    {"undecided", "probability that it ends with None"},
    {"mean_spins", "expected number of spins"},
    {"mean_final_balance", "expected balance at the end"},
    {"states", "number of session states solved"},
    {"error_bound", "proven bound on the error of each of the three probabilities"},
    SPREAD_FIELDS,
    {nullptr, nullptr},
};

PyStructSequence_Field live_fields[] = {
    {"won", "probability that the live session ends \"Won\""},
    {"lost", "probability that it ends \"Lost\""},
    {"tied", "probability that it ends \"Tied\""},
    {"table_limit", "probability that it ends \"Table Limit\""},
    {"mean_spins", "expected number of spins"},
    {"mean_final_balance", "expected balance at the end"},
    {"states", "number of session states solved"},
    {"error_bound", "proven bound on the error of each of the four probabilities"},
    SPREAD_FIELDS,
    {nullptr, nullptr},
};

#undef SPREAD_FIELDS

// Must equal the number of entries in SPREAD_FIELDS. It sets both how many fields lie beyond the
// sequence and how many None values stand in for a missing spread.
constexpr int spread_fields = 8;

// The last member is the length of the visible sequence: 16 entries less the terminator and the 8
// spread fields leaves 7. Unpacking and len() see those 7, while the spread is reached by name
// only, so adding a spread field does not break callers that unpack.
PyStructSequence_Desc description = {
    "Tarnix_Odds.exact_odds_result",
    "The exact odds of one session: the three results' probabilities, the expected spins and "
    "final balance, the states solved and the error bound; with distribution=True also the "
    "spread of the final balance and of the spins.",
    fields,
    static_cast<int>(std::size(fields)) - 1 - spread_fields,
};

// One probability more than above: 17 entries less 1 and 8 leaves a visible sequence of 8.
PyStructSequence_Desc live_description = {
    "Tarnix_Odds.live_odds_result",
    "The exact odds of one live session: the four outcomes' probabilities, the expected spins "
    "and final balance, the states solved and the error bound; with distribution=True also "
    "the spread of the final balance and of the spins.",
    live_fields,
    static_cast<int>(std::size(live_fields)) - 1 - spread_fields,
};

// Never released: the types live as long as the process's module.
PyObject *the_type = nullptr;
PyObject *the_live_type = nullptr;

PyObject *type_of(PyObject *&type, PyStructSequence_Desc &desc)
{
    // The static pointer takes over the new reference, and callers get a borrowed one. If creation
    // fails, check throws before the assignment, so the pointer stays null and a later call tries
    // again.
    if (type == nullptr)
        type = check(reinterpret_cast<PyObject *>(PyStructSequence_NewType(&desc))).release();
    return type;
}

Ref number(double v) { return check(PyFloat_FromDouble(v)); }

// An amount of `units` units: an int where the units are whole ones.
Ref amount(std::int64_t n, double units)
{
    // With 100 units to 1, n = 12345 gives the float 123.45; with 1 unit it gives the int 12345,
    // with no detour through a double that could lose digits.
    return units == 1 ? integer(n) : number(static_cast<double>(n) / units);
}

// Writes a new struct sequence field by field, with i_ as the next position. A new instance has
// empty slots, so each field needs exactly one put, None included, before done() hands the object
// over.
class Filler {
public:
    explicit Filler(PyObject *type)
        : r_(check(PyStructSequence_New(reinterpret_cast<PyTypeObject *>(type))))
    {
    }
    void put(Ref value) { PyStructSequence_SetItem(r_.get(), i_++, value.release()); } // steals
    void put(double v) { put(number(v)); }
    void none(int count)
    {
        for (int k = 0; k < count; ++k)
            put(new_ref(Py_None));
    }
    void spread(const Spread *s, double units)
    {
        // Both paths must fill eight fields. Here they are all None; below they are the balances,
        // the mass error, four for the spins, the mean when missed and the worst balance.
        if (s == nullptr) {
            none(spread_fields);
            return;
        }
        Ref balances = check(PyTuple_New(static_cast<Py_ssize_t>(s->final_balances.size())));
        Py_ssize_t k = 0;
        for (const auto &[units_at, p] : s->final_balances) {
            // at_once is the balance as a Python object and replaces the units, which are only a
            // placeholder for a session that ended before a spin.
            Ref value = s->at_once ? s->at_once.copy() : amount(units_at, units);
            Ref probability = number(p);
            // PyTuple_Pack takes its own references, so value and probability still release
            // theirs; PyTuple_SET_ITEM takes over the pair's, hence the release().
            Ref pair = check(PyTuple_Pack(2, value.get(), probability.get()));
            PyTuple_SET_ITEM(balances.get(), k++, pair.release()); // steals
        }
        put(std::move(balances));
        put(s->balance_mass_error);
        if (s->with_spins) {
            put(integer(s->spins_median));
            put(integer(s->spins_90));
            put(integer(s->spins_99));
            put(s->spins_tail);
        }
        else
            none(4);
        if (s->mean_if_missed)
            put(*s->mean_if_missed / units);
        else
            none(1);
        // For a session that ended at once, its only balance is also its worst; worst_balance was
        // left at 0 and must not be shown.
        put(s->at_once ? s->at_once.copy() : amount(s->worst_balance, units));
    }
    Ref done() { return std::move(r_); }

private:
    Ref r_;
    Py_ssize_t i_ = 0;
};

} // namespace

PyObject *result_type() { return type_of(the_type, description); }

PyObject *live_result_type() { return type_of(the_live_type, live_description); }

Ref result(const Odds &odds, double units, const Spread *spread)
{
    Filler f(result_type());
    // Five numbers here, then the states and the error bound, make the 7 visible fields in the
    // order of the fields table. Only the balance is an amount, so only it is divided by units.
    for (double v : {odds.yes, odds.no, odds.none, odds.spins, odds.final_balance / units})
        f.put(v);
    f.put(integer(odds.states));
    f.put(odds.error_bound);
    f.spread(spread, units);
    return f.done();
}

Ref live_result(const LiveOdds &odds, double units, const Spread *spread)
{
    Filler f(live_result_type());
    // Six numbers and the two below fill the 8 visible fields of live_fields. The mean balance is
    // a float even when units is 1, unlike the balances in the spread.
    for (double v : {odds.won, odds.lost, odds.tied, odds.table_limit, odds.spins,
                     odds.final_balance / units})
        f.put(v);
    f.put(integer(odds.states));
    f.put(odds.error_bound);
    f.spread(spread, units);
    return f.done();
}

} // namespace tarnix::odds
