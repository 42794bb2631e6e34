// Driver: reads the job, converts its meshes in table order, writes the
// counts file and the quadrilaterals file.
#include "driver.hpp"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <charconv>
#include <cstring>
#include <cstdlib>
#include <iostream>
#include <istream>
#include <optional>

#include "dfstream.hpp"
#include "file_io.hpp"
#include "geodesy.hpp"
#include "job_error.hpp"
#include "mesh_conversion.hpp"

const char QUADS_HEADER[] =
    "# \x82S\x95\xD3\x8C`\x82\xCC\x94\xD4\x8D\x86 \x82S\x95\xD3\x8C`\x82\xCC\x8Ai\x8Eq\x8D\xC0\x95W(\x82Q\x82\xC2) "
    "\x82S\x95\xD3\x8C`\x82\xF0\x8D\x5C\x90\xAC\x82\xB7\x82\xE9\x93_\x94\xD4\x8D\x86(\x82S\x82\xC2)\n"
    "# (\x92\x8D\x82P) \x82S\x95\xD3\x8C`\x82\xCC\x94\xD4\x8D\x86\x82\xCD\x88\xEA\x98"
    "A\x82\xC6\x82\xCD\x8C\xC0\x82\xE8\x82\xDC\x82\xB9\x82\xF1\n"
    "# (\x92\x8D\x82Q) \x82S\x95\xD3\x8C`\x82\xF0\x8D\x5C\x90\xAC\x82\xB7\x82\xE9\x93_\x94\xD4\x8D\x86\x82\xCD"
    "\x96k\x90\xBC\x8B\xF7\x82\xCC\x92\xB8\x93_\x82\xF0\x90\xE6\x93\xAA\x82\xC9\x94\xBD\x8E\x9E\x8Cv\x8E\xFC\x82\xE8"
    "\x82\xCC\x8F\x87\x82\xC5\x82\xB7\n";

namespace {

// Mesh geometry in point numbers (see the numbering rule in mesh_conversion):
// the point in row r, column c (0-based, rows from the north) of a mesh is
// pnum + DATAVAL * r + c.
constexpr std::int64_t ROW = DATAVAL;                            // stride between point rows
constexpr std::int64_t EDGE = DATAVAL - 1;                       // quadrilaterals along a mesh edge
constexpr std::int64_t SOUTH_ROW = (DATAVAL - 1) * DATAVAL;      // first point of the southern row
constexpr std::int64_t SE_CORNER = DATAVAL * DATAVAL - 1;        // south-eastern corner point

// Reads the lines of a job description and says where they came from.
class JobLines {
public:
    JobLines(std::istream& in, const std::string& name, const std::function<long(long)>& sourceLine)
        : in_(in), name_(name), sourceLine_(sourceLine) {}

    // The next line, or nothing at the end of the input.
    std::optional<std::string> Next(const std::string& expected)
    {
        std::string line;
        ++count_;
        if (!std::getline(in_, line)) return std::nullopt;
        if (line.size() > MAXLINE)
            throw JobError::Refusal(name_, where(), "expected a line of at most 1010 characters",
                                    std::to_string(line.size()) + " characters");
        if (line.find('\0') != std::string::npos)
            throw JobError::Refusal(name_, where(), expected, QuoteFound(line));
        return line;
    }
    long where() const { return sourceLine_(count_); }
    const std::string& name() const { return name_; }

private:
    std::istream& in_;
    const std::string& name_;
    const std::function<long(long)>& sourceLine_;
    long count_ = 0;
};

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::vector<std::string> Words(const std::string& line)
{
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && IsSpace(line[i])) ++i;
        const std::size_t start = i;
        while (i < line.size() && !IsSpace(line[i])) ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

// A whole word as a decimal int with an optional sign.
bool ParseInt(const std::string& word, int& value)
{
    const char* first = word.data();
    const char* last = first + word.size();
    if (first != last && *first == '+') {
        ++first;
        if (first != last && *first == '-') return false;  // one sign at most
    }
    if (first == last || (*first == '-' && first + 1 == last)) return false;
    const auto [end, ec] = std::from_chars(first, last, value);
    return ec == std::errc() && end == last;
}

std::string Describe(const std::string& line)
{
    if (line.empty()) return "an empty line";
    if (Words(line).empty()) return "a blank line";
    return QuoteFound(line);
}

// The next line, which must hold at least one word; refused otherwise.
std::string NeedLine(JobLines& lines, const std::string& expected, std::vector<std::string>& words)
{
    const std::optional<std::string> line = lines.Next(expected);
    if (!line) throw JobError::Refusal(lines.name(), lines.where(), expected, "end of file");
    words = Words(*line);
    if (words.empty()) throw JobError::Refusal(lines.name(), lines.where(), expected, Describe(*line));
    return *line;
}

std::size_t Cell(const Job& job, int m, int n)
{
    return static_cast<std::size_t>(m - 1) * static_cast<std::size_t>(job.maxn) + static_cast<std::size_t>(n - 1);
}

// Quadrilateral lines: number, grid coordinates x and y, corner point numbers
// north-west, south-west, south-east, north-east.
struct QuadWriter {
    static constexpr int FIELDS = 7;
    static constexpr std::size_t LINE_MAX = FIELDS * (INT_MAX_CHARS + 1);

    OutputFile& out;
    std::int64_t countVal = 1;

    void Line(std::int64_t x, std::int64_t y, std::int64_t nw, std::int64_t sw, std::int64_t se, std::int64_t ne)
    {
        const std::int64_t v[FIELDS] = {countVal, x, y, nw, sw, se, ne};
        char* p = out.Reserve(LINE_MAX);
        out.Commit(Format(p, v, nullptr));
        ++countVal;
    }

    // lines quadrilaterals in a row, each one column east of the one before:
    // every field but y grows by one from line to line. The line's text is
    // stepped in place, digit by digit, and formatted anew only when a
    // number gains a digit.
    void Row(std::int64_t lines, std::int64_t x, std::int64_t y, std::int64_t nw, std::int64_t sw, std::int64_t se,
             std::int64_t ne)
    {
        std::int64_t v[FIELDS] = {countVal, x, y, nw, sw, se, ne};
        if (*std::min_element(v, v + FIELDS) < 0) {  // only positive numbers are stepped
            for (std::int64_t k = 0; k < lines; ++k) Line(x + k, y, nw + k, sw + k, se + k, ne + k);
            return;
        }
        char text[LINE_MAX];
        std::size_t ends[FIELDS];
        std::size_t length = static_cast<std::size_t>(Format(text, v, ends) - text);
        for (std::int64_t k = 0; k < lines; ++k) {
            if (k > 0) {
                bool grown = false;
                for (int f = 0; f < FIELDS; ++f) {
                    if (f == 2) continue;  // y stays
                    ++v[f];
                    std::size_t i = ends[f];
                    const std::size_t first = f == 0 ? 0 : ends[f - 1] + 1;
                    while (i > first && text[i - 1] == '9') text[--i] = '0';
                    if (i == first) grown = true;
                    else ++text[i - 1];
                }
                if (grown) length = static_cast<std::size_t>(Format(text, v, ends) - text);
            }
            // A fixed-size copy is a few vector moves; only length counts.
            char* p = out.Reserve(LINE_MAX);
            if (length <= 64) std::memcpy(p, text, 64);
            else std::memcpy(p, text, LINE_MAX);
            out.Commit(p + length);
        }
        countVal += lines;
    }

private:
    // Writes one line of v at p; ends, when given, receives the end of each
    // field's digits.
    static char* Format(char* p, const std::int64_t* v, std::size_t* ends)
    {
        char* const start = p;
        for (int f = 0; f < FIELDS; ++f) {
            p = PutInt(p, v[f]);
            if (ends) ends[f] = static_cast<std::size_t>(p - start);
            *p++ = f + 1 < FIELDS ? ' ' : '\n';
        }
        return p;
    }
};

}  // namespace

bool Job::Occupied(int m, int n) const
{
    return m >= 1 && m <= maxm && n >= 1 && n <= maxn && grid[Cell(*this, m, n)] != 0;
}

const MapInfo& Job::MeshAt(int m, int n) const
{
    const std::int32_t index = firstAt[Cell(*this, m, n)];
    // Every occupied position was marked by a mesh of the table.
    assert(index >= 0);
    return minfo[static_cast<std::size_t>(index)];
}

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
    const std::int64_t cells = std::int64_t{job.maxm} * job.maxn;
    if (cells > MAXCELLS)
        throw JobError::Refusal(jobname, lines.where(),
                                "expected an arrangement of at most " + std::to_string(MAXCELLS) +
                                    " positions (MAXM x MAXN)",
                                QuoteFound(std::to_string(job.maxm) + " x " + std::to_string(job.maxn)));
    job.grid.assign(static_cast<std::size_t>(cells), 0);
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
        const std::size_t cell = Cell(job, info.m, info.n);
        job.grid[cell] = 1;
        if (job.firstAt[cell] < 0) job.firstAt[cell] = i;
        job.minfo.push_back(std::move(info));
    }

    const std::string refExpected = "expected a reference mesh code of six digits";
    const std::string refLine = NeedLine(lines, refExpected, words);
    const std::string& refmesh = words[0];
    if (refmesh.size() != 6 || !std::all_of(refmesh.begin(), refmesh.end(), [](char c) { return c >= '0' && c <= '9'; }))
        throw JobError::Refusal(jobname, lines.where(), refExpected, QuoteFound(refmesh));
    const int firstmeshns = (refmesh[0] - '0') * 10 + (refmesh[1] - '0');
    const int firstmeshew = (refmesh[2] - '0') * 10 + (refmesh[3] - '0');
    const int numns = refmesh[4] - '0';
    const int numew = refmesh[5] - '0';
    job.lt = (firstmeshns + firstmeshns) / 3.0 + numns / 12.0;
    job.lg = (firstmeshew + 100.0) + numew / 8.0;

    static const char* const outputs[TOTALOFILES] = {"points", "quadrilaterals", "counts"};
    for (int i = 0; i < TOTALOFILES; ++i) {
        NeedLine(lines, std::string("expected the name of the ") + outputs[i] + " file", words);
        job.filename[i] = words[0];
    }
    return job;
}

void PrintJob(const Job& job, std::ostream& out)
{
    for (const MapInfo& info : job.minfo) out << info.dname << ' ' << info.m << ' ' << info.n << '\n';
    for (int im = 0; im < job.maxm; ++im)
        for (int in = 0; in < job.maxn; ++in)
            out << "grid[" << im << "][" << in << "] = " << int{job.grid[Cell(job, im + 1, in + 1)]} << '\n';
}

std::int64_t WriteQuadrilaterals(const Job& job, OutputFile& quads)
{
    quads.Write(QUADS_HEADER);
    QuadWriter q{quads};
    for (const MapInfo& mesh : job.minfo) {
        const std::int64_t P = mesh.pnum;
        const std::int64_t m = mesh.m;
        const std::int64_t n = mesh.n;
        const std::int64_t west = ROW * (m - 1);   // grid x of the mesh's western edge
        const std::int64_t south = ROW * (n - 1);  // grid y of the mesh's southern edge

        // West seam, north to south: the west neighbour's column 199 to this
        // mesh's column 0.
        const bool wflag = job.Occupied(mesh.m - 1, mesh.n);
        std::int64_t W = 0;
        if (wflag) {
            W = job.MeshAt(mesh.m - 1, mesh.n).pnum;
            for (std::int64_t k = 1; k <= EDGE; ++k)
                q.Line(west, ROW * n - k, W + ROW * k - 1, W + ROW * k + EDGE, P + ROW * k, P + ROW * (k - 1));
        }

        // Interior, rows north to south, each west to east.
        for (std::int64_t i = 1; i <= EDGE; ++i) {
            const std::int64_t y = ROW * n - i;
            const std::int64_t V = P + ROW * (i - 1);  // north-west corner of the row's first quadrilateral
            q.Row(EDGE, west + 1, y, V, V + ROW, V + ROW + 1, V + 1);
        }

        // South seam, west to east: this mesh's row 199 to the south
        // neighbour's row 0.
        const bool sflag = job.Occupied(mesh.m, mesh.n - 1);
        std::int64_t S = 0;
        if (sflag) {
            S = job.MeshAt(mesh.m, mesh.n - 1).pnum;
            q.Row(EDGE, west + 1, south, P + SOUTH_ROW, S, S + 1, P + SOUTH_ROW + 1);
        }

        // Corner where four meshes meet; written by the north-east one.
        if (wflag && sflag && job.Occupied(mesh.m - 1, mesh.n - 1)) {
            const std::int64_t C = job.MeshAt(mesh.m - 1, mesh.n - 1).pnum;
            q.Line(west, south, W + SE_CORNER, C + EDGE, S, P + SOUTH_ROW);
        }
    }
    return q.countVal - 1;
}

namespace {

int Run(int argc, char** argv)
{
    if (argc != 2) {
        throw JobError(std::string("usage: ") + (argc > 0 && argv[0] ? argv[0] : "meshjoin") + " InputDataFile");
    }
    const std::string jobname = argv[1];
    Job job;
    {
        // The copy is needed only while the job is read: it goes before
        // anything is printed, so that no end of the process can leave it.
        dfstream input(argv[1]);
        if (!input) throw JobError::CannotOpen(jobname);
        job = ReadJob(input, jobname, [&input](long line) { return input.SourceLine(line); });
        input.close();
    }

    PrintJob(job, std::cout);

    // A run that cannot finish is refused before any output file is touched:
    // the zone comes from the reference point, and every mesh file must open.
    if (job.totalinput > 0 && !CentralMeridian(job.lg)) throw JobError("");
    for (const MapInfo& mesh : job.minfo)
        if (!Readable(mesh.dname.c_str())) throw JobError::CannotOpen(mesh.dname);

    std::int64_t totalcount = 1;
    for (MapInfo& mesh : job.minfo) {
        mesh.pnum = totalcount;
        totalcount = OutputCoord(mesh.dname.c_str(), totalcount, job.filename[0].c_str(), job.lg, job.lt);
    }
    std::cout << "total count = " << totalcount - 1 << '\n';

    OutputFile counts(job.filename[2], OutputFile::Mode::Truncate);
    counts.WriteInt(totalcount - 1);
    counts.Write('\n');
    counts.Flush();

    OutputFile quads(job.filename[1], OutputFile::Mode::Truncate);
    const std::int64_t total = WriteQuadrilaterals(job, quads);
    quads.Flush();
    std::cout << "total quadrilateral count = " << total << '\n';
    counts.WriteInt(total);
    counts.Write('\n');
    counts.Flush();
    counts.Close();
    quads.Close();
    return 0;
}

}  // namespace

int RunJob(int argc, char** argv)
{
    std::cout.clear();  // a run in process starts afresh after a failed one
    try {
        const int status = Run(argc, argv);
        // Progress on standard output is part of the run: a lost write there
        // is a failure too.
        if (!std::cout.flush()) throw JobError("Cannot write standard output");
        return status;
    } catch (const JobError& e) {
        std::cout.flush();
        if (*e.what() != '\0') std::cerr << e.what() << std::endl;
    } catch (const std::bad_alloc&) {
        std::cout.flush();
        std::cerr << "meshjoin: out of memory" << std::endl;
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << "meshjoin: " << e.what() << std::endl;
    }
    return 1;
}
