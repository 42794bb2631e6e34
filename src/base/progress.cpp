// The installed progress observer and the reports that reach it.
#include "base/progress.hpp"

#include <atomic>
#include <utility>

namespace {

// Passes reports from any thread to the one observer held in an atomic pointer, and drops them
// while it is null; scopes swap the pointer and put the former one back.
std::atomic<ProgressObserver*> observed{nullptr};

}  // namespace

// Release pairs with the acquire loads below: a thread that sees the pointer also sees the
// observer fully built.
void ObserveProgress(ProgressObserver* observer) { observed.store(observer, std::memory_order_release); }

void ProgressStage(const std::string& what, ProgressUnit unit, std::int64_t expected,
                   std::function<std::int64_t()> done)
{
    // Loaded once, so the pointer tested is the one called even if another thread swaps it
    // meanwhile.
    if (ProgressObserver* o = observed.load(std::memory_order_acquire)) o->Stage(what, unit, expected, std::move(done));
}

void ProgressExpect(std::int64_t units)
{
    if (ProgressObserver* o = observed.load(std::memory_order_acquire)) o->Expect(units);
}

void ProgressAdvance(std::int64_t units)
{
    if (ProgressObserver* o = observed.load(std::memory_order_acquire)) o->Advance(units);
}

ProgressScope::ProgressScope(ProgressObserver* observer) : before_(observed.load(std::memory_order_acquire))
{
    ObserveProgress(observer);
}

// Scopes must end in reverse order of their making, or a stale observer comes back.
ProgressScope::~ProgressScope() { ObserveProgress(before_); }
