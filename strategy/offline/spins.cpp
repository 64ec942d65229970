#include "offline/spins.h"

#include "api.h"
#include "arith/object_arith.h"
#include "constants.h"

namespace tarnix {
namespace {

// Blocks of tries (some 360 draws each) between two looks at pending
// signals: a few milliseconds, so that a long estimate stays interruptible.
constexpr long checkpoint_interval = 1024;

bool is_bound(PyObject *owner, PyObject *name, PyObject *expected)
{
    Ref found = Ref::steal(PyObject_GetAttr(owner, name));
    if (!found) {
        PyErr_Clear();
        return false;
    }
    return found.get() == expected;
}

} // namespace

Spins::~Spins()
{
    if (!mirrored_)
        return;
    // Leaving on an error: the generator must still end where the draws made
    // so far have brought it, and the error stays the one reported.
    while_raising([this] { release(); });
}

void Spins::release()
{
    if (!mirrored_)
        return;
    mirrored_ = false;
    ++interpreter_turns_;
    const StandardRandom &standard = standard_random();
    Ref state = twister_.state();
    call(standard.base_setstate.get(), standard.generator.get(), state.get());
}

bool Spins::standard_generator_bound() const
{
    const StandardRandom &standard = standard_random();
    if (!standard.module)
        return false;
    PyObject *globals = PyModule_GetDict(module_); // borrowed
    PyObject *random = PyDict_GetItemWithError(globals, constants().random.get()); // borrowed
    if (random != standard.module.get())
        return false;
    PyObject *generator = standard.generator.get();
    if (!is_bound(random, constants().randint.get(), standard.randint.get()) ||
        Py_TYPE(generator) != reinterpret_cast<PyTypeObject *>(standard.generator_type.get()))
        return false;
    Ref instance_dict = Ref::steal(PyObject_GenericGetDict(generator, nullptr));
    if (!instance_dict) {
        PyErr_Clear();
        return false;
    }
    for (int i = 0; i < 4; ++i) {
        PyObject *name = standard.method_names[i].get();
        if (!is_bound(standard.generator_type.get(), name, standard.methods[i].get()))
            return false;
        if (PyDict_GetItemWithError(instance_dict.get(), name) != nullptr || PyErr_Occurred()) {
            PyErr_Clear();
            return false;
        }
    }
    return standard_methods_unchanged();
}

SpinClass Spins::draw_as_bound() const
{
    const Constants &c = constants();
    Ref random = lookup_global(PyModule_GetDict(module_), c.random.get());
    Ref randint = attr(random.get(), c.randint.get());
    Ref number = call(randint.get(), c.zero.get(), c.thirty_six.get());
    return classify_object(number.get());
}

SpinClass Spins::next_slowly()
{
    if (mirrored_) {
        if (--refills_until_checkpoint_ > 0) {
            twister_.refill();
            return number_classes[static_cast<unsigned>(twister_.take())];
        }
        // A checkpoint: a signal handler may run interpreter code.
        release();
        check(PyErr_CheckSignals());
    }
    ++interpreter_turns_;
    if (!native_ || !standard_generator_bound() || calls_observed())
        return draw_as_bound();
    const StandardRandom &standard = standard_random();
    Ref state = call(standard.base_getstate.get(), standard.generator.get());
    twister_.load(state.get());
    mirrored_ = true;
    refills_until_checkpoint_ = checkpoint_interval;
    return number_classes[static_cast<unsigned>(twister_.draw_0_to_36())];
}

} // namespace tarnix
