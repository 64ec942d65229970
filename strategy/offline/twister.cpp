#include "offline/twister.h"

#include "api.h"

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

inline std::uint8_t top_bits(std::uint32_t y) noexcept
{
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680U;
    y ^= (y << 15) & 0xefc60000U;
    y ^= y >> 18;
    return static_cast<std::uint8_t>(y >> 26);
}

inline std::uint32_t twisted(std::uint32_t a, std::uint32_t b, std::uint32_t far) noexcept
{
    const std::uint32_t y = (a & upper) | (b & lower);
    return far ^ (y >> 1) ^ ((y & 1U) ? matrix : 0U);
}

} // namespace

// Both whole-block loops vectorise; twice as wide where the processor can.
#if defined(__x86_64__)
#define TARNIX_WIDE_VECTORS __attribute__((target_clones("avx2", "default")))
#else
#define TARNIX_WIDE_VECTORS
#endif

namespace {

TARNIX_WIDE_VECTORS void temper_top_bits(const std::uint32_t *mt, std::uint8_t *tries, int from)
{
    for (int k = from; k < Twister::words; ++k)
        tries[k] = top_bits(mt[k]);
}

TARNIX_WIDE_VECTORS void regenerate_words(std::uint32_t *mt)
{
    int k = 0;
    for (; k < Twister::words - shift; ++k)
        mt[k] = twisted(mt[k], mt[k + 1], mt[k + shift]);
    for (; k < Twister::words - 1; ++k)
        mt[k] = twisted(mt[k], mt[k + 1], mt[k + shift - Twister::words]);
    mt[Twister::words - 1] = twisted(mt[Twister::words - 1], mt[0], mt[shift - 1]);
}

} // namespace

void Twister::regenerate() noexcept { regenerate_words(mt_); }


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

// Keeps the tries below 37 of `tries[from..words)`, in order, eight at a time.
__attribute__((target("ssse3,popcnt"))) int keep_tries_by_shuffle(const std::uint8_t *tries,
                                                                  std::uint8_t *kept)
{
    int accepted = 0;
    const __m128i limit = _mm_set1_epi8(static_cast<char>(roulette_numbers));
    for (int k = 0; k < Twister::words; k += 8) {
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

const bool has_byte_shuffle = [] {
    __builtin_cpu_init(); // this may run before the runtime's own constructors
    return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt");
}();

} // namespace
#endif

void Twister::sort_out(int from) noexcept
{
    // Tempering first, in a loop of its own that the compiler vectorises;
    // then the tries are kept or dropped without a branch.
    std::uint8_t tries[words];
    temper_top_bits(mt_, tries, from);
    int accepted = 0;
#if TARNIX_BYTE_SHUFFLE
    if (from == 0 && has_byte_shuffle)
        accepted = keep_tries_by_shuffle(tries, number_);
    else
#endif
    {
#pragma GCC unroll 8
        for (int k = from; k < words; ++k) {
            number_[accepted] = tries[k];
            accepted += tries[k] < roulette_numbers;
        }
    }
    next_ = 0;
    accepted_ = accepted;
    start_ = from;
}

int Twister::index() const noexcept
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

void Twister::refill() noexcept
{
    // Every word left in this block was a rejected try.
    do {
        regenerate();
        sort_out(0);
    } while (accepted_ == 0);
}

namespace {

// The words and index of a 625-tuple of `_random.Random.getstate`.
struct Reported {
    std::uint32_t words[Twister::words];
    int index;
};

Reported reported(PyObject *state) // throws PythonError
{
    if (!PyTuple_Check(state) || PyTuple_GET_SIZE(state) != Twister::words + 1) {
        PyErr_SetString(PyExc_ValueError, "unexpected state of the random generator");
        throw PythonError{};
    }
    Reported r;
    for (int i = 0; i < Twister::words; ++i) {
        unsigned long word = PyLong_AsUnsignedLong(PyTuple_GET_ITEM(state, i));
        if (word == static_cast<unsigned long>(-1) && PyErr_Occurred())
            throw PythonError{};
        r.words[i] = static_cast<std::uint32_t>(word);
    }
    long index = PyLong_AsLong(PyTuple_GET_ITEM(state, Twister::words));
    if (index == -1 && PyErr_Occurred())
        throw PythonError{};
    if (index < 0 || index > Twister::words) {
        PyErr_SetString(PyExc_ValueError, "unexpected state of the random generator");
        throw PythonError{};
    }
    r.index = static_cast<int>(index);
    return r;
}

} // namespace

void Twister::load(PyObject *state)
{
    const Reported r = reported(state);
    std::memcpy(mt_, r.words, sizeof mt_);
    sort_out(r.index);
}

// How `_random.Random` holds a generator's words.  Its module keeps the
// layout private; it is used only once the words read through it have been
// found equal to those `getstate` reports (`in_place_words`).
struct Twister::InPlace {
    PyObject ob_base;
    int index;
    std::uint32_t state[Twister::words];
};

namespace {

using InPlace = Twister::InPlace;

enum class Layout { unknown, same, other };
Layout in_place_layout = Layout::unknown;

// The generator's words in place, if it holds them so.
InPlace *in_place_words(PyObject *generator, PyObject *getstate)
{
    if (in_place_layout == Layout::other || !Py_IS_TYPE(getstate, &PyMethodDescr_Type))
        return nullptr;
    PyTypeObject *base = reinterpret_cast<PyDescrObject *>(getstate)->d_type;
    if (base->tp_basicsize != static_cast<Py_ssize_t>(sizeof(InPlace)) ||
        !PyObject_TypeCheck(generator, base))
        return nullptr;
    auto *words = reinterpret_cast<InPlace *>(generator);
    if (in_place_layout == Layout::same)
        return words;
    // Once: the words and index in place against the state reported.
    const Reported r = reported(call(getstate, generator).get());
    const bool same = r.index == words->index &&
                      std::memcmp(r.words, words->state, sizeof r.words) == 0;
    in_place_layout = same ? Layout::same : Layout::other;
    return same ? words : nullptr;
}

} // namespace

bool Twister::load_in_place(PyObject *generator, PyObject *getstate)
{
    const InPlace *in_place = in_place_words(generator, getstate);
    if (!in_place || in_place->index < 0 || in_place->index > words)
        return false;
    std::memcpy(mt_, in_place->state, sizeof mt_);
    sort_out(in_place->index);
    return true;
}

bool Twister::store_in_place(PyObject *generator, PyObject *getstate) const
{
    // Known by now: the words were loaded from it in place, or the state
    // was asked for, which settled the layout.
    if (in_place_layout != Layout::same)
        return false;
    InPlace *in_place = in_place_words(generator, getstate);
    if (!in_place)
        return false;
    std::memcpy(in_place->state, mt_, sizeof mt_);
    in_place->index = index();
    return true;
}

bool Twister::holds_in_place(PyObject *generator, PyObject *getstate)
{
    return in_place_words(generator, getstate) != nullptr;
}

Twister::InPlace *Twister::words_in_place(PyObject *generator, PyObject *getstate)
{
    return in_place_words(generator, getstate);
}

int Twister::draw_in_place(InPlace &in_place) noexcept
{
    if (in_place.index < 0 || in_place.index > words)
        return -1;
    // As the generator's own source: a new block once the last is used up.
    for (int k = in_place.index;; ++k) {
        if (k == words) {
            regenerate_words(in_place.state);
            k = 0;
        }
        const std::uint8_t bits = top_bits(in_place.state[k]);
        if (bits < roulette_numbers) {
            in_place.index = k + 1;
            return bits;
        }
    }
}

Ref Twister::state() const
{
    Ref tuple = check(PyTuple_New(words + 1));
    for (int i = 0; i < words; ++i)
        PyTuple_SET_ITEM(tuple.get(), i, check(PyLong_FromUnsignedLong(mt_[i])).release());
    PyTuple_SET_ITEM(tuple.get(), words, integer(index()).release());
    return tuple;
}

} // namespace tarnix
