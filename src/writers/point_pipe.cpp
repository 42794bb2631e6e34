// The ring of point batches between the reader and the writers.
#include "writers/point_pipe.hpp"

// Counts of batches given and released, taken modulo the ring's size, pick the slot on either
// side. A slot's pending count keeps the producer off it until the last consumer releases it.
BatchPipe::BatchPipe(std::size_t consumers, std::size_t slots) : cursor_(consumers, 0), consumers_(consumers)
{
    // At least one slot, since slots are found by a remainder.
    for (std::size_t i = 0; i < (slots > 0 ? slots : 1); ++i) slots_.push_back(std::make_unique<Slot>());
}

PointBatch& BatchPipe::Take()
{
    std::unique_lock<std::mutex> lock(mutex_);
    // With 4 slots the fifth batch (given_ is 4) reuses slot 0.
    Slot& slot = *slots_[given_ % slots_.size()];
    changed_.wait(lock, [&] { return slot.pending == 0 || stopped_; });
    if (stopped_) throw PipeStopped();
    slot.batch.count = 0;
    slot.batch.textUsed = 0;
    return slot.batch;
}

void BatchPipe::Give()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        slots_[given_ % slots_.size()]->pending = consumers_;
        ++given_;
    }
    changed_.notify_all();
}

void BatchPipe::Close()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

const PointBatch* BatchPipe::Next(std::size_t c)
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return stopped_ || cursor_[c] < given_ || closed_; });
    // After Close() a consumer still gets the batches it has not read; after Stop() it gets none.
    if (stopped_ || cursor_[c] == given_) return nullptr;
    return &slots_[cursor_[c] % slots_.size()]->batch;
}

void BatchPipe::Release(std::size_t c)
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // The cursor finds the slot, so it moves on only afterwards.
        --slots_[cursor_[c] % slots_.size()]->pending;
        ++cursor_[c];
    }
    changed_.notify_all();
}

void BatchPipe::Stop()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
    }
    changed_.notify_all();
}

bool BatchPipe::stopped() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return stopped_;
}
