// Sound requests: golden bytes, decoders that check lengths and paths, and
// the client's requests reaching a server's handlers.
#include "core/sound.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/device_test_support.h"

using dulo_devtest::be32;
using dulo_devtest::be64;
using dulo_devtest::ExactBytes;

namespace {

// Pins example payloads byte by byte: a play of id 3 with repeat 0, a volume of id -1 at 1.5, and
// a load whose definition has all defaults except volume 2.
TEST(SoundWire, GoldenBytes) {
  char buf[dulo_SOUND_MAX_PAYLOAD];
  ASSERT_EQ(dulo_encode_sound_play(buf, 3, 0), 8);
  EXPECT_EQ(dulo_devtest::hex(buf, 8), "00 00 00 03 00 00 00 00");
  ASSERT_EQ(dulo_encode_sound_volume(buf, -1, 1.5), 16);
  EXPECT_EQ(dulo_devtest::hex(buf, 16), "ff ff ff ff 00 00 00 00 3f f8 00 00 00 00 00 00");
  dulo_SoundDef def;
  def.volume = 2;
  const dulo_int32 len = dulo_encode_sound_load(buf, 7, "a.wav", 5, def);
  ASSERT_EQ(len, dulo_SOUND_LOAD_HEADER + 5);
  // The load starts with six zero float64 for position and orientation x, y, z, then 1 for
  // orientation w. Then come 32 bytes of velocity and 80 bytes for the ten scalars before volume,
  // all zero. Last are volume 2, the path length 5 and the path bytes.
  std::string expected = be32(7) + be64(0) + be64(0) + be64(0) + be64(0) + be64(0) + be64(0) +
                         be64(1) + std::string(4 * 8 + 10 * 8, '\0') + be64(2) + be32(5) + "a.wav";
  EXPECT_EQ(std::string(buf, static_cast<size_t>(len)), expected);
}

TEST(SoundWire, LoadRoundTripsAndRefusesBadPaths) {
  char buf[dulo_SOUND_MAX_PAYLOAD];
  dulo_SoundDef def;
  def.pose.position[1] = -3;
  def.pitch = 0.5;
  const std::string longest(dulo_SOUND_MAX_PATH, 'x');
  // A 1023-byte path fills the buffer exactly: 184 + 1023 = dulo_SOUND_MAX_PAYLOAD.
  dulo_int32 len = dulo_encode_sound_load(buf, 42, longest.c_str(), dulo_SOUND_MAX_PATH, def);
  ASSERT_EQ(len, dulo_SOUND_MAX_PAYLOAD);
  dulo_SoundLoad l;
  ASSERT_EQ(dulo_decode_sound_load(buf, len, &l), 0);
  EXPECT_EQ(l.id, 42);
  EXPECT_EQ(l.path, longest);
  EXPECT_EQ(l.def.pose.position[1], -3);
  EXPECT_EQ(l.def.pitch, 0.5);

  EXPECT_EQ(dulo_encode_sound_load(buf, 1, longest.c_str(), dulo_SOUND_MAX_PATH + 1, def), -1);
  EXPECT_EQ(dulo_encode_sound_load(buf, 1, "", 0, def), -1);
  // The explicit length 3 makes the embedded NUL part of the path, which path_ok refuses.
  EXPECT_EQ(dulo_encode_sound_load(buf, 1, "a\0b", 3, def), -1);

  len = dulo_encode_sound_load(buf, 1, "abc", 3, def);
  const std::string good(buf, static_cast<size_t>(len));
  // Takes the first 180 bytes, everything before the path length field, so each bad case supplies
  // its own length and path.
  const std::string header = good.substr(0, static_cast<size_t>(dulo_SOUND_LOAD_HEADER - 4));
  struct Case {
    const char *what;
    std::string payload;
  };
  const Case bad[] = {
      {"cut in the path", good.substr(0, good.size() - 1)},
      {"one byte too many", good + "d"},
      {"length says more", header + be32(4) + "abc"},
      {"length says less", header + be32(2) + "abc"},
      {"empty path", header + be32(0)},
      {"NUL in the path", header + be32(3) + std::string("a\0c", 3)},
      {"huge length", header + be32(-1) + "abc"},
      {"header only", header},
  };
  for (const Case &c : bad) {
    SCOPED_TRACE(c.what);
    ExactBytes bytes(c.payload);
    dulo_SoundLoad out;
    EXPECT_EQ(dulo_decode_sound_load(bytes.data(), bytes.len(), &out), -1);
    // The id stays at its default of -1 because the decoder assigns *out only on success.
    EXPECT_EQ(out.id, -1);
  }
}

TEST(SoundWire, FixedFormsNeedTheirExactLength) {
  // 72 bytes covers the largest fixed form plus one byte. The buffer is zeroed for each case so
  // every length decodes to zeros.
  char buf[72];
  struct Case {
    const char *what;
    dulo_int32 len;
    std::function<int(const char *, dulo_int32)> decode;
  };
  dulo_int32 id;
  dulo_int32 repeat;
  dulo_float64 v;
  dulo_float64 vel[4];
  dulo_SoundPose pose;
  const Case cases[] = {
      {"id", 4, [&](const char *b, dulo_int32 n) { return dulo_decode_sound_id(b, n, &id); }},
      {"play", 8,
       [&](const char *b, dulo_int32 n) { return dulo_decode_sound_play(b, n, &id, &repeat); }},
      {"volume", 16,
       [&](const char *b, dulo_int32 n) { return dulo_decode_sound_volume(b, n, &id, &v); }},
      {"pose", 64,
       [&](const char *b, dulo_int32 n) { return dulo_decode_sound_pose(b, n, &id, &pose); }},
      {"velocity", 40,
       [&](const char *b, dulo_int32 n) { return dulo_decode_sound_velocity(b, n, &id, vel); }},
      {"listener pose", 56,
       [&](const char *b, dulo_int32 n) { return dulo_decode_listener_pose(b, n, &pose); }},
      {"listener velocity", 32,
       [&](const char *b, dulo_int32 n) { return dulo_decode_listener_velocity(b, n, vel); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::memset(buf, 0, sizeof buf);
    // Tries one byte short, the exact length and one byte long; only the exact length may decode.
    for (dulo_int32 n : {c.len - 1, c.len, c.len + 1}) {
      ExactBytes bytes(std::string(buf, static_cast<size_t>(n)));
      EXPECT_EQ(c.decode(bytes.data(), bytes.len()), n == c.len ? 0 : -1) << n;
    }
  }
}

struct Recorded {
  std::vector<std::string> calls;
};

// Tries each decoder in turn. The forms' lengths differ (at least 185 for load, then 8, 64 and
// 40), so each payload matches exactly one branch.
int record(void *u, dulo_HANDLERPARAM p) {
  auto *r = static_cast<Recorded *>(u);
  dulo_SoundLoad l;
  dulo_int32 id, repeat;
  dulo_SoundPose pose;
  dulo_float64 vel[4];
  if (dulo_decode_sound_load(p.buffer, p.payload_len, &l) == 0) {
    r->calls.push_back("load " + std::to_string(l.id) + " " + l.path);
  } else if (dulo_decode_sound_play(p.buffer, p.payload_len, &id, &repeat) == 0) {
    r->calls.push_back("play " + std::to_string(id) + " " + std::to_string(repeat));
  } else if (dulo_decode_sound_pose(p.buffer, p.payload_len, &id, &pose) == 0) {
    r->calls.push_back("pose " + std::to_string(id) + " " + std::to_string(pose.position[0]));
  } else if (dulo_decode_sound_velocity(p.buffer, p.payload_len, &id, vel) == 0) {
    r->calls.push_back("velocity " + std::to_string(id) + " " + std::to_string(vel[3]));
  }
  return 0;
}

TEST(SoundClient, RequestsReachTheServerInOrder) {
  dulo_devtest::Bench bench(dulo_devtest::Transport::kTcp);
  dulo_Sound_Types types;
  ASSERT_EQ(types.register_on(bench.server()), 0);
  Recorded rec;
  const dulo_int32 sender = bench.server()->register_sender("Sound0");
  // Handlers are registered only for these four types, which are the only ones this test sends.
  for (dulo_int32 t : {types.load, types.play, types.pose, types.velocity}) {
    bench.server()->register_handler(t, record, &rec, sender);
  }
  dulo_Sound_Demo client(bench.client_name("Sound0").c_str(), bench.client_connection());
  ASSERT_TRUE(bench.run_until([&] { return client.connection->connected(); }, {&client}));
  dulo_SoundDef def;
  EXPECT_EQ(client.loadSound("bell.wav", 5, def), 5);
  // A 1024-byte path is refused in loadSound before anything is packed, so no fifth message
  // reaches the server.
  EXPECT_EQ(client.loadSound(std::string(1024, 'p').c_str(), 6, def), -1);
  EXPECT_EQ(client.playSound(5, 2), 0);
  const dulo_float64 pos[3] = {25, 0, 0}, quat[4] = {0, 0, 0, 1}, vel[4] = {1, 0, 0, 0.25};
  EXPECT_EQ(client.setSoundPose(5, pos, quat), 0);
  EXPECT_EQ(client.setSoundVelocity(5, vel), 0);
  // Waits until the four accepted requests arrive. std::to_string prints doubles with six
  // decimals, hence "25.000000".
  ASSERT_TRUE(bench.run_until([&] { return rec.calls.size() == 4; }, {&client}));
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"load 5 bell.wav", "play 5 2", "pose 5 25.000000",
                                                 "velocity 5 0.250000"}));
}

}  // namespace
