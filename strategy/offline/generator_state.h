// A `_random.Random`'s state as CPython gives it: the 625-tuple of getstate
// and setstate (its 624 words and an index), and the words and index in the
// object itself, read and written in place only where this build's layout
// was confirmed against getstate.
#pragma once

#include "offline/mirror.h"
#include "pyref.h"

#include <cstdint>

namespace tarnix {

// The words and index a state tuple holds.
struct ReportedState {
    std::uint32_t words[Mirror::words];
    int index;
};

// From and to the 625-tuple of `_random.Random.getstate`; a ValueError for
// a tuple of another shape.  Throw PythonError.
ReportedState reported_state(PyObject *state);
Ref state_tuple(const Mirror &mirror);

// How `_random.Random` holds a generator's words.  Its module keeps the
// layout private: it is used only once the words read through it have been
// found equal, word for word and index, to what getstate reports (once a
// process, with the type's size checked at every look).
struct WordsInPlace {
    PyObject ob_base;
    int index;
    std::uint32_t state[Mirror::words];

    // A draw of randint(0, 36) made on them, as the generator would make
    // it; -1 (nothing done) at an index out of its range.
    int draw() noexcept
    {
        if (index < 0 || index > Mirror::words) [[unlikely]]
            return -1;
        return Mirror::draw_on(state, index);
    }
    // The mirror from them and them from the mirror; false (nothing done)
    // at an index out of its range.
    bool load(Mirror &mirror) const noexcept;
    void store(const Mirror &mirror) noexcept;
};

// The generator's words in place, if its object holds them as this build's
// `_random.Random` was found to (`getstate` is that type's method); else
// null.  Good for as long as the generator lives.  Throws PythonError.
WordsInPlace *words_in_place(PyObject *generator, PyObject *getstate);

} // namespace tarnix
