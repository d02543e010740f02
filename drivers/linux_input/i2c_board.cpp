/*
 * Polls chips on an I2C bus as an analog device, following a BoardTable. The constructor opens the
 * bus and runs the table's register writes once. mainloop then polls at most once per
 * read_interval seconds: for each poll entry it selects the chip, reads six bytes, lets the
 * entry's decode turn them into three axes, and reports the changed channels. A failure to open or
 * configure leaves device_fd at -1, which keeps mainloop and poll away from the bus.
 */
#include "drivers/linux_input/i2c_board.h"

#include "foundation/diagnostics.h"
#include "foundation/time_seam.h"
#include "foundation/time_value.h"

dulo_I2C_Board::dulo_I2C_Board(const char *name, dulo_Connection *c, const char *path,
                               double read_interval_seconds, const dulo_input::BoardTable &table,
                               std::unique_ptr<dulo_input::I2CBus> bus)
    : dulo_Analog_Server(name, c, dulo_MAX_ANALOG_CHANNELS),
      read_interval(read_interval_seconds > 0 ? read_interval_seconds : 0),
      table_(table),
      bus_(std::move(bus)),
      path_(path == nullptr ? "" : path) {
  channel_count = kChannels;
  for (int i = 0; i < kChannels; ++i) values[i] = previous_values[i] = 0;
  if (bus_ == nullptr || bus_->open(path) != 0) {
    dulo_diagnostic(table_.open_message, path_.c_str());
    return;  // idle; nothing is written to a bus that did not open
  }
  device_fd = bus_->descriptor();
  // A failed configure has already closed the bus and set device_fd to -1, so the constructor
  // returns before the poll timer is started.
  if (configure() != 0) return;
  gettimeofday(&report_time, nullptr);
  poll_mark_ = dulo_deadline_now();
}

dulo_I2C_Board::~dulo_I2C_Board() { go_idle(); }

void dulo_I2C_Board::go_idle() {
  if (bus_ != nullptr) bus_->close();
  device_fd = -1;
}

int dulo_I2C_Board::configure() {
  for (int i = 0; i < table_.write_count; ++i) {
    const dulo_input::BoardWrite &w = table_.writes[i];
    bool ok = true;
    if (bus_->select(w.address) != 0) {
      dulo_diagnostic("%s", w.select_message);
      ok = false;
    } else if (bus_->write_register(w.reg, w.value) != 0) {
      ok = false;
    }
    // Either failure closes the bus, so the table's later writes are never tried.
    if (!ok) {
      dulo_diagnostic(w.failure_message, path_.c_str());
      go_idle();
      return -1;
    }
  }
  return 0;
}

int dulo_I2C_Board::poll() {
  if (device_fd < 0) return -1;
  for (int i = 0; i < table_.poll_count; ++i) {
    const dulo_input::BoardPoll &p = table_.polls[i];
    if (bus_->select(p.address) != 0) {
      dulo_diagnostic("%s", p.select_message);
      return -1;
    }
    uint8_t bytes[6] = {};
    // Any length other than 6 fails the whole poll. Channels set by earlier entries stay in values
    // but are not reported on this pass.
    if (bus_->read_block(p.command, bytes, 6) != 6) {
      dulo_diagnostic("%s\n", p.read_message);
      return -1;
    }
    double axes[3];
    p.decode(bytes, axes);
    for (int a = 0; a < 3; ++a) {
      const int channel = p.first_channel + a;
      // Axes outside the board's channels are dropped, so a table entry cannot write past values.
      if (channel >= 0 && channel < kChannels) values[channel] = axes[a];
    }
  }
  report_changes(dulo_CONNECTION_LOW_LATENCY, dulo_zero_time());
  return 0;
}

void dulo_I2C_Board::mainloop() {
  server_mainloop();
  if (device_fd < 0) return;
  const timeval now = dulo_deadline_now();
  // Timed from poll_mark_, which is set before each poll starts, so a slow poll does not push the
  // next one later.
  if (dulo_TimevalDurationSeconds(now, poll_mark_) < read_interval) return;
  poll_mark_ = now;
  gettimeofday(&report_time, nullptr);
  poll();
}
