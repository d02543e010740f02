/*
 * Drives an NDI Polaris over a serial line. start_up pulses RTS at 9600 baud, then sends COMM
 * (again after a RESET reply), moves to a higher rate, and sends INIT and IRATE. It then sets up
 * each tool from its .rom file and sends TSTART. Each tool that gets a handle is mapped in
 * sensor_of_block_ to its sensor index, in order, and get_report matches TX reply blocks to
 * sensors through that map. A failed line is closed and the whole start-up is retried after
 * kRetryMs, while a missing TX reply only delays the next poll. Commands are single lines ended by
 * CR, and replies are read up to CR into `reply`.
 */
#include "drivers/trackers/polaris/polaris.h"

#include <poll.h>
#include <time.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "foundation/diagnostics.h"
#include "foundation/serial_port.h"
#include "foundation/serial_speed.h"
#include "foundation/time_seam.h"
#include "foundation/time_value.h"
#include "core/device_registry.h"

using namespace dulo_polaris;

namespace {

constexpr int kRtsPause = 100;      // ms RTS is held, and after it
constexpr int kReopenPause = 100;   // ms before the port is reopened faster
constexpr double kRealFloorMs = 20; // real time a reply is waited for at least

dulo_Serial_Line::Settings default_settings() {
  dulo_Serial_Line::Settings s;
  s.baud = 9600;
  return s;
}

// Uses the monotonic clock in milliseconds, so a change of the wall clock cannot stretch or cut
// the floor.
double real_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

}  // namespace

dulo_Tracker_NDI_Polaris::dulo_Tracker_NDI_Polaris(const char *name, dulo_Connection *c,
                                                   const char *port, int numOfRigidBodies,
                                                   const char **rigidBodyNDIRomFileNames)
    : dulo_Tracker(name, c),
      line_(port, default_settings()),
      tool_count(numOfRigidBodies > 0 ? numOfRigidBodies : 0),
      port_path_(port != nullptr ? port : "") {
  // A missing names array or a null entry gives an empty file name. That file then fails to open,
  // and the tool is set up without a ROM upload.
  for (int i = 0; i < tool_count; ++i) {
    const char *f = rigidBodyNDIRomFileNames != nullptr ? rigidBodyNDIRomFileNames[i] : nullptr;
    files_.push_back(f != nullptr ? f : "");
  }
  // sensor_count is only overridden when at least one tool is configured.
  if (tool_count > 0) sensor_count = tool_count;
  started_ = start_up();
}

dulo_Tracker_NDI_Polaris::~dulo_Tracker_NDI_Polaris() = default;  // the line closes the port

// The retry time is now + kRetryMs. mainloop restarts only once that time has passed.
void dulo_Tracker_NDI_Polaris::schedule_retry() {
  line_.close();
  started_ = false;
  retry_pending_ = true;
  retry_at_ = dulo_TimevalSum(dulo_deadline_now(), dulo_MsecsTimeval(kRetryMs));
}

// The command text and the CR are written separately, and each must be written in full. A short
// write counts as failure.
int dulo_Tracker_NDI_Polaris::sendCommand(const char *command) {
  const size_t length = std::strlen(command);
  if (line_.write(command) != static_cast<int>(length) || line_.write("\r") != 1) {
    dulo_perror("dulo_Tracker_NDI_Polaris: cannot write a command");
    return -1;
  }
  // Wait for the bytes to leave; discarding them would lose the command.
  dulo_drain_output_buffer(port_fd);
  return 0;
}

// Reads one byte at a time until a CR and returns the length without the CR. It returns -1 on a
// read error, or once both the deadline and a 20 ms real-time floor have passed.
int dulo_Tracker_NDI_Polaris::readResponse(double timeout_ms) {
  const timeval deadline = dulo_TimevalSum(dulo_deadline_now(), dulo_MsecsTimeval(timeout_ms));
  const double real_floor = real_ms() + kRealFloorMs;
  size_t kept = 0;
  reply[0] = '\0';
  for (;;) {
    unsigned char byte = 0;
    const int got = dulo_read_available_characters(port_fd, &byte, 1);
    if (got < 0) return -1;
    if (got == 1) {
      if (byte == '\r') {
        reply[kept] = '\0';
        return static_cast<int>(kept);
      }
      // At most sizeof reply - 1 characters are kept, so the terminating NUL always fits.
      if (kept + 1 < sizeof reply) reply[kept++] = static_cast<char>(byte);
      continue;  // a longer reply is cut; its end is still looked for
    }
    const timeval now = dulo_deadline_now();
    const double left_ms = dulo_TimevalDurationSeconds(deadline, now) * 1000.0;
    const double floor_left = real_floor - real_ms();
    // Timing out needs both conditions, so even a very short deadline waits at least kRealFloorMs
    // of real time.
    if (!dulo_TimevalGreater(deadline, now) && floor_left <= 0) {
      reply[kept] = '\0';
      return -1;
    }
    double wait = dulo_scaled_msecs(left_ms > 0 ? left_ms : 0);
    if (floor_left > wait) wait = floor_left;
    pollfd p = {port_fd, POLLIN, 0};
    // Each poll waits 1 to 5 ms, so the deadline is checked often. A wait of 0.3 becomes 1, and a
    // wait of 40 becomes 5.
    poll(&p, 1, wait > 5 ? 5 : wait < 1 ? 1 : static_cast<int>(wait));
  }
}

bool dulo_Tracker_NDI_Polaris::exchange(const char *command, double timeout_ms) {
  line_.flush_input();  // a late reply to an earlier command is not this one's
  if (sendCommand(command) != 0) return false;
  if (readResponse(timeout_ms) < 0) {
    dulo_diagnostic("dulo_Tracker_NDI_Polaris: no reply to \"%s\"\n", command);
    return false;
  }
  return true;
}

// Any failure here leaves the port closed, and start_up detects this by checking port_fd after the
// call.
void dulo_Tracker_NDI_Polaris::switchToHigherBaudRate(const char *port) {
  (void)port;  // the line reopens its own path
  dulo_diagnostic(
      "dulo_Tracker_NDI_Polaris: Switching NDI to higher baud rate, and then reopening com port "
      "at higher rate...");
  dulo_SleepMsecs(kReopenPause);
  if (!line_.open()) return;
  if (dulo_set_any_baud(port_fd, kHighBaud) != 0) {
    line_.close();
    return;
  }
  dulo_diagnostic("done\n");
}

bool dulo_Tracker_NDI_Polaris::start_up() {
  retry_pending_ = false;
  // The sensor map is rebuilt on every start, so a retry does not append tools twice.
  sensor_of_block_.clear();
  if (!line_.open()) {
    dulo_diagnostic("dulo_Tracker_NDI_Polaris: Can't open serial port: %s\n", port_path_.c_str());
    schedule_retry();
    return false;
  }
  std::printf("connected to NDI Polaris at default 9600 baud on device:%s.\n", port_path_.c_str());
  dulo_set_rts(port_fd);  // a line without modem control (a pseudo-terminal) refuses it
  dulo_SleepMsecs(kRtsPause);
  dulo_clear_rts(port_fd);
  std::printf("done\n");
  std::fflush(stdout);
  dulo_SleepMsecs(kRtsPause);
  line_.flush_input();

  // The device announces "RESET" after the RTS pulse and answers the first
  // command with it; the command is then sent again.
  if (!exchange(kComm)) {
    schedule_retry();
    return false;
  }
  // COMM is sent a second time only when the first reply was RESET.
  if (reply_is(reply, "RESET") && !exchange(kComm)) {
    schedule_retry();
    return false;
  }
  switchToHigherBaudRate(port_path_.c_str());
  if (port_fd < 0 || !exchange(kInit) || !exchange(kIrate)) {
    schedule_retry();
    return false;
  }
  // A tool without a handle gets no entry, so reply block k maps to the k-th tool that succeeded.
  // For example, if tool 1 of tools 0, 1 and 2 fails, the map is {0, 2}.
  for (int i = 0; i < tool_count; ++i) {
    const int handle = setupOneTool(files_[static_cast<size_t>(i)].c_str());
    // setupOneTool closes the line only when the device stopped answering, and that calls for a
    // full restart.
    if (port_fd < 0) {
      schedule_retry();
      return false;
    }
    if (handle < 1) {
      dulo_diagnostic("dulo_Tracker_NDI_Polaris: tool %s didn't init properly!\n",
                      files_[static_cast<size_t>(i)].c_str());
      continue;
    }
    sensor_of_block_.push_back(i);
  }
  if (!exchange(kTstart)) {
    schedule_retry();
    return false;
  }
  return true;
}

int dulo_Tracker_NDI_Polaris::convertBinaryFileToAsciiEncodedHex(const char *file,
                                                                  std::string *out) {
  FILE *f = std::fopen(file, "rb");
  if (f == nullptr) {
    dulo_diagnostic("dulo_Tracker_NDI_Polaris: can't open NDI .rom file %s\n", file);
    return -1;
  }
  // One byte more than the largest file tells a file that is too long.
  std::string bytes(kMaxRomBytes + 1, '\0');
  const size_t got = std::fread(&bytes[0], 1, bytes.size(), f);
  const bool failed = std::ferror(f) != 0;
  long size = static_cast<long>(got);
  // The real size is looked up only for the message. If the seek fails, the size stays at
  // kMaxRomBytes + 1.
  if (got > kMaxRomBytes && std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
  std::fclose(f);
  if (failed) {
    dulo_diagnostic("dulo_Tracker_NDI_Polaris: error while reading .rom file!\n");
    return -1;
  }
  if (got > kMaxRomBytes) {
    dulo_diagnostic(
        "dulo_Tracker_NDI_Polaris: file is %ld bytes long - which is larger than expected NDI "
        "ROM file size of %d bytes.\n",
        size, static_cast<int>(kMaxRomBytes));
    return -1;
  }
  bytes.resize(got);
  *out = rom_to_hex(bytes);
  // Returns the number of digit pairs in the hex text, which is the byte count if each byte
  // becomes two digits.
  return static_cast<int>(out->size() / 2);
}

// Sends PHRQ to get a handle, then PVWR chunks if the .rom file could be read, then PINIT and
// PENA. A reply it cannot use returns -1 with the line still open, while a missing reply also
// closes the line.
int dulo_Tracker_NDI_Polaris::setupOneTool(const char *file) {
  if (!exchange(kPhrq)) {
    line_.close();  // no answer: the device is gone
    return -1;
  }
  unsigned handle = 0;
  if (!parse_handle(reply, &handle)) return -1;
  std::string hex;
  if (convertBinaryFileToAsciiEncodedHex(file, &hex) >= 0) {
    for (const std::string &command : pvwr_commands(handle, hex)) {
      if (!exchange(command.c_str())) {
        line_.close();
        return -1;
      }
    }
  }
  if (!exchange(pinit_command(handle).c_str())) {
    line_.close();
    return -1;
  }
  // An ERROR reply to PINIT skips only this tool. The line stays open for the remaining tools.
  if (reply_is(reply, "ERROR")) return -1;
  if (!exchange(pena_command(handle).c_str())) {
    line_.close();
    return -1;
  }
  return static_cast<int>(handle);
}

void dulo_Tracker_NDI_Polaris::mainloop() {
  if (!started_) {
    // A start-up that failed is tried again only after its scheduled time.
    if (retry_pending_ && dulo_TimevalGreater(dulo_deadline_now(), retry_at_)) {
      started_ = start_up();
    }
  } else {
    get_report();
  }
  server_mainloop();
}

int dulo_Tracker_NDI_Polaris::get_report() {
  // A missed TX reply leaves started_ true with a retry pending, so polling resumes after the
  // pause without a full start-up.
  if (retry_pending_) {
    if (!dulo_TimevalGreater(dulo_deadline_now(), retry_at_)) return 0;
    retry_pending_ = false;
  }
  // Every tool in this reply gets the same report time.
  gettimeofday(&report_time, nullptr);  // one time for every tool of the reply
  line_.flush_input();
  if (sendCommand(kTx) != 0) {
    // The line itself failed (an adapter pulled out): start over.
    dulo_diagnostic("dulo_Tracker_NDI_Polaris: starting up again in %.0f ms\n", kRetryMs);
    schedule_retry();
    return 0;
  }
  if (readResponse(kTxReplyMs) < 0) {
    dulo_diagnostic("dulo_Tracker_NDI_Polaris: no reply to TX; asking again in %.0f ms\n",
                    kRetryMs);
    retry_pending_ = true;
    retry_at_ = dulo_TimevalSum(dulo_deadline_now(), dulo_MsecsTimeval(kRetryMs));
    return 0;
  }
  // One block is expected per tool that has a handle.
  if (!parse_tx_reply(reply, static_cast<int>(sensor_of_block_.size()), &poses_)) {
    dulo_diagnostic("dulo_Tracker_NDI_Polaris: damaged TX reply dropped\n");
    return 0;
  }
  int reported = 0;
  for (size_t k = 0; k < poses_.size(); ++k) {
    // Tools the device does not see are skipped. The result is 1 if any tool was reported.
    if (!poses_[k].visible) continue;
    sensor_index = sensor_of_block_[k];
    for (int i = 0; i < 3; ++i) position[i] = poses_[k].position[i];
    for (int i = 0; i < 4; ++i) orientation[i] = poses_[k].orientation[i];
    send_report();
    reported = 1;
  }
  return reported;
}

int dulo_Tracker_NDI_Polaris::send_report(dulo_uint32 class_of_service) {
  // Without a connection the pose is not sent, and the call still returns success.
  if (connection == nullptr) return 0;
  const int r = dulo_Tracker::send_report(class_of_service);
  if (r != 0) dulo_diagnostic("dulo_Tracker_NDI_Polaris: cannot write message: tossing\n");
  return r;
}

// ---- Configuration entry.

namespace {

// At least one .rom file is required, and the number of files sets the number of tools and
// sensors.
dulo_DeviceRegistration polaris_registration(
    "dulo_Tracker_NDI_Polaris", {dulo_arg_text("port"), dulo_arg_rest("rom_file")},
    [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
      const std::vector<std::string> &files = a.rest();
      if (files.empty()) {
        dulo_diagnostic("%s: dulo_Tracker_NDI_Polaris: at least one tool (.rom) file is needed\n",
                        a.where().c_str());
        return nullptr;
      }
      std::vector<const char *> names;
      for (const std::string &f : files) names.push_back(f.c_str());
      return new (std::nothrow) dulo_Tracker_NDI_Polaris(
          a.name(), c, a.text("port"), static_cast<int>(names.size()), names.data());
    });

}  // namespace
