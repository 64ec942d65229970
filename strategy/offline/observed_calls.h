// Whether anything may watch the calls a draw of `random.randint(0, 36)`
// makes: a profiler or a tracer of the current thread, or sys.monitoring
// events set for any tool, for all code or for the standard functions' own.
// Where something may, every draw is made as bound, so that it is seen.
//
// On 3.12 a tool freed with sys.monitoring.free_tool_id keeps its events
// and callbacks: what is asked is whether events are set, not whether a
// tool holds an id.
#pragma once

#include "pyref.h"

#include <cstdint>

namespace tarnix {

struct StandardRandom;

// Prepares the probe for the standard functions captured in `standard`
// (which outlives it), and confirms what it reads in place against the
// interpreter's public answers.  Throws PythonError.
void prepare_monitoring_probe(const StandardRandom &standard);

// The first fields of 3.12's interpreter state, which it keeps ahead of
// all others for observers outside the process.  The version changes with
// every change to the events set for all code.
struct InterpreterHead {
    PyInterpreterState *next;
    std::int64_t id;
    std::int64_t id_refcount;
    int requires_idref;
    void *id_mutex;
    int initialized;
    int finalizing;
    std::uint64_t monitoring_version;
    std::uint64_t last_restart_version;
    std::uint64_t next_unique_thread_id;
    PyThreadState *threads_head;
};

// What the probe reads in place, and the answer it keeps.
struct MonitoringProbe {
    // Where the version is read, once confirmed; else null.
    const InterpreterHead *head = nullptr;
    // The standard functions' code, borrowed, whose own events are read in
    // place once confirmed (`local_in_place`); and for the check at every
    // call, where each holds its monitoring data (null until a tool sets
    // events), the slots past `code_count` reading a null that never changes.
    static constexpr int max_codes = 4;
    const PyCodeObject *codes[max_codes]{};
    int code_count = 0;
    _PyCoMonitoringData *const *monitoring[max_codes]{};
    bool local_in_place = false;
    // The answer for all code, kept with the version it was asked at.
    bool kept = false;
    std::uint64_t kept_version = 0;
    bool kept_answer = false;
};

namespace loaded {
extern MonitoringProbe &the_monitoring_probe;
} // namespace loaded

// Whether calls may be watched, asked of sys.monitoring (and the answer for
// all code kept where it can be).  Throws PythonError.
bool calls_observed_as_asked();

// Whether anything may watch calls on `thread`, the current thread.
// Throws PythonError.
inline bool calls_observed(const PyThreadState *thread)
{
    if (thread->c_profilefunc != nullptr || thread->c_tracefunc != nullptr)
        return true;
    const MonitoringProbe &probe = loaded::the_monitoring_probe;
    if (!probe.head || !probe.local_in_place || !probe.kept ||
        probe.kept_version != probe.head->monitoring_version) [[unlikely]]
        return calls_observed_as_asked();
    if (probe.kept_answer)
        return true;
    // One branch for all the codes.
    std::uintptr_t any = 0;
    for (_PyCoMonitoringData *const *data : probe.monitoring)
        any |= reinterpret_cast<std::uintptr_t>(*data);
    if (any != 0) [[unlikely]]
        return calls_observed_as_asked();
    return false;
}

} // namespace tarnix
