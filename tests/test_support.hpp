// Test support: temporary directories, captured standard streams, whole runs
// in process and through the binary, and small file helpers.
#pragma once

#include <cstdint>
#include <map>
#include <utility>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <sched.h>

#include "synthetic_mesh.hpp"

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Sets TMPDIR while it lives and puts back what was there before.
class ScopedTmpdir {
public:
    explicit ScopedTmpdir(const std::string& dir);
    ~ScopedTmpdir();
    ScopedTmpdir(const ScopedTmpdir&) = delete;
    ScopedTmpdir& operator=(const ScopedTmpdir&) = delete;

private:
    std::string old_;
    bool hadOld_ = false;
};

// Swaps a stream's buffer for a string buffer while it lives.
class Capture {
public:
    explicit Capture(std::ostream& stream) : stream_(stream), old_(stream.rdbuf(buffer_.rdbuf())) {}
    ~Capture() { stream_.rdbuf(old_); }
    std::string str() const { return buffer_.str(); }

private:
    std::ostream& stream_;
    std::ostringstream buffer_;
    std::streambuf* old_;
};

struct RunResult {
    int status;
    std::string out;
    std::string err;
};

// RunJob in process on the job file, with standard output and error captured.
RunResult RunInProcess(const std::string& jobfile);
RunResult RunInProcessArgs(const std::vector<std::string>& args);
// A program's run function (RunJob, RunPlan, ...) in process on args, which
// start with the program's name, with standard output and error captured.
RunResult RunInProcessWith(int (*run)(int, char**), const std::vector<std::string>& args);

// The built meshjoin binary on the given arguments, through the shell, with
// environment assignments env (such as "TMPDIR=/x") in front.
RunResult RunBinary(const std::vector<std::string>& args, const std::string& env = "");
// As RunBinary, for another built program: binary is its path.
RunResult RunProgram(const std::string& binary, const std::vector<std::string>& args, const std::string& env = "");
// As RunBinary, with standard error sent where standard output goes: out holds
// both in the order they were written, err stays empty.
RunResult RunBinaryMerged(const std::vector<std::string>& args, const std::string& env = "");

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);
bool Exists(const std::string& path);
std::vector<std::string> Lines(const std::string& text);
// text (UTF-8) in Shift_JIS, converted by the C library's iconv.
std::string ToShiftJis(const std::string& text);

// Makes a directory below base whose path has exactly length bytes, in
// components short enough for any file system, and returns its path.
std::string MakeDirOfLength(const std::string& base, std::size_t length);
// Names of the files in dir.
std::vector<std::string> ListDir(const std::string& dir);

// The bytes of zip (without an archive comment) with every member's size, as
// the local and central headers claim it, set to size.
std::string ClaimSize(std::string zip, std::uint32_t size);

// A job description: mesh lines "file m n", reference code, outputs in dir.
std::string JobText(const std::vector<std::string>& meshLines, int maxm, int maxn, const std::string& refmesh,
                    const TempDir& dir);
// Writes SyntheticMesh(code, options) to dir/code.mesh and returns the path.
std::string WriteMesh(const TempDir& dir, const std::string& code, const MeshOptions& options = {});

// Runs PROJ (through the system's python with pyproj, projection_reference.py)
// on the point sets in input, writing its results to output. False, with why
// set, when python with pyproj cannot run at all; true with why set when the
// script failed, true with why empty when it ran.
bool ProjReference(const std::string& input, const std::string& output, std::string& why);

// Points on the lattice of a surface: (column, row) from 0 at the south-west
// to the point's number.
using LatticePoints = std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t>;
// Checks the quadrilaterals file quadsPath against the lattice, independently
// of meshjoin's own rule: every block of four lattice points that exist is
// one quadrilateral, numbered from 1, with its corners where its grid
// coordinates put them, and nothing else. Returns the number of blocks.
std::int64_t CheckQuadsOnLattice(const std::string& quadsPath, const LatticePoints& lattice);

// The cells of a Markdown table row "| a | b |", trimmed ("\|" a bar in a
// cell).
std::vector<std::string> TableCells(const std::string& row);
// The rows (their cells) of the Markdown table in text whose header line
// starts with header, up to the first empty line after it.
std::vector<std::vector<std::string>> TableRows(const std::string& text, const std::string& header);

// Restricts the calling thread (and the threads it starts meanwhile) to the
// first processor it may use, and gives it back what it had when done.
class OneProcessor {
public:
    OneProcessor()
    {
        CPU_ZERO(&was_);
        ok_ = ::sched_getaffinity(0, sizeof was_, &was_) == 0;
        if (!ok_) return;
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &was_)) {
                CPU_SET(cpu, &one);
                break;
            }
        ok_ = ::sched_setaffinity(0, sizeof one, &one) == 0;
    }
    ~OneProcessor()
    {
        if (ok_) ::sched_setaffinity(0, sizeof was_, &was_);
    }
    OneProcessor(const OneProcessor&) = delete;
    OneProcessor& operator=(const OneProcessor&) = delete;
    bool ok() const { return ok_; }

private:
    cpu_set_t was_;
    bool ok_ = false;
};
