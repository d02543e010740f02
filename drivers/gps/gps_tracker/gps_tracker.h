// A GPS receiver on a serial line, published as a one-sensor tracker.
//
// The driver reads NMEA sentences, lets NMEAParser check them, and reports
// each fix once latitude, longitude and altitude are all known since the
// start sentence (RMC unless configured): position = (easting, northing,
// altitude) in metres of the fix's UTM zone, or (latitude, longitude,
// altitude) in degrees and metres. The orientation is never set. The report
// is stamped with the time the fix's "$" arrived.
//
// Configuration line:
//   dulo_Tracker_GPS <name> <port> <baud> <use_utm 0|1> <test_file 0|1>
//       [<start_sentence>]
// With test_file 1 the sentences are read from "GPS-data.txt" in the
// server's working directory instead of the port (the port must still open:
// RTS is raised on it). A file that cannot be opened is reported and the
// device stays failed.
//
// Line handling: a character outside a sentence is dropped with a text
// message; a sentence of 1000 characters without a line end is dropped
// quietly; sentence types the parser does not know (GSA and the like) are
// skipped. Only kMaxBadSentences malformed or checksum-failed sentences in
// a row reset the device. A fix outside the UTM grid (latitude <= -80 or
// >= 84) sends no report while use_utm is set. A read error fails the
// device, and dulo_Tracker_Serial reopens the port after its pause.
#ifndef DULO_DRIVERS_GPS_GPS_TRACKER_GPS_TRACKER_H
#define DULO_DRIVERS_GPS_GPS_TRACKER_GPS_TRACKER_H

#include <cstdio>

#include "drivers/gps/geo/geo_coord.h"
#include "drivers/gps/gps_tracker/gps_tracker_protocol.h"
#include "drivers/gps/nmea/nmea_parser.h"
#include "drivers/trackers/tracker_serial.h"

class dulo_Tracker_GPS : public dulo_Tracker_Serial {
 public:
  // Malformed or checksum-failed sentences in a row that reset the device.
  static constexpr int kMaxBadSentences = 5;
  // Name of the test file, in the working directory.
  static constexpr const char *kTestFileName = "GPS-data.txt";

  // `start_sentence` (null or "" for RMC) is cut to 15 characters. The first
  // mainloop resets the device.
  dulo_Tracker_GPS(const char *name, dulo_Connection *c, const char *port, long baud,
                   int use_utm, int test_file_flag, const char *start_sentence = nullptr);
  // Closes the test file and the port.
  ~dulo_Tracker_GPS() override;

  // As dulo_Tracker_Serial's, except that a device whose test file could not
  // be opened only serves its clients.
  void mainloop() override;

  // The parser's record as of the last sentence it accepted.
  const NMEAData &last_fix() const { return fix_; }
  // Bad sentences in a row so far.
  int bad_sentences() const { return bad_in_row_; }

 protected:
  int get_report() override;
  void reset() override;

 private:
  // One character from the file or the port: 1 one came, 0 none waiting,
  // -1 a read error.
  int read_char(unsigned char *c);
  // A complete line in sentence_: parse and, for a usable fix, fill the
  // report. 1 when a report is ready.
  int handle_sentence();

  NMEAParser parser_;
  NMEAData fix_;
  UTMCoord utm_;
  int use_utm_;
  FILE *test_file_ = nullptr;
  bool test_file_failed_ = false;
  bool outside_grid_said_ = false;
  int bad_in_row_ = 0;
  // The sentence being read, "$" to the line feed (which becomes the NUL).
  char sentence_[dulo_gps::kMaxSentence + 1] = {};
  int sentence_length_ = 0;
};

#endif
