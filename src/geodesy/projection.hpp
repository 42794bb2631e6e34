// Projections of the GRS80 data (JGD2000, JGD2011, JGD2024) and of the
// Japan Plane Rectangular Coordinate System: the two ellipsoids, a Transverse
// Mercator projection in Krueger's series form, UTM on the data's ellipsoid,
// the nineteen plane zones, and their EPSG codes and PROJ definitions.
//
// The projection is the Transverse Mercator of Krueger (1912) as Karney
// (2011, "Transverse Mercator with an accuracy of a few nanometers") gives it:
// the exact conformal latitude, then the series in the third flattening n
// truncated after n^6, summed by Clenshaw's method. Within 4 degrees of the
// central meridian its truncation error is a few nanometres, and the double
// arithmetic adds a few units in the last place (about 3 nm at 5000 km of
// northing); the tests hold it to PROJ's own Krueger implementation within
// 10 nm and to PROJ's EPSG definitions within 1 mm, out to 16 degrees from
// the central meridian. It is not meant for points more than about 60 degrees
// from the central meridian or at the poles, and no limit is checked.
//
// The legacy mesh text keeps its own Bessel series (geodesy.hpp, GctUtm and
// TmRow); nothing here replaces it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "geodesy/geodesy.hpp"
#include "model/grid.hpp"

// An ellipsoid of revolution by its two defining constants.
struct Ellipsoid {
    const char* proj;    // PROJ's +ellps name: "GRS80" or "bessel"
    double a;            // semi-major axis, m
    double inverseF;     // inverse flattening 1/f, dimensionless
};

// GRS80: a = 6378137 m, 1/f = 298.257222101 (JGD2000, JGD2011, JGD2024).
extern const Ellipsoid GRS80;
// Bessel 1841: a = 6377397.155 m, 1/f = 299.1528128 (the Tokyo datum).
extern const Ellipsoid BESSEL_1841;

// The ellipsoid of a datum: Bessel 1841 for Tokyo, GRS80 for the others.
const Ellipsoid& EllipsoidOf(Datum d);

// The parameters of one Transverse Mercator plane.
struct TmParams {
    const Ellipsoid* ellipsoid = &GRS80;
    double latitudeOfOrigin = 0;   // degrees north; its point on the central meridian has northing falseNorthing
    double centralMeridian = 0;    // degrees east
    double scale = 1;              // scale factor on the central meridian, dimensionless
    double falseEasting = 0;       // km
    double falseNorthing = 0;      // km
};

// The projection of one plane. Forward gives the easting and northing in km,
// false easting and northing included. For a regular grid the work splits
// like TmRow and TmLongitude of the legacy series: RowAt holds what depends
// only on the latitude, ColumnAt what depends only on the longitude, and
// Project(RowAt(lat), ColumnAt(lon)) is bit for bit Forward(lon, lat), which is
// computed that way.
//
// Every step is double arithmetic in the grouping written out in
// projection.cpp (the build forbids fused multiply-adds). The C library's
// functions (tan, sin, sinh, atanh, atan, sqrt of a latitude; sin and cos of
// a longitude) enter the Row and Column terms only; a point itself costs
// only +, -, *, / as long as it lies within about 5 degrees of the central
// meridian; farther out the C library's atanh, and beyond about 14 degrees
// its atan, take over. The east and west of the
// central meridian are exact mirror images: the magnitude of the longitude
// difference is projected and its sign applied to the easting's offset.
class TransverseMercator {
public:
    // The terms of one latitude (of the conformal latitude chi).
    struct Row {
        double tau = 0;        // tan chi
        double tau2 = 0;       // tan^2 chi
        double sec2 = 1;       // 1 + tan^2 chi
        double sec = 1;        // sqrt(1 + tan^2 chi)
        double cosChi = 1;     // cos chi = 1 / sec
        double chi = 0;        // chi, radians
    };
    // The terms of one longitude difference lambda from the central meridian.
    struct Column {
        double sign = 1;       // -1 west of the central meridian, else +1
        double sinl = 0;       // sin |lambda|
        double cosl = 1;       // cos |lambda|
        double sin2l = 0;      // sin^2 |lambda|
        double cos2l = 1;      // cos^2 |lambda|
        double versin = 0;     // 1 - cos |lambda|, as 2 sin^2(|lambda| / 2)
    };

    explicit TransverseMercator(const TmParams& params);

    const TmParams& Params() const { return params_; }

    // Latitude in degrees north, strictly between -90 and 90.
    Row RowAt(double latitude) const;
    // Longitude in degrees east.
    Column ColumnAt(double longitude) const;
    // Easting x() and northing y() in km.
    Coordinate Project(const Row& row, const Column& column) const;
    // geo: longitude x() and latitude y() in degrees; easting x() and northing y() in km.
    Coordinate Forward(const Coordinate& geo) const;
    // Easting x() and northing y() in metres, computed in metres (not km
    // scaled up), false easting and northing included.
    Coordinate ProjectMetres(const Row& row, const Column& column) const;
    // xy[c] = Project(row, columns[c]) less origin (km), for c < count, bit
    // for bit; two columns at a time in the two lanes of SSE2 registers
    // (the same operations on each lane as on one), one at a time where
    // either of the two needs the C library's atan or atanh.
    void ProjectRow(const Row& row, const Column* columns, std::size_t count, const Coordinate& origin,
                    Coordinate* xy) const;

private:
    // xi and eta of the point, radians of the sphere of radius A.
    void Zeta(const Row& row, const Column& column, double& xi, double& eta) const;

    TmParams params_;
    double e_;             // first eccentricity
    double alpha_[6];      // Krueger's alpha_1 .. alpha_6
    double kA_;            // scale * rectifying radius A, km
    double northingOfOrigin_;  // kA_ * xi of the latitude of origin on the central meridian, km
    double kAMetres_;          // scale * A, m
    double northingOfOriginMetres_;  // kAMetres_ * xi of the latitude of origin, m
};

// ---- The planes of the job ------------------------------------------------

// The scale factor on the central meridian: UTM and the plane zones.
constexpr double UTM_SCALE = 0.9996;
constexpr double JPRCS_SCALE = 0.9999;
// UTM's false easting, km; there is no false northing in the northern hemisphere.
constexpr double UTM_FALSE_EASTING = 500.0;
constexpr int JPRCS_ZONES = 19;

// A plane: a UTM zone (51-56, the zones CentralMeridian knows) or a zone of
// the Japan Plane Rectangular Coordinate System (1-19).
enum class PlaneKind { Utm, Jprcs };
struct Plane {
    PlaneKind kind = PlaneKind::Utm;
    int zone = 0;
};

bool IsValidPlane(const Plane& plane);

// The UTM zone whose central meridian CentralMeridian gives for longitude
// (degrees east); empty where it gives none.
std::optional<Plane> UtmPlaneAt(double longitude);
// The central meridian of UTM zone 51-56, degrees east: 6 * zone - 183.
double UtmCentralMeridian(int zone);

// The origin of a plane zone as the official table gives it: whole degrees of
// latitude, degrees and whole minutes of longitude.
struct JprcsOrigin {
    int latitudeDeg;
    int longitudeDeg;
    int longitudeMin;
    double Latitude() const { return latitudeDeg; }                           // degrees
    double Longitude() const { return longitudeDeg + longitudeMin / 60.0; }  // degrees
};
// Zone 1-19.
const JprcsOrigin& JprcsZoneOrigin(int zone);

// The Transverse Mercator parameters of a plane on a datum's ellipsoid: UTM
// scale 0.9996, latitude of origin 0, false easting 500 km; a plane zone its
// origin, scale 0.9999, no false easting or northing. For the Tokyo datum in
// UTM this is the exact projection on Bessel 1841, not the legacy series.
// Throws std::invalid_argument for a plane that is not valid.
TmParams PlaneParams(Datum d, const Plane& plane);

// The EPSG code of the plane on the datum: Tokyo 30161-30179, JGD2000
// 2443-2461, JGD2011 6669-6687 for the plane zones; Tokyo 3092-3096, JGD2000
// 3097-3101, JGD2011 6688-6692 for UTM zones 51-55. Empty for UTM zone 56.
// JGD2024 keeps JGD2011's horizontal coordinates on GRS80, and the registry
// holds its planes only as compound CRSs "JGD2024 / Japan Plane Rectangular
// CS N + JGD2024 (vertical) height" (JGD2011's projected CRS of zone N with
// the vertical CRS 11317; 11323 for zone V, 11330 for XII, 11445 for XIX):
// that code for the zones whose code is confirmed, JGD2011's projected CRS
// for the other zones (I-IV, XI, XIII, XV-XVIII) and for UTM, which has no
// JGD2024 CRS. The projection itself is JGD2011's.
std::optional<int> EpsgCode(Datum d, const Plane& plane);

// The PROJ definition of the plane in km (in metres where metres is set:
// "+units=m"), e.g.
// "+proj=tmerc +lat_0=36 +lon_0=139.83333333333334 +k_0=0.9999 +x_0=0 +y_0=0 +ellps=GRS80 +units=km +no_defs"
// (numbers as the shortest decimals that read back as the same doubles; PROJ
// takes the false easting in metres whatever the units). For the Tokyo datum
// in UTM it is the definition the exporter has always written.
// Throws std::invalid_argument for a plane that is not valid.
std::string ProjString(Datum d, const Plane& plane, bool metres = false);
