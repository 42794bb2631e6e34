// meshjoin-plan: its arguments and what it prints; the planning and the
// check are the core's (plan/plan.hpp).
#include "plan_lib.hpp"

#include <algorithm>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/file_io.hpp"
#include "base/job_error.hpp"
#include "base/progress.hpp"
#include "base/text.hpp"
#include "cli.hpp"
#include "job/job.hpp"
#include "job/settings.hpp"
#include "plan/plan.hpp"
#include "terminal_progress.hpp"

namespace {

// The options of the settings, a line each, from the settings' table:
// "      --step K            keep every K-th cell both ways".
std::string SettingOptionsHelp()
{
    constexpr std::size_t column = 26;
    std::string text;
    for (const SettingRule& rule : SettingRules()) {
        std::string line = std::string("      --") + rule.option + " " + rule.optionValue;
        // An option too long for its column puts the help on a line of its own.
        line += line.size() + 2 > column ? "\n" + std::string(column, ' ') : std::string(column - line.size(), ' ');
        text += line + rule.help + "\n";
    }
    return text;
}

const std::string HELP = std::string(
    "Writes a meshjoin job from the headers of elevation mesh files: every PATH is\n"
    "a mesh file or a folder whose regular files are taken in name order. A file\n"
    "that is no elevation file (a README, a PDF, a zip of other data) is skipped\n"
    "with a note, unless it is the only one. Each mesh's position comes from the\n"
    "corners in its header record; only that record and the first data record of\n"
    "each file are read. GML DEM XML files and zips of them (told apart\n"
    "by their content) are placed by their mesh codes and read whole, to count\n"
    "their cells without a value. A zip of several meshes (the bulk download, a\n"
    "zip of per-mesh zips; a repacked zip of whole meshes) is taken as a folder:\n"
    "each member is a mesh, named ZIP(MEMBER) in the job. The meshes of a job are\n"
    "of one kind and datum.\n"
    "With --check, checks a job file instead: every mesh against its header,\n"
    "positions and files used twice, the reference, and the settings.\n"
    "\n"
    "  -o, --output FILE       write the job to FILE (default, and -o -: standard output)\n"
    "  -r, --reference CODE    reference mesh (default: the mesh at column 1, row 1)\n"
    "      --name PREFIX       name the job's text outputs PREFIX-points.txt,\n"
    "                          PREFIX-quads.txt and PREFIX-counts.txt\n"
    "      --points NAME       points file of the job (default points.txt)\n"
    "      --quads NAME        quadrilaterals file of the job (default quads.txt)\n"
    "      --counts NAME       counts file of the job (default counts.txt)\n"
    "\n"
    "The job's settings, each as the job writes it; commas (and the colon of\n"
    "jprcs:N) may stand for the spaces between its values:\n") + SettingOptionsHelp() +
    "\n"
    "      --check JOBFILE     check JOBFILE against its mesh files and its settings;\n"
    "                          writes nothing\n"
    "  -q, --quiet             show no progress line on standard error (shown on\n"
    "                          a terminal: the stage, how far, the time left)\n"
    "      --help              show this text and exit\n"
    "      --version           show the version and exit\n"
    "\n"
    "Mesh file names in the job are as reached from the current folder: run\n"
    "meshjoin from the folder the job was planned in.\n";

const ProgramInfo PROGRAM = {"meshjoin-plan", "[options] PATH... | --check JOBFILE", HELP.c_str()};

// The program's own options, then one for each setting.
const std::vector<OptionRule> OPTIONS = [] {
    std::vector<OptionRule> rules = {
        {"output", "o", true}, {"reference", "r", true}, {"name", nullptr, true}, {"points", nullptr, true},
        {"quads", nullptr, true}, {"counts", nullptr, true}, {"check", nullptr, true}, {"quiet", "q", false},
    };
    for (const SettingRule& rule : SettingRules()) rules.push_back({rule.option, nullptr, true});
    return rules;
}();

// The three output names a job carries: option, what the file is, default.
struct OutputName {
    const char* option;
    const char* what;
    const char* fallback;
};
const OutputName OUTPUT_NAMES[TOTALOFILES] = {
    {"points", "points", "points.txt"},
    {"quads", "quadrilaterals", "quads.txt"},
    {"counts", "counts", "counts.txt"},
};

void Note(const std::string& text) { std::cerr << PROGRAM.name << ": " << text << '\n'; }

// The option that named output i: --name where it made the name.
const char* OutputOption(const Arguments& args, int i)
{
    return args.Has(OUTPUT_NAMES[i].option) || !args.Has("name") ? OUTPUT_NAMES[i].option : "name";
}

// Refuses option values before any file is read: a reference that is no
// mesh code, an empty job file name and output names a job cannot carry.
void CheckOptions(const Arguments& args, const std::string names[TOTALOFILES], const std::string& jobName)
{
    const std::string prefix = std::string(PROGRAM.name) + ": expected a ";
    if (args.Has("reference") && !IsMeshCode(args.Value("reference")) && !IsThirdOrderCode(args.Value("reference")))
        throw JobError(prefix + "reference mesh code (-r) of six digits, the fifth and sixth 0 to 7, or of eight, found " +
                       QuoteFound(args.Value("reference")));
    if (jobName.empty()) throw JobError(prefix + "job file name (-o), found an empty one");
    if (args.Has("name") && args.Value("name").empty())
        throw JobError(prefix + "name (--name) PREFIX of the output names, found an empty one");
    for (int i = 0; i < TOTALOFILES; ++i) {
        if (const std::optional<std::string> why = Uncarriable(names[i], MAXLINE))
            throw JobError(prefix + OUTPUT_NAMES[i].what + " file name (--" + OutputOption(args, i) + ") that " +
                           JOB_WORD_EXPECTED + std::to_string(MAXLINE) + " characters, found " + *why);
    }
}

// Refuses output files that meshjoin would refuse: the job file, a mesh
// file, or one another's file.
void CheckOutputFiles(const Arguments& args, const std::string names[TOTALOFILES], const std::string& jobName,
                      const std::vector<PlannedMesh>& meshes)
{
    const std::string prefix = std::string(PROGRAM.name) + ": expected a ";
    std::vector<FileIdentity> meshIds;
    for (const PlannedMesh& mesh : meshes) meshIds.emplace_back(MeshFileOf(mesh.name));
    const auto meshOf = [&](const FileIdentity& id) -> const PlannedMesh* {
        for (std::size_t k = 0; k < meshes.size(); ++k)
            if (id.Same(meshIds[k])) return &meshes[k];
        return nullptr;
    };
    if (jobName != "-") {
        if (const PlannedMesh* mesh = meshOf(FileIdentity(jobName)))
            throw JobError(prefix + "job file (-o) other than a mesh file, found " + QuoteFound(jobName) +
                           ", the file of mesh " + mesh->place.code);
    }
    std::vector<FileIdentity> ids;
    for (int i = 0; i < TOTALOFILES; ++i) {
        const OutputName& out = OUTPUT_NAMES[i];
        const std::string what = std::string(out.what) + " file";
        const std::string option = std::string(" (--") + OutputOption(args, i) + ")";
        const FileIdentity id(names[i]);
        if (jobName != "-" && id.Same(FileIdentity(jobName)))
            throw JobError(prefix + what + option + " other than the job file (-o), found " + QuoteFound(names[i]));
        if (const PlannedMesh* mesh = meshOf(id))
            throw JobError(prefix + what + option + " other than a mesh file, found " + QuoteFound(names[i]) +
                           ", the file of mesh " + mesh->place.code);
        for (int j = 0; j < i; ++j)
            if (!(id.IsCharDevice() && ids[static_cast<std::size_t>(j)].IsCharDevice()) && id.Same(ids[static_cast<std::size_t>(j)]))
                throw JobError(prefix + what + option + " other than the " + OUTPUT_NAMES[j].what + " file, found " +
                               QuoteFound(names[i]));
        ids.push_back(id);
    }
}

// progress is done once the meshes are read.
int Plan(const Arguments& args, TerminalProgress& progress)
{
    PlanRequest request;
    request.program = PROGRAM.name;
    request.jobName = args.Value("output", "-");
    const std::string& jobName = request.jobName;
    std::string (&outputs)[TOTALOFILES] = request.outputs;
    // --name PREFIX: PREFIX-points.txt and so on, unless named one by one.
    const std::string prefix = args.Has("name") ? args.Value("name") + "-" : "";
    for (int i = 0; i < TOTALOFILES; ++i)
        outputs[i] = args.Value(OUTPUT_NAMES[i].option, prefix + OUTPUT_NAMES[i].fallback);
    CheckOptions(args, outputs, jobName);
    request.settings = ReadSettingOptions(args.options, PROGRAM.name);
    request.reference = args.Value("reference");
    // An existing job file that could only be rewritten in place would be
    // lost to a plan that then fails: refused before anything is read.
    if (jobName != "-" && OutputFile::OnlyInPlace(jobName))
        throw JobError(std::string(PROGRAM.name) + ": " + QuoteFound(jobName) +
                       " cannot be replaced safely: no file may be made in its folder");

    std::vector<std::string> notes;
    ProgressStage("reading meshes", ProgressUnit::Bytes, PathBytes(args.positional));
    std::vector<PlannedMesh> meshes = CollectMeshes(args.positional, notes);
    progress.Done();
    if (meshes.empty()) {
        std::string where;
        for (const std::string& path : args.positional) where += (where.empty() ? "" : ", ") + Shown(path);
        throw JobError(std::string(PROGRAM.name) + ": expected at least one mesh file, found none in " + where);
    }
    CheckOutputFiles(args, outputs, jobName, meshes);

    const JobPlan plan = PlanJob(std::move(meshes), request);
    const std::string& text = plan.text;

    // Only a plan that stands says what it passed over.
    for (const std::string& note : notes) Note(note);
    for (const std::string& warning : plan.warnings) Note("warning: " + warning);
    if (jobName == "-") {
        std::cout << text;
        return 0;
    }
    OutputFile out(jobName, OutputFile::Mode::Replace);
    out.Write(text);
    out.Close();
    // The summary is part of the run: a lost write there leaves the job file
    // as it was.
    std::cout << jobName << ": " << plan.summary << '\n';
    if (!std::cout.flush()) throw JobError("Cannot write standard output");
    out.Install();
    return 0;
}

// Checks the job file (see ReadJobHeaders) and prints every finding, or
// the summary.
int Check(const std::string& jobfile, TerminalProgress& progress)
{
    const Job job = ReadJobFile(jobfile);
    ProgressStage("checking meshes", ProgressUnit::Bytes);
    JobHeaders headers = ReadJobHeaders(job, jobfile);
    progress.Done();
    const JobCheck check = CheckJobHeaders(job, jobfile, std::move(headers));
    if (check.problems.empty()) {
        std::cout << jobfile << ": " << check.summary << '\n';
        return 0;
    }
    std::cout.flush();
    for (const CheckProblem& problem : check.problems) std::cerr << problem.text << '\n';
    return 1;
}

int Run(int argc, char** argv)
{
    const char* invokedAs = argc > 0 && argv[0] ? argv[0] : PROGRAM.name;
    const std::string usage = std::string("usage: ") + invokedAs + " " + PROGRAM.usage;
    if (argc <= 1) throw JobError(usage);
    const Arguments args = ParseArguments(argc, argv, OPTIONS, PROGRAM);
    if (args.help) {
        PrintHelp(PROGRAM, invokedAs);
        return 0;
    }
    if (args.version) {
        PrintVersion(PROGRAM);
        return 0;
    }
    // Before anything that reports to it, so that its line is cleared before
    // a failure is printed.
    ProgramProgress progress(PROGRAM.name, args.Has("quiet"));
    if (args.Has("check")) {
        const std::size_t quietOptions = static_cast<std::size_t>(
            std::count_if(args.options.begin(), args.options.end(), [](const auto& o) { return o.first == "quiet"; }));
        if (args.options.size() - quietOptions != 1 || !args.positional.empty())
            throw JobError(std::string(PROGRAM.name) + ": --check takes the job file alone, see --help");
        return Check(args.Value("check"), progress);
    }
    if (args.positional.empty()) throw JobError(usage);
    return Plan(args, progress);
}

}  // namespace

int RunPlan(int argc, char** argv)
{
    return RunGuarded(PROGRAM.name, [&] { return Run(argc, argv); });
}
