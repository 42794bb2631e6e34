// meshgen: writes synthetic elevation mesh files, GML DEM files and block jobs.
//
//   meshgen mesh CODE [PATTERN] [--crlf] [--seed N] [--value V]   one mesh file on standard output
//   meshgen job DIR COLS ROWS SWCODE [PATTERN] [--crlf] [--seed N] a block job in DIR (made if missing)
//
//   meshgen dem CODE [PATTERN] [DEM OPTIONS]              a GML DEM XML file on standard output:
//                                                         10 m for a 6-digit code, 5 m for 8 digits
//                                                         (1 m with --1m)
//   meshgen demzip FILE CODE6 1|5|10 [PATTERN] [DEM OPTIONS] the zip of a second-order mesh's 1 m, 5 m or 10 m files
//   meshgen demjob DIR COLS ROWS SWCODE xml10|zip10|xml5|zip5|xml1|zip1 [PATTERN] [DEM OPTIONS]
//                                                         a block job of GML files in DIR (made if missing)
//   meshgen dembulk FILE COLS ROWS SWCODE xml10|zip10|xml5|zip5 [PATTERN] [DEM OPTIONS]
//                                                         the files of that block in one zip: for zip10 and
//                                                         zip5 a bulk download (a zip of per-mesh zips), for
//                                                         xml10 and xml5 a repacked zip
//
// PATTERN is constant (the default for mesh and job), ramp, hills (the
// default for the GML files) or noise. DEM OPTIONS: --start N (the first cell
// listed, row by row from the north-west), --count N (cells listed), --sea M
// (no value below M metres), --missing RC,RC,... (third-order meshes left out
// of a 5 m or 1 m zip), --datum jgd2000|jgd2011|jgd2024, --lf (line feeds
// without carriage returns), --seed N, --value METRES, --detail METRES (rough
// ground added to the hills), --1m (an 8-digit code
// of meshgen dem makes a 1 m file).
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include <sys/stat.h>

#include "model/grid.hpp"
#include "readers/mesh_file.hpp"
#include "synthetic_dem.hpp"
#include "synthetic_mesh.hpp"

namespace {

int Usage()
{
    std::cerr << "usage: meshgen mesh CODE [PATTERN] [--crlf] [--seed N] [--value V]\n"
                 "       meshgen job DIR COLS ROWS SWCODE [PATTERN] [--crlf] [--seed N] [--value V]\n"
                 "       meshgen dem CODE [PATTERN] [DEM OPTIONS]\n"
                 "       meshgen demzip FILE CODE6 1|5|10 [PATTERN] [DEM OPTIONS]\n"
                 "       meshgen demjob DIR COLS ROWS SWCODE xml10|zip10|xml5|zip5|xml1|zip1 [PATTERN] [DEM OPTIONS]\n"
                 "       meshgen dembulk FILE COLS ROWS SWCODE xml10|zip10|xml5|zip5 [PATTERN] [DEM OPTIONS]\n"
                 "DEM OPTIONS: --start N --count N --sea METRES --missing RC,RC,... "
                 "--datum jgd2000|jgd2011|jgd2024 --lf --seed N --value METRES --detail METRES --1m\n";
    return 2;
}

std::int64_t Hundredths(const char* metres) { return std::llround(std::strtod(metres, nullptr) * 100); }

// The options of the GML commands from argv[i] on; false on anything unknown.
bool ParseDemOptions(int argc, char** argv, int i, DemOptions& options)
{
    if (i < argc && argv[i][0] != '-') {
        if (!ParsePattern(argv[i], options.pattern)) return false;
        ++i;
    }
    for (; i < argc; ++i) {
        const std::string opt = argv[i];
        const bool value = i + 1 < argc;
        if (opt == "--lf") options.crlf = false;
        else if (opt == "--1m") options.oneMetre = true;
        else if (opt == "--start" && value) options.start = std::atoll(argv[++i]);
        else if (opt == "--count" && value) options.count = std::atoll(argv[++i]);
        else if (opt == "--sea" && value) options.seaLevel = Hundredths(argv[++i]);
        else if (opt == "--value" && value) options.value = Hundredths(argv[++i]);
        else if (opt == "--seed" && value) options.seed = static_cast<std::uint32_t>(std::stoul(argv[++i]));
        else if (opt == "--detail" && value) options.detail = std::strtod(argv[++i], nullptr);
        else if (opt == "--missing" && value) {
            std::istringstream list(argv[++i]);
            std::string rc;
            while (std::getline(list, rc, ','))
                if (!rc.empty()) options.missing.push_back(std::atoi(rc.c_str()));
        } else if (opt == "--datum" && value) {
            const std::string d = argv[++i];
            if (d == "jgd2000") options.datum = Datum::JGD2000;
            else if (d == "jgd2011") options.datum = Datum::JGD2011;
            else if (d == "jgd2024") options.datum = Datum::JGD2024;
            else return false;
        } else {
            return false;
        }
    }
    return true;
}

int RunDem(int argc, char** argv)
{
    const std::string command = argv[1];
    DemOptions options;
    try {
        if (command == "dem") {
            if (argc < 3 || !(IsSecondOrderCode(argv[2]) || IsThirdOrderCode(argv[2]))) return Usage();
            if (!ParseDemOptions(argc, argv, 3, options)) return Usage();
            std::cout << SyntheticDem(argv[2], options);
            return std::cout ? 0 : 1;
        }
        if (command == "demzip") {
            if (argc < 5 || !IsSecondOrderCode(argv[3])) return Usage();
            const std::string size = argv[4];
            if ((size != "1" && size != "5" && size != "10") || !ParseDemOptions(argc, argv, 5, options)) return Usage();
            if (size == "1") WriteDem1Zip(argv[2], argv[3], options);
            else if (size == "5") WriteDem5Zip(argv[2], argv[3], options);
            else WriteDem10Zip(argv[2], argv[3], options);
            return 0;
        }
        // demjob, dembulk
        if (argc < 7) return Usage();
        const std::string dir = argv[2];
        const int cols = std::atoi(argv[3]);
        const int rows = std::atoi(argv[4]);
        DemJobKind kind;
        if (cols < 1 || rows < 1 || !ParseDemJobKind(argv[6], kind) || !ParseDemOptions(argc, argv, 7, options))
            return Usage();
        const bool third = kind == DemJobKind::Xml5 || kind == DemJobKind::Xml1;
        if (third ? !IsThirdOrderCode(argv[5]) : !IsSecondOrderCode(argv[5])) return Usage();
        if (command == "dembulk") {
            WriteDemBlockZip(dir, cols, rows, argv[5], kind, options);
            return 0;
        }
        ::mkdir(dir.c_str(), 0777);
        std::cout << WriteDemBlockJob(dir, cols, rows, argv[5], kind, options) << '\n';
    } catch (const std::exception& e) {
        std::cerr << "meshgen: " << e.what() << '\n';
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) return Usage();
    const std::string command = argv[1];
    if (command == "dem" || command == "demzip" || command == "demjob" || command == "dembulk") return RunDem(argc, argv);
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
