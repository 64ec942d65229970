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

// Look-ups as the attribute look-up makes them, without its general
// machinery, where the owner's type leaves nothing else to find: on a plain
// module its dictionary's entry; on a class whose metaclass is `type`, the
// first entry along its method resolution order (a function or a method
// descriptor found there is what the look-up returns).
bool module_binds(PyObject *module, PyObject *name, PyObject *expected)
{
    if (!Py_IS_TYPE(module, &PyModule_Type))
        return is_bound(module, name, expected);
    PyObject *found = PyDict_GetItemWithError(PyModule_GetDict(module), name); // borrowed
    if (!found)
        PyErr_Clear();
    return found == expected;
}

bool class_binds(PyObject *cls, PyObject *name, PyObject *expected)
{
    if (!Py_IS_TYPE(cls, &PyType_Type))
        return is_bound(cls, name, expected);
    PyObject *mro = reinterpret_cast<PyTypeObject *>(cls)->tp_mro; // borrowed
    if (!mro || !PyTuple_Check(mro))
        return is_bound(cls, name, expected);
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
        Ref dict = Ref::steal(PyType_GetDict(reinterpret_cast<PyTypeObject *>(
            PyTuple_GET_ITEM(mro, i))));
        if (!dict)
            break;
        PyObject *found = PyDict_GetItemWithError(dict.get(), name); // borrowed
        if (found)
            return found == expected;
        if (PyErr_Occurred())
            break;
    }
    PyErr_Clear();
    return false;
}

const GeneratorAccess &standard_access() noexcept { return standard_random().access; }

} // namespace

void Spins::hand_back_leaving() noexcept
{
    // Leaving on an error: the generator must still end where the draws made
    // so far have brought it, and the error stays the one reported.
    while_raising([this] { release(); });
}

void Spins::hand_back()
{
    ++interpreter_turns_;
    draws_.hand_back(standard_access());
}

[[gnu::hot]] bool Spins::standard_generator_bound() const
{
    const StandardRandom &standard = standard_random();
    if (!standard.module)
        return false;
    PyObject *globals = globals_;
    PyObject *generator = standard.generator.get();
    auto *type = reinterpret_cast<PyTypeObject *>(standard.generator_type.get());
    if (Py_TYPE(generator) != type)
        return false;
    Ref instance_dict = Ref::steal(PyObject_GenericGetDict(generator, nullptr));
    if (!instance_dict) {
        PyErr_Clear();
        return false;
    }
    const bool type_unchanged = standard.generator_type_version != 0 &&
                                PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG) &&
                                type->tp_version_tag == standard.generator_type_version;
    // Where the look reads nothing but dictionaries, a change to any of them
    // is what can make it find otherwise: while none has changed since it
    // last found the standard generator, it would find it again.
    PyObject *random_module = standard.module.get();
    const bool dictionaries_only = type_unchanged && Py_IS_TYPE(random_module, &PyModule_Type);
    Sighting &seen = generator_sighting();
    if (dictionaries_only && seen.valid && seen.globals == globals &&
        seen.instance_dict == instance_dict.get())
        return standard_methods_unchanged();
    // Watched before the look, so that a change while it is made counts.
    seen.valid = dictionaries_only && watch_for_sightings(globals) &&
                 watch_for_sightings(PyModule_GetDict(random_module)) &&
                 watch_for_sightings(instance_dict.get());
    seen.globals = globals;
    seen.instance_dict = instance_dict.get();
    if (!found_standard_generator(globals, instance_dict.get(), type_unchanged)) {
        seen.valid = false;
        return false;
    }
    return standard_methods_unchanged();
}

bool Spins::found_standard_generator(PyObject *globals, PyObject *instance_dict,
                                     bool type_unchanged) const
{
    const StandardRandom &standard = standard_random();
    PyObject *random = PyDict_GetItemWithError(globals, constants().random.get()); // borrowed
    if (random != standard.module.get()) {
        PyErr_Clear();
        return false;
    }
    if (!module_binds(random, constants().randint.get(), standard.randint.get()))
        return false;
    for (int i = 0; i < 4; ++i) {
        PyObject *name = standard.method_names[i].get();
        if (!type_unchanged &&
            !class_binds(standard.generator_type.get(), name, standard.methods[i].get()))
            return false;
        if (PyDict_GetItemWithError(instance_dict, name) != nullptr || PyErr_Occurred()) {
            PyErr_Clear();
            return false;
        }
    }
    return true;
}

SpinClass Spins::draw_as_bound() const
{
    const Constants &c = constants();
    Ref random = lookup_global(globals_, c.random.get());
    Ref randint = attr(random.get(), c.randint.get());
    Ref number = call(randint.get(), c.zero.get(), c.thirty_six.get());
    return classify_object(number.get());
}

[[gnu::hot]] SpinClass Spins::next_slowly()
{
    if (draws_.mirrored() && --refills_until_checkpoint_ <= 0) {
        // A checkpoint: a signal handler may run interpreter code.
        release();
        check(PyErr_CheckSignals());
    }
    if (!native_now_) {
        ++interpreter_turns_;
        if (!native_ || !standard_generator_bound() || calls_observed(thread()))
            return draw_as_bound();
        native_now_ = true;
    }
    bool took_over = false;
    const int number = draws_.next(standard_access(), took_over);
    if (took_over) {
        ++interpreter_turns_;
        refills_until_checkpoint_ = checkpoint_interval;
    }
    return number_classes[static_cast<unsigned>(number)];
}

} // namespace tarnix
