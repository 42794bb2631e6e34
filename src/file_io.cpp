// OutputFile: checked, buffered writing of the output files.
#include "file_io.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "job_error.hpp"

// The open flags make a missing file in either mode; Truncate empties an existing one, while
// Append keeps its text and adds at the end.
OutputFile::OutputFile(const std::string& name, Mode mode) : name_(name)
{
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (mode == Mode::Truncate ? O_TRUNC : O_APPEND);
    fd = ::open(name.c_str(), flags, 0666);
    if (fd < 0) throw JobError::CannotOpen(name);
    buffer = new char[capacity];
}

// Does not drain: text still in the buffer is dropped, so a complete file needs Close first. After
// Close, fd is -1 and only the buffer is left to free.
OutputFile::~OutputFile()
{
    delete[] buffer;
    if (fd >= 0) ::close(fd);
}

void OutputFile::WriteThrough(std::string_view text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
        // A signal that arrives before any byte is written is no failure, so the same remainder is
        // tried again.
        if (put < 0 && errno == EINTR) continue;
        // A result of 0 counts as a failure too, since retrying it could loop forever.
        if (put <= 0) throw JobError::CannotWrite(name_);
        done += static_cast<std::size_t>(put);
    }
}

void OutputFile::Drain()
{
    if (fd < 0) throw JobError::CannotWrite(name_);
    const std::size_t pending = used;
    // Emptied before the write, so text whose write failed is not sent again by a later Drain.
    used = 0;
    WriteThrough(std::string_view(buffer, pending));
}

void OutputFile::Close()
{
    Drain();
    const int closing = fd;
    // Cleared before the result is checked: even when closing fails, the destructor must not close
    // the same number again, and a second Close throws from Drain.
    fd = -1;
    if (::close(closing) != 0) throw JobError::CannotWrite(name_);
}

std::string FormatFixed(double v, int decimals)
{
    // Holds a sign, the 309 integer digits of the largest double, the point and up to 89 decimals.
    char text[400];
    const auto end = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, decimals).ptr;
    return std::string(text, end);
}

// Appends to text without clearing it; after a read error text keeps the part already read.
bool ReadWholeFile(const char* name, std::string& text)
{
    const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return false;
    }
    // Only a size hint: the loop reads until end of file, so pipes and growing files work too.
    if (S_ISREG(st.st_mode) && st.st_size > 0) text.reserve(static_cast<std::size_t>(st.st_size));
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            ::close(fd);
            return false;
        }
        if (got == 0) break;
        text.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return true;
}

char* ToFixed6(char* out, double v)
{
    // Exact: v = m * 2^e, so round(|v| * 10^6) is an integer division of
    // m * 10^6 (below 2^73) by a power of two, rounded to nearest, ties to even.
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    const bool negative = (bits >> 63) != 0;
    const int biased = static_cast<int>((bits >> 52) & 0x7ff);
    const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
    const int e = biased == 0 ? -1074 : biased - 1075;
    if (biased == 0x7ff || e > 10) {
        // Infinities, NaNs and magnitudes of 2^63 or more: the library's own.
        return std::to_chars(out, out + FIXED6_MAX, v, std::chars_format::fixed, 6).ptr;
    }
    const std::uint64_t m = biased == 0 ? fraction : (fraction | (std::uint64_t{1} << 52));
    __extension__ typedef unsigned __int128 u128;
    const u128 scaled = static_cast<u128>(m) * 1000000u;
    u128 q;
    if (e >= 0) {
        q = scaled << e;
    } else if (-e >= 128) {
        // Shifting a 128-bit value by 128 or more is undefined; here |v| is below 2^-75, so zero
        // is the rounded result.
        q = 0;
    } else {
        const int shift = -e;
        q = scaled >> shift;
        const u128 rest = scaled - (q << shift);
        const u128 half = static_cast<u128>(1) << (shift - 1);
        // For 0.0078125 the scaled value is 7812.5, a tie; 7812 is even and stays, giving
        // 0.007812.
        if (rest > half || (rest == half && (q & 1) != 0)) ++q;
    }
    const std::uint64_t whole = static_cast<std::uint64_t>(q / 1000000u);
    std::uint32_t decimals = static_cast<std::uint32_t>(q % 1000000u);
    if (negative) *out++ = '-';
    out = std::to_chars(out, out + 24, whole).ptr;
    *out++ = '.';
    // Filled from the right so that leading zeros survive: 7812 becomes 007812.
    for (int i = 5; i >= 0; --i) {
        out[i] = static_cast<char>('0' + decimals % 10);
        decimals /= 10;
    }
    return out + 6;
}
