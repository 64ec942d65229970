// Amounts held natively, where that is exactly the interpreter's arithmetic:
// 64-bit integers for sessions in whole numbers, and doubles for floats
// (with whole numbers among them, as the interpreter mixes them).  Where a
// result would leave what the representation holds exactly, the operation
// throws `NeedsWiderNumbers` before anything is assigned, and the caller goes
// on with interpreter objects.
#pragma once

#include "exact_round.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace tarnix {

struct NeedsWiderNumbers {};

class Int64Arith {
public:
    using Amount = std::int64_t;

    explicit Int64Arith(Amount base_unit) noexcept : base_unit_(base_unit) {}

    Amount base_unit() const noexcept { return base_unit_; }
    Amount base_times(long c) const { return product(c, base_unit_); }
    Amount scaled(Amount x, long level) const
    {
        const long exponent = level - 1;
        if (x == 0)
            return 0;
        if (exponent > 30)
            throw NeedsWiderNumbers{};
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
    Amount copy(Amount a) const noexcept { return a; }

    bool at_least(Amount a, Amount b) const noexcept { return a >= b; }
    bool below(Amount a, Amount b) const noexcept { return a < b; }
    bool base_is_zero() const noexcept { return base_unit_ == 0; }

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

// A number as the interpreter has it: a float, or an int held exactly in a
// double (below 2^53, so that sums and products of ints stay exact and
// comparisons with floats are the interpreter's exact ones).
struct Real {
    double value;
    bool whole; // an int of the interpreter's, not a float
};

class RealArith {
public:
    using Amount = Real;

    explicit RealArith(Real base_unit) noexcept : base_unit_(base_unit) {}

    static Real integer(double value)
    {
        if (!(std::fabs(value) < 0x1p53))
            throw NeedsWiderNumbers{};
        return {value, true};
    }
    static Real floating(double value) noexcept { return {value, false}; }

    Real base_unit() const noexcept { return base_unit_; }
    Real base_times(long c) const
    {
        return result(static_cast<double>(c) * base_unit_.value, base_unit_.whole);
    }
    Real scaled(Real x, long level) const
    {
        // 4^(level − 1) as a double: exact up to 4^511; beyond that an int
        // times it is no longer held, and a float times it overflows the
        // conversion, which only the interpreter reports.
        const long exponent = level - 1;
        if (exponent > 511)
            throw NeedsWiderNumbers{};
        const double power =
            std::bit_cast<double>(static_cast<std::uint64_t>(1023 + 2 * exponent) << 52);
        return result(x.value * power, x.whole);
    }
    Real times4(Real x) const { return result(4.0 * x.value, x.whole); }
    Real round(Real x) const
    {
        if (x.whole)
            return x;
        auto rounded = round_hundredths(x.value);
        if (!rounded)
            throw NeedsWiderNumbers{};
        return floating(*rounded);
    }
    Real plus(Real a, Real b) const { return result(a.value + b.value, a.whole && b.whole); }
    Real minus(Real a, Real b) const { return result(a.value - b.value, a.whole && b.whole); }
    Real copy(Real a) const noexcept { return a; }

    bool at_least(Real a, Real b) const noexcept { return a.value >= b.value; }
    bool below(Real a, Real b) const noexcept { return a.value < b.value; }
    bool base_is_zero() const noexcept { return base_unit_.value == 0; }

private:
    static Real result(double value, bool whole) { return whole ? integer(value) : floating(value); }

    Real base_unit_;
};

} // namespace tarnix
