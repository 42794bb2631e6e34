// Geodesy: angles in degrees, minutes and seconds, the centres of the grid
// cells of an elevation mesh, and the Transverse Mercator projection with the
// choice of its central meridian.
//
// The projection is the Gauss-Krueger series form of the Transverse Mercator
// projection on the Bessel 1841 ellipsoid, with the UTM scale factor 0.9996 on
// the central meridian and a false easting of 500 km, northern hemisphere
// (no false northing). The series is accurate near the central meridian only;
// no limit on the distance from it is enforced.
#pragma once

#include <optional>

// A coordinate component: decimal degrees, or km for projected positions.
using Metric = double;

// An angle as whole degrees, whole minutes and seconds. Nothing is range
// checked or normalised: any values are stored as given.
class GeoCoord {
public:
    GeoCoord() : deg(0), min(0), sec(0.0) {}
    GeoCoord(int degVal, int minVal, double secVal) { SetVal(degVal, minVal, secVal); }

    void SetVal(int degVal, int minVal, double secVal)
    {
        deg = degVal;
        min = minVal;
        sec = secVal;
    }
    int Degree() const { return deg; }
    int Minute() const { return min; }
    double Second() const { return sec; }

    // The angle in decimal degrees: (deg + min / 60) + sec / 3600, each part
    // with its own sign.
    double ChangeDeg() const { return (deg + min / 60.0) + sec / 3600.0; }

protected:
    int deg;
    int min;
    double sec;
};

// A pair of components: longitude and latitude in decimal degrees (east and
// north positive) for a geographic position; easting and northing in km for a
// projected one.
class Coordinate {
public:
    Coordinate() : xd(0.0), yd(0.0) {}
    Coordinate(Metric xVal, Metric yVal) { SetVal(xVal, yVal); }

    void SetVal(Metric xVal, Metric yVal)
    {
        xd = xVal;
        yd = yVal;
    }
    Metric x() const { return xd; }
    Metric y() const { return yd; }

protected:
    Metric xd;
    Metric yd;
};

// The centre of the grid cell in row recordVal (1 = northernmost) and column
// nth (1 = westernmost) of a mesh whose north-west corner is (nw_longti,
// nw_lati). Cells are 1.5 seconds of latitude by 2.25 seconds of longitude.
// The latitude only borrows (seconds, then minutes below 0) and the longitude
// only carries (seconds, then minutes of 60 or more); rows and columns are not
// range checked.
void CalcCoord(int recordVal, int nth, GeoCoord& nw_longti, GeoCoord& nw_lati,
               GeoCoord& p_longti, GeoCoord& p_lati);

// Projects geo_coord (longitude, latitude in decimal degrees) with the central
// meridian origlongitude (decimal degrees east) into utm_coord (easting
// including the 500 km false easting, northing from the equator; km).
void GctUtm(Coordinate& geo_coord, Coordinate& utm_coord, double origlongitude);

// The central meridian (degrees east) of the 6-degree UTM zone 51 to 56 that
// holds longitude lg, each zone closed at its west edge and open at its east;
// empty below 120, at 156 or more, and for a NaN.
std::optional<double> CentralMeridian(double lg);

// The projection split for a row of positions at one latitude: TmRow holds
// the terms that depend only on the latitude, TmLongitude those that depend
// only on the longitude and the central meridian. TmRow::Project gives
// bit-for-bit the result of GctUtm: the same operations on the same values in
// the same order.
struct TmLongitude {
    TmLongitude() = default;
    TmLongitude(double longitude, double origlongitude);
    double l = 0;   // longitude difference from the central meridian, radians
    double l2 = 0;  // its square
};

class TmRow {
public:
    explicit TmRow(double latitude);
    Coordinate Project(const TmLongitude& lon) const;

private:
    double cosphi, cos2phi, cossinphi;  // cos phi, cos^2 phi, cos phi * sin phi
    double A, B, f1, f2, g1, g2;
};
