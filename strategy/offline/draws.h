// The numbers of `randint(0, 36)` from the standard generator, made without
// running its Python code: the first ones as the generator's own bit source
// makes them (getrandbits(6), tried again while 37 or more, as randint draws
// them), on its words in place where they can be read so (twister.h), else
// through that source; the rest from a native mirror, once enough have been
// drawn for taking the state over and handing it back to pay.  Nothing here
// checks that the generator's methods are the standard ones: the caller has.
#pragma once

#include "offline/twister.h"

#include <cstdint>

namespace tarnix {

// The generator and its C-level entry points, borrowed.
struct GeneratorAccess {
    PyObject *generator;              // a random.Random
    PyObject *getrandbits;            // its class's getrandbits
    PyCFunction getrandbits_function; // the C function behind it, or null
    PyObject *six;                    // the int 6
    PyObject *getstate, *setstate;    // _random.Random's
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

// After how many direct draws the mirror takes over: where it takes the
// generator's words in place (16 measured fastest on direct calls), and
// where it copies them through getstate and setstate (some 35 µs, about as
// much as 2048 direct draws).
struct Handover {
    std::uint64_t in_place, copied;
    constexpr Handover(std::uint64_t in_place_draws, std::uint64_t copied_draws) noexcept
        : in_place(in_place_draws), copied(copied_draws)
    {
    }
    // The same either way.
    constexpr Handover(std::uint64_t draws) noexcept : in_place(draws), copied(draws) {}
};

class Draws {
public:
    static constexpr Handover default_handover{16, 2048};

    explicit Draws(Handover handover = default_handover) noexcept : handover_(handover) {}
    Draws(const Draws &) = delete;
    Draws &operator=(const Draws &) = delete;

    bool buffered() const noexcept { return mirrored_ && twister_.buffered(); }
    int take() noexcept { return twister_.take(); }
    bool mirrored() const noexcept { return mirrored_; }
    Twister &mirror() noexcept { return twister_; }

    // The next number once the buffer is empty: from the mirror's next
    // block, or directly, or from the mirror after taking the state over
    // (`took_over` says so: the generator's state was asked for).
    int next(const GeneratorAccess &access, bool &took_over) // throws PythonError
    {
        took_over = false;
        if (!mirrored_ && direct_draws_ < handover_.in_place) [[likely]] {
            ++direct_draws_;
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
    Handover handover_;
    std::uint64_t direct_draws_ = 0;
    bool in_place_looked_for_ = false;
    Twister::InPlace *in_place_ = nullptr;
    Twister twister_;
};

} // namespace tarnix
