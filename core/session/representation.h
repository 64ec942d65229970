// The representation a setting's sessions run on, chosen from its four
// settings: 64-bit integers, counted hundredths, doubles or interpreter
// objects.  The simulator plays on it and the exact odds compute on it, so
// the odds certify the very arithmetic the simulator uses.
#pragma once

#include "arith/hundredths_arith.h"
#include "arith/native_arith.h"
#include "pyref.h"
#include "session/simulated_session.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace tarnix {

// The four settings of a session, in the order they are passed together.
namespace setting {
enum : std::size_t { base_unit, initial_balance, goal, max_loss, count };
} // namespace setting

// An int as the interpreter has it (a bool is one), not a subclass.
inline bool is_int(PyObject *x) noexcept { return PyLong_CheckExact(x) || PyBool_Check(x); }

std::optional<std::int64_t> as_wide_int64(PyObject *x); // throws PythonError

// An int as a 64-bit integer, if it fits.  Throws PythonError.
inline std::optional<std::int64_t> as_int64(PyObject *x)
{
    // Most ints are held in one digit: read without a call.
    auto *number = reinterpret_cast<PyLongObject *>(x);
    if (PyUnstable_Long_IsCompact(number)) [[likely]]
        return static_cast<std::int64_t>(PyUnstable_Long_CompactValue(number));
    return as_wide_int64(x);
}

// An int or a float as the doubles hold it after round(x, 2), if they can.
// Throws PythonError.
std::optional<Real> as_rounded_real(PyObject *x);

// The settings in one native number type: the base unit as given (it is
// never rounded), the others rounded as the simulator rounds them.
template <class Number>
struct NativeSettings {
    Number base_unit, initial_balance, goal, max_loss;
};

// The arithmetic of a representation over its settings, and a rounded
// setting as its amount.
template <class Arith>
struct ArithOf;
template <>
struct ArithOf<Int64Arith> {
    using Number = std::int64_t;
    static Int64Arith make(const NativeSettings<Number> &s) { return Int64Arith(s.base_unit); }
    static std::int64_t amount(std::int64_t x) noexcept { return x; }
};
template <>
struct ArithOf<HundredthsArith> {
    using Number = Real;
    static HundredthsArith make(const NativeSettings<Number> &s)
    {
        return HundredthsArith(s.base_unit, s.initial_balance, s.goal, s.max_loss);
    }
    static Hundredths amount(Real x) noexcept { return HundredthsArith::counted(x); }
};
template <>
struct ArithOf<RealArith> {
    using Number = Real;
    static RealArith make(const NativeSettings<Number> &s) { return RealArith(s.base_unit); }
    static Real amount(Real x) noexcept { return x; }
};

// A setting in one native representation: its settings, the arithmetic and
// the limits.  Built in place (the counted hundredths' tables are never
// copied); throws NeedsWiderNumbers where the representation cannot hold it.
template <class Arith>
struct OnNumbers {
    using Number = typename ArithOf<Arith>::Number;

    explicit OnNumbers(const NativeSettings<Number> &s)
        : settings(s), arith(ArithOf<Arith>::make(s)),
          limits(usable(arith), ArithOf<Arith>::amount(s.initial_balance),
                 ArithOf<Arith>::amount(s.goal), ArithOf<Arith>::amount(s.max_loss))
    {
    }
    OnNumbers(const OnNumbers &) = delete;
    OnNumbers &operator=(const OnNumbers &) = delete;

    // A negative base unit stakes nothing from the balance.
    bool negative_base() const noexcept
    {
        if constexpr (std::is_same_v<Number, Real>)
            return settings.base_unit.value < 0;
        else
            return settings.base_unit < 0;
    }

    NativeSettings<Number> settings;
    Arith arith;
    Limits<Arith> limits;

private:
    static const Arith &usable(const Arith &a)
    {
        if constexpr (requires { a.usable(); }) {
            if (!a.usable())
                throw NeedsWiderNumbers{};
        }
        return a;
    }
};

// Interpreter objects: what no native representation computes exactly as
// the interpreter would.
struct OnObjects {};

// The representation chosen for one setting.  `On<Arith>` is built in place
// from `NativeSettings` and throws NeedsWiderNumbers where it does not serve
// (OnNumbers, or a caller's own with more beside it).  With the built-in
// round and only ints and floats: four ints as 64-bit integers if they fit,
// else counted hundredths, else doubles; otherwise objects.
template <template <class> class On = OnNumbers>
class Representation {
public:
    using Chosen = std::variant<OnObjects, On<Int64Arith>, On<HundredthsArith>, On<RealArith>>;

    // `settings` borrowed, in the order of `setting`.  Throws PythonError.
    Representation(PyObject *const *settings, bool builtin_round)
    {
        plain_numbers_ = builtin_round;
        // Four ints of one digit each, the common case: their four types
        // tested with one branch, then their sizes.
        const auto bits = [](const void *p) { return reinterpret_cast<std::uintptr_t>(p); };
        const auto number = [settings](std::size_t i) {
            return reinterpret_cast<PyLongObject *>(settings[i]);
        };
        std::uintptr_t other_types = 0;
        for (std::size_t i = 0; i < setting::count; ++i)
            other_types |= bits(Py_TYPE(settings[i])) ^ bits(&PyLong_Type);
        if (builtin_round && other_types == 0 &&
            std::all_of(settings, settings + setting::count, [](PyObject *x) {
                return PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject *>(x));
            }) &&
            take<Int64Arith>(std::optional<NativeSettings<std::int64_t>>(
                std::in_place, PyUnstable_Long_CompactValue(number(setting::base_unit)),
                PyUnstable_Long_CompactValue(number(setting::initial_balance)),
                PyUnstable_Long_CompactValue(number(setting::goal)),
                PyUnstable_Long_CompactValue(number(setting::max_loss)))))
            return;
        // Every other case, laid out apart.
        [this, settings] [[gnu::noinline]] {
            std::size_t ints = 0;
            for (std::size_t i = 0; i < setting::count && plain_numbers_; ++i) {
                if (is_int(settings[i]))
                    ++ints;
                else if (!PyFloat_CheckExact(settings[i]))
                    plain_numbers_ = false;
            }
            if (plain_numbers_ &&
                !(ints == setting::count && take<Int64Arith>(whole(settings))) &&
                !take<HundredthsArith>(counted(settings)))
                take<RealArith>(doubles(settings));
        }();
    }
    Representation(const Representation &) = delete;
    Representation &operator=(const Representation &) = delete;

    Chosen &chosen() noexcept { return chosen_; }
    const Chosen &chosen() const noexcept { return chosen_; }

    // Whether the settings are ints and floats under the built-in round:
    // then even objects run no interpreter code of the caller's.
    bool plain_numbers() const noexcept { return plain_numbers_; }

private:
    template <class Arith, class Number>
    bool take(const std::optional<NativeSettings<Number>> &s)
    {
        if (!s)
            return false;
        try {
            chosen_.template emplace<On<Arith>>(*s);
            return true;
        }
        catch (const NeedsWiderNumbers &) {
            chosen_.template emplace<OnObjects>();
            return false;
        }
    }

    static std::optional<NativeSettings<std::int64_t>> whole(PyObject *const *s)
    {
        auto b = as_int64(s[setting::base_unit]), ib = as_int64(s[setting::initial_balance]);
        auto g = as_int64(s[setting::goal]), ml = as_int64(s[setting::max_loss]);
        if (!b || !ib || !g || !ml)
            return std::nullopt;
        return NativeSettings<std::int64_t>{*b, *ib, *g, *ml};
    }

    // The three rounded settings counted, and an int base unit exact.
    static std::optional<NativeSettings<Real>> counted(PyObject *const *s)
    {
        auto ib = as_rounded_real(s[setting::initial_balance]);
        auto g = as_rounded_real(s[setting::goal]), ml = as_rounded_real(s[setting::max_loss]);
        if (!ib || !g || !ml || !ib->counted() || !g->counted() || !ml->counted())
            return std::nullopt;
        PyObject *base = s[setting::base_unit];
        if (!is_int(base))
            return NativeSettings<Real>{RealArith::floating(PyFloat_AS_DOUBLE(base)), *ib, *g, *ml};
        auto b = as_rounded_real(base);
        if (!b)
            return std::nullopt;
        return NativeSettings<Real>{*b, *ib, *g, *ml};
    }

    // Every setting as a double that rounds, the base unit too, though it is
    // taken unrounded.
    static std::optional<NativeSettings<Real>> doubles(PyObject *const *s)
    {
        PyObject *base = s[setting::base_unit];
        auto b = as_rounded_real(base), ib = as_rounded_real(s[setting::initial_balance]);
        auto g = as_rounded_real(s[setting::goal]), ml = as_rounded_real(s[setting::max_loss]);
        if (!b || !ib || !g || !ml)
            return std::nullopt;
        if (!is_int(base))
            b = RealArith::floating(PyFloat_AS_DOUBLE(base));
        return NativeSettings<Real>{*b, *ib, *g, *ml};
    }

    Chosen chosen_;
    bool plain_numbers_;
};

} // namespace tarnix
