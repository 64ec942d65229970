// Tarnix_Percentage: the share of 10000 simulated sessions that reach the goal.
#include "api.h"
#include "constants.h"
#include "entry_points.h"
#include "simulation.h"

#include <optional>

namespace tarnix {

double success_percentage(PyObject *module, PyObject *const *settings)
{
    constexpr long repetition = 10000;
    const Constants &c = constants();
    PyObject *globals = PyModule_GetDict(module); // borrowed
    std::optional<Simulator> own;
    long result = 0;
    for (long i = 0; i < repetition; ++i) {
        // Looked up again for every session, so a rebinding of the global name during one takes
        // effect at the next.
        Ref simulator = lookup_global(globals, c.Tarnix_Simulator.get());
        if (is_own_simulator(module, simulator.get())) {
            // Built at the first session that needs it, then reused, even after a release.
            if (!own)
                own.emplace(module, settings);
            // An undecided session counts like a lost one.
            result += own->play() == Outcome::yes;
            continue;
        }
        // The call below may run interpreter code, so the spins are released first.
        if (own)
            own->release();
        Ref outcome = call(simulator.get(), settings[0], settings[1], settings[2], settings[3]);
        result += check(PyObject_RichCompareBool(outcome.get(), c.yes.get(), Py_EQ));
    }
    if (own)
        own->release();
    // Multiplied before dividing: 2500 successes give 250000 / 10000 = 25.0.
    return static_cast<double>(result * 100) / static_cast<double>(repetition);
}

Ref estimate_success(PyObject *module, PyObject *const *arguments)
{
    print_line(PyModule_GetDict(module), constants().wait_probability.get());
    return check(PyFloat_FromDouble(success_percentage(module, arguments)));
}

} // namespace tarnix
