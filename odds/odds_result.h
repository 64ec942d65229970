// What exact_odds returns: a structured sequence, like os.stat_result.
#pragma once

#include "pyref.h"
#include "session_chain.h"

namespace tarnix::odds {

// The type, made once at load and kept for the process.
PyObject *result_type(); // throws PythonError

// `units`: how many units of the representation make 1 of an amount.
Ref result(const Odds &odds, double units); // throws PythonError

} // namespace tarnix::odds
