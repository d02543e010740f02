// The coordinates against an independent implementation: GeographicLib's
// GeoConvert (exact transverse Mercator) and GeodSolve (exact geodesics),
// installed by scripts/setup.sh. The transverse Mercator series used here
// is truncated, so its error grows towards a zone's edge; the tolerances
// below hold with a margin over what it measures.
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drivers/gps/geo/geo_coord.h"
#include "emulators/test_support.h"

namespace {

constexpr double kMetresPerDegree = 111320;  // near enough for error sizes

// Runs `command` with `input` on its standard input; its output lines.
std::vector<std::string> run_tool(const std::string &command, const std::string &input) {
  dulo_test::TempDir dir;
  const std::string in = dir.write("in.txt", input);
  std::vector<std::string> lines;
  FILE *p = popen((command + " < " + in + " 2>&1").c_str(), "r");
  if (p == nullptr) return lines;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p) != nullptr) lines.emplace_back(buf);
  pclose(p);
  return lines;
}

bool have_tools() {
  return std::system("command -v GeoConvert >/dev/null 2>&1 && "
                     "command -v GeodSolve >/dev/null 2>&1") == 0;
}

struct GridPoint {
  double lat, lon;
  int zone;
  char letter;
  double easting, northing;  // ours
  double offset;             // degrees from the zone's central meridian
};

TEST(GeoOracle, TransverseMercatorInEveryZone) {
  ASSERT_TRUE(have_tools()) << "GeoConvert and GeodSolve (package geographiclib-tools) are "
                               "needed: run scripts/setup.sh";
  std::vector<double> lats = {-79.9, -0.5, 0.5, 83.9};
  for (double lat = -72; lat <= 80; lat += 8) lats.push_back(lat);
  const double offsets[] = {-3, -2.5, -2, -1, -0.5, 0, 0.3, 1, 1.5, 2.5, 3};

  double worst_fwd_near = 0, worst_back_near = 0, worst_fwd_edge = 0, worst_back_edge = 0;
  int compared = 0;
  for (int zone = 1; zone <= 60; ++zone) {
    const double cm = 6.0 * zone - 183;
    std::vector<GridPoint> points;
    std::ostringstream input;
    input.precision(17);
    for (double lat : lats) {
      for (double off : offsets) {
        double lon = cm + off;
        if (lon > 180) lon -= 360;
        GridPoint g{lat, lon, 0, 0, 0, 0, 0};
        UTMCoord::latLonToUTMWGS84(g.zone, g.letter, g.easting, g.northing, lat, lon);
        // Keep the points this zone owns under the zone rule (the western
        // edge belongs to the zone to the west).
        if (g.zone != zone) continue;
        g.offset = std::fabs(std::remainder(lon - cm, 360.0));
        points.push_back(g);
        input << lat << " " << lon << "\n";
      }
    }
    // Forced zone, 0.01 mm digits.
    const auto lines = run_tool("GeoConvert -u -p 5 -z " + std::to_string(zone), input.str());
    ASSERT_EQ(lines.size(), points.size()) << "zone " << zone;
    std::ostringstream back_input;
    back_input.precision(17);
    std::vector<std::pair<double, double>> exact_utm;
    for (size_t k = 0; k < points.size(); ++k) {
      const GridPoint &g = points[k];
      char hemi[8] = {};
      int z = 0;
      double e = 0, n = 0;
      ASSERT_EQ(std::sscanf(lines[k].c_str(), "%d%7s %lf %lf", &z, hemi, &e, &n), 4) << lines[k];
      ASSERT_EQ(z, zone);
      SCOPED_TRACE(testing::Message() << "lat " << g.lat << " lon " << g.lon << " zone " << zone);
      const double fwd = std::hypot(g.easting - e, g.northing - n);
      // Back: the exact grid point through our inverse, against the point.
      double lat = 0, lon = 0;
      UTMCoord::utmToLatLonWGS84(zone, g.letter, e, n, lat, lon);
      const double dy = (lat - g.lat) * kMetresPerDegree;
      const double dx = std::remainder(lon - g.lon, 360.0) * kMetresPerDegree *
                        std::cos(g.lat * M_PI / 180);
      const double back = std::hypot(dx, dy);
      if (g.offset <= 1.0) {
        EXPECT_LE(fwd, 0.002);
        EXPECT_LE(back, 0.002);
        worst_fwd_near = std::max(worst_fwd_near, fwd);
        worst_back_near = std::max(worst_back_near, back);
      } else {
        EXPECT_LE(fwd, 0.15);
        EXPECT_LE(back, 0.25);
        worst_fwd_edge = std::max(worst_fwd_edge, fwd);
        worst_back_edge = std::max(worst_back_edge, back);
      }
      ++compared;
    }
  }
  std::printf("UTM over %d points: within 1 deg of the central meridian forward %.4f m, "
              "back %.4f m; up to 3 deg forward %.4f m, back %.4f m\n",
              compared, worst_fwd_near, worst_back_near, worst_fwd_edge, worst_back_edge);
}

// Vincenty's iteration stops after six rounds. Lines up to 19 000 km
// converge within them (within 0.3 mm of the exact length in every
// direction from every latitude tried); longer lines between nearly
// antipodal points do not: 1 mm off at 19 200 km, 2 cm at 19 500 km, metres
// at 19 800 km.
constexpr double kConvergedLength = 19000e3;  // m

TEST(GeoOracle, GeodesicDistancesAndAzimuths) {
  ASSERT_TRUE(have_tools()) << "GeographicLib tools missing: run scripts/setup.sh";
  const double lats[] = {-75, -40, -10, 0, 20, 50, 80};
  const double azimuths[] = {0, 30, 60, 90, 135, 170, 180, 225, 260, 300, 333};
  const double lengths[] = {100, 1e3, 1e4, 1e5, 3e5, 1e6, 3e6, 6e6, 1e7, 1.5e7, 1.8e7, 1.9e7, 1.95e7};
  std::ostringstream direct;
  direct.precision(17);
  std::vector<std::pair<double, double>> starts;
  for (double lat : lats)
    for (double az : azimuths)
      for (double s : lengths) {
        const double lon = 7.25;
        direct << lat << " " << lon << " " << az << " " << s << "\n";
        starts.emplace_back(lat, lon);
      }
  const auto ends = run_tool("GeodSolve -p 9", direct.str());
  ASSERT_EQ(ends.size(), starts.size());
  std::ostringstream inverse;
  std::vector<std::vector<double>> pairs;
  for (size_t k = 0; k < ends.size(); ++k) {
    double lat2, lon2, azi2;
    ASSERT_EQ(std::sscanf(ends[k].c_str(), "%lf %lf %lf", &lat2, &lon2, &azi2), 3) << ends[k];
    inverse.precision(17);
    inverse << starts[k].first << " " << starts[k].second << " " << lat2 << " " << lon2 << "\n";
    pairs.push_back({starts[k].first, starts[k].second, lat2, lon2});
  }
  const auto refs = run_tool("GeodSolve -i -p 9", inverse.str());
  ASSERT_EQ(refs.size(), pairs.size());
  double worst_s = 0, worst_az = 0, longest = 0, beyond = 0;
  for (size_t k = 0; k < refs.size(); ++k) {
    double azi1, azi2, s12;
    ASSERT_EQ(std::sscanf(refs[k].c_str(), "%lf %lf %lf", &azi1, &azi2, &s12), 3) << refs[k];
    const auto &p = pairs[k];
    double s, az, baz;
    TypedCoord::distAndBearingWGS84(p[0], p[1], p[2], p[3], s, az, baz);
    SCOPED_TRACE(refs[k]);
    if (s12 > kConvergedLength + 1) {
      beyond = std::max(beyond, std::fabs(s - s12));
      continue;
    }
    const double daz = std::fabs(std::remainder(az - azi1, 360.0));
    const double dbaz = std::fabs(std::remainder(baz - (azi2 + 180), 360.0));
    EXPECT_LE(std::fabs(s - s12), 0.001);
    EXPECT_LE(daz, 1e-5);
    EXPECT_LE(dbaz, 1e-5);
    worst_s = std::max(worst_s, std::fabs(s - s12));
    worst_az = std::max({worst_az, daz, dbaz});
    longest = std::max(longest, s12);
  }
  std::printf("Geodesics from 100 m to %.0f km: distance within %.6f m, azimuths within %.2e deg;"
              " longer lines (not converged): up to %.3f m\n",
              longest / 1000, worst_s, worst_az, beyond);
}

}  // namespace
