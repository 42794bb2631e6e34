// Benchmarks' child processes: one command run with its standard output
// redirected, optionally pinned to a set of CPUs, timed by the wall clock,
// with its CPU times and peak memory.
#pragma once

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

struct Child {
    double seconds;       // wall time
    double user, system;  // CPU seconds
    long maxrssKiB;       // peak resident memory
};

// The child Spawn waits for (0: none), and whether a stop (Ctrl-C, a kill)
// reached the benchmark: ForwardStops' handler passes it on to the child,
// and Spawn then ends the benchmark by std::exit, so that its atexit
// handlers (a scratch folder's removal) still run.
inline std::atomic<pid_t> spawnedChild{0};
inline volatile std::sig_atomic_t spawnStopped = 0;

inline void StopSpawned(int)
{
    spawnStopped = 1;
    const pid_t child = spawnedChild.load();
    if (child > 0) kill(child, SIGTERM);
}

// Routes SIGINT, SIGTERM and SIGHUP through StopSpawned.
inline void ForwardStops()
{
    struct sigaction action {};
    action.sa_handler = StopSpawned;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

// The CPUs a child may run on, as taskset -c gives them; empty: any.
using CpuList = std::vector<int>;

// Runs args (args[0] looked up on PATH) with standard output to outPath,
// pinned to cpus (set in the child before it starts the command, so the
// command sees them as its own from its first instruction, as under
// taskset); ends the benchmark when the command fails or a stop came.
inline Child Spawn(const std::vector<std::string>& args, const std::string& outPath = "/dev/null",
                   const CpuList& cpus = {})
{
    using Clock = std::chrono::steady_clock;
    if (spawnStopped) {
        std::cerr << "benchmark: stopped\n";
        std::exit(1);
    }
    std::fflush(stdout);
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (!cpus.empty()) {
            cpu_set_t set;
            CPU_ZERO(&set);
            for (const int cpu : cpus) CPU_SET(cpu, &set);
            if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(126);
        }
        if (!std::freopen(outPath.c_str(), "w", stdout)) _exit(127);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    spawnedChild = pid;
    if (spawnStopped) kill(pid, SIGTERM);  // the stop came before the child was known
    int status = 0;
    struct rusage usage {};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    spawnedChild = 0;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::cerr << "benchmark: " << args[0] << (spawnStopped ? " stopped\n" : " failed\n");
        std::exit(1);
    }
    const auto cpu = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return {seconds, cpu(usage.ru_utime), cpu(usage.ru_stime), usage.ru_maxrss};
}

inline double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The wall times of runs of one command and the largest peak among them.
struct Timed {
    std::vector<double> seconds;
    long maxrssKiB = 0;
};

// Runs meshjoin on job (meshjoin names its outputs as the job does) and adds
// the run to timed.
inline void TimeRun(const std::string& meshjoin, const std::string& job, Timed& timed)
{
    const Child c = Spawn({meshjoin, job});
    timed.seconds.push_back(c.seconds);
    timed.maxrssKiB = std::max(timed.maxrssKiB, c.maxrssKiB);
}

// The arguments of a benchmark of meshjoin and meshjoin-export:
// [MESHJOIN EXPORT] [N ...]. The two programs, when given, replace
// meshjoin and exporter (made absolute); returns the numbers, or defaults
// when there are none.
inline std::vector<int> BenchArguments(int argc, char** argv, std::string& meshjoin, std::string& exporter,
                                       std::vector<int> defaults)
{
    int first = 1;
    if (argc >= 3 && !std::isdigit(static_cast<unsigned char>(argv[1][0]))) {
        meshjoin = std::filesystem::absolute(argv[1]).string();
        exporter = std::filesystem::absolute(argv[2]).string();
        first = 3;
    }
    std::vector<int> numbers;
    for (int i = first; i < argc; ++i) numbers.push_back(std::atoi(argv[i]));
    return numbers.empty() ? defaults : numbers;
}
