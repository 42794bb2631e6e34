// Spill files of the writers and of the quadrilaterals read once.
#include "base/spill_file.hpp"

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "base/file_io.hpp"
#include "base/job_error.hpp"
#include "base/run_stop.hpp"

namespace {

// A new file in dir without a name (O_TMPFILE; where the file system makes
// none, one removed as soon as it is made); -1 with errno set when none can
// be made.
int MakeNamelessFile(const std::string& dir)
{
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC | O_EXCL, 0600);
    if (fd >= 0 || !UnnamedRefused(errno)) return fd;
    std::string pattern = dir + "/.meshjoin-export-XXXXXX";
    const int named = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (named >= 0) ::unlink(pattern.c_str());
    return named;
}

// The nameless file of a spill of output: beside it, else in the temporary
// folder (inTemporary), where a failure is the folder's.
int MakeSpill(const std::string& output, bool& inTemporary)
{
    inTemporary = false;
    int fd = MakeNamelessFile(FolderOf(output));
    if (fd >= 0) return fd;
    inTemporary = true;
    fd = MakeNamelessFile(TemporaryFolder());
    if (fd < 0) throw TemporaryFolderFailure(errno);
    return fd;
}

// A spill that cannot be read back or written is as good as a failed write
// of output, or a failure of the temporary folder it is in.
[[noreturn]] void SpillFailed(const std::string& output, bool inTemporary)
{
    if (inTemporary) throw TemporaryFolderFailure(errno);
    throw JobError::CannotWrite(output);
}

// n bytes at offset through transfer(offset, done, left) (pread or pwrite of
// the bytes left after done); a failure is SpillFailed's.
template <typename Transfer>
void WholeAt(std::uint64_t offset, std::size_t n, const std::string& output, bool inTemporary, Transfer transfer)
{
    for (std::size_t done = 0; done < n;) {
        const ssize_t moved = transfer(static_cast<off_t>(offset + done), done, n - done);
        if (moved < 0 && errno == EINTR) continue;
        if (moved == 0) errno = ENOSPC;
        if (moved <= 0) SpillFailed(output, inTemporary);
        done += static_cast<std::size_t>(moved);
    }
}

}  // namespace

SpillFile::SpillFile(const std::string& output) : output_(output), pages_(capacity), buffer_(pages_.data())
{
    fd_ = MakeSpill(output, inTemporary_);
}

SpillFile::~SpillFile()
{
    if (fd_ >= 0) ::close(fd_);
}

void SpillFile::Drain()
{
    ThrowIfStopped();
    if (!WriteAll(fd_, buffer_, used_)) SpillFailed(output_, inTemporary_);
    drained_ += used_;
    used_ = 0;
}

void SpillFile::CopyTo(OutputFile& out)
{
    Drain();
    std::uint64_t copied = 0;
    while (copied < drained_) {
        const ssize_t got = ::pread(fd_, buffer_, capacity, static_cast<off_t>(copied));
        if (got < 0 && errno == EINTR) continue;
        if (got == 0) errno = EIO;
        if (got <= 0) SpillFailed(output_, inTemporary_);
        out.Write(std::string_view(buffer_, static_cast<std::size_t>(got)));
        copied += static_cast<std::uint64_t>(got);
    }
}

void SpillFile::Read(std::uint64_t offset, char* out, std::size_t n) const
{
    WholeAt(offset, n, output_, inTemporary_, [&](off_t at, std::size_t done, std::size_t left) {
        return ::pread(fd_, out + done, left, at);
    });
}

PointRecords::PointRecords(const std::string& output) : fd_(MakeSpill(output, inTemporary_)), output_(output) {}

PointRecords::~PointRecords()
{
    if (fd_ >= 0) ::close(fd_);
}

void PointRecords::Write(std::int64_t first, const std::uint64_t* codes, std::size_t count) const
{
    const char* const data = reinterpret_cast<const char*>(codes);
    WholeAt(static_cast<std::uint64_t>(first - 1) * BYTES, count * BYTES, output_, inTemporary_,
            [&](off_t at, std::size_t done, std::size_t left) { return ::pwrite(fd_, data + done, left, at); });
}

void PointRecords::Read(std::int64_t first, char* out, std::size_t count) const
{
    WholeAt(static_cast<std::uint64_t>(first - 1) * BYTES, count * BYTES, output_, inTemporary_,
            [&](off_t at, std::size_t done, std::size_t left) { return ::pread(fd_, out + done, left, at); });
}

void PointRecorder::Target(const PointSink* sink)
{
    sink_ = sink;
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
    if (spilled_) fd_ = MakeSpill(out.name(), inTemporary_);
}

PlacedFile::~PlacedFile()
{
    if (spilled_ && fd_ >= 0) ::close(fd_);
}

char* PlacedScratch(std::size_t n)
{
    static thread_local std::vector<char> buffer;
    if (buffer.size() < n) buffer.resize(n);
    return buffer.data();
}

void PlacedFile::Write(std::uint64_t offset, const char* data, std::size_t n) const
{
    ThrowIfStopped();
    WholeAt(offset, n, out_.name(), inTemporary_,
            [&](off_t at, std::size_t done, std::size_t left) { return ::pwrite(fd_, data + done, left, at); });
}

void PlacedFile::Close(std::uint64_t size)
{
    if (spilled_) {
        // The bytes in order, through the output's buffer.
        for (std::uint64_t copied = 0; copied < size;) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size - copied, 1 << 16));
            char* p = out_.Reserve(n);
            WholeAt(copied, n, out_.name(), inTemporary_,
                    [&](off_t at, std::size_t done, std::size_t left) { return ::pread(fd_, p + done, left, at); });
            out_.Commit(p + n);
            copied += n;
        }
    }
    out_.Close();
}

ScratchFile::ScratchFile(const std::string& output) : fd_(MakeSpill(output, inTemporary_)), output_(output) {}

ScratchFile::~ScratchFile() { ::close(fd_); }

void ScratchFile::Write(std::uint64_t offset, const char* data, std::size_t n) const
{
    WholeAt(offset, n, output_, inTemporary_, [&](off_t at, std::size_t done, std::size_t left) {
        return ::pwrite(fd_, data + done, left, at);
    });
}

void ScratchFile::Read(std::uint64_t offset, char* out, std::size_t n) const
{
    for (std::size_t done = 0; done < n;) {
        const ssize_t got = ::pread(fd_, out + done, n - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) SpillFailed(output_, inTemporary_);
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
        Read(at, buffer.data(), n);
        out.Write(std::string_view(buffer.data(), n));
        at += n;
    }
}
