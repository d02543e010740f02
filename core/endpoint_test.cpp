// The receive path of one peer, fed bytes by hand: greeting, announcements,
// id translation, and every way a hostile stream must lead to a drop.
#include "core/endpoint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "core/wire_format.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Local names get ids from 10 up, so that a test sees translation at work.
class FakeHost : public dulo_core::EndpointHost {
 public:
  // Both kinds share id_for but keep separate maps, so the first sender and the first type each
  // get local id 10.
  int32_t local_sender_for(std::string_view name) override { return id_for(senders, name); }
  int32_t local_type_for(std::string_view name) override { return id_for(types, name); }
  // The system type is whatever id the map holds under "SYSTEM". The hostile-stream test presets
  // it as 99, so announcing that name maps to 99.
  bool is_system_type(int32_t type) const override {
    const auto it = types.find("SYSTEM");
    return it != types.end() && it->second == type;
  }
  void attached(dulo_core::Endpoint &) override { ++attach_count; }
  void deliver(dulo_core::Endpoint &, int32_t type, int32_t sender, timeval time, uint32_t length,
               const uint8_t *payload) override {
    // Each delivery is flattened to "type/sender/sec.usec:payload", so one string comparison
    // checks translation, time and bytes together.
    delivered.push_back(std::to_string(type) + "/" + std::to_string(sender) + "/" +
                        std::to_string(time.tv_sec) + "." + std::to_string(time.tv_usec) + ":" +
                        std::string(reinterpret_cast<const char *>(payload), length));
  }

  std::map<std::string, int32_t, std::less<>> senders, types;
  std::vector<std::string> delivered;
  int attach_count = 0;
  // How many names each map may hold before id_for returns -1, the full-table result.
  size_t capacity = 100;

 private:
  // A known name returns its id, so a repeated announcement gets the same local id. A new name
  // gets 10 plus the map's size, so the second name gets 11.
  int32_t id_for(std::map<std::string, int32_t, std::less<>> &table, std::string_view name) {
    const auto it = table.find(name);
    if (it != table.end()) return it->second;
    if (table.size() >= capacity) return -1;
    const int32_t id = 10 + static_cast<int32_t>(table.size());
    table.emplace(std::string(name), id);
    return id;
  }
};

Bytes greeting() { return Bytes(dulo_wire::kGreeting, dulo_wire::kGreeting + dulo_wire::kGreetingSize); }

// Encodes a header with the given remote ids and time, followed by the payload bytes, as one
// complete frame.
Bytes frame(int32_t type, int32_t sender, const std::string &payload, int32_t sec = 0,
            int32_t usec = 0) {
  Bytes b(dulo_wire::kHeaderSize + payload.size());
  dulo_wire::encode_header(sec, usec, sender, type, static_cast<uint32_t>(payload.size()), b.data());
  std::copy(payload.begin(), payload.end(), b.begin() + dulo_wire::kHeaderSize);
  return b;
}

Bytes announce(int32_t kind, int32_t id, const std::string &name) {
  Bytes b(dulo_wire::announcement_size(name.size()));
  // Resizing to what encode_announcement returned trims the buffer to the bytes actually written.
  b.resize(dulo_wire::encode_announcement(kind, id, name, b.data()));
  return b;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The announcements of a well-behaved peer: sender 3 "Tracker0", type 5 "Pos".
Bytes preamble() {
  return cat({greeting(), announce(dulo_wire::kSenderName, 3, "Tracker0"),
              announce(dulo_wire::kTypeName, 5, "Pos")});
}

struct Outcome {
  bool dropped;
  std::vector<std::string> delivered;
  std::string diagnostic;
};

// Feeds the stream whole, or one byte at a time until the first nonzero result, so both ways must
// give the same outcome. stderr is captured for the diagnostic text.
Outcome run(const Bytes &stream, bool byte_by_byte, FakeHost *host_in = nullptr) {
  FakeHost local_host;
  FakeHost &host = host_in != nullptr ? *host_in : local_host;
  // A -1 descriptor means no socket, so bytes enter only through input().
  dulo_core::Endpoint peer(-1, "test-peer");
  testing::internal::CaptureStderr();
  int rc = 0;
  if (byte_by_byte) {
    for (size_t i = 0; i < stream.size() && rc == 0; ++i) {
      peer.input().append(&stream[i], 1);
      rc = peer.process_input(host);
    }
  } else {
    peer.input().append(stream.data(), stream.size());
    rc = peer.process_input(host);
  }
  // Also checks that a nonzero result coincides with the endpoint being marked dead.
  Outcome o{rc != 0, host.delivered, testing::internal::GetCapturedStderr()};
  EXPECT_EQ(o.dropped, peer.dead());
  return o;
}

// Each stream runs whole and byte by byte. The second frame has an empty payload and a zero time.
TEST(Endpoint, TranslatesIdsByName) {
  for (bool split : {false, true}) {
    SCOPED_TRACE(split ? "byte by byte" : "whole");
    const Outcome o = run(cat({preamble(), frame(5, 3, "hello", 7, 8), frame(5, 3, "")}), split);
    EXPECT_FALSE(o.dropped) << o.diagnostic;
    // Local ids: sender "Tracker0" 10, type "Pos" 10.
    EXPECT_EQ(o.delivered, (std::vector<std::string>{"10/10/7.8:hello", "10/10/0.0:"}));
  }
}

// Fifteen greeting bytes do not attach; the sixteenth completes the greeting and attaches exactly
// once.
TEST(Endpoint, AttachesOnceTheGreetingIsComplete) {
  FakeHost host;
  dulo_core::Endpoint peer(-1, "p");
  const Bytes g = greeting();
  peer.input().append(g.data(), 15);
  EXPECT_EQ(peer.process_input(host), 0);
  EXPECT_EQ(host.attach_count, 0);
  peer.input().append(g.data() + 15, 1);
  EXPECT_EQ(peer.process_input(host), 0);
  EXPECT_EQ(host.attach_count, 1);
  EXPECT_TRUE(peer.greeted());
}

TEST(Endpoint, SkipsReservedControlKinds) {
  // Types -6 and -63 are control kinds the default host control accepts, so both are consumed and
  // only the data frame is delivered.
  const Outcome o = run(cat({preamble(), frame(-6, 0, "later"), frame(-63, 0, ""), frame(5, 3, "x")}),
                        false);
  EXPECT_FALSE(o.dropped) << o.diagnostic;
  EXPECT_EQ(o.delivered.size(), 1u);
}

// Announcing type 5 as "Pos" again maps to the same local id, so the table entry is unchanged and
// the frame still arrives.
TEST(Endpoint, RepeatedSameAnnouncementIsHarmless) {
  const Outcome o =
      run(cat({preamble(), announce(dulo_wire::kTypeName, 5, "Pos"), frame(5, 3, "x")}), false);
  EXPECT_FALSE(o.dropped) << o.diagnostic;
  EXPECT_EQ(o.delivered.size(), 1u);
}

TEST(Endpoint, HostileStreamsDropThePeer) {
  // Each case below expects a drop, its diagnostic text, and the number of frames delivered before
  // the bad one.
  Bytes lying = frame(5, 3, "abcd");
  lying[3] = 0x20;  // frame length 32, payload length 4
  Bytes long_frame = frame(5, 3, "");
  // put_u32 at the start overwrites the frame length field, here with a value far over the limit
  // and next with 4, below the header size.
  dulo_wire::put_u32(long_frame.data(), 0x7fffffff);
  Bytes short_frame = frame(5, 3, "");
  dulo_wire::put_u32(short_frame.data(), 4);
  // A type announcement whose id the decoder refuses as out of range.
  Bytes bad_announce = frame(dulo_wire::kTypeName, 0, std::string("\0\0\x10\0Big", 7));
  struct Case {
    const char *name;
    Bytes stream;
    const char *diagnostic;
    size_t delivered_before;
  } cases[] = {
      {"other protocol", cat({Bytes{'G', 'E', 'T', ' ', '/'}}), "does not speak dulo 01.00", 0},
      {"other major version", cat({Bytes{'d', 'u', 'l', 'o', ' ', '0', '2', '.'}}),
       "does not speak dulo 01.00", 0},
      {"lying length", cat({preamble(), frame(5, 3, "ok"), lying}), "payload length", 1},
      {"oversized frame", cat({preamble(), long_frame}), "over the limit", 0},
      {"frame below header", cat({preamble(), short_frame}), "below the header", 0},
      {"unknown type", cat({preamble(), frame(6, 3, "x")}), "unknown type id 6", 0},
      {"unknown sender", cat({preamble(), frame(5, 4, "x")}), "unknown sender id 4", 0},
      {"huge type id", cat({preamble(), frame(0x7fffffff, 3, "x")}), "unknown type id", 0},
      {"announced id out of range", cat({greeting(), bad_announce}), "out of range", 0},
      {"announcement without name", cat({greeting(), frame(dulo_wire::kSenderName, 0, "\0\0\0\1")}),
       "too short", 0},
      {"any-type id on the wire", cat({preamble(), frame(-1, 0, "")}), "unknown control type", 0},
      {"control type below range", cat({preamble(), frame(-1000, 0, "")}), "unknown control type", 0},
      {"second name for an id",
       cat({preamble(), announce(dulo_wire::kTypeName, 5, "Other"), frame(5, 3, "x")}),
       "second name", 0},
      {"system type from a peer",
       cat({preamble(), announce(dulo_wire::kTypeName, 6, "SYSTEM"), frame(6, 3, "x")}),
       "system message", 0},
  };
  // Every case runs whole and byte by byte, with "SYSTEM" preset as local type 99 so the
  // system-type case maps to it.
  for (const Case &c : cases) {
    for (bool split : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (split ? " (byte by byte)" : ""));
      FakeHost host;
      host.types.emplace("SYSTEM", 99);
      const Outcome o = run(c.stream, split, &host);
      EXPECT_TRUE(o.dropped);
      EXPECT_EQ(o.delivered.size(), c.delivered_before);
      EXPECT_NE(o.diagnostic.find("dulo_Connection: peer test-peer"), std::string::npos) << o.diagnostic;
      EXPECT_NE(o.diagnostic.find(c.diagnostic), std::string::npos) << o.diagnostic;
    }
  }
}

// With room for one name, the second announcement gets -1 from id_for. The default name_from_peer
// passes that on, and the endpoint treats it as a full table.
TEST(Endpoint, FullLocalTableDropsThePeer) {
  FakeHost host;
  host.capacity = 1;
  const Outcome o = run(cat({greeting(), announce(dulo_wire::kTypeName, 0, "A"),
                             announce(dulo_wire::kTypeName, 1, "B")}),
                        false, &host);
  EXPECT_TRUE(o.dropped);
  EXPECT_NE(o.diagnostic.find("more names"), std::string::npos) << o.diagnostic;
}

TEST(Endpoint, IncompleteFrameWaits) {
  // Withholding the last byte leaves the data frame queued as its header plus six of its seven
  // payload bytes, while the announcements before it are consumed.
  const Bytes whole = cat({preamble(), frame(5, 3, "payload")});
  FakeHost host;
  dulo_core::Endpoint peer(-1, "p");
  peer.input().append(whole.data(), whole.size() - 1);
  EXPECT_EQ(peer.process_input(host), 0);
  EXPECT_TRUE(host.delivered.empty());
  EXPECT_EQ(peer.input().size(), dulo_wire::kHeaderSize + 6) << "partial frame kept";
  // The final byte completes the frame, which is then delivered and consumed, emptying the queue.
  peer.input().append(&whole.back(), 1);
  EXPECT_EQ(peer.process_input(host), 0);
  EXPECT_EQ(host.delivered.size(), 1u);
  EXPECT_TRUE(peer.input().empty());
}

}  // namespace
