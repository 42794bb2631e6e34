// Readers of the points, quadrilaterals and counts files.
#include "export_input.hpp"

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

#include "export_lines.hpp"
#include "export_pipe.hpp"
#include "job_error.hpp"
#include "text.hpp"

namespace {

// Room for a whole line of EXPORT_LINE_MAX and many more behind it: lines
// are found in place, and only an unfinished one moves to the front.
constexpr std::size_t BUFFER_SIZE = std::size_t{1} << 20;
static_assert(BUFFER_SIZE > 2 * EXPORT_LINE_MAX, "a line must fit the buffer");

std::string Found(std::string_view line) { return QuoteFound(std::string(line)); }

// A carriage return counts as a blank, so a line that ends in CR LF parses like one that ends in
// LF alone.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Characters below '0' wrap round to large values, '/' to 255 for example, so one comparison
// checks both bounds.
bool IsDigitByte(char c) { return static_cast<unsigned char>(c - '0') < 10; }

void SkipBlanks(const char*& p, const char* end)
{
    while (p < end && IsBlank(*p)) ++p;
}

// Returns p itself when no field starts there; the callers recognise an empty field by that.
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
    // without an overflow check. A 19th digit stops the loop on a character that is not blank,
    // which leads to the library path.
    std::uint64_t v = 0;
    while (p < end && IsDigitByte(*p) && p - digits < 18) v = v * 10 + static_cast<unsigned>(*p++ - '0');
    if (p > digits && (p == end || IsBlank(*p))) {
        value = negative ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
        return true;
    }
    // Long numbers and anything odd: the library decides.
    p = FieldEnd(start, end);
    // p has moved past the field even when the parse fails, and an empty field is refused without
    // asking the library.
    return p > start && ParseInt64(std::string_view(start, static_cast<std::size_t>(p - start)), value);
}

// Each of these powers is exact as a double; 1e22 is the last power of ten that is.
constexpr double POW10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                            1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
// Integers of up to 15 digits lie below 2^53, so their conversion to double is exact.
constexpr int PLAIN_DIGITS = 15;

// The number field at p (after blanks); p moves past it, text holds it. A
// plain decimal of at most 15 digits is digits / 10^scale, both exact
// doubles, so one division gives the nearest double, as a full conversion
// would.
bool NextNumber(const char*& p, const char* end, double& value, std::string_view& text, bool& plain)
{
    SkipBlanks(p, end);
    const char* const start = p;
    const bool negative = p < end && *p == '-';
    if (negative) ++p;
    std::uint64_t digits = 0;
    int count = 0, scale = 0;
    // meshjoin's own form: up to nine digits, a point, six decimals.
    const char* dot = p;
    while (dot < end && IsDigitByte(*dot) && dot - p < 9) ++dot;
    // Seven characters are needed from the point on, itself and six decimals, and then a blank or
    // the end of the line. The length test comes first, so dot[7] is read only inside the line.
    if (dot > p && end - dot >= 7 && *dot == '.' && (end - dot == 7 || IsBlank(dot[7]))) {
        const char* f = dot + 1;
        const unsigned d0 = static_cast<unsigned>(f[0] - '0'), d1 = static_cast<unsigned>(f[1] - '0'),
                       d2 = static_cast<unsigned>(f[2] - '0'), d3 = static_cast<unsigned>(f[3] - '0'),
                       d4 = static_cast<unsigned>(f[4] - '0'), d5 = static_cast<unsigned>(f[5] - '0');
        // The OR is at least as large as each of its terms, and a character below '0' wraps to a
        // huge one, so a result below 10 proves six digits. Digits such as 8 and 2 together give
        // 10 and take the general path below, with the same value.
        if ((d0 | d1 | d2 | d3 | d4 | d5) < 10) {
            std::uint64_t whole = 0;
            for (const char* q = p; q < dot; ++q) whole = whole * 10 + static_cast<unsigned>(*q - '0');
            const std::uint64_t fraction = ((d0 * 10 + d1) * 10 + d2) * 1000 + (d3 * 10 + d4) * 10 + d5;
            // 12.345678 becomes 12 * 1000000 + 345678 = 12345678, divided by 1e6. Nine digits and
            // six decimals stay within the 15 digits that are exact.
            const double v = static_cast<double>(whole * 1000000 + fraction) / 1e6;
            value = negative ? -v : v;
            p = dot + 7;
            text = std::string_view(start, static_cast<std::size_t>(p - start));
            return true;
        }
    }
    // The loop may take a 16th digit, which pushes count past PLAIN_DIGITS and so sends the number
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
    // Needs a digit on either side of the point, so "5." and ".5" pass and "." does not. For
    // "-0.25" digits is 25 and scale 2, giving -(25 / 100).
    if (count > 0 && count <= PLAIN_DIGITS && (p == end || IsBlank(*p))) {
        const double v = static_cast<double>(digits) / POW10[scale];
        value = negative ? -v : v;
        text = std::string_view(start, static_cast<std::size_t>(p - start));
        return true;
    }
    p = FieldEnd(start, end);
    // Exponents, long numbers and malformed fields end up here. The flag is only ever cleared in
    // this function, so a caller sets it to true first and one flag can cover several numbers of a
    // row.
    plain = false;
    text = std::string_view(start, static_cast<std::size_t>(p - start));
    return p > start && ParseFinite(text, value);
}

// Whether text starts at p; short texts compare faster here than through a
// library call.
bool SameBytes(const char* p, std::string_view text)
{
    // The caller must make sure that text.size() bytes are readable at p.
    for (std::size_t i = 0; i < text.size(); ++i)
        if (p[i] != text[i]) return false;
    return true;
}

// Lines of a run compared at once at most.
constexpr std::int64_t RUN_LINES_MAX = 1024;

// True when only blanks are left.
bool AtEnd(const char* p, const char* end)
{
    SkipBlanks(p, end);
    return p == end;
}

}  // namespace

// The reader takes over fd and closes it in its destructor.
LineReader::LineReader(int fd, std::string name)
    : fd_(fd), name_(std::move(name)), buffer_(new char[BUFFER_SIZE])
{
}

LineReader::~LineReader() { ::close(fd_); }

// Moves the unread bytes to the front and reads more behind them; false means end of file. Views
// handed out earlier point into this buffer and no longer hold after a call. The callers see to it
// that there is room left, since a read of zero bytes would pass for the end.
bool LineReader::Fill()
{
    if (eof_) return false;
    const std::size_t pending = end_ - begin_;
    // The two ranges can overlap when much is pending, hence memmove.
    std::memmove(buffer_.get(), buffer_.get() + begin_, pending);
    begin_ = 0;
    end_ = pending;
    ssize_t got;
    do {
        got = ::read(fd_, buffer_.get() + end_, BUFFER_SIZE - end_);
    } while (got < 0 && errno == EINTR);
    if (got < 0) throw JobError("Cannot read " + name_, name_);
    if (got == 0) eof_ = true;
    end_ += static_cast<std::size_t>(got > 0 ? got : 0);
    return got > 0;
}

// The line comes without its line feed, as a view into the buffer that holds only until the reader
// is next used. line_ counts the lines handed out, so after a call that succeeds it is the number
// of this line.
bool LineReader::Next(std::string_view& line)
{
    for (;;) {
        const char* start = buffer_.get() + begin_;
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
        // Without a line feed in this many bytes the line is too long already. Stopping here also
        // keeps free space in the buffer for Fill.
        if (pending > EXPORT_LINE_MAX) break;
        if (!Fill()) {
            // Nothing behind the last line feed is the regular end of the file.
            if (pending == 0) return false;
            throw JobError::Refusal(name_, line_ + 1, "expected a line that ends in a line feed",
                                    "end of file after " + Found(std::string_view(start, pending)));
        }
    }
    // The offending line has not been counted yet, hence line_ + 1. Both ways here have more than
    // EXPORT_LINE_MAX bytes pending, so the excerpt stays within the data.
    throw JobError::Refusal(name_, line_ + 1,
                            "expected a line of at most " + std::to_string(EXPORT_LINE_MAX) + " characters",
                            Found(std::string_view(buffer_.get() + begin_, EXPORT_LINE_MAX)));
}

// Skips text when it is exactly what comes next, and lines must be the number of line feeds in it.
// On false nothing is consumed, so the caller can read the same lines again with Next.
bool LineReader::SkipIfNext(std::string_view text, long lines)
{
    // With text at most half the buffer, the loop below finds room to read for as long as it needs
    // more bytes.
    if (text.size() > BUFFER_SIZE / 2) return false;
    while (end_ - begin_ < text.size())
        if (!Fill()) return false;
    if (std::memcmp(buffer_.get() + begin_, text.data(), text.size()) != 0) return false;
    begin_ += text.size();
    line_ += lines;
    return true;
}

std::unique_ptr<LineReader> OpenJobInput(const std::string& name, const std::string& role,
                                         const std::string& jobName, long jobLine)
{
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    // Saved at once, since the calls that follow may overwrite errno. It is used only when fd is
    // negative.
    int error = errno;
    struct stat st;
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        // A directory opens for reading without an error and would fail only at the first read;
        // treating it as a failed open gives the same refusal as a missing file.
        fd = -1;
        error = EISDIR;
    }
    // The refusal points at the job file and the line there that leads to this input, not at the
    // input itself.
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
        // A surplus field ends the search with max + 1, so a caller that compares the result with
        // max refuses the line, and fields is never written past its end.
        if (count == max) return max + 1;
        fields[count++] = line.substr(start, i - start);
    }
    return count;
}

bool ParseInt64(std::string_view field, std::int64_t& value)
{
    const char* end = field.data() + field.size();
    const auto result = std::from_chars(field.data(), end, value);
    // The whole field must be used: "12x" stops at the x and is refused. A leading plus sign and a
    // value beyond 64 bits are refused as well.
    return result.ec == std::errc() && result.ptr == end;
}

bool ParseFinite(std::string_view field, double& value)
{
    const char* end = field.data() + field.size();
    const auto result = std::from_chars(field.data(), end, value, std::chars_format::general);
    // from_chars also reads "inf" and "nan", which isfinite turns away; a number too large for a
    // double comes back as an error.
    return result.ec == std::errc() && result.ptr == end && std::isfinite(value);
}

void CheckCounts(LineReader& counts, std::int64_t points, std::int64_t quads, std::size_t meshes)
{
    const std::string expected[2] = {
        "expected the point total " + std::to_string(points) + " of the job's " + std::to_string(meshes) +
            (meshes == 1 ? " mesh" : " meshes"),
        "expected the quadrilateral total " + std::to_string(quads) + " of the job",
    };
    const std::int64_t totals[2] = {points, quads};
    std::string_view line;
    for (int i = 0; i < 2; ++i) {
        // At end of file no line was counted, so the refusal names the line that would have come
        // next.
        if (!counts.Next(line)) throw JobError::Refusal(counts.name(), counts.line() + 1, expected[i], "end of file");
        std::string_view field[1];
        std::int64_t value = 0;
        if (SplitFields(line, field, 1) != 1 || !ParseInt64(field[0], value) || value != totals[i])
            throw JobError::Refusal(counts.name(), counts.line(), expected[i], Found(line));
    }
    // Even an empty line counts as a surplus one here.
    if (counts.Next(line))
        throw JobError::Refusal(counts.name(), counts.line(), "expected end of file after the two totals", Found(line));
}

// take supplies an empty batch to fill and give hands over the one taken last, which is not
// touched afterwards. With a total of 0, a batch is taken but not given.
void ReadPoints(LineReader& in, std::int64_t total, const std::function<PointBatch&()>& take,
                const std::function<void()>& give)
{
    std::string_view line;
    // A missing header leaves line() at 0, whereas an empty first line makes it 1; the refusal
    // tells the two apart by that.
    if (!in.Next(line) || line.empty() || line[0] != '#')
        throw JobError::Refusal(in.name(), 1, "expected the header line of a points file (starting with #)",
                                in.line() == 0 ? std::string("end of file") : Found(line));

    PointBatch* batch = &take();
    SteppedLine<1> expected({1}, {true});
    for (std::int64_t number = 1; number <= total; ++number, expected.Step()) {
        if (!in.Next(line))
            throw JobError::Refusal(in.name(), in.line() + 1,
                                    "expected point " + std::to_string(number) + " of " + std::to_string(total),
                                    "end of file");
        // A batch is full when either its rows or its text space runs out.
        if (batch->count == PointBatch::ROWS || PointBatch::TEXT - batch->textUsed < line.size()) {
            give();
            batch = &take();
        }
        // The row's texts point into the batch's own copy of the line.
        char* const copy = batch->text.get() + batch->textUsed;
        // The view from Next holds only until the next read, while the rows outlive it until the
        // batch is given.
        std::memcpy(copy, line.data(), line.size());
        batch->textUsed += line.size();
        PointRow& row = batch->rows[batch->count];
        row.number = number;
        row.plain = true;
        const char* p = copy;
        const char* const end = p + line.size();
        // The number as meshjoin writes it, or as its value says.
        const std::string_view number_text = expected.text().substr(0, expected.text().size() - 1);
        // Comparing with the expected text avoids a conversion on most lines. The blank behind it
        // matters: for point 1, a line that starts with "12" must not match. Another spelling,
        // such as "01", is judged by its value below.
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
        // A null p stops the chain before anything is parsed. The order matters, since each
        // NextNumber leaves p where the next field is looked for.
        if (!p || !NextNumber(p, end, row.x, row.xText, row.plain) ||
            !NextNumber(p, end, row.y, row.yText, row.plain) ||
            !NextNumber(p, end, row.value, row.valueText, row.plain) || !AtEnd(p, end))
            throw JobError::Refusal(in.name(), in.line(),
                                    "expected point " + std::to_string(number) +
                                        " as NUMBER X Y ELEVATION, each a finite number",
                                    Found(line));
        ++batch->count;
    }
    if (batch->count > 0) give();
    if (in.Next(line))
        throw JobError::Refusal(in.name(), in.line(),
                                "expected end of file after point " + std::to_string(total) + ", the job's last",
                                Found(line));
}

void ReadPoints(LineReader& in, std::int64_t total,
                const std::function<void(const PointRow* rows, std::size_t count)>& batch)
{
    PointBatch one;
    ReadPoints(
        in, total,
        [&one]() -> PointBatch& {
            // The one batch is emptied and used again, so the rows passed to batch hold only
            // during that call.
            one.count = 0;
            one.textUsed = 0;
            return one;
        },
        [&] { batch(one.rows.data(), one.count); });
}

void CheckQuads(LineReader& in, const Job& job, std::int64_t total, std::int64_t pointTotal,
                const std::function<void(std::size_t count)>& done)
{
    std::string_view line;
    for (long header = 1; header <= 3; ++header) {
        // line() stays below header only when Next found no further line.
        if (!in.Next(line) || line.empty() || line[0] != '#')
            throw JobError::Refusal(in.name(), header,
                                    "expected the three header lines of a quadrilaterals file (starting with #)",
                                    in.line() < header ? std::string("end of file") : Found(line));
    }

    std::int64_t number = 0;
    std::size_t pending = 0;
    constexpr bool STEPS[7] = {true, true, false, true, true, true, true};  // all but the grid row
    std::string runText;
    ForEachQuad(job, [&](const QuadRun& run) {
        const std::int64_t first[7] = {run.first, run.x, run.y, run.nw, run.sw, run.se, run.ne};
        // Most often the file holds the whole run as meshjoin writes it.
        if (run.count <= RUN_LINES_MAX) {
            // Builds the text of the run as one block and compares it in a single step. If it
            // differs anywhere, nothing is consumed and the loop below goes through the same lines
            // singly to accept them or find the odd one.
            SteppedLine<7> stepped(first, STEPS);
            runText.clear();
            for (std::int64_t k = 0; k < run.count; ++k, stepped.Step()) runText += stepped.text();
            if (in.SkipIfNext(runText, static_cast<long>(run.count))) {
                number += run.count;
                pending += static_cast<std::size_t>(run.count);
                // Whole runs are added at once, so done may be told more than EXPORT_BATCH, by up
                // to RUN_LINES_MAX - 1.
                if (pending >= EXPORT_BATCH) {
                    done(pending);
                    pending = 0;
                }
                return;
            }
        }
        SteppedLine<7> expectedLine(first, STEPS);
        for (std::int64_t k = 0; k < run.count; ++k) {
            ++number;
            if (k > 0) expectedLine.Step();
            if (!in.Next(line))
                throw JobError::Refusal(in.name(), in.line() + 1,
                                        "expected quadrilateral " + std::to_string(number) + " of " +
                                            std::to_string(total),
                                        "end of file");
            const std::string_view expectedText = expectedLine.text();
            if (line == expectedText.substr(0, expectedText.size() - 1)) {
                if (++pending >= EXPORT_BATCH) {
                    done(pending);
                    pending = 0;
                }
                continue;
            }
            // Not the text meshjoin writes: the numbers decide.
            std::int64_t v[7];
            const char* p = line.data();
            const char* const end = p + line.size();
            bool parsed = true;
            for (int f = 0; f < 7 && parsed; ++f) parsed = NextInt(p, end, v[f]);
            // This check comes before v is looked at, because a failed parse leaves the remaining
            // entries unset.
            if (!parsed || !AtEnd(p, end))
                throw JobError::Refusal(in.name(), in.line(),
                                        "expected quadrilateral " + std::to_string(number) +
                                            " as NUMBER GX GY NW SW SE NE, each an integer",
                                        Found(line));
            // The checks go from the specific to the general: first the row number, then the range
            // of the corners, then the comparison with the job, so the refusal names the narrowest
            // cause.
            if (v[0] != number)
                throw JobError::Refusal(in.name(), in.line(),
                                        "expected quadrilateral " + std::to_string(number) +
                                            " (quadrilaterals are numbered from 1 in order)",
                                        Found(line));
            for (int f = 3; f < 7; ++f)
                if (v[f] < 1 || v[f] > pointTotal)
                    throw JobError::Refusal(in.name(), in.line(),
                                            "expected corner point numbers from 1 to " + std::to_string(pointTotal),
                                            Found(line));
            // Along a run the number, the column and the four corners grow by one per
            // quadrilateral while the row stays: with run.x = 5, the third one (k = 2) has column
            // 7.
            const std::int64_t expected[7] = {number,      run.x + k,   run.y,      run.nw + k,
                                              run.sw + k, run.se + k, run.ne + k};
            if (!std::equal(v, v + 7, expected)) {
                std::string text;
                for (const std::int64_t e : expected) text += (text.empty() ? "" : " ") + std::to_string(e);
                throw JobError::Refusal(in.name(), in.line(),
                                        "expected quadrilateral " + std::to_string(number) + " of this job as " +
                                            "meshjoin writes it, '" + text + "'",
                                        Found(line));
            }
            if (++pending >= EXPORT_BATCH) {
                done(pending);
                pending = 0;
            }
        }
    });
    if (pending > 0) done(pending);
    // The file matched the job all the way, so a difference here lies between the caller's total
    // and ForEachQuad. That is an error of the program, not of the input, hence logic_error
    // instead of a refusal.
    if (number != total) throw std::logic_error("the job's quadrilateral total changed");
    if (in.Next(line))
        throw JobError::Refusal(in.name(), in.line(),
                                "expected end of file after quadrilateral " + std::to_string(total) + ", the job's last",
                                Found(line));
}
