/*
 * Drives a two-axis stage controller over a USB transport or a serial link, serving four analog
 * channels and two output channels whose requests become moves. Construction picks and opens the
 * transport, optionally recentres both axes, sends a startup set to each axis, drops stray
 * replies, and only then attaches request handling. Each mainloop pass asks for the motion status
 * of any axis with a move still in progress, then asks both axes for their positions, and reports
 * what changed. Every query shares one receive buffer: it discards pending input, sends, and reads
 * until an answer parses that is not a late reply to another question, resending every 25 reads.
 */
#include "drivers/instruments/ludl/ludl.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/device_registry.h"
#include "drivers/instruments/ludl/ludl_serial_link.h"
#include "foundation/diagnostics.h"
#include "foundation/time_seam.h"
#include "foundation/time_value.h"

using namespace dulo_ludl;

namespace {

const int kWriteTimeoutMs = 50;
// Each read waits at most 1 ms, so a query is bounded by its own time check rather than by the
// transport.
const int kReadTimeoutMs = 1;
const int kReadsPerResend = 25;
const double kMoveStartWaitMs = 2000;  // a move's time to be seen moving
// A query fails only when the deadline clock has passed the query time-out and at least this much
// wall time has also passed, so a deadline clock that runs ahead cannot starve a query.
const double kQueryFloorMs = 100;      // real time a query always gets
const double kCentrePollMs = 10;

// Indexed by query(): 0 when the first send fails, 1 when a resend fails, 2 on a read failure or
// time-out, 3 when the reply does not parse.
const char *const kMovingTexts[4] = {
    "dulo_LUDL_USBMAC6000::ludl_axis_moving(): Could not send command 1",
    "dulo_LUDL_USBMAC6000::ludl_axis_moving(): Could not resend command 1",
    "dulo_LUDL_USBMAC6000::ludl_axis_moving(): Could not get report",
    "dulo_LUDL_USBMAC6000::ludl_axis_moving(): Could not parse report",
};
const char *const kPositionTexts[4] = {
    "dulo_LUDL_USBMAC6000::ludl_axis_position(): Could not send command 1",
    "dulo_LUDL_USBMAC6000::ludl_axis_position(): Could not resend command 1",
    "dulo_LUDL_USBMAC6000::ludl_axis_position(): Could not get report",
    "dulo_LUDL_USBMAC6000::ludl_axis_position(): Could not parse report",
};

// A null, empty or "usb" port selects the USB transport; any other text is opened as a serial
// link. A null result leaves the driver without a device.
std::unique_ptr<dulo_USB_Transport> transport_for(const char *port) {
  const std::string where = port == nullptr ? "" : port;
  if (where.empty() || where == "usb") {
    std::string why;
    std::unique_ptr<dulo_USB_Transport> t = dulo_make_usb_transport("usb", &why);
    if (t == nullptr) dulo_diagnostic("dulo_LUDL_USBMAC6000: %s: no USB device\n", why.c_str());
    return t;
  }
  return std::make_unique<dulo_LUDL_Serial_Link>(where);
}

// An answer to another query than (address, 84, index): the motion status
// where a position was asked, or the position of another axis.
bool stale_answer(const Reply &r, unsigned address, unsigned index) {
  // A reply with fewer than three fields cannot be matched to a question, so it is accepted rather
  // than dropped. Example: when axis 2's position is asked, a position reply whose field 0 is 1 is
  // stale, and so is any motion-status reply; when status is asked, every position reply is stale.
  if (r.fields_read < 3 || r.field[1] != static_cast<int>(kQuery)) return false;
  const bool status = r.field[2] == static_cast<int>(kMotionStatusIndex);
  const bool position = r.field[2] == static_cast<int>(kPositionIndex);
  if (index == kPositionIndex) {
    return status || (position && r.field[0] != static_cast<int>(address));
  }
  return position;
}

// Milliseconds of the deadline clock since `start`.
double elapsed_ms(const timeval &start) {
  // Uses the deadline clock, not wall time, so waits follow whatever clock the deadline seam
  // supplies.
  return dulo_TimevalDurationSeconds(dulo_deadline_now(), start) * 1000.0;
}

}  // namespace

dulo_LUDL_USBMAC6000::dulo_LUDL_USBMAC6000(const char *name, dulo_Connection *c, bool do_recenter,
                                           const char *port, const dulo_LUDL_Settings &settings)
    : dulo_LUDL_USBMAC6000(name, c, do_recenter, transport_for(port), settings) {}

dulo_LUDL_USBMAC6000::dulo_LUDL_USBMAC6000(const char *name, dulo_Connection *c, bool do_recenter,
                                           std::unique_ptr<dulo_USB_Transport> transport,
                                           const dulo_LUDL_Settings &settings)
    : dulo_Analog(name, c),
      dulo_Analog_Output(name, c),
      transport_(std::move(transport)),
      settings_(settings),
      requests_("dulo_LUDL_USBMAC6000", this, this) {
  // Stamps report_time now so that a report sent before the first poll still carries a time.
  gettimeofday(&timestamp, nullptr);
  dulo_Analog::report_time = timestamp;
  // Without a transport the constructor returns before start(), so no startup commands are sent
  // and requests are never attached.
  if (transport_ == nullptr) return;
  if (transport_->open(kVendor, kProduct) != 0) {
    dulo_diagnostic("dulo_LUDL_USBMAC6000: can't find any USBMac6000 devices\n");
    dulo_diagnostic("                      (Did you remember to run as root?)\n");
    // Dropping the transport here makes the destructor skip close() on a device that never opened.
    transport_.reset();
    return;
  }
  start(do_recenter);
}

dulo_LUDL_USBMAC6000::~dulo_LUDL_USBMAC6000() {
  if (transport_ != nullptr) transport_->close();
}

void dulo_LUDL_USBMAC6000::start(bool do_recenter) {
  // Counts and values are set before recenter(), which writes the centre positions into values[0]
  // and values[1].
  channel_count = 4;
  for (int i = 0; i < 4; ++i) values[i] = previous_values[i] = 0;
  output_count = 2;
  for (int i = 0; i < 2; ++i) output_values[i] = 0;
  if (do_recenter) recenter();
  if (!send_usbmac_command(1, kSet, kStartupIndex, 1)) {
    error("dulo_LUDL_USBMAC6000::dulo_LUDL_USBMAC6000(): Could not send command 1");
  }
  if (!send_usbmac_command(2, kSet, kStartupIndex, 1)) {
    error("dulo_LUDL_USBMAC6000::dulo_LUDL_USBMAC6000(): Could not send command 2");
  }
  // The pause and discard throw away whatever the controller sends back after the startup
  // commands, so the first query does not read it as its answer.
  dulo_SleepMsecs(100);
  discard_input();
  // Attached last, so no move request can arrive while setup still blocks.
  requests_.attach();
}

// ---- Messages.

void dulo_LUDL_USBMAC6000::error(const char *format, ...) {
  char message[dulo_MAX_TEXT_LEN];
  va_list args;
  va_start(args, format);
  // vsnprintf truncates longer messages to the buffer size and always leaves them terminated.
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  dulo_Analog::send_text_message(message, dulo_Analog::report_time, dulo_TEXT_ERROR, 0);
  // Flushed at once because the blocking waits of setup and centring can keep mainloop from
  // running for a long time.
  if (dulo_Analog::connection != nullptr && dulo_Analog::connection->connected()) {
    dulo_Analog::connection->flush_outgoing();
  }
}

// ---- Talking to the controller.

bool dulo_LUDL_USBMAC6000::send_usbmac_command(unsigned address, unsigned command_number,
                                               unsigned index, int value) {
  if (!has_device()) return false;
  const std::string text = command(address, command_number, index, value);
  int sent = 0;
  const int r = transport_->bulk_write(kEndpointOut,
                                       reinterpret_cast<const unsigned char *>(text.data()),
                                       static_cast<int>(text.size()), kWriteTimeoutMs, &sent);
  // A partial write counts as a failure, the same as an error code.
  if (r != dulo_USB_OK || sent != static_cast<int>(text.size())) {
    dulo_diagnostic("dulo_LUDL_USBMAC6000::send_usbmac_command(): Could not send: code %d\n", r);
    return false;
  }
  return true;
}

bool dulo_LUDL_USBMAC6000::check_for_data() {
  if (!has_device()) return false;
  // One byte is kept for the terminating NUL.
  const int room = kBufferSize - 1 - buffer_count;
  int got = 0;
  // With the buffer full no read is made; the result counts as a time-out with nothing received,
  // so the call still succeeds and the buffer is unchanged.
  const int r = room <= 0 ? dulo_USB_TIMEOUT
                          : transport_->bulk_read(kEndpointIn, buffer + buffer_count, room,
                                                  kReadTimeoutMs, &got);
  // A time-out is the normal case of no data and is not an error.
  if (r != dulo_USB_OK && r != dulo_USB_TIMEOUT) {
    dulo_diagnostic("dulo_LUDL_USBMAC6000::check_for_data(): Could not read data: code %d\n", r);
    // The text stays NUL-terminated even on failure, since the parser reads it as a C string.
    buffer[buffer_count] = '\0';
    return false;
  }
  buffer_count += got;
  buffer[buffer_count] = '\0';
  return true;
}

void dulo_LUDL_USBMAC6000::discard_input() {
  buffer_count = 0;
  // One read first, so bytes that have already arrived are dropped too, not only those already
  // held in the buffer.
  check_for_data();
  buffer_count = 0;
  buffer[0] = '\0';
}

bool dulo_LUDL_USBMAC6000::query(unsigned address, unsigned index, const char *const texts[4],
                                 Reply *reply) {
  discard_input();
  if (!send_usbmac_command(address, kQuery, index, 0)) {
    error("%s", texts[0]);
    return false;
  }
  // The answer must come within the query time-out (deadline clock, never
  // less than a little real time); the query is sent again every 25 reads.
  const timeval start = dulo_deadline_now();
  timeval real_start;
  gettimeofday(&real_start, nullptr);
  const double limit_ms = settings_.query_timeout * 1000.0;
  // Counting starts at 1 so the query is resent on reads 25, 50 and so on, never at once.
  for (int reads = 1;; ++reads) {
    if (!check_for_data()) {
      error("%s", texts[2]);
      return false;
    }
    if (buffer_count > 0) {
      const bool parsed = parse_reply(reinterpret_cast<const char *>(buffer), reply);
      // The buffer is emptied after every parse attempt, whether or not the answer matched.
      buffer_count = 0;
      if (!parsed) {
        error("dulo_LUDL_USBMAC6000::interpret_usbmac_ascii_response(): Could not parse response");
        error("%s", texts[3]);
        return false;
      }
      // The late answer to an earlier question (one that was sent again,
      // or timed out) is not this one's: it is dropped and the wait goes on.
      if (!stale_answer(*reply, address, index)) return true;
    }
    timeval real_now;
    gettimeofday(&real_now, nullptr);
    // Example: with query_timeout 1, the query gives up only after 1000 ms on the deadline clock
    // and 100 ms of wall time.
    if (elapsed_ms(start) > limit_ms &&
        dulo_TimevalDurationSeconds(real_now, real_start) * 1000.0 > kQueryFloorMs) {
      error("%s", texts[2]);
      return false;
    }
    if (reads % kReadsPerResend == 0 && !send_usbmac_command(address, kQuery, index, 0)) {
      error("%s", texts[1]);
      return false;
    }
  }
}

bool dulo_LUDL_USBMAC6000::ludl_axis_moving(int axis, bool *moving) {
  Reply reply;
  if (!query(kMotionStatusAddress, kMotionStatusIndex, kMovingTexts, &reply)) return false;
  *moving = dulo_ludl::axis_moving(reply.field[3], axis);
  return true;
}

bool dulo_LUDL_USBMAC6000::ludl_axis_position(int axis, int *position) {
  Reply reply;
  // A position query is addressed to the axis number itself.
  if (!query(static_cast<unsigned>(axis), kPositionIndex, kPositionTexts, &reply)) return false;
  // query() accepts replies too short to classify, so this check still rejects a reply that is not
  // a position answer.
  if (reply.field[1] != static_cast<int>(kQuery) ||
      reply.field[2] != static_cast<int>(kPositionIndex)) {
    error("dulo_LUDL_USBMAC6000::ludl_axis_position(): Bad command or index in report");
    return false;
  }
  *position = reply.field[3];
  return true;
}

// ---- Moving and centring.

bool dulo_LUDL_USBMAC6000::move_axis_to_position(int axis, int position) {
  // Only axes 1 and 2 exist; any other axis fails without a message.
  if (!has_device() || axis < 1 || axis > 2) return false;
  const int a = axis - 1;
  // A second request for the same target sends nothing, even if the axis has not yet arrived.
  if (axis_has_target[a] && axis_target[a] == position) return true;
  if (!send_usbmac_command(static_cast<unsigned>(axis), kMotion, 0, position)) {
    error("dulo_LUDL_USBMAC6000::move_axis_to_position(): Could not send command");
    return false;
  }
  // The target is kept before motion is seen, so mainloop can copy it into values[a] once the axis
  // stops.
  axis_target[a] = position;
  axis_has_target[a] = true;
  const timeval start = dulo_deadline_now();
  // Each pass is a full query, with no sleep between passes, for up to 2 s.
  while (elapsed_ms(start) < kMoveStartWaitMs) {
    bool moving = false;
    if (ludl_axis_moving(axis, &moving) && moving) {
      axis_moving[a] = true;
      return true;
    }
  }
  // Never seen moving: a short move may be over before the first query.
  // An axis that is at the target got there; one that is not is stuck.
  int at = 0;
  // Once the command was sent the call returns true whether or not the position matched; values[a]
  // changes only on a match.
  if (ludl_axis_position(axis, &at) && at == position) values[a] = position;
  return true;
}

bool dulo_LUDL_USBMAC6000::wait_for_centre(int axis) {
  // Centring is seen to start (an axis already at its centre may never be
  // seen moving: after 2 s it counts as started), then to end within
  // `centre_timeout`.
  const char *name = axis == 1 ? "X" : "Y";
  const timeval start = dulo_deadline_now();
  bool seen_moving = false;
  while (true) {
    bool moving = false;
    if (!ludl_axis_moving(axis, &moving)) return false;
    if (moving) seen_moving = true;
    // Example: an axis that still reports not moving at 2.1 s, never seen moving, counts as
    // centred.
    if (!moving && (seen_moving || elapsed_ms(start) >= kMoveStartWaitMs)) return true;
    if (elapsed_ms(start) > settings_.centre_timeout * 1000.0) {
      error("dulo_LUDL_USBMAC6000::recenter(): %s-axis did not reach its center within %lg s",
            name, settings_.centre_timeout);
      return false;
    }
    dulo_SleepMsecs(kCentrePollMs);
  }
}

bool dulo_LUDL_USBMAC6000::recenter() {
  static const char *const kStartFailed[2] = {
      "dulo_LUDL_USBMAC6000::recenter(): Could not send command 1",
      "dulo_LUDL_USBMAC6000::recenter(): Could not send command 3"};
  static const char *const kSetFailed[2] = {
      "dulo_LUDL_USBMAC6000::recenter(): Could not send command 2",
      "dulo_LUDL_USBMAC6000::recenter(): Could not send command 4"};
  static const char *const kWaiting[2] = {
      "dulo_LUDL_USBMAC6000::recenter(): Waiting for X-axis center",
      "dulo_LUDL_USBMAC6000::recenter(): Waiting for Y-axis center"};
  // Axes are centred in order and the first failure returns, so axis 2 is never started if axis 1
  // fails.
  for (int axis = 1; axis <= 2; ++axis) {
    const int a = axis - 1;
    if (!send_usbmac_command(static_cast<unsigned>(axis), kMotion, kCentreIndex, kCentreSpeed)) {
      error("%s", kStartFailed[a]);
      return false;
    }
    std::printf("%s\n", kWaiting[a]);
    std::fflush(stdout);
    // The wait and discard come before polling, so early replies do not reach wait_for_centre().
    dulo_SleepMsecs(500);
    discard_input();
    if (!wait_for_centre(axis)) return false;
    // After centring, the axis's position register is set to its centre value, which is also
    // recorded as its target channel.
    if (!send_usbmac_command(static_cast<unsigned>(axis), kSet, kPositionIndex, kCentre[a])) {
      error("%s", kSetFailed[a]);
      return false;
    }
    values[a] = kCentre[a];
  }
  return true;
}

// ---- The loop.

void dulo_LUDL_USBMAC6000::mainloop() {
  // The server is serviced before, between and after the blocking queries so that the network is
  // not left waiting through a whole pass.
  dulo_Analog::server_mainloop();
  if (!has_device()) return;
  for (int axis = 1; axis <= 2; ++axis) {
    const int a = axis - 1;
    // Starting at true means a failed status query leaves axis_moving set, and the axis is asked
    // again next pass.
    bool moving = true;
    if (axis_moving[a] && ludl_axis_moving(axis, &moving) && !moving) {
      values[a] = axis_target[a];
      axis_moving[a] = false;
    }
  }
  for (int axis = 1; axis <= 2; ++axis) {
    int position = 0;
    // A failed position query keeps the previous value of channels 2 and 3.
    if (ludl_axis_position(axis, &position)) values[axis + 1] = position;
  }
  dulo_Analog::server_mainloop();
  // The timestamp is taken after both polls, and both report paths copy it into report_time.
  gettimeofday(&timestamp, nullptr);
  report_changes(dulo_CONNECTION_RELIABLE);
  dulo_Analog::server_mainloop();
}

// ---- Reports and requests.

int dulo_LUDL_USBMAC6000::report_changes(dulo_uint32 class_of_service) {
  dulo_Analog::report_time = timestamp;
  return dulo_Analog::report_changes(class_of_service, dulo_zero_time());
}

int dulo_LUDL_USBMAC6000::report(dulo_uint32 class_of_service) {
  dulo_Analog::report_time = timestamp;
  return dulo_Analog::report(class_of_service, dulo_zero_time());
}

void dulo_LUDL_USBMAC6000::move_channel(int channel, double value) {
  int64_t position = 0;
  // The value becomes a 32-bit integer position; one the helper refuses is reported as an error
  // and the axis is not moved. Output channel 0 drives axis 1 and channel 1 drives axis 2.
  if (!dulo_scaled_integer(value, 1.0, INT32_MIN, INT32_MAX, &position)) {
    char message[dulo_MAX_TEXT_LEN];
    std::snprintf(message, sizeof message,
                  "dulo_LUDL_USBMAC6000::move_axis_to_position(): Position %lg for axis %d "
                  "cannot be sent, not moved",
                  value, channel + 1);
    dulo_Analog::send_text_message(message, dulo_Analog::report_time, dulo_TEXT_ERROR, 0);
    return;
  }
  move_axis_to_position(channel + 1, static_cast<int>(position));
}

void dulo_LUDL_USBMAC6000::report_all() { report(dulo_CONNECTION_RELIABLE); }

// ---- Configuration entry.

namespace {

// Defaults: port "usb", query time-out 1 s, centring time-out 60 s; do_recenter has no default.
dulo_DeviceRegistration ludl_registration(
    "dulo_LUDL_USBMAC6000",
    {dulo_arg_bool("do_recenter"), dulo_arg_text("port").or_default("usb"),
     dulo_arg_double("query_timeout").or_default("1"),
     dulo_arg_double("centre_timeout").or_default("60")},
    [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
      dulo_LUDL_Settings s;
      s.query_timeout = a.real("query_timeout");
      s.centre_timeout = a.real("centre_timeout");
      // The negated tests also refuse NaN, which fails every comparison.
      if (!(s.query_timeout > 0) || !(s.centre_timeout > 0)) {
        dulo_diagnostic("dulo_LUDL_USBMAC6000: %s: the time-outs must be above 0 seconds\n",
                        a.where().c_str());
        return nullptr;
      }
      // On allocation failure new(nothrow) yields null, and casting null keeps it null, so the
      // registry sees the same failure as for bad time-outs.
      dulo_LUDL_USBMAC6000 *stage = new (std::nothrow)
          dulo_LUDL_USBMAC6000(a.name(), c, a.flag("do_recenter"), a.text("port"), s);
      // The object is two devices; the server keeps it as its analog part.
      return static_cast<dulo_Analog *>(stage);
    });

}  // namespace
