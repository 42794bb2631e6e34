// The run's threads: the worker count follows the CPU set the process may
// use.
#include <gtest/gtest.h>

#include <sched.h>

#include "tasks.hpp"

namespace {

// Restricts the calling thread to the first processor it may use, and
// gives it back what it had when done.
class OneProcessor {
public:
    OneProcessor()
    {
        CPU_ZERO(&was_);
        ok_ = ::sched_getaffinity(0, sizeof was_, &was_) == 0;
        if (!ok_) return;
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &was_)) {
                CPU_SET(cpu, &one);
                break;
            }
        ok_ = ::sched_setaffinity(0, sizeof one, &one) == 0;
    }
    ~OneProcessor()
    {
        if (ok_) ::sched_setaffinity(0, sizeof was_, &was_);
    }
    bool ok() const { return ok_; }

private:
    cpu_set_t was_;
    bool ok_ = false;
};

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

}  // namespace
