// What long work reports as it goes, for a program to show: stages, units
// expected and done. The core only counts; it never prints. Reports go to the
// one observer a program installs for its run, from any thread, and cost an
// atomic load when there is none.
#pragma once

#include <cstdint>
#include <functional>
#include <iterator>
#include <string>

// What a stage counts: bytes of the input files read, or things (meshes,
// rows, quadrilaterals) named by the stage.
enum class ProgressUnit { Bytes, Count };

class ProgressObserver {
public:
    virtual ~ProgressObserver() = default;
    // A stage begins ("reading meshes"): nothing is done of it yet and
    // expected units are known to come; done, when given, is asked for the
    // units done instead of counting the reports.
    virtual void Stage(const std::string& what, ProgressUnit unit, std::int64_t expected,
                       std::function<std::int64_t()> done) = 0;
    // units more are expected of the stage in hand (once a part of it knows
    // its size).
    virtual void Expect(std::int64_t units) = 0;
    // units more are done. Called often, from several threads: it must cost
    // next to nothing.
    virtual void Advance(std::int64_t units) = 0;
};

// Installs observer for every report from now on (nullptr: none). The
// caller keeps it alive until it installs another.
void ObserveProgress(ProgressObserver* observer);

// The reports: to the observer installed, if any.
void ProgressStage(const std::string& what, ProgressUnit unit = ProgressUnit::Count, std::int64_t expected = 0,
                   std::function<std::int64_t()> done = {});
void ProgressExpect(std::int64_t units);
void ProgressAdvance(std::int64_t units);

// Installs an observer for a scope and the one before it again at its end.
class ProgressScope {
public:
    explicit ProgressScope(ProgressObserver* observer);
    ~ProgressScope();
    ProgressScope(const ProgressScope&) = delete;
    ProgressScope& operator=(const ProgressScope&) = delete;

private:
    ProgressObserver* before_;
};

// The stage of writing outputs (each with a name): "writing a.tif, a.png".
template <class Outputs>
std::string WritingStage(const Outputs& outputs)
{
    std::string stage = "writing";
    for (const auto& out : outputs) stage += (&out == &*std::begin(outputs) ? " " : ", ") + out.name;
    return stage;
}
