// The plane of a job's points and the projection of rows of cell centres.
#include "geodesy/plane.hpp"

// Returns empty when the job asks for UTM and UtmPlaneAt finds no plane for the reference
// longitude.
std::optional<JobPlane> JobPlane::Make(const Job& job, Datum datum)
{
    JobPlane p;
    p.datum_ = datum;
    if (job.settings.jprcs) {
        p.plane_ = Plane{PlaneKind::Jprcs, job.settings.planeZone};
    } else {
        const std::optional<Plane> utm = UtmPlaneAt(job.lg);
        if (!utm) return std::nullopt;
        p.plane_ = *utm;
        p.clg_ = *CentralMeridian(job.lg);
    }
    // Tokyo with UTM leaves tm_ unset, which is what sends Project to the GctUtm series.
    if (!(datum == Datum::Tokyo && p.plane_.kind == PlaneKind::Utm)) p.tm_.emplace(PlaneParams(datum, p.plane_));
    else p.exact_.emplace(PlaneParams(datum, p.plane_));
    // Must come last, as Project reads tm_ and clg_.
    p.origin_ = p.Project(Coordinate(job.lg, job.lt));
    return p;
}

Coordinate JobPlane::Project(const Coordinate& geo) const
{
    if (tm_) return tm_->Forward(geo);
    Coordinate in = geo, out;
    GctUtm(in, out, clg_);
    return out;
}

// Fills only the list that Row will read for this plane and unit, so it has to run before Row.
void RowProjector::SetColumns(const std::vector<double>& longitudes)
{
    legacy_.clear();
    columns_.clear();
    if (plane_.LegacySeries() && !metres_) {
        for (double lon : longitudes) legacy_.emplace_back(lon, plane_.clg_);
    } else {
        for (double lon : longitudes) columns_.push_back(plane_.Exact().ColumnAt(lon));
    }
}

// Writes one position per column set, so xy needs room for that many.
void RowProjector::Row(double latitude, Coordinate* xy) const
{
    const double x0 = plane_.origin_.x(), y0 = plane_.origin_.y();
    // The metre form leaves the origin in; the other two branches give positions relative to the
    // reference point.
    if (metres_) {
        const TransverseMercator& tm = plane_.Exact();
        const TransverseMercator::Row row = tm.RowAt(latitude);
        for (std::size_t c = 0; c < columns_.size(); ++c) xy[c] = tm.ProjectMetres(row, columns_[c]);
        return;
    }
    if (plane_.LegacySeries()) {
        // Latitude terms are computed once per row, with results bit-for-bit those of GctUtm,
        // which also produced the origin.
        const TmRow row(latitude);
        for (std::size_t c = 0; c < legacy_.size(); ++c) {
            const Coordinate p = row.Project(legacy_[c]);
            xy[c] = Coordinate(p.x() - x0, p.y() - y0);
        }
        return;
    }
    plane_.tm_->ProjectRow(plane_.tm_->RowAt(latitude), columns_.data(), columns_.size(), plane_.origin_, xy);
}
