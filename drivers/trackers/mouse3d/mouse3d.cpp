/*
 * Drives the ultrasonic 3D mouse over a serial line. reset() writes "*R", waits, flushes and logs
 * any late bytes, runs the self-test, prints one line per test, and sets the filtering count when
 * asked to. It then leaves the device syncing, or failed at the first step that goes wrong. Each
 * syncing pass of mainloop() sends one demand; get_report() reads and decodes the 16-byte record
 * with the protocol functions, keeps the old pose when the record has none, and reports button
 * changes. The registration builds the driver from its configuration line.
 */
#include "drivers/trackers/mouse3d/mouse3d.h"

#include <cctype>
#include <cstdio>
#include <new>
#include <string>

#include "foundation/diagnostics.h"
#include "foundation/serial_port.h"
#include "foundation/time_seam.h"
#include "foundation/time_value.h"
#include "core/device_registry.h"

using namespace dulo_mouse3d;

namespace {

// Pauses in milliseconds. The reset pause is used twice, once on each side of the flush that
// follows "*R".
constexpr int kResetPause = 2000;      // ms after "*R", and again before reading
constexpr int kSelfTestWait = 1000;    // ms for the self-test answer
constexpr int kFilterPause = 1000;     // ms after the filtering command
constexpr double kRecordWait = 2000;   // ms for a record
// Size of the buffer that takes whatever the mouse sends after a reset. A burst longer than this
// is left on the line for the flush that follows.
constexpr int kAfterResetRead = 80;

}  // namespace

dulo_Tracker_3DMouse::dulo_Tracker_3DMouse(const char *name, dulo_Connection *c,
                                           const char *port, long baud, int count)
    : dulo_Tracker_Serial(name, c, port, baud), dulo_Button_Filter(name, c),
      filtering_count(count) {
  // Five buttons, set before clear_values(), which zeroes exactly that many states.
  button_count = kButtons;
  clear_values();
}

void dulo_Tracker_3DMouse::clear_values() {
  for (int i = 0; i < kButtons; ++i) {
    button_states[i] = 0;
    previous_button_states[i] = 0;
  }
}

// The registration limits the count to 0 ... 255, so the cast to uint8_t loses nothing for a
// configured value. A write that returns any length other than the command's fails the device.
bool dulo_Tracker_3DMouse::set_filtering_count(int count) {
  const std::string command = filtering_command(static_cast<uint8_t>(count));
  if (write_port(reinterpret_cast<const unsigned char *>(command.data()), command.size()) !=
      static_cast<int>(command.size())) {
    dulo_perror("  3DMouse write filtering count failed");
    state = dulo_TRACKER_FAIL;
    return false;
  }
  dulo_SleepMsecs(kFilterPause);
  return true;
}

// Runs the steps in order. Each failing step sets the failed state and returns at once, so the
// later commands are never written.
void dulo_Tracker_3DMouse::reset() {
  clear_values();
  std::printf("Resetting the 3DMouse...\n");
  // "*R" is two bytes; anything other than 2 written counts as a failure.
  if (write_port(kResetCommand) != 2) {
    dulo_perror("3DMouse: Failed writing to 3DMouse");
    state = dulo_TRACKER_FAIL;
    return;
  }
  std::printf(".");
  std::fflush(stdout);
  dulo_SleepMsecs(kResetPause);
  std::printf("\n");
  // Flush, wait again, then read what arrived during the wait. Those bytes are only logged, then
  // flushed, so that they are not read as the start of the self-test answer.
  serial_line().flush_input();
  dulo_SleepMsecs(kResetPause);
  unsigned char bytes[kAfterResetRead];
  int got = dulo_read_available_characters(port_fd, bytes, sizeof bytes);
  if (got > 0) {
    dulo_diagnostic("Got >=%d characters after reset\n", got);
    for (int i = 0; i < got; ++i) {
      if (std::isprint(bytes[i])) {
        dulo_diagnostic("%c", bytes[i]);
      } else {
        dulo_diagnostic("[0x%02X]", bytes[i]);
      }
    }
    dulo_diagnostic("\n");
    serial_line().flush_input();
  }

  if (write_port(kSelfTestCommand) != 2) {
    dulo_perror("  3DMouse write failed");
    state = dulo_TRACKER_FAIL;
    return;
  }
  // Zeroed first, so a byte that is never read holds no set test bit.
  unsigned char answer[kSelfTestLength] = {0, 0};
  got = serial_line().read_answer(answer, kSelfTestLength, kSelfTestWait);
  // Only a whole answer is judged: fewer bytes would leave old ones to
  // decide.
  if (got != kSelfTestLength) {
    // A negative result, a read error, is printed as 0 bytes.
    dulo_diagnostic("  Got %d of 5 characters for status\n", got < 0 ? 0 : got);
    dulo_diagnostic("Bad status report from 3DMouse, retrying reset\n");
    state = dulo_TRACKER_FAIL;
    return;
  }
  // Every table line is printed, failing or not, before the pass and fail decision is made.
  for (const SelfTest &t : kSelfTestTable) {
    std::printf("%s%s", t.label, (answer[t.byte] & t.mask) != 0 ? "success\n" : "fail\n");
  }
  if (!self_test_passed(answer)) {
    dulo_diagnostic("Bad status report from 3DMouse, retrying reset\n");
    state = dulo_TRACKER_FAIL;
    return;
  }
  std::printf("3DMouse gives status (this is good)\n");
  // The default count of 1 sends no command. Any larger count gets its own 1 s pause in
  // set_filtering_count and then one more here.
  if (filtering_count > 1) {
    if (!set_filtering_count(filtering_count)) return;
    dulo_SleepMsecs(kFilterPause);
  }
  std::printf("Reset Completed (this is good)\n");
  std::fflush(stdout);
  // Starts with nothing pending, so the first demand does not flush the line.
  record_bytes = 0;
  state = dulo_TRACKER_SYNCING;
}

int dulo_Tracker_3DMouse::get_report() {
  // Partial and awaiting-station states are not read from the line. They send the button changes,
  // move to syncing and return 1, so mainloop sends the pose that is already held.
  if (state != dulo_TRACKER_SYNCING) {
    dulo_Button_Filter::report_changes();
    state = dulo_TRACKER_SYNCING;
    return 1;
  }
  // The rest of a record that did not come whole may still arrive: drop
  // it, so that it is not taken for the start of the next one.
  if (record_bytes != 0) {
    record_bytes = 0;
    serial_line().flush_input();
  }
  if (write_port(kDemandCommand) != 2) {
    dulo_perror("  3DMouse write command failed");
    state = dulo_TRACKER_RESETTING;
    return 0;
  }
  // Waits up to 2000 ms for the whole 16 bytes. A negative result means the line is gone, and the
  // device goes to resetting.
  const int got = serial_line().read_answer(record, kRecordLength, kRecordWait);
  if (got < 0) {
    dulo_perror("  3DMouse read failed (disconnected)");
    state = dulo_TRACKER_RESETTING;
    return 0;
  }
  if (got < kRecordLength) {
    record_bytes = got;  // dropped; the next demand flushes the line first
    return 0;
  }
  record_bytes = 0;

  timeval now;
  gettimeofday(&now, nullptr);
  const Record r = decode_record(record);
  // Only a record without the no-pose bit moves the pose. The buttons are taken from every whole
  // record.
  if (r.pose_valid) {
    for (int i = 0; i < 3; ++i) position[i] = r.position[i];
    for (int i = 0; i < 4; ++i) orientation[i] = r.orientation[i];
  }
  // The class has two report_time members, one from each base; both get the same time.
  dulo_Tracker::report_time = now;
  dulo_Button::report_time = now;
  for (int i = 0; i < kButtons; ++i) button_states[i] = r.buttons[i];
  dulo_Button_Filter::report_changes();
  state = dulo_TRACKER_SYNCING;
  return 1;
}

// The failure line is written only once per run of failed passes, because failure_noted_ is
// cleared on the first pass in any other state. While failed or resetting, this method does not
// call server_mainloop() itself.
void dulo_Tracker_3DMouse::mainloop() {
  if (state == dulo_TRACKER_FAIL) {
    if (!failure_noted_) {
      dulo_diagnostic(
          "3DMouse failed, trying to reset (Try power cycle if more than 4 attempts made)\n");
      failure_noted_ = true;
    }
    dulo_Tracker_Serial::mainloop();  // the paced reopen
    return;
  }
  failure_noted_ = false;
  if (state == dulo_TRACKER_RESETTING) {
    dulo_Tracker_Serial::mainloop();
    return;
  }
  server_mainloop();
  if (state == dulo_TRACKER_SYNCING || state == dulo_TRACKER_PARTIAL ||
      state == dulo_TRACKER_AWAITING_STATION) {
    if (get_report() == 1) send_report();
    return;
  }
  dulo_diagnostic("dulo_Tracker_3DMouse: Unknown mode (internal error)\n");
}

// ---- Configuration entry.

namespace {

// The count must be within 0 ... 255. With nothrow new, an allocation failure gives a null
// pointer, and the static_cast keeps it null.
dulo_DeviceRegistration mouse3d_registration(
    "dulo_Tracker_3DMouse",
    {dulo_arg_text("port"), dulo_arg_baud("baud"),
     dulo_arg_int("filtering_count", 0, 255)},
    [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
      dulo_Tracker_3DMouse *m = new (std::nothrow) dulo_Tracker_3DMouse(
          a.name(), c, a.text("port"), a.long_integer("baud"), a.integer("filtering_count"));
      // The object is two devices; the server keeps it as its tracker part.
      return static_cast<dulo_Tracker *>(m);
    });

}  // namespace
