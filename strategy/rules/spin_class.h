// The four result classes of a spin and the layout they come from.
#pragma once

#include "pyref.h"

#include <array>
#include <cstdint>

namespace tarnix {

enum class SpinClass : std::uint8_t { none, straight_hit, six_line_hit, corner_hit, miss };

// Straight-ups 0, 12, 19; six lines 1-6 and 31-36; corners 7-8-10-11,
// 14-15-17-18, 20-21-23-24 and 25-26-28-29; the other six numbers miss.
inline constexpr std::array<SpinClass, 37> number_classes = [] {
    std::array<SpinClass, 37> classes{};
    for (auto &c : classes)
        c = SpinClass::miss;
    for (int n : {0, 12, 19})
        classes[n] = SpinClass::straight_hit;
    for (int n : {1, 2, 3, 4, 5, 6, 31, 32, 33, 34, 35, 36})
        classes[n] = SpinClass::six_line_hit;
    for (int n : {7, 8, 10, 11, 14, 15, 17, 18, 20, 21, 23, 24, 25, 26, 28, 29})
        classes[n] = SpinClass::corner_hit;
    return classes;
}();

constexpr SpinClass classify_number(long number) noexcept
{
    return number >= 0 && number <= 36 ? number_classes[static_cast<std::size_t>(number)]
                                       : SpinClass::miss;
}

// The class of whatever object a spin produced, by equality with the numbers
// of each class in turn; anything equal to none of them is a miss.
SpinClass classify_object(PyObject *number); // throws PythonError

} // namespace tarnix
