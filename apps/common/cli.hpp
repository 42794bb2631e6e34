// Conventions every program shares: its version, --help and --version, and
// how a failure becomes one line on standard error and exit status 1.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

// The version of the programs, as the build sets it.
extern const char* const MESHJOIN_VERSION_TEXT;

struct ProgramInfo {
    const char* name;     // as in "meshjoin 1.2.0"
    const char* usage;    // the usage line(s), without "usage: " and the program
    const char* help;     // what the program does and its options, for --help
};

// Makes a write to a pipe or FIFO whose reader has gone, and a write beyond
// the file size limit (ulimit -f), fail with an error (reported as "Cannot
// write NAME", with every temporary output removed) instead of ending the
// process on the spot. Called first by every main.
void IgnoreWriteSignals();

// Makes SIGINT, SIGTERM and SIGHUP stop a run as a failure stops it: every
// temporary file goes and the outputs stay as they were (or, for a signal
// that comes once the outputs are being put in place, the new set is put in
// place whole first, and the run has succeeded). The first such signal asks
// the run to stop (RequestStop, looked at by the library's loops and before
// the install); a second one, for a run that does not stop (waiting on a FIFO, say), removes
// the named temporaries and ends the process at once. A signal ignored when
// the program started (nohup, a background job) stays ignored. Called by
// every main that writes outputs, before any thread starts: the signals are
// taken by a thread of their own (sigwaitinfo), blocked everywhere else.
void HandleStopSignals();
// The end of such a main: status as it is, or for a run asked to stop, the
// signal raised again with its default action, so that the caller sees the
// process ended by it (a shell shows status 128 + N); 128 + N should that
// not end it. A stop noted once the outputs are in place (Installed) stops
// nothing: the status is the run's.
int EndOfRun(int status);

// Prints the --help text (usage and description) on standard output.
void PrintHelp(const ProgramInfo& info, const char* invokedAs);
// Prints "NAME VERSION" on standard output.
void PrintVersion(const ProgramInfo& info);

// Runs body and returns its exit status. Standard output is flushed at the
// end, and a lost write there is a failure too. A JobError becomes its
// message as one line on standard error (nothing for an empty message) and
// status 1; running out of memory or any other exception becomes
// "NAME: what happened" and status 1. A run asked to stop by a signal
// (StopSignal) ends with status 128 + N, whatever it failed with, and prints
// nothing more.
int RunGuarded(const char* program, const std::function<int()>& body);

// One option a program takes: "--name VALUE" or "--name=VALUE" (or the short
// form "-x VALUE") when it takes a value, "--name" alone otherwise.
struct OptionRule {
    const char* longName;   // without the dashes: "points"
    const char* shortName;  // without the dash: "o"; nullptr for none
    bool takesValue;
};

struct Arguments {
    bool help = false;      // --help was given
    bool version = false;   // --version was given
    std::vector<std::pair<std::string, std::string>> options;  // long name, value ("" for a flag), in order
    std::vector<std::string> positional;

    // The value of the last --name given, or fallback.
    std::string Value(const std::string& longName, const std::string& fallback = {}) const;
    bool Has(const std::string& longName) const;
};

// Reads argv[1..] against rules (--help and --version are always known). An
// argument "--" ends the options; "-" alone is positional. An unknown option
// or one without its value throws JobError "NAME: ..., see --help".
Arguments ParseArguments(int argc, char** argv, const std::vector<OptionRule>& rules, const ProgramInfo& info);
