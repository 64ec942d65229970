// The standard generator of the module `random` and how it is watched.
//
// Right after `import random` the module records what `random.randint`
// resolves to: the generator `random._inst`, its class, the four methods
// behind randint and what those functions run and read.  While a namespace
// binds exactly that, and nothing watches calls (observed_calls.h), numbers
// may be drawn natively (draws.h).  A look that found it so is kept (a
// `Sighting`) until one of the dictionaries or the class it read changes;
// watchers registered at the load tell of every such change.
#pragma once

#include "offline/draws.h"
#include "pyref.h"

#include <cstdint>
#include <vector>

namespace tarnix {

struct StandardRandom {
    Ref module;         // the module `random`
    Ref randint;        // random.randint: the bound method of random._inst
    Ref generator;      // random._inst
    Ref generator_type; // random.Random
    // random.Random's attribute look-up at load: the generic one, or no
    // native draws at all.
    getattrofunc attribute_lookup = nullptr;
    Ref base_getstate, base_setstate; // _random.Random's

    // The methods behind randint, in the order of `method_names`.
    enum : int { randint_index, randrange_index, randbelow_index, getrandbits_index, method_count };
    Ref method_names[method_count];
    Ref methods[method_count]; // as random.Random had them at load

    // Those that are functions, with what they ran at load: changed in
    // place, a function is no longer the standard one.
    struct StandardFunction {
        PyObject *function; // borrowed from methods
        Ref code, defaults, keyword_defaults;
    };
    StandardFunction functions[method_count]{};
    int function_count = 0;
    // For the check at every call: where each function holds its code,
    // defaults and keyword defaults, and what they were at load; the slots
    // of methods that are no functions read a null that never changes.
    struct HeldField {
        PyObject *const *where;
        PyObject *was;
    };
    HeldField held[method_count * 3]{};
    // A function watcher registered at load clears every sighting when a
    // function's code or defaults change: then a sighting vouches for them.
    bool functions_watched = false;

    // Every name the functions' code loads as a global, with what it named
    // at load (null: nothing, a NameError), in the function's globals, else
    // its built-ins.
    struct GlobalRead {
        PyObject *globals, *builtins; // borrowed from the function
        Ref name, value;
    };
    std::vector<GlobalRead> globals_read;

    // Where the generator holds its dictionary, found at load and confirmed
    // against the dictionary the interpreter reports; else a null that never
    // changes, and the dictionary is asked for each time.
    PyObject *const *instance_dict_slot = nullptr;
    bool instance_dict_in_place = false;

    // The C function behind getrandbits, or null: then it is called.
    PyCFunction getrandbits_function = nullptr;
    Ref six; // getrandbits(6): the bits of one try of randint(0, 36)
    // The generator and the entry points above, borrowed, as draws take them.
    GeneratorAccess access{};
};

// A look that found names bound as the standard ones, good until any
// dictionary or class it read changes: a watcher then clears `valid`.
struct Sighting {
    bool valid = false;
    PyObject *globals = nullptr;       // the namespace it was made in (watched)
    PyObject *instance_dict = nullptr; // the generator's dictionary then (watched)
};

namespace loaded {
// Built at the load and never destroyed: releasing references after the
// interpreter has finalised would touch freed memory.
extern StandardRandom &the_standard_random;
extern Sighting the_generator_sighting, the_round_sighting;
} // namespace loaded

inline const StandardRandom &standard_random() noexcept { return loaded::the_standard_random; }

// The standard generator bound in a namespace; the built-in round bound in it.
inline Sighting &generator_sighting() noexcept { return loaded::the_generator_sighting; }
inline Sighting &round_sighting() noexcept { return loaded::the_round_sighting; }

// Records the standard generator from the module just imported, and
// registers the watchers.  Throws PythonError, only for an exhausted memory
// and the like: a module that does not look standard just rules out
// native draws.
void capture_standard_random(PyObject *random_module);

// Has a change to `dict` clear every sighting; false (nothing raised) when
// no watcher serves: then no sighting may be kept.
bool watch_for_sightings(PyObject *dict) noexcept;

// Whether the functions behind the standard randint still run what they
// ran at load.
inline bool standard_methods_unchanged(const StandardRandom &s) noexcept
{
    // A function stays a function: which of them are is as at load.  One
    // branch for all of them.
    std::uintptr_t changed = 0;
    for (const StandardRandom::HeldField &f : s.held)
        changed |= reinterpret_cast<std::uintptr_t>(*f.where) ^
                   reinterpret_cast<std::uintptr_t>(f.was);
    return changed == 0;
}

// The look made in full, kept as the generator's sighting.
bool standard_generator_looked_up(PyObject *globals);

// Whether `globals` binds `random` to the standard module, whose `randint`
// is the standard generator's with its methods as at load.
inline bool standard_generator_bound(PyObject *globals)
{
    const StandardRandom &s = standard_random();
    const Sighting &seen = generator_sighting();
    if (!s.instance_dict_slot) [[unlikely]]
        return false;
    // What no watcher tells of is read every time: an assignment to
    // __class__, another dictionary for the generator, and the functions
    // where no function watcher serves.  One branch for all of it.
    const auto bits = [](const void *p) { return reinterpret_cast<std::uintptr_t>(p); };
    const std::uintptr_t differs =
        static_cast<std::uintptr_t>(!seen.valid) | (bits(seen.globals) ^ bits(globals)) |
        (bits(*s.instance_dict_slot) ^ bits(seen.instance_dict)) |
        (bits(Py_TYPE(s.generator.get())) ^ bits(s.generator_type.get()));
    if (differs == 0 && (s.functions_watched || standard_methods_unchanged(s))) [[likely]]
        return true;
    return standard_generator_looked_up(globals);
}

} // namespace tarnix
