#include "live/placement.h"

#include "live/live_constants.h"

#include <utility>

namespace tarnix {
namespace {

void repeat_bets(const LiveSession &s)
{
    const LiveConstants &lc = live_constants();
    s.table_call(lc.click_at_repeat.get(), s.initial_balance.get(), lc.repeat_version.get());
    s.pause(lc.click_pause.get());
}

void double_bets(const LiveSession &s)
{
    const LiveConstants &lc = live_constants();
    s.table_call(lc.click_at_double.get(), s.initial_balance.get(), lc.repeat_version.get());
    s.pause(lc.click_pause.get());
}

// `for chip, n in entries`: an entry unpacks into exactly two values.
std::pair<Ref, Ref> chip_and_count(PyObject *entry)
{
    if (PyTuple_CheckExact(entry) && PyTuple_GET_SIZE(entry) == 2)
        return {new_ref(PyTuple_GET_ITEM(entry, 0)), new_ref(PyTuple_GET_ITEM(entry, 1))};
    Ref values = Ref::steal(PyObject_GetIter(entry));
    if (!values) {
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object",
                         Py_TYPE(entry)->tp_name);
        }
        throw PythonError{};
    }
    Ref parts[2];
    for (int got = 0; got < 2; ++got) {
        parts[got] = Ref::steal(PyIter_Next(values.get()));
        if (!parts[got]) {
            if (!PyErr_Occurred())
                PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 2, got %d)",
                             got);
            throw PythonError{};
        }
    }
    Ref extra = Ref::steal(PyIter_Next(values.get()));
    if (extra || PyErr_Occurred()) {
        if (extra)
            PyErr_SetString(PyExc_ValueError, "too many values to unpack (expected 2)");
        throw PythonError{};
    }
    return {std::move(parts[0]), std::move(parts[1])};
}

// How many rounds `for click in range(n)` makes; the host's count is asked
// afresh for every loop, as that statement would ask it.
Py_ssize_t rounds(PyObject *count)
{
    Ref whole = check(PyNumber_Index(count));
    Py_ssize_t n = PyNumber_AsSsize_t(whole.get(), nullptr); // clamps, never fails
    return n > 0 ? n : 0;
}

// One pass of a loop over the host's count of chips: pending signals are
// looked at first, as in the session's other loops.
void click_and_pause(const LiveSession &s, PyObject *click, PyObject *position)
{
    check(PyErr_CheckSignals());
    s.table_call(click, position);
    s.pause(live_constants().click_pause.get());
}

void click_and_pause(const LiveSession &s, PyObject *click, PyObject *lowest, PyObject *highest)
{
    check(PyErr_CheckSignals());
    s.table_call(click, lowest, highest);
    s.pause(live_constants().click_pause.get());
}

// Straight-ups take their chips in turn, one on each number per round; a
// six line or corner takes all of its chips before the next one starts.
void click_chips(const LiveSession &s, BetKind kind, PyObject *count)
{
    const LiveConstants &lc = live_constants();
    switch (kind) {
    case BetKind::straight_ups:
        for (Py_ssize_t click = rounds(count); click > 0; --click)
            for (const Ref &number : lc.straight_ups)
                click_and_pause(s, lc.click_on_number.get(), number.get());
        break;
    case BetKind::six_lines:
        for (const Ref &index : lc.six_lines)
            for (Py_ssize_t click = rounds(count); click > 0; --click)
                click_and_pause(s, lc.click_on_six.get(), index.get());
        break;
    case BetKind::corners:
        for (const auto &corner : lc.corners)
            for (Py_ssize_t click = rounds(count); click > 0; --click)
                click_and_pause(s, lc.click_on_square.get(), corner[0].get(), corner[1].get());
        break;
    }
}

} // namespace

void place_chips(const LiveSession &s, BetKind kind, PyObject *amount)
{
    const LiveConstants &lc = live_constants();
    Ref combination = s.host_function(lc.find_best_combination.get());
    Ref rounded = s.arith.round(amount);
    Ref unit_counts = call(combination.get(), s.casino, s.table, s.currency, rounded.get(),
                           s.version);
    Ref entries = call_method(unit_counts.get(), lc.items.get());
    Ref iterator = check(PyObject_GetIter(entries.get()));
    while (Ref entry = Ref::steal(PyIter_Next(iterator.get()))) {
        auto [chip, count] = chip_and_count(entry.get());
        // The balance the host sees is the one after this spin's stake.
        s.table_call(lc.click_at_base_unit.get(), s.currency, chip.get(),
                     s.progression.balance().get(), s.initial_balance.get(), s.version);
        click_chips(s, kind, count.get());
    }
    if (PyErr_Occurred())
        throw PythonError{};
}

void place_layout(const LiveSession &s)
{
    const ObjectArith &arith = s.arith;
    // A straight-up's one unit is the base unit itself, not a product.
    static_assert(stake_units_of(BetKind::straight_ups) == 1);
    Ref straight_up = arith.round(s.base_unit);
    place_chips(s, BetKind::straight_ups, straight_up.get());
    Ref six_line = arith.round(arith.base_unit_times(stake_units_of(BetKind::six_lines)));
    place_chips(s, BetKind::six_lines, six_line.get());
    Ref corner = arith.round(arith.base_unit_times(stake_units_of(BetKind::corners)));
    place_chips(s, BetKind::corners, corner.get());
}

bool place_bets(LiveSession &s)
{
    Progression<ObjectArith> &p = s.progression;
    if (!s.rules().place_stake())
        return false;
    if (p.level() == 1) {
        if (s.permission_to_repeat) {
            repeat_bets(s);
        } else {
            place_layout(s);
            s.permission_to_repeat = true;
        }
        return true;
    }
    switch (p.last_class()) {
    case SpinClass::miss: // four times the last stake
        repeat_bets(s);
        double_bets(s);
        double_bets(s);
        break;
    case SpinClass::six_line_hit: // the last stake again
        repeat_bets(s);
        break;
    default: // a fresh layout, brought up to the level by doublings
        place_layout(s);
        for (long doubling = 1; doubling < p.level(); ++doubling) {
            double_bets(s);
            double_bets(s);
        }
        break;
    }
    return true;
}

} // namespace tarnix
