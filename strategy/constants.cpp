#include "constants.h"

#include "api.h"
#include "live/live_constants.h"

namespace tarnix {
namespace {

// Never destroyed: releasing references after the interpreter has finalised
// would touch freed memory.
Constants &the_constants = *new Constants;
StandardRandom &the_standard_random = *new StandardRandom;

StandardRandom standard_objects(PyObject *random_module)
{
    StandardRandom s;
    s.module = new_ref(random_module);
    s.randint = attr(random_module, interned("randint").get());
    s.generator = attr(random_module, interned("_inst").get());
    s.generator_type = attr(random_module, interned("Random").get());
    Ref base = import_module("_random");
    Ref base_type = attr(base.get(), interned("Random").get());
    s.base_getstate = attr(base_type.get(), interned("getstate").get());
    s.base_setstate = attr(base_type.get(), interned("setstate").get());
    const char *names[] = {"randint", "randrange", "_randbelow", "getrandbits"};
    for (int i = 0; i < 4; ++i) {
        s.method_names[i] = interned(names[i]);
        s.methods[i] = attr(s.generator_type.get(), s.method_names[i].get());
    }
    return s;
}

} // namespace

const Constants &constants() noexcept { return the_constants; }
const StandardRandom &standard_random() noexcept { return the_standard_random; }

void build_constants()
{
    Constants c;
    c.Rotelmo = interned("Rotelmo");
    c.time = interned("time");
    c.random = interned("random");
    c.datetime = interned("datetime");
    c.Live_Graph = interned("Live_Graph");
    c.Tarnix_Strategy = interned("Tarnix_Strategy");
    c.Tarnix_Simulator = interned("Tarnix_Simulator");
    c.Tarnix_Percentage = interned("Tarnix_Percentage");
    c.Tarnix_Optimal_Base_Unit = interned("Tarnix_Optimal_Base_Unit");
    c.round_name = interned("round");
    c.randint = interned("randint");
    c.get_base_units = interned("get_base_units");

    c.yes = interned("yes");
    c.no = interned("no");
    c.strategy_name = interned("Tarnix");
    c.wait_probability = interned("Please wait while calculating the probability ...");
    c.wait_optimal_base_unit = interned("Please wait while calculating the optimal base unit ...");

    c.zero = integer(0);
    c.two = integer(2);
    c.four = integer(4);
    c.twenty_nine = integer(29);
    c.thirty = integer(30);
    c.thirty_six = integer(36);

    c.builtin_round = lookup_global(PyEval_GetBuiltins(), c.round_name.get());
    the_constants = std::move(c);
    build_live_constants();
}

void capture_standard_random(PyObject *random_module)
{
    // Whatever does not look like the standard module just rules out native
    // draws; it is no reason to fail the load.
    the_standard_random = StandardRandom{};
    try {
        the_standard_random = standard_objects(random_module);
    }
    catch (const PythonError &) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError) &&
            !PyErr_ExceptionMatches(PyExc_ImportError))
            throw;
        PyErr_Clear();
    }
}


} // namespace tarnix
