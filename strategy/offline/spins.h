// Where a simulated session's numbers come from: `random.randint(0, 36)` as
// the module namespace binds it at each spin, or, while that is the standard
// function of the process-wide generator and no interpreter code runs between
// draws, a native mirror of that generator.  Whenever interpreter code may
// run, the generator holds the true state.
#pragma once

#include "rules/spin_class.h"
#include "offline/twister.h"

#include <cstdint>

namespace tarnix {

class Spins {
public:
    // `native` says whether the caller runs no interpreter code between draws.
    Spins(PyObject *module, bool native) noexcept : module_(module), native_(native) {}
    Spins(const Spins &) = delete;
    Spins &operator=(const Spins &) = delete;
    ~Spins();

    SpinClass next()
    {
        if (mirrored_ && twister_.buffered()) [[likely]]
            return number_classes[static_cast<unsigned>(twister_.take())];
        return next_slowly();
    }

    // Gives the drawn state back to the generator; the next draw takes it up
    // again.  Call before anything that may run interpreter code.
    void release();

    // Counts the moments at which interpreter code may have run here (a
    // draw as bound, the generator's state taken or handed back, a look at
    // signals); between two of them nothing can have rebound a name.
    std::uint64_t interpreter_turns() const noexcept { return interpreter_turns_; }

private:
    SpinClass next_slowly();
    bool standard_generator_bound() const;
    SpinClass draw_as_bound() const;

    PyObject *module_;
    bool native_;
    bool mirrored_ = false;
    long refills_until_checkpoint_ = 0;
    std::uint64_t interpreter_turns_ = 0;
    Twister twister_;
};

} // namespace tarnix
