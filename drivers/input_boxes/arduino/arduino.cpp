/*
 * Drives an Arduino that streams its analog readings as text lines. reset() reopens the port,
 * waits out the board's restart, sends the channel request and takes the first character. From
 * then on get_report() alternates between SYNCING, which waits for a single byte, and READING,
 * which drains what has come, cuts the buffer at line feeds, parses each line into values and
 * reports the changes with a back-dated timestamp. mainloop turns the shared box loop and moves
 * the state to resetting once 2 s pass on the deadline clock without a character. A read error or
 * a line that does not parse sends a warning and resets at once.
 */
#include "drivers/input_boxes/arduino/arduino.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "foundation/diagnostics.h"
#include "foundation/time_seam.h"
#include "foundation/time_value.h"
#include "core/device_registry.h"

using namespace dulo_arduino;

namespace {

// The loop's own watchdog is off: this box says more when it fires.
const dulo_Box_Loop_Style kLoopStyle = {"dulo_Streaming_Arduino", "Streaming_Arduino", 0};
// Two seconds in microseconds, compared against watchdog_mark on the deadline clock.
constexpr uint64_t kWatchdogUsec = 2000000;
constexpr double kRestartMs = 2100;      // the board restarts when the port opens
constexpr double kFirstCharMs = 10;

// Subtracts a rounded number of microseconds: 10 s 100 us less 250.4 us is 9999850 us in all, so 9
// s 999850 us.
timeval minus_usec(timeval t, double usec) {
  long long total = static_cast<long long>(t.tv_sec) * 1000000 + t.tv_usec -
                    static_cast<long long>(usec + 0.5);
  timeval r;
  r.tv_sec = static_cast<time_t>(total / 1000000);
  r.tv_usec = static_cast<suseconds_t>(total % 1000000);
  return r;
}

}  // namespace

dulo_Streaming_Arduino::dulo_Streaming_Arduino(const std::string &name, dulo_Connection *c,
                                               const std::string &port, int channels, int baud)
    : dulo_Serial_Analog(name.c_str(), c, port.c_str(), baud, 8, dulo_SER_PARITY_NONE, false),
      dulo_Button_Filter(name.c_str(), c),
      baud_(baud) {
  num_channels =
      dulo_box_limit_count("dulo_Streaming_Arduino", channels, kMaxChannels, "analog channels");
  // The analog count follows the count kept after clamping.
  channel_count = num_channels;
  dulo_box_begin(this);
}

void dulo_Streaming_Arduino::clear_values() {
  dulo_box_clear(this, num_channels);
}

int dulo_Streaming_Arduino::reset() {
  // Whatever the way here (the loop, a bad line, a bad read), a reset that
  // fails leaves the board resetting, so the next pass tries again.
  state = dulo_BOX_RESETTING;
  if (!reopen_port()) return -1;
  clear_values();
  // This pass blocks for 2.1 s, because opening the port restarts the board.
  dulo_SleepMsecs(kRestartMs);
  // Drops whatever the board sent while restarting, so the first character read answers the
  // request.
  serial_line().flush_input();
  line_buffer.clear();
  skipping_ = false;
  const std::string request = channel_request(num_channels);
  // A short write counts as a failure too.
  if (write_port(request.c_str()) != static_cast<int>(request.size())) {
    device_failed("dulo_Streaming_Arduino: Cannot write to the board");
    return -1;
  }
  unsigned char first = 0;
  const int got = serial_line().read_answer(&first, 1, kFirstCharMs);
  if (got < 0) {
    device_failed("dulo_Streaming_Arduino: Cannot read from the board");
    return -1;
  }
  // No character within 10 ms: a message and -1, with the state left at resetting for the next
  // pass.
  if (got == 0) {
    std::printf("dulo_Streaming_Arduino: Could not reset\n");
    std::fflush(stdout);
    return -1;
  }
  // A zero byte is never put in the buffer.
  if (first != 0) line_buffer.push_back(static_cast<char>(first));
  state = dulo_BOX_READING;
  dulo_box_mark_time(&timestamp, &watchdog_mark);
  return 0;
}

void dulo_Streaming_Arduino::fail_and_reset(const char *text) {
  send_text_message(text, timestamp, dulo_TEXT_WARNING, 0);
  if (connection != nullptr && connection->connected()) connection->flush_outgoing();
  reset();
}

int dulo_Streaming_Arduino::get_report() {
  // SYNCING takes a single byte; when none has come the call returns 0 and the watchdog keeps
  // counting.
  if (state == dulo_BOX_SYNCING) {
    unsigned char b = 0;
    int got = 0;
    if (serial_line().read_rest(&b, &got, 1) == dulo_Serial_Line::Rest::kError) {
      device_failed("dulo_Streaming_Arduino: Bad read");
      fail_and_reset("Bad read, resetting");
      return 0;
    }
    if (got == 1) {
      if (b != 0) line_buffer.push_back(static_cast<char>(b));
      state = dulo_BOX_READING;
      dulo_box_mark_time(&timestamp, &watchdog_mark);
    }
    if (state != dulo_BOX_READING) return 0;
  }
  timeval t;
  gettimeofday(&t, nullptr);
  unsigned char chunk[1023];
  int got = 0;
  // Drains up to 1023 bytes that have come.
  if (serial_line().read_rest(chunk, &got, sizeof chunk) == dulo_Serial_Line::Rest::kError) {
    device_failed("dulo_Streaming_Arduino: Bad read");
    fail_and_reset("Bad read, resetting");
    return 0;
  }
  // strnlen stops at the first zero byte, so anything after a zero in this chunk is not buffered.
  const size_t text = strnlen(reinterpret_cast<const char *>(chunk), static_cast<size_t>(got));
  line_buffer.append(reinterpret_cast<const char *>(chunk), text);

  size_t lf;
  while ((lf = line_buffer.find('\n')) != std::string::npos) {
    if (skipping_) {
      line_buffer.erase(0, lf + 1);
      skipping_ = false;
      continue;
    }
    const std::string line = line_buffer.substr(0, lf);
    double parsed[kMaxChannels] = {};
    const Parse p = parse_line(line, num_channels, parsed);
    // Values parsed before a fault are stored even though the line then causes a reset.
    for (int i = 0; i < p.parsed; ++i) values[i] = parsed[i];
    if (p.fault != Parse::kNone) {
      if (p.fault == Parse::kValue) {
        dulo_diagnostic("dulo_Streaming_Arduino: Can't parse %s for value %d\n", line.c_str(),
                        p.index);
      } else {
        dulo_diagnostic(
            "dulo_Streaming_Arduino: Can't read comma for value %d (value parsed was %ld)\n",
            p.index, p.last_value);
      }
      dulo_diagnostic(" Report was: %s\n", line_buffer.c_str());
      fail_and_reset("Bad value, resetting");
      return 0;
    }
    // Back-dates the read time by the time of line_buffer.size() characters, which at this point
    // counts this line, its line feed and all text read after it.
    timestamp = minus_usec(t, line_buffer.size() * usec_per_character(baud_));
    line_buffer.erase(0, lf + 1);
    report_changes(dulo_CONNECTION_LOW_LATENCY);
  }
  // More than kMaxLine characters without a line feed: the start of that line is lost, so the text
  // up to the next line feed is skipped as well.
  if (line_buffer.size() > kMaxLine) {
    dulo_diagnostic("dulo_Streaming_Arduino: %zu characters without a line feed dropped\n",
                    line_buffer.size());
    line_buffer.clear();
    skipping_ = true;
  }
  // A character came on this call or the one before: the watchdog counts
  // from here.
  dulo_box_mark_time(&timestamp, &watchdog_mark);
  // The next call waits again for a single byte before draining.
  state = dulo_BOX_SYNCING;
  return 1;
}

void dulo_Streaming_Arduino::mainloop() {
  server_mainloop();
  dulo_box_loop_turn(this, kLoopStyle);
  if ((state == dulo_BOX_SYNCING || state == dulo_BOX_READING) &&
      dulo_TimevalDuration(dulo_deadline_now(), watchdog_mark) > kWatchdogUsec) {
    timeval now;
    gettimeofday(&now, nullptr);
    dulo_diagnostic(
        "dulo_Streaming_Arduino failed to read... current_time=%ld:%ld, timestamp=%ld:%ld "
        "(resetting)\n",
        static_cast<long>(now.tv_sec), static_cast<long>(now.tv_usec),
        static_cast<long>(timestamp.tv_sec), static_cast<long>(timestamp.tv_usec));
    send_text_message("Too long since last report, resetting", now, dulo_TEXT_ERROR, 0);
    if (connection != nullptr && connection->connected()) connection->flush_outgoing();
    // The state becomes resetting here; no reset is called in this function.
    state = dulo_BOX_RESETTING;
  }
}

int dulo_Streaming_Arduino::report_changes(dulo_uint32 class_of_service) {
  return dulo_box_report_changes(this, class_of_service);
}

int dulo_Streaming_Arduino::report(dulo_uint32 class_of_service) {
  return dulo_box_report_all(this, class_of_service);
}

namespace {

dulo_DeviceRegistration arduino_registration(
    "dulo_Streaming_Arduino",
    {dulo_arg_text("port"), dulo_arg_int("channels"), dulo_arg_baud("baud")},
    [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
      // With nothrow a failed allocation gives null, which stays null through the cast; the board
      // is returned through its dulo_Analog base.
      auto *board = new (std::nothrow) dulo_Streaming_Arduino(
          a.name(), c, a.text("port"), a.integer("channels"), a.integer("baud"));
      return static_cast<dulo_Analog *>(board);
    });

}  // namespace
