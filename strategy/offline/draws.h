// Draws: the numbers of `randint(0, 36)` from the standard generator, made
// without running its Python code.  The first ones are direct draws, made
// as the generator's own bit source makes them (getrandbits(6), tried again
// while 37 or more, as randint draws them): on its words in place where
// they can be read so (generator_state.h), else through that source.  The
// rest come from the mirror (mirror.h), once enough have been drawn for
// taking the state over and handing it back to pay.  Nothing here checks
// that the generator's methods are the standard ones: the caller has.
#pragma once

#include "offline/generator_state.h"

#include <cstdint>

namespace tarnix {

// The generator and its C-level entry points, borrowed.
struct GeneratorAccess {
    PyObject *generator;              // a random.Random
    PyObject *getrandbits;            // its class's getrandbits
    PyCFunction getrandbits_function; // the C function behind it, or null
    PyObject *six;                    // the int 6
    PyObject *getstate, *setstate;    // _random.Random's
    WordsInPlace *words;              // the generator's words in place, or null
};

// The C function behind a method descriptor that takes one argument as it
// is, or null: then the descriptor is called.
inline PyCFunction one_argument_function(PyObject *descriptor) noexcept
{
    if (!Py_IS_TYPE(descriptor, &PyMethodDescr_Type))
        return nullptr;
    const PyMethodDef *def = reinterpret_cast<PyMethodDescrObject *>(descriptor)->d_method;
    return def->ml_flags == METH_O ? def->ml_meth : nullptr;
}

// After how many direct draws the mirror takes the generator's state over:
// where it takes the words in place, and where it copies them through
// getstate and setstate.
struct TakeOver {
    std::uint64_t in_place, copied;

    // A direct call: 16 measured fastest in place; a copy through getstate
    // and setstate costs about as much as 2048 direct draws.
    static const TakeOver for_direct_calls;
    // An estimate: its 10000 sessions draw at least once each, which repays
    // the mirror at once.
    static const TakeOver at_first_draw;
};
inline constexpr TakeOver TakeOver::for_direct_calls{16, 2048};
inline constexpr TakeOver TakeOver::at_first_draw{0, 0};

class Draws {
public:
    explicit Draws(TakeOver take_over) noexcept : take_over_(take_over) {}
    Draws(const Draws &) = delete;
    Draws &operator=(const Draws &) = delete;

    bool buffered() const noexcept { return mirrored_ && mirror_.buffered(); }
    int take() noexcept { return mirror_.take(); }
    bool mirrored() const noexcept { return mirrored_; }
    Mirror &mirror() noexcept { return mirror_; }

    // The next number once the buffer is empty: from the mirror's next
    // block, or directly, or from the mirror after taking the state over
    // (`took_over` says so: the generator's state was asked for).
    int next(const GeneratorAccess &access, bool &took_over) // throws PythonError
    {
        took_over = false;
        if (!mirrored_ && direct_draws_ < take_over_.in_place) [[likely]] {
            ++direct_draws_;
            if (access.words) [[likely]]
                if (const int number = access.words->draw(); number >= 0)
                    return number;
            return draw_directly(access);
        }
        return next_from_mirror(access, took_over);
    }

    // Gives the mirror's state back to the generator, if it holds it.
    void hand_back(const GeneratorAccess &access); // throws PythonError

private:
    int draw_directly(const GeneratorAccess &access);
    int next_from_mirror(const GeneratorAccess &access, bool &took_over);

    bool mirrored_ = false;
    TakeOver take_over_;
    std::uint64_t direct_draws_ = 0;
    Mirror mirror_;
};

} // namespace tarnix
