// Progress of a long export on a terminal: one line, rewritten in place and
// cleared at the end, shown only when it is asked to (standard error is a
// terminal) and the work has gone on for more than a second. It goes to the
// file descriptor directly, never through the C++ streams, so that it never
// mixes with what a caller captures there. Any thread may report.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

class Progress {
public:
    // Seconds from any fixed start.
    using Clock = std::function<double()>;

    // total: the units of the whole work; shown: whether to show anything.
    Progress(int fd, bool shown, std::int64_t total, Clock clock = SteadySeconds);
    // Clears the line if one was shown.
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // count more units are done.
    void Advance(std::int64_t count);
    // The work now in hand, as the line names it ("reading", "writing").
    void Stage(const char* stage);
    // Clears the line if one was shown.
    void Done();

    static double SteadySeconds();

private:
    void Show();  // with mutex_ held
    void Put(const std::string& text);

    std::mutex mutex_;
    int fd_;
    bool shown_;
    std::int64_t total_;
    std::int64_t done_ = 0;
    const char* stage_ = "reading";
    Clock clock_;
    double start_;
    double last_ = -1;   // when the line was last written
    bool showing_ = false;
};
