// Reading a finished job's text outputs as meshjoin writes them: the counts
// file whole (two lines), the points file in one pass through a fixed buffer,
// so that memory does not grow with the job, and the lines of any of them
// (the quadrilaterals file's are checked by SurfaceQuads). Every line is
// checked; anything else is refused with "FILE:LINE: expected ..., found ..."
// (JobError).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "writers/point_pipe.hpp"
#include "base/file_io.hpp"
#include "writers/surface_sink.hpp"

// The longest line the readers take, without its line feed.
constexpr std::size_t EXPORT_LINE_MAX = 4096;
// Quadrilaterals checked between reports of progress.
constexpr std::size_t EXPORT_BATCH = 4096;

// Lines of a file, read through a buffer of fixed size. Every line must end
// in a line feed.
class LineReader {
public:
    // Takes over fd (open for reading); name is the file in messages.
    LineReader(int fd, std::string name);
    // The lines of bytes [begin, end) of the regular file at fd, which it
    // does not take over (it is read at places, never moved).
    LineReader(int fd, std::string name, std::uint64_t begin, std::uint64_t end);
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The next line without its line feed, valid until the next call; false
    // at the end of the file. A line longer than EXPORT_LINE_MAX or one cut
    // off by the end of the file is refused; a failed read throws "Cannot
    // read NAME".
    bool Next(std::string_view& line);
    // The line number of the line last returned (1 for the first).
    long line() const { return line_; }
    const std::string& name() const { return name_; }
    // The size of the file when it is a regular file, else -1.
    std::int64_t RegularFileSize() const;
    // The file being read, for readers of parts of it (see above).
    int descriptor() const { return fd_; }

private:
    // Moves what is left to the front and reads more behind it; false at the
    // end of the file.
    bool Fill();

    int fd_;
    bool owned_ = true;                // fd_ is closed with the reader
    bool ranged_ = false;              // read at offset_, up to limit_
    std::uint64_t offset_ = 0, limit_ = 0;
    std::string name_;
    PageBuffer pages_;
    char* buffer_;
    std::size_t begin_ = 0, end_ = 0;
    bool eof_ = false;
    long line_ = 0;
};

// Opens an input that the job names on line jobLine of the job file for
// reading. A file that cannot be opened (or is a directory) is refused at
// that line: "JOB:LINE: expected the ROLE ..., found 'NAME': REASON".
std::unique_ptr<LineReader> OpenJobInput(const std::string& name, const std::string& role,
                                         const std::string& jobName, long jobLine);
// As above, reading path (a temporary of name's, say) while messages name
// name.
std::unique_ptr<LineReader> OpenJobInput(const std::string& path, const std::string& name, const std::string& role,
                                         const std::string& jobName, long jobLine);

// Reads the counts file: its two lines, the point total (0 to mostPoints)
// and the quadrilateral total (0 to mostQuads), nothing after them.
void ReadCounts(LineReader& counts, std::int64_t mostPoints, std::int64_t mostQuads, std::size_t meshes,
                std::int64_t& points, std::int64_t& quads);

// Splits line into fields at blanks and tabs (carriage returns count as
// blanks). Stores at most max of them and returns how many there are, up to
// max + 1.
int SplitFields(std::string_view line, std::string_view* fields, int max);
// A whole field as a decimal integer ("-" allowed, no "+"); false otherwise.
bool ParseInt64(std::string_view field, std::int64_t& value);
// A whole field as a finite decimal number; false otherwise.
bool ParseFinite(std::string_view field, double& value);

// The header line of the points file (Shift_JIS, 70 bytes and a line feed):
// x and y in km from the reference point, in the UTM zone.
extern const char POINTS_HEADER[];
// The same with coordinates plane: x and y in m (68 bytes and a line feed).
extern const char POINTS_HEADER_METRES[];
// The header line of a points file, line feed included: x and y in m in the
// plane (metres) or in km from the reference point, in the UTM zone
// (planeZone 0, POINTS_HEADER or POINTS_HEADER_METRES) or in zone planeZone
// of the Japan Plane Rectangular Coordinate System ("UTM" then reads
// "平面直角座標系第N系").
std::string PointsHeader(bool metres, int planeZone);
// The header line of job's points file.
std::string PointsHeader(const JobSettings& settings);
// Checks the header line (without its line feed) of points file name against
// the job's settings: a header that PointsHeader writes for other units or
// another plane is refused at line 1, naming both; any other header line is
// taken as it stands.
void CheckPointsHeader(std::string_view line, const std::string& name, const JobSettings& settings,
                       const std::string& jobName);
// What ReadPoints hands the header line to (without its line feed), for a
// check; by default nothing.
using PointsHeaderCheck = std::function<void(std::string_view line)>;

// Reads the points file: its header line, then points 1 to total in order,
// then its end. Each row goes into a batch that take() gives; give() hands
// the batch on once it is full, and after the last point. The rows' texts lie
// in the batch.
void ReadPoints(LineReader& in, std::int64_t total, const std::function<PointBatch&()>& take,
                const std::function<void()>& give, const PointsHeaderCheck& header = {});
// As above, handing the rows of each batch to batch.
void ReadPoints(LineReader& in, std::int64_t total,
                const std::function<void(const PointRow* rows, std::size_t count)>& batch,
                const PointsHeaderCheck& header = {});
// The lines of points first to last of total, from in (at point first's
// line), checked as ReadPoints checks them, into batches as ReadPoints
// gives them; nothing is read after point last.
void ReadPointLines(LineReader& in, std::int64_t first, std::int64_t last, std::int64_t total,
                    const std::function<PointBatch&()>& take, const std::function<void()>& give);
