// The layout of the nine bets, written once: what each bet covers, stakes
// and returns.  The classes of the numbers, the returns per class, the
// multiples of the base unit the progression forms and the table positions
// the live session clicks are all derived from it.
#pragma once

#include <array>
#include <cstddef>

namespace tarnix {

// The three kinds of bet, in placing order.
enum class BetKind : unsigned char { straight_ups, six_lines, corners };

struct Bet {
    BetKind kind;
    std::array<int, 6> numbers; // the first `covers` count
    int covers;
    long stake_units;  // in level units
    long return_units; // when it wins, its own stake included

    constexpr int lowest() const { return numbers[0]; }
    constexpr int highest() const { return numbers[static_cast<std::size_t>(covers - 1)]; }
};

// Rows of a kind together, the kinds in placing order: the live session
// places them row by row, and a number is classified by testing the rows in
// this order.
inline constexpr Bet layout[] = {
    // kind                  numbers                    covers  stake  return
    {BetKind::straight_ups,  {0},                       1,      1,     36},
    {BetKind::straight_ups,  {12},                      1,      1,     36},
    {BetKind::straight_ups,  {19},                      1,      1,     36},
    {BetKind::six_lines,     {1, 2, 3, 4, 5, 6},        6,      5,     30},
    {BetKind::six_lines,     {31, 32, 33, 34, 35, 36},  6,      5,     30},
    {BetKind::corners,       {7, 8, 10, 11},            4,      4,     36},
    {BetKind::corners,       {14, 15, 17, 18},          4,      4,     36},
    {BetKind::corners,       {20, 21, 23, 24},          4,      4,     36},
    {BetKind::corners,       {25, 26, 28, 29},          4,      4,     36},
};

inline constexpr int roulette_numbers = 37; // 0 to 36
inline constexpr int highest_number = roulette_numbers - 1;

namespace layout_detail {

constexpr std::size_t rows_of(BetKind kind)
{
    std::size_t n = 0;
    for (const Bet &bet : layout)
        n += bet.kind == kind;
    return n;
}

// The one value a column takes on every row of a kind; 0 if rows disagree.
template <class Column>
constexpr long per_kind(BetKind kind, Column column)
{
    long value = 0;
    for (const Bet &bet : layout) {
        if (bet.kind != kind)
            continue;
        if (value != 0 && column(bet) != value)
            return 0;
        value = column(bet);
    }
    return value;
}

// One value per bet of a kind, in placing order.
template <BetKind kind, class Value, class Of>
constexpr std::array<Value, rows_of(kind)> each_bet(Of of)
{
    std::array<Value, rows_of(kind)> values{};
    std::size_t i = 0;
    for (const Bet &bet : layout)
        if (bet.kind == kind)
            values[i++] = of(bet);
    return values;
}

constexpr bool grouped_in_placing_order()
{
    for (std::size_t i = 1; i < std::size(layout); ++i)
        if (layout[i].kind < layout[i - 1].kind)
            return false;
    return true;
}

constexpr bool each_number_once()
{
    std::array<int, roulette_numbers> bets_on{};
    for (const Bet &bet : layout)
        for (int i = 0; i < bet.covers; ++i) {
            const int n = bet.numbers[static_cast<std::size_t>(i)];
            if (n < 0 || n >= roulette_numbers || ++bets_on[static_cast<std::size_t>(n)] > 1)
                return false;
        }
    return true;
}

// A straight-up pays 35 to 1, a six line 5 to 1, a corner 8 to 1: the
// stake back 36 times over the numbers it covers.
constexpr bool fair_returns()
{
    for (const Bet &bet : layout)
        if (bet.return_units * bet.covers != 36 * bet.stake_units)
            return false;
    return true;
}

} // namespace layout_detail

static_assert(layout_detail::grouped_in_placing_order());
static_assert(layout_detail::each_number_once(), "at most one bet wins on a spin");
static_assert(layout_detail::fair_returns());

// How many bets of a kind the layout has, and what each stakes and returns.
constexpr std::size_t bets_of(BetKind kind) { return layout_detail::rows_of(kind); }
constexpr long stake_units_of(BetKind kind)
{
    return layout_detail::per_kind(kind, [](const Bet &b) { return b.stake_units; });
}
constexpr long return_units_of(BetKind kind)
{
    return layout_detail::per_kind(kind, [](const Bet &b) { return b.return_units; });
}

// The whole layout's stake in level units: the level stake is this many
// times the level unit.
inline constexpr long layout_stake_units = [] {
    long units = 0;
    for (const Bet &bet : layout)
        units += bet.stake_units;
    return units;
}();

static_assert(stake_units_of(BetKind::straight_ups) != 0 &&
                  stake_units_of(BetKind::six_lines) != 0 && stake_units_of(BetKind::corners) != 0,
              "every bet of a kind stakes alike");
static_assert(return_units_of(BetKind::straight_ups) == return_units_of(BetKind::corners),
              "a straight-up and a corner hit return alike, as one class of result credits");

// The multiples of the base unit that the progression forms, and none
// other: the level stake at level 1, and what the two kinds of hit return.
// Each is its number of units, checked against the layout, so that a
// multiple picked by a spin's class needs no further look-up.
enum class BaseMultiple : long {
    level_stake = 29,
    six_line_return = 30,
    hit_return = 36,
};

constexpr long units(BaseMultiple multiple) { return static_cast<long>(multiple); }

static_assert(units(BaseMultiple::level_stake) == layout_stake_units &&
              units(BaseMultiple::six_line_return) == return_units_of(BetKind::six_lines) &&
              units(BaseMultiple::hit_return) == return_units_of(BetKind::straight_ups));

// The table positions in placing order, as the host's click functions take
// them: a straight-up by its number, a six line by its index among the
// table's eleven (1 for 1 to 6, 11 for 31 to 36), a corner by its lowest
// and highest number.
inline constexpr auto straight_up_positions = layout_detail::each_bet<BetKind::straight_ups, int>(
    [](const Bet &bet) { return bet.lowest(); });
inline constexpr auto six_line_positions = layout_detail::each_bet<BetKind::six_lines, int>(
    [](const Bet &bet) { return (bet.lowest() + 2) / 3; });
inline constexpr auto corner_positions =
    layout_detail::each_bet<BetKind::corners, std::array<int, 2>>(
        [](const Bet &bet) { return std::array<int, 2>{bet.lowest(), bet.highest()}; });

static_assert(six_line_positions.front() == 1 && six_line_positions.back() == 11);

// Every covered number, in the order of the rows: the order a number's
// class is tested in.
inline constexpr std::size_t covered_numbers = [] {
    std::size_t n = 0;
    for (const Bet &bet : layout)
        n += static_cast<std::size_t>(bet.covers);
    return n;
}();

inline constexpr std::array<int, covered_numbers> numbers_in_testing_order = [] {
    std::array<int, covered_numbers> numbers{};
    std::size_t i = 0;
    for (const Bet &bet : layout)
        for (int k = 0; k < bet.covers; ++k)
            numbers[i++] = bet.numbers[static_cast<std::size_t>(k)];
    return numbers;
}();

} // namespace tarnix
