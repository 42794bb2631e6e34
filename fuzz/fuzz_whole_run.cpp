// Fuzz target: a whole run on a fuzzed job description and one fuzzed mesh
// file, in a private temporary directory.
//
// The input is the job text, a line "%%%%", then the text of the mesh file
// m.mesh. Jobs that name a path with '/' are passed over, so that every file
// the run touches lies in the temporary directory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "meshjoin_lib.hpp"

namespace fs = std::filesystem;

namespace {

void Write(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

struct Sandbox {
    Sandbox()
    {
        std::string pattern = (fs::temp_directory_path() / "meshjoin-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        dir = pattern;
    }
    ~Sandbox()
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string dir;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Sandbox sandbox;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find("%%%%\n");
    const std::string job = input.substr(0, split);
    const std::string mesh = split == std::string::npos ? std::string() : input.substr(split + 5);
    if (job.find('/') != std::string::npos) return 0;

    for (const auto& entry : fs::directory_iterator(sandbox.dir)) fs::remove_all(entry.path());
    // The run works in the sandbox; the fuzzer's own paths stay as they were.
    const fs::path home = fs::current_path();
    fs::current_path(sandbox.dir);
    Write("job.txt", job);
    Write("m.mesh", mesh);

    std::ostringstream out, err;
    std::streambuf* oldOut = std::cout.rdbuf(out.rdbuf());
    std::streambuf* oldErr = std::cerr.rdbuf(err.rdbuf());
    char arg0[] = "meshjoin", arg1[] = "job.txt";
    char* argv[] = {arg0, arg1, nullptr};
    const int status = RunJob(2, argv);
    std::cout.rdbuf(oldOut);
    std::cerr.rdbuf(oldErr);
    fs::current_path(home);

    // A run either succeeds quietly or fails with status 1 and at most one line.
    const std::string message = err.str();
    if (status == 0 && !message.empty()) std::abort();
    if (status != 0 && status != 1) std::abort();
    if (status == 1 && !message.empty() && message.find('\n') != message.size() - 1) std::abort();
    return 0;
}
