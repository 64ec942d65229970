#include "constants.h"

#include "api.h"
#include "live/live_constants.h"
#include "offline/draws.h"

namespace tarnix {

namespace loaded {
StandardRandom &the_standard_random = *new StandardRandom;
Sighting the_generator_sighting, the_round_sighting;
} // namespace loaded

using loaded::the_standard_random, loaded::the_generator_sighting, loaded::the_round_sighting;

namespace {

// Never destroyed, as the above.
Constants &the_constants = *new Constants;

// Registered once per process, at the load (in its only interpreter).
int sighting_watcher = -1;

int forget_sightings(PyDict_WatchEvent, PyObject *, PyObject *, PyObject *) noexcept
{
    // Whatever the change, the next look is made in full.
    the_generator_sighting.valid = false;
    the_round_sighting.valid = false;
    return 0;
}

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
        PyObject *method = s.methods[i].get();
        if (PyFunction_Check(method))
            s.functions[s.function_count++] = {method, new_ref(PyFunction_GET_CODE(method)),
                                               new_ref(PyFunction_GET_DEFAULTS(method)),
                                               new_ref(PyFunction_GET_KW_DEFAULTS(method))};
    }
    Ref sys = import_module("sys");
    Ref monitoring = attr(sys.get(), interned("monitoring").get());
    s.get_tool = attr(monitoring.get(), interned("get_tool").get());
    if (PyCFunction_Check(s.get_tool.get()) && PyCFunction_GET_FLAGS(s.get_tool.get()) == METH_O) {
        s.get_tool_function = PyCFunction_GET_FUNCTION(s.get_tool.get());
        s.get_tool_self = PyCFunction_GET_SELF(s.get_tool.get());
    }
    for (int id = 0; id < 6; ++id)
        s.tool_ids[id] = integer(id);
    auto *type = reinterpret_cast<PyTypeObject *>(s.generator_type.get());
    if (PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG))
        s.generator_type_version = type->tp_version_tag;
    s.six = integer(6);
    s.getrandbits_function = one_argument_function(s.methods[3].get());
    s.access = {s.generator.get(), s.methods[3].get(),     s.getrandbits_function,
                s.six.get(),       s.base_getstate.get(), s.base_setstate.get()};
    return s;
}

} // namespace

const Constants &constants() noexcept { return the_constants; }

bool watch_for_sightings(PyObject *dict) noexcept
{
    if (sighting_watcher < 0 || !PyDict_Check(dict))
        return false;
    if (PyDict_Watch(sighting_watcher, dict) < 0) {
        PyErr_Clear();
        return false;
    }
    return true;
}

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
    Constants c;
    intern_all(c, texts);
    c.zero = integer(0);
    c.two = integer(2);
    c.four = integer(4);
    c.thirty_six = integer(36);

    c.builtin_round = lookup_global(interpreter_builtins(), c.round_name.get());
    the_constants = std::move(c);
    build_live_constants();
}

void capture_standard_random(PyObject *random_module)
{
    // Whatever does not look like the standard module just rules out native
    // draws; it is no reason to fail the load.
    the_standard_random = StandardRandom{};
    the_generator_sighting.valid = false;
    the_round_sighting.valid = false;
    if (sighting_watcher < 0) {
        // Without a watcher every look is made in full: slower, not wrong.
        sighting_watcher = PyDict_AddWatcher(forget_sightings);
        if (sighting_watcher < 0)
            PyErr_Clear();
    }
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

bool tool_registered_by_call()
{
    for (const Ref &id : the_standard_random.tool_ids)
        if (call(the_standard_random.get_tool.get(), id.get()).get() != Py_None)
            return true;
    return false;
}

[[gnu::hot]] bool calls_observed(const PyThreadState *thread)
{
    if (thread->c_profilefunc != nullptr || thread->c_tracefunc != nullptr)
        return true;
    // A tool holds its id from use_tool_id to free_tool_id; only while it
    // does can it have set any events.
    const StandardRandom &s = standard_random();
    if (!s.get_tool_function)
        return tool_registered_by_call();
    // Asked at every look at the generator: its C function directly.
    const PyCFunction get_tool = s.get_tool_function;
    PyObject *const self = s.get_tool_self;
    for (const Ref &id : s.tool_ids) {
        Ref tool = check(get_tool(self, id.get()));
        if (tool.get() != Py_None)
            return true;
    }
    return false;
}

} // namespace tarnix
