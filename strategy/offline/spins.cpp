#include "offline/spins.h"

#include "api.h"
#include "arith/object_arith.h"
#include "constants.h"
#include "offline/observed_calls.h"
#include "offline/standard_generator.h"

namespace tarnix {
namespace {

const GeneratorAccess &standard_access() noexcept { return standard_random().access; }

} // namespace

void Spins::hand_back_leaving() noexcept
{
    // Leaving on an error: the generator must still end where the draws made
    // so far have brought it, and the error stays the one reported.
    while_raising([this] { release(); });
}

void Spins::hand_back()
{
    ++interpreter_turns_;
    draws_.hand_back(standard_access());
}

SpinClass Spins::draw_as_bound() const
{
    const Constants &c = constants();
    Ref random = lookup_global(globals_, c.random.get());
    Ref randint = attr(random.get(), c.randint.get());
    Ref number = call(randint.get(), c.zero.get(), c.highest_number.get());
    return classify_object(number.get());
}

bool Spins::look()
{
    ++interpreter_turns_;
    native_now_ = native_ && standard_generator_bound(globals_) && !calls_observed(thread());
    return native_now_;
}

[[gnu::hot]] SpinClass Spins::next_slowly()
{
    if (draws_.mirrored() && --refills_until_checkpoint_ <= 0) [[unlikely]] {
        // A checkpoint: a signal handler may run interpreter code.
        release();
        check(PyErr_CheckSignals());
    }
    if (!native_now_ && !look()) [[unlikely]]
        return draw_as_bound();
    bool took_over = false;
    const int number = draws_.next(standard_access(), took_over);
    if (took_over) [[unlikely]] {
        ++interpreter_turns_;
        refills_until_checkpoint_ = checkpoint_interval;
    }
    return number_classes[static_cast<unsigned>(number)];
}

} // namespace tarnix
