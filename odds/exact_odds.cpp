#include "exact_odds.h"

#include "api.h"
#include "arguments.h"
#include "distribution.h"
#include "arith/object_arith.h"
#include "odds_result.h"
#include "session/representation.h"
#include "session_chain.h"
#include "settings.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <optional>
#include <utility>

#include <unistd.h>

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

namespace {
Refused refusal(const char *format, va_list arguments)
{
    char text[400];
    std::vsnprintf(text, sizeof text, format, arguments);
    return Refused{text};
}
} // namespace

void refuse(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const Refused refused = refusal(format, arguments);
    va_end(arguments);
    raise_refusal(refused);
}

void refuse_natively(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    Refused refused = refusal(format, arguments);
    va_end(arguments);
    throw refused;
}

void raise_refusal(const Refused &refused)
{
    Ref text = check(PyUnicode_FromString(refused.text.c_str()));
    Ref error = call(PyExc_ValueError, text.get());
    Ref states = refused.states >= 0 ? integer(refused.states) : new_ref(Py_None);
    check(PyObject_SetAttrString(error.get(), "states", states.get()));
    PyErr_SetObject(PyExc_ValueError, error.get());
    throw PythonError{};
}

ObjectNumbers object_numbers() noexcept
{
    return {the_numbers.zero.get(), the_numbers.two.get(), the_numbers.four.get()};
}

Odds decided(Outcome outcome, double balance)
{
    // A base unit of 0 with a session that would start: the simulator
    // returns None at once.
    Odds odds;
    (outcome == Outcome::yes ? odds.yes : outcome == Outcome::no ? odds.no : odds.none) = 1;
    odds.final_balance = balance;
    return odds;
}

namespace {

// The memory the machine can give without swapping, as the kernel
// estimates it; where it does not say, the free physical memory.
double available_bytes()
{
    if (std::FILE *meminfo = std::fopen("/proc/meminfo", "r")) {
        char line[256];
        long long kilobytes = -1;
        while (std::fgets(line, sizeof line, meminfo) != nullptr)
            if (std::sscanf(line, "MemAvailable: %lld kB", &kilobytes) == 1)
                break;
        std::fclose(meminfo);
        if (kilobytes >= 0)
            return static_cast<double>(kilobytes) * 1024;
    }
    const long pages = sysconf(_SC_AVPHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    return pages > 0 && page > 0 ? static_cast<double>(pages) * static_cast<double>(page) : 0;
}

} // namespace

// A caller may lower the states, never raise them: memory is bounded by
// what the machine has available in any case.
Budget budget_for(PyObject *max_states, const char *function)
{
    Budget budget{static_cast<double>(most_states), available_bytes(), tolerance};
    const long long states = count_up_to(max_states, most_states, function, "max_states");
    budget.states = static_cast<double>(states);
    return budget;
}

bool is_int_or_float(PyObject *x) noexcept { return is_int(x) || PyFloat_CheckExact(x); }

bool any_not_finite(PyObject *const *settings, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        if (PyFloat_CheckExact(settings[i]) && !std::isfinite(PyFloat_AS_DOUBLE(settings[i])))
            return true;
    return false;
}

void refuse_not_finite(const char *function)
{
    refuse("%s(): with an infinite or NaN setting a session that starts has no lattice of "
           "balances to solve: no exact answer",
           function);
}

void beyond_native_numbers(const char *function)
{
    refuse("%s(): the amounts of this setting go beyond what 64-bit integers or counted "
           "hundredths hold exactly",
           function);
}

bool beyond_int_chains(const NativeSettings<std::int64_t> &s) noexcept
{
    for (std::int64_t x : {s.base_unit, s.initial_balance, s.goal, s.max_loss})
        if (x > largest_int || x < -largest_int)
            return true;
    return false;
}

Ref builtin_round() { return lookup_global(interpreter_builtins(), interned("round").get()); }

namespace {

enum { base_unit, initial_balance, goal, max_loss };
constexpr const char *function = "exact_odds";

[[noreturn]] void beyond_native_numbers() { odds::beyond_native_numbers(function); }

// The simulator's set-up, first test and first stake on the interpreter's
// numbers, as the simulator makes them: `then` is handed the session,
// whether it stopped at the first test, and its outcome there.
template <class Then>
auto to_first_draw(PyObject *const *settings, Then then)
{
    Ref round = builtin_round();
    ObjectArith arith(settings[base_unit], round.get(), object_numbers());
    auto [limits, balance] =
        rounded_start(arith, settings[initial_balance], settings[goal], settings[max_loss]);
    SimulatedSession<ObjectArith> session(arith, limits, std::move(balance));
    FirstDraw first;
    Place place;
    const Outcome outcome = session.play_from(first, place);
    return then(std::as_const(session), first.stopped, outcome);
}

// Other number types the simulator plays on interpreter objects: it is
// asked for the rounding, the first test and the first stake, so that
// whatever those raise here is raised as it would raise there.
[[noreturn]] void refuse_type(PyObject *const *settings)
{
    to_first_draw(settings, [](const SimulatedSession<ObjectArith> &, bool, Outcome) {});
    PyObject *other = nullptr;
    for (int i = base_unit; i <= max_loss && other == nullptr; ++i)
        if (!is_int_or_float(settings[i]))
            other = settings[i];
    PyErr_Format(PyExc_TypeError,
                 "exact_odds() computes with ints and floats only, not with %.200s",
                 Py_TYPE(other)->tp_name);
    throw PythonError{};
}

// Infinite and NaN settings: the simulator's set-up and first test on the
// interpreter's numbers, as the simulator makes them; a session decided
// there is answered, one that starts is refused.
Ref not_finite(PyObject *const *settings, Asked distribution)
{
    return to_first_draw(settings, [&](const SimulatedSession<ObjectArith> &session, bool stopped,
                                       Outcome outcome) {
        if (stopped)
            refuse_not_finite(function);
        const Ref &at = session.progression().balance();
        const double value = PyFloat_AsDouble(at.get());
        if (value == -1 && PyErr_Occurred())
            throw PythonError{};
        const Odds odds = decided(outcome, value);
        if (distribution == Asked::nothing)
            return result(odds, 1);
        Spread spread;
        spread.with_spins = distribution == Asked::everything;
        spread.at_once = at.copy();
        spread.final_balances.emplace_back(0, 1.0);
        if (outcome != Outcome::yes)
            spread.mean_if_missed = value;
        return result(odds, 1, &spread);
    });
}

// The chain built and solved with the interpreter's lock released: other
// threads run meanwhile, and signals are looked at between pieces of work.
// With `spread`, the chain and its visits are kept for it.
template <class Arith>
Odds computed(const OnNumbers<Arith> &on, const typename Arith::Amount &start,
              const Budget &budget, std::optional<Spread> &spread, bool with_spins)
{
    SessionChain<Arith> chain(on.arith, on.limits);
    Odds odds;
    std::optional<SolvedChain> kept;
    without_the_lock([&](Watch &watch) {
        if (!spread) {
            odds = chain.compute(start, on.negative_base(), budget, watch);
            return;
        }
        Chain laid_out = chain.chain_from(start, on.negative_base(), budget);
        if (laid_out.balances == 0) {
            odds = chain.decided_odds();
            return;
        }
        Solved solved = solve(laid_out, budget.tolerance, watch, function);
        odds = chain.in_units(outcome(laid_out, solved.visits, solved.error_bound));
        kept = chain.kept(std::move(laid_out), std::move(solved.visits));
    });
    if (spread)
        spread = kept ? spread_of(*kept, odds.error_bound, spins_tail_asked, function,
                                  with_spins)
                      : spread_at_once(*on.arith.units_of(start), odds.yes == 1, with_spins);
    return odds;
}

template <class Arith>
Ref on_numbers(const OnNumbers<Arith> &on, const Budget &budget, Asked distribution,
               double units)
{
    std::optional<Spread> spread;
    if (distribution != Asked::nothing)
        spread.emplace();
    const Odds odds = computed(on, on.limits.initial_balance, budget, spread,
                               distribution == Asked::everything);
    return result(odds, units, spread ? &*spread : nullptr);
}

// Where the simulator plays on doubles or objects: decided before a spin
// with a base unit of 0, else refused.
Ref off_hundredths(PyObject *const *s, const OnNumbers<RealArith> *on_doubles,
                   Asked distribution)
{
    if (on_doubles && on_doubles->settings.base_unit.value == 0) {
        // Decided before a spin, or never: the first test on doubles says which.
        const Real ib = on_doubles->settings.initial_balance;
        const auto outcome = before_a_spin(on_doubles->arith, on_doubles->limits, ib);
        const Odds odds = decided(outcome.value_or(Outcome::undecided), ib.value);
        if (distribution == Asked::nothing)
            return result(odds, 1);
        Spread spread;
        spread.with_spins = distribution == Asked::everything;
        spread.at_once = ib.whole() ? integer(static_cast<long long>(ib.value))
                                    : check(PyFloat_FromDouble(ib.value));
        spread.final_balances.emplace_back(0, 1.0);
        if (odds.yes != 1)
            spread.mean_if_missed = ib.value;
        return result(odds, 1, &spread);
    }
    const auto ib = as_rounded_real(s[initial_balance]), g = as_rounded_real(s[goal]);
    const auto ml = as_rounded_real(s[max_loss]);
    if (ib && g && ml && ib->counted() && g->counted() && ml->counted())
        refuse("exact_odds(): the base unit's stakes and returns cannot be counted exactly in "
               "hundredths over this setting's range");
    beyond_native_numbers();
}

} // namespace

Ref exact_odds(PyObject *const *s, PyObject *max_states, Asked distribution)
{
    const Budget budget = budget_for(max_states, function);
    for (int i = base_unit; i <= max_loss; ++i)
        if (!is_int_or_float(s[i]))
            refuse_type(s);
    if (any_not_finite(s, max_loss + 1))
        return not_finite(s, distribution);
    try {
        // The exact odds compute on the simulator's own representation.
        const Representation<> representation(s, true);
        const auto &chosen = representation.chosen();
        if (auto on = std::get_if<OnNumbers<Int64Arith>>(&chosen)) {
            if (beyond_int_chains(on->settings))
                beyond_native_numbers();
            return on_numbers(*on, budget, distribution, 1);
        }
        if (auto on = std::get_if<OnNumbers<HundredthsArith>>(&chosen))
            return on_numbers(*on, budget, distribution, 100);
        return off_hundredths(s, std::get_if<OnNumbers<RealArith>>(&chosen), distribution);
    }
    catch (const NeedsWiderNumbers &) {
        beyond_native_numbers();
    }
}

} // namespace tarnix::odds
