#include "offline/draws.h"

#include "api.h"

namespace tarnix {

namespace {

// The number of one try: six bits are held in one digit, read without a call.
long bits_value(PyObject *bits)
{
    auto *held = reinterpret_cast<PyLongObject *>(bits);
    if (PyLong_CheckExact(bits) && PyUnstable_Long_IsCompact(held)) [[likely]]
        return static_cast<long>(PyUnstable_Long_CompactValue(held));
    const long number = PyLong_AsLong(bits);
    if (number == -1 && PyErr_Occurred())
        throw PythonError{};
    return number;
}

} // namespace

int Draws::draw_directly(const GeneratorAccess &access)
{
    // Through the C function behind getrandbits, which runs no interpreter
    // code either, or else through the method.
    for (;;) {
        const Ref bits = access.getrandbits_function
                             ? check(access.getrandbits_function(access.generator, access.six))
                             : call(access.getrandbits, access.generator, access.six);
        const long number = bits_value(bits.get());
        if (number < roulette_numbers)
            return static_cast<int>(number);
    }
}

int Draws::next_from_mirror(const GeneratorAccess &access, bool &took_over)
{
    if (mirrored_)
        return mirror_.draw_0_to_36();
    if (!access.words && direct_draws_ < take_over_.copied) {
        ++direct_draws_;
        return draw_directly(access);
    }
    took_over = true;
    if (!access.words || !access.words->load(mirror_)) {
        Ref state = call(access.getstate, access.generator);
        const ReportedState reported = reported_state(state.get());
        mirror_.load(reported.words, reported.index);
    }
    mirrored_ = true;
    return mirror_.draw_0_to_36();
}

void Draws::hand_back(const GeneratorAccess &access)
{
    if (!mirrored_)
        return;
    mirrored_ = false;
    if (access.words) {
        access.words->store(mirror_);
        return;
    }
    Ref state = state_tuple(mirror_);
    call(access.setstate, access.generator, state.get());
}

} // namespace tarnix
