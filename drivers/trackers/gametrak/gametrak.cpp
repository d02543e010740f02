/*
 * Turns six channels of another server's analog device into two string-end positions. The analog
 * change handler computes both positions and marks a new reading; mainloop then sends sensor 0 and
 * sensor 1 with that reading's time and an identity orientation, once per reading. A constructor
 * that rejects the channel map never opens the analog source, and mainloop then returns at once on
 * every call.
 */
#include "drivers/trackers/gametrak/gametrak.h"

#include <cmath>
#include <new>

#include "foundation/diagnostics.h"
#include "core/device_registry.h"

namespace {

// 32.5 degrees is 0.5672 rad; the sign is negated so that positive channel values turn the other
// way.
const double kAngleScale = -0.5672320068981571;  // 32.5 degrees, sign turned
const double kMaxLength = 1.5;                   // metres
const double kExit = 0.065;                      // metres either side

}  // namespace

// Full retraction (value 1) gives length 0, leaving only the exit offset. All zeros give string 0
// at (0.065, 0, 1.5). Channel x at 1 gives a = -0.567 rad and x = 1.5 * sin(a) + 0.065, about
// -0.741 m.
void dulo_gametrak_positions(const double v[6], double p[2][3]) {
  for (int s = 0; s < 2; ++s) {
    const double length = (1 - v[3 * s + 2]) * kMaxLength;
    const double a = v[3 * s] * kAngleScale;
    const double b = v[3 * s + 1] * kAngleScale;
    p[s][0] = length * std::sin(a) + (s == 0 ? kExit : -kExit);
    p[s][1] = length * std::cos(a) * std::sin(b);
    p[s][2] = length * std::cos(a) * std::cos(b);
  }
}

dulo_Tracker_GameTrak::dulo_Tracker_GameTrak(const char *name, dulo_Connection *c,
                                             const char *source_name, const int map[6])
    : dulo_Tracker(name, c) {
  sensor_count = 2;
  for (int i = 0; i < 6; ++i) {
    channel_map[i] = map[i];
    // The check stops at the first bad channel and skips opening the source, so the tracker never
    // reports.
    if (map[i] < 0 || map[i] >= dulo_MAX_ANALOG_CHANNELS) {
      dulo_diagnostic("dulo_Tracker_GameTrak: channel %d is not 0 to %d\n", map[i],
                      dulo_MAX_ANALOG_CHANNELS - 1);
      return;
    }
  }
  source.open("dulo_Tracker_GameTrak", "Analog", source_name, device_name(), c);
  if (dulo_Analog_Remote *r = source.get()) r->register_change_handler(this, handle_update);
}

dulo_Tracker_GameTrak::~dulo_Tracker_GameTrak() {
  if (dulo_Analog_Remote *r = source.get()) r->unregister_change_handler(this, handle_update);
}

// A reading is used whole or not at all: a missing channel or a non-finite value leaves the last
// positions and new_reading untouched.
void dulo_Tracker_GameTrak::handle_update(void *userdata, const _dulo_ANALOGCB info) {
  auto *me = static_cast<dulo_Tracker_GameTrak *>(userdata);
  double v[6];
  for (int i = 0; i < 6; ++i) {
    // A record too short for a channel, or a value that is not a number,
    // is no reading.
    if (me->channel_map[i] >= info.channel_count) return;
    v[i] = info.values[me->channel_map[i]];
    if (!std::isfinite(v[i])) return;
  }
  dulo_gametrak_positions(v, me->sensor_positions);
  me->reading_time = info.report_time;
  me->new_reading = true;
}

// server_mainloop runs before the source's mainloop, so handlers run and any new reading is sent
// in the same pass.
void dulo_Tracker_GameTrak::mainloop() {
  if (source.get() == nullptr) return;
  server_mainloop();
  source.mainloop();
  if (!new_reading) return;
  report_time = reading_time;
  const double identity[4] = {0, 0, 0, 1};
  for (int i = 0; i < 4; ++i) orientation[i] = identity[i];
  for (int s = 0; s < 2; ++s) {
    sensor_index = s;
    for (int i = 0; i < 3; ++i) position[i] = sensor_positions[s][i];
    // A failed send is only logged; new_reading is cleared anyway, so the reading is not sent
    // again.
    if (send_report(dulo_CONNECTION_LOW_LATENCY) != 0) {
      dulo_diagnostic("GameTrak tracker: can't write message: tossing\n");
    }
  }
  new_reading = false;
}

// ---- configuration

namespace {

// The argument ranges cap the channels at 127 here; the constructor checks them again against
// dulo_MAX_ANALOG_CHANNELS.
dulo_DeviceRegistration registration(
    "dulo_Tracker_GameTrak",
    {dulo_arg_text("source_name"), dulo_arg_int("ch_1x", 0, 127), dulo_arg_int("ch_1y", 0, 127),
     dulo_arg_int("ch_1len", 0, 127), dulo_arg_int("ch_2x", 0, 127),
     dulo_arg_int("ch_2y", 0, 127), dulo_arg_int("ch_2len", 0, 127)},
    [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
      const int map[6] = {a.integer("ch_1x"), a.integer("ch_1y"), a.integer("ch_1len"),
                          a.integer("ch_2x"), a.integer("ch_2y"), a.integer("ch_2len")};
      // nothrow makes an allocation failure return null instead of throwing.
      return new (std::nothrow) dulo_Tracker_GameTrak(a.name(), c, a.text("source_name"), map);
    });

}  // namespace
