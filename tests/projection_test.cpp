// Projections: the Krueger-series Transverse Mercator against PROJ run on its
// own, the exact facts of the central meridian, the origin and the east-west
// mirror, the row form against the point form, and the planes' EPSG codes and
// PROJ definitions.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "geodesy/projection.hpp"
#include "test_support.hpp"

namespace {

constexpr Datum DATUMS[] = {Datum::Tokyo, Datum::JGD2000, Datum::JGD2011, Datum::JGD2024};

// As the EPSG registry names the datums.
std::string Name(Datum d)
{
    switch (d) {
    case Datum::Tokyo: return "Tokyo";
    case Datum::JGD2000: return "JGD2000";
    case Datum::JGD2011: return "JGD2011";
    case Datum::JGD2024: return "JGD2024";
    }
    return "?";
}

std::string Roman(int zone)
{
    static const char* const numerals[] = {"I",   "II",   "III", "IV",  "V",    "VI",    "VII",
                                           "VIII", "IX",  "X",   "XI",  "XII",  "XIII",  "XIV",
                                           "XV",  "XVI",  "XVII", "XVIII", "XIX"};
    return numerals[zone - 1];
}

std::string PlaneText(const Plane& p)
{
    return (p.kind == PlaneKind::Utm ? "UTM zone " : "JPRCS zone ") + std::to_string(p.zone);
}

// The code whose projected CRS the reference projects a set with: none for
// JGD2024, whose codes name compound CRSs or JGD2011's planes (EpsgNames).
int ReferenceCode(Datum d, const Plane& p)
{
    return d == Datum::JGD2024 ? 0 : EpsgCode(d, p).value_or(0);
}

// Every plane: the 19 zones and UTM 51-56.
std::vector<Plane> AllPlanes()
{
    std::vector<Plane> planes;
    for (int zone = 1; zone <= JPRCS_ZONES; ++zone) planes.push_back({PlaneKind::Jprcs, zone});
    for (int zone = 51; zone <= 56; ++zone) planes.push_back({PlaneKind::Utm, zone});
    return planes;
}

std::uint64_t Bits(double v)
{
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

// ---------------------------------------------------------------------------
// Against PROJ, run by itself through pyproj.

// Agreement required with the EPSG definitions (which PROJ may evaluate with
// a faster, slightly less exact algorithm) and with PROJ's own Krueger series
// on our PROJ definitions (the same series: only rounding separates them, and
// an error in a coefficient up to n^5 would show). km.
constexpr double EPSG_TOLERANCE = 1e-6;      // 1 mm
constexpr double KRUEGER_TOLERANCE = 1e-11;  // 10 nm

// The points of one plane: latitudes 20-46 N (the whole country, whatever
// the zone's origin) and longitudes up to 4 degrees either side of the
// central meridian, a little off the round values; and a few 6, 10 and 16
// degrees away, where the projection leaves its short series for the C
// library's functions.
std::vector<Coordinate> ReferencePoints(double centralMeridian)
{
    std::vector<Coordinate> points;
    for (int i = 0; i <= 10; ++i) {
        const double latitude = 20.0 + 2.6 * i;
        for (int k = 0; k <= 8; ++k) {
            const double offset = (k == 0 || k == 8) ? k - 4.0 : k - 4.0 + 0.0137 * (i % 3 - 1);
            points.emplace_back(centralMeridian + offset, latitude + 0.0071 * k);
        }
        for (const double far : {6.0, -10.0, 16.0}) points.emplace_back(centralMeridian + far, latitude);
    }
    return points;
}

std::vector<double> Numbers(const std::string& line)
{
    std::istringstream in(line);
    std::vector<double> v;
    std::string field;
    while (in >> field) v.push_back(std::strtod(field.c_str(), nullptr));
    return v;
}

TEST(Projection, AgreesWithProj)
{
    TempDir dir;
    const std::string input = dir / "points.txt";
    const std::string output = dir / "projected.txt";
    struct Set {
        Datum datum;
        Plane plane;
        std::vector<Coordinate> points;
    };
    std::vector<Set> sets;
    {
        std::ofstream in(input);
        in.precision(17);
        for (const Datum d : DATUMS) {
            for (const Plane& p : AllPlanes()) {
                Set set{d, p, ReferencePoints(PlaneParams(d, p).centralMeridian)};
                in << "set " << ReferenceCode(d, p) << " " << ProjString(d, p) << "\n";
                for (const Coordinate& c : set.points) in << c.x() << " " << c.y() << "\n";
                sets.push_back(std::move(set));
            }
        }
        ASSERT_TRUE(in.good());
    }

    std::string why;
    if (!ProjReference(input, output, why)) {
        if (std::getenv("MESHJOIN_REQUIRE_REFERENCE")) FAIL() << why << "; MESHJOIN_REQUIRE_REFERENCE is set";
        GTEST_SKIP() << why;
    }
    ASSERT_TRUE(why.empty()) << why;

    const std::vector<std::string> lines = Lines(ReadFile(output));
    std::size_t at = 0, points = 0;
    double worstEpsg = 0, worstKrueger = 0;
    for (const Set& set : sets) {
        SCOPED_TRACE(Name(set.datum) + ", " + PlaneText(set.plane));
        const int code = ReferenceCode(set.datum, set.plane);
        ASSERT_LT(at, lines.size());
        std::string name = "-";
        if (code) {
            name = Name(set.datum) + " / " +
                   (set.plane.kind == PlaneKind::Utm ? "UTM zone " + std::to_string(set.plane.zone) + "N"
                                                     : "Japan Plane Rectangular CS " + Roman(set.plane.zone));
        }
        EXPECT_EQ(lines[at++], "set " + name);

        const TransverseMercator tm(PlaneParams(set.datum, set.plane));
        for (const Coordinate& geo : set.points) {
            ASSERT_LT(at, lines.size());
            const std::vector<double> proj = Numbers(lines[at++]);
            ASSERT_EQ(proj.size(), 4u);
            const Coordinate ours = tm.Forward(geo);
            SCOPED_TRACE("longitude " + std::to_string(geo.x()) + ", latitude " + std::to_string(geo.y()));
            if (code) {
                const double dx = std::fabs(proj[0] / 1000 - ours.x());
                const double dy = std::fabs(proj[1] / 1000 - ours.y());
                EXPECT_LE(dx, EPSG_TOLERANCE);
                EXPECT_LE(dy, EPSG_TOLERANCE);
                worstEpsg = std::max({worstEpsg, dx, dy});
            }
            const double dx = std::fabs(proj[2] - ours.x());
            const double dy = std::fabs(proj[3] - ours.y());
            EXPECT_LE(dx, KRUEGER_TOLERANCE);
            EXPECT_LE(dy, KRUEGER_TOLERANCE);
            worstKrueger = std::max({worstKrueger, dx, dy});
            ++points;
        }
    }
    EXPECT_EQ(at, lines.size());
    std::printf("[ PROJ     ] %zu points; largest difference: %.3f nm from the EPSG definitions, "
                "%.3f nm from PROJ's Krueger series\n",
                points, worstEpsg * 1e12, worstKrueger * 1e12);
}

// ---------------------------------------------------------------------------
// Exact facts.

TEST(Projection, CentralMeridianOriginAndMirror)
{
    for (const Ellipsoid* ellipsoid : {&GRS80, &BESSEL_1841}) {
        for (const Plane& plane : AllPlanes()) {
            SCOPED_TRACE(std::string(ellipsoid->proj) + ", " + PlaneText(plane));
            TmParams params = PlaneParams(Datum::JGD2011, plane);
            params.ellipsoid = ellipsoid;
            const TransverseMercator tm(params);
            const double lon0 = params.centralMeridian;

            // The latitude of origin on the central meridian is the false origin itself.
            const Coordinate origin = tm.Forward(Coordinate(lon0, params.latitudeOfOrigin));
            EXPECT_EQ(origin.x(), params.falseEasting);
            EXPECT_EQ(origin.y(), params.falseNorthing);
            if (plane.kind == PlaneKind::Jprcs) {
                EXPECT_EQ(Bits(origin.x()), Bits(0.0));
                EXPECT_EQ(Bits(origin.y()), Bits(0.0));
            }

            // The whole central meridian has the false easting; northing grows northwards.
            double previous = -1e9;
            for (double lat = 20; lat <= 46; lat += 0.5) {
                const Coordinate c = tm.Forward(Coordinate(lon0, lat));
                EXPECT_EQ(c.x(), params.falseEasting) << "latitude " << lat;
                EXPECT_GT(c.y(), previous) << "latitude " << lat;
                previous = c.y();
            }

            // East and west mirror each other exactly: offsets of whole 64ths of
            // a degree keep lon0 +- d and their differences from lon0 exact.
            TmParams centred = params;
            centred.falseEasting = 0;
            const TransverseMercator mirror(centred);
            for (const double d : {1.0 / 64, 0.5, 1.25, 2.984375, 4.0}) {
                for (double lat = 20; lat <= 46; lat += 6.5) {
                    const Coordinate east = mirror.Forward(Coordinate(lon0 + d, lat));
                    const Coordinate west = mirror.Forward(Coordinate(lon0 - d, lat));
                    EXPECT_GT(east.x(), 0) << d << " " << lat;
                    EXPECT_EQ(Bits(west.x()), Bits(-east.x())) << d << " " << lat;
                    EXPECT_EQ(Bits(west.y()), Bits(east.y())) << d << " " << lat;
                }
            }
        }
    }
}

// The row form gives the point form's bits: one Row per latitude and one
// Column per longitude, reused over a block of a 10 m mesh grid (0.4" cells)
// and a few columns far from the central meridian.
TEST(Projection, RowFormIsPointForm)
{
    for (const Datum d : {Datum::Tokyo, Datum::JGD2011}) {
        for (const Plane& plane : {Plane{PlaneKind::Jprcs, 9}, Plane{PlaneKind::Utm, 54}}) {
            SCOPED_TRACE(Name(d) + ", " + PlaneText(plane));
            const TransverseMercator tm(PlaneParams(d, plane));
            constexpr double cell = 0.4 / 3600;
            std::vector<double> longitudes;
            std::vector<TransverseMercator::Column> columns;
            for (int c = 0; c < 113; ++c) longitudes.push_back(137.5 + (c * 10 + 0.5) * cell);
            // And far out, where the C library's atanh and atan take over.
            for (const double far : {-16.0, -6.0, 6.0, 16.0}) longitudes.push_back(tm.Params().centralMeridian + far);
            for (const double longitude : longitudes) columns.push_back(tm.ColumnAt(longitude));
            for (int r = 0; r < 75; ++r) {
                const double latitude = 36.0 - (r * 10 + 0.5) * cell;
                const TransverseMercator::Row row = tm.RowAt(latitude);
                // A whole row less an origin, two columns at a time: the
                // far columns share a pair with a near one (113 is odd).
                const Coordinate origin = tm.Forward(Coordinate(137.6, 35.9));
                std::vector<Coordinate> rowForm(columns.size());
                tm.ProjectRow(row, columns.data(), columns.size(), origin, rowForm.data());
                for (std::size_t c = 0; c < columns.size(); ++c) {
                    const Coordinate fromRow = tm.Project(row, columns[c]);
                    const Coordinate fromPoint = tm.Forward(Coordinate(longitudes[c], latitude));
                    ASSERT_EQ(Bits(fromRow.x()), Bits(fromPoint.x())) << "row " << r << ", column " << c;
                    ASSERT_EQ(Bits(fromRow.y()), Bits(fromPoint.y())) << "row " << r << ", column " << c;
                    ASSERT_EQ(Bits(rowForm[c].x()), Bits(fromPoint.x() - origin.x())) << "row " << r << ", column " << c;
                    ASSERT_EQ(Bits(rowForm[c].y()), Bits(fromPoint.y() - origin.y())) << "row " << r << ", column " << c;
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Planes, codes and definitions.

TEST(Projection, Ellipsoids)
{
    EXPECT_EQ(GRS80.a, 6378137.0);
    EXPECT_EQ(GRS80.inverseF, 298.257222101);
    EXPECT_EQ(BESSEL_1841.a, 6377397.155);
    EXPECT_EQ(BESSEL_1841.inverseF, 299.1528128);
    EXPECT_EQ(&EllipsoidOf(Datum::Tokyo), &BESSEL_1841);
    for (const Datum d : {Datum::JGD2000, Datum::JGD2011, Datum::JGD2024}) EXPECT_EQ(&EllipsoidOf(d), &GRS80);
}

TEST(Projection, EpsgCodes)
{
    struct Row {
        Datum datum;
        Plane plane;
        int code;  // 0: none
    };
    const Row rows[] = {
        {Datum::Tokyo, {PlaneKind::Jprcs, 1}, 30161},    {Datum::Tokyo, {PlaneKind::Jprcs, 19}, 30179},
        {Datum::JGD2000, {PlaneKind::Jprcs, 1}, 2443},   {Datum::JGD2000, {PlaneKind::Jprcs, 19}, 2461},
        {Datum::JGD2011, {PlaneKind::Jprcs, 1}, 6669},   {Datum::JGD2011, {PlaneKind::Jprcs, 9}, 6677},
        {Datum::JGD2011, {PlaneKind::Jprcs, 19}, 6687},
        {Datum::Tokyo, {PlaneKind::Utm, 51}, 3092},      {Datum::Tokyo, {PlaneKind::Utm, 55}, 3096},
        {Datum::JGD2000, {PlaneKind::Utm, 51}, 3097},    {Datum::JGD2000, {PlaneKind::Utm, 55}, 3101},
        {Datum::JGD2011, {PlaneKind::Utm, 51}, 6688},    {Datum::JGD2011, {PlaneKind::Utm, 55}, 6692},
        {Datum::JGD2011, {PlaneKind::Utm, 56}, 0},       {Datum::Tokyo, {PlaneKind::Utm, 56}, 0},
        {Datum::JGD2011, {PlaneKind::Jprcs, 0}, 0},       {Datum::JGD2024, {PlaneKind::Jprcs, 20}, 0},
        {Datum::JGD2011, {PlaneKind::Jprcs, 20}, 0},     {Datum::JGD2011, {PlaneKind::Utm, 50}, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(Name(r.datum) + ", " + PlaneText(r.plane));
        EXPECT_EQ(EpsgCode(r.datum, r.plane).value_or(0), r.code);
    }
    // JGD2024: the compound CRS of the zone with JGD2024 (vertical) height
    // where its code is confirmed, else JGD2011's plane; UTM as JGD2011.
    const int jgd2024[JPRCS_ZONES] = {6669,  6670,  6671,  6672,  11323, 11324, 11325, 11326, 11327, 11328,
                                      6679,  11330, 6681,  11336, 6683,  6684,  6685,  6686,  11445};
    for (int zone = 1; zone <= JPRCS_ZONES; ++zone) {
        SCOPED_TRACE(zone);
        EXPECT_EQ(EpsgCode(Datum::JGD2024, {PlaneKind::Jprcs, zone}).value_or(0), jgd2024[zone - 1]);
    }
    for (int zone = 51; zone <= 56; ++zone)
        EXPECT_EQ(EpsgCode(Datum::JGD2024, {PlaneKind::Utm, zone}), EpsgCode(Datum::JGD2011, {PlaneKind::Utm, zone}));
}

// Every code named for JGD2024 is what the EPSG registry calls it, where
// the registry of the PROJ at hand holds it (the compound CRSs came in 2025).
TEST(Projection, Jgd2024CodesAsTheRegistryNamesThem)
{
    TempDir dir;
    const std::string input = dir / "codes.txt";
    const std::string output = dir / "names.txt";
    std::vector<std::pair<int, std::string>> expected;
    for (const Plane& p : AllPlanes()) {
        const std::optional<int> code = EpsgCode(Datum::JGD2024, p);
        if (!code) continue;
        std::string name = p.kind == PlaneKind::Utm ? "JGD2011 / UTM zone " + std::to_string(p.zone) + "N"
                                                   : "Japan Plane Rectangular CS " + Roman(p.zone);
        if (p.kind == PlaneKind::Jprcs)
            name = *code > 10000 ? "JGD2024 / " + name + " + JGD2024 (vertical) height" : "JGD2011 / " + name;
        expected.emplace_back(*code, name);
    }
    {
        std::ofstream in(input);
        for (const auto& [code, name] : expected) in << "name " << code << "\n";
        ASSERT_TRUE(in.good());
    }
    std::string why;
    if (!ProjReference(input, output, why)) GTEST_SKIP() << why;
    ASSERT_TRUE(why.empty()) << why;
    const std::vector<std::string> lines = Lines(ReadFile(output));
    ASSERT_EQ(lines.size(), expected.size());
    std::size_t held = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string prefix = "name " + std::to_string(expected[i].first) + " ";
        ASSERT_EQ(lines[i].substr(0, prefix.size()), prefix);
        const std::string name = lines[i].substr(prefix.size());
        if (name == "-") continue;  // not in this registry
        EXPECT_EQ(name, expected[i].second);
        ++held;
    }
    std::printf("[ PROJ     ] %zu of %zu codes named for JGD2024 held by this PROJ's registry\n", held,
                expected.size());
    if (held == 0) GTEST_SKIP() << "this PROJ's registry holds none of the codes";
}

TEST(Projection, ProjStrings)
{
    struct Row {
        Datum datum;
        Plane plane;
        const char* text;
    };
    const Row rows[] = {
        // The exporter's definition of the legacy plane, unchanged.
        {Datum::Tokyo, {PlaneKind::Utm, 54},
         "+proj=tmerc +lat_0=0 +lon_0=141 +k_0=0.9996 +x_0=500000 +y_0=0 +ellps=bessel +units=km +no_defs"},
        {Datum::JGD2011, {PlaneKind::Utm, 51},
         "+proj=tmerc +lat_0=0 +lon_0=123 +k_0=0.9996 +x_0=500000 +y_0=0 +ellps=GRS80 +units=km +no_defs"},
        {Datum::JGD2011, {PlaneKind::Jprcs, 9},
         "+proj=tmerc +lat_0=36 +lon_0=139.83333333333334 +k_0=0.9999 +x_0=0 +y_0=0 +ellps=GRS80 +units=km +no_defs"},
        {Datum::Tokyo, {PlaneKind::Jprcs, 1},
         "+proj=tmerc +lat_0=33 +lon_0=129.5 +k_0=0.9999 +x_0=0 +y_0=0 +ellps=bessel +units=km +no_defs"},
        {Datum::JGD2024, {PlaneKind::Jprcs, 18},
         "+proj=tmerc +lat_0=20 +lon_0=136 +k_0=0.9999 +x_0=0 +y_0=0 +ellps=GRS80 +units=km +no_defs"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(Name(r.datum) + ", " + PlaneText(r.plane));
        EXPECT_EQ(ProjString(r.datum, r.plane), r.text);
    }
    for (const Plane& bad : {Plane{PlaneKind::Jprcs, 0}, Plane{PlaneKind::Jprcs, 20}, Plane{PlaneKind::Utm, 57}}) {
        SCOPED_TRACE(PlaneText(bad));
        EXPECT_FALSE(IsValidPlane(bad));
        EXPECT_THROW(ProjString(Datum::JGD2011, bad), std::invalid_argument);
        EXPECT_THROW(PlaneParams(Datum::JGD2011, bad), std::invalid_argument);
    }
}

// The UTM zone of a longitude is the one whose central meridian the legacy
// rule picks; the zone origins are the official table's.
TEST(Projection, UtmZonesAndZoneOrigins)
{
    struct Row {
        double longitude;
        int zone;  // 0: none
    };
    const Row rows[] = {{119.999, 0}, {120, 51},  {125.999, 51}, {126, 52},    {139.7, 54},
                        {141, 54},    {155.999, 56}, {156, 0},    {std::nan(""), 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE("longitude " + std::to_string(r.longitude));
        const std::optional<Plane> plane = UtmPlaneAt(r.longitude);
        ASSERT_EQ(plane.has_value(), r.zone != 0);
        if (!plane) continue;
        EXPECT_EQ(plane->kind, PlaneKind::Utm);
        EXPECT_EQ(plane->zone, r.zone);
        EXPECT_EQ(UtmCentralMeridian(plane->zone), CentralMeridian(r.longitude).value());
        const TmParams params = PlaneParams(Datum::JGD2011, *plane);
        EXPECT_EQ(params.centralMeridian, CentralMeridian(r.longitude).value());
        EXPECT_EQ(params.scale, 0.9996);
        EXPECT_EQ(params.falseEasting, 500.0);
        EXPECT_EQ(params.falseNorthing, 0.0);
        EXPECT_EQ(params.latitudeOfOrigin, 0.0);
    }

    struct Origin {
        int zone;
        double latitude, longitude;
    };
    const Origin origins[] = {{1, 33, 129.5}, {3, 36, 132 + 10 / 60.0}, {9, 36, 139 + 50 / 60.0},
                              {11, 44, 140.25}, {18, 20, 136}, {19, 26, 154}};
    for (const Origin& o : origins) {
        SCOPED_TRACE("zone " + std::to_string(o.zone));
        const TmParams params = PlaneParams(Datum::Tokyo, Plane{PlaneKind::Jprcs, o.zone});
        EXPECT_EQ(params.latitudeOfOrigin, o.latitude);
        EXPECT_EQ(params.centralMeridian, o.longitude);
        EXPECT_EQ(params.scale, 0.9999);
        EXPECT_EQ(params.falseEasting, 0.0);
        EXPECT_EQ(params.falseNorthing, 0.0);
        EXPECT_EQ(params.ellipsoid, &BESSEL_1841);
    }
}

}  // namespace
