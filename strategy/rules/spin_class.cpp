/*
 * Classifies a spin's Python object: an exact int by table lookup, anything else by equality tests
 * against the listed numbers.
 */
#include "rules/spin_class.h"

#include "api.h"

namespace tarnix {

SpinClass classify_object(PyObject *number)
{
    if (PyLong_CheckExact(number)) {
        int overflow = 0;
        long value = PyLong_AsLongAndOverflow(number, &overflow);
        // -1 can be a real value, a miss; only a pending exception means failure.
        if (value == -1 && PyErr_Occurred())
            throw PythonError{};
        return overflow ? SpinClass::miss : classify_number(value);
    }
    // The first equal number decides; 9, being unlisted, misses.
    static constexpr int order[] = {0,  12, 19, 1,  2,  3,  4,  5,  6,  31, 32,
                                    33, 34, 35, 36, 7,  8,  10, 11, 14, 15, 17,
                                    18, 20, 21, 23, 24, 25, 26, 28, 29};
    for (int n : order) {
        Ref candidate = integer(n);
        if (compare(number, candidate.get(), Py_EQ))
            return number_classes[static_cast<std::size_t>(n)];
    }
    return SpinClass::miss;
}

} // namespace tarnix
