// Elevation mesh files: the whole-file reader, the header-only reader and
// the mesh-code arithmetic.
#include "readers/mesh_file.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/file_io.hpp"
#include "base/job_error.hpp"
#include "base/progress.hpp"
#include "base/text.hpp"

namespace {

// Header record: characters 30-57 hold, for each corner angle in the order
// south-west latitude, south-west longitude, north-east latitude, north-east
// longitude, degrees (3 characters), minutes (2) and whole seconds (2).
constexpr std::size_t HEADER_SKIP = 29;     // characters 1-29 are ignored
constexpr std::size_t DEG_WIDTH = 3;
constexpr std::size_t MIN_WIDTH = 2;
constexpr std::size_t SEC_WIDTH = 2;
constexpr std::size_t CORNERS_WIDTH = 4 * (DEG_WIDTH + MIN_WIDTH + SEC_WIDTH);  // characters 30-57

// Data record: characters 1-6 the mesh code, 7-9 the record
// number, then value c (1-based) in characters 10+5(c-1) to 14+5(c-1).
constexpr std::size_t CODE_POS = 0;
constexpr std::size_t CODE_WIDTH = 6;
constexpr std::size_t RECNUM_POS = 6;
constexpr std::size_t RECNUM_WIDTH = 3;
constexpr std::size_t VALUE_POS = 9;
constexpr std::size_t VALUE_WIDTH = 5;
// A line this short holds no value and is passed over.
constexpr std::size_t SHORTEST_RECORD = VALUE_POS + 1;

// The field of width characters at pos (0-based) of line; shorter, or empty,
// where the line ends first.
std::string_view Field(std::string_view line, std::size_t pos, std::size_t width)
{
    if (pos >= line.size()) return {};
    return line.substr(pos, width);
}

// An integer field as the C library's atoi reads it: leading white space,
// an optional sign, then digits up to the first other character; 0 without
// digits. Fields are at most three characters, so nothing overflows.
int FieldInt(std::string_view line, std::size_t pos, std::size_t width)
{
    const std::string_view f = Field(line, pos, width);
    std::size_t i = 0;
    while (i < f.size() && IsSpace(f[i])) ++i;
    bool negative = false;
    if (i < f.size() && (f[i] == '+' || f[i] == '-')) negative = (f[i++] == '-');
    int value = 0;
    while (i < f.size() && IsDigit(f[i])) value = value * 10 + (f[i++] - '0');
    return negative ? -value : value;
}

// A value field: leading white space, an optional sign, digits with an
// optional fraction and exponent; anything after the number is ignored.
// False when the field holds no number, or one too large for a double.
bool ParseValue(std::string_view f, double& value)
{
    std::size_t i = 0;
    while (i < f.size() && IsSpace(f[i])) ++i;
    bool negative = false;
    if (i < f.size() && (f[i] == '+' || f[i] == '-')) negative = (f[i++] == '-');
    // The number must start with a digit, or a point followed by one; this
    // also keeps out "inf" and "nan", which the value format does not have.
    if (i >= f.size()) return false;
    if (!IsDigit(f[i]) && !(f[i] == '.' && i + 1 < f.size() && IsDigit(f[i + 1]))) return false;
    // Whole numbers, which nearly every field holds, directly: a field has at
    // most five digits, so the value is exact.
    std::size_t j = i;
    long whole = 0;
    while (j < f.size() && IsDigit(f[j])) whole = whole * 10 + (f[j++] - '0');
    if (j > i && (j == f.size() || (f[j] != '.' && f[j] != 'e' && f[j] != 'E'))) {
        value = negative ? -static_cast<double>(whole) : static_cast<double>(whole);
        return true;
    }
    double parsed = 0;
    const auto [end, ec] = std::from_chars(f.data() + i, f.data() + f.size(), parsed,
                                           std::chars_format::general);
    (void)end;
    if (ec != std::errc() || !std::isfinite(parsed)) return false;
    value = negative ? -parsed : parsed;
    return true;
}

GeoCoord HeaderAngle(std::string_view header, std::size_t pos)
{
    const int deg = FieldInt(header, pos, DEG_WIDTH);
    const int min = FieldInt(header, pos + DEG_WIDTH, MIN_WIDTH);
    const int sec = FieldInt(header, pos + DEG_WIDTH + MIN_WIDTH, SEC_WIDTH);
    return GeoCoord(deg, min, sec);
}

std::string Columns(std::size_t pos, std::size_t width)
{
    return "characters " + std::to_string(pos + 1) + "-" + std::to_string(pos + width);
}

// Splits text into lines at line feeds; a last line without one counts.
class LineReader {
public:
    explicit LineReader(std::string_view text) : text_(text) {}
    bool Next(std::string_view& line)
    {
        if (pos_ >= text_.size()) return false;
        const std::size_t lf = text_.find('\n', pos_);
        const std::size_t end = lf == std::string_view::npos ? text_.size() : lf;
        line = text_.substr(pos_, end - pos_);
        pos_ = lf == std::string_view::npos ? text_.size() : lf + 1;
        ++number_;
        return true;
    }
    long number() const { return number_; }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    long number_ = 0;
};

// The reading stops inside a line that is too long, so its whole length is
// not known.
void CheckLength(std::string_view line, const std::string& name, long number)
{
    if (line.size() > MAXLINE)
        throw JobError::Refusal(name, number, "expected a line of at most 1010 characters", "a longer one");
}

// The four corners of a header record.
template <class Corners>
void HeaderCorners(std::string_view line, Corners& mesh)
{
    constexpr std::size_t angleWidth = DEG_WIDTH + MIN_WIDTH + SEC_WIDTH;
    mesh.swlati = HeaderAngle(line, HEADER_SKIP);
    mesh.swlongti = HeaderAngle(line, HEADER_SKIP + angleWidth);
    mesh.nelati = HeaderAngle(line, HEADER_SKIP + 2 * angleWidth);
    mesh.nelongti = HeaderAngle(line, HEADER_SKIP + 3 * angleWidth);
}

// Reads the header record, the first line of lines, into corners; refuses
// an empty text and a line too long.
template <class Corners>
void HeaderRecord(LineReader& lines, const std::string& name, Corners& corners)
{
    std::string_view line;
    if (!lines.Next(line)) throw JobError::Refusal(name, 1, "expected a header record", "an empty file");
    CheckLength(line, name, lines.number());
    HeaderCorners(line, corners);
}

// Reads the file name until enough(text) says what was read suffices.
void ReadUntil(const std::string& name, const std::function<bool(const std::string&)>& enough, std::string& text)
{
    text.clear();
    if (!ReadWholeFile(name.c_str(), text, enough)) throw JobError::CannotOpen(name);
}

}  // namespace

MeshGrid ParseMesh(std::string_view text, const std::string& name)
{
    MeshGrid mesh;
    ParseMesh(text, name, mesh);
    return mesh;
}

void ParseMesh(std::string_view text, const std::string& name, MeshGrid& mesh)
{
    LineReader lines(text);
    HeaderRecord(lines, name, mesh);
    std::string_view line;

    mesh.altivalue.resize(static_cast<std::size_t>(DATAVAL) * DATAVAL);
    double* next = mesh.altivalue.data();
    int records = 0;
    while (lines.Next(line)) {
        const long number = lines.number();
        CheckLength(line, name, number);
        if (line.size() < SHORTEST_RECORD) continue;
        if (records == DATAVAL)
            throw JobError::Refusal(name, number, "expected no data record after record 200",
                                    QuoteFound(std::string(line.substr(0, VALUE_POS))));
        const int recNum = FieldInt(line, RECNUM_POS, RECNUM_WIDTH);
        if (recNum != records + 1)
            throw JobError::Refusal(name, number,
                                    "expected data record " + std::to_string(records + 1) + " in " +
                                        Columns(RECNUM_POS, RECNUM_WIDTH),
                                    QuoteFound(std::string(Field(line, RECNUM_POS, RECNUM_WIDTH))));
        for (int c = 0; c < DATAVAL; ++c) {
            const std::size_t pos = VALUE_POS + VALUE_WIDTH * static_cast<std::size_t>(c);
            if (pos >= line.size())
                throw JobError::Refusal(name, number,
                                        "expected 200 values in data record " + std::to_string(recNum),
                                        std::to_string(c));
            const std::string_view f = Field(line, pos, VALUE_WIDTH);
            if (!ParseValue(f, *next))
                throw JobError::Refusal(name, number,
                                        "expected a number in value " + std::to_string(c + 1) + " (" +
                                            Columns(pos, VALUE_WIDTH) + ")",
                                        QuoteFound(std::string(f)));
            ++next;
        }
        ++records;
    }
    if (records < DATAVAL)
        throw JobError::Refusal(name, lines.number() + 1,
                                "expected data record " + std::to_string(records + 1), "end of file");
}

void ReadMesh(const std::string& name, MeshGrid& mesh, std::string& text)
{
    std::size_t scanned = 0, lineStart = 0;
    int lines = 0, longLines = 0;
    const auto enough = [&](const std::string& read) {
        for (;;) {
            const std::size_t lf = read.find('\n', scanned);
            const std::size_t end = lf == std::string::npos ? read.size() : lf;
            if (end - lineStart > MAXLINE) return true;
            if (lf == std::string::npos) {
                scanned = read.size();
                return false;
            }
            if (lines++ > 0 && lf - lineStart >= SHORTEST_RECORD && ++longLines > DATAVAL) return true;
            lineStart = scanned = lf + 1;
        }
    };
    ReadUntil(name, enough, text);
    ProgressAdvance(static_cast<std::int64_t>(text.size()));
    ParseMesh(text, name, mesh);
}

MeshHeader ParseMeshHeader(std::string_view text, const std::string& name)
{
    MeshHeader header;
    LineReader lines(text);
    HeaderRecord(lines, name, header);
    std::string_view line;
    while (lines.Next(line)) {
        if (line.size() > MAXLINE) break;  // only a complete line counts
        if (line.size() < SHORTEST_RECORD) continue;
        header.recordCode = std::string(Field(line, CODE_POS, CODE_WIDTH));
        header.recordLine = lines.number();
        break;
    }
    return header;
}

std::string ReadMeshStart(const std::string& name)
{
    // Enough when the header and one data record (or MAXLINE + 1 characters
    // of a line) have been read.
    const auto enough = [](const std::string& read) {
        std::size_t start = 0;
        for (int line = 0;; ++line) {
            const std::size_t lf = read.find('\n', start);
            if (lf == std::string::npos) return read.size() - start > MAXLINE;
            if (lf - start > MAXLINE) return true;
            if (line > 0 && lf - start >= SHORTEST_RECORD) return true;
            start = lf + 1;
        }
    };
    std::string text;
    ReadUntil(name, enough, text);
    return text;
}

// ---- Mesh codes ------------------------------------------------------------

namespace {
constexpr long FIRST_LAT_SECONDS = 2400;  // 40' of latitude per first-order mesh
constexpr long FIRST_LON_SECONDS = 3600;  // 1 deg of longitude per first-order mesh
constexpr long LON_ORIGIN = 100 * 3600;   // first-order column 00 starts at 100 deg E
constexpr long PER_FIRST = 8;             // second-order meshes per first-order mesh, each way
constexpr long MAX_ROW = 100 * PER_FIRST; // rows 0 .. 799, columns 0 .. 799
}  // namespace

bool IsMeshCode(std::string_view code)
{
    if (code.size() != 6) return false;
    for (char c : code)
        if (!IsDigit(c)) return false;
    return code[4] < '0' + PER_FIRST && code[5] < '0' + PER_FIRST;
}

long MeshRow(std::string_view code) { return ((code[0] - '0') * 10 + (code[1] - '0')) * PER_FIRST + (code[4] - '0'); }
long MeshColumn(std::string_view code) { return ((code[2] - '0') * 10 + (code[3] - '0')) * PER_FIRST + (code[5] - '0'); }

ArcSeconds CodeCorner(std::string_view code)
{
    const long row = MeshRow(code), column = MeshColumn(code);
    return {row / PER_FIRST * FIRST_LAT_SECONDS + row % PER_FIRST * MESH_LAT_SECONDS,
            LON_ORIGIN + column / PER_FIRST * FIRST_LON_SECONDS + column % PER_FIRST * MESH_LON_SECONDS};
}

namespace {
std::optional<std::string> CodeOf(long row, long column)
{
    if (row < 0 || row >= MAX_ROW || column < 0 || column >= MAX_ROW) return std::nullopt;
    char text[16];
    std::snprintf(text, sizeof text, "%02ld%02ld%ld%ld", row / PER_FIRST, column / PER_FIRST, row % PER_FIRST,
                  column % PER_FIRST);
    return std::string(text);
}
}  // namespace

std::optional<std::string> CornerCode(ArcSeconds corner)
{
    const long lon = corner.lon - LON_ORIGIN;
    if (corner.lat < 0 || lon < 0 || corner.lat % MESH_LAT_SECONDS != 0 || lon % MESH_LON_SECONDS != 0)
        return std::nullopt;
    return CodeOf(corner.lat / MESH_LAT_SECONDS, lon / MESH_LON_SECONDS);
}

std::optional<std::string> NeighbourCode(std::string_view code, long east, long north)
{
    return CodeOf(MeshRow(code) + north, MeshColumn(code) + east);
}

void ReferencePoint(std::string_view code, double& lg, double& lt)
{
    const int firstmeshns = (code[0] - '0') * 10 + (code[1] - '0');
    const int firstmeshew = (code[2] - '0') * 10 + (code[3] - '0');
    const int numns = code[4] - '0';
    const int numew = code[5] - '0';
    lt = (firstmeshns + firstmeshns) / 3.0 + numns / 12.0;
    lg = (firstmeshew + 100.0) + numew / 8.0;
}

long ArcSecondsOf(const GeoCoord& g)
{
    return (g.Degree() * 60L + g.Minute()) * 60L + static_cast<long>(g.Second());
}

bool HasCornerFields(std::string_view line)
{
    if (line.size() < HEADER_SKIP + CORNERS_WIDTH) return false;
    static const std::size_t widths[] = {DEG_WIDTH, MIN_WIDTH, SEC_WIDTH};
    std::size_t pos = HEADER_SKIP;
    for (int corner = 0; corner < 4; ++corner) {
        for (const std::size_t width : widths) {
            const std::string_view field = line.substr(pos, width);
            pos += width;
            std::size_t i = 0;
            while (i < field.size() && field[i] == ' ') ++i;
            if (i == field.size()) return false;
            for (; i < field.size(); ++i)
                if (!IsDigit(field[i])) return false;
        }
    }
    return true;
}

StatedCorner StatedHeaderCorner(std::string_view text, const std::string& name)
{
    StatedCorner stated;
    stated.state = StatedCorner::State::Refused;
    std::string_view first = text.substr(0, text.find('\n'));
    if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
    const std::string expected =
        "expected a header record of a second-order mesh (corners 5' by 7'30\" on the mesh grid)";
    if (first.size() > MAXLINE) {
        stated.refusal = JobError::Refusal(name, 1, "expected a line of at most 1010 characters", "a longer one").what();
        return stated;
    }
    if (!HasCornerFields(first)) {
        stated.refusal =
            JobError::Refusal(name, 1, expected, text.empty() ? "an empty file" : QuoteFound(std::string(first))).what();
        return stated;
    }
    const MeshHeader header = ParseMeshHeader(text, name);
    const std::optional<ArcSeconds> corner = HeaderMesh(header);
    const std::optional<std::string> code = corner ? CornerCode(*corner) : std::nullopt;
    if (!code) {
        stated.refusal = JobError::Refusal(name, 1, expected,
                                           QuoteFound(std::string(first.substr(HEADER_SKIP, CORNERS_WIDTH))) +
                                               " in characters 30-57")
                             .what();
        return stated;
    }
    stated.state = StatedCorner::State::Stated;
    stated.south = corner->lat * MAS_PER_SECOND;
    stated.west = corner->lon * MAS_PER_SECOND;
    stated.code = *code;
    return stated;
}

StatedCorner ReadStatedCorner(const std::string& name)
{
    if (!IsRegularFile(name)) return {};
    return StatedHeaderCorner(ReadMeshStart(name), name);
}

bool IsMeshText(std::string_view first)
{
    if (first.substr(0, 5) == "%PDF-") return false;
    for (const char ch : first) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && !(c >= '\t' && c <= '\r')) || c == 0x7f) return false;
    }
    return true;
}

std::optional<std::string> RecordCodeRefusal(std::string_view text, const std::string& name, const std::string& code)
{
    const MeshHeader header = ParseMeshHeader(text, name);
    const std::string& found = header.recordCode;
    if (found.size() != 6 || !std::all_of(found.begin(), found.end(), IsDigit) || found == code) return std::nullopt;
    return JobError::Refusal(name, header.recordLine,
                             "expected mesh code " + code + " (as the header record says) in characters 1-6",
                             QuoteFound(found))
        .what();
}

void ReadMeshGrid(const std::string& name, DemGrid& grid, const CellPick* pick, MeshGrid& mesh, std::string& text)
{
    ReadMesh(name, mesh, text);
    grid.kind = &KIND_LEGACY;
    grid.datum = Datum::Tokyo;
    grid.notes.clear();
    grid.code.clear();
    grid.south = grid.west = 0;
    const MeshHeader header{mesh.swlati, mesh.swlongti, mesh.nelati, mesh.nelongti, {}, 0};
    if (const std::optional<ArcSeconds> corner = HeaderMesh(header)) {
        grid.code = *CornerCode(*corner);
        grid.south = corner->lat * MAS_PER_SECOND;
        grid.west = corner->lon * MAS_PER_SECOND;
    }
    grid.value.clear();
    if (!pick) {
        grid.value = mesh.altivalue;
    } else {
        const std::size_t cols = static_cast<std::size_t>(KIND_LEGACY.cols);
        for (const int i : pick->rows)
            for (const int j : pick->cols)
                grid.value.push_back(mesh.altivalue[static_cast<std::size_t>(i) * cols + static_cast<std::size_t>(j)]);
    }
    grid.valued = static_cast<std::int64_t>(grid.value.size());
}

std::optional<ArcSeconds> HeaderMesh(const MeshHeader& header)
{
    const ArcSeconds sw{ArcSecondsOf(header.swlati), ArcSecondsOf(header.swlongti)};
    const ArcSeconds ne{ArcSecondsOf(header.nelati), ArcSecondsOf(header.nelongti)};
    const GeoCoord* parts[] = {&header.swlati, &header.swlongti, &header.nelati, &header.nelongti};
    for (const GeoCoord* g : parts)
        if (g->Degree() < 0 || g->Minute() < 0 || g->Minute() >= 60 || g->Second() < 0 || g->Second() >= 60)
            return std::nullopt;
    if (!CornerCode(sw)) return std::nullopt;
    if (!(ne == ArcSeconds{sw.lat + MESH_LAT_SECONDS, sw.lon + MESH_LON_SECONDS})) return std::nullopt;
    return sw;
}
