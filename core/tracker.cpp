// The device base of every tracker: its reports, the answer to a ping and the
// configuration file. The wire forms are in tracker_wire.cpp, the two small
// servers in tracker_server.cpp, the client in tracker_remote.cpp.
#include "foundation/diagnostics.h"
#include "core/tracker.h"

#include <sys/time.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/tracker_config.h"

namespace {

// Wall-clock time, used to stamp the transform and workspace messages of a ping answer.
timeval now() {
  timeval t;
  gettimeofday(&t, nullptr);
  return t;
}

}  // namespace

dulo_Tracker::dulo_Tracker(const char *name, dulo_Connection *c, const char *tracker_cfg_file_name)
    : dulo_BaseClass(name, c) {
  // The file is read before init, so the configured transforms are in place before the ping
  // reporter is added.
  if (tracker_cfg_file_name != nullptr) read_configuration(tracker_cfg_file_name);
  // The reporter is added only when init succeeds; the destructor removes it either way.
  if (init() == 0) add_ping_reporter(ping_report, this);
}

dulo_Tracker::~dulo_Tracker() { remove_ping_reporter(ping_report, this); }

int dulo_Tracker::register_types() {
  dulo_Tracker_Types t;
  // On failure the type ids keep -1, which pack refuses.
  if (t.register_on(connection) != 0) return -1;
  position_message_type = t.position;
  velocity_message_type = t.velocity;
  acceleration_message_type = t.acceleration;
  tracker2room_message_type = t.tracker2room;
  unit2sensor_message_type = t.unit2sensor;
  workspace_message_type = t.workspace;
  return 0;
}

int dulo_Tracker::encode_to(char *buf) {
  // Only sensors in 0 .. dulo_TRACKER_MAX_SENSORS - 1 are remembered; other sensors are still
  // encoded. Growing fills the gap with invalid identity poses, so a first report from sensor 3
  // makes four entries, and pings skip entries 0 .. 2.
  if (sensor_index >= 0 && sensor_index < dulo_TRACKER_MAX_SENSORS) {
    size_t s = static_cast<size_t>(sensor_index);
    if (latest_.size() <= s)
      latest_.resize(s + 1, SensorPose{false, {0, 0}, {0, 0, 0}, {0, 0, 0, 1}});
    SensorPose &p = latest_[s];
    p.valid = true;
    // The stored time is report_time at encoding, and a ping answer sends the pose again with that
    // time.
    p.time = report_time;
    std::memcpy(p.position, position, sizeof position);
    std::memcpy(p.orientation, orientation, sizeof orientation);
  }
  return dulo_encode_tracker_pos(buf, sensor_index, position, orientation);
}

int dulo_Tracker::encode_vel_to(char *buf) {
  return dulo_encode_tracker_vel(buf, sensor_index, velocity, velocity_orientation, velocity_dt);
}

int dulo_Tracker::encode_acc_to(char *buf) {
  return dulo_encode_tracker_acc(buf, sensor_index, acceleration, acceleration_orientation,
                                 acceleration_dt);
}

int dulo_Tracker::encode_tracker2room_to(char *buf) {
  return dulo_encode_tracker_tracker2room(buf, tracker2room, tracker2room_quat);
}

int dulo_Tracker::encode_unit2sensor_to(char *buf) {
  return dulo_encode_tracker_unit2sensor(buf, sensor_index, unit2sensor, unit2sensor_quat);
}

int dulo_Tracker::encode_workspace_to(char *buf) {
  return dulo_encode_tracker_workspace(buf, workspace_min, workspace_max);
}

int dulo_Tracker::pack(int len, dulo_int32 type, const char *buf, dulo_uint32 class_of_service) {
  // A negative type means register_types did not run or failed.
  if (connection == nullptr || type < 0) return -1;
  if (connection->pack_message(static_cast<dulo_uint32>(len), report_time, type, sender_id, buf,
                               class_of_service) != 0) {
    dulo_diagnostic("dulo_Tracker: cannot write message from %s: tossing\n", device_name());
    return -1;
  }
  return 0;
}

int dulo_Tracker::send_report(dulo_uint32 class_of_service) {
  char buf[dulo_TRACKER_MAX_PAYLOAD];
  // Goes through the virtual encode_to, so a driver's override of the wire form is what gets
  // packed.
  int len = encode_to(buf);
  return pack(len, position_message_type, buf, class_of_service);
}

int dulo_Tracker::send_vel_report(dulo_uint32 class_of_service) {
  char buf[dulo_TRACKER_MAX_PAYLOAD];
  int len = encode_vel_to(buf);
  return pack(len, velocity_message_type, buf, class_of_service);
}

int dulo_Tracker::send_acc_report(dulo_uint32 class_of_service) {
  char buf[dulo_TRACKER_MAX_PAYLOAD];
  int len = encode_acc_to(buf);
  return pack(len, acceleration_message_type, buf, class_of_service);
}

// The results of pack_message are ignored, so each message of the answer is packed regardless of
// whether the ones before it were.
void dulo_Tracker::report_latest_poses(dulo_uint32 class_of_service) {
  if (connection == nullptr) return;
  char buf[dulo_TRACKER_MAX_PAYLOAD];
  // One wall-clock stamp serves the transform and workspace messages; the poses keep the times
  // they were reported with.
  timeval t = now();
  int len = encode_tracker2room_to(buf);
  connection->pack_message(static_cast<dulo_uint32>(len), t, tracker2room_message_type, sender_id,
                           buf, class_of_service);
  len = encode_workspace_to(buf);
  connection->pack_message(static_cast<dulo_uint32>(len), t, workspace_message_type, sender_id, buf,
                           class_of_service);
  // Unit-to-sensor transforms come from the configuration, not from encode_unit2sensor_to, so
  // every configured sensor is answered, not only sensor_index.
  for (size_t s = 0; s < configured_unit2sensor_.size(); ++s) {
    const SensorPose &u = configured_unit2sensor_[s];
    if (!u.valid) continue;
    len = dulo_encode_tracker_unit2sensor(buf, static_cast<dulo_int32>(s), u.position,
                                          u.orientation);
    connection->pack_message(static_cast<dulo_uint32>(len), t, unit2sensor_message_type, sender_id,
                             buf, class_of_service);
  }
  for (size_t s = 0; s < latest_.size(); ++s) {
    const SensorPose &p = latest_[s];
    if (!p.valid) continue;
    len = dulo_encode_tracker_pos(buf, static_cast<dulo_int32>(s), p.position, p.orientation);
    connection->pack_message(static_cast<dulo_uint32>(len), p.time, position_message_type,
                             sender_id, buf, class_of_service);
  }
}

void dulo_Tracker::ping_report(void *userdata) {
  // Ping answers use the reliable class, unlike the low-latency default of the reports.
  static_cast<dulo_Tracker *>(userdata)->report_latest_poses(dulo_CONNECTION_RELIABLE);
}

void dulo_Tracker::read_configuration(const char *file_name) {
  FILE *f = std::fopen(file_name, "r");
  if (f == nullptr) {
    dulo_diagnostic("dulo_Tracker: cannot read %s: %s\n", file_name, std::strerror(errno));
    return;
  }
  using Kind = dulo_TrackerConfigLine::Kind;
  int line_no = 0;
  char *physical = nullptr;  // one whole line of the file, however long
  size_t capacity = 0;
  ssize_t length;
  // getline grows the buffer as needed, so reading puts no limit on line length. The parser gets
  // the exact length, embedded NULs included, and judges the line itself.
  while ((length = getline(&physical, &capacity, f)) != -1) {
    ++line_no;
    const dulo_TrackerConfigLine line =
        dulo_parse_tracker_config_line(std::string_view(physical, static_cast<size_t>(length)));
    // Values come as three position numbers then four quaternion numbers, or as the workspace
    // minimum then maximum.
    const dulo_float64 *v = line.values;
    switch (line.kind) {
      case Kind::kNothing:
        break;
      case Kind::kTracker2Room:
        // A later line of the same kind replaces an earlier one.
        std::memcpy(tracker2room, v, sizeof tracker2room);
        std::memcpy(tracker2room_quat, v + 3, sizeof tracker2room_quat);
        break;
      case Kind::kWorkspace:
        std::memcpy(workspace_min, v, sizeof workspace_min);
        std::memcpy(workspace_max, v + 3, sizeof workspace_max);
        break;
      case Kind::kUnit2Sensor: {
        const size_t s = static_cast<size_t>(line.sensor);
        // Grows like latest_, with invalid identity entries for the sensors the file skips.
        if (configured_unit2sensor_.size() <= s) {
          configured_unit2sensor_.resize(s + 1,
                                         SensorPose{false, {0, 0}, {0, 0, 0}, {0, 0, 0, 1}});
        }
        SensorPose &u = configured_unit2sensor_[s];
        u.valid = true;
        std::memcpy(u.position, v, sizeof u.position);
        std::memcpy(u.orientation, v + 3, sizeof u.orientation);
        // The configured transform of the tracker's own sensor also fills the public unit2sensor
        // members, which encode_unit2sensor_to sends.
        if (line.sensor == sensor_index) {
          std::memcpy(unit2sensor, u.position, sizeof unit2sensor);
          std::memcpy(unit2sensor_quat, u.orientation, sizeof unit2sensor_quat);
        }
        break;
      }
      case Kind::kUnreadable:
        // Bad lines are reported with their 1-based line number and otherwise ignored, so the
        // values set before them stay.
        dulo_diagnostic("dulo_Tracker: %s:%d: line too long or not text, ignored\n", file_name,
                        line_no);
        break;
      case Kind::kBad:
        dulo_diagnostic("dulo_Tracker: %s:%d: bad line ignored\n", file_name, line_no);
        break;
    }
  }
  // Also covers a file with no lines, where getline may never have allocated the buffer.
  std::free(physical);
  std::fclose(f);
}
