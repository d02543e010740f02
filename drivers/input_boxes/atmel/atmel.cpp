/*
 * Serves an Atmel register board as both an analog input device and an analog output device.
 * Create opens the port, waits for the board to show life, sizes both servers and reads each
 * readable register once. mainloop does nothing until the board is set up, and it touches the
 * serial line only while a client is connected. The first connected pass sends an initial report
 * and moves the status to kRunning. Every connected pass then runs mainloop_serial_io, which
 * checks the line, writes or reads each channel and mirrors the values into output_values, then
 * reports.
 */
#include "drivers/input_boxes/atmel/atmel.h"

#include <errno.h>
#include <poll.h>
#include <termios.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "drivers/input_boxes/atmel/atmel_commands.h"
#include "foundation/diagnostics.h"
#include "foundation/time_seam.h"
#include "foundation/time_value.h"
#include "core/device_registry.h"

namespace {

constexpr double kConnectWaitMs = 5000;
constexpr double kAliveWaitMs = 3000;
// Check_Serial_Alive probes the line at most once per this many microseconds of the deadline
// clock.
constexpr uint64_t kAliveEveryUsec = 1000000;

// Waits for the descriptor to become readable for `ms` on the time seam.
// 1 readable, 0 not, -1 error.
int wait_readable(int fd, double ms) {
  pollfd p = {fd, POLLIN, 0};
  int r;
  do {
    // The extra 1 ms keeps a small scaled wait from truncating to 0, which would make poll return
    // at once. A retry after EINTR starts the full wait again.
    r = ::poll(&p, 1, static_cast<int>(dulo_scaled_msecs(ms)) + 1);
  } while (r < 0 && errno == EINTR);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

}  // namespace

dulo_Atmel *dulo_Atmel::Create(const char *name, dulo_Connection *c, const char *port, int baud,
                               int channels, const std::vector<int> &modes) {
  // This is only a warning, because openPort itself runs any rate other than 38400 at 9600.
  if (baud != 9600 && baud != 38400) {
    dulo_diagnostic("dulo_Atmel: %d Bd is not available; using 9600 Bd\n", baud);
  }
  termios saved;
  const int fd = openPort(port, baud, &saved);
  if (fd == -1) {
    dulo_diagnostic("dulo_Atmel: can't Open serial port\n");
    return nullptr;
  }
  // The board must send something within 5 s of scaled time; silence counts as not connected.
  const int ready = wait_readable(fd, kConnectWaitMs);
  if (ready == 0) {
    std::printf("Atmel not connected to the specified port.\nConnect and try again.\n");
    std::fflush(stdout);
    closePort(fd, &saved);
    return nullptr;
  }
  if (ready < 0) {
    std::printf("Error while checking if Atmel is connected.\nError: %s (%i)\n", std::strerror(errno),
                errno);
    std::fflush(stdout);
    closePort(fd, &saved);
    return nullptr;
  }
  std::printf("Atmel started.\n\n");
  std::fflush(stdout);
  // nothrow new lets an allocation failure close the port and return null instead of throwing.
  dulo_Atmel *self = new (std::nothrow) dulo_Atmel(name, c, fd);
  if (self == nullptr) {
    closePort(fd, &saved);
    return nullptr;
  }
  // This must be set before the delete below, since the destructor restores the port from
  // saved_settings_.
  self->saved_settings_ = saved;
  // A negative count is refused first, and both servers must accept exactly `channels`. The delete
  // runs the destructor, which closes the port.
  if (channels < 0 || self->dulo_Analog_Server::setNumChannels(channels) != channels ||
      self->dulo_Analog_Output_Server::setNumChannels(channels) != channels) {
    dulo_diagnostic("dulo_Atmel: the requested number of channels is not available\n");
    delete self;
    return nullptr;
  }
  self->init_channel_mode(modes);
  self->atmel_status = kSetUp;
  return self;
}

dulo_Atmel::dulo_Atmel(const char *name, dulo_Connection *c, int fd)
    : dulo_Analog_Server(name, c, dulo_MAX_ANALOG_CHANNELS),
      dulo_Analog_Output_Server(name, c, dulo_MAX_ANALOG_OUTPUT_CHANNELS),
      board_fd(fd) {
  // report_time starts at construction. last_alive_check uses the deadline clock, so the first
  // probe comes a full second later.
  gettimeofday(&timestamp, nullptr);
  last_alive_check = dulo_deadline_now();
  dulo_Analog::report_time = timestamp;
}

dulo_Atmel::~dulo_Atmel() {
  if (board_fd != -1) closePort(board_fd, &saved_settings_);
}

void dulo_Atmel::init_channel_mode(const std::vector<int> &modes) {
  channel_modes.clear();
  for (int i = 0; i < output_count; ++i) {
    // Channels past the end of the mode list get mode 0, which means unused.
    const int mode = i < static_cast<int>(modes.size()) ? modes[i] : 0;
    channel_modes.push_back(mode);
    if (mode == kReadOnly || mode == kReadWrite) {
      const int v = getRegister(board_fd, i);
      if (v >= 0) {
        values[i] = v;
        output_values[i] = v;
        dulo_diagnostic("dulo_Atmel: i=%d val=%d\n", i, v);
        continue;
      }
      dulo_diagnostic("dulo_Atmel: init_channel_mode()\n  error reading out value: %i\n", v);
    }
    // -1 marks a channel that mainloop_serial_io skips: an unused channel, or a readable one whose
    // first read failed.
    values[i] = -1;
    output_values[i] = -1;
  }
}

void dulo_Atmel::board_lost() {
  dulo_diagnostic("dulo_Atmel: the board stopped answering; the server stops\n");
  // A set on_board_lost replaces the exit, so the caller decides what happens to the process.
  if (on_board_lost) {
    on_board_lost();
    return;
  }
  std::exit(1);
}

bool dulo_Atmel::Check_Serial_Alive() {
  const timeval now = dulo_deadline_now();
  if (dulo_TimevalDuration(now, last_alive_check) <= kAliveEveryUsec) return true;
  last_alive_check = now;
  // Flushing both directions first means only bytes that arrive after the flush count as a sign of
  // life. Nothing within 3 s of scaled time fails the check.
  tcflush(board_fd, TCIOFLUSH);
  if (wait_readable(board_fd, kAliveWaitMs) != 1) {
    dulo_diagnostic(
        "\nExiting...\ndulo_Atmel::Check_Serial_Alive: connection timed out after (sec,msec):%i,%i\n"
        "Killing Program!!!\n",
        3, 0);
    return false;
  }
  dulo_diagnostic("Connection still available...\n");
  return true;
}

void dulo_Atmel::mainloop_serial_io() {
  gettimeofday(&timestamp, nullptr);
  dulo_Analog::report_time = timestamp;
  if (!Check_Serial_Alive()) {
    board_lost();
    return;
  }
  // A requested output that differs from the channel's value is written; otherwise a readable
  // channel is read. v is a reference into values, so error codes replace the value that clients
  // see.
  for (int i = 0; i < output_count && i < static_cast<int>(channel_modes.size()); ++i) {
    const double o = output_values[i];
    double &v = values[i];
    if (o == -1) continue;
    const int mode = channel_modes[i];
    if (o != v) {
      if (mode != kReadWrite && mode != kWriteOnly) {
        v = -24;
        dulo_diagnostic("dulo_Atmel: mainloop_serial_io()\n  channel not writable\n");
      } else if (o < 0 || o > 255) {
        v = -23;
        dulo_diagnostic("dulo_Atmel: mainloop_serial_io()\n  value out of range\n");
      } else if (setRegister(board_fd, i, static_cast<int>(o)) == 1) {
        v = o;
        dulo_diagnostic("dulo_Atmel: mainloop_serial_io()\n  written down value, channel: %d\n", i);
      } else {
        v = -22;
        dulo_diagnostic("dulo_Atmel: mainloop_serial_io()\n  error writing down value, channel: %d\n",
                        i);
      }
    } else if (mode == kReadOnly || mode == kReadWrite) {
      const int r = getRegister(board_fd, i);
      if (r < 0) {
        dulo_diagnostic(
            "Channel read: i=%i val=%f\ndulo_Atmel: mainloop_serial_io()\n  error reading out value. "
            "channel=%d\n",
            i, v, i);
        v = -21;
      } else {
        v = r;
      }
    }
  }
  // Copying values back makes o equal v on the next pass. For example, after writing 42 both hold
  // 42, so the value is not written again. An error code also stays until a client asks for
  // something new.
  for (int i = 0; i < output_count; ++i) output_values[i] = values[i];
}

void dulo_Atmel::mainloop() {
  if (atmel_status == kNotSetUp) return;
  // The analog report carries as many channels as the output side has.
  channel_count = output_count;
  server_mainloop();
  dulo_Connection *c = connection;
  if (c == nullptr) return;
  c->mainloop();
  if (!c->connected()) return;  // no serial traffic without a client
  // The first connected pass reports the initial register values and pumps the connection before
  // any serial exchange.
  if (atmel_status == kSetUp) {
    dulo_Analog::report(dulo_CONNECTION_LOW_LATENCY, dulo_zero_time());
    std::printf("\nconnection received.\n");
    std::fflush(stdout);
    c->mainloop();
    atmel_status = kRunning;
    dulo_diagnostic("dulo_Atmel: mainloop()\n  new connection. status set to RUNNING\n");
  }
  mainloop_serial_io();
  dulo_Analog::report(dulo_CONNECTION_LOW_LATENCY, dulo_zero_time());
  c->mainloop();
}

namespace {

dulo_DeviceRegistration atmel_registration(
    "dulo_Atmel",
    {dulo_arg_text("port"), dulo_arg_baud("baud"), dulo_arg_int("channels"),
     dulo_arg_rest("modes")},
    [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
      std::vector<int> modes;
      for (const std::string &w : a.rest()) {
        char *end = nullptr;
        const long m = std::strtol(w.c_str(), &end, 10);
        // A word counts only when strtol consumes all of it, so "101x" or an empty word refuses
        // the whole configuration line.
        if (end == w.c_str() || *end != '\0') {
          dulo_diagnostic("%s: dulo_Atmel: mode '%s' is not a number\n", a.where().c_str(), w.c_str());
          return nullptr;
        }
        modes.push_back(static_cast<int>(m));
      }
      dulo_Atmel *board = dulo_Atmel::Create(a.name(), c, a.text("port"), a.integer("baud"),
                                             a.integer("channels"), modes);
      // The cast goes through dulo_Analog_Server to reach dulo_Analog; a null from Create stays
      // null.
      return static_cast<dulo_Analog *>(static_cast<dulo_Analog_Server *>(board));
    });

}  // namespace
