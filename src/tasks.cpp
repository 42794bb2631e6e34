// Threads for the run's work: the worker count from the process's CPU
// affinity.
#include "tasks.hpp"

#include <thread>

#include <sched.h>

unsigned WorkerCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int allowed = CPU_COUNT(&set);
        if (allowed > 0) return static_cast<unsigned>(allowed);
    }
    // No affinity to be read (or more processors than a cpu_set_t holds).
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 0 ? cores : 1;
}
