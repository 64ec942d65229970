// Where the sessions of a solved chain end, from its visits.
#pragma once

#include "chain_solver.h"

#include <algorithm>
#include <cstdint>
#include <span>

namespace tarnix::odds {

// Calls f(j, move, mass) for every move of every state that leaves the
// chain: `j` the lattice index it ends at (from chain.balances on, the goal
// is reached), `mass` the state's visits times the move's probability.
template <class F>
void for_each_ending(const Chain &chain, std::span<const double> visits, F &&f)
{
    const std::int64_t n = chain.balances;
    const auto small = static_cast<std::int64_t>(chain.small.size());
    for (std::int64_t k = 0; k < small; ++k) {
        const SmallState &s = chain.small[static_cast<std::size_t>(k)];
        for (const Move &m : s.moves) {
            const std::int64_t next_from =
                m.next < 0 ? n : chain.small[static_cast<std::size_t>(m.next)].live_from;
            // It ends below the next state's first balance, or past the last.
            const std::int64_t from = std::max<std::int64_t>(s.live_from, 0);
            auto ends = [&](std::int64_t begin, std::int64_t end) {
                for (std::int64_t i = std::max(begin, from); i < std::min(end, n); ++i)
                    f(i + m.shift, m, visits[static_cast<std::size_t>(i * small + k)] * m.probability);
            };
            ends(from, std::min(next_from, n) - m.shift); // i + shift < next_from
            ends(n - m.shift, n);                         // i + shift ≥ n
        }
    }
}

} // namespace tarnix::odds
