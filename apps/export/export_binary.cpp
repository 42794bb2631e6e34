// Spill files of the .vtu writer.
#include "export_binary.hpp"

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

#include "file_io.hpp"
#include "job_error.hpp"

namespace {

// A new file in dir, already without a name; -1 when none can be made.
int MakeNamelessFile(const std::string& dir)
{
    // The name is removed while the descriptor stays open: the system frees the space when the
    // descriptor closes, even if the process is killed.
    std::string pattern = dir + "/.meshjoin-export-XXXXXX";
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    ::unlink(pattern.c_str());
    return fd;
}

// "out.vtu" gives ".", "/out.vtu" gives "/" and "a/b.vtu" gives "a".
std::string DirectoryOf(const std::string& name)
{
    const std::size_t slash = name.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return name.substr(0, slash);
}

}  // namespace

SpillFile::SpillFile(const std::string& output) : output_(output), pages_(capacity), buffer_(pages_.data())
{
    // The output's own directory is tried first, then TMPDIR, or /tmp when that is unset or empty.
    fd_ = MakeNamelessFile(DirectoryOf(output));
    if (fd_ < 0) {
        const char* tmpdir = std::getenv("TMPDIR");
        fd_ = MakeNamelessFile(tmpdir && *tmpdir ? tmpdir : "/tmp");
    }
    if (fd_ < 0) throw JobError::CannotWrite(output_);
}

SpillFile::~SpillFile()
{
    if (fd_ >= 0) ::close(fd_);
}

void SpillFile::Drain()
{
    std::size_t done = 0;
    while (done < used_) {
        const ssize_t put = ::write(fd_, buffer_ + done, used_ - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) throw JobError::CannotWrite(output_);
        done += static_cast<std::size_t>(put);
    }
    drained_ += used_;
    used_ = 0;
}

void SpillFile::CopyTo(OutputFile& out)
{
    // Brings the buffered tail into the file and leaves buffer_ empty, so the loop below can reuse
    // it for reading. pread leaves the file offset alone, so later writes would still append.
    Drain();
    std::uint64_t copied = 0;
    while (copied < drained_) {
        const ssize_t got = ::pread(fd_, buffer_, capacity, static_cast<off_t>(copied));
        if (got < 0 && errno == EINTR) continue;
        // Reaching the end before drained_ bytes means that spilled data is missing, which is a
        // failure too.
        if (got <= 0) throw JobError::CannotWrite(output_);
        out.Write(std::string_view(buffer_, static_cast<std::size_t>(got)));
        copied += static_cast<std::uint64_t>(got);
    }
}
