// Program conventions: version, help and the mapping of failures.
#include "cli.hpp"

#include <iostream>
#include <new>

#include "job_error.hpp"

#ifndef MESHJOIN_VERSION
#error "MESHJOIN_VERSION must be set by the build"
#endif

const char* const MESHJOIN_VERSION_TEXT = MESHJOIN_VERSION;

void PrintHelp(const ProgramInfo& info, const char* invokedAs)
{
    std::cout << "usage: " << (invokedAs ? invokedAs : info.name) << ' ' << info.usage << "\n\n" << info.help;
}

void PrintVersion(const ProgramInfo& info) { std::cout << info.name << ' ' << MESHJOIN_VERSION_TEXT << '\n'; }

int RunGuarded(const char* program, const std::function<int()>& body)
{
    std::cout.clear();  // a run in process starts afresh after a failed one
    try {
        const int status = body();
        // What a program prints on standard output is part of its work: a
        // lost write there is a failure too.
        if (!std::cout.flush()) throw JobError("Cannot write standard output");
        return status;
    } catch (const JobError& e) {
        std::cout.flush();
        if (*e.what() != '\0') std::cerr << e.what() << std::endl;
    } catch (const std::bad_alloc&) {
        std::cout.flush();
        std::cerr << program << ": out of memory" << std::endl;
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << program << ": " << e.what() << std::endl;
    }
    return 1;
}
