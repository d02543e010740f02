// Message payloads a client or server receives from its peer: the decoders
// of the device classes (tracker, analog, analog output, button, dial,
// poser, text, imager, auxiliary logger, force device, sound), of mutexes and
// shared integers, and of the forwarder's requests and replies.
//
// The first input byte picks the decoder; the rest is the payload, copied to
// a heap block of exactly its size so that any read past its end shows up
// under ASan. Whatever a decoder accepts must survive being encoded again:
// decoding the re-encoded payload gives the same values (compared bit for
// bit, so NaNs count as equal to themselves).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/analog.h"
#include "core/auxiliary_logger.h"
#include "core/imager.h"
#include "core/analog_output.h"
#include "core/button.h"
#include "core/dial.h"
#include "core/force_device.h"
#include "core/mutex.h"
#include "core/peer_mutex.h"
#include "core/poser.h"
#include "core/shared_int.h"
#include "core/sound.h"
#include "core/text.h"
#include "core/tracker.h"
#include "server/forwarder_protocol.h"

namespace {

// Compares n elements by their bytes, so a NaN equals itself when its bits survive while 0.0 and
// -0.0 differ; n counts elements, not bytes.
template <class T>
bool same_bits(const T *a, const T *b, size_t n) {
  return std::memcmp(a, b, n * sizeof(T)) == 0;
}

// Aborts on a broken invariant so the fuzzer records the input as a crash.
void check(bool ok) {
  if (!ok) std::abort();
}

// A nonzero decode result is a rejection and ends the case; an accepted report must hold a channel
// count from 0 to dulo_MAX_ANALOG_CHANNELS and survive re-encoding.
void analog(const char *p, dulo_int32 n) {
  _dulo_ANALOGCB a{};
  if (dulo_decode_analog(p, n, &a) != 0) return;
  check(a.channel_count >= 0 && a.channel_count <= dulo_MAX_ANALOG_CHANNELS);
  // Sized for the largest analog payload, so any in-range channel count encodes into it.
  char buf[dulo_ANALOG_MAX_PAYLOAD];
  const dulo_int32 len = dulo_encode_analog(buf, a.channel_count, a.values);
  _dulo_ANALOGCB b{};
  // Only the first channel_count values are compared; slots past the count are not part of the
  // report.
  check(dulo_decode_analog(buf, len, &b) == 0 && b.channel_count == a.channel_count &&
        same_bits(a.values, b.values, static_cast<size_t>(a.channel_count)));
}

// One output channel and its value; no range is required of the channel here, only that both come
// back unchanged, the value bit for bit.
void channel_request(const char *p, dulo_int32 n) {
  dulo_int32 channel = 0;
  dulo_float64 value = 0;
  if (dulo_decode_channel_request(p, n, &channel, &value) != 0) return;
  char buf[dulo_ANALOG_OUTPUT_MAX_PAYLOAD];
  const dulo_int32 len = dulo_encode_channel_request(buf, channel, value);
  dulo_int32 channel2 = 0;
  dulo_float64 value2 = 0;
  check(dulo_decode_channel_request(buf, len, &channel2, &value2) == 0 && channel2 == channel &&
        same_bits(&value, &value2, 1));
}

void channels_request(const char *p, dulo_int32 n) {
  dulo_float64 values[dulo_MAX_ANALOG_OUTPUT_CHANNELS] = {};
  dulo_int32 count = 0;
  // The decoder is given the capacity of values, so it writes at most
  // dulo_MAX_ANALOG_OUTPUT_CHANNELS entries.
  if (dulo_decode_channels_request(p, n, &count, values, dulo_MAX_ANALOG_OUTPUT_CHANNELS) != 0) {
    return;
  }
  // A count outside the array is not round-tripped, since encoding it would read past values.
  if (count < 0 || count > dulo_MAX_ANALOG_OUTPUT_CHANNELS) return;
  char buf[dulo_ANALOG_OUTPUT_MAX_PAYLOAD];
  const dulo_int32 len = dulo_encode_channels_request(buf, count, values);
  // An in-range request must encode to at least one byte.
  check(len > 0);
  dulo_float64 values2[dulo_MAX_ANALOG_OUTPUT_CHANNELS] = {};
  dulo_int32 count2 = 0;
  check(dulo_decode_channels_request(buf, len, &count2, values2, dulo_MAX_ANALOG_OUTPUT_CHANNELS) ==
            0 &&
        count2 == count && same_bits(values, values2, static_cast<size_t>(count)));
}

void button_change(const char *p, dulo_int32 n) {
  _dulo_BUTTONCB a{};
  if (dulo_decode_button_change(p, n, &a) != 0) return;
  // An accepted change names a button below dulo_MAX_BUTTONS and a pressed state of exactly 0 or
  // 1.
  check(a.button_index >= 0 && a.button_index < dulo_MAX_BUTTONS && (a.pressed & ~1) == 0);
  char buf[dulo_BUTTON_MAX_PAYLOAD];
  const dulo_int32 len = dulo_encode_button_change(buf, a.button_index, a.pressed);
  _dulo_BUTTONCB b{};
  check(dulo_decode_button_change(buf, len, &b) == 0 && b.button_index == a.button_index &&
        b.pressed == a.pressed);
}

void button_states(const char *p, dulo_int32 n) {
  _dulo_BUTTONSTATECB a{};
  if (dulo_decode_button_states(p, n, &a) != 0) return;
  check(a.button_count >= 0 && a.button_count <= dulo_MAX_BUTTONS);
  unsigned char states[dulo_MAX_BUTTONS];
  // Every slot, not only the first button_count, must be 0 or 1; a{} zeroes them beforehand. The
  // states are narrowed to bytes because the encoder takes unsigned chars.
  for (int i = 0; i < dulo_MAX_BUTTONS; ++i) {
    check((a.states[i] & ~1) == 0);
    states[i] = static_cast<unsigned char>(a.states[i]);
  }
  char buf[dulo_BUTTON_MAX_PAYLOAD];
  const dulo_int32 len = dulo_encode_button_states(buf, a.button_count, states);
  _dulo_BUTTONSTATECB b{};
  // All dulo_MAX_BUTTONS slots are compared, so slots past button_count must match after the round
  // trip as well.
  check(dulo_decode_button_states(buf, len, &b) == 0 && b.button_count == a.button_count &&
        same_bits(a.states, b.states, dulo_MAX_BUTTONS));
}

void dial_change(const char *p, dulo_int32 n) {
  _dulo_DIALCB a{};
  if (dulo_decode_dial_change(p, n, &a) != 0) return;
  check(a.dial_index >= 0 && a.dial_index < dulo_MAX_DIALS);
  // A dial change encodes to exactly 16 bytes, which the check below also requires of len.
  char buf[16];
  const dulo_int32 len = dulo_encode_dial_change(buf, a.dial_index, a.change);
  _dulo_DIALCB b{};
  check(len == 16 && dulo_decode_dial_change(buf, len, &b) == 0 && b.dial_index == a.dial_index &&
        same_bits(&a.change, &b.change, 1));
}

void poser(const char *p, dulo_int32 n, bool velocity) {
  dulo_float64 v[3] = {}, q[4] = {}, dt = 0;
  dulo_float64 v2[3] = {}, q2[4] = {}, dt2 = 0;
  // Sized as the velocity form; in the pose form dt stays 0 through both decodes, so the dt
  // comparison holds there trivially.
  char buf[dulo_POSER_VELOCITY_LEN];
  if (velocity) {
    if (dulo_decode_poser_velocity(p, n, v, q, &dt) != 0) return;
    const dulo_int32 len = dulo_encode_poser_velocity(buf, v, q, dt);
    check(dulo_decode_poser_velocity(buf, len, v2, q2, &dt2) == 0);
  } else {
    if (dulo_decode_poser_pose(p, n, v, q) != 0) return;
    const dulo_int32 len = dulo_encode_poser_pose(buf, v, q);
    check(dulo_decode_poser_pose(buf, len, v2, q2) == 0);
  }
  // Every byte of an exact-length payload is a value: nothing is lost.
  check(std::memcmp(buf, p, static_cast<size_t>(n)) == 0);
  // Values are compared by bits as well, so a NaN from the input must keep its exact bits through
  // encode and decode.
  check(same_bits(v, v2, 3) && same_bits(q, q2, 4) && same_bits(&dt, &dt2, 1));
}

void text_message(const char *p, dulo_int32 n) {
  _dulo_TEXTCB a{};
  if (dulo_decode_text_message(p, n, &a) != 0) return;
  // Accepted text must end within dulo_MAX_TEXT_LEN bytes and carry a severity from
  // dulo_TEXT_NORMAL to dulo_TEXT_ERROR.
  const size_t length = std::strlen(a.text);
  check(length < static_cast<size_t>(dulo_MAX_TEXT_LEN) && a.severity >= dulo_TEXT_NORMAL &&
        a.severity <= dulo_TEXT_ERROR);
  std::vector<char> buf(dulo_TEXT_MAX_PAYLOAD);
  const dulo_int32 len = dulo_encode_text_message(buf.data(), a.text, a.severity, a.level);
  _dulo_TEXTCB b{};
  // Text, severity and level must all survive the re-encode; the text is compared as a C string.
  check(dulo_decode_text_message(buf.data(), len, &b) == 0 && std::strcmp(a.text, b.text) == 0 &&
        b.severity == a.severity && b.level == a.level);
}

bool sensor_ok(dulo_int32 sensor) { return sensor >= 0 && sensor < dulo_TRACKER_MAX_SENSORS; }

// Decode only: these six tracker forms are not re-encoded. Forms that carry a sensor must, when
// accepted, name one from 0 to dulo_TRACKER_MAX_SENSORS - 1; the forms for which 3 and 5 are
// passed have their results ignored, so only out-of-bounds reads are caught.
void tracker(const char *p, dulo_int32 n, int which) {
  switch (which) {
    case 0: {
      _dulo_TRACKERCB r{};
      if (dulo_decode_tracker_pos(p, n, &r) == 0) check(sensor_ok(r.sensor_index));
      break;
    }
    case 1: {
      _dulo_TRACKERVELCB r{};
      if (dulo_decode_tracker_vel(p, n, &r) == 0) check(sensor_ok(r.sensor_index));
      break;
    }
    case 2: {
      _dulo_TRACKERACCCB r{};
      if (dulo_decode_tracker_acc(p, n, &r) == 0) check(sensor_ok(r.sensor_index));
      break;
    }
    case 3: {
      _dulo_TRACKERTRACKER2ROOMCB r{};
      dulo_decode_tracker_tracker2room(p, n, &r);
      break;
    }
    case 4: {
      _dulo_TRACKERUNIT2SENSORCB r{};
      if (dulo_decode_tracker_unit2sensor(p, n, &r) == 0) check(sensor_ok(r.sensor_index));
      break;
    }
    default: {
      _dulo_TRACKERWORKSPACECB r{};
      dulo_decode_tracker_workspace(p, n, &r);
      break;
    }
  }
}

void forwarder(const char *p, dulo_int32 n, int which) {
  char buf[dulo_FORWARDER_MAX_PAYLOAD];
  // which 0 is an open-port request, 1 a forward request and 2 a forwarder reply; the last two
  // must re-encode to the input byte for byte before they are decoded again and compared field by
  // field.
  if (which == 0) {
    int32_t port = 0, port2 = 0;
    if (dulo_decode_open_port(p, n, &port) != 0) return;
    const int len = dulo_encode_open_port(buf, port);
    check(dulo_decode_open_port(buf, len, &port2) == 0 && port2 == port);
  } else if (which == 1) {
    dulo_ForwardRequest r, r2;
    if (dulo_decode_forward(p, n, &r) != 0) return;
    // Service and type names must be non-empty and no longer than dulo_FORWARDER_MAX_NAME.
    check(!r.service.empty() && r.service.size() <= dulo_FORWARDER_MAX_NAME && !r.type.empty() &&
          r.type.size() <= dulo_FORWARDER_MAX_NAME);
    const int len = dulo_encode_forward(buf, r);
    check(len == n && std::memcmp(buf, p, static_cast<size_t>(n)) == 0);
    check(dulo_decode_forward(buf, len, &r2) == 0 && r2.port == r.port &&
          r2.class_of_service == r.class_of_service && r2.service == r.service &&
          r2.type == r.type);
  } else {
    dulo_ForwarderReply r, r2;
    if (dulo_decode_forwarder_reply(p, n, &r) != 0) return;
    const int len = dulo_encode_forwarder_reply(buf, r);
    check(len == n && std::memcmp(buf, p, static_cast<size_t>(n)) == 0);
    check(dulo_decode_forwarder_reply(buf, len, &r2) == 0 && r2.request == r.request &&
          r2.port == r.port && r2.result == r.result);
  }
}

// Imager messages: a description, a region of each value type (read back
// pixel by pixel and decoded into an image of exactly its described size),
// and the four log names of the auxiliary logger.
void imager_description(const char *p, dulo_int32 n) {
  dulo_int32 cols, rows, depth, count;
  static dulo_Imager_Channel channels[dulo_IMAGER_MAX_CHANNELS];
  // On success the dimensions, the count and count channel entries are filled; count must stay
  // within dulo_IMAGER_MAX_CHANNELS.
  if (dulo_decode_imager_description(p, n, &cols, &rows, &depth, &count, channels) != 0) return;
  check(count >= 0 && count <= dulo_IMAGER_MAX_CHANNELS);
  for (int i = 0; i < count; ++i) {
    // Each name and units field must hold a NUL inside its dulo_IMAGER_NAME_LEN bytes, so string
    // reads of it end within the field.
    check(std::memchr(channels[i].name, 0, dulo_IMAGER_NAME_LEN) != nullptr);
    check(std::memchr(channels[i].units, 0, dulo_IMAGER_NAME_LEN) != nullptr);
  }
  static char buf[dulo_IMAGER_MAX_DESCRIPTION];
  const dulo_int32 len = dulo_encode_imager_description(buf, cols, rows, depth, count, channels);
  dulo_int32 c2, r2, d2, n2;
  static dulo_Imager_Channel again[dulo_IMAGER_MAX_CHANNELS];
  // Only the dimensions and count are compared after the round trip; the channel contents are not.
  check(dulo_decode_imager_description(buf, len, &c2, &r2, &d2, &n2, again) == 0 && c2 == cols &&
        r2 == rows && d2 == depth && n2 == count);
}

void imager_region(const char *p, dulo_int32 n, dulo_int32 value_type) {
  dulo_Imager_Region r;
  if (dulo_decode_imager_region(p, n, value_type, &r) != 0) return;
  // The values must account for every byte after the header: a region of 6 values of a 2-byte type
  // needs a payload of dulo_IMAGER_REGION_HEADER + 12 bytes.
  check(r.getNumValues() * dulo_imager_valtype_size(value_type) ==
        n - dulo_IMAGER_REGION_HEADER);
  // Small regions only: the image below is as large as the region's reach.
  if (r.d_cMax > 64 || r.d_rMax > 64 || r.d_dMax > 4) return;
  // An image just large enough to reach the region's last column, row and depth index; at the
  // limits above that is 65 × 65 × 5 = 21125 cells.
  const int cols = r.d_cMax + 1, rows = r.d_rMax + 1, depth = r.d_dMax + 1;
  // The region must fit an image of these dimensions with exactly as many channels as reach its
  // channel index.
  check(dulo_imager_region_fits(r, cols, rows, depth, r.d_chanIndex + 1));
  const size_t cells = static_cast<size_t>(cols) * rows * depth;
  std::vector<dulo_uint16> wide(cells);
  std::vector<dulo_uint8> narrow(cells);
  std::vector<dulo_float32> real(cells);
  // row is the cell count of one row and plane that of one plane, cols × rows; each decode below
  // takes them after 1, followed by the buffer's cell count.
  const size_t row = static_cast<size_t>(cols), plane = row * rows;
  const int size = dulo_imager_valtype_size(value_type);
  // A decode succeeds only into a buffer whose element size matches the value type: bytes for
  // 1-byte types, 16-bit words for 2-byte types, floats only for dulo_IMAGER_VALTYPE_FLOAT32.
  check(r.decode_unscaled_region_using_base_pointer(narrow.data(), 1, row, plane, cells) ==
        (size == 1));
  check(r.decode_unscaled_region_using_base_pointer(wide.data(), 1, row, plane, cells) ==
        (size == 2));
  check(r.decode_unscaled_region_using_base_pointer(real.data(), 1, row, plane, cells) ==
        (value_type == dulo_IMAGER_VALTYPE_FLOAT32));
  // One too small is refused.
  check(!r.decode_unscaled_region_using_base_pointer(narrow.data(), 1, row, plane, cells - 1));
  // The float target must also be refused when the call carries rows - 1 and true, even with the
  // full cell count.
  check(!r.decode_unscaled_region_using_base_pointer(real.data(), 1, row, plane, cells, rows - 1,
                                                     true));
}

void log_names(const char *p, dulo_int32 n) {
  std::string names[4];
  // Four names are decoded; encoding them again from c_str() must give back the input at the same
  // length and byte for byte.
  if (dulo_decode_log_names(p, n, names) != 0) return;
  static char buf[dulo_AUXLOGGER_MAX_PAYLOAD];
  const dulo_int32 len = dulo_encode_log_names(buf, names[0].c_str(), names[1].c_str(),
                                               names[2].c_str(), names[3].c_str());
  check(len == n && std::memcmp(buf, p, static_cast<size_t>(n)) == 0);
}

// Decodes with `decode`, re-encodes with `encode` and checks that the bytes
// come back unchanged (every form below is exact-length: each byte is a
// value).
template <class Decode, class Encode>
void exact_round_trip(const char *p, dulo_int32 n, Decode decode, Encode encode) {
  // decode reports acceptance as a bool and fills the caller's captured variables; encode writes
  // those variables into buf and returns the length. A rejected payload is skipped.
  if (!decode(p, n)) return;
  char buf[dulo_SOUND_MAX_PAYLOAD + dulo_FORCE_MAX_PAYLOAD];
  const dulo_int32 len = encode(buf);
  check(len == n && std::memcmp(buf, p, static_cast<size_t>(n)) == 0);
}

void sound(const char *p, dulo_int32 n) {
  // One payload is tried against each sound form in turn; each decoder decides alone whether it
  // accepts, so the same bytes may round-trip as several forms.
  dulo_SoundLoad l;
  exact_round_trip(
      p, n, [&](const char *b, dulo_int32 k) { return dulo_decode_sound_load(b, k, &l) == 0; },
      [&](char *b) {
        // A loaded sound's path must hold 1 to 1023 characters before it is encoded with its
        // length.
        check(std::strlen(l.path) >= 1 && std::strlen(l.path) <= 1023);
        return dulo_encode_sound_load(b, l.id, l.path, static_cast<dulo_int32>(std::strlen(l.path)),
                                      l.def);
      });
  // id and pose are shared by several forms; each decode overwrites them before the matching
  // encode reads them.
  dulo_int32 id = 0, repeat = 0;
  dulo_float64 v = 0, vel[4];
  dulo_SoundPose pose;
  exact_round_trip(
      p, n, [&](const char *b, dulo_int32 k) { return dulo_decode_sound_id(b, k, &id) == 0; },
      [&](char *b) { return dulo_encode_sound_id(b, id); });
  exact_round_trip(
      p, n,
      [&](const char *b, dulo_int32 k) { return dulo_decode_sound_play(b, k, &id, &repeat) == 0; },
      [&](char *b) { return dulo_encode_sound_play(b, id, repeat); });
  // The volume and the source pose are compared by decoded values, bit for bit, rather than by
  // bytes.
  if (dulo_decode_sound_volume(p, n, &id, &v) == 0) {
    char buf[16];
    dulo_int32 id2;
    dulo_float64 v2;
    check(dulo_decode_sound_volume(buf, dulo_encode_sound_volume(buf, id, v), &id2, &v2) == 0 &&
          id2 == id && same_bits(&v, &v2, 1));
  }
  if (dulo_decode_sound_pose(p, n, &id, &pose) == 0) {
    char buf[64];
    dulo_SoundPose pose2;
    dulo_int32 id2;
    check(dulo_decode_sound_pose(buf, dulo_encode_sound_pose(buf, id, pose), &id2, &pose2) == 0 &&
          id2 == id && same_bits(pose.position, pose2.position, 3) &&
          same_bits(pose.orientation, pose2.orientation, 4));
  }
  exact_round_trip(
      p, n, [&](const char *b, dulo_int32 k) { return dulo_decode_listener_velocity(b, k, vel) == 0; },
      [&](char *b) { return dulo_encode_listener_velocity(b, vel); });
  exact_round_trip(
      p, n, [&](const char *b, dulo_int32 k) { return dulo_decode_listener_pose(b, k, &pose) == 0; },
      [&](char *b) { return dulo_encode_listener_pose(b, pose); });
}

// Mutex and shared-integer messages, each form tried on the same payload as an exact-length round
// trip.
void shared_objects(const char *p, dulo_int32 n) {
  uint64_t id = 0;
  dulo_uint32 request = 0;
  bool yes = false;
  exact_round_trip(
      p, n, [&](const char *b, dulo_int32 k) { return dulo_decode_owner_id(b, k, &id) == 0; },
      [&](char *b) { return dulo_encode_owner_id(b, id); });
  exact_round_trip(
      p, n,
      [&](const char *b, dulo_int32 k) { return dulo_decode_peer_request(b, k, &id, &request) == 0; },
      [&](char *b) { return dulo_encode_peer_request(b, id, request); });
  exact_round_trip(
      p, n,
      [&](const char *b, dulo_int32 k) {
        return dulo_decode_peer_vote(b, k, &id, &request, &yes) == 0;
      },
      [&](char *b) { return dulo_encode_peer_vote(b, id, request, yes); });
  dulo_SharedUpdate u;
  dulo_SharedValue v;
  exact_round_trip(
      p, n, [&](const char *b, dulo_int32 k) { return dulo_decode_shared_update(b, k, &u) == 0; },
      [&](char *b) { return dulo_encode_shared_update(b, u); });
  exact_round_trip(
      p, n, [&](const char *b, dulo_int32 k) { return dulo_decode_shared_value(b, k, &v) == 0; },
      [&](char *b) { return dulo_encode_shared_value(b, v); });
}

// The force device's effect requests and its report. Floats may be NaNs
// whose bits survive, so the bytes are compared.
void force_effects(const char *p, dulo_int32 n) {
  dulo_ForceSurface s;
  dulo_ForceConstraint c;
  dulo_ForceField f;
  dulo_ForceEffect e;
  dulo_int32 mode = 0;
  dulo_float64 force[3];
  // Each of the six force forms is tried on the payload in turn; every accepted one must re-encode
  // to identical bytes.
  exact_round_trip(
      p, n, [&](const char *b, dulo_int32 k) { return dulo_decode_force(b, k, force) == 0; },
      [&](char *b) { return dulo_encode_force(b, force); });
  exact_round_trip(
      p, n, [&](const char *b, dulo_int32 k) { return dulo_decode_force_surface(b, k, &s) == 0; },
      [&](char *b) { return dulo_encode_force_surface(b, s); });
  exact_round_trip(
      p, n, [&](const char *b, dulo_int32 k) { return dulo_decode_force_constraint(b, k, &c) == 0; },
      [&](char *b) { return dulo_encode_force_constraint(b, c); });
  exact_round_trip(
      p, n, [&](const char *b, dulo_int32 k) { return dulo_decode_force_field(b, k, &f) == 0; },
      [&](char *b) { return dulo_encode_force_field(b, f); });
  exact_round_trip(
      p, n, [&](const char *b, dulo_int32 k) { return dulo_decode_force_effect(b, k, &e) == 0; },
      [&](char *b) {
        // A decoded effect may not claim more than dulo_FORCE_MAX_EFFECT_PARAMS parameters when it
        // is encoded.
        check(e.count <= static_cast<dulo_uint32>(dulo_FORCE_MAX_EFFECT_PARAMS));
        return dulo_encode_force_effect(b, e);
      });
  exact_round_trip(
      p, n,
      [&](const char *b, dulo_int32 k) { return dulo_decode_force_collision_mode(b, k, &mode) == 0; },
      [&](char *b) { return dulo_encode_force_collision_mode(b, mode); });
}

// The nineteen scene requests.
void force_scene(const char *p, dulo_int32 n) {
  typedef dulo_ForceDevice F;
  // Shared scratch: each decode fills the leading slots of i, f or h and its paired encode reads
  // the same slots back, e.g. a vertex uses i[0], i[1] and f[0] to f[2].
  dulo_int32 i[8] = {};
  dulo_float32 f[16] = {};
  dulo_int16 h = 0;
  // Binds p and n, so each scene request below is one decode and encode pair.
  auto rt = [&](auto decode, auto encode) { exact_round_trip(p, n, decode, encode); };
  rt([&](const char *b, dulo_int32 k) { return F::decode_addObject(b, k, i, i + 1) == 0; },
     [&](char *b) { return F::encode_addObject(b, i[0], i[1]); });
  rt([&](const char *b, dulo_int32 k) { return F::decode_addObjectExScene(b, k, i) == 0; },
     [&](char *b) { return F::encode_addObjectExScene(b, i[0]); });
  rt([&](const char *b, dulo_int32 k) { return F::decode_vertex(b, k, i, i + 1, f, f + 1, f + 2) == 0; },
     [&](char *b) { return F::encode_vertex(b, i[0], i[1], f[0], f[1], f[2]); });
  rt([&](const char *b, dulo_int32 k) { return F::decode_normal(b, k, i, i + 1, f, f + 1, f + 2) == 0; },
     [&](char *b) { return F::encode_normal(b, i[0], i[1], f[0], f[1], f[2]); });
  rt([&](const char *b, dulo_int32 k) {
       return F::decode_triangle(b, k, i, i + 1, i + 2, i + 3, i + 4, i + 5, i + 6, i + 7) == 0;
     },
     [&](char *b) { return F::encode_triangle(b, i[0], i[1], i[2], i[3], i[4], i[5], i[6], i[7]); });
  rt([&](const char *b, dulo_int32 k) { return F::decode_removeTriangle(b, k, i, i + 1) == 0; },
     [&](char *b) { return F::encode_removeTriangle(b, i[0], i[1]); });
  rt([&](const char *b, dulo_int32 k) {
       return F::decode_updateTrimeshChanges(b, k, i, f, f + 1, f + 2, f + 3) == 0;
     },
     [&](char *b) { return F::encode_updateTrimeshChanges(b, i[0], f[0], f[1], f[2], f[3]); });
  rt([&](const char *b, dulo_int32 k) { return F::decode_trimeshTransform(b, k, i, f) == 0; },
     [&](char *b) { return F::encode_trimeshTransform(b, i[0], f); });
  rt([&](const char *b, dulo_int32 k) { return F::decode_setTrimeshType(b, k, i, i + 1) == 0; },
     [&](char *b) { return F::encode_setTrimeshType(b, i[0], i[1]); });
  rt([&](const char *b, dulo_int32 k) { return F::decode_objectPosition(b, k, i, f) == 0; },
     [&](char *b) { return F::encode_objectPosition(b, i[0], f); });
  // The orientation decode fills f[0] to f[3]; the encode takes f and then f[3] as a separate
  // value.
  rt([&](const char *b, dulo_int32 k) { return F::decode_objectOrientation(b, k, i, f, f + 3) == 0; },
     [&](char *b) { return F::encode_objectOrientation(b, i[0], f, f[3]); });
  rt([&](const char *b, dulo_int32 k) { return F::decode_objectScale(b, k, i, f) == 0; },
     [&](char *b) { return F::encode_objectScale(b, i[0], f); });
  rt([&](const char *b, dulo_int32 k) { return F::decode_removeObject(b, k, i) == 0; },
     [&](char *b) { return F::encode_removeObject(b, i[0]); });
  rt([&](const char *b, dulo_int32 k) { return F::decode_moveToParent(b, k, i, i + 1) == 0; },
     [&](char *b) { return F::encode_moveToParent(b, i[0], i[1]); });
  // The origin forms fill f[0] to f[6], passed back as f, f + 3 and the single value f[6].
  rt([&](const char *b, dulo_int32 k) { return F::decode_setHapticOrigin(b, k, f, f + 3, f + 6) == 0; },
     [&](char *b) { return F::encode_setHapticOrigin(b, f, f + 3, f[6]); });
  rt([&](const char *b, dulo_int32 k) { return F::decode_setHapticScale(b, k, f) == 0; },
     [&](char *b) { return F::encode_setHapticScale(b, f[0]); });
  rt([&](const char *b, dulo_int32 k) { return F::decode_setSceneOrigin(b, k, f, f + 3, f + 6) == 0; },
     [&](char *b) { return F::encode_setSceneOrigin(b, f, f + 3, f[6]); });
  rt([&](const char *b, dulo_int32 k) { return F::decode_setObjectIsTouchable(b, k, i, &h) == 0; },
     [&](char *b) { return F::encode_setObjectIsTouchable(b, i[0], h); });
  rt([&](const char *b, dulo_int32 k) { return F::decode_clearTrimesh(b, k, i) == 0; },
     [&](char *b) { return F::encode_clearTrimesh(b, i[0]); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // An empty input has no selector, and payloads longer than dulo_MAX_PAYLOAD are skipped; size is
  // nonzero by then, so size - 1 cannot wrap.
  if (size == 0 || size - 1 > static_cast<size_t>(dulo_MAX_PAYLOAD)) return 0;
  // Selects one of 30 targets; 18 and 19 have no case of their own and fall to the default.
  const unsigned which = data[0] % 30;
  const dulo_int32 n = static_cast<dulo_int32>(size - 1);
  // A one-byte input gives a zero-length block and skips the copy, so decoders then see n == 0.
  std::unique_ptr<char[]> copy(new char[size - 1]);
  if (n > 0) std::memcpy(copy.get(), data + 1, size - 1);
  const char *p = copy.get();
  switch (which) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
      // Selectors 0 to 5 are the tracker forms directly.
      tracker(p, n, static_cast<int>(which));
      break;
    case 6:
      analog(p, n);
      break;
    case 7:
      channel_request(p, n);
      break;
    case 8:
      channels_request(p, n);
      break;
    case 9:
      button_change(p, n);
      break;
    case 10:
      button_states(p, n);
      break;
    case 11:
      dial_change(p, n);
      break;
    case 12:
      poser(p, n, false);
      break;
    case 13:
      poser(p, n, true);
      break;
    case 14:
      text_message(p, n);
      break;
    case 15:
    case 16:
    case 17:
      // Selectors 15, 16 and 17 become forwarder forms 0, 1 and 2.
      forwarder(p, n, static_cast<int>(which - 15));
      break;
    case 20:
      imager_description(p, n);
      break;
    case 21:
    case 22:
    case 23:
    case 24: {
      static const dulo_int32 kTypes[] = {dulo_IMAGER_VALTYPE_UINT8, dulo_IMAGER_VALTYPE_UINT12IN16,
                                          dulo_IMAGER_VALTYPE_UINT16, dulo_IMAGER_VALTYPE_FLOAT32};
      // Selectors 21 to 24 pick the value type by index, 21 giving dulo_IMAGER_VALTYPE_UINT8 and
      // 24 dulo_IMAGER_VALTYPE_FLOAT32.
      imager_region(p, n, kTypes[which - 21]);
      break;
    }
    case 25:
      log_names(p, n);
      break;
    case 26:
      sound(p, n);
      break;
    case 27:
      shared_objects(p, n);
      break;
    case 28:
      force_effects(p, n);
      break;
    case 29:
      force_scene(p, n);
      break;
    default:
      // The remaining selectors try the payload on every decoder in turn.
      for (int t = 0; t < 6; ++t) tracker(p, n, t);
      // After the six tracker forms the same bytes go to the analog, button-state and text
      // decoders, each with its own checks.
      analog(p, n);
      button_states(p, n);
      text_message(p, n);
      break;
  }
  return 0;
}
