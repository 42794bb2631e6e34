// One big mesh on every worker: a 1 m zip read a band at a time, its files
// parsed and its point lines made side by side, and 10 m meshes whose lines
// are made in chunks of rows on the workers, give the bytes (outputs,
// report, messages) of a run on one processor, and the refusal a reading one
// file at a time meets first.
#include <gtest/gtest.h>

#include <dirent.h>
#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "model/grid.hpp"
#include "model/holes.hpp"
#include "test_support.hpp"
#include "synthetic_dem.hpp"

namespace {

std::set<std::string> Names(const std::string& dir)
{
    std::set<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
        ::closedir(d);
    }
    return names;
}

// What a run leaves: its status, report and messages, and every file of the
// folder with its bytes.
struct Outcome {
    RunResult result;
    std::vector<std::pair<std::string, std::string>> files;
};

Outcome RunIn(const TempDir& dir, const std::string& job, const std::set<std::string>& inputs)
{
    Outcome o{RunInProcess(job), {}};
    for (const std::string& name : Names(dir.path()))
        if (!inputs.count(name)) o.files.emplace_back(name, ReadFile(dir / name));
    for (const auto& [name, bytes] : o.files) std::remove((dir / name).c_str());
    return o;
}

std::string Bytes(const Outcome& o, const std::string& name)
{
    for (const auto& [file, bytes] : o.files)
        if (file == name) return bytes;
    return {};
}

void ExpectSame(const Outcome& one, const Outcome& many)
{
    EXPECT_EQ(one.result.status, many.result.status);
    EXPECT_EQ(one.result.out, many.result.out);
    EXPECT_EQ(one.result.err, many.result.err);
    ASSERT_EQ(one.files.size(), many.files.size());
    for (std::size_t f = 0; f < one.files.size(); ++f) {
        EXPECT_EQ(one.files[f].first, many.files[f].first);
        EXPECT_TRUE(one.files[f].second == many.files[f].second) << one.files[f].first << " differs";
    }
}

// The run of job on one processor and on all, which must leave the same:
// the latter.
Outcome OnOneAndOnAll(const TempDir& dir, const std::string& job, const std::set<std::string>& inputs)
{
    Outcome one;
    {
        OneProcessor processor;
        EXPECT_TRUE(processor.ok());
        one = RunIn(dir, job, inputs);
    }
    Outcome many = RunIn(dir, job, inputs);
    ExpectSame(one, many);
    return many;
}

}  // namespace

// A 1 m zip of 30 files in an order that is not the bands' (north to south),
// with sea cells and the rows past each file's list without a value, run with
// a step that keeps more cells than BAND_CELLS (read a band at a time): on
// one processor and on all, alone (read once), with a plan of holes and a surface
// written during the run, and with two broken files, the first in the zip's
// order in a southern band, the other the zip's last in the northern band.
TEST(BandWorkers, OneMetreZipOfManyFilesOnOneProcessorAndOnAll)
{
    const std::vector<int> present = {55, 0,  99, 44, 9,  90, 21, 37, 62, 78, 13, 86, 50, 5,  94,
                                      31, 48, 67, 72, 26, 83, 19, 40, 58, 64, 3,  97, 35, 11, 92};
    DemOptions options;
    options.count = 1125 * 10;  // the 10 northern rows of each file
    options.seaLevel = 2500;
    options.oneMetre = true;
    TempDir dir;
    const std::string code6 = "533945";
    std::vector<std::pair<std::string, std::string>> members;
    for (int rc : present) {
        const std::string code = code6 + std::to_string(rc / 10) + std::to_string(rc % 10);
        members.emplace_back(DemFileName(code, true), SyntheticDem(code, options));
    }
    // Files 00 (the zip's second) and 92 (its last) broken: a tuple spoilt.
    std::vector<std::pair<std::string, std::string>> brokenMembers = members;
    for (std::size_t k : {std::size_t{1}, present.size() - 1}) {
        std::string& text = brokenMembers[k].second;
        text.insert(text.find(',', text.find("<gml:tupleList>")) + 1, "x");
    }
    const std::string zip = dir / DemZipName(code6, KIND_DEM1_ZIP), brokenZip = dir / "broken.zip";
    WriteZip(zip, members);
    WriteZip(brokenZip, brokenMembers);
    const std::string job = dir / "job.txt";
    const std::set<std::string> inputs = {"job.txt", DemZipName(code6, KIND_DEM1_ZIP), "broken.zip"};
    ASSERT_GT(std::int64_t{2250} * 1500, BAND_CELLS);  // kept with step 5

    struct Case {
        const char* what;
        std::string file, settings;
        bool refused;
    };
    const std::vector<Case> cases = {
        {"alone", zip, "step 5\n", false},
        {"holes planned, a surface written during the run", zip,
         "step 5\nfill 30 sea\norphans drop\noutput " + dir / "s.vtu\n", false},
        {"two broken files", brokenZip, "step 5\n", true},
        {"two broken files, holes planned", brokenZip, "step 5\norphans drop\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(job, "1 1 1\n" + c.file + " 1 1\n" + code6 + "\n" + dir / "points.txt\n" + dir / "quads.txt\n" +
                           dir / "counts.txt\n" + c.settings);
        const Outcome many = OnOneAndOnAll(dir, job, inputs);
        if (c.refused) {
            EXPECT_EQ(many.result.status, 1);
            // The zip's first broken file in its order, though its band is read
            // after the other's; nothing left behind.
            EXPECT_EQ(many.result.err.rfind(brokenZip + "(" + DemFileName(code6 + "00", true) + "):", 0), 0u)
                << many.result.err;
            EXPECT_TRUE(many.files.empty());
        } else {
            EXPECT_EQ(many.result.status, 0) << many.result.err;
            EXPECT_EQ(many.files.size(), c.settings.find("output") != std::string::npos ? 4u : 3u);
            EXPECT_GT(Lines(Bytes(many, "points.txt")).size(), 5000u);
        }
    }
}

// Three 10 m meshes, each made in many chunks of rows: with a no-data value,
// and with holes planned, on one processor and on all.
TEST(BandWorkers, TenMetreMeshesInChunksOnOneProcessorAndOnAll)
{
    TempDir dir;
    const std::vector<std::string> codes = {"533945", "533946", "533947"};
    DemOptions options;
    options.seaLevel = 2000;
    options.start = 1125 * 100;
    options.count = 1125 * 300;
    std::string table;
    std::set<std::string> inputs = {"job.txt"};
    for (std::size_t k = 0; k < codes.size(); ++k) {
        const std::string name = DemFileName(codes[k]);
        WriteFile(dir / name, SyntheticDem(codes[k], options));
        inputs.insert(name);
        table += dir / name + " " + std::to_string(k + 1) + " 1\n";
    }
    const std::string job = dir / "job.txt";
    for (const std::string settings : {"nodata 120.5\n", "fill 100 sea\norphans drop\n"}) {
        SCOPED_TRACE(settings);
        WriteFile(job, "3 3 1\n" + table + codes[0] + "\n" + dir / "points.txt\n" + dir / "quads.txt\n" +
                           dir / "counts.txt\n" + settings);
        const Outcome many = OnOneAndOnAll(dir, job, inputs);
        EXPECT_EQ(many.result.status, 0) << many.result.err;
        ASSERT_EQ(many.files.size(), 3u);
        EXPECT_GT(Lines(Bytes(many, "points.txt")).size(), 100000u);
    }
}
