// Geodesy: cell centres of the mesh grid, angles in decimal degrees, the
// Transverse Mercator projection, the central-meridian choice and the row-wise
// form of the projection that the mesh conversion uses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "geodesy/geodesy.hpp"

namespace {

// v printed with the given number of decimals, as the output files print it.
std::string Printed(double v, int decimals)
{
    char text[400];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

std::uint64_t Bits(double v)
{
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

std::string Angle(const GeoCoord& g)
{
    return std::to_string(g.Degree()) + " " + std::to_string(g.Minute()) + " " + Printed(g.Second(), 3);
}

// Reference cell centres: the corners are whole seconds, so every step is
// exact and the seconds compare exactly.
TEST(CalcCoord, CellCentres)
{
    struct Row {
        GeoCoord nwLongti, nwLati;
        int recordVal, nth;
        int lonDeg, lonMin;
        double lonSec;
        int latDeg, latMin;
        double latSec;
        const char* lonDecimal;
        const char* latDecimal;
    };
    const Row rows[] = {
        {{139, 45, 0}, {35, 45, 0}, 1, 1, 139, 45, 1.125, 35, 44, 59.25, "139.7503125000", "35.7497916667"},
        {{139, 45, 0}, {35, 45, 0}, 200, 200, 139, 52, 28.875, 35, 40, 0.75, "139.8746875000", "35.6668750000"},
        {{139, 45, 0}, {35, 45, 0}, 41, 81, 139, 48, 1.125, 35, 43, 59.25, "139.8003125000", "35.7331250000"},
        // A corner on a whole degree: the latitude borrows through the minutes.
        {{139, 52, 30}, {36, 0, 0}, 1, 1, 139, 52, 31.125, 35, 59, 59.25, "139.8753125000", "35.9997916667"},
        {{139, 52, 30}, {36, 0, 0}, 1, 200, 139, 59, 58.875, 35, 59, 59.25, "139.9996875000", "35.9997916667"},
        {{140, 0, 0}, {36, 0, 0}, 200, 200, 140, 7, 28.875, 35, 55, 0.75, "140.1246875000", "35.9168750000"},
        // Row and column 0 are not refused and the seconds stay unnormalised.
        {{139, 45, 0}, {35, 45, 0}, 0, 0, 139, 45, -1.125, 35, 45, 0.75, "139.7496875000", "35.7502083333"},
        {{139, 45, 0}, {35, 45, 0}, 201, 201, 139, 52, 31.125, 35, 39, 59.25, "139.8753125000", "35.6664583333"},
    };
    for (const Row& r : rows) {
        GeoCoord nwLongti = r.nwLongti;
        GeoCoord nwLati = r.nwLati;
        SCOPED_TRACE("corner " + Angle(nwLongti) + "; " + Angle(nwLati) + ", row " + std::to_string(r.recordVal) +
                     ", column " + std::to_string(r.nth));
        GeoCoord p_longti(7, 7, 7.0), p_lati(7, 7, 7.0);
        CalcCoord(r.recordVal, r.nth, nwLongti, nwLati, p_longti, p_lati);

        EXPECT_EQ(p_longti.Degree(), r.lonDeg);
        EXPECT_EQ(p_longti.Minute(), r.lonMin);
        EXPECT_EQ(p_longti.Second(), r.lonSec);
        EXPECT_EQ(p_lati.Degree(), r.latDeg);
        EXPECT_EQ(p_lati.Minute(), r.latMin);
        EXPECT_EQ(p_lati.Second(), r.latSec);
        EXPECT_EQ(Printed(p_longti.ChangeDeg(), 10), r.lonDecimal);
        EXPECT_EQ(Printed(p_lati.ChangeDeg(), 10), r.latDecimal);

        // The corners are only read.
        EXPECT_EQ(Angle(nwLongti), Angle(r.nwLongti));
        EXPECT_EQ(Angle(nwLati), Angle(r.nwLati));
    }
}

TEST(ChangeDeg, AddsEachPartWithItsOwnSign)
{
    struct Row {
        GeoCoord angle;
        double decimal;
    };
    const Row rows[] = {
        {{35, 30, 0}, 35.5},
        {{35, 45, 90}, 35.775},  // seconds of 60 or more are simply added
        {{-1, 30, 0}, -0.5},     // no sign handling west or south
        {GeoCoord(), 0.0},
    };
    for (const Row& r : rows) {
        GeoCoord angle = r.angle;
        SCOPED_TRACE(Angle(angle));
        EXPECT_EQ(angle.ChangeDeg(), r.decimal);
        EXPECT_EQ(Angle(angle), Angle(r.angle));  // nothing is normalised on the way
    }
}

TEST(Coordinate, DefaultsAreZero)
{
    const GeoCoord g;
    EXPECT_EQ(g.Degree(), 0);
    EXPECT_EQ(g.Minute(), 0);
    EXPECT_EQ(Bits(g.Second()), Bits(0.0));
    const Coordinate c;
    EXPECT_EQ(Bits(c.x()), Bits(0.0));
    EXPECT_EQ(Bits(c.y()), Bits(0.0));
}

// Reference projections, printed to the six decimals of the points file.
TEST(GctUtm, ReferencePoints)
{
    struct Row {
        double longitude, latitude, meridian;
        const char* easting;
        const char* northing;
    };
    const Row rows[] = {
        {135, 35, 135, "500.000000", "3872.658351"},
        {123, 24, 123, "500.000000", "2653.967623"},
        {141, 43, 141, "500.000000", "4760.334385"},
        {129, 0, 129, "500.000000", "0.000000"},
        {139.75, 35.75, 141, "386.996596", "3956.547108"},
        {140, 36, 141, "409.881718", "3984.014262"},
        {136.5, 34, 135, "638.511222", "3762.796981"},
        {133.5, 34, 135, "361.488778", "3762.796981"},
        {138, 36, 135, "770.389064", "3987.714994"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(Printed(r.longitude, 3) + " " + Printed(r.latitude, 3) + " on " + Printed(r.meridian, 0));
        Coordinate geo(r.longitude, r.latitude);
        Coordinate utm(-1, -1);
        GctUtm(geo, utm, r.meridian);
        EXPECT_EQ(Printed(utm.x(), 6), r.easting);
        EXPECT_EQ(Printed(utm.y(), 6), r.northing);
        EXPECT_EQ(Bits(geo.x()), Bits(r.longitude));  // the input is left alone
        EXPECT_EQ(Bits(geo.y()), Bits(r.latitude));
    }
}

TEST(GctUtm, CentralMeridianIsExactlyTheFalseEasting)
{
    for (double meridian : {123.0, 129.0, 135.0, 141.0, 147.0, 153.0}) {
        for (double latitude : {0.0, 24.0, 35.7497916666666, 45.5, -30.0}) {
            SCOPED_TRACE(Printed(meridian, 0) + " " + Printed(latitude, 10));
            Coordinate geo(meridian, latitude);
            Coordinate utm;
            GctUtm(geo, utm, meridian);
            EXPECT_EQ(utm.x(), 500.0);
            if (latitude == 0.0) {
                EXPECT_EQ(Bits(utm.y()), Bits(0.0));
            }
        }
    }
}

// Equal offsets east and west of the central meridian: the same northing and
// eastings symmetric about 500 km. The offsets in radians are differences of
// rounded values, so they agree to the last bits only, not bit for bit.
TEST(GctUtm, SymmetricAboutTheCentralMeridian)
{
    struct Row {
        double meridian, latitude, offset;
    };
    const Row rows[] = {
        {135, 34, 1.5}, {141, 35.7497916667, 1.25}, {123, 24, 2.9}, {153, 45.5, 3.5}, {129, 0.5, 0.0003125},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(Printed(r.meridian, 0) + " " + Printed(r.latitude, 10) + " +-" + Printed(r.offset, 7));
        Coordinate eastGeo(r.meridian + r.offset, r.latitude), westGeo(r.meridian - r.offset, r.latitude);
        Coordinate east, west;
        GctUtm(eastGeo, east, r.meridian);
        GctUtm(westGeo, west, r.meridian);
        EXPECT_EQ(Printed(east.y(), 6), Printed(west.y(), 6));
        EXPECT_NEAR(east.x() + west.x(), 1000.0, 1e-9);
        EXPECT_GT(east.x(), 500.0);
    }
}

TEST(CentralMeridian, ZoneBoundaries)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Row {
        double lg;
        std::optional<double> clg;
    };
    const Row rows[] = {
        {119.875, std::nullopt},
        {std::nextafter(120.0, 0.0), std::nullopt},
        {120, 123},
        {125.875, 123},
        {std::nextafter(126.0, 0.0), 123},
        {126, 129},
        {132, 135},
        {138, 141},
        {139.75, 141},
        {144, 147},
        {150, 153},
        {155.875, 153},
        {156, std::nullopt},
        {-135, std::nullopt},
        {nan, std::nullopt},
        {inf, std::nullopt},
        {-inf, std::nullopt},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(Printed(r.lg, 17));
        const std::optional<double> clg = CentralMeridian(r.lg);
        EXPECT_EQ(clg.has_value(), r.clg.has_value());
        EXPECT_EQ(clg.value_or(0.0), r.clg.value_or(0.0));
    }
}

// The projection's step list, written out literally position by position:
// the reference that the row form (and GctUtm, which uses it) must match bit
// for bit.
Coordinate StepListProjection(double longitude, double latitude, double origlongitude)
{
    const double pi = 3.141592653589793, a = 6377.397155, e2 = 0.006674372, ed2 = 0.006719219;
    const double b1 = 0.998329312962, b2 = 0.00501415801, b3 = 1.049328e-05;
    const auto radians = [pi](double degrees) { return (degrees * pi) / 180; };
    const double lambda0 = radians(origlongitude), lambda = radians(longitude), phi = radians(latitude);
    const double sinphi = std::sin(phi), cosphi = std::cos(phi), tanphi = std::tan(phi);
    const double A = a / std::sqrt(1 - sinphi * sinphi * e2);
    const double B = (b3 * (sinphi * (cosphi * cosphi * cosphi) - cosphi * (sinphi * sinphi * sinphi)) +
                      (b1 * phi - cosphi * (sinphi * b2))) *
                     a;
    const double l = lambda - lambda0, l2 = l * l, t2 = tanphi * tanphi;
    const double cos2phi = cosphi * cosphi, gamma2 = cos2phi * ed2;
    const double f1 = (1 - t2) + gamma2;
    const double f2 = ((t2 * t2 + (5 - 18 * t2)) + 14 * gamma2) - 58 * t2 * gamma2;
    const double f = (1 + cos2phi * (l2 * 0.16666666666666666) * (f1 + cos2phi * (l2 * 0.05) * f2)) * (cosphi * (A * l));
    const double g1 = 4 * (gamma2 * gamma2) + ((5 - t2) + 9 * gamma2);
    const double g2 = ((t2 * t2 + (61 - 58 * t2)) + 270 * gamma2) - 330 * t2 * gamma2;
    const double g = (1 + cos2phi * (l2 * 0.08333333333333333) * (g1 + cos2phi * (l2 * 0.03333333333333333) * g2)) *
                         (cosphi * sinphi * l2 * A * 0.5) +
                     B;
    return Coordinate(f * 0.9996 + 500.0, g * 0.9996);
}

// The mesh conversion projects each row with one TmRow and one TmLongitude per
// column; the points must be bit for bit those of the step list, as must
// GctUtm's. Rows of 200 cell
// centres on every zone's meridian, crossing it, near the zone's east edge and
// in both neighbouring zones.
TEST(TmRow, BitIdenticalToGctUtm)
{
    struct WestEdge {
        int degOffset, min, sec;  // west edge = meridian + degOffset degrees + min minutes + sec seconds
    };
    const WestEdge edges[] = {
        {-4, 30, 0},   // 3.5 degrees west: in the western neighbour zone
        {-1, 56, 15},  // the row crosses the meridian
        {0, 0, 0},     // starts on the meridian
        {2, 52, 30},   // ends at the zone's east edge
        {3, 30, 0},    // 3.5 degrees east: in the eastern neighbour zone
    };
    const GeoCoord latitudes[] = {{0, 0, 0}, {24, 0, 0}, {35, 44, 59.25}, {45, 30, 0}};

    for (int meridian = 123; meridian <= 153; meridian += 6) {
        for (const WestEdge& edge : edges) {
            GeoCoord west(meridian + edge.degOffset, edge.min, edge.sec);
            for (GeoCoord lati : latitudes) {
                const double latitude = lati.ChangeDeg();
                SCOPED_TRACE("meridian " + std::to_string(meridian) + ", west edge " + Angle(west) +
                             ", latitude " + Printed(latitude, 10));
                const TmRow row(latitude);
                int mismatches = 0;
                for (int nth = 1; nth <= 200; ++nth) {
                    GeoCoord p_longti, p_lati;
                    CalcCoord(1, nth, west, lati, p_longti, p_lati);
                    const double longitude = p_longti.ChangeDeg();
                    Coordinate geo(longitude, latitude);
                    const Coordinate expected = StepListProjection(longitude, latitude, meridian);
                    Coordinate plain;
                    GctUtm(geo, plain, meridian);
                    const Coordinate got = row.Project(TmLongitude(longitude, meridian));
                    if (Bits(got.x()) != Bits(expected.x()) || Bits(got.y()) != Bits(expected.y()) ||
                        Bits(plain.x()) != Bits(expected.x()) || Bits(plain.y()) != Bits(expected.y())) {
                        if (++mismatches <= 3) {
                            ADD_FAILURE() << "column " << nth << " at " << Printed(longitude, 10) << ": TmRow gives "
                                          << Printed(got.x(), 17) << ", " << Printed(got.y(), 17) << "; the step list "
                                          << Printed(expected.x(), 17) << ", " << Printed(expected.y(), 17);
                        }
                    }
                }
                EXPECT_EQ(mismatches, 0);
            }
        }
    }
}

}  // namespace
