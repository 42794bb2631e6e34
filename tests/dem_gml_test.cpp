// Tests of the GML DEM readers: the grid kinds and mesh codes, the XML reader
// on the survey authority's real file and on synthetic files of every layout
// it accepts or refuses, the zips, and the one entry point over all formats.
//
// The real files are copies in tests/data/fgd-dem (FGD_SAMPLE, FGD_SAMPLE5).
// Source: Geospatial Information Authority of Japan, Fundamental Geospatial
// Data (digital elevation model), meshes 392676 and 52387400 (出典：国土地理院
// 基盤地図情報 数値標高モデル).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "readers/dem_file.hpp"
#include "readers/dem_gml.hpp"
#include "readers/dem_zip.hpp"
#include "base/file_io.hpp"
#include "model/grid.hpp"
#include "base/job_error.hpp"
#include "synthetic_dem.hpp"
#include "test_support.hpp"

namespace {

// ---- Fixtures --------------------------------------------------------------

// A 5 m file of third-order mesh 53394599 listing the four cells from column
// 3 of row 2, with line feeds: the base of the refusal table. Its lines:
// 15 mesh, 18 gml:Envelope, 19 gml:lowerCorner, 27 gml:low, 28 gml:high,
// 40 gml:tupleList, 41-44 the tuples, 51 gml:sequenceRule, 52 gml:startPoint,
// 56 </DEM>, 57 </Dataset>.
const std::string CODE5 = "53394599";
DemOptions SmallOptions()
{
    DemOptions o;
    o.pattern = Pattern::Ramp;
    o.start = 2 * 225 + 3;
    o.count = 4;
    o.crlf = false;
    return o;
}
const std::string SMALL = SyntheticDem(CODE5, SmallOptions());

// text with each (from, to) replaced once; a from that is missing fails.
std::string Edit(std::string text, const std::vector<std::pair<std::string, std::string>>& edits)
{
    for (const auto& [from, to] : edits) {
        const std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) text.replace(at, from.size(), to);
    }
    return text;
}

// The part of text from `from` up to and including `to`.
std::string Between(const std::string& text, const std::string& from, const std::string& to)
{
    const std::size_t a = text.find(from);
    const std::size_t b = text.find(to, a);
    return text.substr(a, b + to.size() - a);
}

// ReadDemXml on text named t.xml: the refusal's message, or "accepted".
std::string XmlVerdict(const std::string& text)
{
    DemGrid grid;
    try {
        ReadDemXml(TextSource(text), "t.xml", grid);
    } catch (const JobError& e) {
        return e.what();
    }
    return "accepted";
}

// A source of text handing over at most piece bytes at a time.
ByteSource Pieces(const std::string& text, std::size_t piece)
{
    return [&text, piece, at = std::size_t{0}](char* buffer, std::size_t size) mutable {
        const std::size_t n = std::min({size, piece, text.size() - at});
        std::memcpy(buffer, text.data() + at, n);
        at += n;
        return n;
    };
}

std::string Repeat(const std::string& s, std::size_t n)
{
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

double Expected(std::int64_t hundredths) { return hundredths == DEM_NO_DATA ? NO_VALUE : hundredths / 10.0; }

// The cells of grid that differ from what the synthetic file of code with
// options lists (nothing outside [start, start + count)), shown as
// "ROW/COL: GOT != WANT", at most a few.
std::vector<std::string> Differences(const DemGrid& grid, const std::string& code, const DemOptions& o,
                                     int rowOffset = 0, int colOffset = 0)
{
    const GridKind& kind = code.size() == 6 ? KIND_DEM10 : KIND_DEM5;
    const std::int64_t end = o.count < 0 ? kind.Cells() : o.start + o.count;
    std::vector<std::string> out;
    for (int row = 0; row < kind.rows && out.size() < 5; ++row) {
        for (int col = 0; col < kind.cols && out.size() < 5; ++col) {
            const std::int64_t i = std::int64_t{row} * kind.cols + col;
            const double want = i >= o.start && i < end ? Expected(SyntheticDemValue(code, row, col, o)) : NO_VALUE;
            const double got =
                grid.value[std::size_t(row + rowOffset) * grid.kind->cols + std::size_t(col + colOffset)];
            if (!(got == want || (std::isnan(got) && std::isnan(want))))
                out.push_back(std::to_string(row) + "/" + std::to_string(col) + ": " + std::to_string(got) +
                              " != " + std::to_string(want));
        }
    }
    return out;
}

std::int64_t CountValued(const DemGrid& grid)
{
    return std::count_if(grid.value.begin(), grid.value.end(), [](double v) { return HasValue(v); });
}

// ---- Grid kinds and mesh codes ----------------------------------------------

TEST(GridKind, SizesAndCells)
{
    struct Row {
        const GridKind* kind;
        int rows, cols;
        Mas cellLat, cellLon, meshLat, meshLon;
        int digits;
    };
    const Row rows[] = {
        {&KIND_LEGACY, 200, 200, 1500, 2250, 300000, 450000, 6},
        {&KIND_DEM10, 750, 1125, 400, 400, 300000, 450000, 6},
        {&KIND_DEM5, 150, 225, 200, 200, 30000, 45000, 8},
        {&KIND_DEM5_ZIP, 1500, 2250, 200, 200, 300000, 450000, 6},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.kind->name);
        EXPECT_EQ(r.kind->rows, r.rows);
        EXPECT_EQ(r.kind->cols, r.cols);
        EXPECT_EQ(r.kind->cellLat, r.cellLat);
        EXPECT_EQ(r.kind->cellLon, r.cellLon);
        EXPECT_EQ(r.kind->MeshLat(), r.meshLat);
        EXPECT_EQ(r.kind->MeshLon(), r.meshLon);
        EXPECT_EQ(r.kind->codeDigits, r.digits);
    }
    EXPECT_STREQ(KIND_LEGACY.name, "legacy 50 m");
    EXPECT_EQ(DatumName(Datum::Tokyo), "Tokyo");
    EXPECT_EQ(DatumName(Datum::JGD2000), "JGD2000");
    EXPECT_EQ(DatumName(Datum::JGD2011), "JGD2011");
    EXPECT_EQ(DatumName(Datum::JGD2024), "JGD2024");
}

TEST(MeshCode, OrdersAndCorners)
{
    struct Row {
        const char* code;
        bool second, third;
        Mas south, west;  // when a code
    };
    const Row rows[] = {
        // 26 deg 35' N, 126 deg 45' E: the real file's mesh.
        {"392676", true, false, 95700000, 456300000},
        // 35 deg 40' N + 9 * 30", 139 deg 37' 30" E + 9 * 45".
        {"53394599", false, true, 128670000, 503055000},
        {"53394500", false, true, 128400000, 502650000},
        {"00000000", false, true, 0, 360000000},
        {"684877", true, false, 165300000, 535950000},
        {"533948", false, false, 0, 0},
        {"53394", false, false, 0, 0},
        {"5339459", false, false, 0, 0},
        {"5339450a", false, false, 0, 0},
        {"53394a99", false, false, 0, 0},
        {"533985", false, false, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.code);
        EXPECT_EQ(IsSecondOrderCode(r.code), r.second);
        EXPECT_EQ(IsThirdOrderCode(r.code), r.third);
        if (!r.second && !r.third) continue;
        Mas south = -1, west = -1;
        CodeSouthWest(r.code, south, west);
        EXPECT_EQ(south, r.south);
        EXPECT_EQ(west, r.west);
    }
}

// ---- The real file -----------------------------------------------------------

class RealFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* path : {FGD_SAMPLE, FGD_SAMPLE5}) ASSERT_TRUE(Exists(path)) << path;
    }
};

TEST_F(RealFile, GridAndKnownValues)
{
    DemGrid grid;
    ReadDem(FGD_SAMPLE, grid);
    EXPECT_EQ(grid.kind, &KIND_DEM10);
    EXPECT_EQ(grid.datum, Datum::JGD2011);
    EXPECT_EQ(grid.code, "392676");
    EXPECT_EQ(grid.south, 95700000);
    EXPECT_EQ(grid.west, 456300000);
    ASSERT_EQ(grid.value.size(), 843750u);
    EXPECT_EQ(grid.valued, 297);
    EXPECT_EQ(CountValued(grid), 297);

    // 37,074 tuples from column 743 of row 639: the first and the last two
    // hold a value, the cells just outside none.
    const std::int64_t start = 639 * 1125 + 743, end = start + 37074;
    EXPECT_FALSE(HasValue(grid.value[start - 1]));
    EXPECT_FALSE(HasValue(grid.value[end]));
    EXPECT_EQ(std::count_if(grid.value.begin(), grid.value.begin() + start, HasValue), 0);
    EXPECT_EQ(std::count_if(grid.value.begin() + end, grid.value.end(), HasValue), 0);
    struct Known {
        int row, col;
        const char* printed;  // units of 0.1 m, as the points file shows them
    };
    const Known known[] = {
        {639, 743, "12.000000"}, {639, 744, "36.000000"}, {640, 738, "5.000000"}, {646, 733, "45.000000"},
        {644, 725, "166.000000"}, {671, 694, "2.000000"},  {672, 690, "0.000000"}, {672, 691, "1.000000"},
    };
    for (const Known& k : known) {
        SCOPED_TRACE(std::to_string(k.row) + "/" + std::to_string(k.col));
        EXPECT_EQ(FormatFixed(grid.value[std::size_t(k.row) * 1125 + std::size_t(k.col)], 6), k.printed);
    }
    EXPECT_FALSE(HasValue(grid.value[639 * 1125 + 745]));  // データなし,-9999.
}

TEST_F(RealFile, Header)
{
    const DemHeader quick = ReadDemHeader(FGD_SAMPLE, false);
    EXPECT_EQ(quick.kind, &KIND_DEM10);
    EXPECT_EQ(quick.datum, Datum::JGD2011);
    EXPECT_EQ(quick.code, "392676");
    EXPECT_EQ(quick.valued, -1);
    EXPECT_EQ(ReadDemHeader(FGD_SAMPLE, true).valued, 297);

    const DemHeader five = ReadDemHeader(FGD_SAMPLE5, true);
    EXPECT_EQ(five.kind, &KIND_DEM5);
    EXPECT_EQ(five.datum, Datum::JGD2011);
    EXPECT_EQ(five.code, "52387400");
    EXPECT_EQ(five.valued, 33448);
}

// ---- Synthetic XML files -----------------------------------------------------

// Layouts of one document, each with the cells it lists (a Ramp pattern, so
// that every value tells its cell).
TEST(DemXml, LayoutsGiveTheListedCells)
{
    const auto tupleSection = [](const std::string& text) {
        return Between(text, "<gml:tupleList>", "</gml:tupleList>");
    };
    const auto inTuples = [&](const std::string& text, const std::string& from, const std::string& to) {
        std::string section = tupleSection(text);
        std::string edited;
        for (std::size_t i = 0; i < section.size();) {
            if (section.compare(i, from.size(), from) == 0) {
                edited += to;
                i += from.size();
            } else {
                edited += section[i++];
            }
        }
        return Edit(text, {{section, edited}});
    };
    const auto options = [](std::int64_t start, std::int64_t count, bool crlf, Pattern p) {
        DemOptions o;
        o.pattern = p;
        o.start = start;
        o.count = count;
        o.crlf = crlf;
        o.seaLevel = 50000;  // Ramp cells of rows 0 to 4 have none
        return o;
    };
    struct Row {
        const char* what;
        DemOptions o;
        std::function<std::string(const std::string&)> edit;
        std::size_t piece;  // bytes handed over at a time
    };
    const auto same = [](const std::string& t) { return t; };
    const Row rows[] = {
        {"complete, CR LF", options(0, -1, true, Pattern::Ramp), same, 65536},
        {"complete, LF, noise labels", options(0, -1, false, Pattern::Noise), same, 65536},
        {"late start, early end", options(1000, 2000, true, Pattern::Ramp), same, 65536},
        {"a single tuple", options(33000, 1, true, Pattern::Ramp), same, 65536},
        {"no tuple", options(5, 0, true, Pattern::Ramp), same, 65536},
        {"ends at the last cell", options(33000, -1, false, Pattern::Ramp), same, 65536},
        {"one byte at a time", options(1100, 300, true, Pattern::Noise), same, 1},
        {"seven bytes at a time", options(1100, 300, false, Pattern::Ramp), same, 7},
        {"tuples on one line", options(1000, 500, true, Pattern::Ramp),
         [&](const std::string& t) { return inTuples(t, "\r\n", " "); }, 65536},
        {"tabs and indentation", options(1000, 500, false, Pattern::Ramp),
         [&](const std::string& t) { return inTuples(t, "\n", "\n\t\t\t  \t"); }, 65536},
        {"tuple list on the tags' lines", options(1000, 500, false, Pattern::Ramp),
         [&](const std::string& t) {
             return Edit(t, {{"<gml:tupleList>\n", "<gml:tupleList>"}, {"\n</gml:tupleList>", "</gml:tupleList>"}});
         },
         65536},
        {"comments and character references in the tuples", options(1000, 500, false, Pattern::Ramp),
         [&](const std::string& t) { return inTuples(inTuples(t, "\n", "<!-- c -->\n"), ",", "&#44;"); }, 65536},
        {"tuples cut by comments", options(1000, 500, false, Pattern::Ramp),
         [&](const std::string& t) { return inTuples(t, ",", "<!-- c -->,"); }, 65536},
        {"start point before the tuples", options(2000, 100, false, Pattern::Ramp),
         [&](const std::string& t) {
             const std::string function = Between(t, "\t\t\t<gml:coverageFunction>", "</gml:coverageFunction>\n");
             return Edit(t, {{function, ""}, {"\t\t\t<gml:rangeSet>", function + "\t\t\t<gml:rangeSet>"}});
         },
         65536},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string text = r.edit(SyntheticDem(CODE5, r.o));
        DemGrid grid;
        ReadDemXml(Pieces(text, r.piece), "t.xml", grid);
        EXPECT_EQ(grid.kind, &KIND_DEM5);
        EXPECT_EQ(grid.code, CODE5);
        EXPECT_EQ(grid.south, 128670000);
        EXPECT_EQ(grid.west, 503055000);
        ASSERT_EQ(grid.value.size(), 33750u);
        EXPECT_EQ(Differences(grid, CODE5, r.o), std::vector<std::string>{});
        EXPECT_EQ(grid.valued, CountValued(grid));
        EXPECT_EQ(ReadDemXmlHeader(TextSource(text), "t.xml", true).valued, grid.valued);
    }
}

// A source of text handing over its first `first` bytes, then the rest at
// once: split inside the tuple list, the rest of the list is read past Expat.
ByteSource SplitAt(const std::string& text, std::size_t first)
{
    return [&text, first, at = std::size_t{0}](char* buffer, std::size_t size) mutable {
        const std::size_t n = std::min(size, (at < first ? first : text.size()) - at);
        std::memcpy(buffer, text.data() + at, n);
        at += n;
        return n;
    };
}

// Every spelling of a value, accepted or refused, alike on every path: the
// quick parser and the general one on their own, and a document whose tuple
// text Expat hands over (the whole document in one piece) or whose tuple text
// is split into tuples past Expat (a piece ending in the first label, then
// the rest; or one byte at a time). Metres with up to 7 decimals go to
// units of 0.1 m written exactly with 6 decimals; any number equal to -9999
// is no value; anything else is refused with the file, line and value.
TEST(DemXml, ValueSpellingsAlikeOnEveryPath)
{
    constexpr const char* REFUSED = "refused";
    struct Row {
        const char* value;
        const char* printed;  // "" for no value
    };
    const Row rows[] = {
        // Two decimals and fewer, as most files have them.
        {"123.45", "1234.500000"}, {"200.03", "2000.300000"}, {"-0.5", "-5.000000"}, {"0", "0.000000"},
        {"-0", "0.000000"}, {"0.01", "0.100000"}, {"12.", "120.000000"}, {"8848.86", "88488.600000"},
        // Three to seven decimals (the 5 m files of 2019 have three).
        {"152.864", "1528.640000"}, {"-3.125", "-31.250000"}, {"1.2345", "12.345000"},
        {"1.2345678", "12.345678"}, {"-0.0000001", "-0.000001"}, {"0.1234560", "1.234560"},
        {"999999.9999999", "9999999.999999"}, {"-999999.9999999", "-9999999.999999"},
        // Eight decimals and more only when the rest are zeros.
        {"1.23456780", "12.345678"}, {"7.000000000000", "70.000000"}, {"1.23456789", REFUSED},
        {"0.00000001", REFUSED}, {"-152.86400001", REFUSED},
        // Six whole digits at most (seven only with leading zeros).
        {"999999", "9999990.000000"}, {"123456.7", "1234567.000000"}, {"0123456.78", "1234567.800000"},
        {"1234567.00", REFUSED}, {"1234567", REFUSED}, {"-1234567.5", REFUSED}, {"1000000", REFUSED},
        {"99999999999999999999", REFUSED},
        // Signs, points alone, exponents.
        {"+7.25", "72.500000"}, {".5", "5.000000"}, {"-.5", "-5.000000"}, {"00012.5", "125.000000"},
        {"1.2E1", "120.000000"}, {"12345e-2", "1234.500000"}, {"1.5e-7", REFUSED}, {"1e-7", "0.000001"},
        {"152864e-3", "1528.640000"}, {"1e6", REFUSED}, {"9.999999999999e5", "9999999.999999"},
        {"1e", REFUSED}, {"1e+", REFUSED}, {"--1", REFUSED}, {"+-1", REFUSED}, {"1.2.3", REFUSED},
        {"", REFUSED}, {"-", REFUSED}, {".", REFUSED}, {"nan", REFUSED}, {"inf", REFUSED}, {"0x10", REFUSED},
        {"200.0x", REFUSED},
        // No value in every spelling of -9999, and nothing else.
        {"-9999.", ""}, {"-9999", ""}, {"-9999.00", ""}, {"-9999.000", ""}, {"-9999.0000000", ""},
        {"-9999.000000000", ""}, {"-9.999e3", ""}, {"-9999e0", ""}, {"-0009999.", ""}, {"-99990000000e-7", ""},
        {"9999", "99990.000000"}, {"-9999.0000001", "-99990.000001"}, {"-9999.00000001", REFUSED},
        {"-9998.9999999", "-99989.999999"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string("'") + r.value + "'");
        const bool accepted = r.printed != REFUSED;

        std::int64_t quick = -1, general = -2;
        EXPECT_EQ(ParseDemValue(r.value, quick), accepted);
        EXPECT_EQ(ParseDemValueGeneral(r.value, general), accepted);
        if (accepted) {
            EXPECT_EQ(quick, general);
        }

        const std::string tuple = std::string("地表面,") + r.value;
        const std::string text = Edit(SMALL, {{"地表面,200.03", tuple}});
        const std::size_t inList = text.find("<gml:tupleList>") + std::strlen("<gml:tupleList>\n地表面");
        const std::pair<const char*, ByteSource> paths[] = {
            {"Expat's character data", TextSource(text)},
            {"read past Expat", SplitAt(text, inList)},
            {"one byte at a time", Pieces(text, 1)},
        };
        for (const auto& [path, source] : paths) {
            SCOPED_TRACE(path);
            DemGrid grid;
            std::string verdict = "accepted";
            try {
                ReadDemXml(source, "t.xml", grid);
            } catch (const JobError& e) {
                verdict = e.what();
            }
            if (!accepted) {
                // A tuple without any value is refused as a whole.
                EXPECT_EQ(verdict, *r.value ? "t.xml:41: expected an elevation in metres (at most 7 decimals, "
                                              "-999999.9999999 to 999999.9999999) or -9999, found '" +
                                                  std::string(r.value) + "'"
                                            : "t.xml:41: expected a tuple 'label,value', found "
                                              "'\\xE5\\x9C\\xB0\\xE8\\xA1\\xA8\\xE9\\x9D\\xA2,'");
                continue;
            }
            ASSERT_EQ(verdict, "accepted");
            const double v = grid.value[2 * 225 + 3];
            EXPECT_EQ(HasValue(v) ? FormatFixed(v, 6) : "", r.printed);
            EXPECT_EQ(grid.valued, *r.printed ? 4 : 3);
            if (quick != DEM_VALUE_NO_DATA) {
                EXPECT_EQ(v, static_cast<double>(quick) / 1e6);
            }
        }
    }
}

TEST(DemXml, EnvelopeWithinAMicrodegree)
{
    EXPECT_EQ(XmlVerdict(Edit(SMALL, {{"35.75 139.75<", "35.7500009 139.7499991<"}})), "accepted");
    EXPECT_EQ(XmlVerdict(Edit(SMALL, {{"35.75 139.75<", "35.75 139.7499989<"}})),
              "t.xml:20: expected gml:upperCorner '35.75 139.75' (mesh 53394599), found '35.75 139.7499989'");
}

TEST(DemXml, Datums)
{
    const std::pair<const char*, Datum> rows[] = {
        {"jgd2000", Datum::JGD2000}, {"jgd2011", Datum::JGD2011}, {"jgd2024", Datum::JGD2024}};
    for (const auto& [srs, datum] : rows) {
        SCOPED_TRACE(srs);
        DemGrid grid;
        ReadDemXml(TextSource(Edit(SMALL, {{"jgd2011", srs}})), "t.xml", grid);
        EXPECT_EQ(grid.datum, datum);
    }
}

// Every refusal of the XML reader, with its exact line.
TEST(DemXml, Refusals)
{
    const std::string land = "'\\xE5\\x9C\\xB0\\xE8\\xA1\\xA8\\xE9\\x9D\\xA2";  // 地表面, quoted
    const std::string function = Between(SMALL, "\t\t\t<gml:coverageFunction>", "</gml:coverageFunction>\n");
    DemOptions all = SmallOptions();
    all.start = 0;
    all.count = -1;
    const std::string complete = SyntheticDem(CODE5, all);
    struct Row {
        const char* what;
        std::string text;
        std::string message;
    };
    const Row rows[] = {
        {"not well-formed", Edit(SMALL, {{"</gml:high>", "</gml:hi>"}}),
         "t.xml:28: expected well-formed XML, found mismatched tag"},
        {"cut short", SMALL.substr(0, SMALL.find("地表面,200.05")),
         "t.xml:43: expected well-formed XML, found no element found"},
        {"empty", "", "t.xml:1: expected well-formed XML, found no element found"},
        {"another root", Edit(SMALL, {{"<Dataset ", "<Datasets "}, {"</Dataset>", "</Datasets>"}}),
         "t.xml:3: expected the root element Dataset of http://fgd.gsi.go.jp/spec/2008/FGD_GMLSchema, found "
         "'{http://fgd.gsi.go.jp/spec/2008/FGD_GMLSchema}Datasets'"},
        {"another namespace", Edit(SMALL, {{"xmlns=\"http://fgd.gsi.go.jp/spec/2008/FGD_GMLSchema\"",
                                            "xmlns=\"http://example.com/dem\""}}),
         "t.xml:3: expected the root element Dataset of http://fgd.gsi.go.jp/spec/2008/FGD_GMLSchema, found "
         "'{http://example.com/dem}Dataset'"},
        {"no DEM", Edit(SMALL, {{"<DEM ", "<DEMS "}, {"</DEM>", "</DEMS>"}}),
         "t.xml:57: expected DEM in the Dataset, found the end of the Dataset"},
        {"two DEMs", Edit(SMALL, {{"</Dataset>", "<DEM/></Dataset>"}}),
         "t.xml:57: expected one DEM in the Dataset, found another"},
        {"no mesh", Edit(SMALL, {{"\t\t<mesh>53394599</mesh>\n", ""}}),
         "t.xml:39: expected mesh before gml:tupleList, found '<gml:tupleList>'"},
        {"two meshes", Edit(SMALL, {{"<mesh>", "<mesh>53394599</mesh><mesh>"}}),
         "t.xml:15: expected one mesh in DEM, found another"},
        {"not a mesh code", Edit(SMALL, {{"<mesh>53394599", "<mesh>5339459X"}}),
         "t.xml:15: expected a mesh code of 6 or 8 digits, found '5339459X'"},
        {"no envelope", Edit(SMALL, {{Between(SMALL, "\t\t\t<gml:boundedBy>", "</gml:boundedBy>\n"), ""}}),
         "t.xml:34: expected gml:Envelope before gml:tupleList, found '<gml:tupleList>'"},
        {"no lower corner", Edit(SMALL, {{"\t\t\t\t\t<gml:lowerCorner>35.741666667 139.7375</gml:lowerCorner>\n", ""}}),
         "t.xml:20: expected gml:lowerCorner in gml:Envelope, found the end of gml:Envelope"},
        {"another datum", Edit(SMALL, {{"fguuid:jgd2011.bl", "fguuid:tokyo.bl"}}),
         "t.xml:18: expected srsName fguuid:jgd2011.bl, fguuid:jgd2000.bl or fguuid:jgd2024.bl, found "
         "'fguuid:tokyo.bl'"},
        {"no datum", Edit(SMALL, {{" srsName=\"fguuid:jgd2011.bl\"", ""}}),
         "t.xml:18: expected srsName fguuid:jgd2011.bl, fguuid:jgd2000.bl or fguuid:jgd2024.bl, found no srsName"},
        {"envelope elsewhere", Edit(SMALL, {{"35.741666667 139.7375", "35.741666667 139.75"}}),
         "t.xml:19: expected gml:lowerCorner '35.741666667 139.7375' (mesh 53394599), found '35.741666667 139.75'"},
        {"corner not numbers", Edit(SMALL, {{"35.741666667 139.7375", "35.741666667"}}),
         "t.xml:19: expected gml:lowerCorner 'LATITUDE LONGITUDE', found '35.741666667'"},
        {"no grid envelope", Edit(SMALL, {{Between(SMALL, "\t\t\t\t\t\t<gml:GridEnvelope>", "</gml:GridEnvelope>\n"), ""}}),
         "t.xml:36: expected gml:GridEnvelope before gml:tupleList, found '<gml:tupleList>'"},
        {"grid not from 0 0", Edit(SMALL, {{"0 0</gml:low>", "1 0</gml:low>"}}),
         "t.xml:27: expected gml:low '0 0', found '1 0'"},
        {"unknown grid size", Edit(SMALL, {{"224 149</gml:high>", "224 150</gml:high>"}}),
         "t.xml:28: expected gml:high '1124 749' (10 m, 1 m) or '224 149' (5 m), found '224 150'"},
        {"6 digits on a 5 m grid",
         Edit(SMALL, {{"<mesh>53394599", "<mesh>533945"}, {"35.741666667 139.7375", "35.666666667 139.625"}}),
         "t.xml:15: expected a mesh code of 8 digits for the 225 x 150 cells of gml:high, found '533945'"},
        {"nested too deep", Edit(SMALL, {{"<fid>", Repeat("<a>", 30) + "\n<fid>"}}),
         "t.xml:14: expected elements nested at most 32 deep, found "
         "'<{http://fgd.gsi.go.jp/spec/2008/FGD_GMLSchema}fid>' at depth 33"},
        {"no tuple list", Edit(SMALL, {{Between(SMALL, "<gml:tupleList>", "</gml:tupleList>\n"), ""}}),
         "t.xml:50: expected gml:tupleList in DEM, found the end of DEM"},
        {"an element among the tuples", Edit(SMALL, {{"200.04", "200.04<b/>"}}),
         "t.xml:42: expected only tuples in this element, found '<{http://fgd.gsi.go.jp/spec/2008/FGD_GMLSchema}b>'"},
        {"a tuple without comma", Edit(SMALL, {{"地表面,200.05", "地表面200.05"}}),
         "t.xml:43: expected a tuple 'label,value', found " + land + "200.05'"},
        {"a tuple too long", Edit(SMALL, {{"地表面,200.05", std::string(300, 'x') + ",200.05"}}),
         "t.xml:43: expected a tuple 'label,value', found '" + std::string(60, 'x') + "'..."},
        {"a value that is no number", Edit(SMALL, {{"200.04", "200.0x"}}),
         "t.xml:42: expected an elevation in metres (at most 7 decimals, -999999.9999999 to 999999.9999999) or -9999, "
         "found '200.0x'"},
        {"an empty value", Edit(SMALL, {{"200.04", ""}}), "t.xml:42: expected a tuple 'label,value', found " + land + ",'"},
        {"an empty value at the list's end", Edit(SMALL, {{"200.06\n", "200.06 地表面,"}}),
         "t.xml:44: expected a tuple 'label,value', found " + land + ",'"},
        {"a blank after the comma", Edit(SMALL, {{"地表面,200.05", "地表面, 200.05"}}),
         "t.xml:43: expected a tuple 'label,value' without a blank after its comma, found " + land + ", 200.05'"},
        {"blanks after the comma", Edit(SMALL, {{"地表面,200.05", "地表面,\t 200.05"}}),
         "t.xml:43: expected a tuple 'label,value' without a blank after its comma, found " + land +
             ",\\x09 200.05'"},
        {"two commas", Edit(SMALL, {{"地表面,200.05", "地表面,1,5"}}),
         "t.xml:43: expected a tuple 'label,value' with one comma, found " + land + ",1,5'"},
        {"two commas, a decimal first", Edit(SMALL, {{"地表面,200.05", "地表面,463.52,7"}}),
         "t.xml:43: expected a tuple 'label,value' with one comma, found " + land + ",463.52,7'"},
        {"two commas together", Edit(SMALL, {{"地表面,200.05", "地表面,,200.05"}}),
         "t.xml:43: expected a tuple 'label,value' with one comma, found " + land + ",,200.05'"},
        {"eight decimals", Edit(SMALL, {{"200.04", "200.04500001"}}),
         "t.xml:42: expected an elevation in metres (at most 7 decimals, -999999.9999999 to 999999.9999999) or -9999, "
         "found '200.04500001'"},
        {"too high", Edit(SMALL, {{"200.04", "1e6"}}),
         "t.xml:42: expected an elevation in metres (at most 7 decimals, -999999.9999999 to 999999.9999999) or -9999, "
         "found '1e6'"},
        {"not a number", Edit(SMALL, {{"200.04", "nan"}}),
         "t.xml:42: expected an elevation in metres (at most 7 decimals, -999999.9999999 to 999999.9999999) or -9999, "
         "found 'nan'"},
        {"more tuples than cells", Edit(complete, {{"</gml:tupleList>", "a,1\n</gml:tupleList>"}}),
         "t.xml:33791: expected no tuple after the grid's 33750 cells, found 'a,1'"},
        {"more tuples than cells from the start point",
         Edit(SMALL, {{function, ""}, {"\t\t\t<gml:rangeSet>", function + "\t\t\t<gml:rangeSet>"},
                      {">3 2<", ">222 149<"}}),
         "t.xml:50: expected no tuple after the grid's last cell (gml:startPoint '222 149'), found " + land +
             ",200.06'"},
        {"no room after the start point", Edit(SMALL, {{">3 2<", ">223 149<"}}),
         "t.xml:52: expected gml:startPoint with room for the 4 tuples after it, found '223 149'"},
        {"start point outside", Edit(SMALL, {{">3 2<", ">225 2<"}}),
         "t.xml:52: expected gml:startPoint in the 225 x 150 grid, found '225 2'"},
        {"start point not numbers", Edit(SMALL, {{">3 2<", ">3<"}}),
         "t.xml:52: expected gml:startPoint 'COLUMN ROW', found '3'"},
        {"no start point", Edit(SMALL, {{"\t\t\t\t\t<gml:startPoint>3 2</gml:startPoint>\n", ""}}),
         "t.xml:55: expected gml:startPoint in DEM, found the end of DEM"},
        {"another order", Edit(SMALL, {{"+x-y", "+y-x"}}),
         "t.xml:51: expected gml:sequenceRule order '+x-y', found '+y-x'"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(XmlVerdict(r.text), r.message);
    }
}

// A bare 1 m file: 1125 x 750 cells like a 10 m file, but of a third-order
// mesh (8 digits), its corners those of the third-order mesh, in either
// order of mesh and gml:high.
TEST(DemXml, OneMetreFileOfAThirdOrderMesh)
{
    const std::string one = Edit(SMALL, {{"224 149</gml:high>", "1124 749</gml:high>"},
                                         {"5mメッシュ（標高）", "1mメッシュ（標高）"}});
    const std::string mesh = "\t\t<mesh>53394599</mesh>\n";
    const std::string meshLast = Edit(one, {{mesh, ""}, {"\t\t\t<gml:rangeSet>", mesh + "\t\t\t<gml:rangeSet>"}});
    for (const std::string* text : {&one, &meshLast}) {
        SCOPED_TRACE(text == &one ? "mesh first" : "mesh last");
        DemGrid grid;
        ReadDemXml(TextSource(*text), "t.xml", grid);
        EXPECT_EQ(grid.kind, &KIND_DEM1);
        EXPECT_EQ(grid.code, CODE5);
        EXPECT_EQ(grid.south, 128670000);
        EXPECT_EQ(grid.west, 503055000);
        ASSERT_EQ(grid.value.size(), 843750u);
        EXPECT_EQ(grid.valued, 4);
        // gml:startPoint 3 2: row 2, column 3 of 1125.
        EXPECT_EQ(grid.value[2 * 1125 + 3], 2000.3);
        EXPECT_EQ(grid.value[2 * 1125 + 6], 2000.6);
        EXPECT_EQ(CountValued(grid), 4);
        const DemHeader h = ReadDemXmlHeader(TextSource(*text), "t.xml", false);
        EXPECT_EQ(h.kind, &KIND_DEM1);
        EXPECT_EQ(h.code, CODE5);
    }
    // A 1 m file may take what a 10 m file may: the same number of cells.
    EXPECT_EQ(MaxDemBytes(KIND_DEM1), MaxDemBytes(KIND_DEM10));
    // The corners are the third-order mesh's, as for a 5 m file.
    EXPECT_EQ(XmlVerdict(Edit(one, {{"35.75 139.75<", "35.8 139.75<"}})),
              "t.xml:20: expected gml:upperCorner '35.75 139.75' (mesh 53394599), found '35.8 139.75'");
    // A 10 m file is still one: six digits, 1125 x 750.
    DemOptions o;
    o.count = 3;
    DemGrid ten;
    ReadDemXml(TextSource(SyntheticDem("533945", o)), "t.xml", ten);
    EXPECT_EQ(ten.kind, &KIND_DEM10);
}

// No-data values past the grid's last cell are left out with a note naming
// the file and line; a value there is still refused.
TEST(DemXml, NoDataPastTheEndNoted)
{
    DemOptions all = SmallOptions();
    all.start = 0;
    all.count = -1;
    const std::string complete = SyntheticDem(CODE5, all);
    const std::string noData = "データなし,-9999.\n";
    const std::string over = Edit(complete, {{"</gml:tupleList>", noData + noData + "データなし,-9999.00\n</gml:tupleList>"}});
    DemGrid whole, grid;
    ReadDemXml(TextSource(complete), "t.xml", whole);
    EXPECT_TRUE(whole.notes.empty());
    const std::string note =
        "t.xml:33794: note: the tuple list runs 3 no-data values past the grid's last cell; read as the grid without them";
    for (const std::size_t piece : {std::size_t{65536}, std::size_t{7}}) {
        SCOPED_TRACE(piece);
        ReadDemXml(Pieces(over, piece), "t.xml", grid);
        EXPECT_EQ(grid.notes, std::vector<std::string>{note});
        EXPECT_EQ(grid.valued, whole.valued);
        EXPECT_TRUE(std::equal(grid.value.begin(), grid.value.end(), whole.value.begin(), whole.value.end(),
                               [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }));
    }
    EXPECT_EQ(ReadDemXmlHeader(TextSource(over), "t.xml", true).note, note);
    // The grid's storage is reused, its notes are not kept.
    ReadDemXml(TextSource(complete), "t.xml", grid);
    EXPECT_TRUE(grid.notes.empty());

    // The start point after the tuples: the no-data values that fall past
    // the end once it is known are left out alike.
    const std::string late = Edit(SMALL, {{">3 2<", ">221 149<"}, {"200.06\n", "200.06\n" + noData}});
    ReadDemXml(TextSource(late), "t.xml", grid);
    EXPECT_EQ(grid.notes, std::vector<std::string>{"t.xml:46: note: the tuple list runs 1 no-data value past the "
                                                   "grid's last cell; read as the grid without them"});
    EXPECT_EQ(grid.valued, 4);
    EXPECT_EQ(grid.value[33749], 2000.6);

    // A value after them is refused where it stands.
    EXPECT_EQ(XmlVerdict(Edit(complete, {{"</gml:tupleList>", noData + "a,1\n</gml:tupleList>"}})),
              "t.xml:33792: expected no tuple after the grid's 33750 cells, found 'a,1'");
    EXPECT_EQ(XmlVerdict(Edit(SMALL, {{">3 2<", ">222 149<"}, {"200.05\n", "200.05\n" + noData}})),
              "t.xml:53: expected gml:startPoint with room for the 5 tuples after it, found '222 149'");
}

// A 5 m file as the survey authority issued them in 2019: a byte order mark,
// two spaces before attributes, a self-closing gml:QuantityList and values
// with three decimals.
std::string FileOf2019()
{
    std::string text = Edit(SMALL, {{"<DEM gml:id", "<DEM  gml:id"},
                                    {"<gml:Envelope srsName", "<gml:Envelope  srsName"},
                                    {"<gml:QuantityList uom=\"DEM構成点\"></gml:QuantityList>",
                                     "<gml:QuantityList uom=\"DEM構成点\"/>"},
                                    {"200.03", "152.864"},
                                    {"200.04", "152.9"},
                                    {"200.05", "-0.125"},
                                    {"200.06", "-9999."}});
    return "\xEF\xBB\xBF" + text;
}

TEST(DemXml, FileOf2019)
{
    DemGrid grid;
    ReadDemXml(TextSource(FileOf2019()), "t.xml", grid);
    EXPECT_EQ(grid.kind, &KIND_DEM5);
    EXPECT_EQ(grid.valued, 3);
    const std::size_t at = 2 * 225 + 3;
    EXPECT_EQ(FormatFixed(grid.value[at], 6), "1528.640000");
    EXPECT_EQ(FormatFixed(grid.value[at + 1], 6), "1529.000000");
    EXPECT_EQ(FormatFixed(grid.value[at + 2], 6), "-1.250000");
    EXPECT_FALSE(HasValue(grid.value[at + 3]));
}

// No text, however long, is read past what its grid could need.
TEST(DemXml, ReadingStopsAtTheLimit)
{
    std::int64_t handed = 0;
    const ByteSource endless = [&handed](char* buffer, std::size_t size) {
        const std::string head = handed == 0 ? Between(SMALL, "<?xml", "<gml:tupleList>") : "";
        std::memset(buffer, ' ', size);
        std::memcpy(buffer, head.data(), head.size());
        handed += static_cast<std::int64_t>(size);
        return size;
    };
    DemGrid grid;
    try {
        ReadDemXml(endless, "t.xml", grid);
        ADD_FAILURE() << "accepted";
    } catch (const JobError& e) {
        EXPECT_STREQ(e.what(), "t.xml: expected at most 1685536 bytes of XML (48 per cell), found more");
    }
    EXPECT_LE(handed, MaxDemBytes(KIND_DEM5) + 65536);

    // A header too long for its grid, with the tuples after it: the header
    // read refuses it as the whole read does.
    const std::string padded = Edit(SMALL, {{"</gml:GridEnvelope>", "</gml:GridEnvelope>" + std::string(1700000, ' ')}});
    const std::string message = "t.xml: expected at most 1685536 bytes of XML (48 per cell), found more";
    EXPECT_EQ(XmlVerdict(padded), message);
    try {
        ReadDemXmlHeader(TextSource(padded), "t.xml", false);
        ADD_FAILURE() << "header accepted";
    } catch (const JobError& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
}

// The tuple list is read alike however the document's pieces fall: after
// the first piece of the list, its plain text is split into tuples without
// Expat, and what is not plain text goes back to Expat, so values, refusals
// and their lines must not depend on where a piece ends (in a character, a
// CR LF, a reference, before or after a line end).
TEST(DemXml, AnyPiecesAlike)
{
    DemOptions crlfOptions = SmallOptions();
    crlfOptions.crlf = true;
    crlfOptions.count = 40;
    const std::string crlf = SyntheticDem(CODE5, crlfOptions);
    struct Row {
        const char* what;
        std::string text;
        std::string message;  // of the whole text read at once
    };
    const std::string value = "expected an elevation in metres (at most 7 decimals, -999999.9999999 to 999999.9999999) or -9999, ";
    const Row rows[] = {
        {"as generated", SMALL, "accepted"},
        {"CR LF", crlf, "accepted"},
        {"CR LF, a bad value late", Edit(crlf, {{"地表面,200.40", "地表面,200.x"}}),
         "t.xml:78: " + value + "found '200.x'"},
        {"a lone CR ends a line", Edit(SMALL, {{"200.04\n", "200.04\r"}, {"200.05", "200.0x"}}),
         "t.xml:43: " + value + "found '200.0x'"},
        {"references", Edit(SMALL, {{"地表面,200.04", "地&#34920;面&#44;200.04&#10;&#10;"}, {"200.05", "200.0x"}}),
         "t.xml:43: " + value + "found '200.0x'"},
        {"labels of 2 and 4 bytes", Edit(SMALL, {{"地表面,200.04", "é,200.04 \xF0\x9F\x97\xBB,1"}}), "accepted"},
        {"a tuple without comma", Edit(SMALL, {{"地表面,200.05", "地表面200.05"}}),
         "t.xml:43: expected a tuple 'label,value', found '\\xE5\\x9C\\xB0\\xE8\\xA1\\xA8\\xE9\\x9D\\xA2200.05'"},
        {"a blank after the comma", Edit(SMALL, {{"地表面,200.05", "地表面,  200.05"}}),
         "t.xml:43: expected a tuple 'label,value' without a blank after its comma, found "
         "'\\xE5\\x9C\\xB0\\xE8\\xA1\\xA8\\xE9\\x9D\\xA2,  200.05'"},
        {"an empty value, then a line end", Edit(SMALL, {{"地表面,200.05", "地表面, \n200.05"}}),
         "t.xml:43: expected a tuple 'label,value', found '\\xE5\\x9C\\xB0\\xE8\\xA1\\xA8\\xE9\\x9D\\xA2,'"},
        {"an empty value before an element", Edit(SMALL, {{"地表面,200.05", "地表面, <b/>"}}),
         "t.xml:43: expected a tuple 'label,value', found '\\xE5\\x9C\\xB0\\xE8\\xA1\\xA8\\xE9\\x9D\\xA2,'"},
        {"two commas", Edit(SMALL, {{"地表面,200.05", "地表面,1,5"}}),
         "t.xml:43: expected a tuple 'label,value' with one comma, found "
         "'\\xE5\\x9C\\xB0\\xE8\\xA1\\xA8\\xE9\\x9D\\xA2,1,5'"},
        {"an element", Edit(SMALL, {{"200.05", "200.05<b/>"}}),
         "t.xml:43: expected only tuples in this element, found '<{http://fgd.gsi.go.jp/spec/2008/FGD_GMLSchema}b>'"},
        {"]]>", Edit(SMALL, {{"200.05", "200.05]]>"}}), "t.xml:43: expected well-formed XML, found not well-formed (invalid token)"},
        {"a surrogate", Edit(SMALL, {{"地表面,200.05", "\xED\xA0\x80,200.05"}}),
         "t.xml:43: expected well-formed XML, found not well-formed (invalid token)"},
        {"U+FFFF", Edit(SMALL, {{"地表面,200.05", "\xEF\xBF\xBF,200.05"}}),
         "t.xml:43: expected well-formed XML, found not well-formed (invalid token)"},
        {"a control character", Edit(SMALL, {{"地表面,200.05", "\x01,200.05"}}),
         "t.xml:43: expected well-formed XML, found not well-formed (invalid token)"},
        {"cut in a character", SMALL.substr(0, SMALL.find("地表面,200.05") + 2),
         "t.xml:43: expected well-formed XML, found partial character"},
        {"cut after a CR", crlf.substr(0, crlf.find("地表面,200.40") - 1),
         "t.xml:77: expected well-formed XML, found no element found"},
        // Runs of tuples with the label before them, and what breaks a run.
        {"labels that change", Edit(crlf, {{"地表面,200.10", "海水面,-9999."}, {"地表面,200.11", "海水面,-9999"},
                                           {"地表面,200.12", "内水面,-9999.0"}, {"地表面,200.13", "地表面,-9999."},
                                           {"地表面,200.14", ",200.14"}, {"地表面,200.15", ",-9999"}}),
         "accepted"},
        {"blanks and tabs between tuples", Edit(crlf, {{"200.10\r\n", "200.10 \t "}, {"200.11\r\n", "200.11\n\n"}}),
         "accepted"},
        {"seven whole digits in a run", Edit(crlf, {{"200.25", "0000200.25"}}), "accepted"},
        {"a value against the end tag", Edit(crlf, {{"200.42\r\n", "200.42"}}), "accepted"},
        {"a lone CR in a run, a bad value later", Edit(crlf, {{"200.20\r\n", "200.20\r"}, {"200.30", "200.3x"}}),
         "t.xml:68: " + value + "found '200.3x'"},
        {"eight decimals in a run", Edit(crlf, {{"200.30", "200.30000001"}}),
         "t.xml:68: " + value + "found '200.30000001'"},
        {"two commas in a run", Edit(crlf, {{"200.30", "200,30"}}),
         "t.xml:68: expected a tuple 'label,value' with one comma, found "
         "'\\xE5\\x9C\\xB0\\xE8\\xA1\\xA8\\xE9\\x9D\\xA2,200,30'"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        DemGrid whole;
        EXPECT_EQ(XmlVerdict(r.text), r.message);
        if (r.message == "accepted") ReadDemXml(TextSource(r.text), "t.xml", whole);
        for (const std::size_t piece : {1, 2, 3, 5, 7, 16, 100, 1000}) {
            SCOPED_TRACE(piece);
            DemGrid grid;
            std::string verdict = "accepted";
            try {
                ReadDemXml(Pieces(r.text, piece), "t.xml", grid);
            } catch (const JobError& e) {
                verdict = e.what();
            }
            EXPECT_EQ(verdict, r.message);
            if (verdict != "accepted" || r.message != "accepted") continue;
            EXPECT_EQ(grid.valued, whole.valued);
            // Cells without a value alike too: why they have none.
            EXPECT_TRUE(std::equal(grid.value.begin(), grid.value.end(), whole.value.begin(), whole.value.end(),
                                   [](double a, double b) {
                                       return a == b || (std::isnan(a) && std::isnan(b) && ReasonOf(a) == ReasonOf(b));
                                   }));
        }
    }
}

TEST(DemXml, StorageReused)
{
    DemOptions o;
    o.pattern = Pattern::Ramp;
    o.count = 10;
    const std::string ten = SyntheticDem("533945", o), five = SyntheticDem(CODE5, o);
    DemGrid grid;
    ReadDemXml(TextSource(ten), "a.xml", grid);
    const double* storage = grid.value.data();
    ReadDemXml(TextSource(five), "b.xml", grid);
    EXPECT_EQ(grid.value.size(), 33750u);
    ReadDemXml(TextSource(ten), "a.xml", grid);
    EXPECT_EQ(grid.value.data(), storage);
    EXPECT_EQ(Differences(grid, "533945", o), std::vector<std::string>{});
}

// ---- Files and zips ------------------------------------------------------------

class DemFiles : public ::testing::Test {
protected:
    // The message of ReadDem on path, or "accepted".
    static std::string Verdict(const std::string& path)
    {
        DemGrid grid;
        try {
            ReadDem(path, grid);
        } catch (const JobError& e) {
            return e.what();
        }
        return "accepted";
    }
    TempDir dir;
};

TEST_F(DemFiles, XmlFileAndTenMetreZipAlike)
{
    DemOptions o;
    o.pattern = Pattern::Noise;
    o.start = 700000;
    o.count = 90000;
    o.seaLevel = 0;
    const std::string xml = dir / DemFileName("533945"), zip = dir / DemZipName("533945", false);
    WriteFile(xml, SyntheticDem("533945", o));
    WriteDem10Zip(zip, "533945", o);
    for (const std::string& path : {xml, zip}) {
        SCOPED_TRACE(path);
        DemGrid grid;
        ReadDem(path, grid);
        EXPECT_EQ(grid.kind, &KIND_DEM10);
        EXPECT_EQ(grid.code, "533945");
        EXPECT_EQ(Differences(grid, "533945", o), std::vector<std::string>{});
        EXPECT_GT(grid.valued, 0);
        EXPECT_LT(grid.valued, 90000);
        const DemHeader h = ReadDemHeader(path, true);
        EXPECT_EQ(h.kind, &KIND_DEM10);
        EXPECT_EQ(h.code, "533945");
        EXPECT_EQ(h.valued, grid.valued);
    }
}

TEST_F(DemFiles, FiveMetreZipWithMissingMeshes)
{
    DemOptions o;
    o.pattern = Pattern::Ramp;
    o.start = 225 * 3 + 10;   // the members start late
    o.count = 3000;           // and end early
    o.datum = Datum::JGD2024;
    o.missing = {0, 9, 37, 90, 99};
    const std::string zip = dir / DemZipName("533945", true);
    WriteDem5Zip(zip, "533945", o);
    DemGrid grid;
    ReadDem(zip, grid);
    EXPECT_EQ(grid.kind, &KIND_DEM5_ZIP);
    EXPECT_EQ(grid.code, "533945");
    EXPECT_EQ(grid.datum, Datum::JGD2024);
    EXPECT_EQ(grid.south, 128400000);
    EXPECT_EQ(grid.west, 502650000);
    ASSERT_EQ(grid.value.size(), 1500u * 2250u);
    EXPECT_EQ(grid.valued, 95 * 3000);
    EXPECT_EQ(CountValued(grid), 95 * 3000);
    // Third-order mesh r c (r from the south) is the block of rows from
    // (9 - r) * 150 and columns from c * 225.
    for (int r : {0, 3, 9}) {
        for (int c : {0, 7, 9}) {
            SCOPED_TRACE(std::to_string(r) + std::to_string(c));
            const std::string code = "533945" + std::to_string(r) + std::to_string(c);
            DemOptions listed = o;
            if (std::find(o.missing.begin(), o.missing.end(), r * 10 + c) != o.missing.end()) listed.count = 0;
            EXPECT_EQ(Differences(grid, code, listed, (9 - r) * 150, c * 225), std::vector<std::string>{});
        }
    }
    const DemHeader quick = ReadDemHeader(zip, false);
    EXPECT_EQ(quick.kind, &KIND_DEM5_ZIP);
    EXPECT_EQ(quick.code, "533945");
    EXPECT_EQ(quick.datum, Datum::JGD2024);
    EXPECT_EQ(ReadDemHeader(zip, true).valued, 95 * 3000);
}

TEST_F(DemFiles, BareFiveMetreFile)
{
    const std::string path = dir / DemFileName(CODE5);
    WriteFile(path, SMALL);
    DemGrid grid;
    ReadDem(path, grid);
    EXPECT_EQ(grid.kind, &KIND_DEM5);
    EXPECT_EQ(grid.valued, 4);
    EXPECT_EQ(ReadDemHeader(path, false).code, CODE5);
}

TEST_F(DemFiles, Refusals)
{
    DemOptions o;
    o.count = 3;
    const std::string member5 = DemFileName("53394500"), member10 = DemFileName("533945");
    const std::string five = SyntheticDem("53394500", o), ten = SyntheticDem("533945", o);
    std::string jgd2000 = Edit(SyntheticDem("53394501", o), {{"jgd2011", "jgd2000"}});

    const std::string inner = dir / "inner.zip";
    WriteZip(inner, {{member5, five}});
    // A member that claims a small size but holds a grid's worth and more.
    DemOptions padded = o;
    std::string bomb = SyntheticDem("53394500", padded);
    bomb = Edit(bomb, {{"</gml:tupleList>", std::string(2500000, ' ') + "</gml:tupleList>"}});

    const std::string stored = dir / "stored.zip";
    WriteZip(stored, {{member5, five}}, true);
    std::string crc = ReadFile(stored);
    // A digit of the last tuple: the CRC no longer matches, found at the end.
    crc[crc.find("</gml:tupleList>") - 3] ^= 1;

    struct Row {
        const char* what;
        std::vector<std::pair<std::string, std::string>> members;  // for a zip written here
        std::string bytes;                                         // else the file's bytes
        std::string message;                                       // NAME stands for the path
    };
    const Row rows[] = {
        {"a zip and an XML file", {{"FG-GML-5339-45-DEM5A.zip", ReadFile(inner)}, {member5, five}}, "",
         "NAME: expected GML DEM XML files or zips of them, not both, found the XML file '" + member5 +
             "' and the zip 'FG-GML-5339-45-DEM5A.zip'"},
        {"no XML file", {{"readme.txt", "nothing here"}, {"dir/", ""}}, "",
         "NAME: expected GML DEM XML files, found none"},
        {"an empty zip", {}, std::string("PK\x05\x06", 4) + std::string(18, '\0'),
         "NAME: expected GML DEM XML files, found none"},
        {"a damaged zip", {}, ReadFile(inner).substr(0, ReadFile(inner).size() - 10),
         "NAME: expected a zip archive, found a damaged one"},
        {"a CRC error", {}, crc, "NAME(" + member5 + "): expected a readable zip member, found a CRC error"},
        {"a 10 m file and a 5 m one", {{member10, ten}, {member5, five}}, "",
         "NAME(" + member5 + "): expected a 10 m file like '" + member10 + "', found a 5 m file"},
        {"a 10 m file among 5 m ones", {{member5, five}, {member10, ten}}, "",
         "NAME(" + member10 + "): expected a 5 m file like '" + member5 + "', found a 10 m file"},
        {"a third-order mesh twice", {{member5, five}, {"b.xml", five}}, "",
         "NAME(b.xml):15: expected one file per third-order mesh, found '53394500' again (also in '" + member5 +
             "')"},
        {"another datum", {{member5, five}, {"b.xml", jgd2000}}, "",
         "NAME(b.xml):18: expected srsName fguuid:jgd2011.bl like '" + member5 + "', found 'fguuid:jgd2000.bl'"},
        {"a member that is not XML", {{member5, Edit(five, {{"<mesh>", "<mesh"}})}}, "",
         "NAME(" + member5 + "):15: expected well-formed XML, found not well-formed (invalid token)"},
        {"a member claiming more than a 5 m grid needs", {}, ClaimSize(ReadFile(inner), 1685537),
         "NAME(" + member5 + "): expected at most 1685536 bytes of XML (48 per cell), found a member of 1685537 bytes"},
        {"a member claiming more than any grid needs", {}, ClaimSize(ReadFile(inner), 0xFFFFFFF0u),
         "NAME(" + member5 +
             "): expected at most 40565536 bytes of XML (48 per cell), found a member of 4294967280 bytes"},
        {"a member holding more than it claims", {}, "",
         "NAME(" + member5 + "): expected at most 1685536 bytes of XML (48 per cell), found more"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string path = dir / "case.zip";
        if (std::string(r.what) == "a member holding more than it claims") {
            WriteZip(path, {{member5, bomb}});
            WriteFile(path, ClaimSize(ReadFile(path), 1000));
        } else if (!r.members.empty()) {
            WriteZip(path, r.members);
        } else {
            WriteFile(path, r.bytes);
        }
        std::string message = r.message;
        for (std::size_t at; (at = message.find("NAME")) != std::string::npos;) message.replace(at, 4, path);
        EXPECT_EQ(Verdict(path), message);
        if (message.find(": expected at most") == std::string::npos) {
            try {
                ReadDemHeader(path, true);
                ADD_FAILURE() << "header accepted";
            } catch (const JobError& e) {
                EXPECT_EQ(std::string(e.what()), message);
            }
        }
    }
}

// meshgen's block jobs: every file at its position holds the mesh of that
// position, of the job's kind; positions count meshes of that kind.
TEST_F(DemFiles, BlockJobs)
{
    EXPECT_EQ(ThirdOrderNeighbour("53394599", 1, 1), "53395600");
    EXPECT_EQ(ThirdOrderNeighbour("53394500", -1, -1), "53393499");
    EXPECT_EQ(ThirdOrderNeighbour("53394555", -12, 3), "53394483");
    EXPECT_EQ(ThirdOrderNeighbour("53394555", -17, -6), "53393398");
    struct Row {
        DemJobKind kind;
        const char* swcode;
        const char* neCode;  // the mesh at column 2, row 2
        const GridKind* grid;
    };
    const Row rows[] = {
        {DemJobKind::Xml10, "533945", "533956", &KIND_DEM10},
        {DemJobKind::Zip10, "533945", "533956", &KIND_DEM10},
        {DemJobKind::Xml5, "53394599", "53395600", &KIND_DEM5},
        {DemJobKind::Zip5, "533945", "533956", &KIND_DEM5_ZIP},
    };
    DemOptions o;
    o.count = 2;
    o.missing = {5, 50};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.swcode + std::string(" ") + r.grid->name);
        TempDir jobDir;
        const std::vector<std::string> lines = Lines(ReadFile(WriteDemBlockJob(jobDir.path(), 2, 2, r.swcode, r.kind, o)));
        ASSERT_EQ(lines.size(), 9u);
        EXPECT_EQ(lines[0], "4 2 2");
        EXPECT_EQ(lines[5], r.swcode);
        EXPECT_EQ(lines[6], jobDir / "points.txt");
        const std::string ne = lines[4].substr(0, lines[4].find(' '));
        EXPECT_EQ(lines[4], ne + " 2 2");
        const DemHeader h = ReadDemHeader(ne, true);
        EXPECT_EQ(h.code, r.neCode);
        EXPECT_EQ(h.kind, r.grid);
        EXPECT_EQ(h.valued, r.grid == &KIND_DEM5_ZIP ? 98 * 2 : 2);
    }
}

// A zip of under 200 KB whose XML nests 13 million elements: refused at
// the 33rd level (its line named) by the header read of meshjoin-plan and
// meshjoin's check, and by the whole read, before Expat holds more than the
// cap's open elements. A document whose root is not a Dataset is refused at
// its root.
TEST_F(DemFiles, DeepNestingRefusedAtTheCap)
{
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<Dataset xmlns=\"http://fgd.gsi.go.jp/spec/2008/FGD_GMLSchema\">\n<DEM>\n";
    const std::string deep = dir / "deep.zip";
    WriteZip(deep, {{"deep.xml", head + Repeat("<a>", 13000000)}});
    EXPECT_LT(ReadFile(deep).size(), 200000u);
    const std::string message = deep + "(deep.xml):4: expected elements nested at most 32 deep, found "
                                       "'<{http://fgd.gsi.go.jp/spec/2008/FGD_GMLSchema}a>' at depth 33";
    EXPECT_EQ(Verdict(deep), message);
    for (const bool count : {false, true}) {
        try {
            ReadDemHeader(deep, count);
            ADD_FAILURE() << "accepted";
        } catch (const JobError& e) {
            EXPECT_EQ(e.what(), message);
        }
    }
    const std::string rootA = dir / "a.xml";
    WriteFile(rootA, "<?xml version=\"1.0\"?>\n" + Repeat("<a>", 100000));
    EXPECT_EQ(Verdict(rootA), rootA + ":2: expected the root element Dataset of "
                                      "http://fgd.gsi.go.jp/spec/2008/FGD_GMLSchema, found 'a'");
}

// meshjoin reads a 2019 file and a 1 m file; a note of the reader goes to
// standard error as one line naming the file, and the outputs are those of
// the file without what the note is about.
TEST_F(DemFiles, RunOf2019FileWithNote)
{
    // Room for three cells after the start point: the fourth tuple, no
    // value, is past the grid's end.
    const std::string noted = Edit(FileOf2019(), {{">3 2<", ">222 149<"}});
    const std::string plain = Edit(noted, {{"地表面,-9999.\n", ""}});
    std::string outputs[2];
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i == 0 ? "with the note" : "without");
        TempDir jobDir;
        DemOptions o;
        o.count = 1;
        const std::string job = WriteDemBlockJob(jobDir.path(), 1, 1, CODE5, DemJobKind::Xml5, o);
        const std::vector<std::string> lines = Lines(ReadFile(job));
        const std::string file = lines[1].substr(0, lines[1].find(' '));
        WriteFile(file, i == 0 ? noted : plain);
        const RunResult r = RunInProcess(job);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, i == 0 ? file + ":45: note: the tuple list runs 1 no-data value past the grid's last cell; "
                                         "read as the grid without them\n"
                                : "");
        const std::string points = ReadFile(jobDir / "points.txt");
        EXPECT_NE(points.find(" 1528.640000\n"), std::string::npos) << points;
        outputs[i] = points + ReadFile(jobDir / "quads.txt") + ReadFile(jobDir / "counts.txt") + r.out;
        for (std::size_t at; (at = outputs[i].find(jobDir.path())) != std::string::npos;)
            outputs[i].replace(at, jobDir.path().size(), "DIR");
    }
    EXPECT_EQ(outputs[0], outputs[1]);
}

// JGD2024 keeps JGD2011's horizontal coordinates: a job of its meshes is
// named in the report with its EPSG code (the compound CRS with JGD2024
// heights where the registry has one); meshes of JGD2011 and JGD2024 make one
// job with JGD2011's outputs; JGD2000 with JGD2011 stays refused.
TEST_F(DemFiles, Jgd2024JobsAndMixedData)
{
    struct Row {
        const char* what;
        Datum first, second;
        std::string settings;
        std::string line;  // the report's datum line, or the refusal
    };
    const std::string jgd2000 = "expected a mesh of the job's kind (5 m, JGD2011), found '";
    const Row rows[] = {
        {"JGD2011", Datum::JGD2011, Datum::JGD2011, "", ""},
        {"JGD2024 in UTM", Datum::JGD2024, Datum::JGD2024, "", "datum JGD2024 (horizontal coordinates as JGD2011), EPSG:6691\n"},
        {"JGD2024 in plane zone 9", Datum::JGD2024, Datum::JGD2024, "plane jprcs 9\n",
         "datum JGD2024 (horizontal coordinates as JGD2011), EPSG:11327\n"},
        {"JGD2011 and JGD2024", Datum::JGD2011, Datum::JGD2024, "",
         "datum JGD2011 and JGD2024 (one horizontal datum, heights on two vertical data), EPSG:6691\n"},
        {"JGD2024 and JGD2011 in plane zone 9", Datum::JGD2024, Datum::JGD2011, "plane jprcs 9\n",
         "datum JGD2011 and JGD2024 (one horizontal datum, heights on two vertical data), EPSG:6677\n"},
        {"JGD2011 and JGD2000", Datum::JGD2011, Datum::JGD2000, "", jgd2000},
    };
    std::string jgd2011Outputs[2];  // UTM, plane zone 9
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        TempDir jobDir;
        DemOptions o;
        o.count = 500;
        o.datum = r.first;
        const std::string job = WriteDemBlockJob(jobDir.path(), 2, 1, CODE5, DemJobKind::Xml5, o);
        WriteFile(job, ReadFile(job) + r.settings);
        const std::vector<std::string> lines = Lines(ReadFile(job));
        const std::string second = lines[2].substr(0, lines[2].find(' '));
        o.datum = r.second;
        WriteFile(second, SyntheticDem(ThirdOrderNeighbour(CODE5, 1, 0), o));
        const RunResult run = RunInProcess(job);
        if (r.line == jgd2000) {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err.rfind(job + ":3: " + jgd2000, 0), 0u) << run.err;
            EXPECT_NE(run.err.find(" (5 m, JGD2000)\n"), std::string::npos) << run.err;
            continue;
        }
        ASSERT_EQ(run.status, 0) << run.err;
        std::string out = run.out;
        const std::size_t at = r.line.empty() ? std::string::npos : out.find(r.line);
        if (!r.line.empty()) {
            ASSERT_NE(at, std::string::npos) << out;
            out.erase(at, r.line.size());
        }
        EXPECT_EQ(out.find("datum"), std::string::npos) << out;
        // The outputs are those of the meshes all of JGD2011.
        std::string outputs = ReadFile(jobDir / "points.txt") + ReadFile(jobDir / "quads.txt") + out;
        for (std::size_t p; (p = outputs.find(jobDir.path())) != std::string::npos;)
            outputs.replace(p, jobDir.path().size(), "DIR");
        std::string& base = jgd2011Outputs[r.settings.empty() ? 0 : 1];
        if (base.empty()) base = outputs;
        EXPECT_EQ(outputs, base);
    }
}

// A 1 m file in a zip is a third-order mesh of a 1 m zip, never read as
// another kind; beside a 5 m file it is refused.
TEST_F(DemFiles, OneMetreFileInAZipMakesAOneMetreZip)
{
    const std::string one = Edit(SMALL, {{"224 149</gml:high>", "1124 749</gml:high>"}});
    const std::string zip = dir / "one.zip";
    WriteZip(zip, {{"one.xml", one}});
    EXPECT_EQ(ReadDemHeader(zip, false).kind, &KIND_DEM1_ZIP);
    const std::string mixed = dir / "mixed.zip";
    WriteZip(mixed, {{"five.xml", SMALL}, {"one.xml", one}});
    EXPECT_EQ(Verdict(mixed), mixed + "(one.xml): expected a 5 m file like 'five.xml', found a 1 m file");
}

TEST_F(DemFiles, NotGmlAndMissing)
{
    const std::string legacy = WriteMesh(dir, "533945");
    EXPECT_EQ(Verdict(legacy), legacy + ":1: expected a GML DEM XML file or a zip of them, found "
                                        "'533945 SYNTHETIC MESHJOIN    0354000139373003545001394500'");
    EXPECT_EQ(Verdict(dir / "none.xml"), "Cannot open " + (dir / "none.xml"));
    EXPECT_EQ(Verdict(dir.path()), "Cannot open " + dir.path());
}

}  // namespace
