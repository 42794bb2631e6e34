// Readers of the points, quadrilaterals and counts files.
#include "export_input.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "job_error.hpp"
#include "text.hpp"

namespace {

// Room for a whole line of EXPORT_LINE_MAX and many more behind it: lines
// are found in place, and only an unfinished one moves to the front.
constexpr std::size_t BUFFER_SIZE = std::size_t{1} << 20;
static_assert(BUFFER_SIZE > 2 * EXPORT_LINE_MAX, "a line must fit the buffer");

std::string Found(std::string_view line) { return QuoteFound(std::string(line)); }

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

}  // namespace

LineReader::LineReader(int fd, std::string name)
    : fd_(fd), name_(std::move(name)), buffer_(new char[BUFFER_SIZE])
{
}

LineReader::~LineReader() { ::close(fd_); }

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
        if (pending > EXPORT_LINE_MAX) break;
        if (eof_) {
            if (pending == 0) return false;
            throw JobError::Refusal(name_, line_ + 1, "expected a line that ends in a line feed",
                                    "end of file after " + Found(std::string_view(start, pending)));
        }
        std::memmove(buffer_.get(), start, pending);
        begin_ = 0;
        end_ = pending;
        ssize_t got;
        do {
            got = ::read(fd_, buffer_.get() + end_, BUFFER_SIZE - end_);
        } while (got < 0 && errno == EINTR);
        if (got < 0) throw JobError("Cannot read " + name_, name_);
        if (got == 0) eof_ = true;
        end_ += static_cast<std::size_t>(got > 0 ? got : 0);
    }
    throw JobError::Refusal(name_, line_ + 1,
                            "expected a line of at most " + std::to_string(EXPORT_LINE_MAX) + " characters",
                            Found(std::string_view(buffer_.get() + begin_, EXPORT_LINE_MAX)));
}

std::unique_ptr<LineReader> OpenJobInput(const std::string& name, const std::string& role,
                                         const std::string& jobName, long jobLine)
{
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    int error = errno;
    struct stat st;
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
        if (count == max) return max + 1;
        fields[count++] = line.substr(start, i - start);
    }
    return count;
}

bool ParseInt64(std::string_view field, std::int64_t& value)
{
    const char* end = field.data() + field.size();
    const auto result = std::from_chars(field.data(), end, value);
    return result.ec == std::errc() && result.ptr == end;
}

bool ParseFinite(std::string_view field, double& value)
{
    const char* end = field.data() + field.size();
    const auto result = std::from_chars(field.data(), end, value, std::chars_format::general);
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
        if (!counts.Next(line)) throw JobError::Refusal(counts.name(), counts.line() + 1, expected[i], "end of file");
        std::string_view field[1];
        std::int64_t value = 0;
        if (SplitFields(line, field, 1) != 1 || !ParseInt64(field[0], value) || value != totals[i])
            throw JobError::Refusal(counts.name(), counts.line(), expected[i], Found(line));
    }
    if (counts.Next(line))
        throw JobError::Refusal(counts.name(), counts.line(), "expected end of file after the two totals", Found(line));
}

void ReadPoints(LineReader& in, std::int64_t total,
                const std::function<void(const PointRow* rows, std::size_t count)>& batch)
{
    std::string_view line;
    if (!in.Next(line) || line.empty() || line[0] != '#')
        throw JobError::Refusal(in.name(), 1, "expected the header line of a points file (starting with #)",
                                in.line() == 0 ? std::string("end of file") : Found(line));

    std::vector<PointRow> rows(EXPORT_BATCH);
    std::size_t used = 0;
    for (std::int64_t number = 1; number <= total; ++number) {
        if (!in.Next(line))
            throw JobError::Refusal(in.name(), in.line() + 1,
                                    "expected point " + std::to_string(number) + " of " + std::to_string(total),
                                    "end of file");
        std::string_view f[4];
        PointRow& row = rows[used];
        if (SplitFields(line, f, 4) != 4 || !ParseInt64(f[0], row.number) || !ParseFinite(f[1], row.x) ||
            !ParseFinite(f[2], row.y) || !ParseFinite(f[3], row.value))
            throw JobError::Refusal(in.name(), in.line(),
                                    "expected point " + std::to_string(number) +
                                        " as NUMBER X Y ELEVATION, each a finite number",
                                    Found(line));
        if (row.number != number)
            throw JobError::Refusal(in.name(), in.line(),
                                    "expected point " + std::to_string(number) + " (points are numbered from 1 in order)",
                                    Found(line));
        if (++used == rows.size()) {
            batch(rows.data(), used);
            used = 0;
        }
    }
    if (used > 0) batch(rows.data(), used);
    if (in.Next(line))
        throw JobError::Refusal(in.name(), in.line(),
                                "expected end of file after point " + std::to_string(total) + ", the job's last",
                                Found(line));
}

void ReadQuads(LineReader& in, std::int64_t total, std::int64_t pointTotal,
               const std::function<void(const QuadRow* rows, std::size_t count)>& batch)
{
    std::string_view line;
    for (long header = 1; header <= 3; ++header) {
        if (!in.Next(line) || line.empty() || line[0] != '#')
            throw JobError::Refusal(in.name(), header,
                                    "expected the three header lines of a quadrilaterals file (starting with #)",
                                    in.line() < header ? std::string("end of file") : Found(line));
    }

    std::vector<QuadRow> rows(EXPORT_BATCH);
    std::size_t used = 0;
    for (std::int64_t number = 1; number <= total; ++number) {
        if (!in.Next(line))
            throw JobError::Refusal(in.name(), in.line() + 1,
                                    "expected quadrilateral " + std::to_string(number) + " of " + std::to_string(total),
                                    "end of file");
        std::string_view f[7];
        QuadRow& row = rows[used];
        if (SplitFields(line, f, 7) != 7 || !ParseInt64(f[0], row.number) || !ParseInt64(f[1], row.gx) ||
            !ParseInt64(f[2], row.gy) || !ParseInt64(f[3], row.corner[0]) || !ParseInt64(f[4], row.corner[1]) ||
            !ParseInt64(f[5], row.corner[2]) || !ParseInt64(f[6], row.corner[3]))
            throw JobError::Refusal(in.name(), in.line(),
                                    "expected quadrilateral " + std::to_string(number) +
                                        " as NUMBER GX GY NW SW SE NE, each an integer",
                                    Found(line));
        if (row.number != number)
            throw JobError::Refusal(in.name(), in.line(),
                                    "expected quadrilateral " + std::to_string(number) +
                                        " (quadrilaterals are numbered from 1 in order)",
                                    Found(line));
        for (const std::int64_t corner : row.corner)
            if (corner < 1 || corner > pointTotal)
                throw JobError::Refusal(in.name(), in.line(),
                                        "expected corner point numbers from 1 to " + std::to_string(pointTotal),
                                        Found(line));
        if (++used == rows.size()) {
            batch(rows.data(), used);
            used = 0;
        }
    }
    if (used > 0) batch(rows.data(), used);
    if (in.Next(line))
        throw JobError::Refusal(in.name(), in.line(),
                                "expected end of file after quadrilateral " + std::to_string(total) + ", the job's last",
                                Found(line));
}
