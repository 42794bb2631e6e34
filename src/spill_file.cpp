// Spill files of the writers and of the quadrilaterals read once.
#include "spill_file.hpp"

#include <cerrno>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

#include "file_io.hpp"
#include "job_error.hpp"

namespace {

// A new file in dir, already without a name; -1 when none can be made.
int MakeNamelessFile(const std::string& dir)
{
    std::string pattern = dir + "/.meshjoin-export-XXXXXX";
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    ::unlink(pattern.c_str());
    return fd;
}

}  // namespace

SpillFile::SpillFile(const std::string& output) : output_(output), pages_(capacity), buffer_(pages_.data())
{
    fd_ = MakeNamelessFile(FolderOf(output));
    if (fd_ < 0) fd_ = MakeNamelessFile(TemporaryFolder());
    if (fd_ < 0) throw JobError::CannotWrite(output_);
}

SpillFile::~SpillFile()
{
    if (fd_ >= 0) ::close(fd_);
}

void SpillFile::Drain()
{
    if (!WriteAll(fd_, buffer_, used_)) throw JobError::CannotWrite(output_);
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
        if (got <= 0) throw JobError::CannotWrite(output_);
        out.Write(std::string_view(buffer_, static_cast<std::size_t>(got)));
        copied += static_cast<std::uint64_t>(got);
    }
}

void SpillFile::Read(std::uint64_t offset, char* out, std::size_t n) const
{
    while (n > 0) {
        const ssize_t got = ::pread(fd_, out, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        // What was written cannot be read back: as good as a failed write.
        if (got <= 0) throw JobError::CannotWrite(output_);
        out += got;
        n -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
}

PointRecords::PointRecords(const std::string& output) : output_(output)
{
    fd_ = MakeNamelessFile(FolderOf(output));
    if (fd_ < 0) fd_ = MakeNamelessFile(TemporaryFolder());
    if (fd_ < 0) throw JobError::CannotWrite(output_);
}

PointRecords::~PointRecords()
{
    if (fd_ >= 0) ::close(fd_);
}

void PointRecords::Write(std::int64_t first, const char* data, std::size_t count) const
{
    std::uint64_t offset = static_cast<std::uint64_t>(first - 1) * BYTES;
    std::size_t n = count * BYTES;
    while (n > 0) {
        const ssize_t put = ::pwrite(fd_, data, n, static_cast<off_t>(offset));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) throw JobError::CannotWrite(output_);
        data += put;
        n -= static_cast<std::size_t>(put);
        offset += static_cast<std::uint64_t>(put);
    }
}

void PointRecords::Read(std::int64_t first, char* out, std::size_t count) const
{
    std::uint64_t offset = static_cast<std::uint64_t>(first - 1) * BYTES;
    std::size_t n = count * BYTES;
    while (n > 0) {
        const ssize_t got = ::pread(fd_, out, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) throw JobError::CannotWrite(output_);
        out += got;
        n -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
}

void PointRecorder::Target(const PointRecords* records)
{
    records_ = records;
    count_ = 0;
    if (records_ && rows_.empty()) rows_.resize(3 * ROWS);
}

void PointRecorder::Flush()
{
    if (records_ && count_ > 0)
        records_->Write(first_, reinterpret_cast<const char*>(rows_.data()), count_);
    count_ = 0;
}
