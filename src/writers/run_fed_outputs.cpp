// The outputs meshjoin feeds in number order as its run goes (see
// run_fed_outputs.hpp).
#include "writers/run_fed_outputs.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "writers/point_pipe.hpp"

bool FedDuringRun(const Job& job, const SurfaceOutput& out)
{
    return out.format->fed && !TinFormatOf(job, out);
}

RunFedOutputs::RunFedOutputs(const Job& job, const std::string& jobName, const JobPlane& plane,
                             const SurfaceLayout& layout, const ArrangementOrigin& origin,
                             const std::vector<SurfaceOutput>& outputs, const std::string& producer,
                             const std::vector<MeshPoints>* known, const PointRecords& records)
    : context_(RunContext(job, jobName, plane, layout, origin, producer, nullptr)), records_(records)
{
    if (known) numbered_.emplace(*known);
    else numbered_.emplace(job.minfo.size());
    context_.numberedMeshes = &*numbered_;
    // An output that cannot be opened fails the run where outputs written
    // after it do: once the text outputs are complete (Finish).
    try {
        for (const SurfaceOutput& out : outputs) {
            writers_.push_back(out.format->fed(out.name, context_));
            if (auto* quads = dynamic_cast<QuadFedWriter*>(writers_.back().get())) quadFed_.push_back(quads);
        }
    } catch (...) {
        openFailure_ = std::current_exception();
        quadFed_.clear();
        writers_.clear();
        return;
    }
    // With no thread to be had, the points are fed once the run is complete.
    feeder_.Spawn([this] { Feed(); });
}

RunFedOutputs::~RunFedOutputs() = default;  // feeder_ cancels and waits for the thread

void RunFedOutputs::Write(std::int64_t first, const std::uint64_t* codes, std::size_t count) const
{
    records_.Write(first, codes, count);
    if (count == 0) return;
    const std::int64_t end = first + static_cast<std::int64_t>(count);
    bool advanced = false;
    {
        const std::lock_guard<std::mutex> lock(lock_);
        if (first == written_ + 1) {
            written_ = end - 1;
            // The runs that now follow on.
            for (auto next = ahead_.begin(); next != ahead_.end() && next->first == written_ + 1;
                 next = ahead_.erase(next))
                written_ = next->second - 1;
            advanced = true;
        } else {
            ahead_.emplace(first, end);
        }
    }
    if (advanced) changed_.notify_all();
}

void RunFedOutputs::Numbered(std::size_t t, const MeshPoints& points, std::int64_t first)
{
    numbered_->Numbered(t, points, first);
}

void RunFedOutputs::Quads(const QuadRun& run)
{
    for (QuadFedWriter* writer : quadFed_) writer->Quads(run);
}

void RunFedOutputs::Cancel()
{
    {
        const std::lock_guard<std::mutex> lock(lock_);
        cancelled_ = true;
    }
    changed_.notify_all();
    for (QuadFedWriter* writer : quadFed_) writer->Cancel();
}

void RunFedOutputs::Feed()
{
    // Nothing is reported: the run's stages count their own work.
    SurfaceProgress quiet;
    try {
        FeedWriters(writers_, quiet, [this](const std::function<PointBatch&()>& take, const std::function<void()>& give) {
            for (std::int64_t first = 1;;) {
                std::int64_t last = 0;  // of the points written
                {
                    std::unique_lock<std::mutex> lock(lock_);
                    changed_.wait(lock, [&] { return cancelled_ || written_ >= first || total_ >= 0; });
                    if (cancelled_) throw Cancelled{};
                    last = written_;
                    if (last < first) {
                        if (total_ != last || !ahead_.empty())
                            throw std::logic_error("the run wrote other points than it counted");
                        return;
                    }
                }
                FeedRecords(records_, first, last, take, give);
                first = last + 1;
            }
        });
    } catch (const Cancelled&) {
    } catch (...) {
        failure_ = std::current_exception();
    }
    // A writer that failed, or a cancel: the quadrilaterals wait no more.
    for (QuadFedWriter* writer : quadFed_) writer->Cancel();
}

void RunFedOutputs::Finish(std::int64_t points)
{
    if (openFailure_) std::rethrow_exception(openFailure_);
    {
        const std::lock_guard<std::mutex> lock(lock_);
        total_ = points;
    }
    changed_.notify_all();
    feeder_.Wait();
    if (failure_) std::rethrow_exception(failure_);
}

std::vector<OutputFile*> RunFedOutputs::Outputs() const
{
    std::vector<OutputFile*> outputs;
    for (const auto& writer : writers_) outputs.push_back(&writer->Output());
    return outputs;
}
