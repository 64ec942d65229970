// Putting the coming spin's bets on the table: the stake by level and last
// class, its check against the loss floor, and the clicks that place it.
#pragma once

#include "live/live_session.h"

namespace tarnix {

// Fixes the stake, checks it, takes it from the balance and places the
// bets.  False when the stake does not fit above the loss floor: then
// nothing is taken or clicked, and the stake stays as the session's
// bet_amount.
bool place_bets(LiveSession &session);

// Places the level-1 layout, chip by chip.
void place_layout(const LiveSession &session);

// Places the host's chips for `amount` on each position of one bet kind.
void place_chips(const LiveSession &session, BetKind kind, PyObject *amount);

} // namespace tarnix
