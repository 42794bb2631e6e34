// The table of input formats: which format takes a file by its first bytes,
// the refusal of a file no format takes, and a format added by one
// registration read by a whole run like the others.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "readers/dem_file.hpp"
#include "base/job_error.hpp"
#include "readers/readers.hpp"
#include "synthetic_dem.hpp"
#include "synthetic_mesh.hpp"
#include "test_support.hpp"

namespace {

using namespace std::string_literals;

const std::string UNKNOWN = ": expected an elevation file (legacy mesh text, GML DEM XML or a zip of them), found ";
const std::string HEADER =
    ":1: expected a header record of a second-order mesh (corners 5' by 7'30\" on the mesh grid), found ";

// The first bytes alone.
TEST(InputFormats, TellFilesByTheirFirstBytes)
{
    struct Row {
        std::string first;
        const char* format;  // nullptr: none
    };
    const Row rows[] = {
        {"<?xml version=\"1.0\"", "GML DEM XML"},
        {"<Dataset xmlns=", "GML DEM XML"},
        {"\xEF\xBB\xBF<?xml", "GML DEM XML"},
        {"\r\n <Dataset", "GML DEM XML"},
        {std::string("PK\x03\x04\x14\0", 6), "a zip of them"},
        {std::string("PK\x05\x06\0\0", 6), "a zip of them"},
        {"533945 SYNTHETIC MESHJOIN    0354000139373003545001394500", "legacy mesh text"},
        {"533945 SYNTHETIC MESHJOIN    0354000139373003545001394500\r\n", "legacy mesh text"},
        {"\x93\x8c\x8b\x9e 50m mesh       0354000139373003545001394500", "legacy mesh text"},  // Shift JIS
        {"", "legacy mesh text"},
        {"PK", "legacy mesh text"},
        {"<html>", "legacy mesh text"},
        {"%PDF-1.7\n%\xE2\xE3\xCF\xD3\n1 0 obj\n", nullptr},
        {"\x89PNG\r\n\x1a\n", nullptr},
        {"533945\0 1"s, nullptr},
        {"\x7f" "ELF\x02\x01\x01", nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(QuoteFound(r.first));
        const InputFormat* format = IdentifyInput(r.first);
        if (!r.format) {
            EXPECT_EQ(format, nullptr);
        } else {
            ASSERT_NE(format, nullptr);
            EXPECT_STREQ(format->name, r.format);
        }
    }
}

// Whole files: the format that reads each, what its header says, or its
// refusal (a file of no format, or legacy text that is refused as such, byte
// for byte as before).
TEST(InputFormats, ReadTheHeaderOfEachFormatOrRefuseTheFile)
{
    TempDir dir;
    DemOptions few;
    few.count = 10;
    const std::string xml = SyntheticDem("533946", few);
    WriteZip(dir / "ten.zip", {{DemFileName("533946"), xml}});
    WriteZip(dir / "bulk.zip", {{"a.zip", ReadFile(dir / "ten.zip")}, {"b.zip", ReadFile(dir / "ten.zip")}});
    std::string noise;
    for (unsigned k = 0; k < 200; ++k) noise += static_cast<char>((k * 2654435761u) >> 24);
    struct Row {
        std::string label;
        std::string bytes;
        const char* format;      // nullptr: refused as of no format
        const GridKind* kind;
        std::string refusal;     // thrown, or the refused corner's; empty for a stated corner
    };
    const Row rows[] = {
        {"legacy", SyntheticMesh("533945", {}), "legacy mesh text", &KIND_LEGACY, ""},
        {"legacy crlf", SyntheticMesh("533945", {Pattern::Constant, 257, 1, true}), "legacy mesh text", &KIND_LEGACY, ""},
        {"empty", "", "legacy mesh text", &KIND_LEGACY, HEADER + "an empty file"},
        {"text", "Meshes of the area.\n", "legacy mesh text", &KIND_LEGACY, HEADER + "'Meshes of the area.'"},
        {"xml", xml, "GML DEM XML", &KIND_DEM10, ""},
        {"zip", ReadFile(dir / "ten.zip"), "a zip of them", &KIND_DEM10, ""},
        {"zip of zips", ReadFile(dir / "bulk.zip"), "a zip of them", nullptr, ""},
        {"pdf", "%PDF-1.4\n\0\x01"s, nullptr, nullptr, UNKNOWN + "'%PDF-1.4\\x0A\\x00\\x01'"},
        {"binary", noise, nullptr, nullptr, UNKNOWN + QuoteFound(noise.substr(0, 16)) + "..."},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        const std::string path = dir / r.label;
        WriteFile(path, r.bytes);
        const InputFormat* format = IdentifyInput(r.bytes.substr(0, IDENTIFY_BYTES));
        if (!r.format) {
            EXPECT_EQ(format, nullptr);
            try {
                ReadInputHeader(path, path, false);
                ADD_FAILURE() << "not refused";
            } catch (const NotElevationFile& e) {
                EXPECT_EQ(std::string(e.what()), path + r.refusal);
            }
            continue;
        }
        ASSERT_NE(format, nullptr);
        EXPECT_STREQ(format->name, r.format);
        if (!r.kind) {
            // A zip of several meshes: its members are the meshes.
            ASSERT_NE(format->members, nullptr);
            EXPECT_EQ(format->members(path), (std::vector<std::string>{"a.zip", "b.zip"}));
            const MeshSource member = ReadInputHeader(path + "(b.zip)", path, false);
            EXPECT_EQ(member.format, format);
            EXPECT_TRUE(member.member);
            EXPECT_EQ(member.corner.code, "533946");
            continue;
        }
        const MeshSource source = ReadInputHeader(path, path, false);
        EXPECT_EQ(source.format, format);
        EXPECT_EQ(source.kind, r.kind);
        if (r.refusal.empty()) {
            EXPECT_EQ(source.corner.state, StatedCorner::State::Stated) << source.corner.refusal;
            EXPECT_EQ(source.corner.code, r.kind == &KIND_LEGACY ? "533945" : "533946");
        } else {
            EXPECT_EQ(source.corner.state, StatedCorner::State::Refused);
            EXPECT_EQ(source.corner.refusal, path + r.refusal);
            EXPECT_TRUE(source.headerless);
        }
    }
}

// A run refuses a mesh file of no format before it writes anything, with
// exit status 1.
TEST(InputFormats, ARunRefusesAFileOfNoFormat)
{
    TempDir dir;
    const std::string mesh = dir / "scan.png";
    WriteFile(mesh, "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s);
    WriteFile(dir / "job.txt", JobText({mesh + " 1 1"}, 1, 1, "533945", dir));
    const RunResult r = RunInProcess(dir / "job.txt");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, mesh + UNKNOWN + "'\\x89PNG\\x0D\\x0A\\x1A\\x0A\\x00\\x00\\x00\\x0DIHDR'\n");
    EXPECT_FALSE(Exists(dir / "points.txt"));
}

// A FIFO is not looked at before its turn: it is taken as legacy text.
TEST(InputFormats, AFifoIsTakenAsLegacyTextUnread)
{
    TempDir dir;
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const MeshSource source = ReadInputHeader(fifo, fifo, false);
    EXPECT_EQ(source.format, &MeshTextFormat());
    EXPECT_EQ(source.corner.state, StatedCorner::State::Unread);
}

// A format for this test alone: a file "GRIDLINK PATH\n" that stands for the
// GML DEM XML file PATH.
std::string LinkTarget(const std::string& path)
{
    const std::string text = ReadFile(path);
    return text.substr(9, text.find('\n') - 9);
}
const InputFormat GRID_LINK{
    "a grid link",
    [](std::string_view first) { return first.substr(0, 9) == "GRIDLINK "; },
    [](const std::string& path, const std::string&, const std::string&, bool countValued) {
        MeshSource source = ReadInputHeader(LinkTarget(path), path, countValued);
        source.format = &GRID_LINK;
        return source;
    },
    [](const std::string& path, DemGrid& grid, const CellPick* pick, ReadStorage&) {
        ReadDemXmlFile(LinkTarget(path), grid, pick);
    },
};

// Registering a format is all it takes for a run to read its files: the run
// of a link to an XML file writes the bytes of the run of the file itself;
// the refusal of an unknown file lists the new format.
TEST(InputFormats, AFormatAddedByOneRegistrationIsReadByARun)
{
    TempDir dir;
    DemOptions options;
    options.count = 2000;
    const std::string xml = dir / DemFileName("533946");
    WriteFile(xml, SyntheticDem("533946", options));
    WriteFile(dir / "link", "GRIDLINK " + xml + "\n");
    WriteFile(dir / "doc.bin", "\x01\x02"s);

    RegisterInputFormat(GRID_LINK);
    std::string refusal;
    try {
        ReadInputHeader(dir / "doc.bin", "doc.bin", false);
    } catch (const NotElevationFile& e) {
        refusal = e.what();
    }
    EXPECT_EQ(refusal, "doc.bin: expected an elevation file (legacy mesh text, GML DEM XML, a zip of them or a grid "
                       "link), found '\\x01\\x02'");
    std::vector<std::string> points;
    for (const std::string& file : {xml, dir / "link"}) {
        TempDir out;
        WriteFile(out / "job.txt", JobText({file + " 1 1"}, 1, 1, "533946", out));
        const RunResult r = RunInProcess(out / "job.txt");
        ASSERT_EQ(r.status, 0) << r.err;
        points.push_back(ReadFile(out / "points.txt") + ReadFile(out / "quads.txt"));
    }
    UnregisterInputFormat(GRID_LINK);
    EXPECT_GT(points[0].size(), 1000u);
    EXPECT_EQ(points[1], points[0]);
    EXPECT_EQ(IdentifyInput("GRIDLINK x\n"), &MeshTextFormat());
}

}  // namespace
