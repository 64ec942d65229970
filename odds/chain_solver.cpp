#include "chain_solver.h"

#include "pyref.h"

#include <algorithm>
#include <cfloat>

namespace tarnix::odds {
namespace {

// What is known of a state: the probabilities of the three results over the
// paths counted so far, and the expected spins and final balance over them.
struct Value {
    double yes, no, none, spins, final;
};

// The first state of each balance, and where the balances end.
std::vector<std::int64_t> offsets(const Chain &chain)
{
    std::vector<std::int64_t> at(static_cast<std::size_t>(chain.balances) + 1);
    std::size_t live = 0;
    std::int64_t total = 0;
    for (std::int64_t i = 0; i < chain.balances; ++i) {
        while (live < chain.small.size() && chain.small[live].live_from <= i)
            ++live;
        at[static_cast<std::size_t>(i)] = total;
        total += static_cast<std::int64_t>(live);
    }
    at.back() = total;
    return at;
}

} // namespace

std::int64_t Chain::states() const noexcept
{
    std::int64_t total = 0;
    for (const SmallState &s : small)
        total += std::max<std::int64_t>(0, balances - s.live_from);
    return total;
}

Solution solve(const Chain &chain, double tolerance, double max_work)
{
    const std::vector<std::int64_t> at = offsets(chain);
    const std::int64_t states = at.back();
    std::vector<Value> value(static_cast<std::size_t>(states), Value{0, 0, 0, 0, 0});
    const std::int64_t n = chain.balances;
    const auto start = static_cast<std::size_t>(at[static_cast<std::size_t>(chain.start_index)] +
                                                chain.start_state);
    Solution solution;
    for (;;) {
        // Downwards along the balance: a run of gains is followed in one sweep.
        for (std::int64_t i = n - 1; i >= 0; --i) {
            const std::int64_t first = at[static_cast<std::size_t>(i)];
            const std::int64_t live = at[static_cast<std::size_t>(i) + 1] - first;
            for (std::int64_t k = live - 1; k >= 0; --k) {
                const SmallState &s = chain.small[static_cast<std::size_t>(k)];
                Value v{0, 0, 0, 1, 0};
                double stay = 0;
                for (const Move &m : s.moves) {
                    const std::int64_t j = i + m.shift;
                    const double p = m.probability;
                    if (j >= n) {
                        v.yes += p;
                        v.final += p * static_cast<double>(j - chain.start_index);
                    }
                    else if (m.next < 0 ||
                             j < chain.small[static_cast<std::size_t>(m.next)].live_from) {
                        (j < s.no_below ? v.no : v.none) += p;
                        v.final += p * static_cast<double>(j - chain.start_index);
                    }
                    else if (m.shift == 0 && m.next == k)
                        stay += p;
                    else {
                        const Value &w =
                            value[static_cast<std::size_t>(at[static_cast<std::size_t>(j)] + m.next)];
                        v.yes += p * w.yes;
                        v.no += p * w.no;
                        v.none += p * w.none;
                        v.spins += p * w.spins;
                        v.final += p * w.final;
                    }
                }
                if (stay > 0) {
                    // A spin that changes nothing, repeated until it does not.
                    const double scale = 1 / (1 - stay);
                    v = {v.yes * scale, v.no * scale, v.none * scale, v.spins * scale,
                         v.final * scale};
                }
                value[static_cast<std::size_t>(first + k)] = v;
            }
        }
        ++solution.passes;
        const Value &s = value[start];
        // Each sum is of terms that are at most 1; their rounding errors,
        // a few units in the last place a sweep, count against the bound.
        const double rounding = 8 * DBL_EPSILON * static_cast<double>(solution.passes);
        solution.error_bound = std::max(0.0, 1 - (s.yes + s.no + s.none)) + rounding;
        if (solution.error_bound <= tolerance)
            break;
        if (PyErr_CheckSignals() < 0)
            throw PythonError{};
        if (static_cast<double>(solution.passes + 1) * static_cast<double>(states) > max_work) {
            PyErr_Format(PyExc_ValueError,
                         "exact_odds(): the sessions of this setting last too long to solve "
                         "exactly: after %ld sweeps over %lld states the results still leave "
                         "%.3g of the probability open",
                         solution.passes, static_cast<long long>(states), solution.error_bound);
            throw PythonError{};
        }
    }
    const Value &s = value[start];
    solution.yes = s.yes;
    solution.no = s.no;
    solution.none = s.none;
    solution.spins = s.spins;
    solution.final_shift = s.final;
    return solution;
}

} // namespace tarnix::odds
