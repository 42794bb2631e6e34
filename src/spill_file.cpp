// Spill files of the writers and of the quadrilaterals read once.
#include "spill_file.hpp"

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "file_io.hpp"
#include "job_error.hpp"

namespace {

// A new file in dir, already without a name; -1 when none can be made.
int MakeNamelessFile(const std::string& dir)
{
    std::string pattern = dir + "/.meshjoin-export-XXXXXX";
    // mkostemp fills in the X's within pattern itself, so the string must be writable and
    // afterwards holds the name to unlink. O_CLOEXEC keeps the descriptor out of programs the
    // process starts.
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    ::unlink(pattern.c_str());
    // With its name gone the file lasts only as long as the descriptor, so closing it, even by the
    // process ending, frees the disk space.
    return fd;
}

// The nameless file of a spill of output: beside it, else in the temporary
// folder.
int MakeSpill(const std::string& output)
{
    int fd = MakeNamelessFile(FolderOf(output));
    if (fd < 0) fd = MakeNamelessFile(TemporaryFolder());
    if (fd < 0) throw JobError::CannotWrite(output);
    return fd;
}

// n bytes at offset through transfer(offset, done, left) (pread or pwrite of
// the bytes left after done); what cannot be read back or written is as
// good as a failed write of output.
template <typename Transfer>
void WholeAt(std::uint64_t offset, std::size_t n, const std::string& output, Transfer transfer)
{
    for (std::size_t done = 0; done < n;) {
        // A transfer may move fewer bytes than asked: with n = 10 and 4 moved, the next round asks
        // for 6 at offset + 4.
        const ssize_t moved = transfer(static_cast<off_t>(offset + done), done, n - done);
        if (moved < 0 && errno == EINTR) continue;
        // Zero counts as failure too: for a read it means the end of the file, and going on would
        // loop forever.
        if (moved <= 0) throw JobError::CannotWrite(output);
        done += static_cast<std::size_t>(moved);
    }
}

}  // namespace

SpillFile::SpillFile(const std::string& output) : output_(output), pages_(capacity), buffer_(pages_.data())
{
    fd_ = MakeSpill(output);
}

SpillFile::~SpillFile()
{
    if (fd_ >= 0) ::close(fd_);
}

void SpillFile::Drain()
{
    if (!WriteAll(fd_, buffer_, used_)) throw JobError::CannotWrite(output_);
    // Reached only after the whole buffer is written, so drained_ counts just the bytes that are
    // in the file.
    drained_ += used_;
    used_ = 0;
}

void SpillFile::CopyTo(OutputFile& out)
{
    // Must come first: the loop below reuses buffer_ for reading, which would overwrite bytes not
    // yet in the file, and drained_ is its end.
    Drain();
    std::uint64_t copied = 0;
    while (copied < drained_) {
        const ssize_t got = ::pread(fd_, buffer_, capacity, static_cast<off_t>(copied));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) throw JobError::CannotWrite(output_);
        out.Write(std::string_view(buffer_, static_cast<std::size_t>(got)));
        copied += static_cast<std::uint64_t>(got);
    }
}

void SpillFile::Read(std::uint64_t offset, char* out, std::size_t n) const
{
    // Reads the file alone, not the buffer: a range reaching past the drained bytes meets the end
    // of the file and throws.
    WholeAt(offset, n, output_, [&](off_t at, std::size_t done, std::size_t left) {
        return ::pread(fd_, out + done, left, at);
    });
}

PointRecords::PointRecords(const std::string& output) : fd_(MakeSpill(output)), output_(output) {}

PointRecords::~PointRecords()
{
    if (fd_ >= 0) ::close(fd_);
}

void PointRecords::Write(std::int64_t first, const std::uint64_t* codes, std::size_t count) const
{
    const char* const data = reinterpret_cast<const char*>(codes);
    // Records count from 1, so first = 4 starts at byte 3 * BYTES; a first below 1 would wrap to a
    // huge offset.
    WholeAt(static_cast<std::uint64_t>(first - 1) * BYTES, count * BYTES, output_,
            [&](off_t at, std::size_t done, std::size_t left) { return ::pwrite(fd_, data + done, left, at); });
}

void PointRecords::Read(std::int64_t first, char* out, std::size_t count) const
{
    WholeAt(static_cast<std::uint64_t>(first - 1) * BYTES, count * BYTES, output_,
            [&](off_t at, std::size_t done, std::size_t left) { return ::pread(fd_, out + done, left, at); });
}

void PointRecorder::Target(const PointSink* sink)
{
    sink_ = sink;
    // Drops whatever was not flushed, so Flush has to run before the sink changes.
    count_ = 0;
    if (sink_ && rows_.empty()) rows_.resize(3 * ROWS);
}

void PointRecorder::Flush()
{
    if (sink_ && count_ > 0) sink_->Write(first_, rows_.data(), count_);
    count_ = 0;
}

PlacedFile::PlacedFile(OutputFile& out) : out_(out), fd_(out.PlaceDescriptor()), spilled_(fd_ < 0)
{
    if (spilled_) fd_ = MakeSpill(out.name());
}

PlacedFile::~PlacedFile()
{
    // Closes only the spill made here; a descriptor obtained from out_ is left to it.
    if (spilled_ && fd_ >= 0) ::close(fd_);
}

char* PlacedScratch(std::size_t n)
{
    static thread_local std::vector<char> buffer;
    // One buffer per thread, which only grows: a later, larger request on the same thread may move
    // it and invalidate earlier pointers, and old contents remain.
    if (buffer.size() < n) buffer.resize(n);
    return buffer.data();
}

void PlacedFile::Write(std::uint64_t offset, const char* data, std::size_t n) const
{
    WholeAt(offset, n, out_.name(),
            [&](off_t at, std::size_t done, std::size_t left) { return ::pwrite(fd_, data + done, left, at); });
}

void PlacedFile::Close(std::uint64_t size)
{
    // Without a spill the bytes already went to the output's own descriptor, so only closing is
    // left.
    if (spilled_) {
        // The bytes in order, through the output's buffer.
        for (std::uint64_t copied = 0; copied < size;) {
            // Pieces of at most 64 KiB: a size of 150000 is copied as 65536, 65536 and 18928
            // bytes.
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size - copied, 1 << 16));
            char* p = out_.Reserve(n);
            WholeAt(copied, n, out_.name(),
                    [&](off_t at, std::size_t done, std::size_t left) { return ::pread(fd_, p + done, left, at); });
            out_.Commit(p + n);
            copied += n;
        }
    }
    out_.Close();
}

ScratchFile::ScratchFile(const std::string& output) : fd_(MakeSpill(output)), output_(output) {}

ScratchFile::~ScratchFile() { ::close(fd_); }

void ScratchFile::Write(std::uint64_t offset, const char* data, std::size_t n) const
{
    WholeAt(offset, n, output_, [&](off_t at, std::size_t done, std::size_t left) {
        return ::pwrite(fd_, data + done, left, at);
    });
}

void ScratchFile::Read(std::uint64_t offset, char* out, std::size_t n) const
{
    // Unlike WholeAt, this accepts the end of the file: reading 20 bytes at offset 90 of a
    // 100-byte file gives 10 bytes and then 10 zeros.
    for (std::size_t done = 0; done < n;) {
        const ssize_t got = ::pread(fd_, out + done, n - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw JobError::CannotWrite(output_);
        if (got == 0) {
            std::memset(out + done, 0, n - done);  // past the end
            return;
        }
        done += static_cast<std::size_t>(got);
    }
}

void ScratchFile::CopyTo(std::uint64_t size, OutputFile& out) const
{
    std::vector<char> buffer(std::size_t{1} << 20);
    for (std::uint64_t at = 0; at < size;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - at));
        // Since Read fills with zeros past the end, out receives exactly size bytes even when less
        // was written.
        Read(at, buffer.data(), n);
        out.Write(std::string_view(buffer.data(), n));
        at += n;
    }
}
