// Projections: the Transverse Mercator in Krueger's series on GRS80 and Bessel
// 1841, the UTM and plane-zone parameters, EPSG codes and PROJ definitions.
//
// The steps keep the grouping written here: the points file prints six
// decimals of km, and another grouping can flip the last one.
#include "geodesy/projection.hpp"

#include <charconv>
#include <cmath>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr double pi = 3.141592653589793;

// Krueger's alpha_j as polynomials in the third flattening n (Karney 2011,
// eq. 35), each coefficient the nearest double to the fraction.
constexpr double ALPHA1[6] = {1.0 / 2, -2.0 / 3, 5.0 / 16, 41.0 / 180, -127.0 / 288, 7891.0 / 37800};
constexpr double ALPHA2[5] = {13.0 / 48, -3.0 / 5, 557.0 / 1440, 281.0 / 630, -1983433.0 / 1935360};
constexpr double ALPHA3[4] = {61.0 / 240, -103.0 / 140, 15061.0 / 26880, 167603.0 / 181440};
constexpr double ALPHA4[3] = {49561.0 / 161280, -179.0 / 168, 6601661.0 / 7257600};
constexpr double ALPHA5[2] = {34729.0 / 80640, -3418889.0 / 1995840};
constexpr double ALPHA6[1] = {212378941.0 / 319334400};

constexpr double M_PER_KM = 1000.0;

// atan t = t - t^3/3 + t^5/5 - t^7/7 + t^9/9 - ...: for |t| <= 1/64 (up to
// about 14 degrees from the central meridian) the first term left out,
// t^11/11, is below 2e-21 rad, far under the last bit of xi'.
constexpr double ATAN_SERIES_LIMIT = 1.0 / 64;
constexpr double ATAN3 = -1.0 / 3;
constexpr double ATAN5 = 1.0 / 5;
constexpr double ATAN7 = -1.0 / 7;
constexpr double ATAN9 = 1.0 / 9;
// atanh u = u + u^3/3 + u^5/5 + ...: for 0 <= u <= 1/12 (up to 5 degrees from
// the central meridian at 20 N, 7 degrees at 46 N) the first term left out,
// u^17/17, is below 3e-20, far under the last bit of eta'.
constexpr double ATANH_SERIES_LIMIT = 1.0 / 12;
constexpr double ATANH3 = 1.0 / 3;
constexpr double ATANH5 = 1.0 / 5;
constexpr double ATANH7 = 1.0 / 7;
constexpr double ATANH9 = 1.0 / 9;
constexpr double ATANH11 = 1.0 / 11;
constexpr double ATANH13 = 1.0 / 13;
constexpr double ATANH15 = 1.0 / 15;

// The JPRCS origins (zone 1 first), as the official table gives them.
constexpr JprcsOrigin JPRCS_ORIGINS[JPRCS_ZONES] = {
    {33, 129, 30}, {33, 131, 0},  {36, 132, 10}, {33, 133, 30}, {36, 134, 20},
    {36, 136, 0},  {36, 137, 10}, {36, 138, 30}, {36, 139, 50}, {40, 140, 50},
    {44, 140, 15}, {44, 142, 15}, {44, 144, 15}, {26, 142, 0},  {26, 127, 30},
    {26, 124, 0},  {26, 131, 0},  {20, 136, 0},  {26, 154, 0},
};

// The EPSG compound CRS "JGD2024 / Japan Plane Rectangular CS N + JGD2024
// (vertical) height" of zone N (zone I first): JGD2011's projected CRS of the
// zone with heights in EPSG 11317. The codes follow no progression; each one
// here was looked up in the registry's published pages. 0 for a zone whose
// code could not be confirmed: its JGD2011 projected CRS names it instead.
constexpr int JGD2024_COMPOUND[JPRCS_ZONES] = {
    0,     0,     0,     0,     11323, 11324, 11325, 11326, 11327, 11328,
    0,     11330, 0,     11336, 0,     0,     0,     0,     11445,
};

constexpr int FIRST_UTM_ZONE = 51;   // central meridian 123 E
constexpr int LAST_UTM_ZONE = 56;    // central meridian 153 E
constexpr int LAST_UTM_ZONE_WITH_EPSG = 55;

double Radians(double degrees) { return (degrees * pi) / 180; }

// sum_{i} c[i] n^(first + i) by Horner's rule.
template <std::size_t N>
double Series(const double (&c)[N], double n, int first)
{
    double sum = c[N - 1];
    for (std::size_t i = N - 1; i-- > 0;) sum = c[i] + n * sum;
    for (int i = 0; i < first; ++i) sum = n * sum;
    return sum;
}

// The shortest decimal without an exponent that reads back as v.
std::string ShortestText(double v)
{
    char text[400];
    return std::string(text, std::to_chars(text, text + sizeof text, v, std::chars_format::fixed).ptr);
}

void RequireValid(const Plane& plane)
{
    if (!IsValidPlane(plane))
        throw std::invalid_argument("no such plane: zone " + std::to_string(plane.zone));
}

}  // namespace

const Ellipsoid GRS80 = {"GRS80", 6378137.0, 298.257222101};
const Ellipsoid BESSEL_1841 = {"bessel", 6377397.155, 299.1528128};

const Ellipsoid& EllipsoidOf(Datum d) { return OnGrs80(d) ? GRS80 : BESSEL_1841; }

TransverseMercator::TransverseMercator(const TmParams& params) : params_(params)
{
    const double f = 1 / params.ellipsoid->inverseF;
    const double n = f / (2 - f);     // third flattening
    const double n2 = n * n;
    e_ = std::sqrt(f * (2 - f));
    alpha_[0] = Series(ALPHA1, n, 1);
    alpha_[1] = Series(ALPHA2, n, 2);
    alpha_[2] = Series(ALPHA3, n, 3);
    alpha_[3] = Series(ALPHA4, n, 4);
    alpha_[4] = Series(ALPHA5, n, 5);
    alpha_[5] = Series(ALPHA6, n, 6);
    // Rectifying radius: a / (1 + n) * (1 + n^2/4 + n^4/64 + n^6/256).
    const double A = params.ellipsoid->a / (1 + n) * (1 + n2 * (1.0 / 4 + n2 * (1.0 / 64 + n2 * (1.0 / 256))));
    kA_ = params.scale * (A / M_PER_KM);

    // The origin through the same steps as every point, so that it maps to
    // exactly the false northing.
    double xi, eta;
    Zeta(RowAt(params.latitudeOfOrigin), ColumnAt(params.centralMeridian), xi, eta);
    northingOfOrigin_ = kA_ * xi;
    kAMetres_ = params.scale * A;
    northingOfOriginMetres_ = kAMetres_ * xi;
}

TransverseMercator::Row TransverseMercator::RowAt(double latitude) const
{
    // Conformal latitude chi: tan chi = tau sqrt(1 + sigma^2) - sigma sqrt(1 + tau^2),
    // tau = tan phi, sigma = sinh(e atanh(e sin phi)).
    const double phi = Radians(latitude);
    const double tau = std::tan(phi);
    const double sigma = std::sinh(e_ * std::atanh(e_ * std::sin(phi)));
    Row row;
    row.tau = tau * std::sqrt(1 + sigma * sigma) - sigma * std::sqrt(1 + tau * tau);
    row.tau2 = row.tau * row.tau;
    row.sec2 = 1 + row.tau2;
    row.sec = std::sqrt(row.sec2);
    row.cosChi = 1 / row.sec;
    row.chi = std::atan(row.tau);
    return row;
}

TransverseMercator::Column TransverseMercator::ColumnAt(double longitude) const
{
    const double difference = longitude - params_.centralMeridian;
    const double lambda = Radians(std::fabs(difference));
    Column column;
    column.sign = difference < 0 ? -1.0 : 1.0;
    column.sinl = std::sin(lambda);
    column.cosl = std::cos(lambda);
    const double half = std::sin(lambda / 2);
    column.versin = 2 * (half * half);
    column.sin2l = column.sinl * column.sinl;
    column.cos2l = column.cosl * column.cosl;
    return column;
}

// On the sphere of the conformal latitude chi: xi' = atan2(tan chi, cos lambda)
// and eta' = atanh(sin lambda cos chi). Near the central meridian both come
// from short series in plain arithmetic: xi' = chi + delta with
//   tan delta = tan chi (1 - cos lambda) / (cos lambda + tan^2 chi),
// small (below 0.0013 within 4 degrees), and eta' from u = sin lambda cos chi
// (below 0.07 within 4 degrees). The double angles follow from the row's and
// the column's terms without further functions. Then Krueger's series
//   xi + i eta = zeta' + sum_{j=1..6} alpha_j sin(2 j zeta'),  zeta' = xi' + i eta',
// summed by Clenshaw's recurrence in complex numbers written out in parts.
void TransverseMercator::Zeta(const Row& row, const Column& column, double& xi, double& eta) const
{
    const double d = row.tau2 + column.cos2l;
    const double inv = 1 / d;
    const double t = (row.tau * column.versin) / (column.cosl + row.tau2);   // tan delta
    double delta;
    if (std::fabs(t) <= ATAN_SERIES_LIMIT) {
        const double t2 = t * t;
        delta = t + t * (t2 * (ATAN3 + t2 * (ATAN5 + t2 * (ATAN7 + t2 * ATAN9))));
    } else {
        delta = std::atan(t);
    }
    const double xip = row.chi + delta;
    const double u = column.sinl * row.cosChi;   // tanh eta'
    double etap;
    if (u <= ATANH_SERIES_LIMIT) {
        const double u2 = u * u;
        etap = u + u * (u2 * (ATANH3 + u2 * (ATANH5 + u2 * (ATANH7 + u2 * (ATANH9 +
                                                 u2 * (ATANH11 + u2 * (ATANH13 + u2 * ATANH15)))))));
    } else {
        etap = std::atanh(u);
    }
    const double s2 = (2 * row.tau * column.cosl) * inv;    // sin 2xi'
    const double c2 = (column.cos2l - row.tau2) * inv;      // cos 2xi'
    const double sh2 = (2 * column.sinl * row.sec) * inv;   // sinh 2eta'
    const double ch2 = (row.sec2 + column.sin2l) * inv;     // cosh 2eta'

    // 2 cos(2 zeta') = ar + i ai.
    const double ar = 2 * (c2 * ch2);
    const double ai = -2 * (s2 * sh2);
    double y1r = 0, y1i = 0, y2r = 0, y2i = 0;
    for (int j = 5; j >= 0; --j) {
        const double tr = ((ar * y1r - ai * y1i) - y2r) + alpha_[j];
        const double ti = (ar * y1i + ai * y1r) - y2i;
        y2r = y1r;
        y2i = y1i;
        y1r = tr;
        y1i = ti;
    }
    // sin(2 zeta') = sr + i si.
    const double sr = s2 * ch2;
    const double si = c2 * sh2;
    xi = xip + (y1r * sr - y1i * si);
    eta = etap + (y1r * si + y1i * sr);
}

Coordinate TransverseMercator::Project(const Row& row, const Column& column) const
{
    double xi, eta;
    Zeta(row, column, xi, eta);
    return Coordinate(params_.falseEasting + column.sign * (kA_ * eta),
                      (kA_ * xi - northingOfOrigin_) + params_.falseNorthing);
}

Coordinate TransverseMercator::ProjectMetres(const Row& row, const Column& column) const
{
    double xi, eta;
    Zeta(row, column, xi, eta);
    return Coordinate(params_.falseEasting * M_PER_KM + column.sign * (kAMetres_ * eta),
                      (kAMetres_ * xi - northingOfOriginMetres_) + params_.falseNorthing * M_PER_KM);
}

void TransverseMercator::ProjectRow(const Row& row, const Column* columns, std::size_t count,
                                    const Coordinate& origin, Coordinate* xy) const
{
    std::size_t c = 0;
#if defined(__SSE2__)
    // Zeta and Project as written above, on two columns at once: every
    // step the same operation in the same grouping, so each lane gets the
    // bits the scalar steps give.
    const auto pair = [columns](std::size_t k, double Column::*field) {
        return _mm_set_pd(columns[k + 1].*field, columns[k].*field);
    };
    const __m128d tau = _mm_set1_pd(row.tau), tau2 = _mm_set1_pd(row.tau2), sec2 = _mm_set1_pd(row.sec2);
    const __m128d sec = _mm_set1_pd(row.sec), cosChi = _mm_set1_pd(row.cosChi), chi = _mm_set1_pd(row.chi);
    const __m128d one = _mm_set1_pd(1), two = _mm_set1_pd(2), minusTwo = _mm_set1_pd(-2);
    const __m128d absMask = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffff));
    // Called, not taken by address: the intrinsics have no out-of-line
    // definition (an unoptimised build could not link them).
    const auto mul = [](__m128d a, __m128d b) { return _mm_mul_pd(a, b); };
    const auto add = [](__m128d a, __m128d b) { return _mm_add_pd(a, b); };
    const auto sub = [](__m128d a, __m128d b) { return _mm_sub_pd(a, b); };
    const auto k = [](double v) { return _mm_set1_pd(v); };
    for (; c + 1 < count; c += 2) {
        const __m128d cosl = pair(c, &Column::cosl), versin = pair(c, &Column::versin);
        const __m128d sinl = pair(c, &Column::sinl), cos2l = pair(c, &Column::cos2l), sin2l = pair(c, &Column::sin2l);
        const __m128d t = _mm_div_pd(mul(tau, versin), add(cosl, tau2));
        const __m128d u = mul(sinl, cosChi);
        // Both lanes within both series' limits (false for a NaN), else one
        // column at a time.
        const int within = _mm_movemask_pd(_mm_cmple_pd(_mm_and_pd(t, absMask), k(ATAN_SERIES_LIMIT))) &
                           _mm_movemask_pd(_mm_cmple_pd(u, k(ATANH_SERIES_LIMIT)));
        if (within != 3) {
            for (std::size_t e = c; e < c + 2; ++e) {
                const Coordinate p = Project(row, columns[e]);
                xy[e] = Coordinate(p.x() - origin.x(), p.y() - origin.y());
            }
            continue;
        }
        const __m128d d = add(tau2, cos2l);
        const __m128d inv = _mm_div_pd(one, d);
        const __m128d t2 = mul(t, t);
        const __m128d delta =
            add(t, mul(t, mul(t2, add(k(ATAN3), mul(t2, add(k(ATAN5), mul(t2, add(k(ATAN7), mul(t2, k(ATAN9))))))))));
        const __m128d xip = add(chi, delta);
        const __m128d u2 = mul(u, u);
        __m128d poly = add(k(ATANH13), mul(u2, k(ATANH15)));
        poly = add(k(ATANH11), mul(u2, poly));
        poly = add(k(ATANH9), mul(u2, poly));
        poly = add(k(ATANH7), mul(u2, poly));
        poly = add(k(ATANH5), mul(u2, poly));
        poly = add(k(ATANH3), mul(u2, poly));
        const __m128d etap = add(u, mul(u, mul(u2, poly)));
        const __m128d s2 = mul(mul(mul(two, tau), cosl), inv);
        const __m128d c2 = mul(sub(cos2l, tau2), inv);
        const __m128d sh2 = mul(mul(mul(two, sinl), sec), inv);
        const __m128d ch2 = mul(add(sec2, sin2l), inv);
        const __m128d ar = mul(two, mul(c2, ch2));
        const __m128d ai = mul(minusTwo, mul(s2, sh2));
        __m128d y1r = _mm_setzero_pd(), y1i = _mm_setzero_pd(), y2r = _mm_setzero_pd(), y2i = _mm_setzero_pd();
        for (int j = 5; j >= 0; --j) {
            const __m128d tr = add(sub(sub(mul(ar, y1r), mul(ai, y1i)), y2r), k(alpha_[j]));
            const __m128d ti = sub(add(mul(ar, y1i), mul(ai, y1r)), y2i);
            y2r = y1r;
            y2i = y1i;
            y1r = tr;
            y1i = ti;
        }
        const __m128d sr = mul(s2, ch2);
        const __m128d si = mul(c2, sh2);
        const __m128d xi = add(xip, sub(mul(y1r, sr), mul(y1i, si)));
        const __m128d eta = add(etap, add(mul(y1r, si), mul(y1i, sr)));
        const __m128d kA = k(kA_);
        const __m128d x = add(k(params_.falseEasting), mul(pair(c, &Column::sign), mul(kA, eta)));
        const __m128d y = add(sub(mul(kA, xi), k(northingOfOrigin_)), k(params_.falseNorthing));
        const __m128d px = sub(x, k(origin.x())), py = sub(y, k(origin.y()));
        double xs[2], ys[2];
        _mm_storeu_pd(xs, px);
        _mm_storeu_pd(ys, py);
        xy[c] = Coordinate(xs[0], ys[0]);
        xy[c + 1] = Coordinate(xs[1], ys[1]);
    }
#endif
    for (; c < count; ++c) {
        const Coordinate p = Project(row, columns[c]);
        xy[c] = Coordinate(p.x() - origin.x(), p.y() - origin.y());
    }
}

Coordinate TransverseMercator::Forward(const Coordinate& geo) const
{
    return Project(RowAt(geo.y()), ColumnAt(geo.x()));
}

bool IsValidPlane(const Plane& plane)
{
    if (plane.kind == PlaneKind::Utm) return FIRST_UTM_ZONE <= plane.zone && plane.zone <= LAST_UTM_ZONE;
    return 1 <= plane.zone && plane.zone <= JPRCS_ZONES;
}

std::optional<Plane> UtmPlaneAt(double longitude)
{
    const std::optional<double> clg = CentralMeridian(longitude);
    if (!clg) return std::nullopt;
    return Plane{PlaneKind::Utm, static_cast<int>(*clg + 183) / 6};
}

double UtmCentralMeridian(int zone) { return 6 * zone - 183; }

const JprcsOrigin& JprcsZoneOrigin(int zone)
{
    RequireValid(Plane{PlaneKind::Jprcs, zone});
    return JPRCS_ORIGINS[zone - 1];
}

TmParams PlaneParams(Datum d, const Plane& plane)
{
    RequireValid(plane);
    TmParams params;
    params.ellipsoid = &EllipsoidOf(d);
    if (plane.kind == PlaneKind::Utm) {
        params.latitudeOfOrigin = 0;
        params.centralMeridian = UtmCentralMeridian(plane.zone);
        params.scale = UTM_SCALE;
        params.falseEasting = UTM_FALSE_EASTING;
    } else {
        const JprcsOrigin& origin = JPRCS_ORIGINS[plane.zone - 1];
        params.latitudeOfOrigin = origin.Latitude();
        params.centralMeridian = origin.Longitude();
        params.scale = JPRCS_SCALE;
    }
    return params;
}

std::optional<int> EpsgCode(Datum d, const Plane& plane)
{
    if (!IsValidPlane(plane)) return std::nullopt;
    if (plane.kind == PlaneKind::Jprcs) {
        switch (d) {
        case Datum::Tokyo: return 30161 + (plane.zone - 1);
        case Datum::JGD2000: return 2443 + (plane.zone - 1);
        case Datum::JGD2011: return 6669 + (plane.zone - 1);
        case Datum::JGD2024: {
            const int compound = JGD2024_COMPOUND[plane.zone - 1];
            return compound != 0 ? compound : EpsgCode(Datum::JGD2011, plane);
        }
        }
        return std::nullopt;
    }
    if (plane.zone > LAST_UTM_ZONE_WITH_EPSG) return std::nullopt;
    switch (d) {
    case Datum::Tokyo: return 3092 + (plane.zone - FIRST_UTM_ZONE);
    case Datum::JGD2000: return 3097 + (plane.zone - FIRST_UTM_ZONE);
    case Datum::JGD2011:
    case Datum::JGD2024: return 6688 + (plane.zone - FIRST_UTM_ZONE);
    }
    return std::nullopt;
}

std::string ProjString(Datum d, const Plane& plane, bool metres)
{
    const TmParams p = PlaneParams(d, plane);
    return "+proj=tmerc +lat_0=" + ShortestText(p.latitudeOfOrigin) + " +lon_0=" + ShortestText(p.centralMeridian) +
           " +k_0=" + ShortestText(p.scale) + " +x_0=" + ShortestText(p.falseEasting * M_PER_KM) +
           " +y_0=" + ShortestText(p.falseNorthing * M_PER_KM) + " +ellps=" + p.ellipsoid->proj +
           (metres ? " +units=m +no_defs" : " +units=km +no_defs");
}
