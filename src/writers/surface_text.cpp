// Readers of the points, quadrilaterals and counts files.
#include "writers/surface_text.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/stepped_line.hpp"
#include "writers/point_pipe.hpp"
#include "base/job_error.hpp"
#include "base/text.hpp"

namespace {

// Room for a whole line of EXPORT_LINE_MAX and many more behind it: lines
// are found in place, and only an unfinished one moves to the front.
constexpr std::size_t BUFFER_SIZE = std::size_t{1} << 20;
// Next refuses a pending stretch longer than EXPORT_LINE_MAX before it calls Fill, so more than
// half of the buffer is free at each read. With no room left, a read of zero bytes would pass for
// the end of the file.
static_assert(BUFFER_SIZE > 2 * EXPORT_LINE_MAX, "a line must fit the buffer");

std::string Found(std::string_view line) { return QuoteFound(std::string(line)); }

// The carriage return counts as a blank, so a line that ends in CR LF still passes AtEnd after its
// last field.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// A byte below '0' wraps to a large unsigned value, so one comparison covers both ends: '/' gives
// 255 and ':' gives 10, both refused.
bool IsDigitByte(char c) { return static_cast<unsigned char>(c - '0') < 10; }

void SkipBlanks(const char*& p, const char* end)
{
    while (p < end && IsBlank(*p)) ++p;
}

const char* FieldEnd(const char* p, const char* end)
{
    while (p < end && !IsBlank(*p)) ++p;
    return p;
}

// The integer field at p (after blanks); p moves past it.
bool NextInt(const char*& p, const char* end, std::int64_t& value)
{
    SkipBlanks(p, end);
    const char* const start = p;
    const bool negative = p < end && *p == '-';
    if (negative) ++p;
    const char* const digits = p;
    // At most 18 digits are taken here, so v stays below 10^18 and fits a signed 64-bit integer
    // with either sign. On a field of 19 digits the loop stops before the last one, which is no
    // blank, and ParseInt64 then reads the whole field from start and checks the range.
    std::uint64_t v = 0;
    while (p < end && IsDigitByte(*p) && p - digits < 18) v = v * 10 + static_cast<unsigned>(*p++ - '0');
    if (p > digits && (p == end || IsBlank(*p))) {
        value = negative ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
        return true;
    }
    // Long numbers and anything odd: the library decides.
    p = FieldEnd(start, end);
    return p > start && ParseInt64(std::string_view(start, static_cast<std::size_t>(p - start)), value);
}

// A whole number of up to 15 digits is below 2^53, so a double holds it exactly.
constexpr int PLAIN_DIGITS = 15;

// Eight bytes at p, the first in the lowest.
std::uint64_t Load8(const char* p)
{
    // The copy allows any alignment of p, and building v byte by byte gives the same result on
    // either byte order, which the shifts in SixDecimals rely on.
    unsigned char b[8];
    std::memcpy(b, p, 8);
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
    return v;
}

constexpr std::uint64_t ZEROS = 0x3030303030303030;  // eight '0'

// Whether all eight bytes of v (as Load8 gives them) are digits.
bool EightDigits(std::uint64_t v)
{
    // Adding 0x46 sets the top bit of a byte above '9' (0x3A becomes 0x80), and subtracting 0x30
    // sets it for one below '0' or for a high byte. Digits cause no carry or borrow, so the lowest
    // byte that is no digit is always caught, whatever it does to the bytes above it.
    return (((v + 0x4646464646464646) | (v - ZEROS)) & 0x8080808080808080) == 0;
}

// The number that eight digits spell, the first (lowest byte) the most
// significant: pairs, then fours, then all eight, in a few multiplications.
std::uint64_t EightDigitValue(std::uint64_t v)
{
    v -= ZEROS;
    // For "12345678" the even bytes become 12, 34, 56 and 78. No byte exceeds 99, so nothing
    // carries into its neighbour.
    v = v * 10 + (v >> 8);  // each even byte: its pair's value
    const std::uint64_t pairs = v & 0x000000FF000000FF, nextPairs = (v >> 16) & 0x000000FF000000FF;
    // The upper 32 bits collect the result: 12 * 1000000 + 56 * 100 from pairs and 34 * 10000 + 78
    // from nextPairs, together 12345678. The lower halves are too small to carry into it, and what
    // passes bit 63 drops out.
    return (pairs * (100 + (std::uint64_t{1000000} << 32)) + nextPairs * (1 + (std::uint64_t{10000} << 32))) >> 32;
}

// The field at p when it is one to seven digits, a point and six decimals
// (without sign): its digits, p moved past it. Reads sixteen bytes from p,
// which must be there.
bool SixDecimals(const char*& p, const char* end, std::uint64_t& digits)
{
    const std::uint64_t head = Load8(p);
    const std::uint64_t dots = head ^ 0x2E2E2E2E2E2E2E2E;  // a '.' becomes 0
    // Sets the top bit of a byte that is zero in dots. A borrow can set false marks only above a
    // true one, so the lowest mark, the one used below, is exact.
    const std::uint64_t zero = (dots - 0x0101010101010101) & ~dots & 0x8080808080808080;
    if (zero == 0) return false;
    const int k = __builtin_ctzll(zero) / 8;  // digits before the point
    // Refusing k == 0 also keeps the shift below under 64 bits. The head may hold bytes from
    // behind the field's line; a point found there fails the length test. The field must stop
    // right after the sixth decimal, at a blank or at end.
    if (k == 0 || end - p < k + 7 || (end - p > k + 7 && !IsBlank(p[k + 7]))) return false;
    // Moves the k digits to the high bytes, the least significant places, and fills the low ones
    // with '0'. For "35.123456", k is 2 and whole spells "00000035"; the point and what follows
    // are shifted out.
    const std::uint64_t whole = (head << (8 * (8 - k))) | (ZEROS >> (8 * k));
    // The shift drops the two bytes behind the six decimals and puts "00" in front, so "123456"
    // becomes "00123456". With k at 7 this load ends at byte 16 from p, hence the room the
    // function asks for.
    const std::uint64_t fraction = (Load8(p + k + 1) << 16) | 0x3030;
    if (!EightDigits(whole) || !EightDigits(fraction)) return false;
    // For "35.123456" this is 35 * 1000000 + 123456 = 35123456, to be read with a scale of 6.
    // Neither digits nor p is touched on the paths that return false.
    digits = EightDigitValue(whole) * 1000000 + EightDigitValue(fraction);
    p += k + 7;
    return true;
}

// The number field at p (after blanks) into number; p moves past it. A
// plain decimal keeps its digits for whoever needs its double; any other
// form is converted here.
bool NextNumber(const char*& p, const char* end, Number& number)
{
    SkipBlanks(p, end);
    const char* const start = p;
    number.negative = p < end && *p == '-';
    if (number.negative) ++p;
    number.plain = true;
    // meshjoin's own form: one to seven digits, a point, six decimals, read
    // eight bytes at a time (the text has room behind it, see ReadPoints).
    if (SixDecimals(p, end, number.digits)) {
        number.scale = 6;
        number.text = std::string_view(start, static_cast<std::size_t>(p - start));
        return true;
    }
    std::uint64_t digits = 0;
    int count = 0, scale = 0;
    // The test lets a sixteenth digit in, so that count ends above PLAIN_DIGITS and the field goes
    // to the library. Leading zeros count as digits too.
    while (p < end && IsDigitByte(*p) && count <= PLAIN_DIGITS) {
        digits = digits * 10 + static_cast<unsigned>(*p++ - '0');
        ++count;
    }
    if (p < end && *p == '.') {
        ++p;
        while (p < end && IsDigitByte(*p) && count <= PLAIN_DIGITS) {
            digits = digits * 10 + static_cast<unsigned>(*p++ - '0');
            ++count;
            ++scale;
        }
    }
    // "12.5" leaves digits 125 and scale 1; "5." and ".5" pass as well. A lone point or sign has
    // count 0 and falls through to ParseFinite, which refuses it.
    if (count > 0 && count <= PLAIN_DIGITS && (p == end || IsBlank(*p))) {
        number.digits = digits;
        number.scale = scale;
        number.text = std::string_view(start, static_cast<std::size_t>(p - start));
        return true;
    }
    p = FieldEnd(start, end);
    // Forms such as "1e5" come here. Only text and converted are then filled; digits and scale may
    // hold values of an earlier row. The text includes the minus sign, so converted already
    // carries it and negative must not be applied again.
    number.plain = false;
    number.text = std::string_view(start, static_cast<std::size_t>(p - start));
    return p > start && ParseFinite(number.text, number.converted);
}

// Whether text starts at p; short texts compare faster here than through a
// library call.
bool SameBytes(const char* p, std::string_view text)
{
    // Reads text.size() bytes at p without a check of its own; the caller compares the lengths
    // first.
    for (std::size_t i = 0; i < text.size(); ++i)
        if (p[i] != text[i]) return false;
    return true;
}

// True when only blanks are left.
bool AtEnd(const char* p, const char* end)
{
    SkipBlanks(p, end);
    return p == end;
}

}  // namespace

LineReader::LineReader(int fd, std::string name)
    : fd_(fd), name_(std::move(name)), pages_(BUFFER_SIZE), buffer_(pages_.data())
{
}

// Reads with pread from offset_, so the descriptor's own position is neither used nor moved and
// several readers can share it. The descriptor must stay open for as long as this reader is used.
LineReader::LineReader(int fd, std::string name, std::uint64_t begin, std::uint64_t end)
    : fd_(fd), owned_(false), ranged_(true), offset_(begin), limit_(end), name_(std::move(name)),
      pages_(BUFFER_SIZE), buffer_(pages_.data())
{
}

LineReader::~LineReader()
{
    if (owned_) ::close(fd_);
}

std::int64_t LineReader::RegularFileSize() const
{
    struct stat st;
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

bool LineReader::Fill()
{
    // Once a read has returned nothing, the file is not read again; whatever is pending stays
    // where begin_ and end_ say.
    if (eof_) return false;
    const std::size_t pending = end_ - begin_;
    // The stretches may overlap, hence memmove. This overwrites the bytes that earlier lines point
    // to, which is why a line is valid only until the next call of Next.
    std::memmove(buffer_, buffer_ + begin_, pending);
    begin_ = 0;
    end_ = pending;
    ssize_t got;
    do {
        if (ranged_) {
            // The inner min keeps the unsigned subtraction from wrapping if offset_ is past
            // limit_. Room of 0 then counts as the end of the file, the same as a file that ends
            // before limit_.
            const std::size_t room = static_cast<std::size_t>(
                std::min<std::uint64_t>(BUFFER_SIZE - end_, limit_ - std::min(offset_, limit_)));
            got = room == 0 ? 0 : ::pread(fd_, buffer_ + end_, room, static_cast<off_t>(offset_));
        } else {
            got = ::read(fd_, buffer_ + end_, BUFFER_SIZE - end_);
        }
    } while (got < 0 && errno == EINTR);
    if (got < 0) throw JobError("Cannot read " + name_, name_);
    if (got == 0) eof_ = true;
    end_ += static_cast<std::size_t>(got > 0 ? got : 0);
    offset_ += static_cast<std::uint64_t>(got > 0 ? got : 0);
    return got > 0;
}

bool LineReader::Next(std::string_view& line)
{
    // Each round either finds a line feed in the pending bytes, gives up on a line that is too
    // long, or has Fill add bytes and searches again. A line of exactly EXPORT_LINE_MAX characters
    // is still taken. Both breaks leave more than that many bytes pending, so the message below
    // can quote EXPORT_LINE_MAX of them.
    for (;;) {
        const char* start = buffer_ + begin_;
        const std::size_t pending = end_ - begin_;
        const void* lf = pending > 0 ? std::memchr(start, '\n', pending) : nullptr;
        if (lf) {
            const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(lf) - start);
            if (length > EXPORT_LINE_MAX) break;
            line = std::string_view(start, length);
            begin_ += length + 1;
            ++line_;
            return true;
        }
        if (pending > EXPORT_LINE_MAX) break;
        if (!Fill()) {
            // What is left has moved to the front.
            if (end_ == begin_) return false;
            // line_ counts the lines already returned, so the unfinished one is the next number.
            throw JobError::Refusal(name_, line_ + 1, "expected a line that ends in a line feed",
                                    "end of file after " + Found(std::string_view(buffer_ + begin_, end_ - begin_)));
        }
    }
    throw JobError::Refusal(name_, line_ + 1,
                            "expected a line of at most " + std::to_string(EXPORT_LINE_MAX) + " characters",
                            Found(std::string_view(buffer_ + begin_, EXPORT_LINE_MAX)));
}

std::unique_ptr<LineReader> OpenJobInput(const std::string& name, const std::string& role,
                                         const std::string& jobName, long jobLine)
{
    return OpenJobInput(name, name, role, jobName, jobLine);
}

std::unique_ptr<LineReader> OpenJobInput(const std::string& path, const std::string& name, const std::string& role,
                                         const std::string& jobName, long jobLine)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    // Kept at once, because fstat and close may change errno before the message is made.
    int error = errno;
    struct stat st;
    // Opening a directory for reading succeeds, and only a later read would fail; turning it into
    // an error here lets it be refused at the job's line like a file that cannot be opened.
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        fd = -1;
        error = EISDIR;
    }
    if (fd < 0)
        throw JobError::Refusal(jobName, jobLine, "expected the " + role + " that meshjoin writes for this job",
                                QuoteFound(name) + ": " + std::strerror(error));
    return std::make_unique<LineReader>(fd, name);
}

int SplitFields(std::string_view line, std::string_view* fields, int max)
{
    int count = 0;
    std::size_t i = 0;
    const std::size_t n = line.size();
    while (i < n) {
        while (i < n && IsBlank(line[i])) ++i;
        if (i == n) break;
        const std::size_t start = i;
        while (i < n && !IsBlank(line[i])) ++i;
        // Returns before storing, so fields never takes more than max entries. With max 1, "7 8"
        // gives 2, which is how ReadCounts tells a second field from a single one.
        if (count == max) return max + 1;
        fields[count++] = line.substr(start, i - start);
    }
    return count;
}

bool ParseInt64(std::string_view field, std::int64_t& value)
{
    const char* end = field.data() + field.size();
    // from_chars skips no blanks, takes no "+" and reports a number out of range as an error. The
    // test of ptr refuses "12x", although value has by then been set to 12, so value means nothing
    // after false.
    const auto result = std::from_chars(field.data(), end, value);
    return result.ec == std::errc() && result.ptr == end;
}

bool ParseFinite(std::string_view field, double& value)
{
    const char* end = field.data() + field.size();
    const auto result = std::from_chars(field.data(), end, value, std::chars_format::general);
    // from_chars also reads "inf" and "nan"; isfinite turns those away. A number too large for a
    // double, such as "1e999", already fails by its error code.
    return result.ec == std::errc() && result.ptr == end && std::isfinite(value);
}

void ReadCounts(LineReader& counts, std::int64_t mostPoints, std::int64_t mostQuads, std::size_t meshes,
                std::int64_t& points, std::int64_t& quads)
{
    const std::string expected[2] = {
        "expected the point total of the job's " + std::to_string(meshes) + (meshes == 1 ? " mesh" : " meshes") +
            ", a whole number from 0 to " + std::to_string(mostPoints),
        "expected the quadrilateral total of the job, a whole number from 0 to " + std::to_string(mostQuads),
    };
    const std::int64_t most[2] = {mostPoints, mostQuads};
    std::int64_t* const totals[2] = {&points, &quads};
    std::string_view line;
    for (int i = 0; i < 2; ++i) {
        // No line was returned here, so the missing one is line() + 1; the refusals of a line that
        // was read use line() itself.
        if (!counts.Next(line)) throw JobError::Refusal(counts.name(), counts.line() + 1, expected[i], "end of file");
        std::string_view field[1];
        std::int64_t value = 0;
        if (SplitFields(line, field, 1) != 1 || !ParseInt64(field[0], value) || value < 0 || value > most[i])
            throw JobError::Refusal(counts.name(), counts.line(), expected[i], Found(line));
        *totals[i] = value;
    }
    // An empty line also makes Next return true, so a blank line after the totals is refused.
    if (counts.Next(line))
        throw JobError::Refusal(counts.name(), counts.line(), "expected end of file after the two totals", Found(line));
}

// PointsHeader searches this text for the letters UTM to put a zone in their place, and
// CheckPointsHeader cuts off the last byte as the line feed. A changed header must keep both, here
// and in POINTS_HEADER_METRES.
const char POINTS_HEADER[] =
    "# \x93_\x94\xD4\x8D\x86  UTM \x8D\xC0\x95W(\x93\x8C\x95\xFB\x8C\xFC\x82\xCC\x8D\xC0\x95W\x92l(km)  "
    "\x96k\x95\xFB\x8C\xFC\x82\xCC\x8D\xC0\x95W\x92l(km))  \x95W\x8D\x82(0.1m)\n";

const char POINTS_HEADER_METRES[] =
    "# \x93_\x94\xD4\x8D\x86  UTM \x8D\xC0\x95W(\x93\x8C\x95\xFB\x8C\xFC\x82\xCC\x8D\xC0\x95W\x92l(m)  "
    "\x96k\x95\xFB\x8C\xFC\x82\xCC\x8D\xC0\x95W\x92l(m))  \x95W\x8D\x82(0.1m)\n";

namespace {

// The zones of the Japan Plane Rectangular Coordinate System.
constexpr int PLANE_ZONES = 19;

// What a points header says, in the words of the job's settings.
std::string HeaderSays(bool metres, int planeZone)
{
    return std::string(metres ? "m in the plane (coordinates plane)" : "km from the reference point (coordinates reference)") +
           " in " + (planeZone == 0 ? "plane utm" : "plane jprcs " + std::to_string(planeZone));
}

}  // namespace

std::string PointsHeader(bool metres, int planeZone)
{
    std::string header = metres ? POINTS_HEADER_METRES : POINTS_HEADER;
    if (planeZone != 0) {
        // 平面直角座標系第 N 系 in the place of UTM.
        const std::size_t utm = header.find("UTM");
        header.replace(utm, 3, "\x95\xBD\x96\xCA\x92\xBC\x8A\x70\x8D\xC0\x95W\x8C\x6E\x91\xE6" +
                                   std::to_string(planeZone) + "\x8C\x6E");
    }
    return header;
}

std::string PointsHeader(const JobSettings& settings)
{
    // Zone 0 stands for UTM, so planeZone of the settings counts only when jprcs is set.
    return PointsHeader(settings.planeCoordinates, settings.jprcs ? settings.planeZone : 0);
}

void CheckPointsHeader(std::string_view line, const std::string& name, const JobSettings& settings,
                       const std::string& jobName)
{
    const int zone = settings.jprcs ? settings.planeZone : 0;
    const auto same = [&](bool metres, int planeZone) {
        const std::string header = PointsHeader(metres, planeZone);
        // PointsHeader ends in a line feed, while lines from LineReader come without it.
        return std::string_view(header).substr(0, header.size() - 1) == line;
    };
    if (same(settings.planeCoordinates, zone)) return;
    // The header the job calls for has returned above, so a match among these 40 (two units, zones
    // 0 to 19) belongs to other settings. When none matches, the function returns and the header
    // is accepted.
    for (const bool metres : {false, true})
        for (int planeZone = 0; planeZone <= PLANE_ZONES; ++planeZone)
            if (same(metres, planeZone))
                throw JobError::Refusal(name, 1,
                                        "expected the header of points in " + HeaderSays(settings.planeCoordinates, zone) +
                                            ", as " + jobName + " sets",
                                        "one of points in " + HeaderSays(metres, planeZone) +
                                            ": written for other settings, run meshjoin on the job again");
}

void ReadPoints(LineReader& in, std::int64_t total, const std::function<PointBatch&()>& take,
                const std::function<void()>& give, const PointsHeaderCheck& header)
{
    std::string_view line;
    if (!in.Next(line) || line.empty() || line[0] != '#')
        throw JobError::Refusal(in.name(), 1, "expected the header line of a points file (starting with #)",
                                in.line() == 0 ? std::string("end of file") : Found(line));
    if (header) header(line);
    // With a total of 0 this takes a batch but reads no line and gives nothing, and the next line,
    // if there is one, is refused below.
    ReadPointLines(in, 1, total, total, take, give);
    if (in.Next(line))
        throw JobError::Refusal(in.name(), in.line(),
                                "expected end of file after point " + std::to_string(total) + ", the job's last",
                                Found(line));
}

void ReadPointLines(LineReader& in, std::int64_t first, std::int64_t last, std::int64_t total,
                    const std::function<PointBatch&()>& take, const std::function<void()>& give)
{
    std::string_view line;
    // A batch from take must come with count and textUsed at 0, since rows and text are added
    // behind what these say.
    PointBatch* batch = &take();
    // Holds the text of the number due next. It has to step together with number, or the quick
    // comparison below would look for the wrong one.
    SteppedLine<1> expected({first}, {true});
    for (std::int64_t number = first; number <= last; ++number, expected.Step()) {
        if (!in.Next(line))
            throw JobError::Refusal(in.name(), in.line() + 1,
                                    "expected point " + std::to_string(number) + " of " + std::to_string(total),
                                    "end of file");
        // Room for the line and 16 bytes behind it, which SixDecimals reads.
        if (batch->count == PointBatch::ROWS || PointBatch::TEXT - batch->textUsed < line.size() + 16) {
            // The room is not tested again for the new batch, so an empty one must hold
            // EXPORT_LINE_MAX + 16 bytes of text.
            give();
            batch = &take();
        }
        // The row's texts point into the batch's own copy of the line.
        char* const copy = batch->text + batch->textUsed;
        // The line lies in the reader's buffer and is gone after the next call of Next, while the
        // rows live until their batch is used. Only the line's length is added to textUsed, so the
        // next line overwrites the 16 spare bytes.
        std::memcpy(copy, line.data(), line.size());
        batch->textUsed += line.size();
        PointRow& row = batch->rows[batch->count];
        row.number = number;
        const char* p = copy;
        const char* const end = p + line.size();
        // The number as meshjoin writes it, or as its value says.
        const std::string_view number_text = expected.text().substr(0, expected.text().size() - 1);
        // The blank after the number matters: without it, "123 ..." would pass for point 12.
        // Leading blanks or zeros, such as "007" for point 7, miss this test and are compared by
        // value instead.
        if (line.size() > number_text.size() && IsBlank(line[number_text.size()]) && SameBytes(p, number_text)) {
            p += number_text.size();
        } else {
            std::int64_t found = 0;
            if (!NextInt(p, end, found)) {
                p = nullptr;  // no number at all: refused below
            } else if (found != number) {
                throw JobError::Refusal(in.name(), in.line(),
                                        "expected point " + std::to_string(number) +
                                            " (points are numbered from 1 in order)",
                                        Found(line));
            }
        }
        // A null p is tested first, so NextNumber never sees it. The fields are read strictly in
        // order, each call going on where the last one left p.
        if (!p || !NextNumber(p, end, row.x) || !NextNumber(p, end, row.y) || !NextNumber(p, end, row.value) ||
            !AtEnd(p, end))
            throw JobError::Refusal(in.name(), in.line(),
                                    "expected point " + std::to_string(number) +
                                        " as NUMBER X Y ELEVATION, each a finite number",
                                    Found(line));
        // The row counts only once all its fields have been read, so a refused line never reaches
        // give.
        ++batch->count;
    }
    // Hands on the last batch, even one that is exactly full, since the loop gives a full batch
    // only when another line follows.
    if (batch->count > 0) give();
}

void ReadPoints(LineReader& in, std::int64_t total,
                const std::function<void(const PointRow* rows, std::size_t count)>& batch,
                const PointsHeaderCheck& header)
{
    // One batch serves the whole file: take empties it again after each give. The rows and their
    // texts are therefore valid only during the call of batch, which must copy what it wants to
    // keep.
    PointBatch one;
    ReadPoints(
        in, total,
        [&one]() -> PointBatch& {
            one.count = 0;
            one.textUsed = 0;
            return one;
        },
        [&] { batch(one.rows.data(), one.count); }, header);
}
