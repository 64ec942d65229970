#include "parallel.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace tarnix::odds {

unsigned usable_processors() noexcept
{
    // The affinity mask, not the machine's count: a container or a CI runner
    // may let us use fewer.
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0)
            return static_cast<unsigned>(count);
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

void in_parallel(std::size_t tasks, const std::function<void(std::size_t)> &task)
{
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next.fetch_add(1); i < tasks; i = next.fetch_add(1))
            task(i);
    };
    const std::size_t helpers = std::min<std::size_t>(usable_processors(), tasks) - (tasks > 0);
    std::vector<std::thread> threads;
    threads.reserve(helpers);
    for (std::size_t i = 0; i < helpers; ++i) {
        try {
            threads.emplace_back(work);
        }
        catch (const std::system_error &) {
            break; // the threads started, and this one, do the rest
        }
    }
    work();
    for (std::thread &t : threads)
        t.join();
}

} // namespace tarnix::odds
