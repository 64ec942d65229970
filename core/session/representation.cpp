/*
 * Turns interpreter numbers into native ones, giving nullopt where the native type cannot serve,
 * so that the caller can try another representation.
 */
#include "session/representation.h"

namespace tarnix {

std::optional<std::int64_t> as_wide_int64(PyObject *x)
{
    int overflow = 0;
    long long value = PyLong_AsLongLongAndOverflow(x, &overflow);
    // Overflow also returns -1, but sets no exception.
    if (value == -1 && PyErr_Occurred())
        throw PythonError{};
    if (overflow)
        return std::nullopt;
    return value;
}

std::optional<Real> as_rounded_real(PyObject *x)
{
    if (is_int(x)) {
        auto value = as_int64(x);
        // Strictly inside ±2^53 the cast below is exact; 2^53 itself is refused.
        if (!value || !(*value > -(std::int64_t{1} << 53) && *value < (std::int64_t{1} << 53)))
            return std::nullopt;
        return RealArith::integer(static_cast<double>(*value));
    }
    RealArith any(RealArith::floating(0.0));
    try {
        return any.round(RealArith::floating(PyFloat_AS_DOUBLE(x)));
    }
    catch (const NeedsWiderNumbers &) {
        return std::nullopt;
    }
}

} // namespace tarnix
