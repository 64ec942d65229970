/*
 * Builds the shared set of interned names, texts, numbers and the built-in round. build_constants
 * fills a local set, moves it into the one lasting object, then builds the live session's
 * constants. constants() only returns that object, so the build must come first.
 */
#include "constants.h"

#include "api.h"
#include "live/live_constants.h"
#include "rules/layout.h"

namespace tarnix {

namespace {

// Never destroyed: releasing references after the interpreter has
// finalised would touch freed memory.
Constants &the_constants = *new Constants;

} // namespace

const Constants &constants() noexcept { return the_constants; }

void build_constants()
{
    using C = Constants;
    static constexpr InternedText<C> texts[] = {
        {&C::Rotelmo, "Rotelmo"},
        {&C::time, "time"},
        {&C::random, "random"},
        {&C::datetime, "datetime"},
        {&C::Live_Graph, "Live_Graph"},
        {&C::Tarnix_Simulator, "Tarnix_Simulator"},
        {&C::round_name, "round"},
        {&C::randint, "randint"},
        {&C::get_base_units, "get_base_units"},
        {&C::yes, "yes"},
        {&C::no, "no"},
        {&C::strategy_name, "Tarnix"},
        {&C::wait_probability, "Please wait while calculating the probability ..."},
        {&C::wait_optimal_base_unit, "Please wait while calculating the optimal base unit ..."},
    };
    // Filled locally, so an exception partway leaves the shared set as it was.
    Constants c;
    intern_all(c, texts);
    c.zero = integer(0);
    c.two = integer(2);
    c.four = integer(4);
    c.highest_number = integer(tarnix::highest_number);

    // Needs round_name, interned above. The interpreter's builtins are searched, so a `round`
    // rebound in the module is not picked up.
    c.builtin_round = lookup_global(interpreter_builtins(), c.round_name.get());
    the_constants = std::move(c);
    build_live_constants();
}

} // namespace tarnix
