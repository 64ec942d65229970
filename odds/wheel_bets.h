// The standard bets of a single-zero wheel, written once: how many of the 37
// numbers each covers and what it pays.  A plan of one bet a spin chooses
// among them.
#pragma once

#include <array>

namespace tarnix::odds {

struct WheelBet {
    const char *name;
    int covers; // numbers of the 37
    int pays;   // to 1: a win returns the stake and `pays` times it
};

inline constexpr int wheel_numbers = 37;

// From the even chance up to the straight up.  Among bets equally good in a
// pass of the search, the first in this order is taken, at its smallest
// stake.
inline constexpr std::array<WheelBet, 7> wheel_bets{{
    {"even chance", 18, 1},
    {"dozen", 12, 2},
    {"six line", 6, 5},
    {"corner", 4, 8},
    {"street", 3, 11},
    {"split", 2, 17},
    {"straight up", 1, 35},
}};

inline constexpr int even_chance = 0;

namespace wheel_detail {

constexpr bool every_bet_returns_36_numbers_worth()
{
    for (const WheelBet &bet : wheel_bets)
        if (bet.covers * (bet.pays + 1) != wheel_numbers - 1)
            return false;
    return true;
}

constexpr int largest_pay()
{
    int most = 0;
    for (const WheelBet &bet : wheel_bets)
        most = bet.pays > most ? bet.pays : most;
    return most;
}

} // namespace wheel_detail

// Every bet loses exactly one 37th of its stake on average: the balance
// falls by at least a chip's 37th a spin whatever a plan does.  The bounds
// of the ceiling rest on that.
static_assert(wheel_detail::every_bet_returns_36_numbers_worth());
static_assert(wheel_bets[even_chance].pays == 1);

inline constexpr int largest_pay = wheel_detail::largest_pay();
static_assert(largest_pay == 35);

} // namespace tarnix::odds
