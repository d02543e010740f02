// Spatial sound: the client of a sound server, which loads sound files by
// path, plays and stops them, and places sounds and the listener in space.
// The client only sends requests; the server does all sound work.
//
// Requests (big-endian; "pose" is position x, y, z and orientation x, y, z, w,
// "velocity" is x, y, z and a magnitude, all float64):
//   "dulo_Sound Load"               int32 id, sound definition (22 float64),
//                                   uint32 path length (1 .. 1023), the path
//   "dulo_Sound Unload"             int32 id                              4 bytes
//   "dulo_Sound Play"               int32 id, int32 repeat (0: continuous) 8 bytes
//   "dulo_Sound Stop"               int32 id                              4 bytes
//   "dulo_Sound Volume"             int32 id, 4 bytes padding, float64    16 bytes
//   "dulo_Sound Pose"               int32 id, 4 bytes padding, pose       64 bytes
//   "dulo_Sound Velocity"           int32 id, 4 bytes padding, velocity   40 bytes
//   "dulo_Sound Listener Pose"      pose                                  56 bytes
//   "dulo_Sound Listener Velocity"  velocity                              32 bytes
// The sound definition is, in order: pose (7), velocity (4), max front
// distance, min front distance, max back distance, min back distance, cone
// inside angle, cone outside angle, cone gain, doppler scale, equalization,
// pitch, volume. The path is bytes as the user typed them, without a NUL; it
// names a file on the server's side and nothing here opens it.
#ifndef DULO_CORE_SOUND_H
#define DULO_CORE_SOUND_H

#include "core/base.h"

// Longest path a load request carries (bytes).
const dulo_int32 dulo_SOUND_MAX_PATH = 1023;
const dulo_int32 dulo_SOUND_DEF_VALUES = 22;
const dulo_int32 dulo_SOUND_LOAD_HEADER = 4 + 8 * dulo_SOUND_DEF_VALUES + 4;
const dulo_int32 dulo_SOUND_MAX_PAYLOAD = dulo_SOUND_LOAD_HEADER + dulo_SOUND_MAX_PATH;

struct dulo_SoundPose {
  dulo_float64 position[3] = {0, 0, 0};
  dulo_float64 orientation[4] = {0, 0, 0, 1};
};

struct dulo_SoundDef {
  dulo_SoundPose pose;
  dulo_float64 velocity[4] = {0, 0, 0, 0};
  dulo_float64 max_front_dist = 0;
  dulo_float64 min_front_dist = 0;
  dulo_float64 max_back_dist = 0;
  dulo_float64 min_back_dist = 0;
  dulo_float64 cone_inside_angle = 0;
  dulo_float64 cone_outside_angle = 0;
  dulo_float64 cone_gain = 0;
  dulo_float64 doppler_scale = 0;
  dulo_float64 equalization = 0;
  dulo_float64 pitch = 0;
  dulo_float64 volume = 0;
};

// A load request as decoded: the path is NUL-terminated in `path`.
struct dulo_SoundLoad {
  dulo_int32 id = -1;
  dulo_SoundDef def;
  char path[dulo_SOUND_MAX_PATH + 1] = {};
};

// Pure coders. Encoders write into `buf` (dulo_SOUND_MAX_PAYLOAD bytes) and
// return the length, or -1 for a path that is empty, longer than 1023 bytes
// or holds a NUL (the load) . Decoders read at most `len` bytes and fail (-1)
// unless `len` is exactly the form's length; the load also fails for a path
// length outside 1 .. 1023, a length that disagrees with `len` or a NUL in
// the path.
dulo_int32 dulo_encode_sound_load(char *buf, dulo_int32 id, const char *path, dulo_int32 path_len,
                                  const dulo_SoundDef &def);
int dulo_decode_sound_load(const char *buf, dulo_int32 len, dulo_SoundLoad *out);
// Unload, stop: the id alone.
dulo_int32 dulo_encode_sound_id(char *buf, dulo_int32 id);
int dulo_decode_sound_id(const char *buf, dulo_int32 len, dulo_int32 *id);
dulo_int32 dulo_encode_sound_play(char *buf, dulo_int32 id, dulo_int32 repeat);
int dulo_decode_sound_play(const char *buf, dulo_int32 len, dulo_int32 *id, dulo_int32 *repeat);
dulo_int32 dulo_encode_sound_volume(char *buf, dulo_int32 id, dulo_float64 volume);
int dulo_decode_sound_volume(const char *buf, dulo_int32 len, dulo_int32 *id,
                             dulo_float64 *volume);
dulo_int32 dulo_encode_sound_pose(char *buf, dulo_int32 id, const dulo_SoundPose &pose);
int dulo_decode_sound_pose(const char *buf, dulo_int32 len, dulo_int32 *id, dulo_SoundPose *pose);
dulo_int32 dulo_encode_sound_velocity(char *buf, dulo_int32 id, const dulo_float64 velocity[4]);
int dulo_decode_sound_velocity(const char *buf, dulo_int32 len, dulo_int32 *id,
                               dulo_float64 velocity[4]);
dulo_int32 dulo_encode_listener_pose(char *buf, const dulo_SoundPose &pose);
int dulo_decode_listener_pose(const char *buf, dulo_int32 len, dulo_SoundPose *pose);
dulo_int32 dulo_encode_listener_velocity(char *buf, const dulo_float64 velocity[4]);
int dulo_decode_listener_velocity(const char *buf, dulo_int32 len, dulo_float64 velocity[4]);

// The message type ids of sound requests on one connection.
struct dulo_Sound_Types {
  dulo_int32 load = -1, unload = -1, play = -1, stop = -1, volume = -1, pose = -1,
             velocity = -1, listener_pose = -1, listener_velocity = -1;
  // Registers the nine types. 0 or -1.
  int register_on(dulo_Connection *c);
};

// The client of a sound server. Every call packs one request and returns 0
// (loadSound: the requested id) once it is queued on the connection, or -1
// (without a connection, for a bad path, or when packing fails).
class dulo_Sound_Demo : public dulo_BaseClass {
 public:
  // A null connection opens one from the name ("Sound0@host").
  dulo_Sound_Demo(const char *name, dulo_Connection *c = nullptr);

  // `path` is sent as given: 1 to 1023 bytes without a NUL.
  dulo_int32 loadSound(const char *path, dulo_int32 id, const dulo_SoundDef &def);
  int unloadSound(dulo_int32 id);
  int playSound(dulo_int32 id, dulo_int32 repeat);
  int stopSound(dulo_int32 id);
  int setSoundVolume(dulo_int32 id, dulo_float64 volume);
  int setSoundPose(dulo_int32 id, const dulo_float64 position[3],
                   const dulo_float64 orientation[4]);
  int setSoundVelocity(dulo_int32 id, const dulo_float64 velocity[4]);
  int setListenerPose(const dulo_float64 position[3], const dulo_float64 orientation[4]);
  int setListenerVelocity(const dulo_float64 velocity[4]);

  void mainloop() override { client_mainloop(); }
  int register_types() override { return types_.register_on(connection); }

 private:
  int send(dulo_int32 type, const char *buf, dulo_int32 len);
  dulo_Sound_Types types_;
};

#endif
