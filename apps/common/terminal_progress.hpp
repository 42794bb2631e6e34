// The progress line of a program on a terminal: the stage in hand, how far
// it is (a percentage and the units done of those expected) and an estimate
// of the time the stage has left, e.g.
//   meshjoin: reading meshes 45% (86.9 of 193.1 MB), about 0:23 left
// One line, rewritten in place at most ten times a second (and when a stage
// begins) and cleared at the end or before any other message. Nothing is
// shown in the first second (MESHJOIN_PROGRESS_AFTER seconds), so a short
// run looks as it always did. It goes to the file descriptor
// directly, never through the C++ streams, so that it never mixes with what
// a caller captures there. Reports come from any thread (ProgressObserver);
// the line is drawn by a thread of its own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/progress.hpp"

class TerminalProgress : public ProgressObserver {
public:
    // Seconds from any fixed start.
    using Clock = std::function<double()>;

    // program: the line's first word; shown: whether to show anything at
    // all; after: seconds before anything is shown. With drawer, a thread
    // redraws the line; without, Tick() does.
    TerminalProgress(std::string program, int fd, bool shown, double after = 1.0, bool drawer = true,
                     Clock clock = SteadySeconds);
    // Clears the line if one is shown.
    ~TerminalProgress() override;
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;

    // Whether a program shows progress on standard error: it is a terminal
    // and --quiet was not given.
    static bool OnStandardError(bool quiet);
    // Seconds before the line is shown: MESHJOIN_PROGRESS_AFTER when it is
    // a number from 0 to 3600, else 1.
    static double ShowAfter();
    static double SteadySeconds();

    void Stage(const std::string& what, ProgressUnit unit, std::int64_t expected,
               std::function<std::int64_t()> done) override;
    void Expect(std::int64_t units) override { expected_.fetch_add(units, std::memory_order_relaxed); }
    void Advance(std::int64_t units) override { done_.fetch_add(units, std::memory_order_relaxed); }

    // Runs write (a message of the caller's on the same terminal) with the
    // line cleared; the line comes back at the next redraw.
    void Message(const std::function<void()>& write);
    // The same for a write to standard output, which shares the line's
    // terminal only when it is one.
    void Report(const std::function<void()>& write);
    // Clears the line for good: nothing is shown from now on.
    void Done();
    // Redraws the line if it is due.
    void Tick();

    // The line for the stage in hand at time now, without the control
    // characters.
    std::string Line(double now);

private:
    void Draw();   // with mutex_ held
    void Clear();  // with mutex_ held
    void Put(const std::string& text);

    const std::string program_;
    const int fd_;
    bool shown_;
    const Clock clock_;
    const double start_;
    const double after_;
    const bool sharedOutput_;  // standard output is a terminal too
    std::mutex mutex_;
    std::string stage_;
    ProgressUnit unit_ = ProgressUnit::Count;
    std::function<std::int64_t()> poll_;
    double stageStart_;
    std::atomic<std::int64_t> expected_{0};
    std::atomic<std::int64_t> done_{0};
    bool showing_ = false;  // a line is on the terminal
    bool stop_ = false;
    std::condition_variable wake_;
    std::thread drawer_;  // last: it starts once everything above is ready
};

// A program's progress on standard error, installed for the reports while it
// lives: shown on a terminal unless quiet.
class ProgramProgress : public TerminalProgress {
public:
    ProgramProgress(const char* program, bool quiet);

private:
    ProgressScope observing_;
};
