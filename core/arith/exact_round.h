// round(x, 2) on doubles, bit for bit as the interpreter's float.__round__
// computes it: the exact stored value rounded to the nearest hundredth (an
// exact half to the even hundredth), then the double nearest that hundredth.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

namespace tarnix {

// round(x, 2) with the number of hundredths it stands for, where that is
// known: `hundredths` is set for every finite result below 2^44.
struct Rounded {
    double value;
    std::int64_t hundredths;
    bool counted;
};

// Nothing for the few magnitudes (2^44 to 2^52) that the fast method does
// not cover; the caller asks the interpreter then.
inline std::optional<Rounded> round_to_hundredths(double x) noexcept
{
    const double magnitude = std::fabs(x);
    if (!(magnitude < 0x1p44)) {
        // Non-finite values round to themselves, and from 2^52 on every
        // double is a whole number.
        if (!(magnitude < 0x1p52))
            return Rounded{x, 0, false};
        return std::nullopt;
    }
    // Below a thousandth the hundredths are 0; the sign stays.
    if (magnitude < 1e-3)
        return Rounded{std::copysign(0.0, x), 0, true};

    // x × 100 exactly, as p + e (Dekker's product; 100 needs no split).
    const double p = x * 100.0;
    const double t = 134217729.0 * x; // 2^27 + 1
    const double hi = t - (t - x);
    const double lo = x - hi;
    const double e = (hi * 100.0 - p) + lo * 100.0;

    // p rounded to a whole number, an exact half to even (|p| < 2^51).
    constexpr double shifter = 0x1.8p52;
    const double n = p >= 0 ? (p + shifter) - shifter : (p - shifter) + shifter;
    const double d = p - n; // exact, in [-0.5, 0.5]

    // Only where p itself lies on a half does the error decide the side.
    double k = n;
    if (d == 0.5 && e > 0)
        k += 1;
    else if (d == -0.5 && e < 0)
        k -= 1;
    const auto hundredths = static_cast<std::int64_t>(k);
    if (k == 0)
        return Rounded{std::copysign(0.0, x), 0, true};
    return Rounded{k / 100.0, hundredths, true}; // both exact: correctly rounded
}

inline std::optional<double> round_hundredths(double x) noexcept
{
    auto rounded = round_to_hundredths(x);
    if (!rounded)
        return std::nullopt;
    return rounded->value;
}

} // namespace tarnix
