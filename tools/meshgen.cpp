// meshgen: writes synthetic elevation mesh files and block jobs.
//
//   meshgen mesh CODE [PATTERN] [--crlf] [--seed N] [--value V]   one mesh file on standard output
//   meshgen job DIR COLS ROWS SWCODE [PATTERN] [--crlf] [--seed N] a block job in DIR (made if missing)
//
// PATTERN is constant (the default), ramp, hills or noise.
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include <sys/stat.h>

#include "mesh_file.hpp"
#include "synthetic_mesh.hpp"

namespace {

int Usage()
{
    std::cerr << "usage: meshgen mesh CODE [PATTERN] [--crlf] [--seed N] [--value V]\n"
                 "       meshgen job DIR COLS ROWS SWCODE [PATTERN] [--crlf] [--seed N] [--value V]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) return Usage();
    const std::string command = argv[1];
    int first = 2;
    int positional = command == "mesh" ? 1 : command == "job" ? 4 : -1;
    if (positional < 0 || argc < first + positional) return Usage();
    MeshOptions options;
    int i = first + positional;
    if (i < argc && argv[i][0] != '-') {
        if (!ParsePattern(argv[i], options.pattern)) return Usage();
        ++i;
    }
    for (; i < argc; ++i) {
        const std::string opt = argv[i];
        if (opt == "--crlf") options.crlf = true;
        else if (opt == "--seed" && i + 1 < argc) options.seed = static_cast<std::uint32_t>(std::stoul(argv[++i]));
        else if (opt == "--value" && i + 1 < argc) options.value = std::stoi(argv[++i]);
        else return Usage();
    }
    if (command == "mesh") {
        if (!IsMeshCode(argv[2])) return Usage();
        std::cout << SyntheticMesh(argv[2], options);
        return std::cout ? 0 : 1;
    }
    const std::string dir = argv[2];
    const int cols = std::atoi(argv[3]);
    const int rows = std::atoi(argv[4]);
    if (cols < 1 || rows < 1 || !IsMeshCode(argv[5])) return Usage();
    ::mkdir(dir.c_str(), 0777);
    try {
        std::cout << WriteBlockJob(dir, cols, rows, argv[5], options) << '\n';
    } catch (const std::exception& e) {
        std::cerr << "meshgen: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
