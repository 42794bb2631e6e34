// Test support: see test_support.hpp.
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include <iconv.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "meshjoin_lib.hpp"

#ifndef MESHJOIN_BINARY
#error "MESHJOIN_BINARY must name the built meshjoin"
#endif

namespace fs = std::filesystem;

// Runs the joiner either as a function inside the test process or as a program through the shell,
// and gives tests the files, text parsers and independent checks to judge the outcome. Both routes
// fill a RunResult: in process the stream buffers are swapped, while the shell redirects to files
// in a TempDir that are read back before it is removed. ScopedTmpdir and the in-process captures
// change state of the whole process, so nested ones must end in reverse order and captured runs
// must not overlap. The checks rebuild their expectations from output text or lattice points.
TempDir::TempDir()
{
    std::string pattern = (fs::temp_directory_path() / "meshjoin-test-XXXXXX").string();
    // mkdtemp replaces the trailing X characters in the buffer itself, so the path is stored only
    // after it succeeds.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

ScopedTmpdir::ScopedTmpdir(const std::string& dir)
{
    // The old value is copied before setenv, which may invalidate getenv's pointer. hadOld_ tells
    // an unset variable from an empty one, so the destructor knows whether to restore or unset.
    if (const char* old = std::getenv("TMPDIR")) {
        old_ = old;
        hadOld_ = true;
    }
    ::setenv("TMPDIR", dir.c_str(), 1);
}

ScopedTmpdir::~ScopedTmpdir()
{
    if (hadOld_) ::setenv("TMPDIR", old_.c_str(), 1);
    else ::unsetenv("TMPDIR");
}

RunResult RunInProcessWith(int (*run)(int, char**), const std::vector<std::string>& args)
{
    // argv needs writable characters, so it points into this copy, which must stay unchanged until
    // run returns. The closing null is not counted in argc.
    std::vector<std::string> storage = args;
    std::vector<char*> argv;
    for (std::string& a : storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    RunResult result;
    // Only output through std::cout and std::cerr is caught, not printf. The destructors put the
    // old buffers back even if run throws.
    Capture out(std::cout);
    Capture err(std::cerr);
    result.status = run(static_cast<int>(storage.size()), argv.data());
    result.out = out.str();
    result.err = err.str();
    return result;
}

RunResult RunInProcessArgs(const std::vector<std::string>& args) { return RunInProcessWith(RunJob, args); }

RunResult RunInProcess(const std::string& jobfile) { return RunInProcessArgs({"meshjoin", jobfile}); }

namespace {

std::string Quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s) {
        // A single quote cannot be escaped inside single quotes, so the quoting is closed, an
        // escaped quote added and the quoting reopened: it's becomes 'it'\''s'.
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

// The binary through the shell, standard output to a file and standard error
// to another, or to the same one when merged.
RunResult Shell(const std::string& binary, const std::vector<std::string>& args, const std::string& env, bool merged)
{
    TempDir capture;
    // env stays unquoted so that the shell reads it as assignments, which reach the child alone.
    std::string command = env + " " + Quote(binary);
    for (const std::string& a : args) command += " " + Quote(a);
    // When merged, 2>&1 must follow the redirection to the file, so that both streams share one
    // open file and keep their order.
    command += " >" + Quote(capture / "out") + (merged ? " 2>&1" : " 2>" + Quote(capture / "err"));
    const int raw = std::system(command.c_str());
    RunResult result;
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = ReadFile(capture / "out");
    result.err = merged ? std::string() : ReadFile(capture / "err");
    return result;
}

}  // namespace

RunResult RunBinary(const std::vector<std::string>& args, const std::string& env)
{
    return Shell(MESHJOIN_BINARY, args, env, false);
}

RunResult RunProgram(const std::string& binary, const std::vector<std::string>& args, const std::string& env)
{
    return Shell(binary, args, env, false);
}

RunResult RunBinaryMerged(const std::vector<std::string>& args, const std::string& env)
{
    return Shell(MESHJOIN_BINARY, args, env, true);
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // A file that cannot be opened gives an empty string, the same as an empty file.
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path);
}

bool Exists(const std::string& path)
{
    std::error_code ec;
    // The link itself is examined, so a dangling symbolic link counts as existing; a status error
    // gives false.
    return fs::exists(fs::symlink_status(path, ec));
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t lf = text.find('\n', pos);
        // Text after the last newline is still a line, but a final newline adds none: "a\n\nb" and
        // "a\n\nb\n" both give a, an empty line and b.
        if (lf == std::string::npos) {
            lines.push_back(text.substr(pos));
            break;
        }
        lines.push_back(text.substr(pos, lf - pos));
        pos = lf + 1;
    }
    return lines;
}

std::vector<std::string> ListDir(const std::string& dir)
{
    std::vector<std::string> names;
    // The order is whatever the file system yields, so callers that compare names need to sort
    // them.
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    return names;
}

std::string JobText(const std::vector<std::string>& meshLines, int maxm, int maxn, const std::string& refmesh,
                    const TempDir& dir)
{
    std::string job = std::to_string(meshLines.size()) + " " + std::to_string(maxm) + " " + std::to_string(maxn) + "\n";
    for (const std::string& line : meshLines) job += line + "\n";
    job += refmesh + "\n" + (dir / "points.txt") + "\n" + (dir / "quads.txt") + "\n" + (dir / "counts.txt") + "\n";
    return job;
}

std::string WriteMesh(const TempDir& dir, const std::string& code, const MeshOptions& options)
{
    const std::string path = dir / (code + ".mesh");
    WriteFile(path, SyntheticMesh(code, options));
    return path;
}

std::string MakeDirOfLength(const std::string& base, std::size_t length)
{
    std::string path = base;
    while (path.size() < length) {
        // Each round adds the slash and part bytes. From 10 bytes to a length of 61, room is 50
        // and one component finishes the path.
        const std::size_t room = length - path.size() - 1;  // after the slash
        // No component of one byte at the end: split so the last has two.
        const std::size_t part = room > 100 ? (room - 100 < 2 ? 98 : 100) : room;
        path += "/" + std::string(part, 'd');
        ::mkdir(path.c_str(), 0700);
    }
    return path;
}

std::string ToShiftJis(const std::string& text)
{
    const iconv_t cd = ::iconv_open("SHIFT_JIS", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv cannot convert to SHIFT_JIS");
    // Shift_JIS takes at most two bytes a character and UTF-8 at least one, so twice the input is
    // enough room.
    std::string in = text, out(text.size() * 2 + 16, '\0');
    char* inp = in.data();
    char* outp = out.data();
    std::size_t inLeft = in.size(), outLeft = out.size();
    const std::size_t done = ::iconv(cd, &inp, &inLeft, &outp, &outLeft);
    ::iconv_close(cd);
    if (done == static_cast<std::size_t>(-1) || inLeft != 0) throw std::runtime_error("iconv failed on " + text);
    // outLeft is the unused tail: a three-byte kana gets a 22-byte buffer, uses 2, and 20 are cut
    // off.
    out.resize(out.size() - outLeft);
    return out;
}

bool ProjReference(const std::string& input, const std::string& output, std::string& why)
{
    const std::string python = REFERENCE_PYTHON;
    const std::string errors = output + ".errors";
    const std::string command = "'" + python + "' '" + REFERENCE_SCRIPT + "' '" + input + "' '" + output + "' 2>'" +
                                errors + "'";
    const int status = std::system(command.c_str());
    const int exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // 126 and 127 are the shell's codes for a command it could not execute or find. Other nonzero
    // codes, and -1 for an abnormal end, count as a failed script and return true with why set.
    if (exitCode == 77 || exitCode == 126 || exitCode == 127) {
        why = python + " with pyproj cannot run (install Debian's python3-pyproj)";
        return false;
    }
    why = exitCode == 0 ? "" : "the reference failed: " + ReadFile(errors);
    return true;
}

std::int64_t CheckQuadsOnLattice(const std::string& quadsPath, const LatticePoints& lattice)
{
    const auto at = [&](std::int64_t x, std::int64_t y) {
        const auto it = lattice.find({x, y});
        return it == lattice.end() ? std::int64_t{-1} : it->second;
    };
    std::int64_t blocks = 0;
    // Each block is counted once, at its north-east point, when its west, south-west and south
    // neighbours exist.
    for (const auto& [key, number] : lattice)
        if (at(key.first - 1, key.second) > 0 && at(key.first - 1, key.second - 1) > 0 && at(key.first, key.second - 1) > 0)
            ++blocks;
    const std::vector<std::string> quads = Lines(ReadFile(quadsPath));
    EXPECT_EQ(static_cast<std::int64_t>(quads.size()) - 3, blocks);
    for (std::size_t k = 3; k < quads.size(); ++k) {
        std::istringstream in(quads[k]);
        std::int64_t q[7];
        for (std::int64_t& v : q) in >> v;
        // Three heading lines precede the data, so k = 3 must hold number 1. After the column and
        // row come the north-west, south-west, south-east and north-east points.
        const bool ok = q[0] == static_cast<std::int64_t>(k) - 2 && q[6] == at(q[1], q[2]) &&
                        q[3] == at(q[1] - 1, q[2]) && q[4] == at(q[1] - 1, q[2] - 1) && q[5] == at(q[1], q[2] - 1);
        if (!ok) {
            ADD_FAILURE() << quadsPath << " line " << k + 1 << ": " << quads[k];
            break;
        }
    }
    return blocks;
}

std::string ClaimSize(std::string zip, std::uint32_t size)
{
    const auto get = [&zip](std::size_t at, int bytes) {
        std::uint32_t v = 0;
        for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(zip[at + i]);
        return v;
    };
    const auto put = [&zip](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) zip[at + i] = static_cast<char>(v >> (8 * i) & 0xff);
    };
    // Offsets follow the ZIP format, little-endian. The end record gives the central directory's
    // offset and entry count; each entry leads to its local header, and both uncompressed sizes
    // are overwritten. The step is 46 fixed bytes plus the name, extra and comment lengths.
    const std::size_t end = zip.size() - 22;  // the end record, without a comment
    std::size_t at = get(end + 16, 4);
    for (std::uint32_t n = get(end + 10, 2); n > 0; --n) {
        put(at + 24, size);
        put(get(at + 42, 4) + 22, size);
        at += 46 + get(at + 28, 2) + get(at + 30, 2) + get(at + 32, 2);
    }
    return zip;
}

std::vector<std::string> TableCells(const std::string& row)
{
    std::vector<std::string> cells;
    std::string cell;
    for (std::size_t i = 1; i < row.size(); ++i) {
        // The scan starts after the opening bar, and each unescaped bar closes a cell. The
        // backslash of an escaped bar is dropped below, so "| a\|b | c |" gives "a|b" and "c".
        if (row[i] == '|' && row[i - 1] != '\\') {
            const std::size_t first = cell.find_first_not_of(' '), last = cell.find_last_not_of(' ');
            // An all-blank cell has no first non-space, and substr from npos would throw.
            cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
            cell.clear();
        } else if (row[i] != '\\' || i + 1 >= row.size() || row[i + 1] != '|') {
            cell += row[i];
        }
    }
    return cells;
}

std::vector<std::vector<std::string>> TableRows(const std::string& text, const std::string& header)
{
    std::vector<std::vector<std::string>> rows;
    bool inTable = false;
    for (const std::string& line : Lines(text)) {
        // Empty lines before the header do not end the search, since inTable is still false.
        if (line.rfind(header, 0) == 0) inTable = true;
        else if (inTable && line.rfind("|---", 0) != 0 && line.rfind("| ", 0) == 0) rows.push_back(TableCells(line));
        else if (inTable && line.empty()) break;
    }
    return rows;
}
