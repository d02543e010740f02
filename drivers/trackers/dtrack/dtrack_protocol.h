// The DTrack frame: one UDP datagram of text, one line per kind of data.
//   fr <n>                         frame number
//   ts <seconds since midnight>    time stamp
//   6dcal <n>                      calibrated bodies (incl. flysticks, tools)
//   3d <n> [id q][x y z] ...       single markers
//   6d <n> [id q][x y z][r0..r8] ...                 standard bodies
//   6df <n> [id q bits][x y z][r0..r8] ...           flysticks, old form
//   6df2 <n_defined> <n> [id q nb na][x y z][r0..r8][words.. analogs..] ...
//   6dmt <m>                       measurement tools (not read)
// Positions are millimetres; the rotation is the 3x3 matrix column by column.
// Lines of other kinds are skipped.
//
// Ids and counts come from whoever sends to the port: every table is bounded
// and an id or count beyond its bound, or negative, fails the frame; a block
// is looked for only on its own line.
#ifndef DULO_DRIVERS_TRACKERS_DTRACK_DTRACK_PROTOCOL_H
#define DULO_DRIVERS_TRACKERS_DTRACK_DTRACK_PROTOCOL_H

#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

const int kDTrackMaxBodies = 256;
const int kDTrackMaxFlysticks = 32;  // 8 buttons and 2 channels each
const int kDTrackMaxMarkers = 512;
const int kDTrackMaxFlystickButtons = 16;
const int kDTrackMaxFlystickAnalogs = 8;
// A datagram this long or longer may have been cut.
const size_t kDTrackMaxDatagram = 19999;

struct dulo_dtrack_body_type {
  int32_t id = 0;
  float quality = -1;  // below 0: not tracked
  float loc[3] = {0, 0, 0};
  float rot[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
};

struct dulo_dtrack_flystick_type {
  int32_t id = 0;
  float quality = -1;
  int32_t num_button = 0;
  int32_t button[kDTrackMaxFlystickButtons] = {};
  int32_t num_joystick = 0;
  float joystick[kDTrackMaxFlystickAnalogs] = {};
  float loc[3] = {0, 0, 0};
  float rot[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
};

struct dulo_dtrack_marker_type {
  int32_t id = 0;
  float loc[3] = {0, 0, 0};
};

// What the frames have told so far. The tables persist from frame to frame
// and only grow; a "6d" line resets the bodies, nothing resets flysticks.
struct dulo_DTrackState {
  uint32_t frame_number = 0;       // of this frame; 0 without "fr"
  double timestamp = -1;           // of this frame; -1 without "ts"
  bool has_6dcal = false;          // this frame had "6dcal"
  int calibrated_body_count = 0;   // 6dcal - 6df - 6dmt, never below 0
  bool flystick_format1 = false;   // the last flystick line was "6df"
  std::vector<dulo_dtrack_body_type> bodies;  // size = body count
  std::vector<dulo_dtrack_flystick_type> flysticks;  // size = flystick count
  std::vector<dulo_dtrack_marker_type> markers;  // reserved; marker_count used
  int marker_count = 0;
};

// Parses one datagram of `length` bytes in `text` (which must hold a NUL at
// text[length]; the parser writes NULs over line ends). Returns true when the
// whole frame parsed; on false the state keeps what was stored before the
// fault. Clears the per-frame fields (frame number, time stamp, 6dcal) first.
bool dulo_dtrack_parse(char *text, size_t length, dulo_DTrackState *state);

// The time stamp of a frame sent at `dtrack_seconds` after midnight, placed
// on the day of `now`: 11.5 hours ahead of now or 12.5 hours behind at most.
timeval dulo_dtrack_time_stamp(double dtrack_seconds, const timeval &now);

// One step of a flystick joystick channel. A value that jumps from rest to a
// full stop (the old form's hat switch) ramps at `rate` per second instead;
// 0 ends the ramp at once. Returns the value to report.
float dulo_dtrack_ramp(float value, double rate, float dt, bool *running, float *last);

// Fixed numbering: body_sensor_map (bodies then flysticks) and
// flystick_index_map (the flystick's button and channel group) for
// `bodies` bodies and `flysticks` flysticks from `ids` (null: in order).
void dulo_dtrack_fixed_maps(int bodies, int flysticks, const int *ids,
                            std::vector<int> *body_sensor_map,
                            std::vector<int> *flystick_index_map);

// ---- The other direction, for emulators and tests.
std::string dulo_dtrack_encode(uint32_t frame_number, double timestamp, int calibrated,
                               const std::vector<dulo_dtrack_body_type> &bodies,
                               const std::vector<dulo_dtrack_flystick_type> &flysticks,
                               const std::vector<dulo_dtrack_marker_type> &markers);

#endif
