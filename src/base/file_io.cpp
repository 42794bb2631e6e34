// OutputFile: checked, buffered writing of the output files.
#include "base/file_io.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <random>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/job_error.hpp"
#include "base/run_stop.hpp"

namespace {

// The file that name leads to through any symbolic links; name itself when
// it is none (or the links go round in circles, which the open then reports).
std::string FollowLinks(std::string name)
{
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return name;
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t got = ::readlink(name.c_str(), target.data(), target.size());
        if (got < 0 || static_cast<std::size_t>(got) >= target.size()) return name;
        target.resize(static_cast<std::size_t>(got));
        const std::size_t slash = name.rfind('/');
        name = target[0] == '/' || slash == std::string::npos ? target : name.substr(0, slash + 1) + target;
    }
    return name;
}

// The named temporary files of this process, for RemoveNamedTemporaries.
std::mutex& NamedMutex()
{
    static std::mutex mutex;
    return mutex;
}
std::set<std::string>& Named()
{
    static std::set<std::string> names;
    return names;
}

void Remember(const std::string& name)
{
    std::lock_guard<std::mutex> lock(NamedMutex());
    Named().insert(name);
}

void Forget(const std::string& name)
{
    std::lock_guard<std::mutex> lock(NamedMutex());
    Named().erase(name);
}

// Held while a set of outputs is put in place, so that a hard stop
// (RemoveNamedTemporaries) waits for the set to be whole, old or new.
std::mutex& InstallMutex()
{
    static std::mutex mutex;
    return mutex;
}

// A fresh name ".meshjoin-XXXXXX" in folder, made by make(name) (which
// returns false with errno set, EEXIST for a name taken); false when none
// could be made.
template <typename Make>
bool MakeHiddenName(const std::string& folder, std::string& name, Make make)
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = folder + "/.meshjoin-";
        for (int k = 0; k < 6; ++k) name += letters[random() % (sizeof letters - 1)];
        if (make(name)) return true;
        if (errno != EEXIST) return false;
    }
    errno = EEXIST;
    return false;
}

// Makes a new file in folder under a fresh name ".meshjoin-XXXXXX" and opens
// it for writing; -1 with errno set when it cannot be made. It is created
// with mode as a plain open would create it, so that the system applies the
// umask or the folder's default ACL exactly as it does for any new file.
int CreateTemporary(const std::string& folder, mode_t mode, std::string& name)
{
    int fd = -1;
    MakeHiddenName(folder, name, [&](const std::string& candidate) {
        fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
        return fd >= 0;
    });
    return fd;
}

// Gives the unnamed file open at fd the name name, which must be free.
bool LinkUnnamed(int fd, const std::string& name)
{
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno != ENOENT && errno != ENOTDIR) return false;
    // Without /proc: only a process that may search any folder links so.
    return ::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0;
}

// Exclusive locks on the folders of a set of outputs while they are put in
// place, taken in the order of the folders' device and inode so that two
// runs never wait for each other in a circle. A folder that cannot be opened
// or locked (a file system without locks) is put in without its lock.
class FolderLocks {
public:
    explicit FolderLocks(const std::vector<std::string>& folders)
    {
        struct Folder {
            dev_t dev;
            ino_t ino;
            int fd;
        };
        std::vector<Folder> open;
        for (const std::string& folder : folders) {
            const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            struct stat st;
            if (fd < 0) continue;
            if (::fstat(fd, &st) != 0) {
                ::close(fd);
                continue;
            }
            open.push_back({st.st_dev, st.st_ino, fd});
        }
        std::sort(open.begin(), open.end(), [](const Folder& a, const Folder& b) {
            return a.dev != b.dev ? a.dev < b.dev : a.ino < b.ino;
        });
        // Every descriptor is the object's before any wait, so that a stop
        // heard while waiting (an exception out of the constructor, where
        // the destructor does not run) closes them all, and lets go of the
        // locks taken.
        for (std::size_t i = 0; i < open.size(); ++i) {
            if (i > 0 && open[i].dev == open[i - 1].dev && open[i].ino == open[i - 1].ino) ::close(open[i].fd);
            else fds_.push_back(open[i].fd);
        }
        try {
            for (const int fd : fds_)
                // Another run's install takes a few system calls: it is
                // waited for, and a stop asked for meanwhile is heard.
                while (::flock(fd, LOCK_EX | LOCK_NB) != 0 && (errno == EWOULDBLOCK || errno == EINTR)) {
                    ThrowIfStopped();
                    ::usleep(2000);
                }
        } catch (...) {
            Close();
            throw;
        }
    }
    ~FolderLocks() { Close(); }
    FolderLocks(const FolderLocks&) = delete;
    FolderLocks& operator=(const FolderLocks&) = delete;

private:
    void Close() noexcept
    {
        for (const int fd : fds_) ::close(fd);  // which lets go of its lock
        fds_.clear();
    }
    std::vector<int> fds_;
};

}  // namespace

bool WriteAll(int fd, const char* text, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t put = ::write(fd, text + done, size - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

PageBuffer::PageBuffer(std::size_t size) : size_(size)
{
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<char*>(p);
}

PageBuffer::~PageBuffer()
{
    if (data_) ::munmap(data_, size_);
}

PageBuffer& PageBuffer::operator=(PageBuffer&& other) noexcept
{
    if (this != &other) {
        if (data_) ::munmap(data_, size_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

// The writer thread of one file: it takes one buffer at a time and writes
// it while the caller fills the other.
class OutputFile::Writer {
public:
    explicit Writer(int fd) : fd_(fd), thread_([this] { Loop(); }) {}
    ~Writer()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();  // after the buffer in hand, if any, is written
    }

    // Waits until the buffer in hand is written; false if any write failed.
    bool Wait()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return !busy_; });
        return !failed_;
    }

    // Hands over text, which must stay untouched until Wait() returns.
    void Submit(const char* text, std::size_t size)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            text_ = text;
            size_ = size;
            busy_ = true;
        }
        changed_.notify_all();
    }

private:
    void Loop()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return busy_ || stop_; });
            if (!busy_) return;
            const char* text = text_;
            const std::size_t size = size_;
            const bool skip = failed_;  // after a failure nothing more is written
            lock.unlock();
            const bool ok = skip || WriteAll(fd_, text, size);
            lock.lock();
            failed_ = failed_ || !ok;
            busy_ = false;
            changed_.notify_all();
        }
    }

    const int fd_;
    std::mutex mutex_;
    std::condition_variable changed_;
    const char* text_ = nullptr;
    std::size_t size_ = 0;
    bool busy_ = false;
    bool stop_ = false;
    bool failed_ = false;
    std::thread thread_;  // last: it starts once everything above is ready
};

std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string TemporaryFolder()
{
    const char* dir = std::getenv("TMPDIR");
    return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

JobError TemporaryFolderFailure(int error)
{
    const char* dir = std::getenv("TMPDIR");
    const bool set = dir != nullptr && *dir != '\0';
    std::string what;
    switch (error) {
    case ENOSPC:
    case EDQUOT: what = "it is full"; break;
    case ENOENT: what = "it does not exist"; break;
    case ENOTDIR: what = "it is not a folder"; break;
    case EACCES:
    case EPERM:
    case EROFS: what = "it may not be written"; break;
    case ENAMETOOLONG: what = "its name is too long"; break;
    default: what = std::strerror(error); break;
    }
    const std::string folder = TemporaryFolder();
    return JobError("Cannot write a temporary file in " + folder + (set ? " (TMPDIR)" : "") + ": " + what, folder);
}

namespace {

// A folder where no file may be made, so that an existing output in it can
// only be written in place.
bool ClosedFolder(int error) { return error == EACCES || error == EPERM || error == EROFS; }

}  // namespace

bool UnnamedRefused(int error)
{
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOSYS;
}

void RememberTemporary(const std::string& name) { Remember(name); }
void ForgetTemporary(const std::string& name) { Forget(name); }

void RemoveNamedTemporaries()
{
    const std::lock_guard<std::mutex> installing(InstallMutex());
    const std::lock_guard<std::mutex> lock(NamedMutex());
    for (const std::string& name : Named()) ::unlink(name.c_str());
    Named().clear();
}

OutputFile::Folder OutputFile::FolderFor(const std::string& name)
{
    struct stat st;
    const bool exists = ::stat(name.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) return Folder::Usable;
    const std::string folder = FolderOf(FollowLinks(name));
    struct stat dir;
    if (::stat(folder.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode)) return Folder::Missing;
    if (exists || ::access(folder.c_str(), W_OK | X_OK) == 0) return Folder::Usable;
    return Folder::Closed;
}

bool OutputFile::OnlyInPlace(const std::string& name) { return IsRegularFile(name) && WritesInPlace(name); }

bool OutputFile::WritesInPlace(const std::string& name)
{
    const std::string target = FollowLinks(name);
    struct stat st;
    if (::stat(target.c_str(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) return true;
    return ::access(FolderOf(target).c_str(), W_OK) != 0 && ClosedFolder(errno);
}

OutputFile::OutputFile(const std::string& name, Mode mode) : name_(name), fd(-1), buffer(nullptr), spare(nullptr)
{
    // The buffers first: nothing on disk is made before they are there.
    pages_[0] = PageBuffer(capacity);
    pages_[1] = PageBuffer(capacity);
    buffer = pages_[0].data();
    spare = pages_[1].data();
    if (mode == Mode::Replace) {
        const std::string target = FollowLinks(name);
        struct stat st;
        const bool exists = ::stat(target.c_str(), &st) == 0;
        if (!exists && errno != ENOENT) throw JobError::CannotOpen(name);  // a name too long, say
        if (!exists || S_ISREG(st.st_mode)) {
            // An existing file we may not write stays refused, as a direct
            // open would refuse it; opening without O_TRUNC changes nothing.
            if (exists) {
                const int probe = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
                if (probe < 0) throw JobError::CannotOpen(name);
                ::close(probe);
            }
            // A replaced file's permissions, no wider than its own meanwhile.
            // The new file has no name until it is put in place, so that a
            // run killed outright leaves nothing; where the file system
            // cannot make such a file, it has a hidden name meanwhile.
            const mode_t made = exists ? (st.st_mode & 0666) : 0666;
            const std::string folder = FolderOf(target);
            std::string temporary;
            int tmp = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, made);
            if (tmp >= 0) {
                linkFd_ = ::fcntl(tmp, F_DUPFD_CLOEXEC, 0);
                if (linkFd_ < 0) {
                    ::close(tmp);
                    throw JobError::CannotOpen(name);
                }
            } else if (UnnamedRefused(errno)) {
                tmp = CreateTemporary(folder, made, temporary);
                if (tmp >= 0) Remember(temporary);
            }
            if (tmp >= 0 && exists && ::fchmod(tmp, st.st_mode & 07777) != 0) {
                // No destructor runs for a constructor that throws.
                ::close(tmp);
                if (linkFd_ >= 0) ::close(linkFd_);
                if (!temporary.empty()) {
                    ::unlink(temporary.c_str());
                    Forget(temporary);
                }
                throw JobError::CannotOpen(name);
            }
            if (tmp >= 0) {
                fd = tmp;
                temporary_ = std::move(temporary);
                target_ = target;
            } else if (!exists || !ClosedFolder(errno)) {
                // A full disk, say: a direct write would destroy the file
                // before the run is known to succeed.
                throw JobError::CannotOpen(name);
            }
        }
    }
    if (fd < 0) {
        const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (mode == Mode::Append ? O_APPEND : O_TRUNC);
        fd = ::open(name.c_str(), flags, 0666);
        if (fd < 0) throw JobError::CannotOpen(name);
    }
}

void OutputFile::InstallTogether(const std::vector<OutputFile*>& files)
{
    std::vector<OutputFile*> pending;
    std::vector<std::string> folders;
    for (OutputFile* f : files) {
        if (!f->Pending()) continue;  // written directly
        if (f->fd >= 0) throw JobError::CannotWrite(f->name_);
        pending.push_back(f);
        folders.push_back(FolderOf(f->target_));
    }
    if (pending.empty()) {
        NoteInstalled();
        return;
    }
    // One set at a time in a folder, and never half of one at a hard stop of
    // this process: two runs writing the same files end with one's set.
    const std::lock_guard<std::mutex> installing(InstallMutex());
    const FolderLocks locks(folders);
    ThrowIfStopped();  // the last moment a stop leaves the former files

    // An unnamed file that replaces one gets a hidden name beside it first,
    // for the swap below; one that replaces none is linked in directly.
    for (std::size_t i = 0; i < pending.size(); ++i) {
        OutputFile& f = *pending[i];
        struct stat st;
        if (f.linkFd_ < 0 || ::lstat(f.target_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        std::string hidden;
        if (MakeHiddenName(FolderOf(f.target_), hidden, [&](const std::string& n) { return LinkUnnamed(f.linkFd_, n); })) {
            Remember(hidden);
            f.temporary_ = std::move(hidden);
            continue;
        }
        for (std::size_t k = i; k-- > 0;) {
            OutputFile& g = *pending[k];
            if (g.linkFd_ < 0 || g.temporary_.empty()) continue;
            ::unlink(g.temporary_.c_str());
            Forget(g.temporary_);
            g.temporary_.clear();
        }
        throw JobError::CannotWrite(f.name_);
    }

    enum class Done { Nothing, Swapped, Created, Replaced };
    std::vector<Done> done(pending.size(), Done::Nothing);
    for (std::size_t i = 0; i < pending.size(); ++i) {
        OutputFile& f = *pending[i];
        // Swapping the names keeps the former contents under the temporary
        // name until every file is in place. Only a regular file is swapped
        // away; where there was none, the name must still be free.
        struct stat st;
        const bool exists = ::lstat(f.target_.c_str(), &st) == 0;
        if (exists && S_ISREG(st.st_mode) && !f.temporary_.empty()) {
            if (::renameat2(AT_FDCWD, f.temporary_.c_str(), AT_FDCWD, f.target_.c_str(), RENAME_EXCHANGE) == 0) {
                done[i] = Done::Swapped;
                continue;
            }
            // A file system that cannot swap names: replaced without a way back.
            if ((errno == EINVAL || errno == ENOSYS) && ::rename(f.temporary_.c_str(), f.target_.c_str()) == 0) {
                f.Forgotten();
                done[i] = Done::Replaced;
                continue;
            }
        } else if (!exists && errno == ENOENT) {
            const bool linked = f.temporary_.empty()
                                    ? LinkUnnamed(f.linkFd_, f.target_)
                                    : ::renameat2(AT_FDCWD, f.temporary_.c_str(), AT_FDCWD, f.target_.c_str(),
                                                  RENAME_NOREPLACE) == 0 ||
                                          ((errno == EINVAL || errno == ENOSYS) &&
                                           ::rename(f.temporary_.c_str(), f.target_.c_str()) == 0);
            if (linked) {
                f.Forgotten();
                done[i] = Done::Created;
                continue;
            }
        }
        // Undo what was done, latest first.
        for (std::size_t k = i; k-- > 0;) {
            OutputFile& g = *pending[k];
            if (done[k] == Done::Swapped)
                ::renameat2(AT_FDCWD, g.temporary_.c_str(), AT_FDCWD, g.target_.c_str(), RENAME_EXCHANGE);
            else if (done[k] == Done::Created)
                ::unlink(g.target_.c_str());
        }
        throw JobError::CannotWrite(f.name_);
    }
    // Every file is in place: the run has succeeded, whatever comes after.
    NoteInstalled();
    // The former contents go. Their names go first,
    // held open meanwhile, so that freeing their space (which takes time
    // for a large file) comes once no name is left for a process killed
    // outright to leave behind.
    std::vector<int> held;
    for (std::size_t i = 0; i < pending.size(); ++i) {
        if (done[i] != Done::Swapped) continue;
        const int h = ::open(pending[i]->temporary_.c_str(), O_PATH | O_CLOEXEC);
        if (h >= 0) held.push_back(h);
        ::unlink(pending[i]->temporary_.c_str());
        pending[i]->Forgotten();
    }
    for (const int h : held) ::close(h);
}

void OutputFile::Forgotten()
{
    if (!temporary_.empty()) Forget(temporary_);
    temporary_.clear();
    if (linkFd_ >= 0) ::close(linkFd_);
    linkFd_ = -1;
}

OutputFile::~OutputFile()
{
    writer_.reset();  // the writer thread ends before its buffer goes
    if (fd >= 0) ::close(fd);
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    Forgotten();
}

void OutputFile::Settle()
{
    if (writer_ && !writer_->Wait()) throw JobError::CannotWrite(name_);
}

void OutputFile::WriteThrough(std::string_view text)
{
    Settle();
    if (!WriteAll(fd, text.data(), text.size())) throw JobError::CannotWrite(name_);
}

void OutputFile::Drain()
{
    if (fd < 0) throw JobError::CannotWrite(name_);
    ThrowIfStopped();
    if (used == 0) return;
    if (!writer_) writer_ = std::make_unique<Writer>(fd);
    Settle();
    writer_->Submit(buffer, used);
    std::swap(buffer, spare);
    used = 0;
}

void OutputFile::Flush()
{
    if (fd < 0) throw JobError::CannotWrite(name_);
    // What a file that never filled its buffer holds is written here, with
    // no thread to start.
    if (!writer_) {
        const std::size_t pending = used;
        used = 0;
        WriteThrough(std::string_view(buffer, pending));
        return;
    }
    Drain();
    Settle();
}

void OutputFile::Close()
{
    Flush();
    writer_.reset();
    const int closing = fd;
    fd = -1;
    if (::close(closing) != 0) throw JobError::CannotWrite(name_);
}

int OutputFile::PlaceDescriptor() const
{
    struct stat st;
    if (fd < 0 || used > 0 || writer_ || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return fd;
}

void OutputFile::Install() { InstallTogether({this}); }

FileIdentity::FileIdentity(const std::string& name)
{
    struct stat st;
    if (::stat(name.c_str(), &st) == 0) {
        exists_ = true;
        device_ = S_ISCHR(st.st_mode);
        dev_ = st.st_dev;
        ino_ = st.st_ino;
    }
    if (exists_) return;  // the device and inode tell
    // A name that does not exist yet is the file its links lead to, as an
    // output is written there.
    const std::string target = FollowLinks(name);
    const std::size_t slash = target.rfind('/');
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    char resolved[PATH_MAX];
    path_ = ::realpath(FolderOf(target).c_str(), resolved) ? std::string(resolved) + "/" + base : target;
}

bool FileIdentity::Same(const FileIdentity& other) const
{
    if (exists_ != other.exists_) return false;
    if (exists_) return dev_ == other.dev_ && ino_ == other.ino_;
    return path_ == other.path_;
}

std::string FormatFixed(double v, int decimals)
{
    char text[400];
    const auto end = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, decimals).ptr;
    return std::string(text, end);
}

namespace {

// Opens name for reading; -1 when it cannot be opened or is a directory.
int OpenForReading(const char* name, struct stat& st)
{
    const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

bool IsRegularFile(const std::string& name)
{
    struct stat st;
    return ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool Readable(const char* name)
{
    struct stat st;
    if (::stat(name, &st) != 0 || S_ISDIR(st.st_mode)) return false;
    // Opening a FIFO would wait for its writer, and closing it again would
    // end that writer's stream before the mesh is read: ask, don't open.
    if (!S_ISREG(st.st_mode)) return ::access(name, R_OK) == 0;
    const int fd = OpenForReading(name, st);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool ReadWholeFile(const char* name, std::string& text, const std::function<bool(const std::string&)>& enough)
{
    struct stat st;
    const int fd = OpenForReading(name, st);
    if (fd < 0) return false;
    // What the size promises is reserved up to a limit: a sparse or huge file
    // is read piece by piece, so that the caller's early stop comes first.
    constexpr off_t reserveLimit = off_t{16} << 20;
    if (S_ISREG(st.st_mode) && st.st_size > 0) text.reserve(static_cast<std::size_t>(std::min(st.st_size, reserveLimit)));
    char chunk[65536];
    // A first piece of a few pages: callers that need only a file's first
    // lines are mostly done with it.
    std::size_t piece = 4096;
    for (;; piece = sizeof chunk) {
        const ssize_t got = ::read(fd, chunk, piece);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            ::close(fd);
            return false;
        }
        if (got == 0) break;
        ThrowIfStopped();
        text.append(chunk, static_cast<std::size_t>(got));
        if (enough && enough(text)) break;
    }
    ::close(fd);
    return true;
}

namespace detail {
const char digitPairs[201] =
    "0001020304050607080910111213141516171819202122232425262728293031323334353637383940414243444546474849"
    "5051525354555657585960616263646566676869707172737475767778798081828384858687888990919293949596979899";
}  // namespace detail

namespace {

__extension__ typedef unsigned __int128 u128;

// v rounded to whole millionths as "%.6f" rounds it: its sign (the sign bit,
// so also of -0) and round(|v| * 10^6), below 2^73; library when v is not
// finite or of 2^53 or more, which the library formats.
struct Millionths {
    bool negative;
    bool library;
    u128 wide;
};

inline Millionths RoundMillionths(double v)
{
    // Exact: v = m * 2^e, so round(|v| * 10^6) is an integer division of
    // m * 10^6 (below 2^73) by a power of two, rounded to nearest, ties to even.
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    const bool negative = (bits >> 63) != 0;
    const int biased = static_cast<int>((bits >> 52) & 0x7ff);
    const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
    const int e = biased == 0 ? -1074 : biased - 1075;
    if (biased == 0x7ff || e > 0) return {negative, true, 0};
    const std::uint64_t m = biased == 0 ? fraction : (fraction | (std::uint64_t{1} << 52));
    if (e > -53 && (m & ((std::uint64_t{1} << -e) - 1)) == 0) {
        // A whole number, as elevations mostly are.
        return {negative, false, static_cast<u128>(m >> -e) * 1000000u};
    }
    const u128 scaled = static_cast<u128>(m) * 1000000u;
    const int shift = -e;
    u128 wide;  // round(|v| * 10^6), below 2^73
    if (shift == 0) {
        wide = scaled;
    } else if (shift < 64) {
        // The common case (|v| of 2^-11 or more), in 64-bit pieces.
        const std::uint64_t lo = static_cast<std::uint64_t>(scaled);
        const std::uint64_t hi = static_cast<std::uint64_t>(scaled >> 64);
        std::uint64_t carry;
        const std::uint64_t q = detail::RoundShifted(lo, hi, shift, carry);
        wide = (static_cast<u128>((hi >> shift) + carry) << 64) | q;
    } else if (shift >= 128) {
        wide = 0;
    } else {
        wide = scaled >> shift;
        const u128 rest = scaled - (wide << shift);
        const u128 half = static_cast<u128>(1) << (shift - 1);
        if (rest > half || (rest == half && (wide & 1) != 0)) ++wide;
    }
    return {negative, false, wide};
}

inline char* PutMillionths(char* out, const Millionths& r, double v)
{
    if (r.library) return std::to_chars(out, out + FIXED6_MAX, v, std::chars_format::fixed, 6).ptr;
    *out = '-';
    out += r.negative ? 1 : 0;
    std::uint64_t whole;
    std::uint32_t decimals;
    if ((r.wide >> 64) == 0) {
        const std::uint64_t q = static_cast<std::uint64_t>(r.wide);
        whole = q / 1000000u;
        decimals = static_cast<std::uint32_t>(q - whole * 1000000u);
    } else {
        whole = static_cast<std::uint64_t>(r.wide / 1000000u);
        decimals = static_cast<std::uint32_t>(r.wide % 1000000u);
    }
    out = detail::PutDigits(out, whole);
    *out++ = '.';
    const std::uint32_t hi = decimals / 10000;
    const std::uint32_t rest = decimals - hi * 10000;
    const std::uint32_t mid = rest / 100;
    const std::uint32_t lo = rest - mid * 100;
    std::memcpy(out, detail::digitPairs + hi * 2, 2);
    std::memcpy(out + 2, detail::digitPairs + mid * 2, 2);
    std::memcpy(out + 4, detail::digitPairs + lo * 2, 2);
    return out + 6;
}

}  // namespace

char* detail::AnyFixed6(char* out, double v) { return PutMillionths(out, RoundMillionths(v), v); }

char* detail::AnyFixed6(char* out, double v, std::uint64_t& code)
{
    const Millionths r = RoundMillionths(v);
    char* const end = PutMillionths(out, r, v);
    if (!r.library && r.wide < FIXED6_PLAIN_LIMIT) {
        code = static_cast<std::uint64_t>(r.wide) << 1 | (r.negative ? 1 : 0);
        return end;
    }
    // A reader takes such a text as any decimal: the double nearest to it.
    double read = 0;
    std::from_chars(out, end, read);
    std::memcpy(&code, &read, sizeof code);
    return end;
}
