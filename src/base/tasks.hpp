// Threads for the run's work: how many workers the process may keep busy,
// and a group of tasks with one rule for a thread that cannot be made and
// one for the failures its tasks meet.
#pragma once

#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <thread>
#include <vector>

// The workers the run keeps busy: the processors this process may run on
// (its CPU affinity, as taskset or a container's cpuset sets it), at least 1.
unsigned WorkerCount();

// Tasks run side by side and waited for together. A task that cannot get a
// thread of its own runs on the calling thread in Wait(), as does any task
// given with Here(); Wait() rethrows the failure of the first task, in the
// order the tasks were given, that failed. A group left without Wait() (on
// the way out after a failure) waits for its threads, after calling the
// stop function given to end their work sooner; the tasks not yet run on
// the calling thread are dropped.
class TaskGroup {
public:
    explicit TaskGroup(std::function<void()> stop = {}) : stop_(std::move(stop)) {}
    ~TaskGroup();
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // Starts task on a thread of its own, or keeps it for Wait().
    void Spawn(std::function<void()> task);
    // Keeps task for Wait(), to run on the calling thread.
    void Here(std::function<void()> task);
    // Runs the kept tasks in their order, waits for the threads, and
    // rethrows the first failure in task order.
    void Wait();

private:
    struct Task {
        std::function<void()> work;  // set while it waits for Wait()
        std::exception_ptr failure;
    };
    void JoinAll();

    std::function<void()> stop_;
    std::deque<Task> tasks_;  // in place while threads write their failures
    std::vector<std::thread> threads_;
};

// Runs fn(0) ... fn(count - 1) side by side, the last on the calling thread,
// and returns when all are done; rethrows the failure of the first i that
// failed.
void RunTasks(std::size_t count, const std::function<void(std::size_t)>& fn);
