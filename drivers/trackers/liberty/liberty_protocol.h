// The byte protocol of the Polhemus Liberty family (Liberty, Liberty Latus,
// Patriot): reset bytes, the output-list command, the binary record with
// its 8-byte header, the scanner that finds "LU" records in a USB bulk
// read, and the encoder a device emulator builds records with. Pure
// functions over bytes.
//
// Binary record (little-endian; floats IEEE single precision):
//   0..1    "LY", "LU" or "PA"
//   2       station, binary, 1 ... 8
//   3..7    not read
//   8..19   position x, y, z: floats (inches; device metric units on USB)
//   20..35  quaternion w, x, y, z: floats
//   36..39  time stamp: unsigned, milliseconds since it was cleared
//   40..43  (stylus stations; on USB: the frame count) 32-bit integer
//   last    a blank
#ifndef DULO_DRIVERS_TRACKERS_LIBERTY_LIBERTY_PROTOCOL_H
#define DULO_DRIVERS_TRACKERS_LIBERTY_LIBERTY_PROTOCOL_H

#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace dulo_liberty {

constexpr int kMaxStations = 8;
constexpr int kMaxWhoamiLength = 1024;
constexpr int kRecordLength = 41;        // without the stylus word
constexpr int kStylusRecordLength = 45;  // with it (and every USB record)
constexpr double kMetresPerInch = 0.0254;

// Reset bytes of attempt `attempt` (0 for the first; negative counts as 0):
// CR "F" "0" CR "P" for the first two; then CR "F" "0" CR ^Y CR "P".
std::string reset_bytes(int attempt);

// "O<station>,2,7,8[,10],0\r" for station `station_index` (from 0); ",10"
// asks for the stylus word.
std::string output_format_command(int station_index, bool stylus);

// Record length of a station: 45 with a stylus, else 41.
inline int record_length(bool stylus) { return stylus ? kStylusRecordLength : kRecordLength; }

// The two header bytes start a record: "LY", "LU" or "PA".
bool header_ok(uint8_t first, uint8_t second);

// Milliseconds of the device's clock to seconds and microseconds.
timeval timestamp_offset(uint32_t ms);

// A decoded record.
struct Record {
  int station = 0;  // byte 2, binary (not checked against a count)
  double position[3] = {0, 0, 0};        // device units times the caller's scale
  double orientation[4] = {0, 0, 0, 1};  // x, y, z, w
  uint32_t time_ms = 0;
  timeval time_offset = {0, 0};
  int32_t word = 0;  // bytes 40..43, when the record has them
};

enum class RecordCheck { kOk, kShort, kBadHeader, kNoTrailingBlank };

// Framing checks of a record of `len` bytes (41 or 45): the header, the last
// byte a blank.
RecordCheck check_record(const uint8_t *buf, size_t len);

// Decodes a record of `len` bytes (41 or 45; the word only with 45),
// positions multiplied by `position_scale`. False when check_record fails;
// *out is then left alone.
bool decode_record(const uint8_t *buf, size_t len, double position_scale, Record *out);

// A record's content in the device's own units, for encoding.
struct DeviceSample {
  char header[2] = {'L', 'Y'};
  int station = 1;  // 1 ... 8 (any byte is encoded as given)
  float position[3] = {0, 0, 0};
  float quat_wxyz[4] = {1, 0, 0, 0};
  uint32_t time_ms = 0;
  int32_t word = 0;
};

// The 41 (or with `with_word` 45) bytes of a record.
std::string encode_record(const DeviceSample &sample, bool with_word);

// ---- Finding "LU" records in a buffer (the USB tracker's bulk reads).

enum class ScanResult {
  kRecord,           // a whole record at *start, station 1 ... 8
  kNeedMore,         // the buffer ends inside a record (or before "LU"); *start
                     // is where the unread part begins
  kBadStation,       // "LU" at *start with a station outside 1 ... 8
  kNoTrailingBlank,  // a 45-byte record at *start whose last byte is not a blank
};

// Looks for the next "LU" from `from` in buf[0 .. len). Bytes before it are
// skipped without a word. *start is where the record (or the unread tail)
// begins; the caller moves on past what it used: 45 bytes after kRecord, 2
// after kBadStation, 1 after kNoTrailingBlank.
ScanResult scan_lu(const uint8_t *buf, size_t len, size_t from, size_t *start);

}  // namespace dulo_liberty

#endif
