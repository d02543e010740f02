/*
 * Runs the plotter as one object that is both a poser and a tracker. The pose handler stores a
 * clamped, finite target and sets move_pending, and mainloop dispatches on status. Status 0 runs
 * reset(), which reopens the line, resets the plotter and blocks for one graphic-input reply
 * before moving to status 1. Statuses 1 and 2 run run_step(), which sends a pending move, reads a
 * reply byte by byte, reports the pen, polls after quiet, and falls back to status 0 on a read
 * error or a time-out.
 */
#include "drivers/instruments/tek4662/tek4662.h"

#include <cmath>
#include <cstring>
#include <new>

#include "core/device_registry.h"
#include "foundation/diagnostics.h"
#include "foundation/time_seam.h"
#include "foundation/time_value.h"

using namespace dulo_tek;

namespace {

const double kResetSettleMs = 100;
const double kResetReplyMs = 1000;
// Both times are compared with watchdog_mark on the deadline clock, so a reply that begins
// restarts both waits.
const uint64_t kPollUsec = 250000;     // quiet time before asking where the pen is
const uint64_t kTimeoutUsec = 5000000;  // without a reply before a reset

dulo_Serial_Line::Settings line_settings(int baud, int bits, dulo_SER_PARITY parity) {
  dulo_Serial_Line::Settings s;
  s.baud = baud;
  s.bits = bits;
  s.parity = parity;
  s.rtscts = false;
  return s;
}

bool all_finite(const double *v, int n) {
  for (int i = 0; i < n; ++i) {
    if (!std::isfinite(v[i])) return false;
  }
  return true;
}

}  // namespace

// A return below leaves status at -1, failed for good. A port that fails to open still reaches
// status 0, so each reset tries to reopen it.
dulo_Poser_Tek4662::dulo_Poser_Tek4662(const char *name, dulo_Connection *c, const char *port,
                                       int baud, int bits, dulo_SER_PARITY parity)
    : dulo_Poser(name, c),
      dulo_Tracker(name, c),
      line_(port != nullptr ? port : "", line_settings(baud, bits, parity)) {
  status = -1;
  if (dulo_Poser::connection == nullptr) {
    dulo_diagnostic("dulo_Poser_Tek4662: No connection\n");
    return;
  }
  if (port == nullptr || port[0] == '\0') {
    dulo_diagnostic("dulo_Poser_Tek4662: NULL port name\n");
    return;
  }
  // A port that does not open now is tried again once a second by the
  // resets.
  if (!line_.open()) dulo_diagnostic("dulo_Poser_Tek4662: Cannot Open serial port (%s)\n", port);
  // A failed registration clears the poser's connection but does not stop the device from reaching
  // status 0.
  if (register_autodeleted_handler(position_request_type, handle_change_message, this,
                                   dulo_Poser::sender_id) != 0) {
    dulo_diagnostic("dulo_Poser_Server: can't register position handler\n");
    dulo_Poser::connection = nullptr;
  }
  if (register_autodeleted_handler(velocity_request_type, handle_vel_change_message, this,
                                   dulo_Poser::sender_id) != 0) {
    dulo_diagnostic("dulo_Poser_Server: can't register velocity handler\n");
    dulo_Poser::connection = nullptr;
  }
  // The pen's surface runs from 0 to kWidth and kHeight, and z and every rotation are pinned to 0.
  for (int i = 0; i < 3; ++i) {
    position_min[i] = 0;
    rotation_min[i] = rotation_max[i] = 0;
  }
  position_max[0] = kWidth;
  position_max[1] = kHeight;
  position_max[2] = 0;
  status = 0;
  mark_time();
}

// timestamp is on the real clock, for reports and messages. watchdog_mark is on the deadline
// clock, for the time-outs. Both name the same moment.
void dulo_Poser_Tek4662::mark_time() {
  gettimeofday(&timestamp, nullptr);
  watchdog_mark = dulo_deadline_now();
}

void dulo_Poser_Tek4662::error_text(const char *text, const timeval &when) {
  dulo_Poser::send_text_message(text, when, dulo_TEXT_ERROR, 0);
}

bool dulo_Poser_Tek4662::write_bytes(const uint8_t *bytes, size_t length) {
  return line_.write(bytes, length) == static_cast<int>(length);
}

void dulo_Poser_Tek4662::report_pen(int x, int y) {
  sensor_index = 0;
  position[0] = counts_to_metres(x);
  position[1] = counts_to_metres(y);
  position[2] = 0;
  orientation[0] = orientation[1] = orientation[2] = 0;
  orientation[3] = 1;
  dulo_Tracker::report_time = timestamp;
  if (dulo_Tracker::connection == nullptr) {
    dulo_diagnostic("dulo_Poser_Tek4662: No valid connection\n");
    return;
  }
  if (send_report(dulo_CONNECTION_LOW_LATENCY) != 0) {
    dulo_diagnostic("dulo_Poser_Tek4662: cannot write message: tossing\n");
  }
}

// ---- The reset.

void dulo_Poser_Tek4662::reset() {
  // A line that cannot be reopened leaves status at 0, so the next pass tries again.
  if (!line_.reopen()) return;
  dulo_SleepMsecs(kResetSettleMs);
  line_.flush_input();
  dulo_flush_output_buffer(port_fd);  // nothing to flush on a line that is not a terminal

  const uint8_t zeroes[kZeroesLength] = {};
  if (!write_bytes(zeroes, sizeof zeroes) || !write_bytes(kPlotterOn, sizeof kPlotterOn) ||
      !write_bytes(kReset, sizeof kReset)) {
    dulo_perror("dulo_Poser_Tek4662::reset(): Cannot write to the plotter");
    line_.fail();
    return;
  }
  dulo_drain_output_buffer(port_fd);
  if (!write_bytes(kGin, sizeof kGin)) {
    dulo_perror("dulo_Poser_Tek4662::reset(): Cannot write to the plotter");
    line_.fail();
    return;
  }
  dulo_drain_output_buffer(port_fd);

  const int got = line_.read_answer(buffer, kGinReplyLength, kResetReplyMs);
  if (got < 0) {
    dulo_perror("dulo_Poser_Tek4662::reset(): Cannot read from the plotter");
    line_.fail();
    return;
  }
  // A short reply leaves status 0, so the next pass resets again.
  if (got < static_cast<int>(kGinReplyLength)) {
    dulo_diagnostic("dulo_Poser_Tek4662::reset(): Expected %d characters, got %d\n",
                    static_cast<int>(kGinReplyLength), got);
    return;
  }
  mark_time();
  int x = 0, y = 0;
  if (!decode_gin(buffer, &x, &y)) {
    error_text("dulo_Poser_Tek4662: Error resetting", timestamp);
    return;
  }
  dulo_Poser::send_text_message("dulo_Poser_Tek4662: Reset correctly", timestamp,
                                dulo_TEXT_NORMAL, 0);
  report_pen(x, y);
  // The reset's own request has been answered, so the reading loop starts with nothing outstanding
  // and an empty buffer.
  requests_outstanding = 0;
  buffer_count = 0;
  status = 1;
}

// ---- The reading loop.

int dulo_Poser_Tek4662::run_step() {
  // A move waits for the answer to the request outstanding; only the latest
  // requested position goes out.
  int replied = 0;
  // Handlers only set move_pending, so several requests between sends collapse into the latest
  // pose. The frame is followed by a graphic-input request, whose reply counts as the move's
  // answer.
  if (requests_outstanding == 0 && move_pending) {
    uint8_t frame[kMoveFrameLength];
    move_frame(metres_to_counts(pose_position[0]), metres_to_counts(pose_position[1]), frame);
    write_bytes(frame, sizeof frame);
    write_bytes(kGin, sizeof kGin);
    ++requests_outstanding;
    move_pending = false;
  }

  // In status 1 one byte is asked for. When it arrives the reply has begun, so the watchdog is
  // marked and the same step reads the rest in status 2.
  if (status == 1) {
    int got = 0;
    const dulo_Serial_Line::Rest r = line_.read_rest(buffer, &got, 1);
    if (r != dulo_Serial_Line::Rest::kError && got == 1) {
      buffer_count = 1;
      status = 2;
      mark_time();
    } else {
      buffer_count = 0;
    }
    if (r == dulo_Serial_Line::Rest::kError) {
      error_text("dulo_Poser_Tek4662: Error reading", timestamp);
      line_.fail();
      status = 0;
      return 0;
    }
  }

  // read_rest adds to buffer from buffer_count until kGinReplyLength bytes are in. A partial reply
  // keeps status 2 for the next pass.
  if (status == 2) {
    const dulo_Serial_Line::Rest r =
        line_.read_rest(buffer, &buffer_count, static_cast<int>(kGinReplyLength));
    if (r == dulo_Serial_Line::Rest::kError) {
      error_text("dulo_Poser_Tek4662: Error reading", timestamp);
      line_.fail();
      status = 0;
      return 0;
    }
    if (r == dulo_Serial_Line::Rest::kComplete) {
      buffer_count = 0;
      status = 1;
      int x = 0, y = 0;
      if (!decode_gin(buffer, &x, &y)) {
        // The request stays outstanding: the time-out below resets.
        error_text("dulo_Poser_Tek4662: Error parsing position", timestamp);
        // Returns 1 because a reply was read, though not reported. With the request still counted,
        // no poll goes out, so only the time-out ends the wait.
        return 1;
      }
      report_pen(x, y);
      --requests_outstanding;
      replied = 1;
    }
  }

  // A poll goes out only with nothing outstanding and no move waiting, once the last reply began
  // more than 250 ms ago. A plotter that answers each poll keeps watchdog_mark fresh, so the
  // time-out below never fires.
  const timeval now = dulo_deadline_now();
  if (requests_outstanding == 0 && !move_pending &&
      dulo_TimevalDuration(now, watchdog_mark) > kPollUsec) {
    write_bytes(kGin, sizeof kGin);
    ++requests_outstanding;
  }
  // More than 5 s since a reply began drops to status 0, and the next pass resets. The message
  // carries the real time.
  if (dulo_TimevalDuration(now, watchdog_mark) > kTimeoutUsec) {
    timeval real_now;
    gettimeofday(&real_now, nullptr);
    error_text("dulo_Poser_Tek4662: Device timeout (resetting)", real_now);
    status = 0;
  }
  return replied;
}

void dulo_Poser_Tek4662::mainloop() {
  server_mainloop();
  // Status 0 resets on every pass until a reset reaches status 1. An unknown status is reported
  // once and becomes -1.
  switch (status) {
    case 1:
    case 2:
      run_step();
      break;
    case 0:
      reset();
      break;
    case -1:
      break;
    default:
      dulo_diagnostic("dulo_Poser_Tek4662: Unknown status (%d)\n", status);
      status = -1;
      break;
  }
}

// ---- Requests.

int dulo_Poser_Tek4662::handle_change_message(void *userdata, dulo_HANDLERPARAM p) {
  auto *me = static_cast<dulo_Poser_Tek4662 *>(userdata);
  double pos[3], quat[4];
  if (dulo_decode_poser_pose(p.buffer, p.payload_len, pos, quat) != 0) {
    dulo_diagnostic("dulo_Poser_Server: change message payload error\n");
    dulo_diagnostic("             (got %d, expected %d)\n", static_cast<int>(p.payload_len),
                    static_cast<int>(dulo_POSER_POSE_LEN));
    return -1;
  }
  // A value that is not a number would pass the clamp.
  if (!all_finite(pos, 3) || !all_finite(quat, 4)) {
    dulo_diagnostic("dulo_Poser_Tek4662: pose request with a value that is not a number: "
                    "refused\n");
    return -1;
  }
  // Only a decoded, finite pose reaches this point. Its position is clamped to the surface, and
  // move_pending makes run_step send it.
  me->pose_time = p.msg_time;
  std::memcpy(me->pose_position, pos, sizeof pos);
  std::memcpy(me->pose_orientation, quat, sizeof quat);
  clamp(me->pose_position, me->position_min, me->position_max);
  me->move_pending = true;
  return 0;
}

int dulo_Poser_Tek4662::handle_vel_change_message(void *userdata, dulo_HANDLERPARAM p) {
  auto *me = static_cast<dulo_Poser_Tek4662 *>(userdata);
  double vel[3], quat[4], dt = 0;
  if (dulo_decode_poser_velocity(p.buffer, p.payload_len, vel, quat, &dt) != 0) {
    dulo_diagnostic("dulo_Poser_Server: velocity message payload error\n");
    dulo_diagnostic("             (got %d, expected %d)\n", static_cast<int>(p.payload_len),
                    static_cast<int>(dulo_POSER_VELOCITY_LEN));
    return -1;
  }
  // Velocity is stored and clamped but sets no move_pending, so it never moves the pen.
  me->pose_time = p.msg_time;
  std::memcpy(me->pose_velocity, vel, sizeof vel);
  std::memcpy(me->pose_velocity_orientation, quat, sizeof quat);
  me->pose_velocity_dt = dt;
  clamp(me->pose_velocity, me->velocity_min, me->velocity_max);
  return 0;
}

// ---- Configuration entry.

namespace {

dulo_DeviceRegistration tek4662_registration(
    "dulo_Poser_Tek4662",
    {dulo_arg_text("port"), dulo_arg_baud("baud"), dulo_arg_int("bits", 5, 8),
     dulo_arg_int("parity", 0, 2)},
    [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
      // nothrow gives null on a failed allocation, and the cast to the tracker part keeps a null
      // pointer null.
      auto *d = new (std::nothrow) dulo_Poser_Tek4662(
          a.name(), c, a.text("port"), a.integer("baud"), a.integer("bits"),
          static_cast<dulo_SER_PARITY>(a.integer("parity")));
      // The object is two devices; the server keeps it as its tracker part.
      return static_cast<dulo_Tracker *>(d);
    });

}  // namespace
