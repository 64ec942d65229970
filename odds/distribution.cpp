#include "distribution.h"

#include "endings.h"
#include "pyref.h"

#include <algorithm>
#include <barrier>
#include <cfloat>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace tarnix::odds {
namespace {

// Probabilities below this are no balance a player need reckon with.
constexpr double worth_reckoning = 1e-9;

// The lattice indices at which a session from the start can end, by the
// chain's moves alone: visits below what the certificate resolves may be 0.
std::vector<std::int64_t> reachable_ends(const Chain &chain)
{
    const std::int64_t n = chain.balances;
    const auto small = static_cast<std::int64_t>(chain.small.size());
    std::vector<char> seen(static_cast<std::size_t>(n * small), 0);
    std::vector<std::int64_t> ends, todo{chain.start_index * small + chain.start_state};
    seen[static_cast<std::size_t>(todo.back())] = 1;
    while (!todo.empty()) {
        const std::int64_t at = todo.back();
        todo.pop_back();
        const std::int64_t i = at / small;
        for (const Move &m : chain.small[static_cast<std::size_t>(at % small)].moves) {
            const std::int64_t j = i + m.shift;
            if (j >= n || m.next < 0 ||
                j < chain.small[static_cast<std::size_t>(m.next)].live_from) {
                ends.push_back(j);
                continue;
            }
            const std::int64_t to = j * small + m.next;
            if (!seen[static_cast<std::size_t>(to)]) {
                seen[static_cast<std::size_t>(to)] = 1;
                todo.push_back(to);
            }
        }
    }
    return ends;
}

// The final balances from the endings: each lattice index's mass, summed in
// long double so that a million terms lose less than 1e-13 together.
void add_final_balances(const SolvedChain &solved, double error_bound, Spread &spread)
{
    const Chain &chain = solved.chain;
    std::int64_t lowest = 0, highest = chain.balances;
    for (const SmallState &s : chain.small)
        for (const Move &m : s.moves) {
            lowest = std::min(lowest, std::max<std::int64_t>(s.live_from, 0) + m.shift);
            highest = std::max(highest, chain.balances + m.shift);
        }
    std::vector<long double> mass(static_cast<std::size_t>(highest - lowest + 1), 0.0L);
    std::int64_t terms = 0;
    for_each_ending(chain, solved.visits, [&](std::int64_t j, const Move &, double p) {
        mass[static_cast<std::size_t>(j - lowest)] += p;
        ++terms;
    });
    std::vector<char> reached(mass.size(), 0);
    for (std::int64_t j : reachable_ends(chain))
        reached[static_cast<std::size_t>(j - lowest)] = 1;
    long double total = 0, below_target = 0, balance_below = 0;
    for (std::size_t k = 0; k < mass.size(); ++k) {
        const double p = static_cast<double>(mass[k]);
        if (!reached[k])
            continue;
        const std::int64_t j = static_cast<std::int64_t>(k) + lowest;
        const std::int64_t units = solved.low + j * solved.step;
        spread.final_balances.emplace_back(units, p);
        total += mass[k];
        if (j < chain.balances) {
            below_target += mass[k];
            balance_below += mass[k] * static_cast<long double>(units);
        }
    }
    if (below_target > 0)
        spread.mean_if_missed = static_cast<double>(balance_below / below_target);
    spread.worst_balance = spread.final_balances.front().first;
    for (const auto &[units, p] : spread.final_balances)
        if (p > worth_reckoning) {
            spread.worst_balance = units;
            break;
        }
    // The visits' certificate bounds the total's distance from 1 (the
    // chance to end at all is 1 from every state); the sums add their own.
    const long double rounding = static_cast<long double>(terms + mass.size()) *
                                 std::numeric_limits<long double>::epsilon() * total;
    spread.balance_mass_error = error_bound +
                                static_cast<double>(rounding) + DBL_EPSILON;
}

// The states' distribution carried forward one spin at a time: what a spin
// takes out of it is the probability that a session has exactly that many.
// Each state's next mass is what its arrivals bring from the last, so that
// stretches of balances are carried forward apart, on several threads.
class Spins {
public:
    explicit Spins(const Chain &chain)
        : chain_(chain), small_(static_cast<std::int64_t>(chain.small.size())),
          arrivals_(chain.small.size()),
          now_(static_cast<std::size_t>(chain.balances * small_), 0.0), next_(now_.size(), 0.0)
    {
        const std::int64_t n = chain.balances;
        for (std::size_t k = 0; k < chain.small.size(); ++k)
            for (const Move &m : chain.small[k].moves)
                if (m.next >= 0) {
                    const std::int64_t from = std::max<std::int64_t>(chain.small[k].live_from, 0);
                    arrivals_[static_cast<std::size_t>(m.next)].push_back(
                        {m.probability, m.shift, static_cast<std::int64_t>(k), from, n - from});
                }
        std::size_t most = 0;
        for (const auto &in : arrivals_)
            most = std::max(most, in.size());
        // Each sum errs by at most (terms + 1) ε of what it carries, and each
        // probability by ε of itself.
        per_spin_ = (static_cast<double>(most) + 3) * DBL_EPSILON * 1.01;
        now_[static_cast<std::size_t>(chain.start_index * small_ + chain.start_state)] = 1;
    }

    // The mass of states from balance `begin` to `end` after the next spin.
    double carry(std::int64_t begin, std::int64_t end)
    {
        double going = 0;
        const double *now = now_.data();
        for (std::int64_t j = begin; j < end; ++j)
            for (std::int64_t k = 0; k < small_; ++k) {
                const SmallState &s = chain_.small[static_cast<std::size_t>(k)];
                if (j < s.live_from)
                    continue;
                double sum = 0;
                for (const Arrival &a : arrivals_[static_cast<std::size_t>(k)]) {
                    const std::int64_t i = j - a.shift;
                    if (static_cast<std::uint64_t>(i - a.from) < static_cast<std::uint64_t>(a.span))
                        sum += now[i * small_ + a.origin] * a.probability;
                }
                next_[static_cast<std::size_t>(j * small_ + k)] = sum;
                going += sum;
            }
        return going;
    }
    void advance() { now_.swap(next_); }

    std::int64_t balances() const noexcept { return chain_.balances; }
    double slots() const noexcept { return static_cast<double>(now_.size()); }
    // A bound on the rounding of one spin, relative to what it carries.
    double per_spin() const noexcept { return per_spin_; }

private:
    struct Arrival {
        double probability;
        std::int64_t shift, origin;
        std::int64_t from, span; // the balances where the origin is a state
    };
    const Chain &chain_;
    std::int64_t small_;
    std::vector<std::vector<Arrival>> arrivals_;
    std::vector<double> now_, next_;
    double per_spin_ = 0;
};

// `spins` spins of `carried`, on `threads` threads over stretches of the
// balances; the mass still going after each, in `going`.
void carry_spins(Spins &carried, int threads, int spins, std::vector<double> &going)
{
    const std::int64_t n = carried.balances();
    std::vector<double> part(static_cast<std::size_t>(threads), 0.0);
    std::barrier sync(threads, [&]() noexcept {
        double sum = 0;
        for (double x : part)
            sum += x;
        going.push_back(sum);
        carried.advance();
    });
    auto work = [&](int t) {
        const std::int64_t begin = n * t / threads, end = n * (t + 1) / threads;
        for (int k = 0; k < spins; ++k) {
            part[static_cast<std::size_t>(t)] = carried.carry(begin, end);
            sync.arrive_and_wait();
        }
    };
    std::vector<std::thread> helpers;
    for (int t = 1; t < threads; ++t)
        helpers.emplace_back(work, t);
    work(0);
    for (std::thread &helper : helpers)
        helper.join();
}

void add_spins(const Chain &chain, double tail, const char *function, Spread &spread)
{
    Spins carried(chain);
    // Threads only where a spin has enough to carry.
    const int threads = carried.slots() < 2e5
                            ? 1
                            : static_cast<int>(std::clamp(std::thread::hardware_concurrency(),
                                                          1u, 8u));
    const double points[] = {0.5, 0.9, 0.99};
    long long *quantiles[] = {&spread.spins_median, &spread.spins_90, &spread.spins_99};
    int found = 0;
    long long spin = 0;
    double rounding = 0;
    std::vector<double> going;
    for (;;) {
        // Some spins at a time without the interpreter's lock, then a look
        // at pending signals.
        going.clear();
        Py_BEGIN_ALLOW_THREADS
        carry_spins(carried, threads, 32, going);
        Py_END_ALLOW_THREADS
        double left = 1;
        for (double still : going) {
            ++spin;
            rounding += carried.per_spin();
            while (found < 3 && 1 - still >= points[found])
                *quantiles[found++] = spin;
            left = still + rounding;
        }
        if (found == 3 && left <= tail) {
            spread.spins_tail = left;
            return;
        }
        if (PyErr_CheckSignals() < 0)
            throw PythonError{};
        if (static_cast<double>(spin) * carried.slots() > spins_work) {
            if (found == 3) {
                spread.spins_tail = left; // what the budget leaves: more than asked
                return;
            }
            refuse("%s(): the sessions of this setting last too long to count their spins: "
                   "after %lld spins %.3g of them are still going",
                   function, spin, going.back());
        }
    }
}

} // namespace

Spread spread_of(const SolvedChain &solved, double error_bound, double tail,
                 const char *function, bool with_spins)
{
    Spread spread;
    add_final_balances(solved, error_bound, spread);
    spread.with_spins = with_spins;
    if (with_spins)
        add_spins(solved.chain, tail, function, spread);
    return spread;
}

Spread spread_at_once(std::int64_t balance, bool won, bool with_spins)
{
    Spread spread;
    spread.with_spins = with_spins;
    spread.final_balances.emplace_back(balance, 1.0);
    if (!won)
        spread.mean_if_missed = static_cast<double>(balance);
    spread.worst_balance = balance;
    return spread;
}

} // namespace tarnix::odds
