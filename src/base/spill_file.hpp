// Little-endian binary values and spill files: what the .vtu and .msh
// writers need to put arrays at their places in one pass over each input.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_io.hpp"

// Stores v at p as 8 bytes, least significant first, and returns the end.
inline char* PutLE64(char* p, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i) p[i] = static_cast<char>(static_cast<unsigned char>(v >> (8 * i)));
    return p + 8;
}
inline char* PutLE32(char* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<char>(static_cast<unsigned char>(v >> (8 * i)));
    return p + 4;
}
inline char* PutLE64(char* p, std::int64_t v) { return PutLE64(p, static_cast<std::uint64_t>(v)); }
inline char* PutLE64(char* p, double v)
{
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return PutLE64(p, bits);
}

// An array held on disk until it can take its place in an output: a file
// without a name (O_TMPFILE, or removed as soon as it is made), beside the
// output when it can be made there, else in $TMPDIR (else /tmp). Nothing of
// it outlives the process. Failures throw "Cannot write OUTPUT", or for a
// spill in the temporary folder TemporaryFolderFailure.
class SpillFile {
public:
    explicit SpillFile(const std::string& output);
    ~SpillFile();
    SpillFile(const SpillFile&) = delete;
    SpillFile& operator=(const SpillFile&) = delete;

    // Room for n bytes (at most a few hundred thousand), handed back with
    // Commit.
    char* Reserve(std::size_t n)
    {
        if (capacity - used_ < n) Drain();
        return buffer_ + used_;
    }
    void Commit(char* end) { used_ = static_cast<std::size_t>(end - buffer_); }

    // Bytes written so far.
    std::uint64_t size() const { return drained_ + used_; }
    // Appends everything written, from the start, to out.
    void CopyTo(OutputFile& out);
    // Hands everything written to the file. After it, nothing more is
    // written, and Read may be called from several threads at once.
    void Seal() { Drain(); }
    // After Seal: n bytes from offset (within what was written) into out.
    void Read(std::uint64_t offset, char* out, std::size_t n) const;

private:
    static constexpr std::size_t capacity = std::size_t{1} << 18;
    void Drain();

    int fd_ = -1;
    bool inTemporary_ = false;  // the file is in the temporary folder
    std::string output_;
    PageBuffer pages_;
    char* buffer_;
    std::size_t used_ = 0;
    std::uint64_t drained_ = 0;
};

// A file without a name, written and read at places, for an output whose
// data comes in another order than the output's: beside the output when it
// can be made there, else in $TMPDIR (else /tmp). Places never written read
// as zeros (a sparse file costs no disk for them). Nothing of it outlives the
// process. Failures throw "Cannot write OUTPUT", or for a file in the
// temporary folder TemporaryFolderFailure.
class ScratchFile {
public:
    explicit ScratchFile(const std::string& output);
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    void Write(std::uint64_t offset, const char* data, std::size_t n) const;
    // n bytes from offset into out, zeros past the end of what was written.
    void Read(std::uint64_t offset, char* out, std::size_t n) const;
    // Its bytes 0 to size, appended to out in order.
    void CopyTo(std::uint64_t size, OutputFile& out) const;

private:
    bool inTemporary_ = false;  // the file is in the temporary folder (set by fd_'s making)
    int fd_;
    std::string output_;
};

// Where the points of a run go as they are computed: each point's three
// codes (x, y, elevation, see ToFixed6(out, v, code)), count points from
// number first on, from the threads that compute them, in any order.
class PointSink {
public:
    virtual ~PointSink() = default;
    virtual void Write(std::int64_t first, const std::uint64_t* codes, std::size_t count) const = 0;
};

// An output whose every byte has a place known before it is written, filled
// at those places from any thread: straight into the output's file where it
// is a regular file, else (a FIFO, a device) into a file without a name that
// Close copies to it in order. Failures throw "Cannot write OUTPUT".
class PlacedFile {
public:
    explicit PlacedFile(OutputFile& out);
    ~PlacedFile();
    PlacedFile(const PlacedFile&) = delete;
    PlacedFile& operator=(const PlacedFile&) = delete;

    // n bytes at offset; from any thread, each place written once.
    void Write(std::uint64_t offset, const char* data, std::size_t n) const;
    void Write(std::uint64_t offset, std::string_view text) const { Write(offset, text.data(), text.size()); }
    // Once bytes 0 to size are all written: closes the output (size bytes).
    void Close(std::uint64_t size);
    // The output will not be completed (a failure elsewhere): writers of
    // long runs of records stop early (PutPlaced).
    void Cancel() const { cancelled_ = true; }
    bool Cancelled() const { return cancelled_; }

private:
    OutputFile& out_;
    int fd_;          // the output's own, or the spill's
    bool spilled_;    // fd_ is a spill to copy to out_
    bool inTemporary_ = false;  // the spill is in the temporary folder
    mutable std::atomic<bool> cancelled_{false};
};

// The calling thread's buffer, of at least n bytes.
char* PlacedScratch(std::size_t n);

// count records of bytes each (at most a few dozen) at their places in file
// (a PlacedFile, or an array's base64 text in one, PlacedBase64): record i,
// for i from first on, at offset + i * bytes, made by put(i, p), which
// returns the end; a few thousand at a time, until file is cancelled.
template <typename Target, typename Put>
void PutPlaced(Target& file, std::uint64_t offset, std::int64_t first, std::int64_t count, std::uint64_t bytes,
               Put put)
{
    constexpr std::int64_t CHUNK = 4096;
    for (std::int64_t i = first; i < first + count && !file.Cancelled();) {
        const std::int64_t run = std::min(first + count - i, CHUNK);
        char* const start = PlacedScratch(static_cast<std::size_t>(CHUNK) * static_cast<std::size_t>(bytes));
        char* p = start;
        for (std::int64_t k = i; k < i + run; ++k) p = put(k, p);
        file.Write(offset + static_cast<std::uint64_t>(i) * bytes, start, static_cast<std::size_t>(p - start));
        i += run;
    }
}

// The points of a run as it computes them, for the writers that take them
// after the run: each point's three codes (x, y, elevation, see
// ToFixed6(out, v, code)) at its number's place in a file without a name
// (beside output, as a SpillFile), written by the threads that compute
// them in any order, read back in order once all are written. Failures
// throw "Cannot write OUTPUT".
class PointRecords : public PointSink {
public:
    static constexpr std::size_t BYTES = 24;  // a point's record

    explicit PointRecords(const std::string& output);
    ~PointRecords();
    PointRecords(const PointRecords&) = delete;
    PointRecords& operator=(const PointRecords&) = delete;

    // Stores count records at codes for points first, first + 1 ...; from
    // any thread.
    void Write(std::int64_t first, const std::uint64_t* codes, std::size_t count) const override;
    // The records of points first, first + 1 ... into out (count of them).
    void Read(std::int64_t first, char* out, std::size_t count) const;

private:
    bool inTemporary_ = false;  // the file is in the temporary folder (set by fd_'s making)
    int fd_ = -1;
    std::string output_;
};

// One thread's records on their way to a PointSink: kept until a run of
// consecutive points is full or broken, or Flush. Without a sink nothing
// is kept.
class PointRecorder {
public:
    static constexpr std::size_t ROWS = 8192;

    // Records go to sink from now on (none for nullptr); any kept are
    // dropped.
    void Target(const PointSink* sink);
    const PointSink* Sink() const { return sink_; }
    void Add(std::int64_t number, std::uint64_t x, std::uint64_t y, std::uint64_t value)
    {
        if (!sink_) return;
        if (count_ > 0 && (number != first_ + static_cast<std::int64_t>(count_) || count_ == ROWS)) Flush();
        if (count_ == 0) first_ = number;
        std::uint64_t* const row = rows_.data() + 3 * count_++;
        row[0] = x;
        row[1] = y;
        row[2] = value;
    }
    void Flush();

private:
    const PointSink* sink_ = nullptr;
    std::vector<std::uint64_t> rows_;
    std::int64_t first_ = 0;
    std::size_t count_ = 0;
};
