// The module's constants: texts, names and numbers that the rules quote,
// and the standard objects recognised for the native paths.  Built once per
// load and shared by every call; the module keeps no mutable state.
#pragma once

#include "arith/object_arith.h"
#include "offline/draws.h"
#include "pyref.h"

namespace tarnix {

struct Constants {
    // Names looked up in the module namespace at each use.
    Ref Rotelmo, time, random, datetime, Live_Graph;
    Ref Tarnix_Simulator, round_name, randint, get_base_units;

    // Texts.
    Ref yes, no, strategy_name;
    Ref wait_probability, wait_optimal_base_unit;

    // Numbers, as the rules write them.
    Ref zero, two, four, thirty_six;

    // The built-in round, to recognise it.
    Ref builtin_round;
};

// The same object at every call: calls to it can be merged.
[[gnu::const]] const Constants &constants() noexcept;
void build_constants(); // throws PythonError

// The numbers above that the object arithmetic computes with.
inline ObjectNumbers object_numbers() noexcept
{
    const Constants &c = constants();
    return {c.zero.get(), c.two.get(), c.four.get()};
}

// The standard `random` module and what its `randint` resolves to, captured
// right after the import; while they stand, draws may be made natively.
struct StandardRandom {
    Ref module;            // the module `random`
    Ref randint;           // random.randint, the bound method of random._inst
    Ref generator;         // random._inst
    Ref generator_type;    // random.Random
    Ref base_getstate;     // _random.Random.getstate
    Ref base_setstate;     // _random.Random.setstate
    Ref method_names[4];   // randint, randrange, _randbelow, getrandbits
    Ref methods[4];        // those methods of random.Random as at load
    // Those that are functions, with what they ran at load: changed in
    // place, a function is no longer the standard one.
    struct LoadedFunction {
        PyObject *function; // borrowed from methods
        Ref code, defaults, keyword_defaults;
    };
    LoadedFunction functions[4]{};
    int function_count = 0;
    Ref get_tool;          // sys.monitoring.get_tool
    PyCFunction get_tool_function = nullptr; // the C function behind it, if it takes one argument
    PyObject *get_tool_self = nullptr;       // what it is called with (borrowed from get_tool)
    Ref tool_ids[6];       // the ids a sys.monitoring tool can hold
    // The C function behind getrandbits, or null: then it is called.
    PyCFunction getrandbits_function = nullptr;
    Ref six;               // getrandbits(6): the bits of one try of randint(0, 36)
    // random.Random's version tag once those methods were looked up: while
    // it is the same, nothing was assigned to the class or its bases since.
    unsigned int generator_type_version = 0;
    // The generator and the entry points above, borrowed, as draws take them.
    GeneratorAccess access{};
};

// A look that found names bound as the standard ones, good until any
// dictionary it read changes: a dictionary watcher then clears `valid`.
struct Sighting {
    bool valid = false;
    PyObject *globals = nullptr;       // the namespace it was made in (watched)
    PyObject *instance_dict = nullptr; // the generator's dictionary then (watched)
};

namespace loaded {
// Built at the load and never destroyed: releasing references after the
// interpreter has finalised would touch freed memory.
extern Sighting the_generator_sighting, the_round_sighting;
} // namespace loaded

// The standard generator bound in a namespace; the built-in round bound in it.
inline Sighting &generator_sighting() noexcept { return loaded::the_generator_sighting; }
inline Sighting &round_sighting() noexcept { return loaded::the_round_sighting; }

// Has a change to `dict` clear every sighting; false (nothing raised) when
// no watcher serves: then no sighting may be kept.
bool watch_for_sightings(PyObject *dict) noexcept;

// Whether the functions behind the standard randint are still as at load.
inline bool standard_methods_unchanged() noexcept;

// Whether a profiler, a tracer or a sys.monitoring tool may be watching
// calls on `thread`, the current thread; they are to see each draw as a call.
bool calls_observed(const PyThreadState *thread); // throws PythonError

// Whether a sys.monitoring tool holds an id, asked by calling get_tool.
bool tool_registered_by_call(); // throws PythonError

namespace loaded {
extern StandardRandom &the_standard_random;
} // namespace loaded

inline const StandardRandom &standard_random() noexcept { return loaded::the_standard_random; }
void capture_standard_random(PyObject *random_module); // throws PythonError

inline bool standard_methods_unchanged() noexcept
{
    // A function stays a function: which of them are is as at load.
    const StandardRandom &s = standard_random();
    for (int i = 0; i < s.function_count; ++i) {
        const StandardRandom::LoadedFunction &f = s.functions[i];
        if (PyFunction_GET_CODE(f.function) != f.code.get() ||
            PyFunction_GET_DEFAULTS(f.function) != f.defaults.get() ||
            PyFunction_GET_KW_DEFAULTS(f.function) != f.keyword_defaults.get())
            return false;
    }
    return true;
}


} // namespace tarnix
