// _tarnix_testing: the strategy's native kernels, reachable from the tests
// and the benchmarks.  Not part of the product.
#include "api.h"
#include "exact_round.h"
#include "twister.h"

namespace tarnix {
namespace {

PyObject *round2(PyObject *, PyObject *arg)
{
    return guarded([&] {
        double x = PyFloat_AsDouble(arg);
        if (x == -1.0 && PyErr_Occurred())
            throw PythonError{};
        auto rounded = round_hundredths(x);
        if (!rounded)
            return new_ref(Py_None); // outside the fast range: the caller rounds
        return check(PyFloat_FromDouble(*rounded));
    });
}

// draw_natively(n, keep=True): n draws of randint(0, 36) from the generator
// of `random`, made natively; the numbers as a list when `keep`.
PyObject *draw_natively(PyObject *, PyObject *args, PyObject *kwargs)
{
    static const char *keywords[] = {"n", "keep", nullptr};
    Py_ssize_t n = 0;
    int keep = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "n|p", const_cast<char **>(keywords), &n,
                                     &keep))
        return nullptr;
    return guarded([&] {
        Ref random = import_module("random");
        Ref generator = attr(random.get(), interned("_inst").get());
        Ref base = import_module("_random");
        Ref base_type = attr(base.get(), interned("Random").get());
        Ref getstate = attr(base_type.get(), interned("getstate").get());
        Ref setstate = attr(base_type.get(), interned("setstate").get());
        Ref state = call(getstate.get(), generator.get());
        Twister twister;
        twister.load(state.get());
        Ref numbers = keep ? check(PyList_New(n)) : new_ref(Py_None);
        for (Py_ssize_t i = 0; i < n; ++i) {
            int number = twister.draw_0_to_36();
            if (keep)
                PyList_SET_ITEM(numbers.get(), i, integer(number).release());
        }
        // The state handed back depends on every draw: none can be skipped.
        Ref after = twister.state();
        call(setstate.get(), generator.get(), after.get());
        return numbers;
    });
}

PyMethodDef methods[] = {
    {"round2", round2, METH_O, nullptr},
    {"draw_natively", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(draw_natively)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef_Slot slots[] = {{0, nullptr}};

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT, "_tarnix_testing", nullptr, 0, methods, slots, nullptr, nullptr, nullptr,
};

} // namespace
} // namespace tarnix

PyMODINIT_FUNC PyInit__tarnix_testing() { return PyModuleDef_Init(&tarnix::definition); }
