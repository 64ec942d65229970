#include "offline/standard_generator.h"

#include "api.h"
#include "constants.h"
#include "offline/observed_calls.h"

#include <opcode.h>

#include <algorithm>

namespace tarnix {

namespace loaded {
StandardRandom &the_standard_random = *new StandardRandom;
Sighting the_generator_sighting, the_round_sighting;
} // namespace loaded

using loaded::the_standard_random, loaded::the_generator_sighting, loaded::the_round_sighting;

namespace {

// Registered once per process, at the load (in its only interpreter).
int dict_watcher = -1;
int type_watcher = -1;
int function_watcher = -1;

void forget_sightings() noexcept
{
    // Whatever the change, the next look is made in full.
    the_generator_sighting.valid = false;
    the_round_sighting.valid = false;
}

int dict_changed(PyDict_WatchEvent, PyObject *, PyObject *, PyObject *) noexcept
{
    forget_sightings();
    return 0;
}

int type_changed(PyTypeObject *) noexcept
{
    forget_sightings();
    return 0;
}

// Has `watcher` (PyDict_Watch's or PyType_Watch's) told of changes to
// `object`; false if there is no watcher or the interpreter refuses.  The
// error of a refusal is cleared: a look made in full is slower, not wrong.
bool watched_by(int (*watch)(int, PyObject *), int watcher, PyObject *object) noexcept
{
    if (watcher < 0)
        return false;
    if (watch(watcher, object) < 0) {
        PyErr_Clear();
        return false;
    }
    return true;
}

// Told of every function made and freed as well: those pass at once.  The
// interpreter calls it before the change, so the next look reads the new
// value.
int function_changed(PyFunction_WatchEvent event, PyFunctionObject *, PyObject *) noexcept
{
    if (event == PyFunction_EVENT_MODIFY_CODE || event == PyFunction_EVENT_MODIFY_DEFAULTS ||
        event == PyFunction_EVENT_MODIFY_KWDEFAULTS) [[unlikely]]
        forget_sightings();
    return 0;
}

// Has a change to `type` clear every sighting.  The interpreter tells a
// type's watchers of a change only while the type has a valid version tag,
// so the tag is assigned again here; where none can be, false.
bool watch_type_for_sightings(PyObject *type) noexcept
{
    if (!PyType_Check(type) || !watched_by(PyType_Watch, type_watcher, type))
        return false;
    return PyUnstable_Type_AssignVersionTag(reinterpret_cast<PyTypeObject *>(type)) != 0;
}

// The names `function`'s code loads as globals: the argument of LOAD_GLOBAL,
// shifted right once, indexes its co_names (the lowest bit says whether a
// null is pushed too).
void add_globals_read(PyObject *function, std::vector<StandardRandom::GlobalRead> &reads)
{
    auto *code = reinterpret_cast<PyCodeObject *>(PyFunction_GET_CODE(function));
    Ref instructions = check(PyCode_GetCode(code));
    Ref names = attr(reinterpret_cast<PyObject *>(code), interned("co_names").get());
    PyObject *globals = PyFunction_GET_GLOBALS(function);
    PyObject *builtins = reinterpret_cast<PyFunctionObject *>(function)->func_builtins;
    if (!PyBytes_Check(instructions.get()) || !PyTuple_Check(names.get()) ||
        !PyDict_Check(globals) || !PyDict_Check(builtins)) {
        PyErr_SetString(PyExc_ImportError, "unexpected code of the standard random generator");
        throw PythonError{};
    }
    const auto *units = reinterpret_cast<const unsigned char *>(PyBytes_AS_STRING(instructions.get()));
    const Py_ssize_t size = PyBytes_GET_SIZE(instructions.get());
    unsigned long extended = 0;
    for (Py_ssize_t i = 0; i + 1 < size; i += 2) {
        const unsigned long argument = extended | units[i + 1];
        extended = units[i] == EXTENDED_ARG ? argument << 8 : 0;
        if (units[i] != LOAD_GLOBAL)
            continue;
        const auto index = static_cast<Py_ssize_t>(argument >> 1);
        if (index >= PyTuple_GET_SIZE(names.get())) {
            PyErr_SetString(PyExc_ImportError, "unexpected code of the standard random generator");
            throw PythonError{};
        }
        PyObject *name = PyTuple_GET_ITEM(names.get(), index);
        const bool known = std::any_of(reads.begin(), reads.end(), [&](const auto &r) {
            return r.globals == globals && r.name.get() == name;
        });
        if (known)
            continue;
        PyObject *value = PyDict_GetItemWithError(globals, name); // borrowed
        if (!value && !PyErr_Occurred())
            value = PyDict_GetItemWithError(builtins, name);
        if (PyErr_Occurred())
            throw PythonError{};
        reads.push_back({globals, builtins, new_ref(name), new_ref(value)});
    }
}

// Read where nothing else is held; never changed.
PyObject *const no_object = nullptr;

// Where the generator holds its dictionary, if that is where the
// interpreter's own answer finds it.
PyObject **confirmed_dict_slot(PyObject *generator)
{
    PyObject **slot = _PyObject_GetDictPtr(generator);
    if (!slot)
        return nullptr;
    Ref reported = check(PyObject_GenericGetDict(generator, nullptr));
    return *slot == reported.get() ? slot : nullptr;
}

// The generator's words in place, or null: also where getstate reports a
// state of another shape.
WordsInPlace *words_found(PyObject *generator, PyObject *getstate)
{
    try {
        return words_in_place(generator, getstate);
    }
    catch (const PythonError &) {
        if (!PyErr_ExceptionMatches(PyExc_ValueError))
            throw;
        PyErr_Clear();
        return nullptr;
    }
}

StandardRandom standard_objects(PyObject *random_module)
{
    using S = StandardRandom;
    StandardRandom s;
    s.module = new_ref(random_module);
    s.randint = attr(random_module, interned("randint").get());
    s.generator = attr(random_module, interned("_inst").get());
    s.generator_type = attr(random_module, interned("Random").get());
    if (!PyType_Check(s.generator_type.get()))
        return {};
    s.attribute_lookup = reinterpret_cast<PyTypeObject *>(s.generator_type.get())->tp_getattro;
    if (s.attribute_lookup != PyObject_GenericGetAttr)
        return {};
    Ref base = import_module("_random");
    Ref base_type = attr(base.get(), interned("Random").get());
    s.base_getstate = attr(base_type.get(), interned("getstate").get());
    s.base_setstate = attr(base_type.get(), interned("setstate").get());
    constexpr const char *names[S::method_count] = {"randint", "randrange", "_randbelow",
                                                    "getrandbits"};
    for (int i = 0; i < S::method_count; ++i) {
        s.method_names[i] = interned(names[i]);
        s.methods[i] = attr(s.generator_type.get(), s.method_names[i].get());
        PyObject *method = s.methods[i].get();
        if (!PyFunction_Check(method))
            continue;
        s.functions[s.function_count++] = {method, new_ref(PyFunction_GET_CODE(method)),
                                           new_ref(PyFunction_GET_DEFAULTS(method)),
                                           new_ref(PyFunction_GET_KW_DEFAULTS(method))};
        auto *function = reinterpret_cast<PyFunctionObject *>(method);
        s.held[3 * i] = {&function->func_code, function->func_code};
        s.held[3 * i + 1] = {&function->func_defaults, function->func_defaults};
        s.held[3 * i + 2] = {&function->func_kwdefaults, function->func_kwdefaults};
        add_globals_read(method, s.globals_read);
    }
    for (StandardRandom::HeldField &f : s.held)
        if (!f.where)
            f = {&no_object, nullptr};
    PyObject **slot = confirmed_dict_slot(s.generator.get());
    s.instance_dict_in_place = slot != nullptr;
    s.instance_dict_slot = slot ? slot : &no_object;
    s.six = integer(6);
    s.getrandbits_function = one_argument_function(s.methods[S::getrandbits_index].get());
    s.access = {s.generator.get(),      s.methods[S::getrandbits_index].get(),
                s.getrandbits_function,  s.six.get(),
                s.base_getstate.get(),   s.base_setstate.get(),
                words_found(s.generator.get(), s.base_getstate.get())};
    return s;
}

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

// A global the standard functions read, found as their code would find it.
bool reads_as_at_load(const StandardRandom::GlobalRead &read)
{
    PyObject *found = PyDict_GetItemWithError(read.globals, read.name.get()); // borrowed
    if (!found && !PyErr_Occurred())
        found = PyDict_GetItemWithError(read.builtins, read.name.get());
    if (PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    return found == read.value.get();
}

// Whether `globals` binds `random` to the standard module with its randint,
// and the generator looks its methods up as at load: its class's attribute
// look-up, the first entry of each along the class's method resolution
// order, none in its own dictionary, and the globals they read.
bool found_standard_generator(PyObject *globals, PyObject *instance_dict)
{
    const StandardRandom &s = the_standard_random;
    PyObject *random = PyDict_GetItemWithError(globals, constants().random.get()); // borrowed
    if (random != s.module.get()) {
        PyErr_Clear();
        return false;
    }
    if (!module_binds(random, constants().randint.get(), s.randint.get()))
        return false;
    auto *type = reinterpret_cast<PyTypeObject *>(s.generator_type.get());
    if (type->tp_getattro != s.attribute_lookup)
        return false;
    for (int i = 0; i < StandardRandom::method_count; ++i) {
        PyObject *name = s.method_names[i].get();
        if (!class_binds(s.generator_type.get(), name, s.methods[i].get()))
            return false;
        if (PyDict_GetItemWithError(instance_dict, name) != nullptr || PyErr_Occurred()) {
            PyErr_Clear();
            return false;
        }
    }
    return std::all_of(s.globals_read.begin(), s.globals_read.end(), reads_as_at_load);
}

// Every dictionary and the class the look reads, watched; false if any is not.
bool watch_what_the_look_reads(PyObject *globals, PyObject *instance_dict)
{
    const StandardRandom &s = the_standard_random;
    if (!Py_IS_TYPE(s.module.get(), &PyModule_Type))
        return false; // its attributes may come from anywhere
    if (!watch_for_sightings(globals) || !watch_for_sightings(PyModule_GetDict(s.module.get())) ||
        !watch_for_sightings(instance_dict) || !watch_type_for_sightings(s.generator_type.get()))
        return false;
    return std::all_of(s.globals_read.begin(), s.globals_read.end(), [](const auto &read) {
        return watch_for_sightings(read.globals) && watch_for_sightings(read.builtins);
    });
}

// Whether the functions run what they ran at load; a sighting vouches for
// them too (standard_generator_bound), so it is kept only while they do.
bool functions_as_seen(const StandardRandom &s, Sighting &seen) noexcept
{
    if (standard_methods_unchanged(s))
        return true;
    seen.valid = false;
    return false;
}

bool look_in_full(PyObject *globals)
{
    const StandardRandom &s = the_standard_random;
    Ref instance_dict = Ref::steal(PyObject_GenericGetDict(s.generator.get(), nullptr));
    if (!instance_dict) {
        PyErr_Clear();
        return false;
    }
    // Watched before the look, so that a change while it is made counts.
    Sighting &seen = the_generator_sighting;
    seen.valid = watch_what_the_look_reads(globals, instance_dict.get());
    seen.globals = globals;
    seen.instance_dict = instance_dict.get();
    if (!found_standard_generator(globals, instance_dict.get())) {
        seen.valid = false;
        return false;
    }
    return functions_as_seen(s, seen);
}

} // namespace

bool watch_for_sightings(PyObject *dict) noexcept
{
    return PyDict_Check(dict) && watched_by(PyDict_Watch, dict_watcher, dict);
}

void capture_standard_random(PyObject *random_module)
{
    the_standard_random = StandardRandom{};
    forget_sightings();
    // Without a watcher every look is made in full: slower, not wrong.
    if (dict_watcher < 0 && (dict_watcher = PyDict_AddWatcher(dict_changed)) < 0)
        PyErr_Clear();
    if (type_watcher < 0 && (type_watcher = PyType_AddWatcher(type_changed)) < 0)
        PyErr_Clear();
    if (function_watcher < 0 && (function_watcher = PyFunction_AddWatcher(function_changed)) < 0)
        PyErr_Clear();
    try {
        the_standard_random = standard_objects(random_module);
        the_standard_random.functions_watched = function_watcher >= 0;
        prepare_monitoring_probe(the_standard_random);
    }
    catch (const PythonError &) {
        // Whatever does not look like the standard module just rules out
        // native draws; it is no reason to fail the load.
        if (!PyErr_ExceptionMatches(PyExc_AttributeError) &&
            !PyErr_ExceptionMatches(PyExc_ImportError))
            throw;
        PyErr_Clear();
        the_standard_random = StandardRandom{};
    }
}

bool standard_generator_looked_up(PyObject *globals)
{
    const StandardRandom &s = the_standard_random;
    if (!s.module)
        return false;
    if (Py_TYPE(s.generator.get()) != reinterpret_cast<PyTypeObject *>(s.generator_type.get()))
        return false;
    Sighting &seen = the_generator_sighting;
    if (!s.instance_dict_in_place && seen.valid && seen.globals == globals) {
        // The generator's dictionary not read in place: asked, and held by
        // the generator meanwhile.
        Ref dict = Ref::steal(PyObject_GenericGetDict(s.generator.get(), nullptr));
        if (!dict)
            PyErr_Clear();
        if (dict.get() == seen.instance_dict)
            return functions_as_seen(s, seen);
    }
    return look_in_full(globals);
}

} // namespace tarnix
