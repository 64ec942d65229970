// Where a simulated session's numbers come from: `random.randint(0, 36)` as
// the module namespace binds it at each spin, or, while that is the standard
// function of the process-wide generator and no interpreter code runs between
// draws, native draws from that generator (see offline/draws.h).  Whenever
// interpreter code may run, the generator holds the true state.
#pragma once

#include "rules/spin_class.h"
#include "offline/draws.h"

#include <cstdint>

namespace tarnix {

class Spins {
public:
    // Blocks of tries (some 360 draws each) between two looks at pending
    // signals, few enough that a long estimate stays interruptible.
    static constexpr long checkpoint_interval = 1024;

    // `globals`: the namespace `random` is looked up in, borrowed; `native`
    // says whether the caller runs no interpreter code between draws;
    // `take_over`, after how many direct draws the mirror takes over;
    // `thread`, if given, the current thread's state for all the draws.
    Spins(PyObject *globals, bool native, TakeOver take_over,
          const PyThreadState *thread = nullptr) noexcept
        : globals_(globals), thread_(thread), native_(native), draws_(take_over)
    {
    }
    Spins(const Spins &) = delete;
    Spins &operator=(const Spins &) = delete;
    ~Spins()
    {
        if (draws_.mirrored())
            hand_back_leaving();
    }

    SpinClass next()
    {
        if (draws_.buffered()) [[likely]]
            return number_classes[static_cast<unsigned>(draws_.take())];
        return next_slowly();
    }

    // The numbers drawn ahead, for a loop that takes them itself, and up to
    // where it took them; between the two, nothing else may draw.
    struct DrawnAhead {
        const std::uint8_t *from, *to;
    };
    DrawnAhead drawn_ahead() noexcept
    {
        if (!draws_.mirrored())
            return {nullptr, nullptr};
        return {draws_.mirror().ahead_from(), draws_.mirror().ahead_to()};
    }
    void taken_to(const std::uint8_t *to) noexcept
    {
        if (to)
            draws_.mirror().taken_to(to);
    }

    // Gives the drawn state back to the generator; the next draw takes it up
    // again.  Call before anything that may run interpreter code.
    void release()
    {
        // Interpreter code may run next: the generator is looked at again.
        native_now_ = false;
        if (draws_.mirrored())
            hand_back();
    }

    // Counts the moments at which interpreter code may have run here (a
    // draw as bound, the generator's state taken or handed back, a look at
    // signals); between two of them nothing can have rebound a name.
    std::uint64_t interpreter_turns() const noexcept { return interpreter_turns_; }

private:
    void hand_back();
    void hand_back_leaving() noexcept;
    SpinClass next_slowly();
    // Whether draws may be native until the next interpreter turn (one is
    // counted here: the look may run interpreter code).
    [[gnu::noinline]] bool look();
    SpinClass draw_as_bound() const;
    const PyThreadState *thread() const { return thread_ ? thread_ : PyThreadState_Get(); }

    PyObject *globals_;
    const PyThreadState *thread_;
    bool native_;
    // The standard generator was found bound since the last interpreter
    // turn: draws are native.
    bool native_now_ = false;
    long refills_until_checkpoint_ = 0;
    std::uint64_t interpreter_turns_ = 0;
    Draws draws_;
};

} // namespace tarnix
