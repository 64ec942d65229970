// Amounts held natively, where that is exactly the interpreter's arithmetic:
// 64-bit integers for sessions in whole numbers, and doubles for floats
// (with whole numbers among them, as the interpreter mixes them).  Where a
// result would leave what the representation holds exactly, the operation
// throws `NeedsWiderNumbers` before anything is assigned, and the caller goes
// on with interpreter objects.
#pragma once

#include "arith/exact_round.h"
#include "arith/holding.h"
#include "rules/layout.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>

namespace tarnix {

struct NeedsWiderNumbers {};

class Int64Arith {
public:
    using Amount = std::int64_t;
    static constexpr bool side_effect_free = true;
    static constexpr Holding holding = Holding::by_value;

    explicit Int64Arith(Amount base_unit) noexcept : base_unit_(base_unit) {}

    Amount base_times(BaseMultiple m) const { return product(units(m), base_unit_); }
    Amount scaled(Amount x, long level) const
    {
        // Level 1, where most tests are made, multiplies by one.
        const long exponent = level - 1;
        if (exponent == 0)
            return x;
        if (exponent > 30) [[unlikely]] {
            if (x == 0)
                return 0;
            throw NeedsWiderNumbers{};
        }
        return product(x, Amount{1} << (2 * exponent));
    }
    Amount times4(Amount x) const { return product(4, x); }
    // round(n, 2) of an int is the int itself.
    Amount round(Amount x) const noexcept { return x; }
    Amount plus(Amount a, Amount b) const
    {
        Amount sum;
        if (__builtin_add_overflow(a, b, &sum))
            throw NeedsWiderNumbers{};
        return sum;
    }
    Amount minus(Amount a, Amount b) const
    {
        Amount difference;
        if (__builtin_sub_overflow(a, b, &difference))
            throw NeedsWiderNumbers{};
        return difference;
    }
    Amount rounded_plus(Amount a, Amount b) const { return plus(a, b); }
    Amount rounded_minus(Amount a, Amount b) const { return minus(a, b); }
    Amount copy(Amount a) const noexcept { return a; }

    bool at_least(Amount a, Amount b) const noexcept { return a >= b; }
    bool below(Amount a, Amount b) const noexcept { return a < b; }
    bool equal(Amount a, Amount b) const noexcept { return a == b; }
    bool differs(Amount a, Amount b) const noexcept { return a != b; }
    bool base_is_zero() const noexcept { return base_unit_ == 0; }
    // balance − stake ≥ floor, and balance − stake < floor
    bool fits(Amount balance, Amount stake, Amount floor) const
    {
        return minus(balance, stake) >= floor;
    }
    bool falls_below(Amount balance, Amount stake, Amount floor) const
    {
        return minus(balance, stake) < floor;
    }

    // For tables of sessions (session/automaton.h): an amount as a count of
    // units within ±units_bound, and whether adding or taking an amount
    // moves every balance by the same units.  Exact integers do, wherever
    // they do not overflow.
    static constexpr std::int64_t units_bound = std::int64_t{1} << 62;
    static std::optional<std::int64_t> units_of(Amount x) noexcept { return x; }
    static Amount with_units(std::int64_t units, Amount) noexcept { return units; }
    static bool adds_alike(Amount) noexcept { return true; }
    static bool subtracts_alike(Amount) noexcept { return true; }

private:
    static Amount product(Amount a, Amount b)
    {
        Amount result;
        if (__builtin_mul_overflow(a, b, &result))
            throw NeedsWiderNumbers{};
        return result;
    }

    Amount base_unit_;
};

// The bound of every count of hundredths.  Below it, a return that lies
// within 0.003 of its hundredths moves a counted balance by exactly those
// hundredths; the error budget behind that is in strategy/offline/README.md
// ("Why counted hundredths are exact").
inline constexpr std::int64_t counted_bound = std::int64_t{1} << 48;

// Whether a count of hundredths lies strictly within ±counted_bound.
constexpr bool within_counted_bound(std::int64_t hundredths) noexcept
{
    constexpr auto bound = static_cast<std::uint64_t>(counted_bound);
    return static_cast<std::uint64_t>(hundredths) + bound < 2 * bound;
}

// A number as the interpreter has it: an int held exactly in a double (below
// 2^53, so that sums and products of ints stay exact and comparisons with
// floats are the interpreter's exact ones), or a float.  Beside the value,
// always exactly the interpreter's, it carries what is known of its
// hundredths, so that a balance moves from rounding to rounding by adding
// whole hundredths instead of waiting on each rounding in turn.
//
// Only amounts below `counted_bound` hundredths are counted in hundredths.
struct Real {
    enum class Form : std::uint8_t {
        // counted: `hundredths` is value × 100 exactly, below counted_bound
        counted_whole, // an int
        hundredths,    // a float that round(x, 2) leaves as it is
        // not counted
        whole,     // an int too large to be counted
        near,      // a float within 0.003 of `hundredths` / 100
        rounds_to, // a float whose round(x, 2) is `hundredths` / 100
        floating,  // a float, nothing more known
    };
    double value;
    std::int64_t hundredths;
    Form form;

    bool counted() const noexcept { return form <= Form::hundredths; }
    bool whole() const noexcept { return form == Form::counted_whole || form == Form::whole; }
};

class RealArith {
public:
    using Amount = Real;
    using Form = Real::Form;
    static constexpr bool side_effect_free = true;
    // An amount is a double and its hundredths, more than the loop keeps in
    // registers, so it is held by reference.
    static constexpr Holding holding = Holding::by_reference;

    explicit RealArith(Real base_unit)
        : base_unit_(base_unit), level_stake_(known(product(units(BaseMultiple::level_stake))))
    {
    }

    static Real integer(double value)
    {
        if (!(std::fabs(value) < 0x1p53))
            throw NeedsWiderNumbers{};
        const auto hundredths = static_cast<std::int64_t>(value) * 100;
        const bool counted = within_counted_bound(hundredths);
        return {value, hundredths, counted ? Form::counted_whole : Form::whole};
    }
    static Real floating(double value) noexcept { return {value, 0, Form::floating}; }

    // 29 × base_unit, the stake at level 1, is formed once with its rounding;
    // a spin's return, 30 or 36 times at random, is cheaper formed afresh.
    Real base_times(BaseMultiple m) const
    {
        return m == BaseMultiple::level_stake ? level_stake_ : product(units(m));
    }
    Real scaled(Real x, long level) const
    {
        // 4^(level − 1) as a double: exact up to 4^511; beyond that an int
        // times it is no longer held, and a float times it overflows the
        // conversion, which only the interpreter reports.
        const long exponent = level - 1;
        if (exponent == 0)
            return x; // × 1 changes no int and no float
        if (exponent > 511)
            throw NeedsWiderNumbers{};
        const double power =
            std::bit_cast<double>(static_cast<std::uint64_t>(1023 + 2 * exponent) << 52);
        // A power of two keeps a double nearest a hundredth nearest its multiple.
        std::int64_t hundredths = 0;
        if (x.form == Form::hundredths && exponent < 31 &&
            !__builtin_mul_overflow(x.hundredths, std::int64_t{1} << (2 * exponent), &hundredths))
            return hundredths_or_float(x.value * power, hundredths);
        return result(x.value * power, x.whole());
    }
    Real times4(Real x) const
    {
        if (x.form == Form::hundredths)
            return hundredths_or_float(4.0 * x.value, 4 * x.hundredths);
        return result(4.0 * x.value, x.whole());
    }
    Real round(Real x) const
    {
        switch (x.form) {
        case Form::counted_whole:
        case Form::whole:
        case Form::hundredths:
            return x;
        case Form::near:
        case Form::rounds_to:
            return hundredths_or_float(x.hundredths != 0 ? static_cast<double>(x.hundredths) / 100.0
                                                         : std::copysign(0.0, x.value),
                                       x.hundredths);
        case Form::floating:
            break;
        }
        auto rounded = round_to_hundredths(x.value);
        if (!rounded)
            throw NeedsWiderNumbers{};
        if (!rounded->counted)
            return floating(rounded->value);
        return hundredths_or_float(rounded->value, rounded->hundredths);
    }
    Real plus(Real a, Real b) const
    {
        if (a.whole() && b.whole())
            return integer(a.value + b.value);
        return sum(a.value + b.value, a, b, 1);
    }
    Real minus(Real a, Real b) const
    {
        if (a.whole() && b.whole())
            return integer(a.value - b.value);
        return sum(a.value - b.value, a, b, -1);
    }
    Real rounded_plus(Real a, Real b) const { return round(plus(a, b)); }
    Real rounded_minus(Real a, Real b) const { return round(minus(a, b)); }
    Real copy(Real a) const noexcept { return a; }

    bool at_least(Real a, Real b) const noexcept { return a.value >= b.value; }
    bool below(Real a, Real b) const noexcept { return a.value < b.value; }
    bool equal(Real a, Real b) const noexcept { return a.value == b.value; }
    bool differs(Real a, Real b) const noexcept { return a.value != b.value; }
    bool base_is_zero() const noexcept { return base_unit_.value == 0; }
    // balance − stake ≥ floor, and balance − stake < floor: a difference only
    // compared needs nothing known of its hundredths.
    bool fits(Real balance, Real stake, Real floor) const
    {
        return difference(balance, stake) >= floor.value;
    }
    bool falls_below(Real balance, Real stake, Real floor) const
    {
        return difference(balance, stake) < floor.value;
    }

private:
    static Real result(double value, bool whole) { return whole ? integer(value) : floating(value); }

    static Real hundredths_or_float(double value, std::int64_t hundredths) noexcept
    {
        const bool counted = within_counted_bound(hundredths);
        return {value, hundredths, counted ? Form::hundredths : Form::floating};
    }

    static double difference(Real a, Real b)
    {
        if (a.whole() && b.whole())
            return integer(a.value - b.value).value;
        return a.value - b.value;
    }

    Real product(long c) const
    {
        return result(static_cast<double>(c) * base_unit_.value, base_unit_.whole());
    }

    // Returns a float together with what round(x, 2) makes of it.
    static Real known(Real x)
    {
        if (x.form != Form::floating)
            return x;
        auto rounded = round_to_hundredths(x.value);
        if (!rounded || !rounded->counted || !within_counted_bound(rounded->hundredths))
            return x;
        std::int64_t near = 0;
        const Form form = rounded->value == x.value   ? Form::hundredths
                          : near_hundredths(x, near) ? Form::near
                                                     : Form::rounds_to;
        return {x.value, rounded->hundredths, form};
    }

    // The whole hundredths nearest a float lying at most 0.003 from them.
    static bool near_hundredths(const Real &x, std::int64_t &hundredths) noexcept
    {
        if (x.form == Form::near) {
            hundredths = x.hundredths;
            return true;
        }
        if (x.counted() || x.whole() || !(std::fabs(x.value) < 0x1p36))
            return false;
        const double p = x.value * 100.0;
        constexpr double shifter = 0x1.8p52;
        const double n = p >= 0 ? (p + shifter) - shifter : (p - shifter) + shifter;
        hundredths = static_cast<std::int64_t>(n);
        return std::fabs(p - n) <= 0.3;
    }

    // a ± b as a float, which rounds to the sum of the hundredths whenever
    // both stand for hundredths, or one does and the other lies near them:
    // all errors together stay below half a hundredth.
    static Real sum(double value, const Real &a, const Real &b, std::int64_t sign) noexcept
    {
        std::int64_t near = 0;
        if (a.counted()) {
            if (b.counted())
                return {value, a.hundredths + sign * b.hundredths, Form::rounds_to};
            if (near_hundredths(b, near))
                return {value, a.hundredths + sign * near, Form::rounds_to};
        }
        else if (b.counted() && near_hundredths(a, near))
            return {value, near + sign * b.hundredths, Form::rounds_to};
        return floating(value);
    }

    Real base_unit_;
    Real level_stake_;
};

} // namespace tarnix
