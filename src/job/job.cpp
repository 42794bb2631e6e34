// Job: the reader of the job description file.
#include "job/job.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <istream>
#include <optional>
#include <stdexcept>
#include <string>

#include "readers/dem_file.hpp"
#include "job/dfstream.hpp"
#include "base/file_io.hpp"
#include "model/grid.hpp"
#include "base/job_error.hpp"
#include "base/text.hpp"

namespace {

// Reads the lines of a job description and says where they came from.
class JobLines {
public:
    // Keeps references, not copies: the stream, the name and the line mapping must all outlive
    // this object. ReadJob meets this by passing on its own parameters.
    JobLines(std::istream& in, const std::string& name, const std::function<long(long)>& sourceLine)
        : in_(in), name_(name), sourceLine_(sourceLine) {}

    // The next line, or nothing at the end of the input.
    std::optional<std::string> Next(const std::string& expected)
    {
        std::string line;
        // Counted before the read, so that a refusal at the end of the input names the line after
        // the last one instead of the last good line.
        ++count_;
        if (!std::getline(in_, line)) return std::nullopt;
        if (line.size() > MAXLINE)
            throw JobError::Refusal(name_, where(), "expected a line of at most 1010 characters",
                                    std::to_string(line.size()) + " characters");
        // A std::string can carry a NUL byte, but a file name handed to the system as a C string
        // would end there, so the line is refused before any word is taken from it.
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

// Tells a line with no bytes from one holding only white space, since quoting either in a message
// would show the reader next to nothing.
std::string Describe(const std::string& line)
{
    if (line.empty()) return "an empty line";
    if (Words(line).empty()) return "a blank line";
    return QuoteFound(line);
}

// The next line, which must hold at least one word; refused otherwise.
std::string NeedLine(JobLines& lines, const std::string& expected, std::vector<std::string>& words)
{
    // words is replaced by this line's words, while the raw line is returned so that callers can
    // quote it in their own refusals. Callers check for the words they need; further words on the
    // line are ignored.
    const std::optional<std::string> line = lines.Next(expected);
    if (!line) throw JobError::Refusal(lines.name(), lines.where(), expected, "end of file");
    words = Words(*line);
    if (words.empty()) throw JobError::Refusal(lines.name(), lines.where(), expected, Describe(*line));
    return *line;
}

// Positions are 1-based and stored column by column, the maxn rows of a column side by side. With
// maxn = 3, column 2, row 3 gives 1 * 3 + 2 = 5. The caller must have checked the range: nothing
// is checked here.
std::size_t Cell(const Job& job, int m, int n)
{
    return static_cast<std::size_t>(m - 1) * static_cast<std::size_t>(job.maxn) + static_cast<std::size_t>(n - 1);
}

// Refuses output names that would overwrite the job file, a mesh file of the
// job or another output of the same run.
void CheckOutputs(const Job& job, const std::string& jobname)
{
    static const char* const outputs[TOTALOFILES] = {"points", "quadrilaterals", "counts"};
    // Files are compared by identity rather than by the spelling of their names, so two different
    // names for one file are still caught.
    const FileIdentity jobKey(jobname);
    std::vector<FileIdentity> meshKeys;
    meshKeys.reserve(job.minfo.size());
    // One key per mesh in table order, so that index k below also finds the job line of the mesh.
    for (const MapInfo& mesh : job.minfo) meshKeys.emplace_back(MeshFileOf(mesh.dname));  // a member's zip
    std::vector<FileIdentity> outKeys;
    for (int i = 0; i < TOTALOFILES; ++i) {
        const FileIdentity key(job.filename[i]);
        const auto refuse = [&](const std::string& other) {
            throw JobError::Refusal(jobname, job.fileLine[i],
                                    std::string("expected a ") + outputs[i] + " file other than " + other,
                                    QuoteFound(job.filename[i]));
        };
        if (key.Same(jobKey)) refuse("the job file");
        for (std::size_t k = 0; k < meshKeys.size(); ++k)
            if (key.Same(meshKeys[k]))
                refuse("the mesh file of line " + std::to_string(job.minfo[k].line));
        // Two outputs may share a character device, such as /dev/null, where neither overwrites
        // the other. outKeys holds just the outputs before i, so each pair is compared once.
        for (int j = 0; j < i; ++j)
            if (!(key.IsCharDevice() && outKeys[static_cast<std::size_t>(j)].IsCharDevice()) && key.Same(outKeys[static_cast<std::size_t>(j)]))
                refuse(std::string("the ") + outputs[j] + " file of line " + std::to_string(job.fileLine[j]));
        outKeys.push_back(key);
    }
}

}  // namespace

// False for a position outside the arrangement, so a caller may ask about the neighbours of an
// edge mesh. The range tests must stay ahead of the grid lookup, which would otherwise read out of
// bounds.
bool Job::Occupied(int m, int n) const
{
    return m >= 1 && m <= maxm && n >= 1 && n <= maxn && grid[Cell(*this, m, n)] != 0;
}

// Where several meshes share a position, this gives the one listed first. An empty or outside
// position is a mistake of the caller, not of the job file, hence logic_error and not a refusal.
// The reference points into minfo and lasts only as long as that table is unchanged.
const MapInfo& Job::MeshAt(int m, int n) const
{
    const std::int32_t index = Occupied(m, n) ? firstAt[Cell(*this, m, n)] : -1;
    if (index < 0)
        throw std::logic_error("no mesh at column " + std::to_string(m) + ", row " + std::to_string(n));
    return minfo[static_cast<std::size_t>(index)];
}

// Reads in the fixed order of the file: header, mesh lines, reference mesh, three output names,
// then settings up to the end. The first fault throws, so a Job that is returned has been read
// completely.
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
    // Widened before multiplying: 100000 x 100000 is 10,000,000,000, too much for a 32-bit int.
    // The limit is tested before the two tables below are allocated.
    const std::int64_t cells = std::int64_t{job.maxm} * job.maxn;
    if (cells > MAXCELLS)
        throw JobError::Refusal(jobname, lines.where(),
                                "expected an arrangement of at most " + std::to_string(MAXCELLS) +
                                    " positions (MAXM x MAXN)",
                                QuoteFound(std::to_string(job.maxm) + " x " + std::to_string(job.maxn)));
    // Either size may be 0, which leaves both tables empty; any mesh line is then refused by the
    // range test before a cell is touched.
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
        info.line = lines.where();
        // Each mesh gets a block of MESH_POINTS numbers by its place in the table: the first
        // starts at 1, the second at 1 + MESH_POINTS.
        info.pnum = 1 + MESH_POINTS * i;
        const std::size_t cell = Cell(job, info.m, info.n);
        job.grid[cell] = 1;
        // A second mesh at an occupied position is accepted and stays in minfo, but firstAt keeps
        // the earlier index, on which MeshAt relies.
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
        // Converted to double before dividing, as whole milliarcseconds would lose the fraction:
        // 35d40'00" is 128,400,000, which gives 35.666... degrees and not 35.
        job.lt = static_cast<double>(south) / MAS_PER_DEGREE;
        job.lg = static_cast<double>(west) / MAS_PER_DEGREE;
    } else {
        throw JobError::Refusal(jobname, lines.where(), refExpected, QuoteFound(job.refmesh));
    }

    static const char* const outputs[TOTALOFILES] = {"points", "quadrilaterals", "counts"};
    for (int i = 0; i < TOTALOFILES; ++i) {
        NeedLine(lines, std::string("expected the name of the ") + outputs[i] + " file", words);
        job.filename[i] = words[0];
        job.fileLine[i] = lines.where();
    }

    // Settings: blank lines are skipped; anything else must be a setting,
    // so that a misspelt one is not lost without a word.
    while (const std::optional<std::string> line = lines.Next(SettingsExpected())) {
        words = Words(*line);
        // Here the end of the input is a normal finish and blank lines are allowed, which is why
        // the loop calls Next and not NeedLine.
        if (words.empty()) continue;
        ReadSetting({jobname, lines.where(), *line, QuoteFound(*line)}, words, job.settings);
    }
    // Has to wait until here, since it compares the output names with the whole mesh table.
    CheckOutputs(job, jobname);
    return job;
}

// Asks about the folders only and throws at the first unusable one, naming the job line that gave
// the file. ReadJob does not call it, so a caller that wants this check must make it separately.
void CheckOutputFolders(const Job& job, const std::string& jobname)
{
    const auto check = [&](const std::string& name, long line, const std::string& what) {
        switch (OutputFile::FolderFor(name)) {
        case OutputFile::Folder::Usable: return;
        case OutputFile::Folder::Missing:
            throw JobError::Refusal(jobname, line, "expected " + what + " in a folder that exists", QuoteFound(name));
        case OutputFile::Folder::Closed:
            throw JobError::Refusal(jobname, line, "expected " + what + " in a folder where a file may be made",
                                    QuoteFound(name));
        }
    };
    static const char* const outputs[TOTALOFILES] = {"a points file", "a quadrilaterals file", "a counts file"};
    // Without meshes the loop starts at 1, so the folder of the points file is not asked about.
    for (int i = job.minfo.empty() ? 1 : 0; i < TOTALOFILES; ++i) check(job.filename[i], job.fileLine[i], outputs[i]);
    for (const JobSettings::Output& setting : job.settings.outputs) check(setting.name, setting.line, "an output FILE");
}

Job ReadJobFile(const std::string& path)
{
    dfstream input(path.c_str());
    // Both kinds of failure leave the stream failed, so the temporary folder is asked about first;
    // otherwise its trouble would be reported as a job file that cannot be opened.
    if (!input && input.TemporaryError() != 0) throw TemporaryFolderFailure(input.TemporaryError());
    if (!input) throw JobError::CannotOpen(path);
    // The lambda refers to input, which stays alive throughout the call; the returned Job holds
    // line numbers already translated and no longer needs the stream.
    Job job = ReadJob(input, path, [&input](long line) { return input.SourceLine(line); });
    input.close();
    return job;
}
