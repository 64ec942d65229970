#include "ceiling.h"

#include "api.h"
#include "arguments.h"
#include "arith/exact_round.h"
#include "plan_equations.h"
#include "plan_solver.h"
#include "wheel_bets.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace tarnix::odds {
namespace {

// --- Settings ------------------------------------------------------------------

enum { initial_balance, goal, max_loss, chip, table_max, setting_count };

const char *const setting_names[] = {"initial_balance", "goal", "max_loss", "chip", "table_max"};

[[noreturn]] void fail(PyObject *type, const char *function, const char *format, ...)
{
    char text[400];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    PyErr_Format(type, "%s(): %s", function, text);
    throw PythonError{};
}

// Amounts are counted in hundredths up to this many, as the rules' own
// counted amounts are: far beyond any balance, and every sum of a few stays
// exact in 64 bits.
constexpr std::int64_t most_hundredths = std::int64_t{1} << 44;

// An amount as the rules hold a setting: an int exactly, a float rounded as
// round(x, 2) rounds it; in hundredths.  `exact` says whether the rounding
// left it as it was.
struct Hundredths {
    std::int64_t count;
    bool exact;
};

Hundredths hundredths(PyObject *x, const char *function, const char *name)
{
    if (PyLong_CheckExact(x) || PyBool_Check(x)) {
        int overflow = 0;
        const long long value = PyLong_AsLongLongAndOverflow(x, &overflow);
        if (value == -1 && PyErr_Occurred())
            throw PythonError{};
        if (overflow || value >= most_hundredths / 100 || value <= -most_hundredths / 100)
            fail(PyExc_ValueError, function, "%s is beyond the amounts it counts exactly", name);
        return {value * 100, true};
    }
    if (!PyFloat_CheckExact(x))
        fail(PyExc_TypeError, function, "%s must be an int or a float, not %.200s", name,
             Py_TYPE(x)->tp_name);
    const double value = PyFloat_AS_DOUBLE(x);
    if (!std::isfinite(value))
        fail(PyExc_ValueError, function, "%s must be finite, not %g", name, value);
    const auto rounded = round_to_hundredths(value);
    if (!rounded || !rounded->counted || rounded->hundredths >= most_hundredths ||
        rounded->hundredths <= -most_hundredths)
        fail(PyExc_ValueError, function, "%s is beyond the amounts it counts exactly", name);
    return {rounded->hundredths, rounded->value == value};
}

// The settings laid out in chips, and what turns chips back into amounts.
struct Setting {
    ChipLattice lattice;
    std::int64_t chip_hundredths;
    std::int64_t start_hundredths;

    double amount(std::int64_t chips) const noexcept
    {
        return static_cast<double>(chips * chip_hundredths) / 100;
    }
    double balance(std::int64_t x) const noexcept
    {
        return static_cast<double>(start_hundredths + (x - lattice.start) * chip_hundredths) /
               100;
    }
};

// Reads and checks the settings, and refuses a lattice larger than
// `most_balances` before anything is allocated.
Setting read_setting(PyObject *const *s, const char *function, long long most_balances)
{
    Hundredths h[setting_count];
    for (int i = 0; i < setting_count; ++i)
        h[i] = hundredths(s[i], function, setting_names[i]);
    for (int i : {goal, max_loss, table_max})
        if (h[i].count < 0)
            fail(PyExc_ValueError, function, "%s must not be negative", setting_names[i]);
    if (h[chip].count <= 0 || !h[chip].exact) {
        PyErr_Format(PyExc_ValueError,
                     "%s(): the chip must be a positive amount in whole hundredths, not %R",
                     function, s[chip]);
        throw PythonError{};
    }
    const std::int64_t c = h[chip].count;
    Setting setting{};
    setting.chip_hundredths = c;
    setting.start_hundredths = h[initial_balance].count;
    ChipLattice &l = setting.lattice;
    // The lowest balance a stake may leave lies a whole number of chips
    // below the start, at or above the floor; the target is reached at the
    // first whole chip at or past it.
    l.start = h[max_loss].count / c;
    l.target = l.start + (h[goal].count + c - 1) / c;
    l.most_stake = h[table_max].count / c;
    if (l.target + 1 > most_balances)
        fail(PyExc_ValueError, function,
             "the loss floor and the target lie %lld chips apart: %lld balances, more than "
             "the %lld it takes; a larger chip makes fewer",
             static_cast<long long>(l.target), static_cast<long long>(l.target + 1),
             most_balances);
    return setting;
}

// Whether the session is over before its first spin: won (the goal is 0),
// or lost (not one chip may be staked).
enum class Before { plays, won, lost };

Before before_a_spin(const ChipLattice &l) noexcept
{
    if (l.start >= l.target)
        return Before::won;
    if (l.start == 0 || l.most_stake == 0)
        return Before::lost;
    return Before::plays;
}

// --- Leaving the interpreter -----------------------------------------------------

// The interpreter's lock is let go for the native work and taken back for a
// look at pending signals between passes; whatever unwinds takes it back.
class WithoutInterpreter {
public:
    WithoutInterpreter() noexcept : saved_(PyEval_SaveThread()) {}
    ~WithoutInterpreter()
    {
        if (saved_ != nullptr)
            PyEval_RestoreThread(saved_);
    }
    WithoutInterpreter(const WithoutInterpreter &) = delete;
    WithoutInterpreter &operator=(const WithoutInterpreter &) = delete;

    // Runs the handlers of pending signals; one that raises ends the work.
    void look_at_signals()
    {
        PyEval_RestoreThread(saved_);
        saved_ = nullptr;
        check(PyErr_CheckSignals());
        saved_ = PyEval_SaveThread();
    }

private:
    PyThreadState *saved_;
};

[[noreturn]] void too_long(const char *function, const SessionsTooLong &gave_up)
{
    fail(PyExc_ValueError, function,
         "the sessions of this setting's plans last too long to solve: %.3g balance updates "
         "made; a larger chip or a higher table maximum makes them shorter",
         gave_up.updates);
}

// What `solve` finds with the interpreter's lock let go; it is handed, as
// its Pause, the look at pending signals to make between its passes.  Sessions too long
// to solve are refused in the name of `function`.
template <class Solve>
auto solved_without_interpreter(const char *function, Solve solve)
{
    try {
        WithoutInterpreter released;
        return solve(Pause([&] { released.look_at_signals(); }));
    }
    catch (const SessionsTooLong &gave_up) {
        too_long(function, gave_up);
    }
}

// --- Results ---------------------------------------------------------------------

PyStructSequence_Field ceiling_fields[] = {
    {"lower", "the chance of the plan found: proven at most its exact chance"},
    {"upper", "proven at least the chance of any plan of one bet a spin"},
    {"first_bet", "the plan's first bet (None if no spin is played)"},
    {"first_stake", "its stake, an amount (None if no spin is played)"},
    {"mean_spins", "the expected spins of the plan found"},
    {"mean_loss", "the plan's expected loss: initial_balance less the expected final balance"},
    {"states", "balances of the lattice, from the floor to the target"},
    {"plan", "with plan=True, (balance, bet, stake) at every balance the plan plays"},
    {"improvements", "passes of the search that changed the plan"},
    {nullptr, nullptr},
};

PyStructSequence_Desc ceiling_description = {
    "Tarnix_Odds.ceiling_result",
    "The best chance of reaching the goal that a plan of one bet a spin can reach, "
    "proven from below and above, and what the plan found comes to.",
    ceiling_fields,
    7,
};

PyStructSequence_Field bold_fields[] = {
    {"goal_reached", "probability of reaching the target by bold play"},
    {"mean_spins", "expected spins"},
    {"mean_loss", "expected loss: initial_balance less the expected final balance"},
    {"error_bound", "proven bound on the error of goal_reached"},
    {"states", "balances of the lattice, from the floor to the target"},
    {nullptr, nullptr},
};

PyStructSequence_Desc bold_description = {
    "Tarnix_Odds.bold_play_result",
    "Bold play on an even chance: the chance of reaching the goal, proven to within "
    "error_bound, and what it comes to.",
    bold_fields,
    5,
};

// Never released: the types live as long as the process's module.
PyObject *ceiling_type = nullptr;
PyObject *bold_type = nullptr;

PyObject *type_of(PyObject *&type, PyStructSequence_Desc &description)
{
    if (type == nullptr)
        type = check(reinterpret_cast<PyObject *>(PyStructSequence_NewType(&description)))
                   .release();
    return type;
}

Ref new_result(PyObject *&type, PyStructSequence_Desc &description)
{
    return check(
        PyStructSequence_New(reinterpret_cast<PyTypeObject *>(type_of(type, description))));
}

Ref number(double value) { return check(PyFloat_FromDouble(value)); }

// A new result of the type described, filled item by item in order; each
// item is stolen by the sequence.
class Items {
public:
    Items(PyObject *&type, PyStructSequence_Desc &description)
        : result_(new_result(type, description))
    {
    }
    Items &operator<<(Ref item)
    {
        PyStructSequence_SetItem(result_.get(), next_++, item.release()); // steals
        return *this;
    }
    // The result, once every item is in.
    Ref done() noexcept { return std::move(result_); }

private:
    Ref result_;
    Py_ssize_t next_ = 0;
};

Ref bet_name(int bet) { return check(PyUnicode_FromString(wheel_bets[bet].name)); }

// (balance, bet, stake) at every balance that plays, ascending.
Ref plan_items(const Setting &setting, const Plan &plan)
{
    const std::int64_t n = setting.lattice.target - 1;
    Ref names[wheel_bets.size()];
    for (std::size_t b = 0; b < wheel_bets.size(); ++b)
        names[b] = bet_name(static_cast<int>(b));
    Ref items = check(PyTuple_New(n));
    for (std::int64_t x = 1; x <= n; ++x) {
        const auto i = static_cast<std::size_t>(x);
        Ref balance = number(setting.balance(x));
        Ref stake = number(setting.amount(plan.stake[i]));
        Ref row = check(PyTuple_Pack(3, balance.get(), names[plan.bet[i]].get(), stake.get()));
        PyTuple_SET_ITEM(items.get(), x - 1, row.release()); // steals
    }
    return items;
}

double loss_of(const Setting &setting, double staked_chips) noexcept
{
    // Every bet loses a 37th of its stake on average, so the expected loss
    // is a 37th of the expected chips staked.
    return staked_chips * static_cast<double>(setting.chip_hundredths) / 100 / wheel_numbers;
}

} // namespace

void add_plan_result_types(PyObject *module)
{
    check(PyModule_AddObjectRef(module, "ceiling_result",
                                type_of(ceiling_type, ceiling_description)));
    check(PyModule_AddObjectRef(module, "bold_play_result", type_of(bold_type, bold_description)));
}

Ref ceiling(PyObject *const *settings, PyObject *max_states, PyObject *plan)
{
    // A caller may lower the balances, never raise them.
    const long long balances = count_up_to(max_states, most_balances, "ceiling", "max_states");
    const bool with_plan = plan != nullptr && truth(plan);
    const Setting setting = read_setting(settings, "ceiling", balances);
    const ChipLattice &l = setting.lattice;
    Items items(ceiling_type, ceiling_description);
    const Before before = before_a_spin(l);
    if (before != Before::plays) {
        const double chance = before == Before::won ? 1 : 0;
        items << number(chance) << number(chance) << new_ref(Py_None) << new_ref(Py_None)
              << number(0) << number(0) << integer(l.target + 1)
              << (with_plan ? check(PyTuple_New(0)) : new_ref(Py_None)) << integer(0);
        return items.done();
    }
    const double choices = stake_choices(l);
    if (choices > most_stake_choices)
        fail(PyExc_ValueError, "ceiling",
             "%.3g bets and stakes to weigh in every pass of the search, more than the %.3g it "
             "finishes in time; a larger chip or a lower table maximum makes fewer",
             choices, most_stake_choices);
    const CeilingAnswer answer = solved_without_interpreter(
        "ceiling", [&](const Pause &pause) { return best_plan(l, pause); });
    const auto start = static_cast<std::size_t>(l.start);
    items << number(answer.lower) << number(answer.upper) << bet_name(answer.plan.bet[start])
          << number(setting.amount(answer.plan.stake[start])) << number(answer.figures.spins)
          << number(loss_of(setting, answer.figures.staked)) << integer(l.target + 1)
          << (with_plan ? plan_items(setting, answer.plan) : new_ref(Py_None))
          << integer(answer.improvements);
    return items.done();
}

Ref bold_play(PyObject *const *settings)
{
    const Setting setting = read_setting(settings, "bold_play", most_balances);
    const ChipLattice &l = setting.lattice;
    Items items(bold_type, bold_description);
    const Before before = before_a_spin(l);
    if (before != Before::plays) {
        items << number(before == Before::won ? 1 : 0) << number(0) << number(0) << number(0)
              << integer(l.target + 1);
        return items.done();
    }
    const PlanValue value =
        solved_without_interpreter("bold_play", [&](const Pause &pause) {
            return plan_value(l, bold_plan(l), pause);
        });
    items << number(value.chance) << number(value.figures.spins)
          << number(loss_of(setting, value.figures.staked)) << number(value.error_bound)
          << integer(l.target + 1);
    return items.done();
}

} // namespace tarnix::odds
