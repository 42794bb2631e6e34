// The run's threads: the worker count follows the CPU set the process may
// use; a task group's failure is its first task's in order, whichever
// failed first in time, and a failure stops the others.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>

#include "base/tasks.hpp"
#include "test_support.hpp"

namespace {

TEST(Tasks, WorkerCountFollowsTheProcessorsAllowed)
{
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(WorkerCount(), static_cast<unsigned>(CPU_COUNT(&all)));
    {
        OneProcessor one;
        ASSERT_TRUE(one.ok());
        EXPECT_EQ(WorkerCount(), 1u);
    }
    EXPECT_EQ(WorkerCount(), static_cast<unsigned>(CPU_COUNT(&all)));
}

// Of the tasks that fail, the first in task order is reported, though it
// fails last: it waits until every later failing task has thrown.
TEST(Tasks, TheFirstFailureInTaskOrderIsRethrown)
{
    struct Case {
        std::size_t count;
        std::set<std::size_t> failing;
    };
    for (const Case& c : std::vector<Case>{{4, {1, 3}}, {4, {0, 1, 2, 3}}, {5, {2}}, {3, {0, 2}}, {1, {0}}}) {
        const std::size_t first = *c.failing.begin();
        std::atomic<std::size_t> thrown{0};
        std::vector<std::atomic<int>> ran(c.count);
        std::string what;
        try {
            RunTasks(c.count, [&](std::size_t i) {
                ++ran[i];
                if (c.failing.count(i) == 0) return;
                if (i == first)
                    while (thrown < c.failing.size() - 1) std::this_thread::yield();
                ++thrown;
                throw std::runtime_error("task " + std::to_string(i));
            });
        } catch (const std::runtime_error& e) {
            what = e.what();
        }
        EXPECT_EQ(what, "task " + std::to_string(first)) << c.count;
        for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(ran[i], 1) << "task " << i << " of " << c.count;
    }
    RunTasks(0, [](std::size_t) { FAIL() << "no task to run"; });
}

// Tasks kept for Wait() (as a task is whose thread cannot be made) run there
// on the calling thread in their order, and count in the order of all.
TEST(Tasks, KeptTasksRunOnTheCallingThreadInWait)
{
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<int> order;
    std::atomic<bool> spawnedRan{false};
    TaskGroup group;
    group.Here([&] {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        order.push_back(1);
    });
    group.Spawn([&] {
        spawnedRan = true;
        throw std::runtime_error("spawned");
    });
    group.Here([&] {
        order.push_back(2);
        throw std::runtime_error("kept");
    });
    EXPECT_TRUE(order.empty());
    try {
        group.Wait();
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "spawned");
    }
    EXPECT_TRUE(spawnedRan);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

// A failing task calls the stop function, so that a task that works until
// stopped ends and Wait() returns, rethrowing the failure; a task given with
// SpawnOrRun fails in order as any other.
TEST(Tasks, AFailureStopsTheOthers)
{
    for (const bool here : {false, true}) {
        std::atomic<bool> stop{false};
        TaskGroup group([&] { stop = true; });
        group.Spawn([&] {
            while (!stop) std::this_thread::yield();
        });
        const auto fail = [] { throw std::runtime_error("failed"); };
        if (here) group.Here(fail);
        else group.SpawnOrRun(fail);
        try {
            group.Wait();
            ADD_FAILURE() << "no failure";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "failed");
        }
        EXPECT_TRUE(stop);
    }
}

// A group left without Wait() (a failure on the way) stops its threads'
// work, waits for them, and never runs what it kept.
TEST(Tasks, AGroupLeftWithoutWaitStopsAndJoins)
{
    std::atomic<bool> stop{false}, ended{false}, keptRan{false};
    {
        TaskGroup group([&] { stop = true; });
        group.Spawn([&] {
            while (!stop) std::this_thread::yield();
            ended = true;
        });
        group.Here([&] { keptRan = true; });
    }
    EXPECT_TRUE(ended);
    EXPECT_FALSE(keptRan);
}

}  // namespace
