// Conventions every program shares: its version, --help and --version, and
// how a failure becomes one line on standard error and exit status 1.
#pragma once

#include <functional>
#include <string>

// The version of the programs, as the build sets it.
extern const char* const MESHJOIN_VERSION_TEXT;

struct ProgramInfo {
    const char* name;     // as in "meshjoin 1.2.0"
    const char* usage;    // the usage line(s), without "usage: " and the program
    const char* help;     // what the program does and its options, for --help
};

// Prints the --help text (usage and description) on standard output.
void PrintHelp(const ProgramInfo& info, const char* invokedAs);
// Prints "NAME VERSION" on standard output.
void PrintVersion(const ProgramInfo& info);

// Runs body and returns its exit status. Standard output is flushed at the
// end, and a lost write there is a failure too. A JobError becomes its
// message as one line on standard error (nothing for an empty message) and
// status 1; running out of memory or any other exception becomes
// "NAME: what happened" and status 1.
int RunGuarded(const char* program, const std::function<int()>& body);
