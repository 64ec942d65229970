#include "offline/simulation.h"

#include "api.h"
#include "constants.h"
#include "entry_points.h"

#include <algorithm>
#include <memory>
#include <new>

namespace tarnix {
namespace {

using namespace session_argument;

bool is_int(PyObject *x) noexcept { return PyLong_CheckExact(x) || PyBool_Check(x); }

std::optional<std::int64_t> as_wide_int64(PyObject *x)
{
    int overflow = 0;
    long long value = PyLong_AsLongLongAndOverflow(x, &overflow);
    if (value == -1 && PyErr_Occurred())
        throw PythonError{};
    if (overflow)
        return std::nullopt;
    return value;
}

inline std::optional<std::int64_t> as_int64(PyObject *x)
{
    // Most ints are held in one digit: read without a call.
    auto *number = reinterpret_cast<PyLongObject *>(x);
    if (PyUnstable_Long_IsCompact(number)) [[likely]]
        return static_cast<std::int64_t>(PyUnstable_Long_CompactValue(number));
    return as_wide_int64(x);
}

// A setting as a Real, rounded as round(x, 2) rounds it.
std::optional<Real> as_rounded_real(PyObject *x)
{
    if (is_int(x)) {
        auto value = as_int64(x);
        if (!value || !(*value > -(std::int64_t{1} << 53) && *value < (std::int64_t{1} << 53)))
            return std::nullopt;
        return RealArith::integer(static_cast<double>(*value));
    }
    RealArith any(RealArith::floating(0.0));
    try {
        return any.round(RealArith::floating(PyFloat_AS_DOUBLE(x)));
    }
    catch (const NeedsWiderNumbers &) {
        return std::nullopt;
    }
}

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

// `round` as the namespace binds it.  The look reads two dictionaries only:
// while neither has changed since it found the built-in, it would again.
Ref round_in(PyObject *globals)
{
    PyObject *builtin = constants().builtin_round.get();
    Sighting &seen = round_sighting();
    if (seen.valid && seen.globals == globals)
        return new_ref(builtin);
    // Watched before the look, so that a change while it is made counts.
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

} // namespace

Simulator::SettingKinds Simulator::setting_kinds(PyObject *round,
                                                 PyObject *const *settings) noexcept
{
    if (round != constants().builtin_round.get())
        return SettingKinds::others;
    int ints = 0;
    for (std::size_t i : {base_unit, initial_balance, goal, max_loss}) {
        if (is_int(settings[i]))
            ++ints;
        else if (!PyFloat_CheckExact(settings[i]))
            return SettingKinds::others;
    }
    return ints == 4 ? SettingKinds::ints : SettingKinds::numbers;
}

[[gnu::hot]] Simulator::Simulator(PyObject *module, PyObject *const *settings, Handover handover,
                     const PyThreadState *thread)
    : settings_(settings),
      globals_(PyModule_GetDict(module)),
      round_(round_in(globals_)),
      kinds_(setting_kinds(round_.get(), settings)),
      spins_(globals_, kinds_ != SettingKinds::others, handover, thread)
{
    // Whole numbers run fastest as they are; floats, and ints mixed with
    // them, counted in hundredths, or else as doubles.
    if (kinds_ != SettingKinds::others && !(kinds_ == SettingKinds::ints && use_integers()) &&
        !use_hundredths())
        use_doubles();
}

bool Simulator::draws_nothing() const noexcept
{
    if (!draws_nothing_)
        draws_nothing_ = (counted_ && stops_at_start(*counted_)) ||
                         (whole_ && stops_at_start(*whole_)) || (real_ && stops_at_start(*real_));
    return *draws_nothing_;
}

template <class Arith>
bool Simulator::stops_at_start(const Native<Arith> &native)
{
    // A base unit of zero stops at the first test too: undecided.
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

bool Simulator::use_hundredths()
{
    PyObject *const *s = settings_;
    auto ib = as_rounded_real(s[initial_balance]), g = as_rounded_real(s[goal]);
    auto ml = as_rounded_real(s[max_loss]);
    if (!ib || !g || !ml || !ib->counted() || !g->counted() || !ml->counted())
        return false;
    Real b;
    if (is_int(s[base_unit])) {
        auto whole = as_rounded_real(s[base_unit]);
        if (!whole)
            return false;
        b = *whole;
    }
    else
        b = RealArith::floating(PyFloat_AS_DOUBLE(s[base_unit]));
    try {
        // Built in place: the tables are too large to copy for each call.
        counted_.emplace(std::in_place, HundredthsArith::counted(*ib),
                         HundredthsArith::counted(*g), HundredthsArith::counted(*ml), b, *ib, *g,
                         *ml);
        return true;
    }
    catch (const NeedsWiderNumbers &) {
        counted_.reset();
        return false;
    }
}

[[gnu::hot]] bool Simulator::use_integers()
{
    PyObject *const *s = settings_;
    auto b = as_int64(s[base_unit]), ib = as_int64(s[initial_balance]);
    auto g = as_int64(s[goal]), ml = as_int64(s[max_loss]);
    if (!b || !ib || !g || !ml)
        return false;
    try {
        whole_.emplace(Int64Arith(*b), *ib, *g, *ml);
        return true;
    }
    catch (const NeedsWiderNumbers &) {
        return false;
    }
}

void Simulator::use_doubles()
{
    PyObject *const *s = settings_;
    auto b = as_rounded_real(s[base_unit]), ib = as_rounded_real(s[initial_balance]);
    auto g = as_rounded_real(s[goal]), ml = as_rounded_real(s[max_loss]);
    if (!b || !ib || !g || !ml)
        return;
    try {
        // The base unit is never rounded.
        const RealArith arith(is_int(s[base_unit])
                                  ? *b
                                  : RealArith::floating(PyFloat_AS_DOUBLE(s[base_unit])));
        real_.emplace(arith, *ib, *g, *ml);
    }
    catch (const NeedsWiderNumbers &) {
    }
}

Outcome Simulator::play()
{
    if (counted_)
        return play_natively(*counted_);
    if (whole_)
        return play_natively(*whole_);
    if (real_)
        return play_natively(*real_);
    return play_on_objects();
}

long Simulator::play_row(long count, long &yes)
{
    if (counted_)
        return play_row_natively(*counted_, count, yes);
    if (whole_)
        return play_row_natively(*whole_, count, yes);
    yes += play() == Outcome::yes;
    return 1;
}

template <class Arith>
long Simulator::play_row_natively(Native<Arith> &native, long count, long &yes)
{
    if constexpr (TabledArith<Arith>) {
        if (native.automaton) {
            std::optional<typename Automaton<Arith>::Exit> exit;
            long played = 0;
            if (!native.chain_tried && native.sessions < chain_policy.probe)
                count = std::min(count, chain_policy.probe - native.sessions);
            else if (!native.chain_tried)
                native.chain = native.chained();
            if (native.chain)
                played = native.chain->walk_row(spins_, count, yes, exit);
            else
                played = native.automaton->walk_row(spins_, count, yes, exit);
            native.sessions += played;
            if (!exit)
                return played;
            ++native.sessions;
            yes += play_natively_from(native, native.automaton->progression_at(*exit),
                                      Place{Step::test}) == Outcome::yes;
            return played + 1;
        }
    }
    yes += play_natively(native) == Outcome::yes;
    return 1;
}

template <class Arith>
Outcome Simulator::play_natively(Native<Arith> &native)
{
    if (native.sessions++ == 1)
        native.prepare();
    if constexpr (TabledArith<Arith>) {
        if (native.automaton) {
            typename Automaton<Arith>::Exit exit{};
            if (auto outcome = native.automaton->walk(spins_, exit))
                return *outcome;
            return play_natively_from(native, native.automaton->progression_at(exit),
                                      Place{Step::test});
        }
    }
    else if (native.openings) {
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
    SimulatedSession<Arith> session(std::move(progression), native.limits);
    try {
        return session.play_from(spins_, place);
    }
    catch (const NeedsWiderNumbers &) {
        const Arith &arith = native.arith;
        ObjectArith wide(settings_[base_unit], round_.get(), object_numbers());
        Limits<ObjectArith> wide_limits = as_objects(arith, wide, native.limits);
        auto convert = [&arith](const typename Arith::Amount &x) { return as_object(arith, x); };
        SimulatedSession<ObjectArith> wider(session.progression().widened(wide, convert),
                                            wide_limits);
        return wider.play_from(spins_, place);
    }
}

Outcome Simulator::play_on_objects()
{
    ++sessions_on_objects_;
    ObjectArith arith(settings_[base_unit], round_.get(), object_numbers());
    auto [limits, balance] =
        rounded_start(arith, settings_[initial_balance], settings_[goal], settings_[max_loss]);
    SimulatedSession<ObjectArith> session(arith, limits, std::move(balance));
    Place place;
    return session.play_from(spins_, place);
}

[[gnu::hot]] Ref outcome_object(Outcome outcome)
{
    // Looked up, not branched on: which one a session comes to is as
    // unpredictable as its draws.
    static_assert(static_cast<int>(Outcome::yes) == 0 && static_cast<int>(Outcome::no) == 1 &&
                  static_cast<int>(Outcome::undecided) == 2);
    const Constants &c = constants();
    PyObject *const objects[] = {c.yes.get(), c.no.get(), Py_None};
    return new_ref(objects[static_cast<int>(outcome)]);
}

namespace {

// Storage for one simulator, kept for the process: allocating its some KB
// anew costs a short direct call more than its session.  A call made while
// it is taken (number types and other threads may call in meanwhile) takes
// storage of its own.
alignas(Simulator) unsigned char spare_storage[sizeof(Simulator)];
bool spare_taken = false;

Ref play_one_session(Simulator &simulator)
{
    Outcome outcome = simulator.play();
    simulator.release();
    return outcome_object(outcome);
}

} // namespace

// What every direct call runs is marked hot (here and in spins.cpp,
// draws.cpp, constants.cpp): laid out together, apart from the rest, so that
// a call of a spin or two depends less on where unrelated code falls.
[[gnu::hot]] Ref simulate_session(PyThreadState *thread, PyObject *module, PyObject *const *arguments)
{
    if (spare_taken) {
        // Off the stack, which number types that call back in share with
        // every level of their nesting.
        auto simulator =
            std::make_unique<Simulator>(module, arguments, Draws::default_handover, thread);
        return play_one_session(*simulator);
    }
    spare_taken = true;
    struct Give {
        ~Give() { spare_taken = false; }
    } give;
    struct Destroy {
        Simulator *simulator;
        ~Destroy() { simulator->~Simulator(); }
    };
    Destroy made{
        new (spare_storage) Simulator(module, arguments, Draws::default_handover, thread)};
    return play_one_session(*made.simulator);
}

} // namespace tarnix
