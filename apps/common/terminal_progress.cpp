// The progress line on a terminal, drawn by a thread of its own.
#include "terminal_progress.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>

#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr double ESTIMATE_SECONDS = 1.0;  // a stage's rate is known after
constexpr auto REDRAW = std::chrono::milliseconds(100);  // the line is rewritten at most this often

std::string Megabytes(std::int64_t bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1e6);
    return text;
}

std::string Duration(double seconds)
{
    // Rounds to the nearest second, so 23.4 gives 0:23; from an hour on, 3725 gives 1:02:05.
    const long s = static_cast<long>(seconds + 0.5);
    char text[32];
    if (s >= 3600) std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

}  // namespace

double TerminalProgress::SteadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool TerminalProgress::OnStandardError(bool quiet) { return !quiet && ::isatty(STDERR_FILENO) == 1; }

double TerminalProgress::ShowAfter()
{
    const char* text = std::getenv("MESHJOIN_PROGRESS_AFTER");
    if (!text || !*text) return 1.0;
    char* end = nullptr;
    const double seconds = std::strtod(text, &end);
    // The whole text must be a number in range: "0" shows the line at once, while "5s", "-1" and
    // "nan" (which fails both comparisons) fall back to 1.
    return *end == '\0' && seconds >= 0 && seconds <= 3600 ? seconds : 1.0;
}

// clock_ is declared before start_, and stageStart_ after start_, so the initialisers may use one
// another; the clock parameter itself is moved from by then.
TerminalProgress::TerminalProgress(std::string program, int fd, bool shown, double after, bool drawer, Clock clock)
    : program_(std::move(program)), fd_(fd), shown_(shown), clock_(std::move(clock)), start_(clock_()),
      after_(after), sharedOutput_(::isatty(STDOUT_FILENO) == 1), stageStart_(start_)
{
    if (!shown_ || !drawer) return;
    try {
        drawer_ = std::thread([this] {
            std::unique_lock<std::mutex> lock(mutex_);
            while (!stop_) {
                // wait_for gives up mutex_ while it waits, which lets Stage, Message and Done in.
                // Done may have run meanwhile, hence the second look at stop_; an early wake-up
                // costs one extra redraw.
                wake_.wait_for(lock, REDRAW);
                if (!stop_) Draw();
            }
        });
    } catch (const std::system_error&) {
        // No thread to be had: the work goes on without its line.
    }
}

TerminalProgress::~TerminalProgress() { Done(); }

void TerminalProgress::Stage(const std::string& what, ProgressUnit unit, std::int64_t expected,
                             std::function<std::int64_t()> done)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    stage_ = what;
    unit_ = unit;
    // Draw calls this function with mutex_ held, mostly from the drawer thread. It must bear that,
    // must not call back into a method that locks, and what it refers to must live until the next
    // Stage.
    poll_ = std::move(done);
    stageStart_ = clock_();
    expected_.store(expected, std::memory_order_relaxed);
    // Advance adds to this counter without the mutex, so the reports of one stage should be over
    // before the next begins, or they count towards the new one.
    done_.store(0, std::memory_order_relaxed);
    // A stage is shown as it begins (a few times a run: no cost).
    Draw();
}

// The mutex is held throughout write, so no redraw can land in the middle of the message. For the
// same reason write must not call Stage, Message, Tick or Done: the mutex is not recursive.
void TerminalProgress::Message(const std::function<void()>& write)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    Clear();
    write();
}

void TerminalProgress::Report(const std::function<void()>& write)
{
    if (sharedOutput_) Message(write);
    else write();
}

void TerminalProgress::Done()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        Clear();
        stop_ = true;
        shown_ = false;
    }
    // The lock is released before the join, since the drawer needs mutex_ to come back from its
    // wait and see stop_. A second call, such as the destructor's, finds nothing left to join.
    wake_.notify_all();
    if (drawer_.joinable() && drawer_.get_id() != std::this_thread::get_id()) drawer_.join();
}

void TerminalProgress::Tick()
{
    const std::lock_guard<std::mutex> lock(mutex_);
    Draw();
}

// Takes no lock: Draw calls it with mutex_ held, which guards stage_, unit_ and poll_.
std::string TerminalProgress::Line(double now)
{
    const std::int64_t expected = expected_.load(std::memory_order_relaxed);
    const std::int64_t done = poll_ ? poll_() : done_.load(std::memory_order_relaxed);
    std::string line = program_ + ": " + stage_;
    const bool bytes = unit_ == ProgressUnit::Bytes;
    if (expected <= 0) {
        if (done > 0) line += bytes ? " (" + Megabytes(done) + " MB)" : " (" + std::to_string(done) + ")";
        return line;
    }
    // More may be done than was expected; the cap keeps the percentage at 100. The division rounds
    // down, so 100% appears only when everything expected is done.
    const std::int64_t shown = done < expected ? done : expected;
    line += " " + std::to_string(shown * 100 / expected) + "% (" +
            (bytes ? Megabytes(shown) + " of " + Megabytes(expected) + " MB)"
                   : std::to_string(shown) + " of " + std::to_string(expected) + ")");
    const double elapsed = now - stageStart_;
    // Assumes the rest goes at the stage's average rate: 86.9 of 193.1 MB after 19 seconds leaves
    // 106.2 MB, 19 * 106.2 / 86.9 = 23.2 seconds, shown as 0:23.
    if (shown > 0 && shown < expected && elapsed >= ESTIMATE_SECONDS)
        line += ", about " + Duration(elapsed * static_cast<double>(expected - shown) / static_cast<double>(shown)) +
                " left";
    return line;
}

void TerminalProgress::Draw()
{
    if (!shown_ || stage_.empty()) return;
    const double now = clock_();
    if (now - start_ < after_) return;
    std::string line = Line(now);
    // A line longer than the terminal would wrap, and \r would not go back
    // to its start.
    struct winsize size {};
    if (::ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 && line.size() >= size.ws_col)
        line.resize(size.ws_col - 1u);
    // The escape sequence erases from the cursor to the end of the row, which removes the tail of
    // a longer line drawn before.
    Put("\r" + line + "\x1b[K");
    showing_ = true;
}

void TerminalProgress::Clear()
{
    if (!showing_) return;
    showing_ = false;
    Put("\r\x1b[K");
}

void TerminalProgress::Put(const std::string& text)
{
    // A lost progress line is no failure of the work.
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t put = ::write(fd_, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return;
        done += static_cast<std::size_t>(put);
    }
}

// The base is complete before observing_ gets its address, and observing_ is destroyed before the
// base, so the observer is still whole when its scope ends.
ProgramProgress::ProgramProgress(const char* program, bool quiet)
    : TerminalProgress(program, STDERR_FILENO, OnStandardError(quiet), ShowAfter()),
      observing_(OnStandardError(quiet) ? this : nullptr)
{
}
