// The end of a live session: the last data point, the outcome, the record,
// the series and the report handed to the host, and the graph's window.
#pragma once

#include "live/live_session.h"

namespace tarnix {

// Runs once, after a normal end of the main loop.
void end_session(LiveSession &session);

} // namespace tarnix
