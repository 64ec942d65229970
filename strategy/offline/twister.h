// A native Mersenne Twister in step with the generator of the `random`
// module: loaded from its state, it draws what `randint(0, 36)` would draw
// there (one 32-bit word per try, its top 6 bits, tried again while they
// are 37 or more), and hands back the state that those draws leave.
#pragma once

#include "pyref.h"
#include "rules/layout.h"

#include <cstdint>

namespace tarnix {

class Twister {
public:
    static constexpr int words = 624;

    // From and to the 625-tuple of `_random.Random.getstate`.
    void load(PyObject *state); // throws PythonError
    Ref state() const;          // throws PythonError

    // From and to the generator's own words, read and written in place, if
    // its object holds them as this build's `_random.Random` was found to
    // (the words and index in place compared once with what `getstate`
    // gives); else false, and nothing is done.  `getstate` is
    // `_random.Random.getstate`.
    bool load_in_place(PyObject *generator, PyObject *getstate); // throws PythonError
    bool store_in_place(PyObject *generator, PyObject *getstate) const;

    static bool holds_in_place(PyObject *generator, PyObject *getstate); // throws PythonError

    // The generator's words as it holds them, where they can be read in
    // place as above; else null.  Good for as long as the generator lives.
    struct InPlace;
    static InPlace *words_in_place(PyObject *generator, PyObject *getstate); // throws PythonError
    // A draw of randint(0, 36) made on them, as getrandbits(6) makes its
    // tries; -1 (nothing done) at an index out of its range.
    static int draw_in_place(InPlace &words) noexcept;

    int draw_0_to_36() noexcept
    {
        if (!buffered()) [[unlikely]]
            refill();
        return take();
    }

    // Draws already sorted out, and taking one of them.
    bool buffered() const noexcept { return next_ != accepted_; }
    int take() noexcept { return number_[next_++]; }
    // Or all of them, for a loop that takes them itself and then says up to
    // where it took.
    const std::uint8_t *ready_from() const noexcept { return number_ + next_; }
    const std::uint8_t *ready_to() const noexcept { return number_ + accepted_; }
    void taken_to(const std::uint8_t *to) noexcept { next_ = static_cast<int>(to - number_); }

private:
    // Sorts out the tries of the next block of words.
    void refill() noexcept;

    // The tries are sorted out a whole block of words at a time, without a
    // branch per try.  Which word the last draw came from is found again
    // only when the state is asked for.
    void sort_out(int from) noexcept;
    void regenerate() noexcept;
    int index() const noexcept;

    std::uint32_t mt_[words];
    int start_ = words; // the generator's index where the block's tries begin
    int next_ = 0;
    int accepted_ = 0;
    std::uint8_t number_[words + 8]; // room for a last batch of eight written whole
};

} // namespace tarnix
