// Tarnix_Optimal_Base_Unit: the host's candidate base unit with the best
// success percentage.
#include "api.h"
#include "constants.h"
#include "entry_points.h"

#include <vector>

namespace tarnix {
namespace {

using namespace search_argument;

// base_unit <= goal, then <= initial_balance, then <= max_loss
bool feasible(PyObject *base_unit, PyObject *const *arguments)
{
    return compare(base_unit, arguments[goal], Py_LE) &&
           compare(base_unit, arguments[initial_balance], Py_LE) &&
           compare(base_unit, arguments[max_loss], Py_LE);
}

} // namespace

Ref find_optimal_base_unit(PyObject *module, PyObject *const *arguments)
{
    const Constants &c = constants();
    PyObject *globals = PyModule_GetDict(module); // borrowed
    print_line(globals, c.wait_optimal_base_unit.get());

    std::vector<double> percentages;
    Ref host = lookup_global(globals, c.Rotelmo.get());
    Ref get_base_units = attr(host.get(), c.get_base_units.get());
    Ref base_units = call(get_base_units.get(), arguments[casino], arguments[table],
                          arguments[currency]);
    Ref candidates = check(PyObject_GetIter(base_units.get()));
    while (Ref base_unit = Ref::steal(PyIter_Next(candidates.get()))) {
        // Neither the host's iterator nor an estimate that draws nothing looks
        // at signals, so Ctrl-C is checked here.
        check(PyErr_CheckSignals());
        if (!feasible(base_unit.get(), arguments)) {
            percentages.push_back(0.0);
            continue;
        }
        PyObject *settings[] = {base_unit.get(), arguments[initial_balance], arguments[goal],
                                arguments[max_loss]};
        percentages.push_back(success_percentage(module, settings));
    }
    if (PyErr_Occurred())
        throw PythonError{};
    if (percentages.empty()) {
        PyErr_SetString(PyExc_ValueError, "max() iterable argument is empty");
        throw PythonError{};
    }
    // The first of equal largest entries wins.
    std::size_t index = 0;
    for (std::size_t i = 1; i < percentages.size(); ++i)
        if (percentages[i] > percentages[index])
            index = i;
    Ref position = check(PyLong_FromSize_t(index));
    Ref chosen = check(PyObject_GetItem(base_units.get(), position.get()));
    Ref percentage = check(PyFloat_FromDouble(percentages[index]));
    return check(PyTuple_Pack(2, chosen.get(), percentage.get()));
}

} // namespace tarnix
