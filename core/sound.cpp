/*
 * Packs and unpacks the sound server's request payloads and lets a client send them. Each request
 * has a pure encoder that writes big-endian fields through dulo_PayloadWriter and returns the
 * length. Its decoder reads through dulo_PayloadReader and writes its outputs only after the whole
 * form has passed its checks. dulo_Sound_Types maps the nine request names to type ids on a
 * connection. dulo_Sound_Demo encodes each request into a stack buffer sized for its form and
 * hands it to send, which queues it reliably under the matching id. The types must be registered
 * before any request can go out, because send refuses an id below zero.
 */
#include "core/sound.h"

#include <sys/time.h>

#include <cstring>

#include "core/payload_cursor.h"
#include "foundation/diagnostics.h"

namespace {

// Writes seven float64 in wire order: position x, y, z, then orientation x, y, z, w. That is 56
// bytes, shared by the load, sound pose and listener pose forms.
void put_pose(dulo_PayloadWriter &w, const dulo_SoundPose &p) {
  w.put_array(p.position, 3).put_array(p.orientation, 4);
}
void get_pose(dulo_PayloadReader &r, dulo_SoundPose *p) {
  r.get_array(p->position, 3).get_array(p->orientation, 4);
}

// The definition's scalar members in wire order.
dulo_float64 *def_scalars(dulo_SoundDef &d, int i) {
  // The array is rebuilt on each call so its pointers aim into the given definition; callers keep
  // i in 0 .. kDefScalars - 1.
  dulo_float64 *const all[] = {&d.max_front_dist,    &d.min_front_dist,     &d.max_back_dist,
                               &d.min_back_dist,     &d.cone_inside_angle,  &d.cone_outside_angle,
                               &d.cone_gain,         &d.doppler_scale,      &d.equalization,
                               &d.pitch,             &d.volume};
  return all[i];
}
// These eleven scalars, plus the pose's 7 values and the velocity's 4, make the 22 values of
// dulo_SOUND_DEF_VALUES.
const int kDefScalars = 11;

// Refuses a null path, a length outside 1 .. 1023, or any NUL within the first len bytes. Only len
// bytes are scanned, so the path need not be NUL-terminated.
bool path_ok(const char *path, dulo_int32 len) {
  return path != nullptr && len >= 1 && len <= dulo_SOUND_MAX_PATH &&
         std::memchr(path, '\0', static_cast<size_t>(len)) == nullptr;
}

}  // namespace

dulo_int32 dulo_encode_sound_load(char *buf, dulo_int32 id, const char *path, dulo_int32 path_len,
                                  const dulo_SoundDef &def) {
  // The path is checked before any byte is written, so buf is untouched when -1 is returned.
  if (!path_ok(path, path_len)) return -1;
  dulo_PayloadWriter w(buf, dulo_SOUND_MAX_PAYLOAD);
  // Works on a copy because def_scalars hands out non-const pointers.
  dulo_SoundDef d = def;
  w.put(id);
  put_pose(w, d.pose);
  w.put_array(d.velocity, 4);
  for (int i = 0; i < kDefScalars; ++i) w.put(*def_scalars(d, i));
  // Example: id 7, a default definition and "a.wav" give 4 + 176 + 4 + 5 = 189 bytes, which is
  // dulo_SOUND_LOAD_HEADER + 5.
  w.put(static_cast<dulo_uint32>(path_len)).put_bytes(path, path_len);
  return w.length();
}

int dulo_decode_sound_load(const char *buf, dulo_int32 len, dulo_SoundLoad *out) {
  // The header is 184 bytes, so a valid load is 185 to 1207 bytes long; anything shorter cannot
  // hold a one-byte path.
  if (len < dulo_SOUND_LOAD_HEADER + 1 || len > dulo_SOUND_MAX_PAYLOAD) return -1;
  dulo_PayloadReader r(buf, len);
  // Decodes into a local so that *out keeps its old value on every failure.
  dulo_SoundLoad l;
  dulo_uint32 path_len = 0;
  r.get(&l.id);
  get_pose(r, &l.def.pose);
  r.get_array(l.def.velocity, 4);
  for (int i = 0; i < kDefScalars; ++i) r.get(def_scalars(l.def, i));
  r.get(&path_len);
  // The declared length must equal exactly the bytes left after the header. This refuses a cut
  // path, a trailing byte, or a value such as 0xFFFFFFFF before anything is copied.
  if (!r.ok() || path_len != static_cast<dulo_uint32>(r.left())) return -1;
  const char *path = nullptr;
  r.get_bytes(&path, r.left());
  // path_ok repeats the 1 .. 1023 and NUL checks on the received bytes, so path_len + 1 fits in
  // l.path.
  if (!r.done() || !path_ok(path, static_cast<dulo_int32>(path_len))) return -1;
  std::memcpy(l.path, path, path_len);
  // The terminator is added here because the wire form carries no NUL.
  l.path[path_len] = '\0';
  *out = l;
  return 0;
}

dulo_int32 dulo_encode_sound_id(char *buf, dulo_int32 id) {
  // Writes four bytes, the id alone. Unload and stop share this form and differ only in message
  // type.
  return dulo_PayloadWriter(buf, 4).put(id).length();
}
int dulo_decode_sound_id(const char *buf, dulo_int32 len, dulo_int32 *id) {
  dulo_int32 v = 0;
  // The length is checked first, so the reader never sees a buffer of another size.
  if (len != 4 || !dulo_PayloadReader(buf, len).get(&v).done()) return -1;
  *id = v;
  return 0;
}

dulo_int32 dulo_encode_sound_play(char *buf, dulo_int32 id, dulo_int32 repeat) {
  return dulo_PayloadWriter(buf, 8).put(id).put(repeat).length();
}
int dulo_decode_sound_play(const char *buf, dulo_int32 len, dulo_int32 *id, dulo_int32 *repeat) {
  dulo_int32 a = 0, b = 0;
  if (len != 8 || !dulo_PayloadReader(buf, len).get(&a).get(&b).done()) return -1;
  *id = a;
  *repeat = b;
  return 0;
}

dulo_int32 dulo_encode_sound_volume(char *buf, dulo_int32 id, dulo_float64 volume) {
  // A zero int32 pads the id to eight bytes, so the float64 starts at offset 8; the decoder reads
  // the pad and ignores its value. Example: id -1 and volume 1.5 give ff ff ff ff, then four zero
  // bytes, then 3f f8 and six zero bytes.
  return dulo_PayloadWriter(buf, 16).put(id).put(dulo_int32{0}).put(volume).length();
}
int dulo_decode_sound_volume(const char *buf, dulo_int32 len, dulo_int32 *id,
                             dulo_float64 *volume) {
  dulo_int32 a = 0, pad = 0;
  dulo_float64 v = 0;
  if (len != 16 || !dulo_PayloadReader(buf, len).get(&a).get(&pad).get(&v).done()) return -1;
  *id = a;
  *volume = v;
  return 0;
}

dulo_int32 dulo_encode_sound_pose(char *buf, dulo_int32 id, const dulo_SoundPose &pose) {
  // 4 bytes of id + 4 of pad + 56 of pose = 64 bytes.
  dulo_PayloadWriter w(buf, 64);
  w.put(id).put(dulo_int32{0});
  put_pose(w, pose);
  return w.length();
}
int dulo_decode_sound_pose(const char *buf, dulo_int32 len, dulo_int32 *id, dulo_SoundPose *pose) {
  if (len != 64) return -1;
  dulo_PayloadReader r(buf, len);
  dulo_int32 a = 0, pad = 0;
  dulo_SoundPose p;
  r.get(&a).get(&pad);
  get_pose(r, &p);
  if (!r.done()) return -1;
  *id = a;
  *pose = p;
  return 0;
}

dulo_int32 dulo_encode_sound_velocity(char *buf, dulo_int32 id, const dulo_float64 velocity[4]) {
  // 4 bytes of id + 4 of pad + 32 of velocity = 40 bytes.
  return dulo_PayloadWriter(buf, 40).put(id).put(dulo_int32{0}).put_array(velocity, 4).length();
}
int dulo_decode_sound_velocity(const char *buf, dulo_int32 len, dulo_int32 *id,
                               dulo_float64 velocity[4]) {
  if (len != 40) return -1;
  dulo_int32 a = 0, pad = 0;
  dulo_float64 v[4];
  if (!dulo_PayloadReader(buf, len).get(&a).get(&pad).get_array(v, 4).done()) return -1;
  *id = a;
  // Copies only after the reader has finished, so the caller's array is untouched on failure.
  std::memcpy(velocity, v, sizeof v);
  return 0;
}

dulo_int32 dulo_encode_listener_pose(char *buf, const dulo_SoundPose &pose) {
  // The listener forms carry no id: 56 bytes of pose here, and 32 bytes of velocity in the form
  // below.
  dulo_PayloadWriter w(buf, 56);
  put_pose(w, pose);
  return w.length();
}
int dulo_decode_listener_pose(const char *buf, dulo_int32 len, dulo_SoundPose *pose) {
  if (len != 56) return -1;
  dulo_PayloadReader r(buf, len);
  dulo_SoundPose p;
  get_pose(r, &p);
  if (!r.done()) return -1;
  *pose = p;
  return 0;
}

dulo_int32 dulo_encode_listener_velocity(char *buf, const dulo_float64 velocity[4]) {
  return dulo_PayloadWriter(buf, 32).put_array(velocity, 4).length();
}
int dulo_decode_listener_velocity(const char *buf, dulo_int32 len, dulo_float64 velocity[4]) {
  if (len != 32) return -1;
  dulo_float64 v[4];
  if (!dulo_PayloadReader(buf, len).get_array(v, 4).done()) return -1;
  std::memcpy(velocity, v, sizeof v);
  return 0;
}

int dulo_Sound_Types::register_on(dulo_Connection *c) {
  if (c == nullptr) return -1;
  // All nine names are registered even if an earlier one fails; the ids are checked only
  // afterwards.
  load = c->register_message_type("dulo_Sound Load");
  unload = c->register_message_type("dulo_Sound Unload");
  play = c->register_message_type("dulo_Sound Play");
  stop = c->register_message_type("dulo_Sound Stop");
  volume = c->register_message_type("dulo_Sound Volume");
  pose = c->register_message_type("dulo_Sound Pose");
  velocity = c->register_message_type("dulo_Sound Velocity");
  listener_pose = c->register_message_type("dulo_Sound Listener Pose");
  listener_velocity = c->register_message_type("dulo_Sound Listener Velocity");
  // Any negative id makes the whole call return -1, but the ids already obtained stay stored in
  // the struct.
  const dulo_int32 all[] = {load,  unload, play,          stop,             volume,
                            pose,  velocity, listener_pose, listener_velocity};
  for (dulo_int32 id : all) {
    if (id < 0) return -1;
  }
  return 0;
}

// ---- the client

dulo_Sound_Demo::dulo_Sound_Demo(const char *name, dulo_Connection *c) : dulo_BaseClass(name, c) {
  init();
}

// Stamps every request with the current wall-clock time and sends it as dulo_CONNECTION_RELIABLE
// under this client's sender_id. Any nonzero result from pack_message becomes -1.
int dulo_Sound_Demo::send(dulo_int32 type, const char *buf, dulo_int32 len) {
  if (connection == nullptr || type < 0 || len < 0) return -1;
  timeval now;
  gettimeofday(&now, nullptr);
  return connection->pack_message(static_cast<dulo_uint32>(len), now, type, sender_id, buf,
                                  dulo_CONNECTION_RELIABLE) == 0
             ? 0
             : -1;
}

dulo_int32 dulo_Sound_Demo::loadSound(const char *path, dulo_int32 id, const dulo_SoundDef &def) {
  // strnlen scans at most 1024 bytes, so an overlong path is caught without reading all of it; an
  // n of 1024 means the path is longer than 1023.
  const size_t n = path == nullptr ? 0 : strnlen(path, dulo_SOUND_MAX_PATH + 1);
  if (n == 0 || n > static_cast<size_t>(dulo_SOUND_MAX_PATH)) {
    dulo_diagnostic("dulo_Sound_Demo: a sound path must have 1 to %d bytes; not loaded\n",
                    dulo_SOUND_MAX_PATH);
    return -1;
  }
  char buf[dulo_SOUND_MAX_PAYLOAD];
  const dulo_int32 len = dulo_encode_sound_load(buf, id, path, static_cast<dulo_int32>(n), def);
  // On success the caller's id is returned, not 0, so callers should compare the result against
  // -1.
  return send(types_.load, buf, len) == 0 ? id : -1;
}

int dulo_Sound_Demo::unloadSound(dulo_int32 id) {
  char buf[4];
  return send(types_.unload, buf, dulo_encode_sound_id(buf, id));
}

int dulo_Sound_Demo::playSound(dulo_int32 id, dulo_int32 repeat) {
  char buf[8];
  return send(types_.play, buf, dulo_encode_sound_play(buf, id, repeat));
}

int dulo_Sound_Demo::stopSound(dulo_int32 id) {
  char buf[4];
  return send(types_.stop, buf, dulo_encode_sound_id(buf, id));
}

int dulo_Sound_Demo::setSoundVolume(dulo_int32 id, dulo_float64 volume) {
  char buf[16];
  return send(types_.volume, buf, dulo_encode_sound_volume(buf, id, volume));
}

int dulo_Sound_Demo::setSoundPose(dulo_int32 id, const dulo_float64 position[3],
                                  const dulo_float64 orientation[4]) {
  dulo_SoundPose p;
  // Copies the caller's arrays into a pose so the shared pose encoder can be used; the caller must
  // supply three and four elements.
  std::memcpy(p.position, position, sizeof p.position);
  std::memcpy(p.orientation, orientation, sizeof p.orientation);
  char buf[64];
  return send(types_.pose, buf, dulo_encode_sound_pose(buf, id, p));
}

int dulo_Sound_Demo::setSoundVelocity(dulo_int32 id, const dulo_float64 velocity[4]) {
  char buf[40];
  return send(types_.velocity, buf, dulo_encode_sound_velocity(buf, id, velocity));
}

int dulo_Sound_Demo::setListenerPose(const dulo_float64 position[3],
                                     const dulo_float64 orientation[4]) {
  dulo_SoundPose p;
  std::memcpy(p.position, position, sizeof p.position);
  std::memcpy(p.orientation, orientation, sizeof p.orientation);
  char buf[56];
  return send(types_.listener_pose, buf, dulo_encode_listener_pose(buf, p));
}

int dulo_Sound_Demo::setListenerVelocity(const dulo_float64 velocity[4]) {
  char buf[32];
  return send(types_.listener_velocity, buf, dulo_encode_listener_velocity(buf, velocity));
}
