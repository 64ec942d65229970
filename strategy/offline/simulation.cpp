#include "offline/simulation.h"

#include "api.h"
#include "constants.h"
#include "entry_points.h"
#include "offline/standard_generator.h"

#include <algorithm>
#include <memory>
#include <new>

namespace tarnix {
namespace {

using namespace setting;

// Tarnix_Simulator's arguments are the settings, in their order.
constexpr bool same_place(std::size_t argument, std::size_t place) { return argument == place; }
static_assert(same_place(session_argument::base_unit, base_unit) &&
              same_place(session_argument::initial_balance, initial_balance) &&
              same_place(session_argument::goal, goal) &&
              same_place(session_argument::max_loss, max_loss) &&
              std::size(session_parameters) == count);

Ref as_object(const Int64Arith &, std::int64_t value) { return integer(value); }

Ref as_object(const RealArith &, Real value)
{
    return check(value.whole() ? PyLong_FromDouble(value.value)
                               : PyFloat_FromDouble(value.value));
}

Ref as_object(const HundredthsArith &arith, Hundredths value)
{
    const Real real = arith.real(value);
    return as_object(RealArith(real), real);
}

template <class Arith>
Limits<ObjectArith> as_objects(const Arith &native, const ObjectArith &arith,
                               const Limits<Arith> &limits)
{
    return {arith, as_object(native, limits.initial_balance), as_object(native, limits.goal),
            as_object(native, limits.max_loss)};
}

// `round` looked up in `globals` and its built-ins, the look kept as the
// sighting of the built-in round if it finds that.
[[gnu::noinline]] Ref round_looked_up(PyObject *globals)
{
    PyObject *builtin = constants().builtin_round.get();
    Sighting &seen = round_sighting();
    // The dictionaries are watched before the look, so that a change made
    // during it still counts.
    seen.valid = watch_for_sightings(globals) && watch_for_sightings(interpreter_builtins());
    seen.globals = globals;
    try {
        Ref round = lookup_global(globals, constants().round_name.get());
        if (round.get() != builtin)
            seen.valid = false;
        return round;
    }
    catch (const PythonError &) {
        seen.valid = false;
        throw;
    }
}

// `round` as the namespace binds it.  The look reads two dictionaries only:
// while neither has changed since it found the built-in, it would again.
inline Ref round_in(PyObject *globals)
{
    const Sighting &seen = round_sighting();
    if (seen.valid && seen.globals == globals) [[likely]]
        return new_ref(constants().builtin_round.get());
    return round_looked_up(globals);
}

// A session from `place` on `on`'s numbers; where they cannot follow, it
// goes on on interpreter objects from that very step.
template <class Arith, class Source>
Outcome play_widening(const OnNumbers<Arith> &on, Progression<Arith> progression, Place place,
                      Source &spins, PyObject *base_unit_setting, PyObject *round)
{
    SimulatedSession<Arith> session(std::move(progression), on.limits);
    try {
        return session.play_from(spins, place);
    }
    catch (const NeedsWiderNumbers &) {
        const Arith &arith = on.arith;
        ObjectArith wide(base_unit_setting, round, object_numbers());
        Limits<ObjectArith> wide_limits = as_objects(arith, wide, on.limits);
        auto convert = [&arith](const typename Arith::Amount &x) { return as_object(arith, x); };
        SimulatedSession<ObjectArith> wider(session.progression().widened(wide, convert),
                                            wide_limits);
        return wider.play_from(spins, place);
    }
}

// A session on interpreter objects from its start.
template <class Source>
Outcome play_on_objects(PyObject *const *settings, PyObject *round, Source &spins)
{
    ObjectArith arith(settings[base_unit], round, object_numbers());
    auto [limits, balance] =
        rounded_start(arith, settings[initial_balance], settings[goal], settings[max_loss]);
    SimulatedSession<ObjectArith> session(arith, limits, std::move(balance));
    Place place;
    return session.play_from(spins, place);
}

} // namespace

[[gnu::hot]] Simulator::Simulator(PyObject *module, PyObject *const *settings, TakeOver take_over,
                     const PyThreadState *thread)
    : settings_(settings),
      globals_(PyModule_GetDict(module)),
      round_(round_in(globals_)),
      representation_(settings, round_.get() == constants().builtin_round.get()),
      spins_(globals_, representation_.plain_numbers(), take_over, thread)
{
}

bool Simulator::draws_nothing() const noexcept
{
    if (!draws_nothing_)
        draws_nothing_ = std::visit(
            [](const auto &on) {
                if constexpr (std::is_same_v<decltype(on), const OnObjects &>)
                    return false;
                else
                    return stops_at_start(on);
            },
            representation_.chosen());
    return *draws_nothing_;
}

template <class Arith>
bool Simulator::stops_at_start(const Native<Arith> &native)
{
    // A base unit of zero also stops at the first test, leaving the session
    // undecided.
    if (native.arith.base_is_zero())
        return true;
    try {
        SimulatedSession<Arith> start(native.arith, native.limits, native.limits.initial_balance);
        return !start.goes_on();
    }
    catch (const NeedsWiderNumbers &) {
        return false;
    }
}

long Simulator::play_row(long count, long &yes)
{
    return std::visit(
        [&](auto &on) {
            if constexpr (std::is_same_v<decltype(on), OnObjects &>) {
                yes += play_on_objects() == Outcome::yes;
                return 1L;
            }
            else
                return play_row_natively(on, count, yes);
        },
        representation_.chosen());
}

template <class Arith>
long Simulator::play_row_natively(Native<Arith> &native, long count, long &yes)
{
    const Way way = way_to_play(native, true);
    if constexpr (TabledArith<Arith>) {
        if (way == Way::automaton_rows || way == Way::back_to_back) {
            // The first rows count the spins of `probe` sessions exactly.
            if (!native.chain_tried)
                count = std::min(count, chain_policy.probe - native.sessions);
            std::optional<typename Automaton<Arith>::Position> exit;
            const long played = way == Way::back_to_back
                                    ? native.chain->walk_row(spins_, count, yes, exit)
                                    : native.automaton->walk_row(spins_, count, yes, exit);
            native.sessions += played;
            if (!exit)
                return played;
            ++native.sessions;
            yes += play_natively_from(native, native.automaton->progression_at(*exit),
                                      Place{Step::test}) == Outcome::yes;
            return played + 1;
        }
    }
    yes += play_natively(native, way) == Outcome::yes;
    return 1;
}

template <class Arith>
Outcome Simulator::play_natively(Native<Arith> &native, Way way)
{
    ++native.sessions;
    if constexpr (TabledArith<Arith>) {
        if (way == Way::automaton) {
            typename Automaton<Arith>::Position exit{};
            if (auto outcome = native.automaton->walk(spins_, exit))
                return *outcome;
            return play_natively_from(native, native.automaton->progression_at(exit),
                                      Place{Step::test});
        }
    }
    else if (way == Way::openings) {
        Outcome outcome = Outcome::undecided;
        const Progression<Arith> *at_draw = native.openings->walk(spins_, outcome);
        if (!at_draw)
            return outcome;
        return play_natively_from(native, *at_draw, Place{Step::draw});
    }
    // Rounding the rounded starting balance again changes nothing here.
    Progression<Arith> start(native.arith, native.limits.initial_balance,
                             StakeKeeping::as_computed);
    return play_natively_from(native, std::move(start), Place{});
}

template <class Arith>
Outcome Simulator::play_natively_from(const Native<Arith> &native, Progression<Arith> progression,
                                      Place place)
{
    return play_widening(native, std::move(progression), place, spins_, settings_[base_unit],
                         round_.get());
}

Outcome Simulator::play_on_objects()
{
    ++sessions_on_objects_;
    return tarnix::play_on_objects(settings_, round_.get(), spins_);
}

[[gnu::hot]] Ref outcome_object(Outcome outcome)
{
    // The object is looked up rather than branched on, because which one a
    // session comes to is as unpredictable as its draws.
    static_assert(static_cast<int>(Outcome::yes) == 0 && static_cast<int>(Outcome::no) == 1 &&
                  static_cast<int>(Outcome::undecided) == 2);
    const Constants &c = constants();
    PyObject *const objects[] = {c.yes.get(), c.no.get(), Py_None};
    return new_ref(objects[static_cast<int>(outcome)]);
}

namespace {

// What a direct call needs: its one session plays the ordinary loop from
// its start (a single session is too short to pay for tables).
struct DirectCall {
    DirectCall(PyObject *globals, PyObject *const *settings, const PyThreadState *thread)
        : round(round_in(globals)),
          representation(settings, round.get() == constants().builtin_round.get()),
          spins(globals, representation.plain_numbers(), TakeOver::for_direct_calls, thread)
    {
    }

    Outcome play(PyObject *const *settings)
    {
        const Outcome outcome = std::visit(
            [&](const auto &on) {
                if constexpr (std::is_same_v<decltype(on), const OnObjects &>)
                    return play_on_objects(settings, round.get(), spins);
                else {
                    // Rounding the rounded starting balance again changes
                    // nothing here.
                    Progression start(on.arith, on.limits.initial_balance,
                                      StakeKeeping::as_computed);
                    return play_widening(on, std::move(start), Place{}, spins,
                                         settings[base_unit], round.get());
                }
            },
            representation.chosen());
        spins.release();
        return outcome;
    }

    Ref round;
    Representation<OnNumbers> representation;
    Spins spins;
};

// Storage for one direct call, kept for the process: allocating its some KB
// anew costs a short call more than its session.  A call made while it is
// taken (number types and other threads may call in meanwhile) takes
// storage of its own.
alignas(DirectCall) unsigned char spare_storage[sizeof(DirectCall)];
bool spare_taken = false;

} // namespace

// What every direct call runs is marked hot (here and in spins.cpp; the
// look's and the draws' common paths are inline): laid out together, apart
// from the rest, so that a call of a spin or two depends less on where
// unrelated code falls.
[[gnu::hot]] Ref simulate_session(PyThreadState *thread, PyObject *module, PyObject *const *arguments)
{
    PyObject *globals = PyModule_GetDict(module);
    if (spare_taken) {
        // Off the stack, which number types that call back in share with
        // every level of their nesting.
        auto call = std::make_unique<DirectCall>(globals, arguments, thread);
        return outcome_object(call->play(arguments));
    }
    spare_taken = true;
    struct Give {
        ~Give() { spare_taken = false; }
    } give;
    struct Destroy {
        DirectCall *call;
        ~Destroy() { call->~DirectCall(); }
    };
    Destroy made{new (spare_storage) DirectCall(globals, arguments, thread)};
    return outcome_object(made.call->play(arguments));
}

} // namespace tarnix
