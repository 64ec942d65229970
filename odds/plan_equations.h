// The equations of one plan on a lattice of chips and their solution: the
// chance of reaching the target from every balance, and the expected spins
// and chips staked.
//
// A plan's chain moves from x to x − s on a loss and to x + pays·s on a win.
// Each quantity y solves y(x) = c(x) + P(win)·y(up) + P(loss)·y(down), with
// y(0) = 0 and y fixed from the target on.  Where the plan's stakes are
// small these equations form a narrow band and are solved directly
// (elimination without pivoting, which I − P of a chain that always ends
// allows: it is a nonsingular M-matrix); elsewhere by Gauss-Seidel sweeps,
// which the large stakes of such plans keep short.  The chance is certified
// afterwards whichever way it was found.
#pragma once

#include "plan_solver.h"

#include <cstdint>
#include <vector>

namespace tarnix::odds {

// Thrown when the sweeps would exceed their budget: the sessions of the
// plans met last too long to solve by sweeps.
struct SessionsTooLong {
    double updates; // balance updates made before giving up
};

// Balance updates that the sweeps of one computation may make.
struct SweepBudget {
    double left;
    double made = 0;
};

// Whose equations are solved: every balance's, as the search needs, or only
// those of the balances the plan can reach from the start.  Those are
// often few, where sweeps over every balance would be slow: a plan that
// stakes the table maximum far from both ends walks up and down in strides
// of it, and sweeps need about the square of the strides across.
enum class Scope { every_balance, from_start };

class PlanEquations {
public:
    // Where the band is narrow enough to eliminate cheaply, the solutions
    // below eliminate it (once) and solve every balance whatever the scope.
    // Keeps references to the lattice and the plan.
    PlanEquations(const ChipLattice &lattice, const Plan &plan, Scope scope);

    // The plan's chance from every balance into `v` (padded: v[x] = 1 from
    // the target on); sweeps, if any, start from what `v` holds.
    void chance(std::vector<double> &v, SweepBudget &budget);

    // At most `sweeps` sweeps towards the chance from what `v` holds: enough
    // to tell which bets would improve a plan that is still changing.
    void rough_chance(std::vector<double> &v, SweepBudget &budget, long sweeps) const;

    // The expected spins and chips staked from the start.
    PlanFigures figures(SweepBudget &budget);

    bool direct() const noexcept { return narrow_; }

    // The multiply-adds of an elimination for each balance.
    double elimination_per_balance() const noexcept
    {
        return static_cast<double>(below_) * static_cast<double>(above_);
    }

    // The balances solved, ascending; the plan leads from them to no other
    // below the target but 0.
    const std::vector<std::int64_t> &balances() const noexcept { return balances_; }

private:
    enum class Quantity { chance, spins, staked };
    struct Step {
        std::int64_t down, up; // balances after a loss and after a win
        double win, lose;      // their probabilities
    };
    Step step(std::int64_t x) const noexcept;
    double constant(Quantity q, std::int64_t x) const noexcept;
    void eliminate();
    void solve_band(Quantity q, std::vector<double> &y) const;
    void sweep_until_settled(Quantity q, std::vector<double> &y, SweepBudget &budget,
                             long most) const;

    const ChipLattice &l_;
    const Plan &plan_;
    std::vector<std::int64_t> balances_;
    std::int64_t below_ = 0, above_ = 0; // the band's widths
    bool narrow_ = false;
    std::vector<double> band_;           // the eliminated rows, when direct
};

} // namespace tarnix::odds
