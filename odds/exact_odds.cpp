#include "exact_odds.h"

#include "api.h"
#include "arith/object_arith.h"
#include "odds_result.h"
#include "session_chain.h"

#include <cstdarg>

namespace tarnix::odds {

namespace {
// The numbers of the object arithmetic, made at load and never destroyed:
// releasing them after the interpreter has finalised would touch freed
// memory.
struct Numbers {
    Ref zero, two, four;
};
Numbers &the_numbers = *new Numbers;
} // namespace

void build_constants()
{
    the_numbers.zero = integer(0);
    the_numbers.two = integer(2);
    the_numbers.four = integer(4);
}

void refuse(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    PyErr_FormatV(PyExc_ValueError, format, arguments);
    va_end(arguments);
    throw PythonError{};
}

Odds decided(Outcome outcome, double balance)
{
    if (outcome == Outcome::undecided)
        refuse("exact_odds(): with a base unit of 0 every stake and every return is 0: the "
               "session never ends");
    Odds odds;
    (outcome == Outcome::yes ? odds.yes : odds.no) = 1;
    odds.final_balance = balance;
    return odds;
}

namespace {

enum { base_unit, initial_balance, goal, max_loss };

// At most 2·10^7 states and 2 GB; results certain to 1e-9; some minutes.
constexpr Budget full_budget{static_cast<double>(most_states), 2e9, 1e-9, 2e10};

// A caller may lower the states, never raise them: memory and time are
// bounded by the module's own budget in any case.
Budget budget_for(PyObject *max_states)
{
    Budget budget = full_budget;
    if (max_states == nullptr)
        return budget;
    if (!PyLong_Check(max_states) || PyBool_Check(max_states)) {
        PyErr_Format(PyExc_TypeError, "exact_odds(): max_states must be an int, not %.200s",
                     Py_TYPE(max_states)->tp_name);
        throw PythonError{};
    }
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(max_states, &overflow);
    if (value == -1 && PyErr_Occurred())
        throw PythonError{};
    if (overflow || value < 1 || value > most_states) {
        PyErr_Format(PyExc_ValueError, "exact_odds(): max_states must be from 1 to %lld, not %R",
                     most_states, max_states);
        throw PythonError{};
    }
    budget.states = static_cast<double>(value);
    return budget;
}

// Whole settings are taken as 64-bit integers up to this size, so that no
// balance, stake or return of a session can overflow.
constexpr std::int64_t largest_int = std::int64_t{1} << 58;

bool is_int(PyObject *x) noexcept { return PyLong_CheckExact(x) || PyBool_Check(x); }

bool is_int_or_float(PyObject *x) noexcept { return is_int(x) || PyFloat_CheckExact(x); }

[[noreturn]] void beyond_native_numbers()
{
    refuse("exact_odds(): the amounts of this setting go beyond what 64-bit integers or "
           "counted hundredths hold exactly");
}

std::int64_t as_int64(PyObject *x)
{
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(x, &overflow);
    if (value == -1 && PyErr_Occurred())
        throw PythonError{};
    if (overflow || value > largest_int || value < -largest_int)
        beyond_native_numbers();
    return value;
}

// A setting as the simulator holds it on doubles: an int exactly, a float
// rounded as round(x, 2) rounds it.
Real as_rounded_real(PyObject *x)
{
    if (is_int(x)) {
        const std::int64_t value = as_int64(x);
        if (!(value > -(std::int64_t{1} << 53) && value < (std::int64_t{1} << 53)))
            beyond_native_numbers();
        return RealArith::integer(static_cast<double>(value));
    }
    RealArith any(RealArith::floating(0.0));
    try {
        return any.round(RealArith::floating(PyFloat_AS_DOUBLE(x)));
    }
    catch (const NeedsWiderNumbers &) {
        beyond_native_numbers();
    }
}

// Other number types the simulator plays on interpreter objects: it is
// asked for the rounding, the first test and the first stake, so that
// whatever those raise here is raised as it would raise there.
[[noreturn]] void refuse_type(PyObject *const *settings)
{
    Ref round = lookup_global(interpreter_builtins(), interned("round").get());
    const ObjectNumbers numbers{the_numbers.zero.get(), the_numbers.two.get(),
                                the_numbers.four.get()};
    ObjectArith arith(settings[base_unit], round.get(), numbers);
    auto [limits, balance] =
        rounded_start(arith, settings[initial_balance], settings[goal], settings[max_loss]);
    SimulatedSession<ObjectArith> session(arith, limits, std::move(balance));
    FirstDraw first;
    Place place;
    session.play_from(first, place);
    PyObject *other = nullptr;
    for (int i = base_unit; i <= max_loss && other == nullptr; ++i)
        if (!is_int_or_float(settings[i]))
            other = settings[i];
    PyErr_Format(PyExc_TypeError,
                 "exact_odds() computes with ints and floats only, not with %.200s",
                 Py_TYPE(other)->tp_name);
    throw PythonError{};
}

Ref on_integers(PyObject *const *s, const Budget &budget)
{
    const std::int64_t b = as_int64(s[base_unit]), ib = as_int64(s[initial_balance]);
    const std::int64_t g = as_int64(s[goal]), ml = as_int64(s[max_loss]);
    const Int64Arith arith(b);
    const Limits<Int64Arith> limits(arith, ib, g, ml);
    SessionChain<Int64Arith> chain(arith, limits);
    return result(chain.compute(ib, b < 0, budget), 1);
}

Ref on_hundredths(PyObject *const *s, const Budget &budget)
{
    const Real ib = as_rounded_real(s[initial_balance]), g = as_rounded_real(s[goal]);
    const Real ml = as_rounded_real(s[max_loss]);
    // The base unit is never rounded.
    const Real b = is_int(s[base_unit]) ? as_rounded_real(s[base_unit])
                                        : RealArith::floating(PyFloat_AS_DOUBLE(s[base_unit]));
    if (b.value == 0) {
        // Decided before a spin, or never: the first test on doubles says which.
        const RealArith arith(b);
        const Limits<RealArith> limits(arith, ib, g, ml);
        const auto outcome = before_a_spin(arith, limits, ib);
        return result(decided(outcome.value_or(Outcome::undecided), ib.value), 1);
    }
    if (!ib.counted() || !g.counted() || !ml.counted())
        beyond_native_numbers();
    const HundredthsArith arith(b, ib, g, ml);
    if (!arith.usable())
        refuse("exact_odds(): the base unit's stakes and returns cannot be counted exactly in "
               "hundredths over this setting's range");
    const Limits<HundredthsArith> limits(arith, HundredthsArith::counted(ib),
                                         HundredthsArith::counted(g),
                                         HundredthsArith::counted(ml));
    SessionChain<HundredthsArith> chain(arith, limits);
    return result(chain.compute(HundredthsArith::counted(ib), b.value < 0, budget), 100);
}

} // namespace

Ref exact_odds(PyObject *const *s, PyObject *max_states)
{
    const Budget budget = budget_for(max_states);
    for (int i = base_unit; i <= max_loss; ++i)
        if (!is_int_or_float(s[i]))
            refuse_type(s);
    try {
        if (is_int(s[base_unit]) && is_int(s[initial_balance]) && is_int(s[goal]) &&
            is_int(s[max_loss]))
            return on_integers(s, budget);
        return on_hundredths(s, budget);
    }
    catch (const NeedsWiderNumbers &) {
        beyond_native_numbers();
    }
}

} // namespace tarnix::odds
