/*
 * Receives DTrack frames over UDP and republishes them as tracker sensors, buttons and analog
 * channels. The constructor checks the fixed numbering, builds its maps and binds the socket
 * through dtrack_init. Each mainloop pass drains the socket in dtrack_receive, parses the newest
 * datagram into frame_, works out the sensor, button and channel counts, and then calls one
 * dtrack2dulo_* method per body, flystick and marker. The pose methods fill the shared tracker
 * fields (sensor_index, position, orientation) and send them through send_pose. The button and
 * channel methods fill arrays that are reported together at the end of the pass. A registration at
 * the end builds the driver from a configuration line.
 */
#include "drivers/trackers/dtrack/dtrack.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "foundation/quat.h"
#include "foundation/diagnostics.h"
#include "foundation/time_value.h"
#include "core/device_registry.h"

namespace {

// Size of the receive buffer in bytes; recv is given one byte less, so a terminating NUL always
// fits after the datagram.
const size_t kReceiveBufferSize = 20000;

// Polls without waiting: select with a zero timeout returns 1 only when a datagram is already
// queued on fd, so mainloop never blocks here.
bool readable(int fd) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(fd, &set);
  timeval zero = {0, 0};
  return select(fd + 1, &set, nullptr, nullptr, &zero) == 1;
}

}  // namespace

// The fixed numbering is checked before any network set-up. If the check fails, numbering_ok_ is
// false and dtrack_init is skipped, so socket_ stays -1 and ok() is false. Without fixed
// numbering, the counts follow each frame instead.
dulo_Tracker_DTrack::dulo_Tracker_DTrack(const char *name, dulo_Connection *c, int dtrack_port,
                                         float joy_ramp_seconds, int fixed_body_count,
                                         int fixed_flystick_count, const int *fixed_ids,
                                         bool markers_as_sensors, bool tracing)
    : dulo_Tracker(name, c),
      dulo_Button_Filter(name, c),
      dulo_Analog(name, c),
      markers_as_sensors_(markers_as_sensors),
      tracing_(tracing) {
  if (fixed_body_count >= 0 && fixed_flystick_count >= 0) {
    fixed_numbering_ = true;
    fixed_body_count_ = fixed_body_count;
    fixed_flystick_count_ = fixed_flystick_count;
    // Every flystick's eight buttons and two channels must fit the button
    // and analog bases, and every sensor the tracker's range.
    const int total = fixed_body_count + fixed_flystick_count;
    if (fixed_flystick_count > kDTrackMaxFlysticks || total > dulo_TRACKER_MAX_SENSORS) {
      dulo_diagnostic("dulo_Tracker_DTrack: Too many fixed bodies or flysticks (%d, %d).\n",
                      fixed_body_count, fixed_flystick_count);
      numbering_ok_ = false;
    }
    // Ids are range-checked only when given; with null ids the maps number the sensors in order.
    for (int i = 0; numbering_ok_ && fixed_ids != nullptr && i < total; ++i) {
      if (fixed_ids[i] < 0 || fixed_ids[i] >= dulo_TRACKER_MAX_SENSORS) {
        dulo_diagnostic("dulo_Tracker_DTrack: Fixed id %d out of range.\n", fixed_ids[i]);
        numbering_ok_ = false;
      }
    }
    if (numbering_ok_) {
      dulo_dtrack_fixed_maps(fixed_body_count, fixed_flystick_count, fixed_ids, &body_sensor_map_,
                             &flystick_index_map_);
      // A flystick's group k selects its eight buttons and two channels. It must stay below
      // kDTrackMaxFlysticks because the ramp tables and button bases are sized for that many
      // groups.
      for (int k : flystick_index_map_) {
        if (k >= kDTrackMaxFlysticks) {
          dulo_diagnostic("dulo_Tracker_DTrack: Flystick group %d beyond the buttons.\n", k);
          numbering_ok_ = false;
        }
      }
    }
  }
  // The rate is full deflection per second: 0.5 seconds gives 2, so with 0.1 s between frames a
  // ramp moves 0.2 per frame. Zero or negative seconds give a rate so large that a ramp reaches ±1
  // at the first nonzero dt.
  ramp_rate_ = joy_ramp_seconds > 1e-20 ? 1.0 / joy_ramp_seconds : 1e20;
  // Ramps for the largest group a flystick can use.
  ramp_running_.assign(2 * kDTrackMaxFlysticks, false);
  ramp_last_value_.assign(2 * kDTrackMaxFlysticks, 0.0f);
  frame_.bodies.reserve(64);
  frame_.flysticks.reserve(kDTrackMaxFlysticks);
  if (!numbering_ok_) return;
  dtrack_init(dtrack_port);
}

// Either resource may be unset when dtrack_init failed or was never called, hence the checks.
dulo_Tracker_DTrack::~dulo_Tracker_DTrack() {
  delete[] receive_buffer_;
  if (socket_ >= 0) close(socket_);
}

// Binds a datagram socket on every local address at port, then allocates the receive buffer. On
// any failure socket_ goes back to -1, so ok() shows it; on success frame_ starts empty.
bool dulo_Tracker_DTrack::dtrack_init(int port) {
  last_receive_error_ = 0;
  if (port < 1 || port > 65535) {
    dulo_diagnostic("dulo_Tracker_DTrack: Illegal UDP port %d.\n", port);
    return false;
  }
  socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  if (socket_ < 0 || bind(socket_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    if (socket_ >= 0) close(socket_);
    socket_ = -1;
    dulo_diagnostic("dulo_Tracker_DTrack: Cannot Initialize UDP Socket.\n");
    return false;
  }
  receive_buffer_ = new (std::nothrow) char[kReceiveBufferSize];
  if (receive_buffer_ == nullptr) {
    close(socket_);
    socket_ = -1;
    dulo_diagnostic("dulo_Tracker_DTrack: Cannot Allocate Memory for UDP Buffer.\n");
    return false;
  }
  frame_ = dulo_DTrackState();
  return true;
}

bool dulo_Tracker_DTrack::dtrack_receive() {
  if (socket_ < 0) {
    last_receive_error_ = 2;
    return false;
  }
  // Cleared first, so a failed or empty receive leaves no stale frame number, time stamp or 6dcal
  // flag.
  frame_.frame_number = 0;
  frame_.timestamp = -1;
  frame_.has_6dcal = false;
  if (!readable(socket_)) {
    last_receive_error_ = 1;
    return false;
  }
  // Only the newest datagram matters: the older ones are overwritten.
  ssize_t length = 0;
  // Drains the queue: each recv overwrites the buffer, so only the last datagram read survives.
  // For example, with three queued frames only the third is parsed.
  do {
    length = recv(socket_, receive_buffer_, kReceiveBufferSize - 1, 0);
    if (length < 0) {
      last_receive_error_ = 2;
      return false;
    }
  } while (readable(socket_));
  // recv returns at most kReceiveBufferSize - 1 bytes and drops the rest of a longer datagram, so
  // a zero length or a length reaching kDTrackMaxDatagram is refused instead of parsed.
  if (length == 0 || static_cast<size_t>(length) >= kDTrackMaxDatagram) {
    last_receive_error_ = 2;
    return false;
  }
  // dulo_dtrack_parse writes a NUL at the end of the last line, and that may fall on this byte.
  receive_buffer_[length] = '\0';
  // Set before parsing, so a parse failure is reported as 3.
  last_receive_error_ = 3;
  if (!dulo_dtrack_parse(receive_buffer_, static_cast<size_t>(length), &frame_)) return false;
  last_receive_error_ = 0;
  return true;
}

// Each pass serves the connection, takes the newest frame, converts it and reports it. A pass
// without data (error 1) returns quietly; other errors are logged, and in both cases nothing is
// reported.
void dulo_Tracker_DTrack::mainloop() {
  server_mainloop();
  if (!dtrack_receive()) {
    if (last_receive_error_ != 1) dulo_diagnostic("dulo_Tracker_DTrack: Receive Error from DTrack.\n");
    return;
  }
  ++frame_counter_;
  timeval now;
  gettimeofday(&now, nullptr);
  timeval t = now;
  // With a DTrack time stamp (seconds of the day), the report time is rebuilt around the local
  // clock; without one, the receive time is used.
  if (frame_.timestamp >= 0) t = dulo_dtrack_time_stamp(frame_.timestamp, now);
  // The first frame sets both times, so its dt is 0 and the joystick ramps do not move on it.
  if (dulo_is_zero_time(first_frame_time_)) first_frame_time_ = last_frame_time_ = t;
  const double dt = dulo_TimevalDurationSeconds(t, last_frame_time_);
  last_frame_time_ = t;

  // Tracing prints only frames whose counter is a multiple of ten.
  trace_frame_ = tracing_ && frame_counter_ % 10 == 0;
  if (trace_frame_) {
    std::printf("framenr %u  time %.3lf\n", frame_.frame_number,
                dulo_TimevalDurationSeconds(t, first_frame_time_));
  }

  int bodies, flysticks;
  // Fixed numbering keeps the counts constant. Otherwise they follow the frame: flysticks from the
  // flystick table, bodies from 6dcal when present, else from the body table with a one-time
  // warning.
  if (fixed_numbering_) {
    bodies = fixed_body_count_;
    flysticks = fixed_flystick_count_;
  } else {
    flysticks = static_cast<int>(frame_.flysticks.size());
    if (frame_.has_6dcal) {
      bodies = frame_.calibrated_body_count;
    } else {
      bodies = static_cast<int>(frame_.bodies.size());
      if (!warned_) {
        warned_ = true;
        dulo_diagnostic("dulo_Tracker_DTrack warning: no DTrack '6dcal' data available.\n");
      }
    }
  }
  // Bodies give way so that flysticks keep their sensors, buttons and channels. If the limit were
  // 10, for example, 9 bodies and 2 flysticks would become 8 bodies.
  if (bodies + flysticks > dulo_TRACKER_MAX_SENSORS) bodies = dulo_TRACKER_MAX_SENSORS - flysticks;
  sensor_count = bodies + flysticks;
  button_count = 8 * flysticks;
  channel_count = 2 * flysticks;

  // Bodies with an id beyond the count or a negative quality are not reported. Without fixed
  // numbering the sensor is the DTrack id; with it, body_sensor_map_ chooses the sensor.
  for (const dulo_dtrack_body_type &b : frame_.bodies) {
    if (b.id < bodies && b.quality >= 0) {
      const int sensor = fixed_numbering_ ? body_sensor_map_[static_cast<size_t>(b.id)] : b.id;
      dtrack2dulo_body(sensor, "", b.id, b.loc, b.rot, t);
    }
  }
  for (const dulo_dtrack_flystick_type &f : frame_.flysticks) {
    if (f.id >= flysticks) continue;
    if (f.quality >= 0) {
      // Flystick sensors follow the bodies, so with 2 bodies flystick 0 is sensor 2. In fixed
      // numbering its map entry comes after the fixed_body_count_ body entries.
      const int sensor = fixed_numbering_
                             ? body_sensor_map_[static_cast<size_t>(fixed_body_count_ + f.id)]
                             : bodies + f.id;
      dtrack2dulo_body(sensor, "f", f.id, f.loc, f.rot, t);
    }
    // Buttons and channels are refreshed even when the pose is not tracked; k selects the group of
    // eight buttons and two channels.
    const int k = fixed_numbering_ ? flystick_index_map_[static_cast<size_t>(f.id)] : f.id;
    dtrack2dulo_flystickbuttons(k, f.id, f.num_button, f.button, t);
    dtrack2dulo_flystickanalogs(k, f.id, f.num_joystick, f.joystick, static_cast<float>(dt), t);
  }
  // Markers take the sensors after the bodies and flysticks, clipped to what is left of the
  // tracker range. Only the clipped count is added to sensor_count.
  if (markers_as_sensors_) {
    const int first = sensor_count;
    int count = frame_.marker_count;
    if (first + count > dulo_TRACKER_MAX_SENSORS) count = dulo_TRACKER_MAX_SENSORS - first;
    sensor_count += count;
    for (int i = 0; i < count; ++i) {
      const dulo_dtrack_marker_type &m = frame_.markers[static_cast<size_t>(i)];
      dtrack2dulo_marker(first + i, "m", m.id, m.loc, t);
    }
  }
  // The buttons and channels filled above are sent once per pass, after all poses.
  const timeval zero = {0, 0};
  dulo_Analog::report_changes(dulo_CONNECTION_LOW_LATENCY, zero);
  dulo_Button_Filter::report_changes();
}

// Used by both bodies and markers: the caller has already set sensor_index, position and
// orientation, which send_report sends. Without a connection only the time is stored.
void dulo_Tracker_DTrack::send_pose(const timeval &t) {
  dulo_Tracker::report_time = t;
  if (dulo_Tracker::connection == nullptr) return;
  if (send_report(dulo_CONNECTION_LOW_LATENCY) != 0) {
    dulo_diagnostic("dulo_Tracker_DTrack: cannot write message: tossing.\n");
  }
}

void dulo_Tracker_DTrack::dtrack2dulo_body(int sensor, const char *prefix, int id,
                                           const float loc[3], const float rot[9],
                                           const timeval &t) {
  sensor_index = sensor;
  // DTrack gives millimetres, so 1500 becomes 1.5 m.
  for (int i = 0; i < 3; ++i) position[i] = loc[i] / 1000.0;
  // The nine values go row after row into the upper-left 3x3 of a homogeneous matrix with a unit
  // corner. q_from_row_matrix turns that matrix into the orientation.
  q_matrix_type m = {{rot[0], rot[1], rot[2], 0},
                     {rot[3], rot[4], rot[5], 0},
                     {rot[6], rot[7], rot[8], 0},
                     {0, 0, 0, 1}};
  q_from_row_matrix(orientation, m);
  send_pose(t);
  if (trace_frame_) {
    q_vec_type euler;
    q_to_euler(euler, orientation);
    std::printf(
        "body id (DTrack dulo): %s%d %d  pos (x y z): %.4f %.4f %.4f  euler (y p r): %.3f %.3f "
        "%.3f\n",
        prefix, id, sensor, position[0], position[1], position[2], euler[0] * 180 / M_PI,
        euler[1] * 180 / M_PI, euler[2] * 180 / M_PI);
  }
}

void dulo_Tracker_DTrack::dtrack2dulo_marker(int sensor, const char *prefix, int id,
                                             const float loc[3], const timeval &t) {
  sensor_index = sensor;
  for (int i = 0; i < 3; ++i) position[i] = loc[i] / 1000.0;
  // A single marker has no orientation; q_make with angle 0 gives the identity rotation.
  q_make(orientation, 1, 0, 0, 0);
  send_pose(t);
  if (trace_frame_) {
    std::printf("marker id (DTrack dulo): %s%d %d  pos (x y z): %.4f %.4f %.4f\n", prefix, id,
                sensor, position[0], position[1], position[2]);
  }
}

void dulo_Tracker_DTrack::dtrack2dulo_flystickbuttons(int index, int id, int count,
                                                      const int32_t *buttons, const timeval &t) {
  // At most eight buttons per flystick. Slots past count are cleared, so a flystick that reports
  // fewer buttons leaves no old state behind, and each value keeps only its low byte.
  const int n = count < 8 ? count : 8;
  const int base = 8 * index;
  for (int i = 0; i < 8; ++i) {
    button_states[base + i] = i < n ? static_cast<unsigned char>(buttons[i] & 0xff) : 0;
  }
  // Frames in the older 6df format swap slots 1 and 3: slot 1 takes DTrack bit 3, and slot 3 takes
  // bit 1.
  if (frame_.flystick_format1) {
    button_states[base + 1] = static_cast<unsigned char>(buttons[3] & 0xff);
    button_states[base + 3] = static_cast<unsigned char>(buttons[1] & 0xff);
  }
  dulo_Button::report_time = t;
  if (trace_frame_) {
    std::printf("flystick id (DTrack dulo): f%d %d  but ", id, index);
    for (int i = 0; i < n; ++i) std::printf(" %d", buttons[i]);
    std::printf("\n");
  }
}

void dulo_Tracker_DTrack::dtrack2dulo_flystickanalogs(int index, int id, int count,
                                                      const float *values_in, float dt,
                                                      const timeval &t) {
  // Each of the at most two channels runs through its own ramp state at 2 * index + j, so the
  // state carries across frames. Channels the flystick lacks are held at 0.
  const int n = count < 2 ? count : 2;
  for (int j = 0; j < n; ++j) {
    const size_t c = static_cast<size_t>(2 * index + j);
    bool running = ramp_running_[c];
    float last = ramp_last_value_[c];
    const float out = dulo_dtrack_ramp(values_in[j], ramp_rate_, dt, &running, &last);
    ramp_running_[c] = running;
    ramp_last_value_[c] = last;
    values[c] = out;
  }
  for (int j = n; j < 2; ++j) values[2 * index + j] = 0;
  dulo_Analog::report_time = t;
  if (trace_frame_) {
    std::printf("flystick id (DTrack dulo): f%d %d  ana ", id, index);
    for (int j = 0; j < n; ++j) std::printf(" %.2f", values_in[j]);
    std::printf("\n");
  }
}

// ---- configuration

namespace {

// Builds a driver from a configuration line. The trailing words become fixed ids, and each must be
// a decimal integer within the sensor range.
dulo_DeviceRegistration registration(
    "dulo_Tracker_DTrack",
    {dulo_arg_int("port", 1, 65535), dulo_arg_double("joy_ramp_seconds"),
     dulo_arg_bool("markers_as_sensors"), dulo_arg_bool("tracing"),
     dulo_arg_int("fixed_body_count", -1, dulo_TRACKER_MAX_SENSORS).or_default("-1"),
     dulo_arg_int("fixed_flystick_count", -1, kDTrackMaxFlysticks).or_default("-1"),
     dulo_arg_rest("fixed_ids")},
    [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
      const int bodies = a.integer("fixed_body_count");
      const int flysticks = a.integer("fixed_flystick_count");
      std::vector<int> ids;
      for (const std::string &w : a.rest()) {
        char *end = nullptr;
        const long v = std::strtol(w.c_str(), &end, 10);
        if (end == w.c_str() || *end != '\0' || v < 0 || v >= dulo_TRACKER_MAX_SENSORS) {
          dulo_diagnostic("dulo_Tracker_DTrack: Bad fixed id '%s'.\n", w.c_str());
          return nullptr;
        }
        ids.push_back(static_cast<int>(v));
      }
      // Ids need both counts and exactly one id per body and flystick; for example, 2 bodies and 1
      // flystick need three ids. Both counts with no ids means in-order numbering.
      if (!ids.empty() && (bodies < 0 || flysticks < 0 ||
                           ids.size() != static_cast<size_t>(bodies + flysticks))) {
        dulo_diagnostic("dulo_Tracker_DTrack: %zu fixed ids for %d bodies and %d flysticks.\n",
                        ids.size(), bodies, flysticks);
        return nullptr;
      }
      auto *d = new (std::nothrow) dulo_Tracker_DTrack(
          a.name(), c, a.integer("port"), static_cast<float>(a.real("joy_ramp_seconds")), bodies,
          flysticks, ids.empty() ? nullptr : ids.data(), a.flag("markers_as_sensors"),
          a.flag("tracing"));
      // A driver whose socket or numbering failed is deleted, so the configuration line fails.
      if (d != nullptr && !d->ok()) {
        delete d;
        return nullptr;
      }
      // The server drives the device through its tracker side.
      return static_cast<dulo_Tracker *>(d);
    });

}  // namespace
