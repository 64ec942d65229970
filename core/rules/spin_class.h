// The four result classes of a spin, from the layout of the bets.
#pragma once

#include "rules/layout.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace tarnix {

// `none` before the first spin; then a hit of one kind of bet, or a miss.
// Tables indexed by class, and sources that draw a class as 1 to 4, rely
// on this order.
enum class SpinClass : std::uint8_t { none, straight_hit, six_line_hit, corner_hit, miss };
inline constexpr int spin_classes = 4; // none aside

constexpr SpinClass class_of(BetKind kind) noexcept
{
    return static_cast<SpinClass>(static_cast<int>(kind) + 1);
}

static_assert(class_of(BetKind::straight_ups) == SpinClass::straight_hit &&
              class_of(BetKind::six_lines) == SpinClass::six_line_hit &&
              class_of(BetKind::corners) == SpinClass::corner_hit &&
              static_cast<int>(SpinClass::miss) == spin_classes);

// Each number's class: that of the bet covering it, a miss where none does.
inline constexpr std::array<SpinClass, roulette_numbers> number_classes = [] {
    std::array<SpinClass, roulette_numbers> classes{};
    for (auto &c : classes)
        c = SpinClass::miss;
    for (const Bet &bet : layout)
        for (int i = 0; i < bet.covers; ++i)
            classes[static_cast<std::size_t>(bet.numbers[static_cast<std::size_t>(i)])] =
                class_of(bet.kind);
    return classes;
}();

constexpr SpinClass classify_number(long number) noexcept
{
    return number >= 0 && number < roulette_numbers
               ? number_classes[static_cast<std::size_t>(number)]
               : SpinClass::miss;
}

// What a spin returns, in level units, by its class, from the layout:
// nothing before the first spin and for a miss.  Each return is one of the
// base unit's multiples.
inline constexpr long return_units[] = {
    0,
    return_units_of(BetKind::straight_ups),
    return_units_of(BetKind::six_lines),
    return_units_of(BetKind::corners),
    0,
};

static_assert(std::size(return_units) == spin_classes + 1);
static_assert(return_units[static_cast<int>(SpinClass::straight_hit)] ==
                  units(BaseMultiple::hit_return) &&
              return_units[static_cast<int>(SpinClass::corner_hit)] ==
                  units(BaseMultiple::hit_return) &&
              return_units[static_cast<int>(SpinClass::six_line_hit)] ==
                  units(BaseMultiple::six_line_return));

} // namespace tarnix
