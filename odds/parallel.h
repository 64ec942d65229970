// A few threads for work that splits into independent tasks.
#pragma once

#include <cstddef>
#include <functional>

namespace tarnix::odds {

// The processors this process may run on (at least 1).
unsigned usable_processors() noexcept;

// Runs task(0) .. task(tasks − 1), each once, on up to usable_processors()
// threads, the caller's among them, and returns when all have run.  Tasks
// are handed out in order as threads become free.  A thread that cannot be
// started leaves its share to the others.  Tasks must not throw.
void in_parallel(std::size_t tasks, const std::function<void(std::size_t)> &task);

} // namespace tarnix::odds
