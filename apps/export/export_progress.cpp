// Progress line on a terminal.
#include "export_progress.hpp"

#include <cerrno>
#include <chrono>

#include <unistd.h>

namespace {

// Callers on any thread add to one count under a mutex, and a report redraws a single terminal
// line unless the export is still young or the line was just written. Done, which the destructor
// also calls, wipes that line.
constexpr double QUIET_SECONDS = 1.0;    // nothing is shown before
constexpr double REFRESH_SECONDS = 0.2;  // the line is rewritten at most this often

}  // namespace

double Progress::SteadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A total of zero or less becomes 1, so the percentage never divides by zero. clock_ must stay
// declared before start_, which calls it.
Progress::Progress(int fd, bool shown, std::int64_t total, Clock clock)
    : fd_(fd), shown_(shown), total_(total > 0 ? total : 1), clock_(std::move(clock)), start_(clock_())
{
}

Progress::~Progress() { Done(); }

void Progress::Advance(std::int64_t count)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    done_ += count;
    Show();
}

void Progress::Stage(const char* stage)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    stage_ = stage;
    // Lifts the refresh wait, so a new stage shows at once, though not within the quiet first
    // second.
    last_ = -1;
    Show();
}

void Progress::Show()
{
    if (!shown_) return;
    const double now = clock_();
    if (now - start_ <= QUIET_SECONDS || (last_ >= 0 && now - last_ < REFRESH_SECONDS)) return;
    last_ = now;
    // Rounds down: 999 of 1000 gives 99.
    const std::int64_t percent = done_ >= total_ ? 100 : done_ * 100 / total_;
    Put("\rmeshjoin-export: " + std::string(stage_) + " " + std::to_string(percent) + "%\x1b[K");
    showing_ = true;
}

void Progress::Done()
{
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!showing_) return;
    showing_ = false;
    Put("\r\x1b[K");
}

void Progress::Put(const std::string& text)
{
    // A lost progress line is no failure of the export.
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t put = ::write(fd_, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return;
        done += static_cast<std::size_t>(put);
    }
}
