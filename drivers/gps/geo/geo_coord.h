// Points on the Earth and their forms: latitude/longitude with text forms
// (LatLonCoord) and Universal Transverse Mercator zone, band, easting and
// northing (UTMCoord), plus the geodesic distance and bearings between two
// points. WGS 84 unless a caller passes other axes. Angles are degrees
// (north and east positive), lengths metres. Pure: no I/O.
#ifndef DULO_DRIVERS_GPS_GEO_GEO_COORD_H
#define DULO_DRIVERS_GPS_GEO_GEO_COORD_H

#include <cstdint>
#include <string>

// WGS 84 semi-major axis (m) and flattening.
constexpr double WGS84_A = 6378137.0;
constexpr double WGS84_F = 1 / 298.257223563;

// Fix quality as the receiver reports it (0 none, 1 GPS, 2 DGPS, ...).
typedef int32_t GPS_FIX_QUALITY;

// Which hemisphere letters a value takes.
enum HEMISPHERE_DIRECTION : int32_t {
  HEMISPHERE_LATITUDE = 0,   // "N" / "S"
  HEMISPHERE_LONGITUDE = 1,  // "E" / "W"
};

// A point held as latitude and longitude; derived classes add other forms.
class TypedCoord {
 public:
  TypedCoord() = default;
  TypedCoord(const TypedCoord &) = default;
  virtual ~TypedCoord() = default;

  // A text form of the point (replaces `text`).
  virtual void createCoordString(std::string &text) const = 0;
  // 0 latitude/longitude, 1 UTM.
  virtual int getCoordType() const = 0;
  virtual void getLatLonCoord(double &lat, double &lon) const;
  // The point in the form's own plane coordinates.
  virtual void getXYCoord(double &x, double &y) const = 0;
  virtual void setLatLonCoord(double lat, double lon);

  // Copies the other point's latitude and longitude (through the getters and
  // setters, so every form stays consistent).
  TypedCoord &operator=(const TypedCoord &other);

  void setFixQuality(GPS_FIX_QUALITY quality) { fix_quality_ = quality; }
  GPS_FIX_QUALITY getFixQuality() const { return fix_quality_; }

  // Distance (m) from this point to `other` on WGS 84, the azimuth at this
  // point towards `other` and the azimuth at `other` back towards this one
  // (degrees, 0 ... 360).
  void calculateDistAndBearing(const TypedCoord &other, double &distance, double &azimuth,
                               double &back_azimuth) const;
  static void distAndBearingWGS84(double lat1, double lon1, double lat2, double lon2,
                                  double &distance, double &azimuth, double &back_azimuth);
  // The inverse geodesic on the ellipsoid (a, f) by Vincenty's iteration (at
  // most six rounds). Equal points give distance 0. Lines up to 19 000 km
  // converge within the six rounds (well under a millimetre); longer lines
  // between nearly antipodal points get the sixth round's result, off by
  // centimetres at 19 500 km and by metres beyond.
  static void distAndBearing(double a, double f, double lat1, double lon1, double lat2,
                             double lon2, double &distance, double &azimuth,
                             double &back_azimuth);

 protected:
  // Mutable: UTMCoord computes its latitude/longitude on first read.
  mutable double latitude_ = 0;
  mutable double longitude_ = 0;
  GPS_FIX_QUALITY fix_quality_ = 0;
};

class LatLonCoord : public TypedCoord {
 public:
  enum { DEGREES = 0, DEGREES_MINUTES = 1, DEGREES_MINUTES_SECONDS = 2 };

  LatLonCoord() = default;
  LatLonCoord(double lat, double lon);
  LatLonCoord(const LatLonCoord &other) = default;
  explicit LatLonCoord(const TypedCoord &other);
  LatLonCoord &operator=(const LatLonCoord &other);
  LatLonCoord &operator=(const TypedCoord &other);
  void copyLatLonCoord(const LatLonCoord &other);
  void copyOtherCoord(const TypedCoord &other);

  // "<latitude>, <longitude>" in the display format.
  void createCoordString(std::string &text) const override;
  int getCoordType() const override { return 0; }
  // x = longitude, y = latitude.
  void getXYCoord(double &x, double &y) const override;
  // x_text = the longitude's text, y_text = the latitude's.
  virtual void createXYCoordStrings(std::string &x_text, std::string &y_text) const;

  // 0 degrees, 1 degrees and minutes, 2 degrees, minutes and seconds.
  int display_format = DEGREES;

  // One value as text in the display format, for example "N 48°07'02.3\""
  // (DMS of 48.1173). Any other display format leaves `text` unchanged.
  void degreeToString(std::string &text, HEMISPHERE_DIRECTION direction, double value) const;
  static void degreeToD(std::string &text, HEMISPHERE_DIRECTION direction, double value);
  static void degreeToDM(std::string &text, HEMISPHERE_DIRECTION direction, double value);
  static void degreeToDMS(std::string &text, HEMISPHERE_DIRECTION direction, double value);
  // 'N' for a latitude >= 0, 'S' below; 'E' for a longitude >= 0, 'W' below.
  static char getHemisphereChar(double value, HEMISPHERE_DIRECTION direction);
};

class UTMCoord : public TypedCoord {
 public:
  // Latitude/longitude 0, UTM form stale.
  UTMCoord();
  // The UTM form; latitude/longitude stale. A letter "C" ... "M" (or "c" ...
  // "m") is southern.
  UTMCoord(int zone, char letter, double easting, double northing);
  UTMCoord(const UTMCoord &other) = default;
  explicit UTMCoord(const TypedCoord &other);
  UTMCoord &operator=(const UTMCoord &other);
  UTMCoord &operator=(const TypedCoord &other);
  void copyUTMCoord(const UTMCoord &other);
  void copyOtherCoord(const TypedCoord &other);

  // "<zone><letter> <easting>mE <northing>mN", for example
  // "32U 691607.000mE 5334760.000mN".
  void createCoordString(std::string &text) const override;
  int getCoordType() const override { return 1; }
  void getLatLonCoord(double &lat, double &lon) const override;
  // x = easting, y = northing.
  void getXYCoord(double &x, double &y) const override;
  // Stores the point and marks the UTM form stale.
  void setLatLonCoord(double lat, double lon) override;
  virtual void getUTMCoord(int &zone, char &letter, double &easting, double &northing) const;
  // Stores the UTM form and marks latitude/longitude stale.
  virtual void setUTMCoord(int zone, char letter, double easting, double northing);
  void getUTMZone(int &zone, char &letter) const;

  // True when the point lies outside the grid: latitude <= -80 or >= 84 (or
  // band letter "*" when only the UTM form is known).
  bool isOutsideUTMGrid() const;

  // Latitude/longitude to UTM on WGS 84 or the ellipsoid (a, f). The zone is
  // trunc(lon / 6) + 30, plus 1 east of Greenwich (so 0° and the negative
  // multiples of 6° fall in the western zone; no exceptions near Norway and
  // Svalbard), brought into 1 ... 60 at ±180°. Band letter "C" ... "X", "*"
  // outside -80 ... 84.
  static void latLonToUTMWGS84(int &zone, char &letter, double &easting, double &northing,
                               double lat, double lon);
  static void latLonToUTM(double a, double f, int &zone, char &letter, double &easting,
                          double &northing, double lat, double lon);
  static void utmToLatLonWGS84(int zone, char letter, double easting, double northing,
                               double &lat, double &lon);
  static void utmToLatLon(double a, double f, int zone, char letter, double easting,
                          double northing, double &lat, double &lon);

 private:
  // Recompute the stale form (no-ops when it is current).
  void refreshLatLon() const;
  void refreshUTM() const;

  // At most one of the two is set; the other form is the authoritative one.
  mutable bool latlon_stale_ = false;
  mutable bool utm_stale_ = true;
  mutable int zone_ = 0;
  mutable char zone_letter_ = '*';
  mutable double easting_ = 0;
  mutable double northing_ = 0;
};

#endif
