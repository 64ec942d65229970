// Amounts of a session on ints and floats, counted in hundredths.  Every
// balance and every stake taken is what round(x, 2) left, so it stands for a
// whole number of hundredths, and from one rounding to the next only that
// number moves.  What else the rules form is a multiple of the base unit
// (29, 30 or 36 times it, times a power of 4), found once for all the
// sessions of a setting, together with what it rounds to and, for a stake,
// the least balance from which it still fits above the loss floor.  Compared
// with a limit, a balance is compared with the least balance that reaches
// it.  So the loop forms no double at all, and every answer is the one the
// doubles (as `RealArith` holds them) would give; whatever the tables do not
// cover is computed on those doubles, or throws `NeedsWiderNumbers`.
#pragma once

#include "arith/native_arith.h"

#include <array>
#include <cstdint>
#include <optional>

namespace tarnix {

struct Hundredths {
    // The form keeps the interpreter's type: an amount is an int where it is
    // formed from ints only, as the bits of the counted forms say when or-ed
    // together.  The form takes a whole word, so that an amount passes in
    // two registers with nothing to assemble.
    enum class Form : std::uint64_t {
        counted_whole = 0, // `n` hundredths, below counted_bound, of an int
        counted = 1,       // `n` hundredths, below counted_bound, of a float
        multiple = 2,      // `n` is the multiple's entry in the tables
        loss_floor = 3,    // the unrounded sums of the settings, `n` the least
        target = 4,        // number of hundredths not below them
    };
    std::int64_t n;
    Form form;

    bool counted() const noexcept { return form <= Form::counted; }
};

class HundredthsArith {
public:
    using Amount = Hundredths;
    using Form = Hundredths::Form;
    static constexpr bool side_effect_free = true;
    static constexpr Holding holding = Holding::by_reference;

    // The settings as RealArith has them: the base unit as given, the
    // others rounded.  Check `usable()` before anything else.
    HundredthsArith(Real base_unit, Real initial_balance, Real goal, Real max_loss);
    // Its tables are filled only as far as they are used: never copied.
    HundredthsArith(const HundredthsArith &) = delete;
    HundredthsArith &operator=(const HundredthsArith &) = delete;

    // Whether every setting is counted and the tables hold the first two
    // levels.
    bool usable() const noexcept { return usable_; }

    // Counts a rounded setting in hundredths.
    static Amount counted(Real x) noexcept
    {
        return {x.hundredths, x.whole() ? Form::counted_whole : Form::counted};
    }

    Amount base_times(BaseMultiple m) const noexcept
    {
        return {chain(m) * max_levels, Form::multiple};
    }
    Amount scaled(Amount x, long level) const
    {
        if (x.form != Form::multiple)
            throw NeedsWiderNumbers{};
        const std::int64_t entry_level = level_of(x) + (level - 1);
        if (entry_level >= levels_ && !extend(entry_level + 1))
            throw NeedsWiderNumbers{};
        return {x.n + (level - 1), Form::multiple};
    }
    Amount times4(Amount x) const
    {
        if (x.form == Form::multiple) {
            if (level_of(x) + 1 >= levels_ && !extend(level_of(x) + 2))
                throw NeedsWiderNumbers{};
            return {x.n + 1, Form::multiple};
        }
        if (!x.counted())
            throw NeedsWiderNumbers{};
        // Four times a double nearest a hundredth is the double nearest four
        // times it: a power of two.
        return checked({4 * x.n, x.form});
    }
    Amount round(Amount x) const
    {
        if (x.counted())
            return x;
        if (x.form == Form::multiple)
            return {rounded_[x.n], multiple_form_};
        return round_slowly(x);
    }
    // round(a − b) and round(a + b): with both counted, the difference of
    // the hundredths; a return lying near its hundredths moves a balance by
    // them.
    Amount rounded_minus(Amount a, Amount b) const
    {
        if (a.counted() && b.counted())
            return checked({a.n - b.n, joined(a.form, b.form)});
        return rounded_minus_slowly(a, b);
    }
    Amount rounded_plus(Amount a, Amount b) const
    {
        if (a.counted()) {
            if (b.counted())
                return checked({a.n + b.n, joined(a.form, b.form)});
            if (b.form == Form::multiple && adds_counted_[b.n])
                return checked({a.n + rounded_[b.n], joined(a.form, multiple_form_)});
        }
        return rounded_plus_slowly(a, b);
    }
    // Unrounded sums: only the loss floor and the target, formed once.
    Amount plus(Amount a, Amount b) const;
    Amount minus(Amount a, Amount b) const;
    Amount copy(Amount a) const noexcept { return a; }

    bool at_least(Amount a, Amount b) const
    {
        if (a.counted() && b.form >= Form::loss_floor)
            return a.n >= b.n;
        return at_least_slowly(a, b);
    }
    bool below(Amount a, Amount b) const
    {
        if (a.counted() && b.form >= Form::loss_floor)
            return a.n < b.n;
        return below_slowly(a, b);
    }
    // Two counted amounts are equal when their hundredths are, an int and a
    // float alike, as the interpreter compares them.
    bool equal(Amount a, Amount b) const
    {
        if (a.counted() && b.counted())
            return a.n == b.n;
        return real_.equal(real(a), real(b));
    }
    bool differs(Amount a, Amount b) const { return !equal(a, b); }
    bool base_is_zero() const noexcept { return real_.base_is_zero(); }
    // balance − stake ≥ floor, and balance − stake < floor
    bool fits(Amount balance, Amount stake, Amount floor) const
    {
        if (balance.counted() && stake.form == Form::multiple && floor.form == Form::loss_floor)
            return balance.n >= fits_from_[stake.n];
        return fits_slowly(balance, stake, floor);
    }
    bool falls_below(Amount balance, Amount stake, Amount floor) const
    {
        return falls_below_slowly(balance, stake, floor);
    }

    // For tables of sessions (session/automaton.h): a counted amount as its
    // hundredths, and whether adding or taking an amount moves every counted
    // balance by the same hundredths (the fast paths above).
    static constexpr std::int64_t units_bound = counted_bound;
    static std::optional<std::int64_t> units_of(Amount x) noexcept
    {
        if (!x.counted())
            return std::nullopt;
        return x.n;
    }
    static Amount with_units(std::int64_t units, Amount like) noexcept { return {units, like.form}; }
    bool adds_alike(Amount x) const noexcept
    {
        return x.counted() || (x.form == Form::multiple && adds_counted_[x.n]);
    }
    static bool subtracts_alike(Amount x) noexcept { return x.counted(); }

    // Returns the amount as RealArith holds it, the very same number.
    Real real(Amount x) const;

private:
    static constexpr int max_levels = 64;
    static constexpr int chains = 3;
    static constexpr BaseMultiple chain_multiples[chains] = {
        BaseMultiple::level_stake, BaseMultiple::six_line_return, BaseMultiple::hit_return};

    static constexpr std::int64_t chain(BaseMultiple m) noexcept
    {
        switch (m) {
        case BaseMultiple::level_stake:
            return 0;
        case BaseMultiple::six_line_return:
            return 1;
        case BaseMultiple::hit_return:
            break;
        }
        return 2;
    }

    static std::int64_t level_of(Amount multiple) noexcept
    {
        return static_cast<std::int64_t>(static_cast<std::uint64_t>(multiple.n) % max_levels);
    }
    // The form of a sum: an int only where both terms are ints.
    static Form joined(Form a, Form b) noexcept
    {
        return static_cast<Form>(static_cast<std::uint64_t>(a) | static_cast<std::uint64_t>(b));
    }

    static Amount checked(Amount x)
    {
        if (!within_counted_bound(x.n))
            throw NeedsWiderNumbers{};
        return x;
    }

    // These compute on the doubles, and are kept out of line so that the
    // loop's fast paths stay small.
    [[gnu::noinline, gnu::cold]] Amount round_slowly(Amount x) const;
    [[gnu::noinline, gnu::cold]] Amount rounded_minus_slowly(Amount a, Amount b) const;
    [[gnu::noinline, gnu::cold]] Amount rounded_plus_slowly(Amount a, Amount b) const;
    [[gnu::noinline, gnu::cold]] bool at_least_slowly(Amount a, Amount b) const;
    [[gnu::noinline, gnu::cold]] bool below_slowly(Amount a, Amount b) const;
    [[gnu::noinline, gnu::cold]] bool fits_slowly(Amount balance, Amount stake,
                                                  Amount floor) const;
    [[gnu::noinline, gnu::cold]] bool falls_below_slowly(Amount balance, Amount stake,
                                                         Amount floor) const;

    static Amount from_real(Real x);
    Amount as_limit(Real x) const;
    // Fills the tables up to `levels` levels, or as many as there are;
    // extend() says whether they reach that far.
    void tabulate(std::int64_t levels) const;
    [[gnu::noinline, gnu::cold]] bool extend(std::int64_t levels) const;

    RealArith real_;
    Real loss_floor_{}, target_{}; // as RealArith forms them
    Form multiple_form_;           // whether the base unit's multiples are ints
    bool usable_ = false;
    // The tables grow by levels as sessions need them, up to the last level
    // that can be tabled (known once the tables come to it): the same
    // numbers whenever they are formed, so a `const` arithmetic may add them.
    mutable std::int64_t levels_ = 0;
    mutable std::int64_t last_ = max_levels;
    // By entry: chain × max_levels + level − 1, a chain for each
    // BaseMultiple: 29 (stakes), 30 and 36 (returns) times the base unit.
    using Table = std::array<std::int64_t, chains * max_levels>;
    mutable std::array<Real, chains * max_levels> values_;
    mutable Table rounded_;   // round(value, 2), in hundredths
    mutable Table fits_from_; // the least balance with balance − value ≥ the floor
    // Whether any counted balance plus the value rounds to the balance plus
    // the rounded value.
    mutable std::array<bool, chains * max_levels> adds_counted_;
};

} // namespace tarnix
