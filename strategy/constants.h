// The module's constants: the names it looks up, the texts and numbers that
// the rules quote, and the built-in round to recognise it.  Built once per
// load and shared by every call.  What else the module keeps for the
// process is listed in strategy/offline/README.md.
#pragma once

#include "arith/object_arith.h"
#include "pyref.h"

namespace tarnix {

struct Constants {
    // Names looked up in the module namespace at each use.
    Ref Rotelmo, time, random, datetime, Live_Graph;
    Ref Tarnix_Simulator, round_name, randint, get_base_units;

    // Texts.
    Ref yes, no, strategy_name;
    Ref wait_probability, wait_optimal_base_unit;

    // Numbers, as the rules write them; the highest number on the wheel is
    // the upper end of the simulator's randint(0, 36).
    Ref zero, two, four, highest_number;

    // The built-in round, to recognise it.
    Ref builtin_round;
};

// The same object at every call: calls to it can be merged.
[[gnu::const]] const Constants &constants() noexcept;
void build_constants(); // throws PythonError

// The numbers above that the object arithmetic computes with.
inline ObjectNumbers object_numbers() noexcept
{
    const Constants &c = constants();
    return {c.zero.get(), c.two.get(), c.four.get()};
}

} // namespace tarnix
