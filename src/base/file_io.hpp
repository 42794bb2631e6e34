// File access of the tool: whole input files read at once, and checked,
// buffered output of the text files with the number formats they use.
//
// An OutputFile collects text in a large buffer and hands it to the system in
// big writes; every write and the close are checked, and a failure throws
// JobError "Cannot write NAME". Opening failures throw "Cannot open NAME".
// Messages always name the file as the caller named it.
//
// A full buffer is handed to a writer thread of the file's own while the
// caller fills a second one, so that formatting and the system's copying of
// the bytes run side by side. A failed write is reported by the next call
// that hands over a buffer, by Flush() or by Close(), whichever comes first.
// An OutputFile is used by one thread at a time.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class JobError;

// The longest text ToFixed6 writes: a sign, 309 digits, a point, six decimals.
constexpr std::size_t FIXED6_MAX = 320;
// The longest text PutInt writes.
constexpr std::size_t INT_MAX_CHARS = 20;

// Writes v at out as printf's "%.6f" does in the C locale (correctly rounded,
// ties to even, "-0.000000" for negative values that round to zero) and
// returns the end. out must have room for FIXED6_MAX characters.
inline char* ToFixed6(char* out, double v);
// Millionths below this are written in at most 15 digits ("%.6f" of less
// than 10^9): a reader takes their digits whole (see Number).
constexpr std::uint64_t FIXED6_PLAIN_LIMIT = 1'000'000'000'000'000;
// As above, and sets code to the number written as readers of the text take
// it, in 8 bytes: for a text of at most 15 digits its millionths times 2,
// plus 1 when it starts with '-' (bit 62 clear); for a longer text the bits
// of the double nearest to it, which is 10^9 or more in magnitude (bit 62
// set). See NumberOfCode.
inline char* ToFixed6(char* out, double v, std::uint64_t& code);

namespace detail {
extern const char digitPairs[201];  // "00" to "99"

// ToFixed6 of any v, out of line.
char* AnyFixed6(char* out, double v);
char* AnyFixed6(char* out, double v, std::uint64_t& code);

inline std::uint64_t DigitPairWord(std::uint32_t k)
{
    std::uint16_t pair;
    std::memcpy(&pair, digitPairs + 2 * k, 2);
    return pair;
}

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// The decimal digits of v below 10^8 in a word, from the first significant
// one on (little-endian: the word's bytes are the text's in order, zeros
// after the last digit); digits receives their count. The digits are put
// together by pairs without a branch on how many there are.
inline std::uint64_t LeadDigits8(std::uint32_t v, int& digits)
{
    const std::uint32_t high = v / 10000, low = v - high * 10000;
    const std::uint64_t digits8 = DigitPairWord(high / 100) | DigitPairWord(high % 100) << 16 |
                                  DigitPairWord(low / 100) << 32 | DigitPairWord(low % 100) << 48;
    digits = 1 + (v >= 10) + (v >= 100) + (v >= 1000) + (v >= 10000) + (v >= 100000) + (v >= 1000000) +
             (v >= 10000000);
    return digits8 >> (8 * (8 - digits));
}
#endif

#if defined(__SIZEOF_INT128__)
// scaled / 2^shift rounded to nearest, ties to even, for 0 < shift < 64,
// from scaled's low and high 64 bits: the result's low 64 bits; carry gets
// 1 where rounding up carried past them. Which way a value rounds is as
// good as random: no branch for it.
inline std::uint64_t RoundShifted(std::uint64_t lo, std::uint64_t hi, int shift, std::uint64_t& carry)
{
    const std::uint64_t truncated = (lo >> shift) | (hi << (64 - shift));
    const std::uint64_t rest = lo & ((std::uint64_t{1} << shift) - 1);
    const std::uint64_t half = std::uint64_t{1} << (shift - 1);
    const std::uint64_t up =
        static_cast<std::uint64_t>(rest > half) | (static_cast<std::uint64_t>(rest == half) & truncated);
    const std::uint64_t q = truncated + (up & 1);
    carry = q < truncated ? 1 : 0;
    return q;
}
#endif

// ToFixed6 of the usual v, 2^-11 <= |v| < 2^26 (every coordinate in km and
// every elevation but 0), inline; nullptr for any other v. v = m 2^-shift
// with m below 2^53, so round(|v| 10^6) is m 10^6 (below 2^73) shifted
// right by 27 to 63 bits, rounded to nearest, ties to even, and below 2^46:
// whole part below 10^8, text of at most 15 digits. The eight digits of
// the whole part and the point with the six decimals are put together by
// pairs in two words, without a branch on the number of digits, and stored
// from the first significant digit on (little-endian: a word's bytes are
// the text's in order); 17 bytes at most are stored.
inline char* UsualFixed6(char* out, double v, std::uint64_t& code)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ && defined(__SIZEOF_INT128__)
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    const int shift = 1075 - static_cast<int>((bits >> 52) & 0x7ff);
    if (shift < 27 || shift > 63) return nullptr;
    const bool negative = (bits >> 63) != 0;
    const std::uint64_t m = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
    __extension__ typedef unsigned __int128 u128;
    const u128 scaled = static_cast<u128>(m) * 1000000u;
    const std::uint64_t lo = static_cast<std::uint64_t>(scaled);
    const std::uint64_t hi = static_cast<std::uint64_t>(scaled >> 64);
    std::uint64_t carry;  // none: q is below 2^46
    const std::uint64_t q = RoundShifted(lo, hi, shift, carry);
    code = q << 1 | (negative ? 1 : 0);
    *out = '-';
    out += negative ? 1 : 0;
    const std::uint32_t whole = static_cast<std::uint32_t>(q / 1000000u);
    const std::uint32_t decimals = static_cast<std::uint32_t>(q - std::uint64_t{whole} * 1000000u);
    const std::uint32_t first = decimals / 10000, last4 = decimals - first * 10000;
    const std::uint64_t point6 = std::uint64_t{'.'} | DigitPairWord(first) << 8 | DigitPairWord(last4 / 100) << 24 |
                                 DigitPairWord(last4 % 100) << 40;
    int digits;
    const std::uint64_t lead = LeadDigits8(whole, digits);
    std::memcpy(out, &lead, 8);
    std::memcpy(out + digits, &point6, 8);  // after the lead's word, over its spare bytes
    return out + digits + 7;
#else
    (void)out;
    (void)v;
    (void)code;
    return nullptr;
#endif
}

inline int DigitCount(std::uint64_t v)
{
    int n = 1;
    for (; v >= 10000; v /= 10000) n += 4;
    return v >= 1000 ? n + 3 : v >= 100 ? n + 2 : v >= 10 ? n + 1 : n;
}

// Writes the decimal digits of v (no sign) and returns the end; out must
// have room for 8 characters at least (v below 10^8, every number a usual
// job gives, is stored as one word).
inline char* PutDigits(char* out, std::uint64_t v)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (v < 100000000) {
        int digits;
        const std::uint64_t lead = LeadDigits8(static_cast<std::uint32_t>(v), digits);
        std::memcpy(out, &lead, 8);
        return out + digits;
    }
#endif
    char* const end = out + DigitCount(v);
    char* p = end;
    while (v >= 100) {
        const unsigned pair = static_cast<unsigned>(v % 100) * 2;
        v /= 100;
        *--p = digitPairs[pair + 1];
        *--p = digitPairs[pair];
    }
    if (v >= 10) {
        const unsigned pair = static_cast<unsigned>(v) * 2;
        *--p = digitPairs[pair + 1];
        *--p = digitPairs[pair];
    } else {
        *--p = static_cast<char>('0' + v);
    }
    return end;
}
}  // namespace detail

inline char* ToFixed6(char* out, double v)
{
    std::uint64_t code;
    char* const end = detail::UsualFixed6(out, v, code);
    return end ? end : detail::AnyFixed6(out, v);
}

inline char* ToFixed6(char* out, double v, std::uint64_t& code)
{
    char* const end = detail::UsualFixed6(out, v, code);
    return end ? end : detail::AnyFixed6(out, v, code);
}

// Writes v in decimal, as printf's "%lld", and returns the end. out must have
// room for INT_MAX_CHARS characters.
inline char* PutInt(char* out, std::int64_t v)
{
    if (v < 0) {
        *out++ = '-';
        return detail::PutDigits(out, 0 - static_cast<std::uint64_t>(v));
    }
    return detail::PutDigits(out, static_cast<std::uint64_t>(v));
}

// A large buffer whose pages are all mapped when it is made, in one call,
// rather than one page fault at a time as they are first written: on a
// virtual machine every page fault is a trap that costs microseconds.
class PageBuffer {
public:
    PageBuffer() = default;
    explicit PageBuffer(std::size_t size);  // throws std::bad_alloc
    ~PageBuffer();
    PageBuffer(PageBuffer&& other) noexcept { *this = std::move(other); }
    PageBuffer& operator=(PageBuffer&& other) noexcept;
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;

    char* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
};

class OutputFile {
public:
    enum class Mode {
        Truncate,  // write name itself, emptied first
        Append,    // write name itself, after what it holds
        // Write a temporary file beside name (beside the file a symbolic link
        // leads to) that Install() puts in place; name stays as it was until
        // then. A new file gets the permissions a plain create gives in its
        // folder (0666 less the umask, or the folder's default ACL); a
        // replaced one keeps its own. A name that exists and is no regular file (a device, a FIFO)
        // is written directly, as with Truncate, and so is an existing regular
        // file in a folder where no file may be made (no permission, a
        // read-only file system). Any other failure to make the temporary file
        // (a full disk, say) is "Cannot open NAME".
        Replace,
    };

    // Opens (creating when missing) the file name for writing.
    OutputFile(const std::string& name, Mode mode);
    // True when Replace would write name itself: it exists and is no regular
    // file, or it is a regular file in a folder where no file may be made.
    static bool WritesInPlace(const std::string& name);
    // True when name is an existing regular file that Replace could only
    // write in place: a run that fails after opening it would leave it
    // emptied or cut, so the programs refuse such an output up front.
    static bool OnlyInPlace(const std::string& name);
    // Whether an output name can be made where it goes (beside the file a
    // symbolic link leads to): its folder is missing (or no folder), or no
    // file may be made in it; for a refusal before a run reads anything. An
    // existing file that is no regular file, or a regular one in a closed
    // folder, is usable here: it is written in place (see OnlyInPlace).
    enum class Folder { Usable, Missing, Closed };
    static Folder FolderFor(const std::string& name);
    // Closes without checking and removes a temporary file that was not
    // installed: only for unwinding after a failure.
    ~OutputFile();

    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void Write(std::string_view text)
    {
        if (text.size() > capacity - used) Drain();
        if (text.size() > capacity) {
            WriteThrough(text);
            return;
        }
        text.copy(buffer + used, text.size());
        used += text.size();
    }
    void Write(char c)
    {
        if (used == capacity) Drain();
        buffer[used++] = c;
    }
    void WriteInt(std::int64_t v)
    {
        if (capacity - used < INT_MAX_CHARS) Drain();
        used = static_cast<std::size_t>(PutInt(buffer + used, v) - buffer);
    }
    // Fixed-point with six digits after the decimal point, as printf's "%.6f".
    void WriteFixed6(double v)
    {
        if (capacity - used < FIXED6_MAX) Drain();
        used = static_cast<std::size_t>(ToFixed6(buffer + used, v) - buffer);
    }

    // Room for n characters (at most a few thousand) at the end of the buffer,
    // to be filled directly and handed back with Commit.
    char* Reserve(std::size_t n)
    {
        if (capacity - used < n) Drain();
        return buffer + used;
    }
    void Commit(char* end) { used = static_cast<std::size_t>(end - buffer); }

    // Hands everything written so far to the system and waits until it has
    // taken it; a failure throws "Cannot write NAME".
    void Flush();
    // Flushes and closes; a failure of either throws "Cannot write NAME".
    void Close();
    // The open file's descriptor, for writes at any place (pwrite) from any
    // thread, by a caller that writes it only so: a regular file with its
    // buffer empty; else -1 (a FIFO, a device).
    int PlaceDescriptor() const;
    // After Close(), puts a Replace file's temporary file in place of the
    // file it replaces (nothing for a file written directly); a failure
    // throws "Cannot write NAME".
    void Install();

    const std::string& name() const { return name_; }

    // Puts several closed files in place in the order given, as one: when
    // one cannot be put in place, those before it get their former contents
    // back (or are gone again where there were none) and the failure throws
    // "Cannot write NAME". Files written directly take no part. Where the
    // file system cannot swap two names, a file put in place stays.
    //
    // The folders of the files are locked meanwhile (flock on the folder
    // itself), so that two runs putting the same files in place do so one
    // after the other: the second waits for the first to finish its set. A
    // stop asked for (StopSignal) before the first file is put in place
    // throws RunStopped and leaves every file as it was.
    static void InstallTogether(const std::vector<OutputFile*>& files);

private:
    static constexpr std::size_t capacity = 1 << 20;
    class Writer;
    // Hands the full buffer to the writer thread and takes the other one.
    void Drain();
    // Waits for the writer thread; throws if a write it made failed.
    void Settle();
    // Writes text directly, once the writer thread is idle.
    void WriteThrough(std::string_view text);

    // A Replace file not yet put in place.
    bool Pending() const { return linkFd_ >= 0 || !temporary_.empty(); }
    // Lets go of the temporary file, once it is in place or gone.
    void Forgotten();

    std::string name_;
    // The temporary file of Replace, until installed: unnamed (linkFd_, a
    // second descriptor of it that outlives Close, for linking it in) or,
    // where the file system makes no unnamed files, the hidden name
    // temporary_. An unnamed file has a hidden name only while it is put in
    // place.
    std::string temporary_;
    int linkFd_ = -1;
    std::string target_;     // the file it replaces
    int fd;
    PageBuffer pages_[2];  // the two buffers below
    char* buffer;          // being filled
    char* spare;           // the other buffer: with the writer thread, or free
    std::size_t used = 0;
    std::unique_ptr<Writer> writer_;  // started with the first full buffer
};

// Who a file name is, to tell whether two names are one file: the device and
// inode where the file exists (so a symbolic link is its target), else the
// path with its folder resolved, for a name that does not exist yet.
class FileIdentity {
public:
    explicit FileIdentity(const std::string& name);
    bool Same(const FileIdentity& other) const;
    // A character device, such as /dev/null.
    bool IsCharDevice() const { return device_; }

private:
    bool exists_ = false;
    bool device_ = false;
    std::uint64_t dev_ = 0, ino_ = 0;
    std::string path_;  // only for a name that does not exist
};

// The folder of path: what comes before its last slash; "." when there is
// none, "/" for a file in the root.
std::string FolderOf(const std::string& path);

// The folder for temporary files: $TMPDIR when it is set and not empty, else
// /tmp.
std::string TemporaryFolder();
// The failure to make or write a temporary file in TemporaryFolder(), error
// being errno: "Cannot write a temporary file in FOLDER (TMPDIR): it is full"
// and the like, naming the folder and what is wrong with it.
JobError TemporaryFolderFailure(int error);

// True when error (errno of an open with O_TMPFILE) says that the file
// system makes no unnamed files, so that a named one must do.
bool UnnamedRefused(int error);
// Named temporary files, where unnamed ones cannot be made: remembered from
// their making until they go, so that a process stopped hard can remove
// them first (RemoveNamedTemporaries, which waits for an install under way
// to end).
void RememberTemporary(const std::string& name);
void ForgetTemporary(const std::string& name);
void RemoveNamedTemporaries();

// Writes all of text to the file descriptor fd, as many writes as it takes;
// false when the system takes no more.
bool WriteAll(int fd, const char* text, std::size_t size);

// True when name is a regular file (following symbolic links).
bool IsRegularFile(const std::string& name);

// True when the file name can be opened for reading and is not a directory.
bool Readable(const char* name);

// Reads the file name into text, to its end or until enough says the text
// read so far is enough (it is called after every piece read); false when the
// file cannot be opened or read, or is a directory.
bool ReadWholeFile(const char* name, std::string& text,
                   const std::function<bool(const std::string&)>& enough = nullptr);

// Decimal text of v, fixed-point with the given number of decimals (as
// printf's "%.Nf" in the C locale).
std::string FormatFixed(double v, int decimals);
