// meshjoin: the command line over the run. Arguments, --help and --version
// here; the run itself is the core's (run/run.hpp), which tells this program
// its report, its notes on the meshes and its progress.
#include "meshjoin_lib.hpp"

#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "base/job_error.hpp"
#include "cli.hpp"
#include "job/settings.hpp"
#include "run/job_run.hpp"
#include "terminal_progress.hpp"
#include "writers/output_formats.hpp"

namespace {

// The help text: the settings' lines come from their table.
const std::string HELP = std::string(
    "Joins the elevation mesh files that the job description file InputDataFile\n"
    "lists into one surface: numbered points in Transverse Mercator kilometres\n"
    "relative to the reference mesh, numbered quadrilaterals and their counts,\n"
    "written to the three files the job names. A report goes to standard output;\n"
    "on a terminal a line on standard error shows the stage, how far it is and\n"
    "the time it has left (--quiet: none).\n"
    "Every mesh file's header must place its mesh where the job does, relative to\n"
    "the other meshes; a job that disagrees is refused before anything is written.\n"
    "Mesh files are legacy 50 m mesh text, GML DEM XML files (10 m, 5 m, 1 m) or\n"
    "zips of them, told apart by their content; cells without a value get no\n"
    "point. After its output names a job may hold settings, one a line, each at\n"
    "most once (output any number of times):\n"
    "\n") + SettingsHelp(2, 32) +
    "\n"
    "An output FILE's extension names its format:\n"
    "\n" + OutputFormatsSummary(16) +
    "\n"
    "  -q, --quiet  show no progress line on standard error\n"
    "  --help       show this text and exit\n"
    "  --version    show the version and exit\n"
    "\n"
    "A job file named like an option is given as ./--help.\n";

const ProgramInfo PROGRAM = {"meshjoin", "InputDataFile", HELP.c_str()};
// The run's report on standard output and its notes on standard error, each
// on a clean line when they share the terminal with the progress line.
class ConsoleRun : public RunObserver {
public:
    explicit ConsoleRun(ProgramProgress& progress) : progress_(progress) {}
    void Report(const std::string& lines) override
    {
        progress_.Report([&] { std::cout << lines; });
    }
    void Notes(const std::vector<std::string>& notes) override
    {
        progress_.Message([&] {
            for (const std::string& note : notes) std::cerr << note << '\n';
        });
    }
    // A reader of the report that has gone need not wait for the rest.
    void CheckReport() override
    {
        if (!std::cout) throw JobError("Cannot write standard output");
    }
    // The report on standard output is part of the run: a lost write there
    // leaves the outputs as they were.
    void EndReport() override
    {
        if (!std::cout.flush()) throw JobError("Cannot write standard output");
    }

private:
    ProgramProgress& progress_;
};

int Run(int argc, char** argv)
{
    // One argument is always the job (a job named -q included); with two,
    // -q or --quiet is an option.
    bool quiet = false;
    std::vector<char*> arguments;
    for (int i = 0; i < argc; ++i) {
        if (argc == 3 && i > 0 && !quiet && (std::strcmp(argv[i], "-q") == 0 || std::strcmp(argv[i], "--quiet") == 0))
            quiet = true;
        else
            arguments.push_back(argv[i]);
    }
    if (quiet) {
        argc = static_cast<int>(arguments.size());
        argv = arguments.data();
    }
    // Declared first, so that every thread that reports to it has ended
    // before it goes, and its line is cleared before a failure is printed.
    ProgramProgress progress(PROGRAM.name, quiet);
    const char* invokedAs = argc > 0 && argv[0] ? argv[0] : PROGRAM.name;
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        PrintHelp(PROGRAM, invokedAs);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        PrintVersion(PROGRAM);
        return 0;
    }
    if (argc != 2) throw JobError(std::string("usage: ") + invokedAs + " " + PROGRAM.usage);

    ConsoleRun console(progress);
    RunOptions options;
    options.program = PROGRAM.name;
    options.producer = std::string("meshjoin-export ") + MESHJOIN_VERSION_TEXT;
    RunJobFile(argv[1], options, console);
    return 0;
}

}  // namespace

int RunJob(int argc, char** argv)
{
    return RunGuarded(PROGRAM.name, [&] { return Run(argc, argv); });
}
