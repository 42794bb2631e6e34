// Batches of points handed from the thread that reads the points file to
// the threads of the writers: a ring of a few batches, each read once by
// every writer before it is filled again, so that memory stays the same
// whatever the size of the job.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "writers/surface_sink.hpp"
#include "base/file_io.hpp"

// Rows of the points file and the texts of their lines, which the rows'
// texts point into.
struct PointBatch {
    static constexpr std::size_t ROWS = 4096;
    static constexpr std::size_t TEXT = std::size_t{1} << 18;  // room for the lines' texts

    PointBatch() : rows(ROWS), textPages(TEXT), text(textPages.data()) {}
    std::vector<PointRow> rows;
    PageBuffer textPages;  // mapped at once (see PageBuffer)
    char* text;
    std::size_t count = 0;     // rows in use
    std::size_t textUsed = 0;  // bytes of text in use
};

// Thrown where a pipe was stopped by a failure elsewhere.
struct PipeStopped {};

class BatchPipe {
public:
    // consumers: how many read every batch; slots: batches in the ring.
    BatchPipe(std::size_t consumers, std::size_t slots = 4);

    // The producer's side. Take() gives an empty batch to fill (waiting until
    // every consumer is done with it) and Give() hands it to them; Take()
    // again without Give() gives the same batch. Close() says there are no
    // more. Take() throws PipeStopped after Stop().
    PointBatch& Take();
    void Give();
    void Close();

    // A consumer's side: the next batch for consumer c, or nullptr when there
    // are no more or the pipe was stopped; Release(c) when done with it.
    const PointBatch* Next(std::size_t c);
    void Release(std::size_t c);

    // Ends the work on either side after a failure: the producer's Take()
    // throws and consumers see no more batches.
    void Stop();
    bool stopped() const;

private:
    struct Slot {
        PointBatch batch;
        std::size_t pending = 0;  // consumers yet to release it
    };

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::unique_ptr<Slot>> slots_;
    std::vector<std::uint64_t> cursor_;  // batches each consumer has released
    std::uint64_t given_ = 0;            // batches handed over
    std::size_t consumers_;
    bool closed_ = false;
    bool stopped_ = false;
};
