// _tarnix_testing: the strategy's native kernels, reachable from the tests
// and the benchmarks.  Not part of the product.
#include "api.h"
#include "arith/exact_round.h"
#include "arith/hundredths_arith.h"
#include "offline/chained_sessions.h"
#include "offline/draws.h"
#include "offline/generator_state.h"
#include "offline/mirror.h"
#include "offline/spins.h"
#include "session/automaton.h"
#include "session/representation.h"
#include "plain_sweeps.h"
#include "session_chain.h"
#include "settings.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <pthread.h>
#include <vector>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>
#include <new>
#include <stdexcept>
#include <string_view>

namespace tarnix {
namespace {

PyObject *round2(PyObject *, PyObject *arg)
{
    return guarded([&] {
        double x = PyFloat_AsDouble(arg);
        if (x == -1.0 && PyErr_Occurred())
            throw PythonError{};
        auto rounded = round_hundredths(x);
        if (!rounded)
            return new_ref(Py_None); // outside the fast range: the caller rounds
        return check(PyFloat_FromDouble(*rounded));
    });
}

// random._inst and the methods of _random.Random that native draws use.
struct StandardGenerator {
    Ref generator = attr(import_module("random").get(), interned("_inst").get());
    Ref base_type = attr(import_module("_random").get(), interned("Random").get());
    Ref getrandbits = attr(base_type.get(), interned("getrandbits").get());
    Ref getstate = attr(base_type.get(), interned("getstate").get());
    Ref setstate = attr(base_type.get(), interned("setstate").get());
    Ref six = integer(6);

    // A mirror from the generator's state, and the state back from it.
    void load(Mirror &mirror) const
    {
        Ref state = call(getstate.get(), generator.get());
        const ReportedState reported = reported_state(state.get());
        mirror.load(reported.words, reported.index);
    }
    void hand_back(const Mirror &mirror) const
    {
        Ref state = state_tuple(mirror);
        call(setstate.get(), generator.get(), state.get());
    }
};

// draw_natively(n, keep=True): n draws of randint(0, 36) from the generator
// of `random`, made natively; the numbers as a list when `keep`.
PyObject *draw_natively(PyObject *, PyObject *args, PyObject *kwargs)
{
    static const char *keywords[] = {"n", "keep", nullptr};
    Py_ssize_t n = 0;
    int keep = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "n|p", const_cast<char **>(keywords), &n,
                                     &keep))
        return nullptr;
    return guarded([&] {
        StandardGenerator g;
        Mirror mirror;
        g.load(mirror);
        Ref numbers = keep ? check(PyList_New(n)) : new_ref(Py_None);
        for (Py_ssize_t i = 0; i < n; ++i) {
            int number = mirror.draw_0_to_36();
            if (keep)
                PyList_SET_ITEM(numbers.get(), i, integer(number).release());
        }
        // The state handed back depends on every draw: none can be skipped.
        g.hand_back(mirror);
        return numbers;
    });
}

// Where the last draw_handing_over had the mirror take over: the draw's
// index, or -1.
Py_ssize_t last_take_over = -1;

// draw_handing_over(n, take_over, through_function, in_place, copied): n
// draws of randint(0, 36) from the generator of `random` as the estimates
// make them, the first directly through its bit source (the generator's
// words in place, as the C function behind getrandbits would, or the C
// function, or else the method itself) and the rest from the mirror, which
// takes the state over in place after `take_over` direct draws, or else
// through getstate and setstate (then called through functools.partial)
// after `copied` (by default as many), and then hands it back; the numbers
// as a list.
PyObject *draw_handing_over(PyObject *, PyObject *args)
{
    Py_ssize_t n = 0;
    unsigned long long take_over = 0, copied = ~0ULL;
    int through_function = 1, in_place = 1;
    if (!PyArg_ParseTuple(args, "nK|ppK", &n, &take_over, &through_function, &in_place, &copied))
        return nullptr;
    return guarded([&] {
        StandardGenerator g;
        Ref getstate = new_ref(g.getstate.get()), setstate = new_ref(g.setstate.get());
        if (!in_place) {
            Ref partial = attr(import_module("functools").get(), interned("partial").get());
            getstate = call(partial.get(), g.getstate.get());
            setstate = call(partial.get(), g.setstate.get());
        }
        const GeneratorAccess access{
            g.generator.get(),
            g.getrandbits.get(),
            through_function ? one_argument_function(g.getrandbits.get()) : nullptr,
            g.six.get(),
            getstate.get(),
            setstate.get(),
            in_place ? words_in_place(g.generator.get(), g.getstate.get()) : nullptr};
        Draws draws(TakeOver{take_over, copied == ~0ULL ? take_over : copied});
        last_take_over = -1;
        Ref numbers = check(PyList_New(n));
        for (Py_ssize_t i = 0; i < n; ++i) {
            bool took_over = false;
            const int number = draws.buffered() ? draws.take() : draws.next(access, took_over);
            if (took_over)
                last_take_over = i;
            PyList_SET_ITEM(numbers.get(), i, integer(number).release());
        }
        draws.hand_back(access);
        return numbers;
    });
}

PyObject *take_over_point(PyObject *, PyObject *) { return PyLong_FromSsize_t(last_take_over); }

Ref number_of(const Int64Arith &, std::int64_t x) { return integer(x); }

Ref number_of(const HundredthsArith &arith, const Hundredths &x)
{
    const Real real = arith.real(x);
    return check(real.whole() ? PyLong_FromDouble(real.value) : PyFloat_FromDouble(real.value));
}

// Every state of the automaton that sessions of a setting can come to, with
// its entries, as a dictionary.
template <class Arith>
Ref automaton_states(const Arith &arith, const Limits<Arith> &limits, const char *units)
{
    Automaton<Arith> automaton(arith, limits);
    Ref states = check(PyList_New(0));
    std::vector<bool> seen{true};
    std::vector<std::uint32_t> queue{0};
    for (std::size_t i = 0; i < queue.size(); ++i) {
        const auto e = automaton.entry(queue[i]);
        Ref changes = check(PyList_New(0)), nexts = check(PyList_New(0));
        for (int c = 0; c < spin_classes; ++c) {
            check(PyList_Append(changes.get(), integer(e.change[c]).get()));
            check(PyList_Append(nexts.get(), integer(e.next[c]).get()));
            if (e.tabled && e.go_on_from < e.target_from) {
                seen.resize(std::max<std::size_t>(seen.size(), e.next[c] + 1));
                if (!seen[e.next[c]]) {
                    seen[e.next[c]] = true;
                    queue.push_back(e.next[c]);
                }
            }
        }
        Ref bet = e.shape.has_stake ? number_of(arith, e.shape.bet) : new_ref(Py_None);
        Ref balance_type = number_of(arith, arith.with_units(0, e.shape.balance));
        Ref state = check(Py_BuildValue(
            "{s:I,s:l,s:l,s:i,s:O,s:O,s:O,s:O,s:L,s:L,s:L,s:O,s:O}", "index", queue[i], "level",
            e.shape.level, "count", e.shape.count, "last", static_cast<int>(e.shape.last),
            "has_stake", e.shape.has_stake ? Py_True : Py_False, "bet", bet.get(), "balance_zero",
            balance_type.get(), "tabled", e.tabled ? Py_True : Py_False, "go_on_from",
            static_cast<long long>(e.go_on_from), "target_from",
            static_cast<long long>(e.target_from), "not_lost_from",
            static_cast<long long>(e.not_lost_from), "change", changes.get(), "next",
            nexts.get()));
        check(PyList_Append(states.get(), state.get()));
    }
    return check(Py_BuildValue("{s:s,s:L,s:O}", "units", units, "start",
                               static_cast<long long>(*arith.units_of(limits.initial_balance)),
                               "states", states.get()));
}

// `act(on)` on the setting's numbers (`OnNumbers`) where the simulator
// plays them in whole numbers or in counted hundredths; None elsewhere.
template <class Act>
Ref on_tabled_numbers(PyObject *const *settings, Act act)
{
    const Representation<> representation(settings, true);
    try {
        return std::visit(
            [&](const auto &on) {
                if constexpr (requires { on.arith; }) {
                    if constexpr (TabledArith<std::remove_cvref_t<decltype(on.arith)>>)
                        return act(on);
                }
                return new_ref(Py_None);
            },
            representation.chosen());
    }
    catch (const NeedsWiderNumbers &) {
        return new_ref(Py_None);
    }
}

// on_tabled_numbers for a function that only makes sense there: a setting
// on other numbers is refused with a ValueError naming `function`.
template <class Act>
Ref only_on_tabled_numbers(const char *function, PyObject *const *settings, Act act)
{
    Ref result = on_tabled_numbers(settings, act);
    if (result.get() == Py_None) {
        PyErr_Format(PyExc_ValueError, "%s(): not in whole numbers or counted hundredths",
                     function);
        throw PythonError{};
    }
    return result;
}

// Parses `args` as PyArg_ParseTuple does: `format` starts with "OOOO" for
// the four settings, in their order, and `rest` takes what follows.
template <class... Rest>
bool parse_settings(PyObject *args, const char *format, PyObject *(&settings)[setting::count],
                    Rest *...rest)
{
    static_assert(setting::count == 4, "the format names four settings");
    return PyArg_ParseTuple(args, format, &settings[0], &settings[1], &settings[2], &settings[3],
                            rest...);
}

// representation(base_unit, initial_balance, goal, max_loss,
// builtin_round=True): the name of the representation the setting's
// sessions run on.
PyObject *representation(PyObject *, PyObject *args)
{
    PyObject *settings[setting::count]{};
    int builtin_round = 1;
    if (!parse_settings(args, "OOOO|p", settings, &builtin_round))
        return nullptr;
    return guarded([&] {
        const Representation<> chosen(settings, builtin_round != 0);
        static const char *const names[] = {"objects", "integers", "hundredths", "doubles"};
        static_assert(std::size(names) == std::variant_size_v<Representation<>::Chosen>);
        return check(PyUnicode_FromString(names[chosen.chosen().index()]));
    });
}

const char *units_of(const Int64Arith &) { return "whole"; }
const char *units_of(const HundredthsArith &) { return "hundredths"; }

// automaton(base_unit, initial_balance, goal, max_loss): the automaton of
// the setting's sessions (see on_tabled_numbers).
PyObject *automaton(PyObject *, PyObject *args)
{
    PyObject *settings[setting::count]{};
    if (!parse_settings(args, "OOOO", settings))
        return nullptr;
    return guarded([&] {
        return on_tabled_numbers(settings, [](const auto &on) {
            return automaton_states(on.arith, on.limits, units_of(on.arith));
        });
    });
}

// The numbers of the generator of `random`, from a mirror loaded from its
// state, as the chain and the ordinary loop take them.
struct MirroredSpins {
    Mirror mirror;
    SpinClass next() { return number_classes[static_cast<unsigned>(mirror.draw_0_to_36())]; }
    struct DrawnAhead {
        const std::uint8_t *from, *to;
    };
    DrawnAhead drawn_ahead() noexcept { return {mirror.ahead_from(), mirror.ahead_to()}; }
    void taken_to(const std::uint8_t *to) noexcept { mirror.taken_to(to); }
};

// chained_estimate(base_unit, initial_balance, goal, max_loss, max_rows):
// 10000 sessions of the setting (see on_tabled_numbers) back to back
// through a chain of at most `max_rows` rows from the first session on,
// sessions that leave the automaton's tables going on in the ordinary loop;
// as a dictionary: the percentage as Tarnix_Percentage gives it, how many
// sessions went on in the ordinary loop, and the chain's rows; None where
// sessions cannot start in a chain.
PyObject *chained_estimate(PyObject *, PyObject *args)
{
    PyObject *settings[setting::count]{};
    Py_ssize_t max_rows = 0;
    if (!parse_settings(args, "OOOOn", settings, &max_rows))
        return nullptr;
    return guarded([&] {
        return on_tabled_numbers(settings, [&](const auto &on) {
            const auto &arith = on.arith;
            const auto &limits = on.limits;
            using Arith = std::remove_cvref_t<decltype(arith)>;
            Automaton<Arith> automaton(arith, limits);
            ChainedSessions<Arith> chain(automaton, static_cast<std::size_t>(max_rows));
            if (!chain.usable())
                return new_ref(Py_None);
            StandardGenerator generator;
            MirroredSpins spins;
            generator.load(spins.mirror);
            constexpr long repetition = 10000;
            long played = 0, yes = 0, left = 0;
            while (played < repetition) {
                std::optional<typename Automaton<Arith>::Position> exit;
                played += chain.walk_row(spins, repetition - played, yes, exit);
                if (exit) {
                    SimulatedSession<Arith> session(automaton.progression_at(*exit), limits);
                    Place place{Step::test};
                    yes += session.play_from(spins, place) == Outcome::yes;
                    ++played;
                    ++left;
                }
            }
            generator.hand_back(spins.mirror);
            return check(Py_BuildValue("{s:d,s:l,s:n}", "percent",
                                       static_cast<double>(yes * 100) / repetition, "left", left,
                                       "rows", static_cast<Py_ssize_t>(chain.rows())));
        });
    });
}

// What one setting's exact odds come to with the earlier solver's sweeps
// relaxed by `factor`, and how the sweeps got there.  The chain, the
// certificate and the sums are the module's.
template <class Arith>
Ref relaxed_odds_on(const Arith &arith, const Limits<Arith> &limits,
                    const typename Arith::Amount &start, bool negative_base, double factor,
                    double max_work)
{
    const odds::Budget budget{static_cast<double>(odds::most_states), 2e9, odds::tolerance};
    odds::SessionChain<Arith> session(arith, limits);
    odds::sweeps::Report report;
    odds::Odds o;
    try {
        const odds::Chain chain = session.chain_from(start, negative_base, budget);
        if (chain.balances == 0) {
            PyErr_SetString(PyExc_ValueError, "relaxed_odds(): decided before a spin");
            throw PythonError{};
        }
        odds::Watch watch;
        const std::vector<double> visits = odds::sweeps::solve(
            chain, budget.tolerance, max_work,
            odds::sweeps::Relaxation{factor, odds::sweeps::Relaxation{}.sweeps}, report);
        o = odds::outcome(chain, visits, odds::certified_bound(chain, visits, watch));
    }
    catch (const odds::Refused &refused) {
        PyErr_SetString(PyExc_ValueError, refused.text.c_str());
        throw PythonError{};
    }
    return check(Py_BuildValue("{s:d,s:d,s:d,s:d,s:l,s:O}", "yes", o.yes, "no", o.no, "none",
                               o.none, "error_bound", o.error_bound, "sweeps", report.passes,
                               "restarted", report.restarted ? Py_True : Py_False));
}

// relaxed_odds(base_unit, initial_balance, goal, max_loss, relaxation,
// max_work=2e10): a dict of yes, no, none, error_bound, sweeps and
// restarted; ints in whole numbers, else in counted hundredths.  A ValueError
// beyond `max_work` slot updates, as exact_odds raises beyond its own.
PyObject *relaxed_odds(PyObject *, PyObject *args)
{
    PyObject *settings[setting::count]{};
    double factor = 0, max_work = 2e10;
    if (!parse_settings(args, "OOOOd|d", settings, &factor, &max_work))
        return nullptr;
    return guarded([&] {
        return only_on_tabled_numbers("relaxed_odds", settings, [&](const auto &on) {
            return relaxed_odds_on(on.arith, on.limits, on.limits.initial_balance,
                                   on.negative_base(), factor, max_work);
        });
    });
}

// The work of the watched solve under way (or the last one), in state
// updates, and the slots of its chain: the largest single piece of work it
// reports.
std::atomic<std::int64_t> watched_work{0};
std::atomic<std::int64_t> watched_slots{0};

// The module's own computation (chain, solver, certificate, sums) with the
// interpreter's lock released, its work followed in `watched_work`.
template <class On>
Ref watched_odds_on(const On &on, const odds::Budget &budget)
{
    using Arith = std::remove_cvref_t<decltype(on.arith)>;
    odds::SessionChain<Arith> session(on.arith, on.limits);
    std::optional<odds::Refused> refused;
    odds::Odds o;
    int cycles = 0;
    watched_work = 0;
    watched_slots = 0;
    {
        odds::ReleasedLock released;
        odds::Watch watch(released.state(), &watched_work);
        try {
            const odds::Chain chain =
                session.chain_from(on.limits.initial_balance, on.negative_base(), budget);
            watched_slots = chain.slots();
            if (chain.balances == 0)
                o = session.decided_odds();
            else {
                odds::Solved solved = odds::solve(chain, budget.tolerance, watch, "watched_odds");
                cycles = solved.cycles;
                o = session.in_units(odds::outcome(chain, solved.visits, solved.error_bound));
            }
        }
        catch (odds::Refused &r) {
            refused = std::move(r);
        }
    }
    if (refused) {
        Ref error = call(PyExc_ValueError, Ref(check(PyUnicode_FromString(refused->text.c_str()))).get());
        check(PyObject_SetAttrString(error.get(), "states", integer(refused->states).get()));
        PyErr_SetObject(PyExc_ValueError, error.get());
        throw PythonError{};
    }
    return check(Py_BuildValue("{s:d,s:d,s:d,s:d,s:L,s:i}", "yes", o.yes, "no", o.no, "none",
                               o.none, "error_bound", o.error_bound, "states",
                               static_cast<long long>(o.states), "cycles", cycles));
}

// watched_odds(base_unit, initial_balance, goal, max_loss, tolerance=1e-9,
// max_bytes=inf): a dict of yes, no, none, error_bound, states and cycles
// from the module's solver, whose work odds_progress() follows; refusals
// as exact_odds makes them.  Ints in whole numbers, else in counted
// hundredths.
PyObject *watched_odds(PyObject *, PyObject *args)
{
    PyObject *settings[setting::count]{};
    double tolerance = odds::tolerance, max_bytes = HUGE_VAL;
    if (!parse_settings(args, "OOOO|dd", settings, &tolerance, &max_bytes))
        return nullptr;
    return guarded([&] {
        const odds::Budget budget{static_cast<double>(odds::most_states), max_bytes, tolerance};
        return only_on_tabled_numbers("watched_odds", settings, [&](const auto &on) {
            return watched_odds_on(on, budget);
        });
    });
}

// odds_progress(): (work, slots) of the watched solve under way or last
// run.
PyObject *odds_progress(PyObject *, PyObject *)
{
    return Py_BuildValue("(LL)", static_cast<long long>(watched_work.load()),
                         static_cast<long long>(watched_slots.load()));
}

// A plain Mersenne Twister, one word at a time, independent of the mirror.
struct PlainTwister {
    std::uint32_t mt[624];
    int index;

    std::uint32_t word()
    {
        if (index >= 624) {
            for (int k = 0; k < 624; ++k) {
                std::uint32_t y = (mt[k] & 0x80000000U) | (mt[(k + 1) % 624] & 0x7fffffffU);
                mt[k] = mt[(k + 397) % 624] ^ (y >> 1) ^ ((y & 1U) ? 0x9908b0dfU : 0U);
            }
            index = 0;
        }
        std::uint32_t y = mt[index++];
        y ^= y >> 11;
        y ^= (y << 7) & 0x9d2c5680U;
        y ^= (y << 15) & 0xefc60000U;
        y ^= y >> 18;
        return y;
    }

    void load(PyObject *state)
    {
        for (int i = 0; i < 624; ++i)
            mt[i] = static_cast<std::uint32_t>(PyLong_AsUnsignedLong(PyTuple_GET_ITEM(state, i)));
        index = static_cast<int>(PyLong_AsLong(PyTuple_GET_ITEM(state, 624)));
        if (PyErr_Occurred())
            throw PythonError{};
    }
};

// draws_until(state, limit): how many draws of randint(0, 36) take the
// generator of `random`, as it stands, to `state` (a random.getstate()
// value); -1 if not within `limit` draws.  Leaves the generator alone.
PyObject *draws_until(PyObject *, PyObject *args)
{
    PyObject *target_state = nullptr;
    long long limit = 0;
    if (!PyArg_ParseTuple(args, "O!L", &PyTuple_Type, &target_state, &limit))
        return nullptr;
    return guarded([&] {
        Ref random = import_module("random");
        Ref getstate = attr(random.get(), interned("getstate").get());
        Ref current = call(getstate.get());
        PlainTwister now{}, target{};
        now.load(PyTuple_GET_ITEM(current.get(), 1));
        target.load(PyTuple_GET_ITEM(target_state, 1));
        auto same = [&] {
            return now.index == target.index &&
                   std::equal(std::begin(now.mt), std::end(now.mt), std::begin(target.mt));
        };
        for (long long k = 0; k <= limit; ++k) {
            if (same())
                return integer(k);
            while ((now.word() >> 26) >= roulette_numbers) {
            }
        }
        return integer(-1);
    });
}

// throw_through_guard(kind): throws a C++ exception of the kind named
// ("runtime_error", "bad_alloc", "int" or "python", the last with a
// ValueError set) inside the modules' entry-point guard.
PyObject *throw_through_guard(PyObject *, PyObject *arg)
{
    return guarded([&]() -> Ref {
        if (PyUnicode_CompareWithASCIIString(arg, "runtime_error") == 0)
            throw std::runtime_error("a broken invariant");
        if (PyUnicode_CompareWithASCIIString(arg, "bad_alloc") == 0)
            throw std::bad_alloc();
        if (PyUnicode_CompareWithASCIIString(arg, "int") == 0)
            throw 42;
        PyErr_SetString(PyExc_ValueError, "raised by the interpreter");
        throw PythonError{};
    });
}

// keep_tries(words, from, way): the tries of a block of 624 words from
// word `from` on that are below 37, kept the way named ("wide_vectors",
// "byte_shuffle" or "plain"), as a list; None where this processor or
// `from` does not allow the way.
PyObject *keep_tries(PyObject *, PyObject *args)
{
    PyObject *list = nullptr;
    int from = 0;
    const char *way_name = nullptr;
    if (!PyArg_ParseTuple(args, "O!is", &PyList_Type, &list, &from, &way_name))
        return nullptr;
    return guarded([&] {
        if (PyList_GET_SIZE(list) != Mirror::words || from < 0 || from > Mirror::words) {
            PyErr_SetString(PyExc_ValueError, "624 words and a start within them");
            throw PythonError{};
        }
        std::uint32_t block[Mirror::words];
        for (int k = 0; k < Mirror::words; ++k) {
            const unsigned long word = PyLong_AsUnsignedLong(PyList_GET_ITEM(list, k));
            if (word == static_cast<unsigned long>(-1) && PyErr_Occurred())
                throw PythonError{};
            block[k] = static_cast<std::uint32_t>(word);
        }
        const std::string_view name(way_name);
        const Mirror::Sorting way = name == "wide_vectors"   ? Mirror::Sorting::wide_vectors
                                    : name == "byte_shuffle" ? Mirror::Sorting::byte_shuffle
                                                             : Mirror::Sorting::plain;
        std::uint8_t kept[Mirror::words + 8];
        const int count = Mirror::keep_tries(block, kept, from, way);
        if (count < 0)
            return new_ref(Py_None);
        Ref numbers = check(PyList_New(count));
        for (int i = 0; i < count; ++i)
            PyList_SET_ITEM(numbers.get(), i, integer(kept[i]).release());
        return numbers;
    });
}

// least_near(from, to, guess, threshold): the search of the automaton's
// tables for the least balance in [from, to) at or above `threshold`, from
// `guess` and over the whole range: (from the guess, over the range, the
// tests made from the guess).
PyObject *least_near(PyObject *, PyObject *args)
{
    long long from = 0, to = 0, guess = 0, threshold = 0;
    if (!PyArg_ParseTuple(args, "LLLL", &from, &to, &guess, &threshold))
        return nullptr;
    long tests = 0;
    const auto holds = [&](small_states::Units b) {
        ++tests;
        return b >= threshold;
    };
    const small_states::Units near = small_states::least_near(from, to, guess, holds);
    const long near_tests = tests;
    const small_states::Units whole = small_states::least(from, to, holds);
    return Py_BuildValue("LLl", static_cast<long long>(near), static_cast<long long>(whole),
                         near_tests);
}

// no_op(a, b, c, d): nothing, called as the modules' entry points are (by
// vectorcall, keywords allowed); the benchmark's measure of a bare call.
PyObject *no_op(PyObject *, PyObject *const *, Py_ssize_t, PyObject *) { return Py_NewRef(Py_None); }

// What an interrupt test watches: `progress`, called where the first
// SIGINT is looked at, and what it returned there.
struct InterruptWatch {
    Ref progress, noted = new_ref(Py_None);
    Ref set_handler, sigint, default_handler;
};
InterruptWatch &interrupt_watch = *new InterruptWatch; // never destroyed, like the modules'

// watch_interrupts(progress): makes note_interrupt the SIGINT handler.
PyObject *watch_interrupts(PyObject *, PyObject *progress)
{
    return guarded([&] {
        Ref signal_module = import_module("signal");
        InterruptWatch &w = interrupt_watch;
        w.progress = new_ref(progress);
        w.noted = new_ref(Py_None);
        w.set_handler = attr(signal_module.get(), interned("signal").get());
        w.sigint = attr(signal_module.get(), interned("SIGINT").get());
        w.default_handler = attr(signal_module.get(), interned("default_int_handler").get());
        Ref handler = attr(import_module("_tarnix_testing").get(), interned("note_interrupt").get());
        return call(w.set_handler.get(), w.sigint.get(), handler.get());
    });
}

// note_interrupt(signum, frame): the handler.  It notes what `progress`
// returns, makes signal.default_int_handler the handler again and trips
// SIGINT once more, so that the next look at signals raises
// KeyboardInterrupt.  Being native, it runs no interpreter code after the
// trip, which would look at signals at once.
PyObject *note_interrupt(PyObject *, PyObject *)
{
    return guarded([&] {
        InterruptWatch &w = interrupt_watch;
        w.noted = call(w.progress.get());
        call(w.set_handler.get(), w.sigint.get(), w.default_handler.get());
        if (PyErr_SetInterruptEx(SIGINT) != 0) {
            PyErr_SetString(PyExc_RuntimeError, "SIGINT is not handled by Python");
            throw PythonError{};
        }
        return new_ref(Py_None);
    });
}

// noted_progress(): what note_interrupt noted, None before it ran.
PyObject *noted_progress(PyObject *, PyObject *)
{
    return new_ref(interrupt_watch.noted.get()).release();
}

// call_unblocking(signum, function, *args): function(*args), with signal
// `signum` unblocked first.  One the caller blocked and raised is then
// delivered here, so the first look at signals is the function's own.
PyObject *call_unblocking(PyObject *, PyObject *args)
{
    return guarded([&] {
        const Py_ssize_t n = PyTuple_GET_SIZE(args);
        if (n < 2) {
            PyErr_SetString(PyExc_TypeError, "call_unblocking(signum, function, *args)");
            throw PythonError{};
        }
        const long signum = PyLong_AsLong(PyTuple_GET_ITEM(args, 0));
        if (signum == -1 && PyErr_Occurred())
            throw PythonError{};
        Ref rest = check(PyTuple_GetSlice(args, 2, n));
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, static_cast<int>(signum));
        if (pthread_sigmask(SIG_UNBLOCK, &set, nullptr) != 0) {
            PyErr_SetString(PyExc_OSError, "pthread_sigmask failed");
            throw PythonError{};
        }
        return check(PyObject_Call(PyTuple_GET_ITEM(args, 1), rest.get(), nullptr));
    });
}

PyMethodDef methods[] = {
    {"call_unblocking", call_unblocking, METH_VARARGS, nullptr},
    {"representation", representation, METH_VARARGS, nullptr},
    {"watch_interrupts", watch_interrupts, METH_O, nullptr},
    {"note_interrupt", note_interrupt, METH_VARARGS, nullptr},
    {"noted_progress", noted_progress, METH_NOARGS, nullptr},
    {"no_op", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(no_op)),
     METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"draws_until", draws_until, METH_VARARGS, nullptr},
    {"chained_estimate", chained_estimate, METH_VARARGS, nullptr},
    {"take_over_point", take_over_point, METH_NOARGS, nullptr},
    {"throw_through_guard", throw_through_guard, METH_O, nullptr},
    {"round2", round2, METH_O, nullptr},
    {"draw_handing_over", draw_handing_over, METH_VARARGS, nullptr},
    {"automaton", automaton, METH_VARARGS, nullptr},
    {"least_near", least_near, METH_VARARGS, nullptr},
    {"keep_tries", keep_tries, METH_VARARGS, nullptr},
    {"relaxed_odds", relaxed_odds, METH_VARARGS, nullptr},
    {"watched_odds", watched_odds, METH_VARARGS, nullptr},
    {"odds_progress", odds_progress, METH_NOARGS, nullptr},
    {"draw_natively", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(draw_natively)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// The most draws an estimate makes between two looks at signals: the
// checkpoint's blocks, and the rest of the block under way; and the state
// updates after which the exact odds' solver looks at them.
int add_constants(PyObject *module)
{
    if (PyModule_AddIntConstant(module, "odds_check_interval", odds::Watch::interval) < 0)
        return -1;
    return PyModule_AddIntConstant(module, "checkpoint_draws",
                                   (Spins::checkpoint_interval + 1) * Mirror::words);
}

PyModuleDef_Slot slots[] = {{Py_mod_exec, reinterpret_cast<void *>(add_constants)},
                            {0, nullptr}};

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT, "_tarnix_testing", nullptr, 0, methods, slots, nullptr, nullptr, nullptr,
};

} // namespace
} // namespace tarnix

PyMODINIT_FUNC PyInit__tarnix_testing() { return PyModuleDef_Init(&tarnix::definition); }
