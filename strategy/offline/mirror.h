// The mirror: a native Mersenne Twister, the generator behind CPython's
// `random`, in step with it.  Loaded with the generator's 624 words and
// index, it draws what `randint(0, 36)` would draw there (one 32-bit word
// per try, its top 6 bits, tried again while they are 37 or more) and gives
// back the words and index those draws leave.  How CPython reports and holds
// those words is generator_state.h's.
#pragma once

#include "rules/layout.h"

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarnix {

// The top 6 bits of a word as the generator tempers it: one try.
inline std::uint8_t top_bits(std::uint32_t y) noexcept
{
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680U;
    y ^= (y << 15) & 0xefc60000U;
    y ^= y >> 18;
    return static_cast<std::uint8_t>(y >> 26);
}

// The tries of four words in a row, in `bits`, and which of them are kept
// (below 37), a bit for each.
inline unsigned tries_of_four(const std::uint32_t *words, std::uint32_t (&bits)[4]) noexcept
{
#if defined(__SSE2__)
    // The four words tempered side by side.
    const auto mask = [](std::uint32_t m) { return _mm_set1_epi32(static_cast<int>(m)); };
    __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(words));
    y = _mm_xor_si128(y, _mm_srli_epi32(y, 11));
    y = _mm_xor_si128(y, _mm_and_si128(_mm_slli_epi32(y, 7), mask(0x9d2c5680U)));
    y = _mm_xor_si128(y, _mm_and_si128(_mm_slli_epi32(y, 15), mask(0xefc60000U)));
    y = _mm_xor_si128(y, _mm_srli_epi32(y, 18));
    const __m128i top = _mm_srli_epi32(y, 26);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(bits), top);
    const __m128i kept = _mm_cmplt_epi32(top, _mm_set1_epi32(roulette_numbers));
    return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(kept)));
#else
    unsigned kept = 0;
    for (int i = 0; i < 4; ++i) {
        bits[i] = top_bits(words[i]);
        kept |= static_cast<unsigned>(bits[i] < roulette_numbers) << i;
    }
    return kept;
#endif
}

class Mirror {
public:
    static constexpr int words = 624;

    // Takes the generator's words and the index of the next word to use.
    void load(const std::uint32_t *state, int index) noexcept;
    // The words now, and the index after the word of the last draw.
    const std::uint32_t *state() const noexcept { return mt_; }
    int index() const noexcept;

    // The next block of words, as the generator makes it once the last is
    // used up.
    static void regenerate(std::uint32_t *state) noexcept;

    // The ways of keeping the tries of a whole block, the widest first:
    // each keeps the same ones.
    enum class Sorting { wide_vectors, byte_shuffle, plain };
    // The tries of `block` from word `from` on that are a number of the
    // wheel (below 37), in order, in `kept` (room for words + 8 bytes): how
    // many; or -1 where this processor or `from` does not allow the way
    // (all but the plain one need a whole block).
    static int keep_tries(const std::uint32_t *block, std::uint8_t *kept, int from,
                          Sorting way) noexcept;

    // A draw of randint(0, 36) made on words held elsewhere, as the
    // generator's own getrandbits(6) makes its tries; `index` in 0..words.
    static int draw_on(std::uint32_t *state, int &index) noexcept
    {
        // Four tries at once, the first kept one found without a branch per
        // try: whether a try is kept is as hard to foresee as the draw, and
        // all four miss only 3 times in 100.
        constexpr int batch = 4;
        int k = index;
        if (k <= words - batch) [[likely]] {
            std::uint32_t bits[batch];
            const unsigned kept = tries_of_four(state + k, bits);
            if (kept != 0) [[likely]] {
                const int first = __builtin_ctz(kept);
                index = k + first + 1;
                return static_cast<int>(bits[first]);
            }
            k += batch;
        }
        for (;; ++k) {
            if (k == words) [[unlikely]] {
                regenerate(state);
                k = 0;
            }
            const std::uint8_t bits = top_bits(state[k]);
            if (bits < roulette_numbers) {
                index = k + 1;
                return bits;
            }
        }
    }

    int draw_0_to_36() noexcept
    {
        if (!buffered()) [[unlikely]]
            refill();
        return take();
    }

    // The numbers drawn ahead (the tries of the block sorted out), and
    // taking one of them.
    bool buffered() const noexcept { return next_ != accepted_; }
    int take() noexcept { return number_[next_++]; }
    // Or all of them, for a loop that takes them itself and then says up to
    // where it took.
    const std::uint8_t *ahead_from() const noexcept { return number_ + next_; }
    const std::uint8_t *ahead_to() const noexcept { return number_ + accepted_; }
    void taken_to(const std::uint8_t *to) noexcept { next_ = static_cast<int>(to - number_); }

private:
    // Sorts out the tries of the next block of words.
    void refill() noexcept;

    // The tries are sorted out a whole block of words at a time, without a
    // branch per try.  Which word the last draw came from is found again
    // only when the index is asked for.
    void sort_out(int from) noexcept;

    std::uint32_t mt_[words];
    int start_ = words; // the generator's index where the block's tries begin
    int next_ = 0;
    int accepted_ = 0;
    std::uint8_t number_[words + 8]; // room for a last batch written whole
};

} // namespace tarnix
