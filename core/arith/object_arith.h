// Amounts as interpreter objects, with the interpreter's own arithmetic:
// the representation for every number type, and where the native ones
// cannot follow.
#pragma once

#include "arith/holding.h"
#include "pyref.h"
#include "rules/spin_class.h"

namespace tarnix {

// The interpreter's 0, 2 and 4, borrowed: the numbers the rules write beside
// the settings.  Each module makes its own at load, so that the arithmetic
// depends on nothing of either.
struct ObjectNumbers {
    PyObject *zero, *two, *four;
};

class ObjectArith {
public:
    using Amount = Ref;
    // Number types may run code of their own: every operation happens where
    // the rules place it.
    static constexpr bool side_effect_free = false;
    static constexpr Holding holding = Holding::by_reference;

    // `base_unit`, `round` and the numbers are borrowed and must outlive the
    // arithmetic.
    ObjectArith(PyObject *base_unit, PyObject *round, const ObjectNumbers &numbers) noexcept
        : base_unit_(base_unit), round_(round), numbers_(numbers)
    {
    }

    Ref base_times(BaseMultiple m) const { return base_unit_times(units(m)); }
    // units × base_unit, for the amounts placed on one bet
    Ref base_unit_times(long units) const;
    Ref scaled(const Ref &x, long level) const;
    Ref times4(const Ref &x) const;
    Ref round(PyObject *x) const;
    Ref round(const Ref &x) const { return round(x.get()); }
    Ref plus(const Ref &a, const Ref &b) const;
    Ref minus(const Ref &a, const Ref &b) const;
    Ref rounded_plus(const Ref &a, const Ref &b) const { return round(plus(a, b)); }
    Ref rounded_minus(const Ref &a, const Ref &b) const { return round(minus(a, b)); }
    Ref copy(const Ref &a) const noexcept { return a.copy(); }

    bool at_least(const Ref &a, const Ref &b) const; // a >= b
    bool below(const Ref &a, const Ref &b) const;    // a < b
    bool at_most(const Ref &a, PyObject *b) const;   // a <= b
    bool equal(const Ref &a, const Ref &b) const;    // a == b
    bool differs(const Ref &a, const Ref &b) const;  // a != b
    bool base_is_zero() const;                       // base_unit == 0

private:
    PyObject *base_unit_;
    PyObject *round_;
    ObjectNumbers numbers_;
};

// The class of whatever object a spin produced, by equality with the
// numbers of each bet in turn; anything equal to none of them is a miss.
SpinClass classify_object(PyObject *number); // throws PythonError

} // namespace tarnix
