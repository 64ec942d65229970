#include "offline/mirror.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define TARNIX_BYTE_SHUFFLE 1
#endif

namespace tarnix {
namespace {

constexpr int shift = 397;
constexpr std::uint32_t upper = 0x80000000U;
constexpr std::uint32_t lower = 0x7fffffffU;
constexpr std::uint32_t matrix = 0x9908b0dfU;

inline std::uint32_t twisted(std::uint32_t a, std::uint32_t b, std::uint32_t far) noexcept
{
    const std::uint32_t y = (a & upper) | (b & lower);
    return far ^ (y >> 1) ^ ((y & 1U) ? matrix : 0U);
}

} // namespace

// Both whole-block loops vectorise; twice as wide where the processor can.
#if defined(__x86_64__)
#define TARNIX_WIDE_VECTORS __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define TARNIX_WIDE_VECTORS
#endif

namespace {

TARNIX_WIDE_VECTORS void temper_top_bits(const std::uint32_t *mt, std::uint8_t *tries, int from)
{
    for (int k = from; k < Mirror::words; ++k)
        tries[k] = top_bits(mt[k]);
}

TARNIX_WIDE_VECTORS void regenerate_words(std::uint32_t *mt)
{
    int k = 0;
    for (; k < Mirror::words - shift; ++k)
        mt[k] = twisted(mt[k], mt[k + 1], mt[k + shift]);
    for (; k < Mirror::words - 1; ++k)
        mt[k] = twisted(mt[k], mt[k + 1], mt[k + shift - Mirror::words]);
    mt[Mirror::words - 1] = twisted(mt[Mirror::words - 1], mt[0], mt[shift - 1]);
}

} // namespace

void Mirror::regenerate(std::uint32_t *state) noexcept { regenerate_words(state); }


#if TARNIX_BYTE_SHUFFLE
namespace {

// For each set of 8 tries (a bit per try kept), the byte shuffle that moves
// the kept ones to the front.
constexpr auto kept_first = [] {
    std::array<std::uint64_t, 256> table{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        std::uint64_t order = 0;
        int slot = 0;
        for (int i = 0; i < 8; ++i)
            if (mask & (1U << i))
                order |= static_cast<std::uint64_t>(i) << (8 * slot++);
        table[mask] = order;
    }
    return table;
}();

// Keeps the tries of a whole block that are a number of the wheel (below
// 37), in order, eight at a time, in `kept`: how many it kept.
__attribute__((target("ssse3,popcnt"))) int keep_tries_by_shuffle(const std::uint8_t *tries,
                                                                  std::uint8_t *kept)
{
    int accepted = 0;
    const __m128i limit = _mm_set1_epi8(static_cast<char>(roulette_numbers));
    for (int k = 0; k < Mirror::words; k += 8) {
        std::uint64_t eight;
        std::memcpy(&eight, tries + k, 8);
        const __m128i batch = _mm_cvtsi64_si128(static_cast<long long>(eight));
        const unsigned mask =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(batch, limit))) & 0xffU;
        const __m128i order = _mm_cvtsi64_si128(static_cast<long long>(kept_first[mask]));
        const __m128i moved = _mm_shuffle_epi8(batch, order);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(kept + accepted), moved);
        accepted += __builtin_popcount(mask);
    }
    return accepted;
}

// The same from the words themselves, tempered and kept sixteen at a time.
// (GCC 12's own shift intrinsics read an undefined vector it warns of.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
__attribute__((target("avx512f,popcnt"))) int keep_tries_wide(const std::uint32_t *mt,
                                                               std::uint8_t *kept)
{
    static_assert(Mirror::words % 16 == 0);
    const __m512i b = _mm512_set1_epi32(static_cast<int>(0x9d2c5680U));
    const __m512i c = _mm512_set1_epi32(static_cast<int>(0xefc60000U));
    const __m512i limit = _mm512_set1_epi32(roulette_numbers);
    int accepted = 0;
    for (int k = 0; k < Mirror::words; k += 16) {
        __m512i y = _mm512_loadu_si512(mt + k);
        y = _mm512_xor_si512(y, _mm512_srli_epi32(y, 11));
        y = _mm512_xor_si512(y, _mm512_and_si512(_mm512_slli_epi32(y, 7), b));
        y = _mm512_xor_si512(y, _mm512_and_si512(_mm512_slli_epi32(y, 15), c));
        y = _mm512_xor_si512(y, _mm512_srli_epi32(y, 18));
        const __m512i tries = _mm512_srli_epi32(y, 26);
        const __mmask16 keep = _mm512_cmplt_epu32_mask(tries, limit);
        // Sixteen bytes written, the kept ones first: the buffer has room
        // past the last word's.
        _mm_storeu_si128(reinterpret_cast<__m128i *>(kept + accepted),
                         _mm512_cvtepi32_epi8(_mm512_maskz_compress_epi32(keep, tries)));
        accepted += __builtin_popcount(keep);
    }
    return accepted;
}
#pragma GCC diagnostic pop

const bool has_byte_shuffle = [] {
    __builtin_cpu_init(); // this may run before the runtime's own constructors
    return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt");
}();
const bool has_wide_vectors = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("popcnt");
}();

} // namespace
#endif

int Mirror::keep_tries(const std::uint32_t *block, std::uint8_t *kept, int from,
                       Sorting way) noexcept
{
#if TARNIX_BYTE_SHUFFLE
    if (from == 0 && way == Sorting::wide_vectors)
        return has_wide_vectors ? keep_tries_wide(block, kept) : -1;
#endif
    // Tempering first, in a loop of its own that the compiler vectorises;
    // then the tries are kept or dropped without a branch.
    std::uint8_t tries[words];
    temper_top_bits(block, tries, from);
#if TARNIX_BYTE_SHUFFLE
    if (from == 0 && way == Sorting::byte_shuffle)
        return has_byte_shuffle ? keep_tries_by_shuffle(tries, kept) : -1;
#endif
    if (way != Sorting::plain)
        return -1;
    int accepted = 0;
#pragma GCC unroll 8
    for (int k = from; k < words; ++k) {
        kept[accepted] = tries[k];
        accepted += tries[k] < roulette_numbers;
    }
    return accepted;
}

void Mirror::sort_out(int from) noexcept
{
    // A whole block the widest way this processor has.
    Sorting way = Sorting::plain;
#if TARNIX_BYTE_SHUFFLE
    if (from == 0)
        way = has_wide_vectors   ? Sorting::wide_vectors
              : has_byte_shuffle ? Sorting::byte_shuffle
                                 : Sorting::plain;
#endif
    next_ = 0;
    accepted_ = keep_tries(mt_, number_, from, way);
    start_ = from;
}

int Mirror::index() const noexcept
{
    // The word after the one that gave the last draw of this block.
    int drawn = 0;
    for (int k = start_; k < words; ++k) {
        if (drawn == next_)
            return k;
        drawn += top_bits(mt_[k]) < roulette_numbers;
    }
    return words;
}

void Mirror::refill() noexcept
{
    // Every word left in this block was a rejected try.
    do {
        regenerate(mt_);
        sort_out(0);
    } while (accepted_ == 0);
}

void Mirror::load(const std::uint32_t *state, int index) noexcept
{
    std::memcpy(mt_, state, sizeof mt_);
    sort_out(index);
}

} // namespace tarnix
