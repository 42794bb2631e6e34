// Tests of zips of several meshes: the bulk download (a zip of per-mesh
// zips), repacked zips of whole meshes, members named ZIP(MEMBER) as job
// lines name them, and what is refused of zips inside zips.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "readers/dem_file.hpp"
#include "readers/dem_zip.hpp"
#include "model/grid.hpp"
#include "base/job_error.hpp"
#include "synthetic_dem.hpp"
#include "test_support.hpp"

namespace {

using Members = std::vector<std::pair<std::string, std::string>>;

// The message of reading name whole and of its header, or "accepted"; the
// two must agree.
std::string Verdict(const std::string& name)
{
    std::string whole = "accepted", header = "accepted";
    DemGrid grid;
    try {
        ReadDem(name, grid);
    } catch (const JobError& e) {
        whole = e.what();
    }
    try {
        ReadDemHeader(name, true);
    } catch (const JobError& e) {
        header = e.what();
    }
    EXPECT_EQ(header, whole) << name;
    return whole;
}

// Whether two grids are the same, no value in the same cells.
void ExpectSameGrid(const DemGrid& a, const DemGrid& b)
{
    EXPECT_EQ(a.kind, b.kind);
    EXPECT_EQ(a.code, b.code);
    EXPECT_EQ(a.datum, b.datum);
    EXPECT_EQ(a.valued, b.valued);
    ASSERT_EQ(a.value.size(), b.value.size());
    std::size_t differ = 0;
    for (std::size_t i = 0; i < a.value.size(); ++i)
        if (!(a.value[i] == b.value[i] || (std::isnan(a.value[i]) && std::isnan(b.value[i])))) ++differ;
    EXPECT_EQ(differ, 0u);
}

DemOptions Few()
{
    DemOptions o;
    o.pattern = Pattern::Ramp;
    o.start = 1000;
    o.count = 300;
    return o;
}

// A zip of at most 1000 members is read (a 1 m zip holds 100 files, a
// repacked one a few hundred); one more is refused before any is looked at.
TEST(ZipsOfMeshes, MemberCap)
{
    TempDir dir;
    DemOptions o;
    o.count = 3;
    for (const int members : {1000, 1001}) {
        SCOPED_TRACE(members);
        Members m = {{DemFileName("53394500"), SyntheticDem("53394500", o)}};
        while (static_cast<int>(m.size()) < members) m.push_back({"notes/" + std::to_string(m.size()) + ".txt", "x"});
        const std::string zip = dir / (std::to_string(members) + ".zip");
        WriteZip(zip, m);
        EXPECT_EQ(Verdict(zip), members == 1000 ? "accepted" : zip + ": expected at most 1000 members in the zip, found 1001");
    }
}

// Each member of a zip of several meshes reads as the file it was made from.
TEST(ZipsOfMeshes, EachMemberReadsAsItsFile)
{
    TempDir dir;
    DemOptions five = Few();
    five.missing = {1, 2, 3, 55};
    const std::string z10 = dir / DemZipName("533945", false), z10b = dir / DemZipName("533946", false);
    const std::string z5 = dir / DemZipName("533945", true), z5b = dir / DemZipName("533946", true);
    WriteDem10Zip(z10, "533945", Few());
    WriteDem10Zip(z10b, "533946", Few());
    WriteDem5Zip(z5, "533945", five);
    WriteDem5Zip(z5b, "533946", five);
    const std::string x10 = dir / "a.xml", x10b = dir / "b.xml", x5 = dir / "c.xml", x5b = dir / "d.xml";
    WriteFile(x10, SyntheticDem("533945", Few()));
    WriteFile(x10b, SyntheticDem("533946", Few()));
    WriteFile(x5, SyntheticDem("53394599", Few()));
    WriteFile(x5b, SyntheticDem("53394690", Few()));
    struct Case {
        const char* what;
        std::vector<std::string> files;  // the members, in order, as files
        bool store;
        const GridKind* kind;
    };
    const Case cases[] = {
        {"bulk download of 10 m zips, deflated", {z10, z10b}, false, &KIND_DEM10},
        {"bulk download of 5 m zips, stored", {z5, z5b}, true, &KIND_DEM5_ZIP},
        {"bulk download of 5 m zips, deflated", {z5, z5b}, false, &KIND_DEM5_ZIP},
        {"repacked 10 m files", {x10, x10b}, false, &KIND_DEM10},
        {"repacked 5 m files of two second-order meshes", {x5, x5b}, false, &KIND_DEM5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Members members;
        std::vector<std::string> names;
        for (const std::string& f : c.files) {
            names.push_back("in/" + f.substr(f.rfind('/') + 1));
            members.push_back({names.back(), ReadFile(f)});
        }
        members.push_back({"in/", ""});
        members.push_back({"readme.txt", "not a mesh"});
        const std::string zip = dir / "bulk.zip";
        WriteZip(zip, members, c.store);
        ASSERT_EQ(ZipMeshMembers(zip), names);
        for (std::size_t k = 0; k < names.size(); ++k) {
            const std::string name = zip + "(" + names[k] + ")";
            EXPECT_EQ(SplitMeshName(name).file, zip);
            EXPECT_EQ(SplitMeshName(name).member, names[k]);
            DemGrid fromZip, fromFile;
            ReadDem(name, fromZip);
            ReadDem(c.files[k], fromFile);
            EXPECT_EQ(fromZip.kind, c.kind);
            ExpectSameGrid(fromZip, fromFile);
            const DemHeader h = ReadDemHeader(name, true), f = ReadDemHeader(c.files[k], true);
            EXPECT_EQ(h.kind, f.kind);
            EXPECT_EQ(h.code, f.code);
            EXPECT_EQ(h.valued, f.valued);
        }
        EXPECT_EQ(Verdict(zip), zip + ": expected a zip of one mesh, found one of several meshes: name each as " + zip +
                                    "(MEMBER), e.g. " + zip + "(" + names[0] + "), as meshjoin-plan does");
    }

    // A zip of one mesh stays that mesh: a zip of one per-mesh zip, a 5 m
    // zip; its members may still be named one by one.
    const std::string one = dir / "one.zip";
    WriteZip(one, {{"x.zip", ReadFile(z5)}});
    EXPECT_EQ(ZipMeshMembers(one), std::vector<std::string>{});
    EXPECT_EQ(ZipMeshMembers(z5), std::vector<std::string>{});
    DemGrid a, b;
    ReadDem(one, a);
    ReadDem(z5, b);
    EXPECT_EQ(a.kind, &KIND_DEM5_ZIP);
    ExpectSameGrid(a, b);
    const std::string member = DemFileName("53394500");
    DemGrid third;
    ReadDem(z5 + "(" + member + ")", third);
    EXPECT_EQ(third.kind, &KIND_DEM5);
    EXPECT_EQ(third.code, "53394500");
}

// Names: a file that exists is that file; a member needs an existing zip
// before its '('.
TEST(ZipsOfMeshes, MeshNames)
{
    TempDir dir;
    WriteZip(dir / "b(1).zip", {{"x(2).zip", "?"}});
    WriteFile(dir / "a.zip(x.zip)", "a file of that name");
    WriteFile(dir / "c.xml", "<?xml");
    struct Row {
        std::string name, file, member;
    };
    const Row rows[] = {
        {dir / "a.zip(x.zip)", dir / "a.zip(x.zip)", ""},
        {dir / "b(1).zip(x(2).zip)", dir / "b(1).zip", "x(2).zip"},
        {dir / "b(1).zip(dir/y.xml)", dir / "b(1).zip", "dir/y.xml"},
        {dir / "b(1).zip()", dir / "b(1).zip()", ""},
        {dir / "b(1).zip(x.zip", dir / "b(1).zip(x.zip", ""},
        {dir / "c.xml(x.zip)", dir / "c.xml(x.zip)", ""},
        {dir / "none.zip(x.zip)", dir / "none.zip(x.zip)", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(SplitMeshName(r.name).file, r.file);
        EXPECT_EQ(SplitMeshName(r.name).member, r.member);
    }
    EXPECT_EQ(Verdict(dir / "none.zip(x.zip)"), "Cannot open " + (dir / "none.zip(x.zip)"));
}

// What is refused of zips inside zips, each named down to the member at fault.
TEST(ZipsOfMeshes, Refusals)
{
    TempDir dir;
    DemOptions o;
    o.count = 3;
    const std::string m5 = DemFileName("53394500"), m5b = DemFileName("53394501");
    const std::string five = SyntheticDem("53394500", o);
    const std::string inner = dir / "inner.zip";
    WriteZip(inner, {{m5, five}});
    // A member that claims a small size but holds a grid's worth and more:
    // refused after the most bytes a 5 m file may take.
    std::string bomb = SyntheticDem("53394500", o);
    bomb.replace(bomb.find("</gml:tupleList>"), 0, std::string(20000000, ' '));
    WriteZip(dir / "bomb.zip", {{m5, bomb}});
    const std::string bombZip = ClaimSize(ReadFile(dir / "bomb.zip"), 1000);
    WriteZip(dir / "nested.zip", {{"inner.zip", ReadFile(inner)}});
    WriteZip(dir / "repacked.zip", {{m5, five}, {"b.xml", SyntheticDem("53394600", o)}});
    const std::string damaged = ReadFile(inner).substr(0, ReadFile(inner).size() - 10);

    struct Row {
        const char* what;
        Members members;     // of the outer zip
        bool store;
        std::string member;  // the member named, if any
        std::string message; // OUTER stands for the outer zip's path
    };
    const Row rows[] = {
        {"a zip of zips of zips", {{"a.zip", ReadFile(dir / "nested.zip")}, {"b.zip", ReadFile(inner)}}, false,
         "a.zip",
         "OUTER(a.zip): expected GML DEM XML files in a zip inside a zip, found the zip 'inner.zip' in it (zips are "
         "read two deep at most): unpack OUTER first"},
        {"a zip of one zip of zips", {{"a.zip", ReadFile(dir / "nested.zip")}}, false, "",
         "OUTER(a.zip): expected GML DEM XML files in a zip inside a zip, found the zip 'inner.zip' in it (zips are "
         "read two deep at most): unpack OUTER first"},
        {"a repacked zip inside a zip", {{"a.zip", ReadFile(dir / "repacked.zip")}}, false, "",
         "OUTER(a.zip): expected a zip of one mesh inside a zip, found one of several meshes: unpack OUTER first"},
        {"a damaged zip inside", {{"a.zip", damaged}, {"b.zip", ReadFile(inner)}}, false, "a.zip",
         "OUTER(a.zip): expected a zip archive, found a damaged one"},
        {"a damaged zip inside, stored", {{"a.zip", damaged}}, true, "",
         "OUTER(a.zip): expected a zip archive, found a damaged one"},
        {"a bomb inside a zip inside", {{"a.zip", bombZip}, {"b.zip", ReadFile(inner)}}, false, "a.zip",
         "OUTER(a.zip)(" + m5 + "): expected at most 1685536 bytes of XML (48 per cell), found more"},
        {"a member of a zip inside refused", {{"a.zip", ClaimSize(ReadFile(inner), 1685537)}}, true, "",
         "OUTER(a.zip)(" + m5 + "): expected at most 1685536 bytes of XML (48 per cell), found a member of 1685537 "
                                "bytes"},
        {"a member that is not there", {{"a.zip", ReadFile(inner)}, {"b.zip", ReadFile(inner)}}, false, "c.zip",
         "OUTER(c.zip): expected a member of the zip OUTER of that name, found none"},
        {"a member that is no mesh", {{"a.zip", ReadFile(inner)}, {"b.txt", "533945 text"}}, false, "b.txt",
         "OUTER(b.txt):1: expected a GML DEM XML file or a zip of them, found '533945 text'"},
        {"a member that is a folder", {{"a.zip", ReadFile(inner)}, {"d/", ""}}, false, "d/",
         "OUTER(d/): expected a member of the zip OUTER of that name, found none"},
        {"XML files beside zips", {{"a.zip", ReadFile(inner)}, {m5b, SyntheticDem("53394501", o)}}, false, "",
         "OUTER: expected GML DEM XML files or zips of them, not both, found the XML file '" + m5b +
             "' and the zip 'a.zip'"},
        {"files of two kinds", {{m5, five}, {"t.xml", SyntheticDem("533945", o)}}, false, "",
         "OUTER(t.xml): expected a 5 m file like '" + m5 + "', found a 10 m file"},
        {"two 10 m files and a 5 m one",
         {{"t.xml", SyntheticDem("533945", o)}, {"u.xml", SyntheticDem("533946", o)}, {m5, five}}, false, "",
         "OUTER: expected a zip of one mesh, found one of several meshes: name each as OUTER(MEMBER), e.g. "
         "OUTER(t.xml), as meshjoin-plan does"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string outer = dir / "outer.zip";
        WriteZip(outer, r.members, r.store);
        std::string message = r.message;
        for (std::size_t at; (at = message.find("OUTER")) != std::string::npos;) message.replace(at, 5, outer);
        EXPECT_EQ(Verdict(r.member.empty() ? outer : outer + "(" + r.member + ")"), message);
    }
    // Listed as meshes, two members of one name are refused: a job could not
    // tell them apart.
    const std::string twice = dir / "twice.zip";
    WriteZip(twice, {{"a.zip", ReadFile(inner)}, {"b.zip", ReadFile(inner)}});
    std::string bytes = ReadFile(twice);
    for (std::size_t at; (at = bytes.find("b.zip")) != std::string::npos;) bytes[at] = 'a';
    WriteFile(twice, bytes);
    try {
        ZipMeshMembers(twice);
        ADD_FAILURE() << "listed";
    } catch (const JobError& e) {
        EXPECT_EQ(std::string(e.what()), twice + ": expected members of different names, found 'a.zip' twice");
    }
    // Listed as meshes, files of two kinds are refused, naming the first of each.
    const std::string mixed = dir / "mixed.zip";
    WriteZip(mixed, {{"t.xml", SyntheticDem("533945", o)}, {"u.xml", SyntheticDem("533946", o)}, {m5, five}});
    try {
        ZipMeshMembers(mixed);
        ADD_FAILURE() << "listed";
    } catch (const JobError& e) {
        EXPECT_EQ(std::string(e.what()), mixed + "(" + m5 + "): expected a 10 m file like 't.xml', found a 5 m file");
    }

    // An inner zip claiming more than any mesh's zip can take is refused
    // before it is opened.
    const std::string outer = dir / "outer.zip";
    WriteZip(outer, {{"a.zip", ReadFile(inner)}});
    WriteFile(outer, ClaimSize(ReadFile(outer), 0xFFFFFFF0u));
    EXPECT_EQ(Verdict(outer), outer + "(a.zip): expected at most 4056963200 bytes of a zip inside a zip, found a "
                                      "member of 4294967280 bytes");
}

}  // namespace
