// Texts and numbers of the live session, built with the module's constants.
#pragma once

#include "pyref.h"

namespace tarnix {

struct LiveConstants {
};

const LiveConstants &live_constants() noexcept;
void build_live_constants(); // throws PythonError

} // namespace tarnix
