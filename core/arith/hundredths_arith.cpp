#include "arith/hundredths_arith.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace tarnix {
namespace {

// A counted balance as a float: its value is the same as the int's.
Real balance_of(std::int64_t hundredths) noexcept
{
    return {static_cast<double>(hundredths) / 100.0, hundredths, Real::Form::hundredths};
}

// The least counted balance for which `holds` is true, `holds` being false
// below some balance and true from it on; one past the range if it never
// holds.  Nothing if the estimate is further off than it can be.
template <class Holds>
std::optional<std::int64_t> least_balance(double estimate, Holds holds)
{
    constexpr auto bound = static_cast<double>(counted_bound);
    if (!(estimate > -bound))
        estimate = -bound;
    if (!(estimate < bound))
        estimate = bound;
    auto h = static_cast<std::int64_t>(std::ceil(estimate));
    for (int step = 0; step < 64; ++step) {
        if (h > -counted_bound && holds(h - 1))
            --h;
        else if (h < counted_bound && !holds(h))
            ++h;
        else
            return h;
    }
    return std::nullopt;
}

// The distance from |x| to the next double up.
double spacing(double x) noexcept
{
    x = std::fabs(x);
    return std::nextafter(x, HUGE_VAL) - x;
}

// Whether round(b + x, 2) is b plus `hundredths` for every counted balance b
// below `reach` in magnitude.  Such a b lies within half a spacing of its
// hundredths, the sum within half a spacing more, and 100x is computed to
// within a spacing: with all of it (twice over) the exact sum stays short
// of the half hundredth where the rounding could turn.  Much wider than
// being near the hundredths everywhere up to the counted bound: a return
// 0.4 hundredths off, as 36 × 0.111 = 3.996 is, moves balances below a few
// thousand alike.
bool adds_alike_below(const Real &x, std::int64_t hundredths, double reach) noexcept
{
    const double off = std::fabs(x.value * 100.0 - static_cast<double>(hundredths));
    const double slack = 50.0 * (spacing(reach) + spacing(reach + std::fabs(x.value))) +
                         spacing(100.0 * x.value);
    return off + 2 * slack < 0.5;
}

} // namespace

HundredthsArith::HundredthsArith(Real base_unit, Real initial_balance, Real goal, Real max_loss)
    : real_(base_unit), multiple_form_(base_unit.whole() ? Form::counted_whole : Form::counted)
{
    if (!initial_balance.counted() || !goal.counted() || !max_loss.counted() ||
        !std::isfinite(base_unit.value) || base_unit.value == 0)
        return;
    try {
        loss_floor_ = real_.minus(initial_balance, max_loss);
        target_ = real_.plus(initial_balance, goal);
        tabulate(2);
        usable_ = levels_ >= 2;
    }
    catch (const NeedsWiderNumbers &) {
        usable_ = false;
    }
}

void HundredthsArith::tabulate(std::int64_t levels) const
{
    // No stake beyond the distance between the limits can fit; the tables
    // go a few levels past the first stake that far, as long as all they
    // hold is counted.  Levels are added as sessions come to them: most
    // calls need two.
    const double floor = loss_floor_.value;
    const double reach = 4.0 * (std::fabs(target_.value) + std::fabs(floor)) + 1.0;
    const Real zero = balance_of(0);
    for (std::int64_t k = levels_; k < std::min(levels, last_); ++k) {
        for (std::int64_t c = 0; c < chains; ++c) {
            const auto i = static_cast<std::size_t>(c * max_levels + k);
            try {
                const Real value = real_.scaled(real_.base_times(chain_multiples[c]),
                                                static_cast<long>(k + 1));
                const Real rounded = real_.round(value);
                auto from = least_balance((floor + value.value) * 100.0, [&](std::int64_t h) {
                    return real_.fits(balance_of(h), value, loss_floor_);
                });
                if (!rounded.counted() || !from)
                    throw NeedsWiderNumbers{};
                const Real sum = real_.plus(zero, value);
                values_[i] = value;
                rounded_[i] = rounded.hundredths;
                fits_from_[i] = *from;
                // Balances lie within the reach: a stake is taken only where
                // the level's stake fits, and no stake fits beyond the
                // distance between the limits, four times it after a ninth
                // six-line hit.
                adds_counted_[i] = ((sum.counted() || sum.form == Real::Form::rounds_to) &&
                                    sum.hundredths == rounded.hundredths) ||
                                   adds_alike_below(value, rounded.hundredths, 2 * reach);
                if (c == 0 && std::fabs(value.value) > reach && last_ == max_levels)
                    last_ = k + 3;
            }
            catch (const NeedsWiderNumbers &) {
                last_ = k;
                return;
            }
        }
        levels_ = k + 1;
    }
}

bool HundredthsArith::extend(std::int64_t levels) const
{
    tabulate(levels);
    return levels <= levels_;
}

Real HundredthsArith::real(Amount x) const
{
    switch (x.form) {
    case Form::counted_whole:
        return RealArith::integer(static_cast<double>(x.n / 100));
    case Form::counted:
        return balance_of(x.n);
    case Form::multiple:
        return values_[static_cast<std::size_t>(x.n)];
    case Form::loss_floor:
        return loss_floor_;
    case Form::target:
        break;
    }
    return target_;
}

Hundredths HundredthsArith::from_real(Real x)
{
    if (!x.counted())
        throw NeedsWiderNumbers{};
    return counted(x);
}

Hundredths HundredthsArith::as_limit(Real x) const
{
    // Of all limits, the tables know only the loss floor and the target.
    const Form which = x.value == loss_floor_.value && x.whole() == loss_floor_.whole()
                           ? Form::loss_floor
                       : x.value == target_.value && x.whole() == target_.whole() ? Form::target
                                                                                   : Form::counted;
    if (which == Form::counted)
        throw NeedsWiderNumbers{};
    auto least = least_balance(x.value * 100.0,
                               [&](std::int64_t h) { return real_.at_least(balance_of(h), x); });
    if (!least)
        throw NeedsWiderNumbers{};
    return {*least, which};
}

Hundredths HundredthsArith::plus(Amount a, Amount b) const
{
    return as_limit(real_.plus(real(a), real(b)));
}

Hundredths HundredthsArith::minus(Amount a, Amount b) const
{
    return as_limit(real_.minus(real(a), real(b)));
}

Hundredths HundredthsArith::round_slowly(Amount x) const { return from_real(real_.round(real(x))); }

Hundredths HundredthsArith::rounded_minus_slowly(Amount a, Amount b) const
{
    return from_real(real_.rounded_minus(real(a), real(b)));
}

Hundredths HundredthsArith::rounded_plus_slowly(Amount a, Amount b) const
{
    return from_real(real_.rounded_plus(real(a), real(b)));
}

bool HundredthsArith::at_least_slowly(Amount a, Amount b) const
{
    return real_.at_least(real(a), real(b));
}

bool HundredthsArith::below_slowly(Amount a, Amount b) const
{
    return real_.below(real(a), real(b));
}

bool HundredthsArith::fits_slowly(Amount balance, Amount stake, Amount floor) const
{
    return real_.fits(real(balance), real(stake), real(floor));
}

bool HundredthsArith::falls_below_slowly(Amount balance, Amount stake, Amount floor) const
{
    return real_.falls_below(real(balance), real(stake), real(floor));
}

} // namespace tarnix
