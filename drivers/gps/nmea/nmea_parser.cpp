/*
 * Reads NMEA sentences into an NMEAData record. parseSentence checks the frame, the checksum and
 * the type, then parseValidSentence dispatches by type to one reader per sentence kind. The
 * readers walk the fields with next, mostly through the Fields helper, and hand each value to a
 * parseAndValidate method that sets the value and its flag in data_. Sentences before one of the
 * configured start type (RMC by default) are accepted but not read, and reset restores that wait.
 * GSV series are assembled across sentences in the parser's gsv_ members and copied into data_
 * only when a series completes.
 */
#include "drivers/gps/nmea/nmea_parser.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace {

// Altitude units: metres as sent, or feet.
constexpr double kMetresPerFoot = 0.30480000000001145;

// The types understood and the fewest commas each must have (RRE: any);
// parseValidSentence dispatches on the index in this table.
struct TypeRule {
  const char *type;
  int min_commas;
};
// min_commas is checked by countChars against every comma in the sentence before the reader runs.
// The switch in parseValidSentence uses each entry's index, so the order here and the cases there
// must match.
constexpr TypeRule kTypes[] = {{"ZDA", 6}, {"GGA", 14}, {"GLL", 6}, {"RMC", 11},
                               {"GSV", 19}, {"GST", 8}, {"VTG", 7}, {"RRE", 0}};

// A field ends at a comma, at the checksum's '*', at a CR or at the end of the string.
bool is_terminator(char c) { return c == '\0' || c == '\r' || c == '*' || c == ','; }

// The leading number of `text` (blanks and a "+" before it allowed, any text
// after it ignored). False for a field without a number or with a value that
// is not finite.
bool to_double(const char *text, double *out) {
  while (*text == ' ') ++text;
  if (*text == '+') ++text;
  // std::from_chars takes no blanks or '+' sign, hence the skipping above. It stops at the first
  // character that is not part of the number, so "12.5*3A" reads 12.5.
  const char *end = text + std::strlen(text);
  double v = 0;
  auto r = std::from_chars(text, end, v);
  // from_chars also reads "inf" and "nan", which isfinite turns away, and a value out of double's
  // range gives an error code.
  if (r.ec != std::errc() || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

// The leading whole number of `text` (any fraction or text after it
// ignored). False for a field without one or one that does not fit.
bool to_long(const char *text, long *out) {
  while (*text == ' ') ++text;
  if (*text == '+') ++text;
  const char *end = text + std::strlen(text);
  long v = 0;
  auto r = std::from_chars(text, end, v);
  // A fraction ends the read, so "123519.00" gives 123519; a value too large for long gives an
  // error code.
  if (r.ec != std::errc()) return false;
  *out = v;
  return true;
}

int16_t to_int16(const char *text) {
  long v = 0;
  // An unreadable field gives 0, and values outside int16 saturate: 70000 gives 32767.
  if (!to_long(text, &v)) return 0;
  if (v > INT16_MAX) return INT16_MAX;
  if (v < INT16_MIN) return INT16_MIN;
  return static_cast<int16_t>(v);
}

}  // namespace

NMEAData::NMEAData() {
  // satellites, residuals and position_seen are cleared only here and not in reset, so they
  // outlive a reset.
  std::memset(satellites, 0, sizeof satellites);
  for (NMEAResidual &r : residuals) r = {0, 0.0};
  position_seen = false;
  reset();
}

void NMEAData::reset() {
  lat = lon = altitude = speed = track = mag_variation = 0;
  hdop = north_std = east_std = vertical_std = horizontal_error = 1.0;
  satellite_count = 0;
  year = 94;
  month = 6;
  day = 1;
  hour = minute = second = 0;
  fix_quality = 0;
  lat_valid = lon_valid = altitude_valid = speed_valid = date_valid = time_valid = false;
  track_valid = mag_variation_valid = hdop_valid = north_std_valid = east_std_valid = false;
  vertical_std_valid = satellites_valid = residuals_valid = horizontal_error_valid = false;
  fix_quality_valid = false;
  // After reset, sentences are ignored until one of the start type arrives.
  waiting_for_start = true;
  zda_seen = gga_seen = gll_seen = rmc_seen = gsv_seen = gst_seen = vtg_seen = rre_seen = false;
}

NMEAParser::NMEAParser() : NMEAParser(new NMEAData) {}

// A null pointer gets a new record. The parser deletes data_ in its destructor, so a record passed
// in becomes the parser's to free.
NMEAParser::NMEAParser(NMEAData *data) : data_(data ? data : new NMEAData) {
  setStartSentenceType("RMC");
}

NMEAParser::~NMEAParser() { delete data_; }

void NMEAParser::setStartSentenceType(const char *type) {
  // The type is cut at kMaxStartType characters, and a null type gives an empty one.
  size_t n = type ? strnlen(type, kMaxStartType) : 0;
  std::memcpy(start_sentence_type_, type ? type : "", n);
  start_sentence_type_[n] = '\0';
}

int NMEAParser::parseSentence(const char *sentence) {
  // The frame needs "$" and at least five more characters. Each check has its own code, and only a
  // sentence passing all three reaches the readers.
  if (sentence == nullptr || strnlen(sentence, 6) < 6 || sentence[0] != '$') return NMEA_MALFORMED;
  if (!isCorrectChecksum(sentence)) return NMEA_BAD_CHECKSUM;
  if (!isKnownSentenceType(sentence)) return NMEA_UNKNOWN_TYPE;
  return parseValidSentence(sentence);
}

bool NMEAParser::isCorrectChecksum(const char *sentence) const {
  // Nothing to compare counts as correct: an empty string, a sentence without '*', or a '*' with
  // nothing after it.
  if (sentence == nullptr || sentence[0] == '\0') return true;
  unsigned sum = 0;
  const char *p = sentence + 1;
  // The XOR runs from after the "$" up to the '*', the same span checksum_hex is given as the
  // body.
  for (; *p != '\0' && *p != '*'; ++p) sum ^= static_cast<unsigned char>(*p);
  if (*p != '*' || p[1] == '\0') return true;
  // p[1] is a character, so p[2] is at worst the terminating NUL.
  auto digit = [](char c) { return c < ':' ? c - 48 : c - 55; };
  int sent = digit(p[1]) * 16 + digit(p[2]);
  return sent == static_cast<int>(sum);
}

bool NMEAParser::isValidSentenceType(const char *sentence) const {
  return sentence != nullptr && strnlen(sentence, 6) >= 6 && sentence[0] == '$' &&
         isKnownSentenceType(sentence);
}

bool NMEAParser::isKnownSentenceType(const char *sentence) const {
  if (sentence == nullptr || strnlen(sentence, 6) < 6) return false;
  for (const TypeRule &t : kTypes) {
    // Only the three characters after "$" and a two-letter talker are compared; the talker itself
    // is not checked.
    if (std::memcmp(sentence + 3, t.type, 3) == 0) return true;
  }
  return false;
}

int NMEAParser::parseValidSentence(const char *sentence) {
  if (sentence == nullptr || strnlen(sentence, 3) < 3) return NMEA_MALFORMED;
  size_t index = 3;
  // The first field read from index 3 is the type, for example "RMC" in "$GPRMC,...". It fails
  // when no comma follows the type.
  if (!next(sentence, &index)) return NMEA_MALFORMED;
  const char *type = field_;
  // Until a start sentence arrives, other sentences return NMEA_OK without touching data_. The
  // start sentence ends the wait until the next reset.
  if (std::strcmp(type, start_sentence_type_) == 0) {
    data_->waiting_for_start = false;
  } else if (data_->waiting_for_start) {
    return NMEA_OK;
  }
  for (size_t k = 0; k < sizeof kTypes / sizeof kTypes[0]; ++k) {
    if (std::strcmp(type, kTypes[k].type) != 0) continue;
    // countChars gives -1 when there are fewer commas than the type's minimum.
    if (countChars(sentence, ',', kTypes[k].min_commas) < 0) return NMEA_MALFORMED;
    switch (k) {
      case 0: parseZDA(sentence); break;
      case 1: parseGGA(sentence); break;
      case 2: parseGLL(sentence); break;
      case 3: parseRMC(sentence); break;
      case 4: parseGSV(sentence); break;
      case 5: parseGST(sentence); break;
      case 6: parseVTG(sentence); break;
      default: parseRRE(sentence); break;
    }
    return NMEA_OK;
  }
  // Reached when the whole type field matches no table entry, as with "RMCX" in "$GPRMCX,", which
  // the three-letter check lets through.
  return NMEA_MALFORMED;
}

bool NMEAParser::getNextField(char *buffer, size_t size, const char *sentence, size_t *index) {
  size_t i = *index;
  size_t n = 0;
  while (!is_terminator(sentence[i])) {
    // Characters beyond size - 1 are skipped but still consumed, so a long field is cut while the
    // index still ends at the field's end.
    if (n + 1 < size) buffer[n++] = sentence[i];
    ++i;
  }
  // A size of 0 leaves the buffer untouched.
  if (size > 0) buffer[n] = '\0';
  // Only a field ending at ',' moves the index past it and returns true. At '*', CR or the end,
  // the index stays on the terminator, so later calls give an empty field and false.
  if (sentence[i] == ',') {
    *index = i + 1;
    return true;
  }
  *index = i;
  return false;
}

int NMEAParser::countChars(const char *text, char c, int n) {
  int count = 0;
  for (; *text != '\0'; ++text) {
    if (*text == c) ++count;
  }
  // Gives 1 for more than n, 0 for exactly n and -1 for fewer; callers here test only for < 0.
  return count > n ? 1 : count == n ? 0 : -1;
}

bool NMEAParser::parseTime(int *hour, int *minute, int *second, const char *text) {
  long n = 0;
  // hhmmss is read as a whole number with any fraction dropped: 123519.00 becomes 123519, which is
  // 12:35:19. Seconds up to 61 pass.
  if (text == nullptr || text[0] == '\0' || !to_long(text, &n) || n < 0) return false;
  long s = n % 100;
  long h = n / 10000;
  long m = (n % 10000) / 100;
  if (s > 61 || h > 23 || m > 59) return false;
  *hour = static_cast<int>(h);
  *minute = static_cast<int>(m);
  *second = static_cast<int>(s);
  return true;
}

bool NMEAParser::parseDate(int *year, int *month, int *day, const char *text) {
  long n = 0;
  // ddmmyy needs at least six characters: 311226 is day 31, month 12, year 26. The day is checked
  // only against 1 ... 31.
  if (text == nullptr || strnlen(text, 6) < 6 || !to_long(text, &n) || n < 0) return false;
  long d = n / 10000;
  long y = n % 100;
  long m = (n % 10000) / 100;
  if (d < 1 || d > 31 || y > 99 || m < 1 || m > 12) return false;
  *year = static_cast<int>(y);
  *month = static_cast<int>(m);
  *day = static_cast<int>(d);
  return true;
}

bool NMEAParser::parseDegrees(double *value, const char *text) {
  double v = 0;
  if (text == nullptr || !to_double(text, &v)) return false;
  // The hundreds and above are degrees and the rest are minutes: 4807.038 gives 48 + 7.038 / 60 =
  // 48.1173.
  double d = std::trunc(v / 100);
  *value = (v - 100 * d) / 60 + d;
  return true;
}

// --- Sentences --------------------------------------------------------------

// The fields of one sentence after its type, in order, for the sentence
// readers: each step takes its field(s) only while they stand in the
// sentence (the field before ended with ","), and returns false once they do
// not, so that a chain of steps stops at the sentence's last field and the
// values after it keep what they had.
class NMEAParser::Fields {
 public:
  Fields(NMEAParser *parser, const char *sentence) : p_(parser), s_(sentence) {
    p_->next(s_, &i_);  // the type, which the dispatch found followed by ","
  }

  // One field through `validate`.
  bool one(void (NMEAParser::*validate)(const char *)) {
    // present_ carries the chain's state. Once a field ends without a comma, the next step finds
    // present_ false and returns false, stopping a reader's && chain. The field just read is still
    // validated, so a sentence's last field is taken.
    if (!present_) return false;
    present_ = p_->next(s_, &i_);
    (p_->*validate)(p_->field_);
    return true;
  }

  // One field not kept.
  bool skip() {
    if (!present_) return false;
    present_ = p_->next(s_, &i_);
    return true;
  }

  // A value and the letter after it (hemisphere, unit, direction) through
  // `validate`; both must stand.
  bool two(void (NMEAParser::*validate)(const char *, const char *)) {
    if (!pair()) return false;
    (p_->*validate)(p_->companion_, p_->field_);
    return true;
  }

  // A value and its unit letter, which must be `unit`; the value goes
  // through `validate` (when given). False, with the value left alone, for
  // another letter.
  bool unit(char unit, void (NMEAParser::*validate)(const char *) = nullptr) {
    // A wrong unit letter stops the chain, so the pairs after it are not read either.
    if (!pair() || p_->field_[0] != unit) return false;
    if (validate != nullptr) (p_->*validate)(p_->companion_);
    return true;
  }

 private:
  // The value into companion_, the letter into field_.
  bool pair() {
    if (!present_) return false;
    present_ = p_->next(s_, &i_);
    // A value with no letter field after it stops here without anything being validated.
    if (!present_) return false;
    // The value moves to companion_ because the next call of next overwrites field_ with the
    // letter.
    std::memcpy(p_->companion_, p_->field_, sizeof p_->companion_);
    present_ = p_->next(s_, &i_);
    return true;
  }

  NMEAParser *p_;
  const char *s_;
  size_t i_ = 0;
  bool present_ = true;
};

// $--GGA,time,lat,N,lon,E,quality,satellites,hdop,altitude,M,...
void NMEAParser::parseGGA(const char *s) {
  data_->gga_seen = true;
  Fields f(this, s);
  // Values after the step where the chain stops keep what earlier sentences left in data_. Quality
  // comes after the position, so the quality field overrides the fix_quality set by
  // parseCoordinate.
  f.one(&NMEAParser::parseAndValidateTime) && f.two(&NMEAParser::parseAndValidateLat) &&
      f.two(&NMEAParser::parseAndValidateLon) && f.one(&NMEAParser::parseAndValidateFixQuality) &&
      f.skip() /* satellites in use */ && f.one(&NMEAParser::parseAndValidateHdop) &&
      f.two(&NMEAParser::parseAndValidateAltitude);
}

// $--GLL,lat,N,lon,E,time,...
void NMEAParser::parseGLL(const char *s) {
  data_->gll_seen = true;
  Fields f(this, s);
  f.two(&NMEAParser::parseAndValidateLat) && f.two(&NMEAParser::parseAndValidateLon) &&
      f.one(&NMEAParser::parseAndValidateTime);
}

// $--RMC,time,status,lat,N,lon,E,speed,track,date,variation,E,...
void NMEAParser::parseRMC(const char *s) {
  data_->rmc_seen = true;
  Fields f(this, s);
  // The status letter is skipped: a position present under status V is still stored, and empty
  // position fields drop fix_quality to 0 through parseCoordinate.
  f.one(&NMEAParser::parseAndValidateTime) && f.skip() /* status */ &&
      f.two(&NMEAParser::parseAndValidateLat) && f.two(&NMEAParser::parseAndValidateLon) &&
      f.one(&NMEAParser::parseAndValidateSpeed) && f.one(&NMEAParser::parseAndValidateTrack) &&
      f.one(&NMEAParser::parseAndValidateDate) && f.two(&NMEAParser::parseAndValidateMagVariation);
}

// $--VTG,track,T,magnetic track,M,knots,N,km/h,K
void NMEAParser::parseVTG(const char *s) {
  data_->vtg_seen = true;
  Fields f(this, s);
  // Only the true track ('T') and the km/h speed ('K') are stored; the magnetic track and knots
  // are passed over. parseRMC stores its own speed field as sent.
  f.unit('T', &NMEAParser::parseAndValidateTrack) && f.unit('M') /* magnetic track */ &&
      f.unit('N') /* knots */ && f.unit('K', &NMEAParser::parseAndValidateSpeed);
}

// $--GST,time,rms,major,minor,orientation,lat error,lon error,alt error
void NMEAParser::parseGST(const char *s) {
  data_->gst_seen = true;
  Fields f(this, s);
  // Only the time and the three standard deviations are kept; the four fields before them are
  // passed over.
  f.one(&NMEAParser::parseAndValidateTime) && f.skip() /* rms */ && f.skip() /* major */ &&
      f.skip() /* minor */ && f.skip() /* orientation */ &&
      f.one(&NMEAParser::parseAndValidateNStd) && f.one(&NMEAParser::parseAndValidateEStd) &&
      f.one(&NMEAParser::parseAndValidateZStd);
}

// $--ZDA,time,day,month,year,zone hours,zone minutes
void NMEAParser::parseZDA(const char *s) {
  data_->zda_seen = true;
  // Only the time is read; ZDA's date fields are not.
  Fields(this, s).one(&NMEAParser::parseAndValidateTime);
}

// $--GSV,messages,number,in view,{prn,elevation,azimuth,snr} x 4
void NMEAParser::parseGSV(const char *s) {
  data_->gsv_seen = true;
  // Three header fields and four slots of four fields follow the type: 19 commas.
  if (countChars(s, ',', 19) < 0) return;
  size_t i = 0;
  next(s, &i);
  long total = 0, number = 0, in_view = 0;
  if (!next(s, &i)) return;
  to_long(field_, &total);
  if (!next(s, &i)) return;
  to_long(field_, &number);
  if (!next(s, &i)) return;
  to_long(field_, &in_view);
  // Counts are held to -1 ... 9999, so they fit an int.
  auto clamp = [](long v) { return static_cast<int>(v < -1 ? -1 : v > 9999 ? 9999 : v); };
  // Message 1 starts a series, resetting the total, the in-view count and the slot index; later
  // messages are accepted only in sequence.
  if (number == 1) {
    gsv_message_number_ = 1;
    gsv_message_total_ = clamp(total);
    gsv_satellites_in_view_ = clamp(in_view);
    gsv_satellites_remaining_ = gsv_satellites_in_view_;
    gsv_next_slot_ = 0;
  } else if (number == static_cast<long>(gsv_message_number_) + 1 && number <= 9999) {
    gsv_message_number_ = static_cast<int>(number);
  } else {
    return;  // out of order: the series is broken until the next message 1
  }
  bool more = true;
  for (int group = 0; group < 4 && more; ++group) {
    more = next(s, &i);
    if (field_[0] == '\0') {  // an empty slot: skip its other fields
      for (int f = 1; f < 4 && more; ++f) more = next(s, &i);
      continue;
    }
    // Fields left empty (a satellite not tracked) read as 0, not as the
    // values of the satellite that had the slot before.
    NMEASatellite sat = {to_int16(field_), 0, 0, 0};
    // Elevation, azimuth and SNR follow the PRN in that order; empty ones stay 0.
    int16_t *values[3] = {&sat.elevation, &sat.azimuth, &sat.snr};
    for (int f = 0; f < 3 && more; ++f) {
      more = next(s, &i);
      if (field_[0] != '\0') *values[f] = to_int16(field_);
    }
    // Slots beyond NMEA_MAX_SATELLITES are neither stored nor counted further, so a larger series
    // keeps its first satellites.
    if (gsv_next_slot_ >= 0 && gsv_next_slot_ < NMEA_MAX_SATELLITES) {
      gsv_working_[gsv_next_slot_] = sat;
    }
    if (gsv_next_slot_ < NMEA_MAX_SATELLITES) ++gsv_next_slot_;
    // Only filled slots count down the in-view number; empty ones take the continue above.
    if (gsv_satellites_remaining_ >= 0) --gsv_satellites_remaining_;
  }
  // The list in data_ changes only when the count is exactly zero. For example, with 10 in view at
  // four per message, that happens after the third message (4 + 4 + 2).
  if (gsv_satellites_remaining_ == 0) {
    int n = gsv_satellites_in_view_;
    if (n > NMEA_MAX_SATELLITES) n = NMEA_MAX_SATELLITES;
    if (n < 0) n = 0;
    // Only the first n entries are copied; entries of data_->satellites beyond n keep older
    // values.
    std::memcpy(data_->satellites, gsv_working_, sizeof(NMEASatellite) * n);
    data_->satellite_count = n;
    data_->satellites_valid = true;
  }
}

// $--RRE,n,{prn,residual} x n,horizontal error,vertical error
void NMEAParser::parseRRE(const char *s) {
  data_->rre_seen = true;
  size_t i = 0;
  next(s, &i);
  next(s, &i);
  long n = 0;
  // n is clamped for satellite_count, but the loop still reads n pairs and stores only the first
  // NMEA_MAX_SATELLITES.
  to_long(field_, &n);
  data_->satellite_count = static_cast<int32_t>(
      n < 0 ? 0 : n > NMEA_MAX_SATELLITES ? NMEA_MAX_SATELLITES : n);
  for (long k = 0; k < n; ++k) {
    if (!next(s, &i)) return;
    long prn = 0;
    to_long(field_, &prn);
    if (!next(s, &i)) return;
    double residual = 0;
    to_double(field_, &residual);
    if (k < NMEA_MAX_SATELLITES) {
      data_->residuals[k].prn = static_cast<uint8_t>(prn);
      data_->residuals[k].residual = residual;
    }
  }
  // Set once all n pairs have been read, whether or not n was clamped.
  data_->residuals_valid = true;
  if (!next(s, &i)) return;
  // Stays false unless the field is present and numeric.
  data_->horizontal_error_valid = false;
  double v = 0;
  if (field_[0] != '\0' && to_double(field_, &v)) {
    data_->horizontal_error = v;
    data_->horizontal_error_valid = true;
  }
  next(s, &i);
  // The vertical error goes into vertical_std, the same value GST's altitude error fills.
  parseAndValidateZStd(field_);
}

// --- Fields -----------------------------------------------------------------

void NMEAParser::parseAndValidateTime(const char *field) {
  data_->time_valid = false;
  int h, m, s;
  if (!parseTime(&h, &m, &s, field)) return;
  data_->hour = h;
  data_->minute = m;
  data_->second = s;
  data_->time_valid = true;
}

bool NMEAParser::parseCoordinate(const char *field, const char *hemisphere, double limit,
                                 char positive, char negative, double *out) {
  // An empty coordinate field means no fix, so fix_quality drops to 0.
  if (field[0] == '\0') {
    data_->fix_quality = 0;
    return false;
  }
  // A present field raises fix_quality from 0 to 1 and marks position_seen before the value itself
  // is checked.
  if (data_->fix_quality == 0) {
    data_->fix_quality = 1;
    data_->position_seen = true;
  }
  double degrees = 0;
  // Degrees must be within 0 ... limit (90 for latitude, 180 for longitude), and the sign comes
  // only from the hemisphere letter, so "-4807.038" fails. On failure *out is left as it was.
  if (!parseDegrees(&degrees, field) || degrees < 0 || degrees > limit) return false;
  if (hemisphere[0] == positive) {
    *out = degrees;
  } else if (hemisphere[0] == negative) {
    *out = -degrees;
  } else {
    return false;
  }
  return true;
}

void NMEAParser::parseAndValidateLat(const char *field, const char *hemisphere) {
  // The flag is cleared first, so any failing path leaves it false while lat keeps its old value.
  data_->lat_valid = false;
  if (field[0] != '\0') data_->position_seen = true;
  data_->lat_valid = parseCoordinate(field, hemisphere, 90, 'N', 'S', &data_->lat);
}

void NMEAParser::parseAndValidateLon(const char *field, const char *hemisphere) {
  data_->lon_valid = false;
  data_->lon_valid = parseCoordinate(field, hemisphere, 180, 'E', 'W', &data_->lon);
}

void NMEAParser::parseAndValidateFixQuality(const char *field) {
  data_->fix_quality_valid = false;
  if (field[0] == '\0') return;
  long q = 0;
  to_long(field, &q);
  // Only 0, 1, 2, 3 and 9 are kept; any other number, such as 6, is stored as 0 with the flag
  // still set.
  data_->fix_quality = (q == 0 || q == 1 || q == 2 || q == 3 || q == 9) ? static_cast<int>(q) : 0;
  data_->fix_quality_valid = true;
}

namespace {

// Non-empty numeric field: stored with its flag; otherwise the flag is false.
void store_plain(const char *field, double *value, bool *valid) {
  *valid = false;
  double v = 0;
  if (field[0] == '\0' || !to_double(field, &v)) return;
  *value = v;
  *valid = true;
}

}  // namespace

void NMEAParser::parseAndValidateHdop(const char *field) {
  store_plain(field, &data_->hdop, &data_->hdop_valid);
}

void NMEAParser::parseAndValidateAltitude(const char *field, const char *unit) {
  data_->altitude_valid = false;
  double v = 0;
  if (field[0] == '\0' || !to_double(field, &v)) return;
  // The unit letter is taken in either case: metres are stored as sent and feet are converted. Any
  // other letter leaves the altitude unchanged and its flag false.
  if (unit[0] == 'M' || unit[0] == 'm') {
    data_->altitude = v;
  } else if (unit[0] == 'F' || unit[0] == 'f') {
    data_->altitude = v * kMetresPerFoot;
  } else {
    return;
  }
  data_->altitude_valid = true;
}

void NMEAParser::parseAndValidateSpeed(const char *field) {
  store_plain(field, &data_->speed, &data_->speed_valid);
}

void NMEAParser::parseAndValidateTrack(const char *field) {
  data_->track_valid = false;
  double v = 0;
  // The track must lie within 0 ... 360 degrees.
  if (field[0] == '\0' || !to_double(field, &v) || v < 0 || v > 360) return;
  data_->track = v;
  data_->track_valid = true;
}

void NMEAParser::parseAndValidateDate(const char *field) {
  data_->date_valid = false;
  int y, m, d;
  if (!parseDate(&y, &m, &d, field)) return;
  data_->year = y;
  data_->month = m;
  data_->day = d;
  data_->date_valid = true;
}

void NMEAParser::parseAndValidateMagVariation(const char *field, const char *direction) {
  data_->mag_variation_valid = false;
  double v = 0;
  if (field[0] == '\0' || !to_double(field, &v) || v < 0 || v > 360) return;
  // E gives a positive variation and W a negative one: "3.1,W" gives -3.1.
  if (direction[0] == 'E') {
    data_->mag_variation = v;
  } else if (direction[0] == 'W') {
    data_->mag_variation = -v;
  } else {
    return;
  }
  data_->mag_variation_valid = true;
}

void NMEAParser::parseAndValidateNStd(const char *field) {
  store_plain(field, &data_->north_std, &data_->north_std_valid);
}

void NMEAParser::parseAndValidateEStd(const char *field) {
  store_plain(field, &data_->east_std, &data_->east_std_valid);
}

void NMEAParser::parseAndValidateZStd(const char *field) {
  store_plain(field, &data_->vertical_std, &data_->vertical_std_valid);
}
