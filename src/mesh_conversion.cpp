// Mesh conversion: elevation mesh file reader and points writer.
//
// An elevation mesh file is text with fields at fixed character positions.
// The header record (line 1) holds the mesh's corners; every later line is a
// data record: the mesh code, the record number (the grid row, 1 = north) and
// 200 elevations of five characters each, west to east.
#include "mesh_conversion.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <iostream>

#include "file_io.hpp"
#include "job_error.hpp"

const char POINTS_HEADER[] =
    "# \x93_\x94\xD4\x8D\x86  UTM \x8D\xC0\x95W(\x93\x8C\x95\xFB\x8C\xFC\x82\xCC\x8D\xC0\x95W\x92l(km)  "
    "\x96k\x95\xFB\x8C\xFC\x82\xCC\x8D\xC0\x95W\x92l(km))  \x95W\x8D\x82(0.1m)\n";

namespace {

// Header record: characters 30-57 hold, for each corner angle in the order
// south-west latitude, south-west longitude, north-east latitude, north-east
// longitude, degrees (3 characters), minutes (2) and whole seconds (2).
constexpr std::size_t HEADER_SKIP = 29;     // characters 1-29 are ignored
constexpr std::size_t DEG_WIDTH = 3;
constexpr std::size_t MIN_WIDTH = 2;
constexpr std::size_t SEC_WIDTH = 2;

// Data record: characters 1-6 the mesh code (ignored), 7-9 the record
// number, then value c (1-based) in characters 10+5(c-1) to 14+5(c-1).
constexpr std::size_t RECNUM_POS = 6;
constexpr std::size_t RECNUM_WIDTH = 3;
constexpr std::size_t VALUE_POS = 9;
constexpr std::size_t VALUE_WIDTH = 5;
// A line this short holds no value and is passed over.
constexpr std::size_t SHORTEST_RECORD = VALUE_POS + 1;

// White space as the C locale has it.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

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

void AngleLine(std::ostream& out, const char* label, const GeoCoord& g)
{
    out << label << g.Degree() << "\tM " << g.Minute() << "\tS " << static_cast<int>(g.Second()) << '\n';
}

void CoordLine(std::ostream& out, const char* label, const Coordinate& c)
{
    out << label << FormatFixed(c.x(), 3) << "\ty = " << FormatFixed(c.y(), 3) << '\n';
}

}  // namespace

MeshGrid ParseMesh(std::string_view text, const std::string& name)
{
    MeshGrid mesh;
    LineReader lines(text);
    std::string_view line;
    if (!lines.Next(line))
        throw JobError::Refusal(name, 1, "expected a header record", "an empty file");
    CheckLength(line, name, lines.number());
    constexpr std::size_t angleWidth = DEG_WIDTH + MIN_WIDTH + SEC_WIDTH;
    mesh.swlati = HeaderAngle(line, HEADER_SKIP);
    mesh.swlongti = HeaderAngle(line, HEADER_SKIP + angleWidth);
    mesh.nelati = HeaderAngle(line, HEADER_SKIP + 2 * angleWidth);
    mesh.nelongti = HeaderAngle(line, HEADER_SKIP + 3 * angleWidth);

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
    return mesh;
}

std::int64_t OutputCoord(const char* ifname, std::int64_t totalcount, const char* fname,
                         double lg, double lt)
{
    // Reading stops as soon as the text can no longer be a mesh file (a line
    // too long, more records than a mesh has), so that a device or an endless
    // stream is refused instead of read for ever.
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
    std::string text;
    if (!ReadWholeFile(ifname, text, enough)) throw JobError::CannotOpen(ifname);
    MeshGrid mesh = ParseMesh(text, ifname);
    text = std::string();

    std::ostream& out = std::cout;
    AngleLine(out, "southwest latitude   : D ", mesh.swlati);
    AngleLine(out, "southwest longtitude : D ", mesh.swlongti);
    AngleLine(out, "northeast latitude   : D ", mesh.nelati);
    AngleLine(out, "northeast longtitude : D ", mesh.nelongti);

    // The zone comes from the reference longitude alone, so every mesh of a
    // job is projected with one central meridian. It is checked before the
    // points file is touched.
    const std::optional<double> zone = CentralMeridian(lg);
    if (!zone) throw JobError("");
    const double clg = *zone;

    OutputFile points(fname, totalcount == 1 ? OutputFile::Mode::Truncate : OutputFile::Mode::Append);
    if (totalcount == 1) points.Write(POINTS_HEADER);

    Coordinate c_geo(lg, lt);
    Coordinate c_utm;
    GctUtm(c_geo, c_utm, clg);

    // Cell centres: the latitude depends only on the row and the longitude
    // only on the column, so each is computed once and the projection's
    // latitude terms once per row.
    std::array<TmLongitude, DATAVAL> columns;
    GeoCoord p_longti, p_lati;
    for (int count = 1; count <= DATAVAL; ++count) {
        CalcCoord(1, count, mesh.swlongti, mesh.nelati, p_longti, p_lati);
        columns[static_cast<std::size_t>(count - 1)] = TmLongitude(p_longti.ChangeDeg(), clg);
    }
    const double* altivalue = mesh.altivalue.data();
    for (int recNum = 1; recNum <= DATAVAL; ++recNum) {
        CalcCoord(recNum, 1, mesh.swlongti, mesh.nelati, p_longti, p_lati);
        const TmRow row(p_lati.ChangeDeg());
        for (const TmLongitude& column : columns) {
            const Coordinate p_utm = row.Project(column);
            char* p = points.Reserve(INT_MAX_CHARS + 3 * FIXED6_MAX + 4);
            p = PutInt(p, totalcount);
            *p++ = ' ';
            p = ToFixed6(p, p_utm.x() - c_utm.x());
            *p++ = ' ';
            p = ToFixed6(p, p_utm.y() - c_utm.y());
            *p++ = ' ';
            p = ToFixed6(p, *altivalue++);
            *p++ = '\n';
            points.Commit(p);
            ++totalcount;
        }
    }
    points.Close();

    Coordinate sw_geo(mesh.swlongti.ChangeDeg(), mesh.swlati.ChangeDeg());
    Coordinate ne_geo(mesh.nelongti.ChangeDeg(), mesh.nelati.ChangeDeg());
    Coordinate sw_utm, ne_utm;
    GctUtm(sw_geo, sw_utm, clg);
    GctUtm(ne_geo, ne_utm, clg);
    CoordLine(out, "geocoord SW: x = ", sw_geo);
    CoordLine(out, "utmcoord SW: x = ", sw_utm);
    CoordLine(out, "geocoord NE: x = ", ne_geo);
    CoordLine(out, "utncoord NE: x = ", ne_utm);
    return totalcount;
}
