// Job: the reader of the job description file.
#include "job.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <istream>
#include <optional>
#include <stdexcept>
#include <string>

#include "dem_file.hpp"
#include "dfstream.hpp"
#include "file_io.hpp"
#include "grid.hpp"
#include "job_error.hpp"
#include "text.hpp"
#include "volume_layers.hpp"

namespace {

// Reads the lines of a job description and says where they came from.
class JobLines {
public:
    // Both the name and the line mapping are held by reference, so the caller's objects must
    // outlive the reader. ReadJob passes its own parameters, which do.
    JobLines(std::istream& in, const std::string& name, const std::function<long(long)>& sourceLine)
        : in_(in), name_(name), sourceLine_(sourceLine) {}

    // The next line, or nothing at the end of the input.
    std::optional<std::string> Next(const std::string& expected)
    {
        std::string line;
        // Counted before the read, so that at the end of the input where() names the line after
        // the last one read, which is where the missing line was expected.
        ++count_;
        if (!std::getline(in_, line)) return std::nullopt;
        if (line.size() > MAXLINE)
            throw JobError::Refusal(name_, where(), "expected a line of at most 1010 characters",
                                    std::to_string(line.size()) + " characters");
        // getline keeps a NUL inside the line like any other character, so it has to be looked for
        // and refused here, with the caller's own expectation in the message.
        if (line.find('\0') != std::string::npos)
            throw JobError::Refusal(name_, where(), expected, QuoteFound(line));
        return line;
    }
    // Maps the count of lines read to the number to report. It refers to the line Next read last,
    // so take it before reading another.
    long where() const { return sourceLine_(count_); }
    const std::string& name() const { return name_; }

private:
    std::istream& in_;
    const std::string& name_;
    const std::function<long(long)>& sourceLine_;
    long count_ = 0;
};

// An empty line and one of blanks only are told apart in words, since quoting either would show
// the reader of the message nothing useful.
std::string Describe(const std::string& line)
{
    if (line.empty()) return "an empty line";
    if (Words(line).empty()) return "a blank line";
    return QuoteFound(line);
}

// The next line, which must hold at least one word; refused otherwise.
std::string NeedLine(JobLines& lines, const std::string& expected, std::vector<std::string>& words)
{
    // The words go to the caller's vector, replacing those of the line before, while the untouched
    // line is returned so that a later refusal can quote it in full.
    const std::optional<std::string> line = lines.Next(expected);
    if (!line) throw JobError::Refusal(lines.name(), lines.where(), expected, "end of file");
    words = Words(*line);
    if (words.empty()) throw JobError::Refusal(lines.name(), lines.where(), expected, Describe(*line));
    return *line;
}

// Index of column m, row n, both counted from 1, with the rows of one column side by side: with
// maxn = 3, (1, 3) is 2 and (2, 1) is 3. The range is not checked here, so callers test m and n
// first. The casts widen before the product is taken.
std::size_t Cell(const Job& job, int m, int n)
{
    return static_cast<std::size_t>(m - 1) * static_cast<std::size_t>(job.maxn) + static_cast<std::size_t>(n - 1);
}

// Refuses output names that would overwrite the job file, a mesh file of the
// job or another output of the same run.
void CheckOutputs(const Job& job, const std::string& jobname)
{
    // In the order of job.filename and job.fileLine. ReadJob reads the three names with the same
    // list, and the two lists must stay in step.
    static const char* const outputs[TOTALOFILES] = {"points", "quadrilaterals", "counts"};
    const FileIdentity jobKey(jobname);
    std::vector<FileIdentity> meshKeys;
    meshKeys.reserve(job.minfo.size());
    // One key for each mesh line in listing order, so that index k below also finds the line
    // number in job.minfo.
    for (const MapInfo& mesh : job.minfo) meshKeys.emplace_back(MeshFileOf(mesh.dname));  // a member's zip
    std::vector<FileIdentity> outKeys;
    for (int i = 0; i < TOTALOFILES; ++i) {
        const FileIdentity key(job.filename[i]);
        // Always throws, so the first clash found ends the check.
        const auto refuse = [&](const std::string& other) {
            throw JobError::Refusal(jobname, job.fileLine[i],
                                    std::string("expected a ") + outputs[i] + " file other than " + other,
                                    QuoteFound(job.filename[i]));
        };
        if (key.Same(jobKey)) refuse("the job file");
        for (std::size_t k = 0; k < meshKeys.size(); ++k)
            if (key.Same(meshKeys[k]))
                refuse("the mesh file of line " + std::to_string(job.minfo[k].line));
        // Only the outputs before this one are in outKeys, so each pair is compared once. Two
        // outputs may share a character device, where neither overwrites the other (both may go to
        // /dev/null, say). The checks against the job file and the meshes make no such exception.
        for (int j = 0; j < i; ++j)
            if (!(key.IsCharDevice() && outKeys[static_cast<std::size_t>(j)].IsCharDevice()) && key.Same(outKeys[static_cast<std::size_t>(j)]))
                refuse(std::string("the ") + outputs[j] + " file of line " + std::to_string(job.fileLine[j]));
        outKeys.push_back(key);
    }
}

// A whole word as a finite decimal number.
bool ParseNumber(const std::string& word, double& value)
{
    const char* first = word.data();
    const char* last = first + word.size();
    // from_chars takes a minus sign but no plus, so a leading plus is stepped over here.
    if (first != last && *first == '+') ++first;
    const auto [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
    // The whole word must be used up, so 35x fails. from_chars reports a number out of a double's
    // range as an error, but it does read inf and nan, which isfinite then turns away.
    return ec == std::errc() && end == last && std::isfinite(value);
}

// A decimal number exactly as written: digits x 10^exponent, the digits
// without leading or trailing zeros (none for zero, which is never negative).
struct Decimal {
    bool negative = false;
    std::string digits;
    // The power of ten of the last digit kept: 138.50 is digits 1385 with exponent -1.
    std::int64_t exponent = 0;
};

// The exact value of a word ParseNumber accepts: [+][-]digits[.digits][e[+|-]digits].
Decimal ExactDecimal(const std::string& word)
{
    // Relies on ParseNumber having accepted the word and does not check the form again. Traced for
    // 0.0250: the digits kept are 250 and four stand after the point. Dropping the trailing zero
    // leaves 25 with exponent 0 - 4 + 1 = -3, which is 0.025.
    Decimal d;
    std::size_t i = 0;
    if (i < word.size() && word[i] == '+') ++i;
    if (i < word.size() && word[i] == '-') {
        d.negative = true;
        ++i;
    }
    std::int64_t fraction = 0;  // digits after the decimal point
    bool afterPoint = false;
    for (; i < word.size() && (IsDigit(word[i]) || word[i] == '.'); ++i) {
        if (word[i] == '.') {
            afterPoint = true;
            continue;
        }
        // A leading zero is not stored, but after the point it still counts as a place below.
        // Without that count 0.05 would come out as 0.5.
        if (!d.digits.empty() || word[i] != '0') d.digits += word[i];
        if (afterPoint) ++fraction;
    }
    std::int64_t exponent = 0;
    if (i < word.size()) {  // e or E, then a signed whole number
        ++i;
        const bool down = i < word.size() && word[i] == '-';
        if (i < word.size() && (word[i] == '-' || word[i] == '+')) ++i;
        // Held at 10^9, so that a long run of exponent digits cannot overflow this sum or the
        // additions made with the exponent later.
        for (; i < word.size(); ++i) exponent = std::min<std::int64_t>(exponent * 10 + (word[i] - '0'), 1000000000);
        if (down) exponent = -exponent;
    }
    const std::size_t last = d.digits.find_last_not_of('0');
    // No digit other than zero: the plain zero is returned, without sign or exponent, so -0, 0.00
    // and 0e5 all compare equal.
    if (last == std::string::npos) return Decimal{};
    d.exponent = exponent - fraction + static_cast<std::int64_t>(d.digits.size() - 1 - last);
    d.digits.resize(last + 1);
    return d;
}

// -1, 0 or 1 as a is below, equal to or above b.
int Compare(const Decimal& a, const Decimal& b)
{
    // Zero has its own sign between the negative and the positive numbers, so unequal signs settle
    // the order before any digits are compared.
    const auto sign = [](const Decimal& d) { return d.digits.empty() ? 0 : d.negative ? -1 : 1; };
    if (sign(a) != sign(b)) return sign(a) < sign(b) ? -1 : 1;
    // Magnitudes: the place of the leading digit, then the digits from it.
    const std::int64_t lead = static_cast<std::int64_t>(a.digits.size()) + a.exponent -
                              (static_cast<std::int64_t>(b.digits.size()) + b.exponent);
    // With the leading digits in the same place, comparing as text is comparing as numbers, a
    // shorter text that begins the longer one being the smaller: 35 against 35.01 is "35" against
    // "3501". Equal values have equal digits because zeros at both ends were removed.
    const int magnitude = lead != 0 ? (lead < 0 ? -1 : 1) : a.digits.compare(b.digits) < 0 ? -1 : a.digits == b.digits ? 0 : 1;
    // Of two negative numbers the one with the larger magnitude is the smaller, hence the change
    // of sign.
    return sign(a) < 0 ? -magnitude : magnitude;
}

// Degrees d (at most 180 either way) in half milliarcseconds, rounded down
// (up where up is true), exactly: d x 72 x 10^5.
std::int64_t HalfMas(const Decimal& d, bool up)
{
    // A degree is 3,600,000 milliarcseconds, so 7,200,000 halves. The product is worked out by
    // hand on decimal digits, so nothing is rounded before the final step. For 35.5 the digits 355
    // give 25560, and with exponent -1 the whole part has 5 - 1 + 5 = 9 digits: 255600000.
    std::string product;  // the digits times 72, least significant first
    int carry = 0;
    for (auto c = d.digits.rbegin(); c != d.digits.rend(); ++c) {
        const int v = (*c - '0') * 72 + carry;
        product += static_cast<char>('0' + v % 10);
        carry = v / 10;
    }
    // The carry can be above 9 after the last digit, so it is written out digit by digit.
    for (; carry > 0; carry /= 10) product += static_cast<char>('0' + carry % 10);
    std::reverse(product.begin(), product.end());
    // The value is product x 10^(exponent + 5): the digits before the point
    // make the whole part, any other digit not zero a fraction.
    const std::int64_t whole = static_cast<std::int64_t>(product.size()) + d.exponent + 5;
    // Places beyond the product's digits are filled with zeros. For a very small number whole is
    // zero or negative, the loop does not run and the value stays 0. The limit of 180 degrees
    // keeps the result at 1,296,000,000 or less, well within 64 bits.
    std::int64_t value = 0;
    bool fraction = false;
    for (std::int64_t k = 0; k < whole; ++k)
        value = value * 10 + (k < static_cast<std::int64_t>(product.size()) ? product[static_cast<std::size_t>(k)] - '0' : 0);
    for (std::int64_t k = std::max<std::int64_t>(whole, 0); k < static_cast<std::int64_t>(product.size()); ++k)
        fraction = fraction || product[static_cast<std::size_t>(k)] != '0';
    if (d.negative) value = -value;
    // The value so far is cut towards zero, which is already right for a positive number rounded
    // down and a negative one rounded up. Only the other two cases move by one. 0.0000001 degrees
    // is 0.72 halves: 1 up, 0 down; its negative gives 0 up, -1 down.
    if (fraction && d.negative != up) value += up ? 1 : -1;
    return value;
}

// The reason a fill setting names by word: nodata, inland, sea.
std::optional<HoleReason> HoleReasonNamed(const std::string& word)
{
    if (word == "nodata") return HoleReason::NoData;
    if (word == "inland") return HoleReason::Inland;
    if (word == "sea") return HoleReason::Sea;
    return std::nullopt;
}

const char SETTINGS_EXPECTED[] =
    "expected a setting (region SOUTH WEST NORTH EAST, step K, nodata V, plane utm, plane jprcs N, coordinates plane, coordinates reference, output FILE, volume BOTTOM LAYERS [RATIO], fill N REASON..., orphans drop)";

// Reads one setting line into settings; refuses what is not a setting, a
// setting given twice and values that make no sense on their own.
void ReadSetting(const std::string& jobname, long where, const std::string& line,
                 const std::vector<std::string>& words, JobSettings& settings)
{
    // Always throws. The code below counts on that: after a refused word count it goes on to index
    // words, and after a refused value it goes on to use it.
    const auto refuse = [&](const std::string& expected) {
        throw JobError::Refusal(jobname, where, expected, QuoteFound(line));
    };
    // Needs at least one word; ReadJob skips blank lines before calling.
    const std::string& key = words[0];
    // A stored line of 0 means the setting has not been seen, so the line numbers passed in must
    // start at 1.
    const auto once = [&](long& seen) {
        if (seen != 0) refuse("expected one " + key + " setting, the first on line " + std::to_string(seen));
        seen = where;
    };
    std::string text;
    if (key == "region") {
        once(settings.regionLine);
        double v[4];
        Decimal exact[4];
        if (words.size() != 5) refuse("expected region SOUTH WEST NORTH EAST in decimal degrees");
        for (std::size_t i = 0; i < 4; ++i) {
            if (!ParseNumber(words[i + 1], v[i])) refuse("expected region SOUTH WEST NORTH EAST in decimal degrees");
            exact[i] = ExactDecimal(words[i + 1]);
        }
        // Compared as written: a bound a double would round onto a cell
        // centre, or onto another bound, stays where it is.
        static const Decimal south90 = ExactDecimal("-90"), north90 = ExactDecimal("90");
        static const Decimal west180 = ExactDecimal("-180"), east180 = ExactDecimal("180");
        // Equal bounds pass, so a region may be a single line or point. This test also guarantees
        // the limit of 180 degrees that HalfMas needs.
        if (Compare(exact[0], exact[2]) > 0 || Compare(exact[1], exact[3]) > 0 || Compare(exact[0], south90) < 0 ||
            Compare(exact[2], north90) > 0 || Compare(exact[1], west180) < 0 || Compare(exact[3], east180) > 0)
            refuse("expected a region with SOUTH at most NORTH and WEST at most EAST, within -90..90 and -180..180");
        settings.hasRegion = true;
        settings.south = v[0];
        settings.west = v[1];
        settings.north = v[2];
        settings.east = v[3];
        // South and west round up, north and east down, so a position in whole half
        // milliarcseconds passes the integer bounds exactly when it passes the bounds as written.
        // South 35.00000001 becomes 252000001, and the same number as north 252000000. A region
        // too thin to hold such a position therefore ends with its lower bound above its upper
        // one.
        settings.southHalfMas = HalfMas(exact[0], true);
        settings.westHalfMas = HalfMas(exact[1], true);
        settings.northHalfMas = HalfMas(exact[2], false);
        settings.eastHalfMas = HalfMas(exact[3], false);
        text = "region " + words[1] + " " + words[2] + " " + words[3] + " " + words[4];
    } else if (key == "step") {
        once(settings.stepLine);
        int k = 0;
        if (words.size() != 2 || !ParseInt(words[1], k) || k < 1)
            refuse("expected step K with K a whole number of at least 1");
        settings.step = k;
        text = "step " + std::to_string(k);
    } else if (key == "nodata") {
        once(settings.nodataLine);
        // ParseNumber writes straight into the setting; hasNodata tells a given value from the
        // default.
        if (words.size() != 2 || !ParseNumber(words[1], settings.nodata)) refuse("expected nodata V with V a number");
        settings.hasNodata = true;
        text = "nodata " + words[1];
    } else if (key == "plane") {
        once(settings.planeLine);
        int zone = 0;
        if (words.size() == 2 && words[1] == "utm") {
            settings.jprcs = false;
            text = "plane utm";
        } else if (words.size() == 3 && words[1] == "jprcs" && ParseInt(words[2], zone) && zone >= 1 && zone <= 19) {
            settings.jprcs = true;
            settings.planeZone = zone;
            text = "plane jprcs " + std::to_string(zone);
        } else {
            refuse("expected plane utm, or plane jprcs N with N a zone 1 to 19");
        }
    } else if (key == "coordinates") {
        once(settings.coordinatesLine);
        if (words.size() != 2 || (words[1] != "plane" && words[1] != "reference"))
            refuse("expected coordinates plane, or coordinates reference");
        settings.planeCoordinates = words[1] == "plane";
        text = "coordinates " + words[1];
    } else if (key == "output") {
        // Repeatable; the format follows from the name (see surface_writers).
        if (words.size() != 2) refuse("expected output FILE with FILE one name");
        // The line is kept with the name, as this setting may occur many times. The return skips
        // the push at the end, so outputs are not listed in settings.text.
        settings.outputs.push_back({words[1], where});
        return;
    } else if (key == "volume") {
        // Written by the .msh and .vtu drivers (write_volume.cpp).
        once(settings.volumeLine);
        const std::string form = "expected volume BOTTOM LAYERS [RATIO] with BOTTOM metres from -" +
                                 std::to_string(VOLUME_MOST_DEPTH_M) + " to " + std::to_string(VOLUME_MOST_DEPTH_M) +
                                 ", LAYERS 1 to " + std::to_string(VOLUME_MOST_LAYERS) + ", RATIO above 0";
        // The ratio stays 1 where the line gives only BOTTOM and LAYERS.
        double bottom = 0, ratio = 1;
        int layers = 0;
        if (words.size() < 3 || words.size() > 4 || !ParseNumber(words[1], bottom) ||
            std::fabs(bottom) > VOLUME_MOST_DEPTH_M || !ParseInt(words[2], layers) || layers < 1 ||
            layers > VOLUME_MOST_LAYERS || (words.size() == 4 && (!ParseNumber(words[3], ratio) || !(ratio > 0))))
            refuse(form);
        // An empty result means that these layers cannot be built. Trying it now ties the refusal
        // to the setting's line.
        if (LayerFractions(layers, ratio).empty())
            refuse("expected a volume RATIO that leaves every layer a thickness: RATIO to the power LAYERS - 1 "
                   "from 1e-9 to 1e9");
        settings.volumeBottom = bottom;
        settings.volumeLayers = layers;
        settings.volumeRatio = ratio;
        settings.volumeText = line;
        return;
    } else if (key == "fill") {
        once(settings.fillLine);
        const std::string form = "expected fill N REASON... with N a whole number from 1 to " +
                                 std::to_string(FILL_MOST_CELLS) + " and each REASON one of nodata, inland, sea, once";
        int cells = 0;
        if (words.size() < 3 || !ParseInt(words[1], cells) || cells < 1 || cells > FILL_MOST_CELLS) refuse(form);
        // One bit for each reason. The bit already set shows a reason named twice, which is
        // refused; the order of the reasons matters only in the text.
        unsigned reasons = 0;
        text = "fill " + std::to_string(cells);
        for (std::size_t i = 2; i < words.size(); ++i) {
            const std::optional<HoleReason> reason = HoleReasonNamed(words[i]);
            if (!reason || (reasons & ReasonBit(*reason)) != 0) refuse(form);
            reasons |= ReasonBit(*reason);
            text += " " + words[i];
        }
        settings.fillCells = cells;
        settings.fillReasons = reasons;
    } else if (key == "orphans") {
        once(settings.orphansLine);
        if (words.size() != 2 || (words[1] != "drop" && words[1] != "keep")) refuse("expected orphans drop or orphans keep");
        settings.dropOrphans = words[1] == "drop";
        text = "orphans " + words[1];
    } else {
        refuse(SETTINGS_EXPECTED);
    }
    // Reached by each accepted setting but output and volume, in the order of the file.
    settings.text.push_back(text);
}

}  // namespace

bool Job::Occupied(int m, int n) const
{
    // The range is tested before Cell is called, so a position outside the arrangement is simply
    // not occupied and never indexes the table.
    return m >= 1 && m <= maxm && n >= 1 && n <= maxn && grid[Cell(*this, m, n)] != 0;
}

const MapInfo& Job::MeshAt(int m, int n) const
{
    // Where several mesh lines name one position, this finds the first of them. The reference
    // returned points into minfo and lasts only as long as that vector is left unchanged.
    const std::int32_t index = Occupied(m, n) ? firstAt[Cell(*this, m, n)] : -1;
    if (index < 0)
        throw std::logic_error("no mesh at column " + std::to_string(m) + ", row " + std::to_string(n));
    return minfo[static_cast<std::size_t>(index)];
}

// Reads in the fixed order of the format: header, TOTALINPUT mesh lines, reference code, three
// output names, then settings to the end. The first line that does not fit ends the reading with a
// JobError, so a returned Job is complete.
Job ReadJob(std::istream& input, const std::string& jobname, const std::function<long(long)>& sourceLine)
{
    Job job;
    JobLines lines(input, jobname, sourceLine);
    std::vector<std::string> words;

    const std::string headerExpected = "expected a header of three integers TOTALINPUT MAXM MAXN, none negative";
    const std::string header = NeedLine(lines, headerExpected, words);
    if (words.size() < 3 || !ParseInt(words[0], job.totalinput) || !ParseInt(words[1], job.maxm) ||
        !ParseInt(words[2], job.maxn) || job.totalinput < 0 || job.maxm < 0 || job.maxn < 0)
        throw JobError::Refusal(jobname, lines.where(), headerExpected, QuoteFound(header));
    job.headerLine = lines.where();
    // Widened before multiplying: 100000 x 100000 is 10^10, too large for a 32-bit int. The limit
    // is tested before the tables below are allocated. A zero MAXM or MAXN gives empty tables.
    const std::int64_t cells = std::int64_t{job.maxm} * job.maxn;
    if (cells > MAXCELLS)
        throw JobError::Refusal(jobname, lines.where(),
                                "expected an arrangement of at most " + std::to_string(MAXCELLS) +
                                    " positions (MAXM x MAXN)",
                                QuoteFound(std::to_string(job.maxm) + " x " + std::to_string(job.maxn)));
    job.grid.assign(static_cast<std::size_t>(cells), 0);
    // -1 marks a position without a mesh; MeshAt depends on it.
    job.firstAt.assign(static_cast<std::size_t>(cells), -1);

    // The table grows line by line: a header that promises more meshes than
    // the file holds costs nothing before it is found out.
    job.minfo.reserve(static_cast<std::size_t>(std::min(job.totalinput, 4096)));
    const std::string meshExpected = "expected a mesh line NAME M N with M in 1.." + std::to_string(job.maxm) +
                                     " and N in 1.." + std::to_string(job.maxn);
    for (int i = 0; i < job.totalinput; ++i) {
        const std::string line = NeedLine(lines, meshExpected, words);
        MapInfo info;
        if (words.size() < 3 || !ParseInt(words[1], info.m) || !ParseInt(words[2], info.n) || info.m < 1 ||
            info.m > job.maxm || info.n < 1 || info.n > job.maxn)
            throw JobError::Refusal(jobname, lines.where(), meshExpected, QuoteFound(line));
        info.dname = words[0];
        info.line = lines.where();
        // Point numbers start at 1 and run on in listing order: the first mesh begins at 1, the
        // second at 1 + MESH_POINTS.
        info.pnum = 1 + MESH_POINTS * i;
        const std::size_t cell = Cell(job, info.m, info.n);
        job.grid[cell] = 1;
        // A later line for the same position stays in minfo with its own point numbers, but does
        // not replace the first one here.
        if (job.firstAt[cell] < 0) job.firstAt[cell] = i;
        job.minfo.push_back(std::move(info));
    }

    // The fifth and sixth digits count second-order meshes within a
    // first-order one: 8 and 9 would move the reference into a neighbour.
    // Eight digits name a third-order mesh, whose south-west corner is the
    // reference.
    const std::string refExpected =
        "expected a reference mesh code of six digits, the fifth and sixth 0 to 7, or of eight digits";
    NeedLine(lines, refExpected, words);
    job.refmesh = words[0];
    job.refLine = lines.where();
    if (IsMeshCode(job.refmesh)) {
        ReferencePoint(job.refmesh, job.lg, job.lt);
    } else if (IsThirdOrderCode(job.refmesh)) {
        Mas south = 0, west = 0;
        CodeSouthWest(job.refmesh, south, west);
        // Whole milliarcseconds until this single division, so no rounding adds up: 35 degrees 40
        // minutes 30 seconds is 128430000, which gives 35.675.
        job.lt = static_cast<double>(south) / MAS_PER_DEGREE;
        job.lg = static_cast<double>(west) / MAS_PER_DEGREE;
    } else {
        throw JobError::Refusal(jobname, lines.where(), refExpected, QuoteFound(job.refmesh));
    }

    static const char* const outputs[TOTALOFILES] = {"points", "quadrilaterals", "counts"};
    for (int i = 0; i < TOTALOFILES; ++i) {
        NeedLine(lines, std::string("expected the name of the ") + outputs[i] + " file", words);
        // Only the first word is the name; anything after it on the line is ignored.
        job.filename[i] = words[0];
        job.fileLine[i] = lines.where();
    }

    // Settings: blank lines are skipped; anything else must be a setting,
    // so that a misspelt one is not lost without a word.
    while (const std::optional<std::string> line = lines.Next(SETTINGS_EXPECTED)) {
        // Next is called directly, not NeedLine, because here both a blank line and the end of the
        // file are allowed.
        words = Words(*line);
        if (words.empty()) continue;
        ReadSetting(jobname, lines.where(), *line, words, job.settings);
    }
    // Left until last because it needs the mesh names and all three output names.
    CheckOutputs(job, jobname);
    return job;
}

Job ReadJobFile(const std::string& path)
{
    dfstream input(path.c_str());
    if (!input) throw JobError::CannotOpen(path);
    // The lambda refers to the local stream, which is fine as ReadJob uses it only during the
    // call. It turns the count of lines read into the stream's own line number for messages.
    Job job = ReadJob(input, path, [&input](long line) { return input.SourceLine(line); });
    input.close();
    return job;
}
