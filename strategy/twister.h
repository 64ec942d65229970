// A native Mersenne Twister in step with the generator of the `random`
// module: loaded from its state, it draws what `randint(0, 36)` would draw
// there (one 32-bit word per try, its top 6 bits, tried again while they
// are 37 or more), and hands the state back afterwards.
#pragma once

#include "pyref.h"

#include <cstdint>

namespace tarnix {

class Twister {
public:
    static constexpr int words = 624;

    // From and to the 625-tuple of `_random.Random.getstate`.
    void load(PyObject *state);  // throws PythonError
    Ref state() const;           // throws PythonError

    int draw_0_to_36() noexcept
    {
        for (;;) {
            const std::uint32_t bits = next_word() >> 26;
            if (bits < 37)
                return static_cast<int>(bits);
        }
    }

private:
    std::uint32_t next_word() noexcept
    {
        if (index_ >= words)
            regenerate();
        std::uint32_t y = mt_[index_++];
        y ^= y >> 11;
        y ^= (y << 7) & 0x9d2c5680U;
        y ^= (y << 15) & 0xefc60000U;
        y ^= y >> 18;
        return y;
    }

    void regenerate() noexcept;

    std::uint32_t mt_[words];
    int index_ = words;
};

} // namespace tarnix
