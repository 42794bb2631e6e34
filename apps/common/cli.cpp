// Program conventions: version, help and the mapping of failures.
#include "cli.hpp"

#include <csignal>
#include <iostream>
#include <new>

#include "job_error.hpp"

#ifndef MESHJOIN_VERSION
#error "MESHJOIN_VERSION must be set by the build"
#endif

const char* const MESHJOIN_VERSION_TEXT = MESHJOIN_VERSION;

void IgnoreWriteSignals()
{
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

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

std::string Arguments::Value(const std::string& longName, const std::string& fallback) const
{
    for (auto it = options.rbegin(); it != options.rend(); ++it)
        if (it->first == longName) return it->second;
    return fallback;
}

bool Arguments::Has(const std::string& longName) const
{
    for (const auto& option : options)
        if (option.first == longName) return true;
    return false;
}

Arguments ParseArguments(int argc, char** argv, const std::vector<OptionRule>& rules, const ProgramInfo& info)
{
    Arguments args;
    const auto fail = [&](const std::string& what) {
        throw JobError(std::string(info.name) + ": " + what + ", see --help");
    };
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            args.positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "--help") {
            args.help = true;
            continue;
        }
        if (arg == "--version") {
            args.version = true;
            continue;
        }
        const bool isLong = arg[1] == '-';
        const std::size_t eq = isLong ? arg.find('=') : std::string::npos;
        const std::string name = arg.substr(isLong ? 2 : 1, eq == std::string::npos ? std::string::npos : eq - 2);
        const OptionRule* rule = nullptr;
        for (const OptionRule& s : rules)
            if (isLong ? name == s.longName : (s.shortName && name == s.shortName)) rule = &s;
        if (!rule) fail("unknown option '" + arg + "'");
        std::string value;
        if (eq != std::string::npos) {
            if (!rule->takesValue) fail("option '--" + name + "' takes no value");
            value = arg.substr(eq + 1);
        } else if (rule->takesValue) {
            if (i + 1 >= argc) fail("option '" + arg + "' needs a value");
            value = argv[++i];
        }
        args.options.emplace_back(rule->longName, value);
    }
    return args;
}
