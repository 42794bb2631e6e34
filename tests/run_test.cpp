// Tests of the run as a library (run/job_run.hpp): driven without the
// program, it goes through its stages in order, tells its observer the report
// that meshjoin prints, and writes nothing to the standard streams itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/job_error.hpp"
#include "run/job_run.hpp"
#include "test_support.hpp"

namespace {

// What the run told: its stages, its report and its notes.
class Recorder : public RunObserver {
public:
    void Stage(RunStage stage) override { stages.push_back(RunStageName(stage)); }
    void Report(const std::string& lines) override { report += lines; }
    void Notes(const std::vector<std::string>& lines) override { notes.insert(notes.end(), lines.begin(), lines.end()); }

    std::vector<std::string> stages;
    std::string report;
    std::vector<std::string> notes;
};

struct RunCase {
    const char* name;
    bool meshPresent;   // the second mesh's file exists
    std::vector<std::string> stages;
};

class JobRunStages : public ::testing::TestWithParam<RunCase> {};

TEST_P(JobRunStages, TellsTheObserverWhatTheProgramPrints)
{
    const RunCase& c = GetParam();
    TempDir dir;
    WriteMesh(dir, "533945");
    if (c.meshPresent) WriteMesh(dir, "533946");
    const std::string job = dir / "job.txt";
    WriteFile(job, JobText({dir / "533945.mesh 1 1", dir / "533946.mesh 2 1"}, 2, 1, "533945", dir) +
                       "output " + (dir / "s.vtu") + "\n");

    Recorder recorder;
    bool failed = false;
    {
        Capture out(std::cout);
        Capture err(std::cerr);
        try {
            RunJobFile(job, RunOptions{}, recorder);
        } catch (const JobError&) {
            failed = true;
        }
        EXPECT_EQ(out.str(), "");
        EXPECT_EQ(err.str(), "");
    }
    EXPECT_EQ(recorder.stages, c.stages);
    EXPECT_EQ(failed, !c.meshPresent);
    EXPECT_EQ(Exists(dir / "counts.txt"), c.meshPresent);
    EXPECT_EQ(Exists(dir / "s.vtu"), c.meshPresent);
    EXPECT_TRUE(recorder.notes.empty());

    // The program prints the report as the run told it, and nothing else.
    const RunResult program = RunInProcess(job);
    EXPECT_EQ(program.status, c.meshPresent ? 0 : 1);
    EXPECT_EQ(program.out, recorder.report);
}

INSTANTIATE_TEST_SUITE_P(
    Library, JobRunStages,
    ::testing::Values(RunCase{"complete", true, {"plan", "number", "read", "quadrilaterals", "sinks", "install"}},
                      RunCase{"mesh_missing", false, {"plan"}}),
    [](const ::testing::TestParamInfo<RunCase>& p) { return std::string(p.param.name); });

}  // namespace
