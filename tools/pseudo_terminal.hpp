// A program run with its standard error on a new pseudo-terminal, as on a
// user's terminal, and its standard output into a pipe: for the tests and
// the benchmark of progress on a terminal. Link with util (openpty).
#pragma once

#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

struct TerminalRun {
    int status = -1;       // exit status; -1 when it did not exit or could not start
    std::string out;       // standard output
    std::string terminal;  // what came on the terminal: standard error
    double cpuSeconds = 0; // user and system time of the program
};

// Runs args (args[0] a program's path) with the environment assignments env
// ("NAME=VALUE") added; standard input is /dev/null.
inline TerminalRun RunOnTerminal(const std::vector<std::string>& args, const std::vector<std::string>& env = {})
{
    TerminalRun run;
    int master = -1, slave = -1, out[2];
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return run;
    if (::pipe(out) != 0) {
        ::close(master);
        ::close(slave);
        return run;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(slave, STDERR_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        const int none = ::open("/dev/null", O_RDONLY);
        ::dup2(none, STDIN_FILENO);
        for (const int fd : {master, slave, out[0], out[1], none}) ::close(fd);
        for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(slave);
    ::close(out[1]);
    // Both to their ends: reading the terminal fails once the program has
    // closed its side.
    pollfd fds[2] = {{master, POLLIN, 0}, {out[0], POLLIN, 0}};
    std::string* into[2] = {&run.terminal, &run.out};
    for (int open = 2; open > 0;) {
        if (::poll(fds, 2, -1) < 0) break;
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || fds[k].revents == 0) continue;
            char buffer[4096];
            const ssize_t got = ::read(fds[k].fd, buffer, sizeof buffer);
            if (got > 0) {
                into[k]->append(buffer, static_cast<std::size_t>(got));
                continue;
            }
            ::close(fds[k].fd);
            fds[k].fd = -1;
            --open;
        }
    }
    for (const pollfd& p : fds)
        if (p.fd >= 0) ::close(p.fd);
    int status = 0;
    struct rusage usage {};
    if (pid > 0) ::wait4(pid, &status, 0, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    run.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    run.status = pid > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}
