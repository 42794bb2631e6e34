// Synthetic GML DEM files: the service's document layout around values from
// a pattern; zips written with libzip.
#include "synthetic_dem.hpp"

#include <zip.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>

#include "readers/mesh_file.hpp"

#include <unistd.h>

namespace {

// Callers compare the address of the result with the KIND_ objects, so this must return those
// shared objects, never copies. oneMetre matters for 8-digit codes alone: a 6-digit code is a 10 m
// file either way. Any other code throws, so bad input stops here before a file is begun.
const GridKind& KindOf(const std::string& code, bool oneMetre = false)
{
    if (IsSecondOrderCode(code)) return KIND_DEM10;
    if (IsThirdOrderCode(code)) return oneMetre ? KIND_DEM1 : KIND_DEM5;
    throw std::invalid_argument("not a mesh code of 6 or 8 digits: " + code);
}

// Degrees of an angle of whole milliarcseconds, 9 decimals without trailing
// zeros, as the service writes the envelope's corners.
std::string Degrees9(Mas mas)
{
    // Adding half the divisor before dividing rounds to nearest for angles from zero up. For
    // example 1 mas gives 5009 / 18 = 278, where the exact value is 277.8.
    const std::int64_t nano = (mas * 2500 * 2 + 9) / 18;  // 1e9 / 3.6e6 = 2500 / 9, rounded
    char text[40];
    std::snprintf(text, sizeof text, "%lld.%09lld", static_cast<long long>(nano / 1000000000),
                  static_cast<long long>(nano % 1000000000));
    // The text always has a point here, so stripping zeros stops there at the latest and whole
    // degrees keep theirs: "36.500000000" becomes "36.5", and "140.000000000" becomes "140." and
    // then "140".
    std::string s = text;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s;
}

// The result depends on nothing but the seed and the place, so a place gets the same value
// whichever file or order asks for it. The arithmetic is unsigned and may wrap, which also makes
// negative coordinates well defined.
std::uint32_t Hash(std::uint32_t seed, Mas lat, Mas lon)
{
    std::uint64_t h = seed * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(lat) * 0xC2B2AE3D27D4EB4Full ^
                      static_cast<std::uint64_t>(lon) * 0x165667B19E3779F9ull;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return static_cast<std::uint32_t>(h);
}

// "123.45", "-0.50", "-9999." for no value.
char* PutHundredths(char* out, std::int64_t h)
{
    // The marker for no value is tested first, since its number must not be printed as a height.
    if (h == DEM_NO_DATA) {
        for (const char* s = "-9999."; *s; ++s) *out++ = *s;
        return out;
    }
    // The sign is written apart because whole metres lose it: -50 has a whole part of 0 and must
    // still give "-0.50".
    if (h < 0) {
        *out++ = '-';
        h = -h;
    }
    // The digits come out lowest first and are then copied in reverse. The loop body runs at least
    // once, so heights below a metre get their leading "0": 5 becomes "0.05".
    char digits[24];
    int n = 0;
    std::int64_t whole = h / 100;
    do {
        digits[n++] = static_cast<char>('0' + whole % 10);
        whole /= 10;
    } while (whole > 0);
    while (n > 0) *out++ = digits[--n];
    *out++ = '.';
    *out++ = static_cast<char>('0' + h / 10 % 10);
    *out++ = static_cast<char>('0' + h % 10);
    // No terminating zero is written; the caller takes the text from its buffer up to this
    // pointer. The longest text is 21 characters: a sign, 17 digits, the point and two decimals.
    return out;
}

// Rough ground at a place (milliarcseconds): octaves of hashed values over
// squares of 2^(8 - octave) m (40 mas a metre, as the 1 m grid's cells),
// smoothly interpolated, the first amplitude metres high.
double Detail(double amplitude, std::uint32_t seed, Mas lat, Mas lon)
{
    // Each octave adds between 0 and its amplitude, and amplitudes halve, so the sum is never
    // negative and stays below twice the first amplitude.
    double h = 0;
    for (int octave = 0; octave < 8; ++octave, amplitude /= 2) {
        // The squares shrink from 256 m (10240 mas) at octave 0 to 2 m (80 mas) at octave 7.
        const double period = 40.0 * static_cast<double>(256 >> octave);
        const double u = static_cast<double>(lon) / period, v = static_cast<double>(lat) / period;
        // floor, not a cast, keeps the fractions within 0 to 1 for negative coordinates as well.
        const double i = std::floor(u), j = std::floor(v);
        double fu = u - i, fv = v - j;
        // Smoothstep has zero slope at 0 and 1, so the ground has no creases where squares meet:
        // 0.25 becomes 0.156, while 0.5 stays 0.5.
        fu = fu * fu * (3 - 2 * fu);
        fv = fv * fv * (3 - 2 * fv);
        // Takes the corner as column then row, while Hash wants latitude first, hence the swap.
        // Corners are numbered over the whole earth, so neighbouring squares, also in different
        // files, share their corner values and join without a step. Adding the octave to the seed
        // gives each octave its own values, and the division brings them to 0 up to but not
        // including 1.
        const auto at = [&](double a, double b) {
            return static_cast<double>(Hash(seed + static_cast<std::uint32_t>(octave), static_cast<Mas>(b), static_cast<Mas>(a))) /
                   4294967296.0;
        };
        // Interpolates along the longitude on the square's two edges, then between these along the
        // latitude.
        h += amplitude * ((at(i, j) * (1 - fu) + at(i + 1, j) * fu) * (1 - fv) + (at(i, j + 1) * (1 - fu) + at(i + 1, j + 1) * fu) * fv);
    }
    return h;
}

}  // namespace

// The height of one cell in hundredths of a metre, or DEM_NO_DATA. Rows count from the north and
// columns from the west. SyntheticDem writes exactly these values, so a caller can compute what a
// file must hold without reading it.
std::int64_t SyntheticDemValue(const std::string& code, int row, int col, const DemOptions& options)
{
    const GridKind& kind = KindOf(code, options.oneMetre);
    Mas south, west;
    CodeSouthWest(code, south, west);
    // The cell's centre, in milliarcseconds.
    const Mas lat = south + kind.MeshLat() - row * kind.cellLat - kind.cellLat / 2;
    // Half a cell in from the edge: row 0 lies half a cell below the mesh's north edge, and column
    // 0 half a cell east of its west edge.
    const Mas lon = west + col * kind.cellLon + kind.cellLon / 2;
    std::int64_t h = options.value;
    switch (options.pattern) {
    case Pattern::Constant:
        break;
    case Pattern::Ramp:
        // The row stands in the whole metres and the column in the hundredths, so a misplaced cell
        // shows where it came from: row 2, column 5 is 20005, written "200.05".
        h = std::int64_t{row} * 10000 + col;
        break;
    case Pattern::Hills: {
        const double latsec = static_cast<double>(lat) / MAS_PER_SECOND;
        const double lonsec = static_cast<double>(lon) / MAS_PER_SECOND;
        // The waves run over absolute seconds of arc, not over the position in the mesh, so
        // neighbouring files continue each other. Without detail the heights stay within 10 to 590
        // m. Detail is skipped at zero, which saves eight octaves of hashing a cell.
        h = std::llround(100 * (300 + 250 * std::sin(latsec / 700.0) * std::cos(lonsec / 900.0) +
                                40 * std::sin((latsec + lonsec) / 150.0) +
                                (options.detail > 0 ? Detail(options.detail, options.seed, lat, lon) : 0)));
        break;
    }
    case Pattern::Noise:
        // The remainder is 0 to 400000, so the heights run from -1000.00 to 3000.00 m.
        h = static_cast<std::int64_t>(Hash(options.seed, lat, lon) % 400001) - 100000;
        break;
    }
    // Applies to all patterns alike. A height equal to the sea level is kept.
    return h < options.seaLevel ? DEM_NO_DATA : h;
}

// Builds the whole document in memory. Code and options settle the text entirely, so the same call
// gives the same bytes.
std::string SyntheticDem(const std::string& code, const DemOptions& options)
{
    const GridKind& kind = KindOf(code, options.oneMetre);
    Mas south, west;
    CodeSouthWest(code, south, west);
    const std::int64_t cells = kind.Cells();
    // An out-of-range start is clamped to the first or last cell. A negative count means all cells
    // to the end, and a larger one is cut: of 100 cells, start 98 and count 5 list 2. A count of 0
    // gives an empty list.
    const std::int64_t start = std::min(std::max<std::int64_t>(options.start, 0), cells - 1);
    const std::int64_t count = options.count < 0 ? cells - start : std::min(options.count, cells - start);
    const std::string eol = options.crlf ? "\r\n" : "\n";
    std::string datum = "jgd2011";
    if (options.datum == Datum::JGD2000) datum = "jgd2000";
    if (options.datum == Datum::JGD2024) datum = "jgd2024";

    std::string t;
    // An estimate that spares regrowing a large string; a longer text would still be correct.
    t.reserve(static_cast<std::size_t>(count) * 24 + 4096);
    t += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + eol + eol;
    t += "<Dataset xsi:schemaLocation=\"http://fgd.gsi.go.jp/spec/2008/FGD_GMLSchema FGD_GMLSchema.xsd\" " + eol;
    t += "\txmlns:gml=\"http://www.opengis.net/gml/3.2\" " + eol;
    t += "\txmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" " + eol;
    t += "\txmlns:xlink=\"http://www.w3.org/1999/xlink\" " + eol;
    t += "\txmlns=\"http://fgd.gsi.go.jp/spec/2008/FGD_GMLSchema\" " + eol;
    t += "\tgml:id=\"Dataset1\">" + eol;
    t += "\t<gml:description>synthetic meshjoin DEM</gml:description>" + eol;
    t += "\t<gml:name>synthetic</gml:name>" + eol + "\t" + eol;
    t += "\t<DEM gml:id=\"DEM001\">" + eol;
    t += "\t\t<fid>synthetic-" + code + "</fid>" + eol;
    // Compares addresses, which works because KindOf returns the KIND_ objects themselves.
    const char* type = &kind == &KIND_DEM10 ? "10m" : &kind == &KIND_DEM5 ? "5m" : "1m";
    t += std::string("\t\t<type>") + type + "メッシュ（標高）</type>" + eol;
    t += "\t\t<mesh>" + code + "</mesh>" + eol;
    t += "\t\t<coverage gml:id=\"DEM001-3\">" + eol;
    t += "\t\t\t<gml:boundedBy>" + eol;
    t += "\t\t\t\t<gml:Envelope srsName=\"fguuid:" + datum + ".bl\">" + eol;
    t += "\t\t\t\t\t<gml:lowerCorner>" + Degrees9(south) + " " + Degrees9(west) + "</gml:lowerCorner>" + eol;
    t += "\t\t\t\t\t<gml:upperCorner>" + Degrees9(south + kind.MeshLat()) + " " + Degrees9(west + kind.MeshLon()) +
         "</gml:upperCorner>" + eol;
    t += "\t\t\t\t</gml:Envelope>" + eol;
    t += "\t\t\t</gml:boundedBy>" + eol;
    t += "\t\t\t<gml:gridDomain>" + eol;
    t += "\t\t\t\t<gml:Grid dimension=\"2\" gml:id=\"DEM001-4\">" + eol;
    t += "\t\t\t\t\t<gml:limits>" + eol;
    t += "\t\t\t\t\t\t<gml:GridEnvelope>" + eol;
    t += "\t\t\t\t\t\t\t<gml:low>0 0</gml:low>" + eol;
    // The upper limits are inclusive, hence one less than the counts, with x (columns) before y
    // (rows).
    t += "\t\t\t\t\t\t\t<gml:high>" + std::to_string(kind.cols - 1) + " " + std::to_string(kind.rows - 1) +
         "</gml:high>" + eol;
    t += "\t\t\t\t\t\t</gml:GridEnvelope>" + eol;
    t += "\t\t\t\t\t</gml:limits>" + eol;
    t += "\t\t\t\t\t<gml:axisLabels>x y</gml:axisLabels>" + eol;
    t += "\t\t\t\t</gml:Grid>" + eol;
    t += "\t\t\t</gml:gridDomain>" + eol;
    t += "\t\t\t<gml:rangeSet>" + eol;
    t += "\t\t\t\t<gml:DataBlock>" + eol;
    t += "\t\t\t\t\t<gml:rangeParameters>" + eol;
    t += "\t\t\t\t\t\t<gml:QuantityList uom=\"DEM構成点\"></gml:QuantityList>" + eol;
    t += "\t\t\t\t\t</gml:rangeParameters>" + eol + eol;
    t += "<gml:tupleList>";
    static const char* const labels[] = {"地表面", "表層面", "海水面", "内水面", "その他"};
    // i numbers the cells of the full mesh row by row from the north-west, also when the list
    // starts late, so each value belongs to its true place. The start point written below tells a
    // reader where the list begins.
    for (std::int64_t i = start; i < start + count; ++i) {
        const int row = static_cast<int>(i / kind.cols), col = static_cast<int>(i % kind.cols);
        const std::int64_t h = SyntheticDemValue(code, row, col, options);
        // The line end comes before each entry, so the opening tag ends its own line and the last
        // entry is ended after the loop.
        t += eol;
        // For noise the two lowest bits of the height choose among the first four labels, which
        // holds for negative heights too: -1 & 3 is 3.
        t += h == DEM_NO_DATA ? "データなし" : options.pattern == Pattern::Noise ? labels[h & 3] : labels[0];
        t += ',';
        char number[32];
        t.append(number, PutHundredths(number, h));
    }
    t += eol + "</gml:tupleList>" + eol + eol;
    t += "\t\t\t\t</gml:DataBlock>" + eol;
    t += "\t\t\t</gml:rangeSet>" + eol;
    t += "\t\t\t<gml:coverageFunction>" + eol;
    t += "\t\t\t\t<gml:GridFunction>" + eol;
    t += "\t\t\t\t\t<gml:sequenceRule order=\"+x-y\">Linear</gml:sequenceRule>" + eol;
    // Column before row: with 100 columns, start 250 gives "50 2".
    t += "\t\t\t\t\t<gml:startPoint>" + std::to_string(start % kind.cols) + " " + std::to_string(start / kind.cols) +
         "</gml:startPoint>" + eol;
    t += "\t\t\t\t</gml:GridFunction>" + eol;
    t += "\t\t\t</gml:coverageFunction>" + eol;
    t += "\t\t</coverage>" + eol;
    t += "\t</DEM>" + eol;
    t += "</Dataset>" + eol;
    return t;
}

// Code 53394611 gives a name beginning "FG-GML-5339-46-11-DEM5A", and the 6-digit 533946 one
// beginning "FG-GML-5339-46-DEM10B". A code of another form throws in KindOf.
std::string DemFileName(const std::string& code, bool oneMetre)
{
    const GridKind& kind = KindOf(code, oneMetre);
    std::string name = "FG-GML-" + code.substr(0, 4) + "-" + code.substr(4, 2);
    if (kind.codeDigits == 8) name += "-" + code.substr(6, 2);
    if (&kind == &KIND_DEM1) return name + "-DEM1A-20260522.xml";
    return name + (&kind == &KIND_DEM10 ? "-DEM10B" : "-DEM5A") + "-20240101.xml";
}

std::string DemZipName(const std::string& code6, bool fiveMetre)
{
    return DemZipName(code6, fiveMetre ? KIND_DEM5_ZIP : KIND_DEM10);
}

// The kind is told by its address, so pass the KIND_ object itself: anything but the 1 m and 5 m
// zip kinds, a copy of these included, gets the 10 m name.
std::string DemZipName(const std::string& code6, const GridKind& zipKind)
{
    const char* suffix = &zipKind == &KIND_DEM1_ZIP   ? "-DEM1A.zip"
                         : &zipKind == &KIND_DEM5_ZIP ? "-DEM5A.zip"
                                                      : "-DEM10B.zip";
    return "FG-GML-" + code6.substr(0, 4) + "-" + code6.substr(4, 2) + suffix;
}

namespace {

// Writes a zip at path of count members, member k named name(k) with the
// data source(z, k) gives (deflated, or stored with store); a name ending in
// '/' is a folder.
void WriteZipOf(const std::string& path, std::size_t count, const std::function<const std::string&(std::size_t)>& name,
                const std::function<zip_source_t*(zip_t*, std::size_t)>& source, bool store)
{
    // zlib's fastest level: a 5 m zip of 100 files is 60 MB of XML to deflate.
    constexpr zip_uint32_t FAST = 1;
    int error = 0;
    // An existing file is replaced. libzip writes nothing until zip_close, so names and sources
    // gathered in the loop serve a file that is made at the end.
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!z) throw std::runtime_error("cannot write " + path);
    for (std::size_t k = 0; k < count; ++k) {
        const std::string& n = name(k);
        // A folder has no data, so source is not called for it.
        if (!n.empty() && n.back() == '/') {
            if (zip_dir_add(z, n.c_str(), ZIP_FL_ENC_UTF_8) < 0) {
                zip_discard(z);
                throw std::runtime_error("cannot write " + path);
            }
            continue;
        }
        zip_source_t* data = source(z, k);
        // A null source counts as a failed add, which leaves one error path for both.
        const zip_int64_t index = data ? zip_file_add(z, n.c_str(), data, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0 || zip_set_file_compression(z, static_cast<zip_uint64_t>(index),
                                                  store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, FAST) < 0) {
            // Once the add succeeds the archive owns the source and zip_discard frees it. Freeing
            // it here is right only when the add failed; otherwise it would be freed twice.
            if (data && index < 0) zip_source_free(data);
            zip_discard(z);
            throw std::runtime_error("cannot write " + path);
        }
    }
    // Here the sources are read and compressed, so most write errors surface here. A failed close
    // leaves the archive open, and it must be discarded.
    if (zip_close(z) != 0) {
        zip_discard(z);
        throw std::runtime_error("cannot write " + path);
    }
}

}  // namespace

void WriteZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& members, bool store)
{
    WriteZipOf(
        path, members.size(), [&](std::size_t k) -> const std::string& { return members[k].first; },
        [&](zip_t* z, std::size_t k) {
            // The last argument 0 leaves the bytes with the caller: libzip reads them in place
            // during zip_close, so members must live until WriteZipOf returns.
            return zip_source_buffer(z, members[k].second.data(), members[k].second.size(), 0);
        },
        store);
}

namespace {

// A member whose bytes are made when libzip opens it and let go when it
// closes it.
struct LazyMember {
    // Called at each opening, so it must give the same bytes every time.
    std::function<std::string()> make;
    std::string bytes;
    // How much of bytes has been handed over since the last opening.
    std::size_t read = 0;
    zip_error_t error;
};

// Serves libzip's requests for one LazyMember. Opening makes the bytes, reading hands them out in
// portions, closing releases them, and freeing ends the object.
zip_int64_t LazyCallback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command)
{
    LazyMember& m = *static_cast<LazyMember*>(state);
    switch (command) {
    case ZIP_SOURCE_OPEN:
        // An exception must not pass through libzip's C code, so any failure of make becomes an
        // error code, whatever its cause.
        try {
            m.bytes = m.make();
        } catch (...) {
            zip_error_set(&m.error, ZIP_ER_MEMORY, 0);
            return -1;
        }
        // Starts from the front again, so a source can be opened more than once.
        m.read = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        // At the end of the bytes n is 0, which tells libzip that the data is finished.
        const std::size_t n = std::min<std::size_t>(length, m.bytes.size() - m.read);
        std::copy_n(m.bytes.data() + m.read, n, static_cast<char*>(data));
        m.read += n;
        return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
        // The swap gives the memory back, where clear() could keep it; otherwise a zip of 100
        // files could hold all their text at once.
        std::string().swap(m.bytes);
        return 0;
    case ZIP_SOURCE_STAT: {
        zip_stat_t* st = static_cast<zip_stat_t*>(data);
        // The size stays unset because it is not known until make has run.
        zip_stat_init(st);
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&m.error, data, length);
    case ZIP_SOURCE_FREE:
        zip_error_fini(&m.error);
        // The object came from new in WriteZip and belongs to the source from then on, so this is
        // its end; m must not be touched afterwards.
        delete &m;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        // The list of supported commands ends at -1. Seeking is not among them, so the data is
        // read front to back.
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
        zip_error_set(&m.error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

// The zip of the third-order files of second-order mesh code6 but
// options.missing, 1 m or 5 m, each file made when it is written.
void WriteThirdOrderZip(const std::string& path, const std::string& code6, DemOptions options, bool oneMetre)
{
    // options is a copy, so the caller's value of oneMetre is neither obeyed nor changed.
    options.oneMetre = oneMetre;
    std::vector<std::pair<std::string, std::function<std::string()>>> members;
    for (int rc = 0; rc < 100; ++rc) {
        if (std::find(options.missing.begin(), options.missing.end(), rc) != options.missing.end()) continue;
        // Two separate digits keep the leading zero: rc 7 gives "07".
        const std::string code = code6 + std::to_string(rc / 10) + std::to_string(rc % 10);
        // Captures by copy, because code ends with this round of the loop while the function runs
        // later, inside zip_close.
        members.emplace_back(DemFileName(code, oneMetre), [code, options] { return SyntheticDem(code, options); });
    }
    WriteZip(path, members);
}

}  // namespace

// The lazy form, for zips whose texts together would take much memory: a member's text is made
// when libzip opens it. An exception from a member's function ends as the "cannot write" error of
// WriteZipOf.
void WriteZip(const std::string& path,
              const std::vector<std::pair<std::string, std::function<std::string()>>>& members)
{
    WriteZipOf(
        path, members.size(), [&](std::size_t k) -> const std::string& { return members[k].first; },
        [&](zip_t* z, std::size_t k) {
            LazyMember* m = new LazyMember{members[k].second, {}, 0, {}};
            zip_error_init(&m->error);
            zip_source_t* source = zip_source_function(z, LazyCallback, m);
            // Without a source libzip never sends the free command, so the object is released
            // here. The null then makes WriteZipOf discard the archive and throw.
            if (!source) {
                zip_error_fini(&m->error);
                delete m;
            }
            return source;
        },
        false);
}

void WriteDem5Zip(const std::string& path, const std::string& code6, const DemOptions& options)
{
    WriteThirdOrderZip(path, code6, options, false);
}

void WriteDem1Zip(const std::string& path, const std::string& code6, const DemOptions& options)
{
    WriteThirdOrderZip(path, code6, options, true);
}

void WriteDem10Zip(const std::string& path, const std::string& code6, const DemOptions& options)
{
    // One member, so its text is simply made beforehand.
    WriteZip(path, {{DemFileName(code6), SyntheticDem(code6, options)}});
}

// kind is left as it was when the word is unknown.
bool ParseDemJobKind(const std::string& word, DemJobKind& kind)
{
    if (word == "xml10") kind = DemJobKind::Xml10;
    else if (word == "zip10") kind = DemJobKind::Zip10;
    else if (word == "xml5") kind = DemJobKind::Xml5;
    else if (word == "zip5") kind = DemJobKind::Zip5;
    else if (word == "xml1") kind = DemJobKind::Xml1;
    else if (word == "zip1") kind = DemJobKind::Zip1;
    else return false;
    return true;
}

// Steps east and north from an 8-digit code, whose last two digits are the row and column in a 10
// by 10 second-order mesh. Gives an empty string when NeighbourCode finds no second-order mesh
// there.
std::string ThirdOrderNeighbour(const std::string& code8, long east, long north)
{
    const long r = (code8[6] - '0') + north, c = (code8[7] - '0') + east;
    // Whole second-order meshes moved, rounding down for negative steps.
    const long dn = r >= 0 ? r / 10 : -((9 - r) / 10);
    const long de = c >= 0 ? c / 10 : -((9 - c) / 10);
    const std::optional<std::string> second = NeighbourCode(code8.substr(0, 6), de, dn);
    if (!second) return {};
    return *second + std::to_string(r - dn * 10) + std::to_string(c - de * 10);
}

std::string WriteDemBlockJob(const std::string& dir, int cols, int rows, const std::string& swcode, DemJobKind kind,
                             const DemOptions& options)
{
    // Zip5 and Zip1 are not among these: their zips each cover a second-order mesh, so they take a
    // 6-digit code.
    const bool third = kind == DemJobKind::Xml5 || kind == DemJobKind::Xml1;
    DemOptions fileOptions = options;
    // For the plain XML files alone; the zip writers settle the cell size themselves.
    fileOptions.oneMetre = kind == DemJobKind::Xml1;
    if (third ? !IsThirdOrderCode(swcode) : !IsSecondOrderCode(swcode))
        throw std::invalid_argument("not a mesh code of the job's kind: " + swcode);
    // The job text starts with the number of files, columns and rows. A line for each file
    // follows, with its path, column and row.
    std::string job = std::to_string(cols * rows) + " " + std::to_string(cols) + " " + std::to_string(rows) + "\n";
    for (int n = 1; n <= rows; ++n) {
        for (int m = 1; m <= cols; ++m) {
            std::string code;
            if (third) {
                // m and n count from 1 at the south-west mesh, so the first file is swcode itself.
                code = ThirdOrderNeighbour(swcode, m - 1, n - 1);
            } else if (const std::optional<std::string> c = NeighbourCode(swcode, m - 1, n - 1)) {
                code = *c;
            }
            // Thrown when the loop reaches that mesh, so files made before it stay in dir.
            if (code.empty()) throw std::invalid_argument("the block leaves the mesh code grid");
            std::string file;
            switch (kind) {
            case DemJobKind::Xml10:
            case DemJobKind::Xml5:
            case DemJobKind::Xml1: {
                file = dir + "/" + DemFileName(code, fileOptions.oneMetre);
                std::ofstream out(file, std::ios::binary);
                out << SyntheticDem(code, fileOptions);
                if (!out) throw std::runtime_error("cannot write " + file);
                break;
            }
            case DemJobKind::Zip10:
                file = dir + "/" + DemZipName(code, false);
                WriteDem10Zip(file, code, options);
                break;
            case DemJobKind::Zip5:
                file = dir + "/" + DemZipName(code, true);
                WriteDem5Zip(file, code, options);
                break;
            case DemJobKind::Zip1:
                file = dir + "/" + DemZipName(code, KIND_DEM1_ZIP);
                WriteDem1Zip(file, code, options);
                break;
            }
            job += file + " " + std::to_string(m) + " " + std::to_string(n) + "\n";
        }
    }
    // The result is the path of the job file, which WriteDemBlockZip opens.
    return FinishBlockJob(dir, job, swcode);
}

// Makes the files through WriteDemBlockJob and packs them, so the zip holds just what a block job
// of the same kind would. For the zip kinds the members are zips themselves.
void WriteDemBlockZip(const std::string& path, int cols, int rows, const std::string& swcode, DemJobKind kind,
                      const DemOptions& options, bool store)
{
    // The files are written to a folder beside path, and removed with it.
    struct Folder {
        std::string path;
        std::vector<std::string> files;
        ~Folder()
        {
            // The files go first, since rmdir removes none but an empty folder.
            for (const std::string& f : files) std::remove(f.c_str());
            std::remove((path + "/job.txt").c_str());
            ::rmdir(path.c_str());
        }
    } folder{path + ".XXXXXX", {}};
    // mkdtemp replaces the six X in place, so folder.path names the real folder from here on.
    if (!::mkdtemp(&folder.path[0])) throw std::runtime_error("cannot make a folder beside " + path);
    std::vector<std::pair<std::string, std::string>> members;
    std::ifstream job(WriteDemBlockJob(folder.path, cols, rows, swcode, kind, options));
    std::string line;
    // Skips the line of counts; the loop then takes just cols * rows lines and leaves whatever
    // follows them.
    std::getline(job, line);
    for (int k = 0; k < cols * rows && std::getline(job, line); ++k) {
        folder.files.push_back(line.substr(0, line.find(' ')));
        std::ifstream in(folder.files.back(), std::ios::binary);
        // Drops the folder and its slash, so members have bare names at the top of the zip.
        members.push_back({folder.files.back().substr(folder.path.size() + 1),
                           std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())});
    }
    WriteZip(path, members, store);
}
