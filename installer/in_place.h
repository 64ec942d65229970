// The page rewritten in its own file, where a replace would not keep it
// whole: its folder allows no new file, its owner cannot be given to a new
// one, or it has more than one name.
#pragma once

#include "page_lock.h"
#include "pyref.h"
#include "system.h"

namespace tarnix::installer {

// Makes `lines` the content of the page `target`, held as `page`, in place,
// encoded as open(path, "w") would encode them.  Nothing changes when the
// text cannot be encoded or the room for the new size cannot be reserved
// (a full file system).  Only the bytes from the first changed one on are
// written, in one pass, and then flushed to the disk.  Before that, a copy
// of the old page goes to the user's temporary folder where one can be
// written there; an edit that fails midway names it in its error, one that
// succeeds removes it.
void rewrite_in_place(const System &system, PyObject *target, PyObject *lines,
                      const PageLock &page);

} // namespace tarnix::installer
