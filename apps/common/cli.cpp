// Program conventions: version, help and the mapping of failures.
#include "cli.hpp"

#include <csignal>
#include <iostream>
#include <new>
#include <thread>

#include <pthread.h>
#include <unistd.h>

#include "base/file_io.hpp"
#include "base/job_error.hpp"
#include "base/run_stop.hpp"

#ifndef MESHJOIN_VERSION
#error "MESHJOIN_VERSION must be set by the build"
#endif

const char* const MESHJOIN_VERSION_TEXT = MESHJOIN_VERSION;

void IgnoreWriteSignals()
{
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

namespace {

// Ends the process by signal as its default action would, from any thread.
[[noreturn]] void RaiseAgain(int signal)
{
    std::signal(signal, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
}

}  // namespace

void HandleStopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction was {};
        if (::sigaction(signal, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
        sigaddset(&set, signal);
    }
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);  // inherited by every thread started later
    std::thread([set] {
        for (bool asked = false;;) {
            const int signal = ::sigwaitinfo(&set, nullptr);
            if (signal <= 0) continue;  // interrupted
            if (!asked) {
                asked = true;
                RequestStop(signal);
                continue;
            }
            RemoveNamedTemporaries();
            RaiseAgain(signal);
        }
    }).detach();
}

int EndOfRun(int status)
{
    const int signal = StopSignal();
    if (signal == 0 || Installed()) return status;  // a stop after the install is one after the end
    std::cout.flush();
    RaiseAgain(signal);
}

void PrintHelp(const ProgramInfo& info, const char* invokedAs)
{
    std::cout << "usage: " << (invokedAs ? invokedAs : info.name) << ' ' << info.usage << "\n\n" << info.help;
}

void PrintVersion(const ProgramInfo& info) { std::cout << info.name << ' ' << MESHJOIN_VERSION_TEXT << '\n'; }

int RunGuarded(const char* program, const std::function<int()>& body)
{
    std::cout.clear();  // a run in process starts afresh after a failed one
    ForgetInstalled();
    // A stop asked for once the outputs are in place comes too late to
    // stop anything: the run has succeeded, or fails for its own reason.
    const auto stopped = [] { return StopSignal() != 0 && !Installed(); };
    try {
        const int status = body();
        // What a program prints on standard output is part of its work: a
        // lost write there is a failure too.
        if (!std::cout.flush()) throw JobError("Cannot write standard output");
        return stopped() ? 128 + StopSignal() : status;
    } catch (const JobError& e) {
        std::cout.flush();
        // A run asked to stop fails as it may; that is no news to its user.
        if (stopped()) return 128 + StopSignal();
        if (*e.what() != '\0') std::cerr << e.what() << std::endl;
    } catch (const std::bad_alloc&) {
        std::cout.flush();
        if (stopped()) return 128 + StopSignal();
        std::cerr << program << ": out of memory" << std::endl;
    } catch (const std::exception& e) {
        std::cout.flush();
        if (stopped()) return 128 + StopSignal();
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
