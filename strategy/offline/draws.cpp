#include "offline/draws.h"

#include "api.h"

namespace tarnix {

int Draws::draw_directly(const GeneratorAccess &access) const
{
    // The C function runs no interpreter code.
    for (;;) {
        Ref bits = access.getrandbits_function
                       ? check(access.getrandbits_function(access.generator, access.six))
                       : call(access.getrandbits, access.generator, access.six);
        // Six bits are held in one digit: read without a call.
        auto *held = reinterpret_cast<PyLongObject *>(bits.get());
        long number;
        if (PyLong_CheckExact(bits.get()) && PyUnstable_Long_IsCompact(held))
            number = static_cast<long>(PyUnstable_Long_CompactValue(held));
        else if ((number = PyLong_AsLong(bits.get())) == -1 && PyErr_Occurred())
            throw PythonError{};
        if (number < 37)
            return static_cast<int>(number);
    }
}

int Draws::next(const GeneratorAccess &access, bool &took_over)
{
    took_over = false;
    if (mirrored_)
        return twister_.draw_0_to_36();
    if (direct_draws_ < handover_) {
        ++direct_draws_;
        return draw_directly(access);
    }
    Ref state = call(access.getstate, access.generator);
    took_over = true;
    twister_.load(state.get());
    mirrored_ = true;
    return twister_.draw_0_to_36();
}

void Draws::hand_back(const GeneratorAccess &access)
{
    if (!mirrored_)
        return;
    mirrored_ = false;
    Ref state = twister_.state();
    call(access.setstate, access.generator, state.get());
}

} // namespace tarnix
