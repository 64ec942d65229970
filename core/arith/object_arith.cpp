/*
 * Carries out each step on amounts through the interpreter's number protocol, so the operand types
 * decide results and comparisons. Rounding calls the supplied `round_` with the interpreter's 2,
 * and `classify_object` falls back on the same equality test for spins that are not plain ints.
 */
#include "arith/object_arith.h"

#include "api.h"

namespace tarnix {

Ref ObjectArith::base_unit_times(long units) const
{
    Ref constant = integer(units);
    return check(PyNumber_Multiply(constant.get(), base_unit_));
}

Ref ObjectArith::scaled(const Ref &x, long level) const
{
    Ref exponent = integer(level - 1);
    // At level 3 the factor is 4 ** 2 = 16; level 1 still multiplies, by 4 ** 0 = 1, so the type's
    // operator runs there too.
    Ref power = check(PyNumber_Power(numbers_.four, exponent.get(), Py_None));
    return check(PyNumber_Multiply(x.get(), power.get()));
}

Ref ObjectArith::times4(const Ref &x) const
{
    return check(PyNumber_Multiply(numbers_.four, x.get()));
}

Ref ObjectArith::round(PyObject *x) const { return call(round_, x, numbers_.two); }

Ref ObjectArith::plus(const Ref &a, const Ref &b) const
{
    return check(PyNumber_Add(a.get(), b.get()));
}

Ref ObjectArith::minus(const Ref &a, const Ref &b) const
{
    return check(PyNumber_Subtract(a.get(), b.get()));
}

bool ObjectArith::at_least(const Ref &a, const Ref &b) const { return compare(a.get(), b.get(), Py_GE); }

bool ObjectArith::below(const Ref &a, const Ref &b) const { return compare(a.get(), b.get(), Py_LT); }

bool ObjectArith::at_most(const Ref &a, PyObject *b) const { return compare(a.get(), b, Py_LE); }

bool ObjectArith::equal(const Ref &a, const Ref &b) const { return compare(a.get(), b.get(), Py_EQ); }

bool ObjectArith::differs(const Ref &a, const Ref &b) const { return compare(a.get(), b.get(), Py_NE); }

bool ObjectArith::base_is_zero() const { return compare(base_unit_, numbers_.zero, Py_EQ); }

SpinClass classify_object(PyObject *number)
{
    // Int subclasses, bool included, fail this exact test and take the loop, as they may define
    // their own equality.
    if (PyLong_CheckExact(number)) {
        int overflow = 0;
        long value = PyLong_AsLongAndOverflow(number, &overflow);
        // -1 is also a valid value, so only a pending error marks failure.
        if (value == -1 && PyErr_Occurred())
            throw PythonError{};
        return overflow ? SpinClass::miss : classify_number(value);
    }
    for (int n : numbers_in_testing_order) {
        Ref candidate = integer(n);
        if (compare(number, candidate.get(), Py_EQ))
            return number_classes[static_cast<std::size_t>(n)];
    }
    return SpinClass::miss;
}

} // namespace tarnix
