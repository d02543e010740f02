// Arbitrary records of the devices that derived devices listen to, through
// the connection into their handlers: analog reports of any channel count
// (values NaN, infinite, huge), button changes, tracker poses of any sensor
// and time, and pose and velocity requests of any length and content. The
// listeners are the trackers flown by analog channels, buttons and a
// joystick, the analog-output poser, the One Euro filter, the GameTrak and
// the Wii remote head tracker, all on one loopback connection with their
// sources. After every record each listener's state must be numbers: a
// record may be ignored, never turn a pose into NaN or an integrated pose
// into an infinity.
//
// Input: records one after another, each an op byte then its bytes:
//   op % 5 == 0  analog: a count byte (% 129), then up to count doubles
//                (channels without bytes keep their values)
//   op % 5 == 1  button: index byte (% 16), state byte (& 1)
//   op % 5 == 2  tracker pose: sensor byte (% 4), 8 bytes of time, 7 doubles
//   op % 5 == 3  poser request: a length byte (% 72); bit 7 of op picks the
//                velocity request; the payload as it stands
//   op % 5 == 4  a few more passes
// The deadline clock runs a thousand times faster than real time, so the
// integrating trackers step on every pass.
#include <sys/time.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/analog.h"
#include "core/analog_output.h"
#include "core/button.h"
#include "core/connection.h"
#include "core/tracker.h"
#include "drivers/derived/analog_fly/analog_fly.h"
#include "drivers/derived/analog_poser/analog_poser.h"
#include "drivers/derived/button_fly/button_fly.h"
#include "drivers/derived/joy_fly/joy_fly.h"
#include "drivers/trackers/gametrak/gametrak.h"
#include "drivers/trackers/one_euro/one_euro.h"
#include "drivers/trackers/wiimote_head/wiimote_head.h"
#include "foundation/diagnostics.h"
#include "foundation/time_seam.h"

namespace {

void quiet(void *, const char *) {}

struct World {
  dulo_Connection *c = nullptr;
  dulo_Analog_Server *analog = nullptr;
  dulo_Button_Server *buttons = nullptr;
  dulo_Tracker_Server *tracker = nullptr;
  dulo_Analog_Output_Server *outputs = nullptr;
  std::vector<dulo_BaseClass *> listeners;
  std::vector<dulo_Tracker *> integrating;  // state carried from pass to pass
  std::vector<dulo_Tracker *> passing;      // each pose from one record
  dulo_Poser_Analog *poser = nullptr;
};

dulo_TAF_setting taf(int channel, float scale, float power) {
  dulo_TAF_setting s;
  s.name = "*FuzzAnalog";
  s.channel_index = channel;
  s.offset = 0.1f;
  s.dead_zone = 0.05f;
  s.scale = scale;
  s.power = power;
  return s;
}

World &world() {
  static World *w = nullptr;
  if (w != nullptr) return *w;
  w = new World;
  dulo_set_diagnostic_sink(quiet, nullptr);
  dulo_set_time_scale(0.001);
  w->c = dulo_create_server_connection("loopback:");
  w->analog = new dulo_Analog_Server("FuzzAnalog", w->c, dulo_MAX_ANALOG_CHANNELS);
  w->buttons = new dulo_Button_Server("FuzzButtons", w->c, 16);
  w->tracker = new dulo_Tracker_Server("FuzzTracker", w->c, 4);
  w->outputs = new dulo_Analog_Output_Server("FuzzOutputs", w->c, 4);

  dulo_Tracker_AnalogFlyParam fly;
  fly.x = taf(0, 1, 1);
  fly.y = taf(1, -2, 2);
  fly.z = taf(127, 1, 3);
  fly.rot_x = taf(3, 0.5f, 1);
  fly.rot_y = taf(4, 1, 0.5f);
  fly.rot_z = taf(5, -0.25f, 1);
  fly.reset_device = "*FuzzButtons";
  fly.reset_button = 7;
  fly.clutch_device = "*FuzzButtons";
  fly.clutch_button = 8;
  auto *differential = new dulo_Tracker_AnalogFly("FuzzFly", w->c, &fly, 1000, false, true, true);
  auto *absolute = new dulo_Tracker_AnalogFly("FuzzFlyAbs", w->c, &fly, 1000, true, false);

  auto *bf = new dulo_Tracker_ButtonFlyParam;
  for (int i = 0; i < 7; ++i) {
    dulo_TBF_setting &a = bf->axes[i];
    std::strcpy(a.name, "*FuzzButtons");
    a.channel = i;
    a.translation[i % 3] = 0.1f * static_cast<float>(i + 1);
    a.rotation[(i + 1) % 3] = 0.25f;
    a.absolute = i == 6;
  }
  bf->axis_count = 7;
  std::strcpy(bf->speed.device, "*FuzzAnalog");
  bf->speed.channel = 6;
  bf->speed.power = 2;
  std::strcpy(bf->turn.device, "*FuzzAnalog");
  bf->turn.channel = 2;
  auto *buttons = new dulo_Tracker_ButtonFly("FuzzButtonFly", w->c, bf, 1000);
  delete bf;

  auto *joy = new dulo_Tracker_JoyFly("FuzzJoyFly", w->c, "*FuzzAnalog", "/nonexistent/joyfly.cfg");

  dulo_Poser_AnalogParam pa;
  pa.x.name = "*FuzzOutputs";
  pa.x.channel_index = 0;
  pa.x.scale = 1e300;
  pa.y.name = "*FuzzOutputs";
  pa.y.channel_index = 1;
  pa.z.name = "*FuzzOutputs";
  pa.z.channel_index = 3;
  pa.z.offset = -1;
  w->poser = new dulo_Poser_Analog("FuzzPoser", w->c, &pa, true);

  auto *euro = new dulo_Tracker_FilterOneEuro("FuzzEuro", w->c, "*FuzzTracker", 3);
  const int map[6] = {9, 10, 11, 12, 13, 14};
  auto *gametrak = new dulo_Tracker_GameTrak("FuzzGameTrak", w->c, "*FuzzAnalog", map);
  auto *head = new dulo_Tracker_WiimoteHead("FuzzHead", w->c, "*FuzzAnalog", 0, 0.2f);

  w->integrating = {differential, absolute, buttons, joy, euro};
  w->passing = {gametrak, head, w->poser};
  w->listeners = {differential, absolute, buttons, joy, static_cast<dulo_Poser *>(w->poser), euro,
                   gametrak, head};
  return *w;
}

void pass(World &w) {
  w.analog->mainloop();
  w.buttons->mainloop();
  w.tracker->mainloop();
  w.outputs->mainloop();
  w.c->mainloop(nullptr);
  for (dulo_BaseClass *l : w.listeners) l->mainloop();
  w.c->mainloop(nullptr);
}

void check(bool ok, const char *who) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_derived_records: %s holds a value that is not a number\n", who);
  __builtin_trap();
}

bool all(const double *v, int n, bool (*ok)(double)) {
  for (int i = 0; i < n; ++i) {
    if (!ok(v[i])) return false;
  }
  return true;
}

bool finite(double v) { return std::isfinite(v); }
bool a_number(double v) { return !std::isnan(v); }

void check_state(World &w) {
  for (dulo_Tracker *t : w.integrating) {
    check(all(t->position, 3, finite) && all(t->orientation, 4, finite), t->device_name());
  }
  for (dulo_Tracker *t : w.passing) {
    check(all(t->position, 3, a_number) && all(t->orientation, 4, a_number), t->device_name());
  }
  check(all(w.poser->pose_position, 3, finite) && all(w.poser->pose_orientation, 4, finite) &&
            all(w.poser->pose_velocity, 3, finite) && std::isfinite(w.poser->pose_velocity_dt),
        "the poser's request");
}

// Reads up to n bytes into out (zero-filled); returns how many were there.
size_t take(const uint8_t *&p, const uint8_t *end, void *out, size_t n) {
  const size_t have = static_cast<size_t>(end - p) < n ? static_cast<size_t>(end - p) : n;
  std::memset(out, 0, n);
  std::memcpy(out, p, have);
  p += have;
  return have;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 4096) return 0;
  World &w = world();
  const uint8_t *p = data;
  const uint8_t *end = data + size;
  while (p < end) {
    const uint8_t op = *p++;
    switch (op % 5) {
      case 0: {
        uint8_t count = 0;
        take(p, end, &count, 1);
        const int n = count % (dulo_MAX_ANALOG_CHANNELS + 1);
        w.analog->setNumChannels(n);
        for (int i = 0; i < n && p + 8 <= end; ++i) take(p, end, &w.analog->channels()[i], 8);
        w.analog->report();
        break;
      }
      case 1: {
        uint8_t b[2];
        take(p, end, b, 2);
        w.buttons->set_button(b[0] % 16, b[1] & 1);
        break;
      }
      case 2: {
        uint8_t sensor = 0;
        int32_t t[2];
        double v[7];
        take(p, end, &sensor, 1);
        take(p, end, t, sizeof t);
        take(p, end, v, sizeof v);
        timeval when;
        when.tv_sec = t[0];
        when.tv_usec = static_cast<suseconds_t>(static_cast<uint32_t>(t[1]) % 1000000);
        if (when.tv_sec == 0 && when.tv_usec == 0) when.tv_usec = 1;  // zero means now
        w.tracker->report_pose(sensor % 4, when, v, v + 3);
        break;
      }
      case 3: {
        uint8_t length = 0;
        take(p, end, &length, 1);
        char payload[72];
        const size_t n = length % sizeof payload;
        take(p, end, payload, n);
        timeval now;
        gettimeofday(&now, nullptr);
        const dulo_int32 type = (op & 0x80) != 0 ? w.poser->velocity_request_type
                                                 : w.poser->position_request_type;
        w.c->pack_message(static_cast<dulo_uint32>(n), now, type, w.poser->dulo_Poser::sender_id,
                          payload, dulo_CONNECTION_RELIABLE);
        break;
      }
      default:
        for (int i = 0; i < 3; ++i) pass(w);
        break;
    }
    pass(w);
    check_state(w);
  }
  return 0;
}
