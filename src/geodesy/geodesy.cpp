// Geodesy: cell centres, the Gauss-Krueger Transverse Mercator series on the
// Bessel 1841 ellipsoid, and the UTM central-meridian choice.
//
// Every expression keeps the grouping of the projection's step list: the
// points file prints six decimals, and another grouping can flip the last one.
// The build forbids contraction into fused multiply-adds for the same reason.
#include "geodesy/geodesy.hpp"

#include <cmath>

namespace {

constexpr double pi = 3.141592653589793;
constexpr double a = 6377.397155;         // semi-major axis of Bessel 1841, km
constexpr double e2 = 0.006674372;        // first eccentricity squared (stored, not derived)
constexpr double ed2 = 0.006719219;       // second eccentricity squared (stored, not derived)
constexpr double b1 = 0.998329312962;     // meridian arc: coefficient of phi (radians)
constexpr double b2 = 0.00501415801;      // meridian arc: coefficient of sin phi cos phi
constexpr double b3 = 1.049328e-05;      // meridian arc: coefficient of sin phi cos^3 phi - sin^3 phi cos phi
constexpr double k0 = 0.9996;             // UTM scale factor on the central meridian
constexpr double falseEasting = 500.0;    // km; there is no false northing
constexpr double one6th = 0.16666666666666666;   // series factors, used as multipliers
constexpr double one12th = 0.08333333333333333;
constexpr double one20th = 0.05;
constexpr double one30th = 0.03333333333333333;

double Radians(double degrees) { return (degrees * pi) / 180; }

}  // namespace

void CalcCoord(int recordVal, int nth, GeoCoord& nw_longti, GeoCoord& nw_lati,
               GeoCoord& p_longti, GeoCoord& p_lati)
{
    double latisec = nw_lati.Second() - (recordVal - 1) * 1.5 - 0.75;
    double longtisec = nw_longti.Second() + (nth - 1) * 2.25 + 1.125;
    int latimin = nw_lati.Minute();
    int longtimin = nw_longti.Minute();
    int latideg = nw_lati.Degree();
    int longtideg = nw_longti.Degree();

    while (latisec < 0) {
        latimin -= 1;
        latisec += 60.0;
    }
    while (longtisec >= 60.0) {
        longtimin += 1;
        longtisec -= 60.0;
    }
    while (latimin < 0) {
        latideg -= 1;
        latimin += 60;
    }
    while (longtimin >= 60) {
        longtideg += 1;
        longtimin -= 60;
    }
    p_longti.SetVal(longtideg, longtimin, longtisec);
    p_lati.SetVal(latideg, latimin, latisec);
}

void GctUtm(Coordinate& geo_coord, Coordinate& utm_coord, double origlongitude)
{
    // One copy of the series: the row form with a row of one position.
    const TmRow row(geo_coord.y());
    const Coordinate utm = row.Project(TmLongitude(geo_coord.x(), origlongitude));
    utm_coord.SetVal(utm.x(), utm.y());
}

std::optional<double> CentralMeridian(double lg)
{
    struct Zone {
        double west, east, clg;
    };
    static constexpr Zone zones[] = {
        {120, 126, 123}, {126, 132, 129}, {132, 138, 135},
        {138, 144, 141}, {144, 150, 147}, {150, 156, 153},
    };
    for (const Zone& z : zones) {
        if (z.west <= lg && lg < z.east) return z.clg;
    }
    return std::nullopt;  // also for a NaN, which fails every comparison
}

TmLongitude::TmLongitude(double longitude, double origlongitude)
    : l(Radians(longitude) - Radians(origlongitude)), l2(l * l)
{
}

// The series, step by step in the grouping of its step list; the terms of
// the latitude alone are kept for every position of a row.
TmRow::TmRow(double latitude)
{
    const double phi = Radians(latitude);
    const double sinphi = std::sin(phi);
    const double tanphi = std::tan(phi);
    cosphi = std::cos(phi);
    cos2phi = cosphi * cosphi;
    cossinphi = cosphi * sinphi;

    // Radius of curvature in the prime vertical.
    A = a / std::sqrt(1 - sinphi * sinphi * e2);
    // Meridian arc from the equator to phi.
    B = (b3 * (sinphi * (cosphi * cosphi * cosphi) - cosphi * (sinphi * sinphi * sinphi))
         + (b1 * phi - cosphi * (sinphi * b2)))
        * a;
    const double t2 = tanphi * tanphi;
    const double gamma2 = cos2phi * ed2;
    f1 = (1 - t2) + gamma2;
    f2 = ((t2 * t2 + (5 - 18 * t2)) + 14 * gamma2) - 58 * t2 * gamma2;
    g1 = 4 * (gamma2 * gamma2) + ((5 - t2) + 9 * gamma2);
    g2 = ((t2 * t2 + (61 - 58 * t2)) + 270 * gamma2) - 330 * t2 * gamma2;
}

Coordinate TmRow::Project(const TmLongitude& lon) const
{
    // l: longitude difference from the central meridian (radians), l2 = l^2.
    const double l = lon.l;
    const double l2 = lon.l2;
    const double f = (1 + cos2phi * (l2 * one6th) * (f1 + cos2phi * (l2 * one20th) * f2))
                     * (cosphi * (A * l));
    const double g = (1 + cos2phi * (l2 * one12th) * (g1 + cos2phi * (l2 * one30th) * g2))
                         * (cossinphi * l2 * A * 0.5)
                     + B;
    return Coordinate(f * k0 + falseEasting, g * k0);
}
