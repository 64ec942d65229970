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

[[gnu::hot]] int Draws::draw_directly(const GeneratorAccess &access)
{
    if (!access.getrandbits_function) {
        for (;;) {
            const long number = bits_value(call(access.getrandbits, access.generator, access.six).get());
            if (number < roulette_numbers)
                return static_cast<int>(number);
        }
    }
    // Where the generator's words can be read in place, as its C function
    // would; the C function runs no interpreter code either.  The words are
    // looked for once: the generator is the same object at every draw.
    if (!in_place_looked_for_) {
        in_place_ = Twister::words_in_place(access.generator, access.getstate);
        in_place_looked_for_ = true;
    }
    if (in_place_)
        if (const int number = Twister::draw_in_place(*in_place_); number >= 0)
            return number;
    for (;;) {
        const Ref bits = check(access.getrandbits_function(access.generator, access.six));
        const long number = bits_value(bits.get());
        if (number < roulette_numbers)
            return static_cast<int>(number);
    }
}

int Draws::next_from_mirror(const GeneratorAccess &access, bool &took_over)
{
    if (mirrored_)
        return twister_.draw_0_to_36();
    if (direct_draws_ < handover_.copied &&
        !Twister::holds_in_place(access.generator, access.getstate)) {
        ++direct_draws_;
        return draw_directly(access);
    }
    took_over = true;
    if (!twister_.load_in_place(access.generator, access.getstate)) {
        Ref state = call(access.getstate, access.generator);
        twister_.load(state.get());
    }
    mirrored_ = true;
    return twister_.draw_0_to_36();
}

void Draws::hand_back(const GeneratorAccess &access)
{
    if (!mirrored_)
        return;
    mirrored_ = false;
    if (twister_.store_in_place(access.generator, access.getstate))
        return;
    Ref state = twister_.state();
    call(access.setstate, access.generator, state.get());
}

} // namespace tarnix
