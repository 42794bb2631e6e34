// Threads for the run's work: how many workers the process may keep busy,
// and the group of tasks every part of the core starts its threads with,
// with one rule for a thread that cannot be made and one for the failures
// its tasks meet.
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

// Tasks run side by side and waited for together: the one helper for the
// threads of the run's work, with one rule for failures.
//
// The rule: every task given runs to its end (or until the stop function
// ends it sooner); the first failure, in the order the tasks were given
// (not in time), is the one Wait() rethrows, and every other is dropped;
// when a task fails, the stop function given is called (from that task's
// thread) so that the others end their work sooner; Wait() returns only
// once every thread is joined. A task that cannot get a thread of its own
// runs on the calling thread in Wait(), as does any task given with Here(),
// in the order given; one given with Start() must have a thread (it works
// beside the caller), and Start() throws std::system_error when none is to
// be had. A group left without Wait() (on the way out after a failure)
// calls the stop function, joins its threads and drops the tasks not yet
// run on the calling thread.
class TaskGroup {
public:
    explicit TaskGroup(std::function<void()> stop = {}) : stop_(std::move(stop)) {}
    ~TaskGroup();
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // Starts task on a thread of its own, or keeps it for Wait().
    void Spawn(std::function<void()> task);
    // Starts task on a thread of its own; throws std::system_error (task
    // not kept) when no thread is to be had.
    void Start(std::function<void()> task);
    // Starts task on a thread of its own or, with none to be had, runs it
    // on the calling thread here and now (its failure kept as any task's).
    void SpawnOrRun(std::function<void()> task);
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
    // Runs work as task slot's, keeping its failure and stopping the others.
    void Run(Task& slot, const std::function<void()>& work) noexcept;
    void JoinAll();

    std::function<void()> stop_;
    std::deque<Task> tasks_;  // in place while threads write their failures
    std::vector<std::thread> threads_;
};

// Runs fn(0) ... fn(count - 1) side by side, the last on the calling thread,
// and returns when all are done; rethrows the failure of the first i that
// failed.
void RunTasks(std::size_t count, const std::function<void(std::size_t)>& fn);
