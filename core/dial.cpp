/*
 * Encodes and decodes the 16-byte "Dial Change" message, and builds the device base, an example
 * device and the client on that coding. A driver or the example server fills dial_deltas and calls
 * report_changes() or report(); both go through send(), which encodes each chosen dial, zeroes its
 * delta and packs the message on the connection. On the client side, handle_change is registered
 * for the same message type; it decodes each payload and passes the record to every registered
 * change handler. dial_deltas is the only state shared between the driver and send().
 */
#include "foundation/diagnostics.h"
#include "core/dial.h"

#include <sys/time.h>

#include <cstdio>

#include "core/report_schedule.h"
#include "foundation/buffer.h"
#include "foundation/time_seam.h"
#include "foundation/time_value.h"

namespace {
const char *kChangeType = "Dial Change";
}

// buf must hold 16 bytes, and the return is always 16. The test checks the result as big-endian
// dial, a zero int32 and the float64, so the zero lands in the padding slot.
dulo_int32 dulo_encode_dial_change(char *buf, dulo_int32 dial, dulo_float64 change) {
  char *cursor = buf;
  dulo_int32 left = 16;
  dulo_buffer(&cursor, &left, dial);
  dulo_buffer(&cursor, &left, static_cast<dulo_int32>(0));
  dulo_buffer(&cursor, &left, change);
  return 16;
}

// The length check comes before any read, so at most 16 bytes are read; for example a 15-byte
// payload returns -1. The padding is read and ignored.
int dulo_decode_dial_change(const char *buf, dulo_int32 len, _dulo_DIALCB *out) {
  if (buf == nullptr || len < 16) return -1;
  const char *cursor = buf;
  dulo_int32 dial;
  dulo_int32 padding;
  dulo_unbuffer(&cursor, &dial);
  dulo_unbuffer(&cursor, &padding);
  // The range check comes before out is written, so a refused dial (128 or -1) leaves out
  // untouched. report_time is never set here; the caller fills it.
  if (dial < 0 || dial >= dulo_MAX_DIALS) return -1;
  out->dial_index = dial;
  dulo_unbuffer(&cursor, &out->change);
  return 0;
}

// ---- the device base

dulo_Dial::dulo_Dial(const char *name, dulo_Connection *c) : dulo_BaseClass(name, c) {
  // No state to repeat on a ping, but the pong still answers it.
  if (init() == 0) add_ping_reporter(nullptr, nullptr);
}

dulo_Dial::~dulo_Dial() = default;

int dulo_Dial::register_types() {
  change_message_type = connection->register_message_type(kChangeType);
  return change_message_type >= 0 ? 0 : -1;
}

int dulo_Dial::send(bool all) {
  // Clamps a driver-set count to 0 .. dulo_MAX_DIALS, so 200 sends 128 dials and -3 sends none.
  int n = dial_count < 0 ? 0 : (dial_count > dulo_MAX_DIALS ? dulo_MAX_DIALS : dial_count);
  // Called once before the loop, so every message from one call carries the same report_time.
  dulo_refresh_report_time(&report_time, &auto_stamp_);
  int result = 0;
  for (int i = 0; i < n; ++i) {
    if (!all && dial_deltas[i] == 0) continue;
    char buf[16];
    dulo_encode_dial_change(buf, i, dial_deltas[i]);
    // The delta is zeroed whether or not packing succeeds, so a failed send drops that turn
    // instead of carrying it to the next report.
    dial_deltas[i] = 0;
    // A null connection or an unregistered type fails each dial, but the loop goes on, so every
    // chosen delta is still cleared.
    if (connection == nullptr || change_message_type < 0 ||
        connection->pack_message(sizeof buf, report_time, change_message_type, sender_id, buf,
                                 dulo_CONNECTION_RELIABLE) != 0) {
      result = -1;
    }
  }
  // Gives one diagnostic per call, however many dials failed.
  if (result != 0) {
    dulo_diagnostic("dulo_Dial: cannot write message from %s: tossing\n", device_name());
  }
  return result;
}

int dulo_Dial::report_changes() { return send(false); }

int dulo_Dial::report() { return send(true); }

// ---- the example server

dulo_Dial_Example_Server::dulo_Dial_Example_Server(const char *name, dulo_Connection *c,
                                                   int numdials, dulo_float64 spin_rate,
                                                   dulo_float64 update_rate)
    : dulo_Dial(name, c), spin_rate_(spin_rate), update_rate_(update_rate) {
  dial_count = numdials < 0 ? 0 : (numdials > dulo_MAX_DIALS ? dulo_MAX_DIALS : numdials);
}

void dulo_Dial_Example_Server::mainloop() {
  server_mainloop();
  if (update_rate_ <= 0) return;
  const double interval = dulo_report_interval_msecs(update_rate_);
  // next_update_ keeps the schedule across calls, and the method returns early until an update is
  // due.
  if (!dulo_report_due(&next_update_, interval, dulo_deadline_now())) return;
  // Overwrites rather than adds: with spin_rate 0.5 and update_rate 100, each dial gets 0.005
  // turns per update.
  for (int i = 0; i < dial_count; ++i) dial_deltas[i] = spin_rate_ / update_rate_;
  // Setting report_time here gives the messages the current time.
  gettimeofday(&report_time, nullptr);
  report_changes();
}

// ---- the client

dulo_Dial_Remote::dulo_Dial_Remote(const char *name, dulo_Connection *c) : dulo_BaseClass(name, c) {
  // If init fails, no handler is registered, so this client never receives changes.
  if (init() != 0) return;
  register_autodeleted_handler(change_type_, handle_change, this, sender_id);
  ping_on_connect();
}

int dulo_Dial_Remote::register_types() {
  change_type_ = connection->register_message_type(kChangeType);
  return change_type_ >= 0 ? 0 : -1;
}

int dulo_Dial_Remote::register_change_handler(void *userdata, dulo_DIALCHANGEHANDLER handler) {
  return handlers_.register_handler(userdata, handler);
}

int dulo_Dial_Remote::unregister_change_handler(void *userdata, dulo_DIALCHANGEHANDLER handler) {
  return handlers_.unregister_handler(userdata, handler);
}

int dulo_Dial_Remote::handle_change(void *userdata, dulo_HANDLERPARAM p) {
  // userdata is the client passed at registration.
  auto *self = static_cast<dulo_Dial_Remote *>(userdata);
  _dulo_DIALCB info;
  if (dulo_decode_dial_change(p.buffer, p.payload_len, &info) != 0) {
    // Warns once per client; every malformed message is dropped before the handlers run.
    if (!self->warned_malformed_) {
      self->warned_malformed_ = true;
      dulo_diagnostic("dulo_Dial_Remote: dropped a malformed dial message from %s (%d bytes); "
                   "further ones are dropped silently\n",
                   self->device_name(), p.payload_len);
    }
    return 0;
  }
  // The payload carries no time, so the stamp comes from the message header.
  info.report_time = p.msg_time;
  self->handlers_.call_handlers(info);
  return 0;
}
