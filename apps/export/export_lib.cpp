// meshjoin-export: its arguments and the checks of its OUTPUT names; the
// export itself is the core's (run/export.hpp).
#include "export_lib.hpp"

#include <string>
#include <vector>

#include "base/file_io.hpp"
#include "base/job_error.hpp"
#include "base/text.hpp"
#include "cli.hpp"
#include "run/export.hpp"
#include "terminal_progress.hpp"
#include "writers/output_formats.hpp"

namespace {

// The help text: the formats' lines come from their registry.
const std::string HELP = std::string(
    "Writes the surface of a finished meshjoin job for other tools: reads the job\n"
    "description file JOBFILE, then the points, quadrilaterals and counts files it\n"
    "names as meshjoin wrote them, and writes each OUTPUT in the format that its\n"
    "extension names:\n"
    "\n") + OutputFormatsHelp() +
    "\n"
    "Coordinates are km: x and y as in the points file, z the elevation (0.1 m\n"
    "units) divided by 10000, true to scale; with the job's setting coordinates\n"
    "plane all are metres in the plane (.stl too). The quadrilaterals place the\n"
    "points and bound the surface, so every output reads all three files.\n"
    "\n"
    "  --size PIXELS   longest side of a picture's map, 1 to 16384 (default\n"
    "                  2048); a larger surface is scaled down, each pixel the\n"
    "                  mean of the points it covers; given, it also enlarges\n"
    "                  a smaller one to it\n"
    "  --nodata VALUE  elevation value that marks no data in a picture\n"
    "                  (default -9999)\n"
    "  -q, --quiet     show no progress line on standard error (shown on a\n"
    "                  terminal: the stage, how far it is, the time left)\n"
    "  --help          show this text and exit\n"
    "  --version       show the version and exit\n";

// Holds HELP's own buffer, so HELP has to stay defined above it: objects in one source file are
// initialised in order of definition, and HELP is built at run time.
const ProgramInfo PROGRAM = {"meshjoin-export", "[options] JOBFILE OUTPUT...", HELP.c_str()};

// The help text spells this limit out as a literal, so the two change together; the message in
// ParseSize is built from the constant.
constexpr int SIZE_MAX_PIXELS = 16384;

// Leaves only by throwing, so callers carry on without a branch of their own: past its call in
// Run, format is known to be non-null.
[[noreturn]] void OptionError(const std::string& what)
{
    throw JobError(std::string(PROGRAM.name) + ": " + what + ", see --help");
}

int ParseSize(const std::string& text)
{
    int size = 0;
    // The range is tested only once the text has parsed: 1 and 16384 pass, 0 and 16385 are
    // refused.
    if (!ParseInt(text, size) || size < 1 || size > SIZE_MAX_PIXELS)
        OptionError("--size expects a whole number of pixels from 1 to " + std::to_string(SIZE_MAX_PIXELS) +
                    ", found " + QuoteFound(text));
    return size;
}

// The result is compared for equality with the raw elevations of the points file, before any
// scaling or averaging, so it is given in that file's units and not in km.
double ParseNodata(const std::string& text)
{
    double value = 0;
    if (!ParseDecimal(text, value))
        OptionError("--nodata expects a finite number, found " + QuoteFound(text));
    return value;
}

// Returns 0 or throws; the checks run from cheap to costly, so that a wrong argument ends the run
// before ExportJob starts.
int Run(int argc, char** argv)
{
    // argv may be empty or start with a null pointer; the program's fixed name then stands in.
    const std::string invokedAs = argc > 0 && argv[0] ? argv[0] : PROGRAM.name;
    const Arguments args = ParseArguments(
        argc, argv, {{"size", nullptr, true}, {"nodata", nullptr, true}, {"quiet", "q", false}}, PROGRAM);
    // Before anything that reports to it, so that it outlives every thread
    // that does, and its line is cleared before a failure is printed.
    ProgramProgress progress(PROGRAM.name, args.Has("quiet"));
    // Help and version are answered before the operands are counted, so both work without a
    // JOBFILE; help wins when both are given.
    if (args.help) {
        PrintHelp(PROGRAM, invokedAs.c_str());
        return 0;
    }
    if (args.version) {
        PrintVersion(PROGRAM);
        return 0;
    }
    if (args.positional.size() < 2) throw JobError("usage: " + invokedAs + " " + PROGRAM.usage);

    ExportRequest request;
    request.size = ParseSize(args.Value("size", "2048"));
    // Tells a given size from the default: --size 2048 yields the same number as no option, but
    // only the former enlarges a smaller surface.
    request.enlarge = args.Has("size");
    request.producer = std::string(PROGRAM.name) + " " + MESHJOIN_VERSION_TEXT;
    request.nodata = ParseNodata(args.Value("nodata", "-9999"));
    // Operand 0 is JOBFILE, so the outputs start at 1. Each passes its checks before the export
    // begins, so a bad last name stops the run as early as a bad first one.
    for (std::size_t i = 1; i < args.positional.size(); ++i) {
        const std::string& name = args.positional[i];
        const OutputFormat* const format = OutputFormatOf(name);
        if (!format)
            OptionError("cannot tell the format of OUTPUT " + QuoteFound(name) + ": expected " + OutputExtensions());
        // A folder that cannot take it is refused before any mesh is read.
        const OutputFile::Folder folder = OutputFile::FolderFor(name);
        if (folder == OutputFile::Folder::Missing)
            throw JobError(std::string(PROGRAM.name) + ": OUTPUT " + QuoteFound(name) + " is in a folder that does not exist");
        if (folder == OutputFile::Folder::Closed)
            throw JobError(std::string(PROGRAM.name) + ": OUTPUT " + QuoteFound(name) +
                           " is in a folder where no file may be made");
        request.outputs.push_back({name, format, 0});
    }

    request.jobName = args.positional[0];
    request.program = PROGRAM.name;
    // An exception from here skips Done, and progress is destroyed while the stack unwinds towards
    // RunGuarded.
    ExportJob(request);
    progress.Done();
    return 0;
}

}  // namespace

int RunExport(int argc, char** argv)
{
    return RunGuarded(PROGRAM.name, [&] { return Run(argc, argv); });
}
