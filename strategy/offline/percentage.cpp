// Tarnix_Percentage: the share of 10000 simulated sessions that reach the goal.
#include "api.h"
#include "constants.h"
#include "entry_points.h"
#include "offline/simulation.h"

#include <memory>

namespace tarnix {

double success_percentage(PyObject *module, PyObject *const *settings)
{
    constexpr long repetition = 10000;
    const Constants &c = constants();
    PyObject *globals = PyModule_GetDict(module); // borrowed
    std::unique_ptr<Simulator> own; // large: on the heap, as in Tarnix_Simulator
    Ref simulator;
    bool bound_elsewhere = true;
    std::uint64_t turns_at_lookup = 0;
    long result = 0;
    for (long i = 0; i < repetition;) {
        // Tarnix_Simulator can be rebound only where interpreter code runs,
        // so the name is looked up again after every such moment.
        if (bound_elsewhere || own->interpreter_turns() != turns_at_lookup) {
            simulator = lookup_global(globals, c.Tarnix_Simulator.get());
            bound_elsewhere = !is_own_simulator(module, simulator.get());
            if (!bound_elsewhere) {
                if (!own)
                    // Every session that draws at all draws at least once, and
                    // 10000 draws repay the mirror at once.
                    own = std::make_unique<Simulator>(module, settings, TakeOver::at_first_draw);
                turns_at_lookup = own->interpreter_turns();
            }
        }
        if (!bound_elsewhere) {
            // Sessions are played in rows, each ending where interpreter code
            // may have run.
            long yes = 0;
            i += own->play_row(repetition - i, yes);
            result += yes;
            // Sessions that draw nothing and run no interpreter code all come
            // out alike, and such a row holds one session.
            if (own->draws_nothing() && own->interpreter_turns() == turns_at_lookup) {
                result += yes * (repetition - i);
                break;
            }
            continue;
        }
        if (own)
            own->release();
        using namespace setting;
        Ref outcome = call(simulator.get(), settings[base_unit], settings[initial_balance],
                           settings[goal], settings[max_loss]);
        result += check(PyObject_RichCompareBool(outcome.get(), c.yes.get(), Py_EQ));
        ++i;
    }
    if (own)
        own->release();
    return static_cast<double>(result * 100) / static_cast<double>(repetition);
}

Ref estimate_success(PyObject *module, PyObject *const *arguments)
{
    print_line(PyModule_GetDict(module), constants().wait_probability.get());
    return check(PyFloat_FromDouble(success_percentage(module, arguments)));
}

} // namespace tarnix
