// Threads for the run's work: how many workers the process may keep busy.
#pragma once

// The workers the run keeps busy: the processors this process may run on
// (its CPU affinity, as taskset or a container's cpuset sets it), at least 1.
unsigned WorkerCount();
