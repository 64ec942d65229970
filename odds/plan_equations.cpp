/*
 * Solves the linear equations of one plan for three quantities: the chance of reaching the target,
 * the expected spins and the expected chips staked. The constructor measures how far the plan's
 * steps reach and from that picks the method that chance and figures then use. With a narrow band,
 * the matrix is factored once into a shared band and each quantity costs one substitution;
 * otherwise repeated sweeps over the listed balances draw on the caller's budget. The widths, the
 * list and the band all describe the plan as it stood at construction, so a changed plan needs a
 * new object.
 */
#include "plan_equations.h"

#include "wheel_bets.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarnix::odds {
namespace {

// Elimination costs about rows × below × above; beyond this much, or this
// many doubles of band (500 MB), sweeps are used.  Long sessions of small
// stakes are where sweeps are slowest, and their bands are narrow.
constexpr double most_elimination = 4e8;
constexpr double most_band_doubles = 6.25e7;

// Sweeps end once no value moves by more than this, or once the changes
// have stopped shrinking at the level of the values' rounding.
constexpr double settled = 0x1p-53;
constexpr double rounding_level = 0x1p-46;
constexpr int stalled_sweeps = 20;

} // namespace

PlanEquations::PlanEquations(const ChipLattice &lattice, const Plan &plan, Scope scope)
    : l_(lattice), plan_(plan)
{
    // Steps that end at 0 or at the target meet known values and do not widen the band. With a
    // target of 10, an even bet of 4 at balance 4 loses to 0 and wins to 8: it leaves below_ alone
    // and raises above_ to at least 4.
    for (std::int64_t x = 1; x < l_.target; ++x) {
        const Step s = step(x);
        if (s.down >= 1)
            below_ = std::max(below_, x - s.down);
        if (s.up < l_.target)
            above_ = std::max(above_, s.up - x);
    }
    // The products are taken in doubles because they could overflow 64-bit integers. With a
    // million rows and both widths 20, the work is just 4e8 and the band 4.1e7 doubles, so
    // elimination is chosen; with both widths 21 it is not.
    const double rows = static_cast<double>(l_.target);
    narrow_ =
        rows * static_cast<double>(below_) * static_cast<double>(above_) <= most_elimination &&
        rows * static_cast<double>(below_ + above_ + 1) <= most_band_doubles;
    if (narrow_ || scope == Scope::every_balance) {
        balances_.resize(static_cast<std::size_t>(l_.target - 1));
        for (std::int64_t x = 1; x < l_.target; ++x)
            balances_[static_cast<std::size_t>(x - 1)] = x;
        return;
    }
    // Follows losses and wins from the start, marking a balance before it is queued so that each
    // is queued once. Scanning the marks afterwards gives the ascending order that the alternating
    // sweeps rely on.
    std::vector<char> reached(static_cast<std::size_t>(l_.target), 0);
    std::vector<std::int64_t> todo{l_.start};
    reached[static_cast<std::size_t>(l_.start)] = 1;
    while (!todo.empty()) {
        const Step s = step(todo.back());
        todo.pop_back();
        for (std::int64_t y : {s.down, s.up})
            if (y > 0 && y < l_.target && !reached[static_cast<std::size_t>(y)]) {
                reached[static_cast<std::size_t>(y)] = 1;
                todo.push_back(y);
            }
    }
    for (std::int64_t x = 1; x < l_.target; ++x)
        if (reached[static_cast<std::size_t>(x)])
            balances_.push_back(x);
}

PlanEquations::Step PlanEquations::step(std::int64_t x) const noexcept
{
    const auto i = static_cast<std::size_t>(x);
    const WheelBet &b = wheel_bets[plan_.bet[i]];
    const std::int64_t s = plan_.stake[i];
    // A win is cut at the target, so vectors of target + 1 values are long enough for every read
    // of `up`.
    return {x - s, std::min(x + b.pays * s, l_.target),
            static_cast<double>(b.covers) / wheel_numbers,
            static_cast<double>(wheel_numbers - b.covers) / wheel_numbers};
}

double PlanEquations::constant(Quantity q, std::int64_t x) const noexcept
{
    switch (q) {
    case Quantity::chance:
        return 0;
    case Quantity::spins:
        return 1;
    case Quantity::staked:
        return plan_.stake[static_cast<std::size_t>(x)];
    }
    return 0;
}

// Row x of I − P holds columns x − below .. x + above; balance 0 and the
// target are not unknowns.  Rows are eliminated in order; a row's
// multipliers take the place of the entries they remove.
void PlanEquations::eliminate()
{
    // A filled band is already factored; eliminating it again would take the stored multipliers
    // for matrix entries.
    if (!band_.empty())
        return;
    const std::int64_t width = below_ + above_ + 1;
    // Row 0 is allocated but unused, so that a balance is its own row number. The diagonal sits at
    // offset below_: with widths 2 and 3, row 5 column 4 is at 5·6 + 4 − 5 + 2 = 31.
    band_.assign(static_cast<std::size_t>(l_.target * width), 0.0);
    auto at = [&](std::int64_t row, std::int64_t column) -> double & {
        return band_[static_cast<std::size_t>(row * width + column - row + below_)];
    };
    for (std::int64_t x = 1; x < l_.target; ++x) {
        const Step s = step(x);
        at(x, x) = 1;
        if (s.down >= 1)
            at(x, s.down) -= s.lose;
        if (s.up < l_.target)
            at(x, s.up) -= s.win;
    }
    for (std::int64_t k = 1; k < l_.target; ++k) {
        const double pivot = at(k, k);
        // Without row exchanges nothing outside the band ever fills in, so these limits reach
        // every entry the pivot affects.
        const std::int64_t last_row = std::min(l_.target - 1, k + below_);
        const std::int64_t last_column = std::min(l_.target - 1, k + above_);
        for (std::int64_t i = k + 1; i <= last_row; ++i) {
            double &entry = at(i, k);
            if (entry == 0)
                continue;
            const double factor = entry / pivot;
            entry = factor;
            for (std::int64_t j = k + 1; j <= last_column; ++j)
                at(i, j) -= factor * at(k, j);
        }
    }
}

void PlanEquations::solve_band(Quantity q, std::vector<double> &y) const
{
    const std::int64_t width = below_ + above_ + 1;
    auto at = [&](std::int64_t row, std::int64_t column) {
        return band_[static_cast<std::size_t>(row * width + column - row + below_)];
    };
    // The value at the target is known, so its term moves to the right-hand side. A winning step
    // there with 18 of 37 numbers adds 18/37 for the chance and nothing for spins or staked; a
    // loss to 0 adds nothing for any quantity.
    const double beyond = q == Quantity::chance ? 1 : 0;
    for (std::int64_t x = 1; x < l_.target; ++x) {
        const Step s = step(x);
        y[static_cast<std::size_t>(x)] = constant(q, x) + (s.up >= l_.target ? s.win * beyond : 0);
    }
    // Repeats the row operations of eliminate() on the right-hand side, with the multipliers it
    // stored below the diagonal.
    for (std::int64_t i = 1; i < l_.target; ++i) {
        double sum = y[static_cast<std::size_t>(i)];
        for (std::int64_t j = std::max<std::int64_t>(1, i - below_); j < i; ++j)
            sum -= at(i, j) * y[static_cast<std::size_t>(j)];
        y[static_cast<std::size_t>(i)] = sum;
    }
    // Back substitution from the highest balance down, so the values to the right of the diagonal
    // are final when used.
    for (std::int64_t i = l_.target - 1; i >= 1; --i) {
        double sum = y[static_cast<std::size_t>(i)];
        const std::int64_t last = std::min(l_.target - 1, i + above_);
        for (std::int64_t j = i + 1; j <= last; ++j)
            sum -= at(i, j) * y[static_cast<std::size_t>(j)];
        y[static_cast<std::size_t>(i)] = sum / at(i, i);
    }
}

// Upwards and downwards in turn: a sweep up carries what losses bring
// along, one down what wins bring.  Changes are measured against the
// largest value.
void PlanEquations::sweep_until_settled(Quantity q, std::vector<double> &y, SweepBudget &budget,
                                        long most) const
{
    double least = HUGE_VAL;
    int stalled = 0;
    const auto n = static_cast<double>(balances_.size());
    for (long sweep = 0; sweep < most; ++sweep) {
        // The budget is checked for a whole sweep in advance, so `left` does not go below 0.
        // `made` also counts earlier solutions that shared this budget.
        if (budget.left < n)
            throw SessionsTooLong{budget.made};
        budget.left -= n;
        budget.made += n;
        double change = 0, largest = 0;
        const bool up = sweep % 2 == 0;
        for (std::size_t i = 0; i < balances_.size(); ++i) {
            const std::int64_t x = balances_[up ? i : balances_.size() - 1 - i];
            const Step s = step(x);
            const auto at = static_cast<std::size_t>(x);
            // Values are replaced in place, so balances later in the same sweep already use the
            // new ones.
            const double next = constant(q, x) + s.win * y[static_cast<std::size_t>(s.up)] +
                                s.lose * y[static_cast<std::size_t>(s.down)];
            change = std::max(change, std::fabs(next - y[at]));
            largest = std::max(largest, next);
            y[at] = next;
        }
        // Below 1 the change counts as it is, above 1 relative to the largest value: a change of
        // 2e-11 among values up to 2000 counts as 1e-14.
        const double relative = change / std::max(1.0, largest);
        if (relative <= settled)
            return;
        // Only a new least change resets the count. It keeps growing while changes are still above
        // the rounding level, so a long stall ends at the first sweep that is within that level
        // without setting a new least.
        if (relative < least) {
            least = relative;
            stalled = 0;
        }
        else if (++stalled >= stalled_sweeps && relative <= rounding_level)
            return;
    }
}

void PlanEquations::chance(std::vector<double> &v, SweepBudget &budget)
{
    // Sweeps read these end values but never write them, so they must be set first; `v` must be
    // longer than the target.
    std::fill(v.begin() + l_.target, v.end(), 1.0);
    v[0] = 0;
    if (direct()) {
        eliminate();
        solve_band(Quantity::chance, v);
    }
    else
        sweep_until_settled(Quantity::chance, v, budget, std::numeric_limits<long>::max());
}

void PlanEquations::rough_chance(std::vector<double> &v, SweepBudget &budget, long sweeps) const
{
    // Sweeps even where the band is narrow, leaving the band unbuilt. Running out of sweeps is no
    // error: `v` keeps what was reached.
    std::fill(v.begin() + l_.target, v.end(), 1.0);
    v[0] = 0;
    sweep_until_settled(Quantity::chance, v, budget, sweeps);
}

PlanFigures PlanEquations::figures(SweepBudget &budget)
{
    PlanFigures f;
    for (Quantity q : {Quantity::spins, Quantity::staked}) {
        // The zeros serve both as the fixed values at 0 and at the target and as the first guess
        // for sweeps.
        std::vector<double> y(static_cast<std::size_t>(l_.target) + 1, 0.0);
        if (direct()) {
            eliminate();
            solve_band(q, y);
        }
        else
            sweep_until_settled(q, y, budget, std::numeric_limits<long>::max());
        (q == Quantity::spins ? f.spins : f.staked) = y[static_cast<std::size_t>(l_.start)];
    }
    return f;
}

} // namespace tarnix::odds
