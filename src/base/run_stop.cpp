// The stop request of a run: one atomic the signal side writes and the
// workers read.
#include "base/run_stop.hpp"

#include <atomic>

namespace {

std::atomic<int> stopSignal{0};
std::atomic<bool> installed{false};
static_assert(std::atomic<int>::is_always_lock_free, "the stop request is set from a signal handler");

}  // namespace

void RequestStop(int signal) noexcept
{
    int none = 0;
    stopSignal.compare_exchange_strong(none, signal);
}

int StopSignal() noexcept { return stopSignal.load(std::memory_order_relaxed); }

void ThrowIfStopped()
{
    if (const int signal = StopSignal()) throw RunStopped(signal);
}

void ClearStop() noexcept { stopSignal.store(0); }

void NoteInstalled() noexcept { installed.store(true); }

bool Installed() noexcept { return installed.load(); }

void ForgetInstalled() noexcept { installed.store(false); }
