#include "live_constants.h"

#include "api.h"

namespace tarnix {
namespace {

// Never destroyed, like the module's other constants.
LiveConstants &the_live_constants = *new LiveConstants;

} // namespace

const LiveConstants &live_constants() noexcept { return the_live_constants; }

void build_live_constants()
{
    LiveConstants c;
    the_live_constants = std::move(c);
}

} // namespace tarnix
