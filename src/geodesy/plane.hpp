// The plane of a job's points: the UTM zone of the reference longitude or a
// zone of the Japan Plane Rectangular Coordinate System, on the ellipsoid of
// the job's datum, and the projection of whole rows of cell centres relative
// to the reference point.
//
// Legacy meshes (Tokyo datum) in UTM keep the format's own Bessel series
// (GctUtm, TmRow) bit for bit; every other plane and datum is the Krueger
// series of projection.hpp, and so are metres in the plane on every datum.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "geodesy/geodesy.hpp"
#include "model/grid.hpp"
#include "job/job.hpp"
#include "geodesy/projection.hpp"

class JobPlane {
public:
    // The plane the settings of job name, on datum; empty for UTM when the
    // reference longitude lies in no zone.
    static std::optional<JobPlane> Make(const Job& job, Datum datum);

    const Plane& Which() const { return plane_; }
    Datum OnDatum() const { return datum_; }
    // The format's own series: Tokyo datum in UTM.
    bool LegacySeries() const { return !tm_; }
    // The reference point projected, km.
    const Coordinate& Origin() const { return origin_; }
    // A position (longitude x, latitude y, decimal degrees) projected, km,
    // not relative to the reference point.
    Coordinate Project(const Coordinate& geo) const;

private:
    friend class RowProjector;
    Plane plane_;
    Datum datum_ = Datum::Tokyo;
    double clg_ = 0;                           // UTM: the central meridian, degrees east
    std::optional<TransverseMercator> tm_;     // empty for the format's own series
    // Metres in the plane (coordinates plane) are the exact projection on
    // every datum: the Tokyo datum in UTM too, whose own series lies about
    // a centimetre off its EPSG code's projection.
    std::optional<TransverseMercator> exact_;
    const TransverseMercator& Exact() const { return tm_ ? *tm_ : *exact_; }
    Coordinate origin_;
};

// The projection of a grid's rows: the longitude terms of its columns are
// computed once, then each row at one latitude. One per thread.
class RowProjector {
public:
    // metres: positions in metres in the plane (coordinates plane), by the
    // Krueger series on every datum; else in km relative to the reference
    // point.
    explicit RowProjector(const JobPlane& plane, bool metres = false) : plane_(plane), metres_(metres) {}
    // The columns' longitudes, decimal degrees east.
    void SetColumns(const std::vector<double>& longitudes);
    // The columns' positions at latitude (decimal degrees): km relative to
    // the reference point, or metres in the plane, false easting and
    // northing included, computed in metres (not km scaled up).
    void Row(double latitude, Coordinate* xy) const;

private:
    const JobPlane& plane_;
    const bool metres_;
    std::vector<TmLongitude> legacy_;
    std::vector<TransverseMercator::Column> columns_;
};
