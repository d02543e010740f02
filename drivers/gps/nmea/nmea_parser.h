// NMEA 0183 sentences from a GPS receiver: NMEAParser checks one sentence at
// a time and stores every value it can validate into an NMEAData record,
// each value with its own validity flag. Pure: no ports, clocks or printing.
//
// A sentence is one line without its line end: "$", a two-letter talker, the
// type, comma-separated fields, and optionally "*" and two upper-case hex
// digits of checksum. Types understood: GGA, GLL, RMC, VTG, GST, ZDA, GSV,
// RRE. Nothing is ever read past the sentence's terminating NUL.
#ifndef DULO_DRIVERS_GPS_NMEA_NMEA_PARSER_H
#define DULO_DRIVERS_GPS_NMEA_NMEA_PARSER_H

#include <cstddef>
#include <cstdint>

// Satellites and residuals the record holds. A receiver with two
// constellations may see more; only the first twelve are kept.
constexpr int NMEA_MAX_SATELLITES = 12;

// One satellite of a GSV series.
struct NMEASatellite {
  int16_t prn;
  int16_t elevation;  // degrees
  int16_t azimuth;    // degrees
  int16_t snr;        // dB-Hz
};

// One range residual of an RRE sentence.
struct NMEAResidual {
  uint8_t prn;
  double residual;  // metres
};

// The values gathered from a run of sentences. The record accumulates: a
// value stays until a later sentence overwrites it or reset() is called.
// Copy assignment copies every value and flag (the tracker keeps a copy of
// the last accepted fix this way).
class NMEAData {
 public:
  NMEAData();
  virtual ~NMEAData() = default;
  NMEAData(const NMEAData &) = default;
  NMEAData &operator=(const NMEAData &) = default;

  // Every value and flag back to its initial value, except `satellites`,
  // `residuals` and `position_seen`, which keep their contents. Sets
  // `waiting_for_start`: the parser then ignores every sentence until its
  // start sentence type comes.
  virtual void reset();

  double lat;               // degrees, north positive
  double lon;               // degrees, east positive
  double altitude;          // metres
  double speed;             // RMC: knots as sent; VTG: km/h as sent
  double track;             // degrees, 0 ... 360
  double mag_variation;     // degrees, east positive
  double hdop;
  double north_std;         // metres
  double east_std;          // metres
  double vertical_std;      // metres
  double horizontal_error;  // metres
  int32_t satellite_count;  // GSV: in view (at most 12); RRE: entries (at most 12)
  int32_t year, month, day;        // two-digit year
  int32_t hour, minute, second;
  NMEASatellite satellites[NMEA_MAX_SATELLITES];
  NMEAResidual residuals[NMEA_MAX_SATELLITES];
  int32_t fix_quality;  // 0 none, 1 GPS, 2 DGPS, 3 PPS, 9 other
  bool lat_valid, lon_valid, altitude_valid, speed_valid, date_valid, time_valid, track_valid,
      mag_variation_valid, hdop_valid, north_std_valid, east_std_valid, vertical_std_valid,
      satellites_valid, residuals_valid, horizontal_error_valid, fix_quality_valid;
  bool position_seen;  // a latitude or longitude field was ever non-empty
  bool waiting_for_start;
  bool zda_seen, gga_seen, gll_seen, rmc_seen, gsv_seen, gst_seen, vtg_seen, rre_seen;
};

// Results of NMEAParser::parseSentence.
enum {
  NMEA_OK = 0,         // parsed, or ignored while waiting for the start sentence
  NMEA_MALFORMED = 1,  // too short, no "$", type not followed by ",", too few fields
  NMEA_BAD_CHECKSUM = 2,
  NMEA_UNKNOWN_TYPE = 3,
};

class NMEAParser {
 public:
  // Longest field the parser copies; longer fields are cut to this length.
  // Every field of a sentence of up to 1000 characters fits.
  static constexpr size_t kMaxField = 1000;
  // Longest start sentence type kept by setStartSentenceType.
  static constexpr size_t kMaxStartType = 15;

  // Creates and owns its own record.
  NMEAParser();
  // Uses `data` and takes ownership of it (deleted with the parser).
  explicit NMEAParser(NMEAData *data);
  virtual ~NMEAParser();
  NMEAParser(const NMEAParser &) = delete;
  NMEAParser &operator=(const NMEAParser &) = delete;

  NMEAData &getData() { return *data_; }
  const NMEAData &getData() const { return *data_; }

  // The type that ends the wait after a reset of the record ("RMC" unless
  // changed); `type` is cut to kMaxStartType characters.
  void setStartSentenceType(const char *type);
  const char *getStartSentenceType() const { return start_sentence_type_; }

  // Parses one NUL-terminated sentence (a CR before the NUL is allowed).
  // Returns NMEA_OK, or NMEA_MALFORMED for a null pointer, a sentence shorter
  // than six characters or not starting with "$" (checked before anything
  // else), then NMEA_BAD_CHECKSUM, NMEA_UNKNOWN_TYPE, and NMEA_MALFORMED for
  // a type not followed by "," or too few fields for its type. While the
  // record waits for the start sentence, known sentences of other types are
  // ignored with NMEA_OK.
  int parseSentence(const char *sentence);

  // The checksum rule alone: the XOR of the characters after "$" up to the
  // first "*" (or the end) must equal the two characters after the "*" read
  // as upper-case hex. A sentence without "*", or with nothing after it,
  // passes. Lower-case digits do not decode and fail.
  bool isCorrectChecksum(const char *sentence) const;
  // At least six characters, a leading "$" and a known type.
  bool isValidSentenceType(const char *sentence) const;
  // Characters 3 ... 5 (after "$" and the talker) name a known type; false
  // for a sentence too short to hold them.
  virtual bool isKnownSentenceType(const char *sentence) const;
  // Dispatches a sentence of known type whose checksum passed (see
  // parseSentence for the results).
  virtual int parseValidSentence(const char *sentence);

  // Copies the field starting at `*index` (up to the next NUL, CR, "*" or
  // ",") into `buffer` (cut to `size` - 1 characters, always terminated).
  // Returns true, with `*index` moved past the comma, only when the field
  // ends with ","; otherwise `*index` is left on the terminator.
  static bool getNextField(char *buffer, size_t size, const char *sentence, size_t *index);
  // 1, 0 or -1 as `text` holds more than, exactly or fewer than `n` of `c`.
  static int countChars(const char *text, char c, int n);
  // The validators' rules without touching a record. False leaves the
  // outputs alone.
  static bool parseTime(int *hour, int *minute, int *second, const char *text);
  static bool parseDate(int *year, int *month, int *day, const char *text);
  // ddmm.mmmm or dddmm.mmmm to degrees (not checked against a range).
  static bool parseDegrees(double *value, const char *text);

 protected:
  void parseGGA(const char *sentence);
  void parseGLL(const char *sentence);
  void parseRMC(const char *sentence);
  void parseGSV(const char *sentence);
  void parseRRE(const char *sentence);
  void parseVTG(const char *sentence);
  void parseGST(const char *sentence);
  void parseZDA(const char *sentence);

  // Each clears its flag, then stores the value and sets the flag only when
  // the field passes.
  void parseAndValidateTime(const char *field);
  void parseAndValidateLat(const char *field, const char *hemisphere);
  void parseAndValidateLon(const char *field, const char *hemisphere);
  void parseAndValidateFixQuality(const char *field);
  void parseAndValidateHdop(const char *field);
  void parseAndValidateAltitude(const char *field, const char *unit);
  void parseAndValidateSpeed(const char *field);
  void parseAndValidateTrack(const char *field);
  void parseAndValidateDate(const char *field);
  void parseAndValidateMagVariation(const char *field, const char *direction);
  void parseAndValidateNStd(const char *field);
  void parseAndValidateEStd(const char *field);
  void parseAndValidateZStd(const char *field);

 private:
  // Shared by the latitude and longitude validators.
  bool parseCoordinate(const char *field, const char *hemisphere, double limit, char positive,
                       char negative, double *out);
  // The sentence readers' walk over a sentence's fields.
  class Fields;
  // Reads the next field into field_ (see getNextField).
  bool next(const char *sentence, size_t *index) {
    return getNextField(field_, sizeof field_, sentence, index);
  }

  NMEAData *data_;
  char start_sentence_type_[kMaxStartType + 1];

  // The GSV series being gathered.
  int gsv_message_number_ = 1;
  int gsv_message_total_ = 1;
  int gsv_satellites_in_view_ = 0;
  int gsv_satellites_remaining_ = 0;
  int gsv_next_slot_ = 0;
  NMEASatellite gsv_working_[NMEA_MAX_SATELLITES] = {};

  char field_[kMaxField + 1] = {};
  char companion_[kMaxField + 1] = {};
};

#endif
