// Threads for the run's work: the worker count from the process's CPU
// affinity, and the task group's one rule for threads and failures.
#include "base/tasks.hpp"

#include <system_error>
#include <utility>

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

TaskGroup::~TaskGroup()
{
    if (threads_.empty()) return;
    if (stop_) stop_();
    JoinAll();
}

void TaskGroup::Run(Task& slot, const std::function<void()>& work) noexcept
{
    try {
        work();
    } catch (...) {
        slot.failure = std::current_exception();
        if (stop_) stop_();
    }
}

void TaskGroup::Spawn(std::function<void()> task)
{
    try {
        Start(task);
    } catch (const std::system_error&) {
        tasks_.emplace_back().work = std::move(task);  // no thread to be had: it runs in Wait()
    }
}

void TaskGroup::Start(std::function<void()> task)
{
    Task& slot = tasks_.emplace_back();
    try {
        threads_.emplace_back([this, &slot, work = std::move(task)] { Run(slot, work); });
    } catch (...) {
        tasks_.pop_back();
        throw;
    }
}

void TaskGroup::SpawnOrRun(std::function<void()> task)
{
    try {
        Start(task);
    } catch (const std::system_error&) {
        Run(tasks_.emplace_back(), task);  // no thread to be had: here and now
    }
}

void TaskGroup::Here(std::function<void()> task) { tasks_.emplace_back().work = std::move(task); }

void TaskGroup::Wait()
{
    for (Task& task : tasks_) {
        if (!task.work) continue;
        Run(task, task.work);
        task.work = nullptr;
    }
    JoinAll();
    std::exception_ptr first;
    for (const Task& task : tasks_)
        if (task.failure && !first) first = task.failure;
    tasks_.clear();
    if (first) std::rethrow_exception(first);
}

void TaskGroup::JoinAll()
{
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
}

void RunTasks(std::size_t count, const std::function<void(std::size_t)>& fn)
{
    TaskGroup group;
    for (std::size_t i = 0; i + 1 < count; ++i) group.Spawn([&fn, i] { fn(i); });
    if (count > 0) group.Here([&fn, count] { fn(count - 1); });
    group.Wait();
}
