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

namespace tarnix {

struct StandardRandom;

// Prepares the probe for the standard functions captured in `standard`
// (which outlives it), and confirms what it reads in place against the
// interpreter's public answers.  Throws PythonError.
void prepare_monitoring_probe(const StandardRandom &standard);

// `thread` is the current thread.  Throws PythonError.
bool calls_observed(const PyThreadState *thread);

} // namespace tarnix
