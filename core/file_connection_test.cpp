// File connections: replay of logs written by the log writer, paced by a
// clock the test sets by hand, steered by the replay controller, and the
// damaged logs they must survive.
#include "core/file_connection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/connection_impl.h"
#include "core/file_controller.h"
#include "core/log_format.h"
#include "core/log_writer.h"
#include "core/name_table.h"
#include "testing/test_support.h"

namespace {

namespace lf = dulo::log_format;
using dulo_core::LogWriter;
using dulo_core::NameTable;
using dulo_core::ReplayPacer;
using dulo_test::TempDir;

// One delivered message as the handler saw it, with its stamp split so tests compare plain
// numbers.
struct Msg {
  dulo_int32 type;
  dulo_int32 sender;
  long sec;
  long usec;
  std::string payload;
};

// A log of `count` messages of "Tracker Pos/Quat" from "Tracker0", one a
// second from 100 s on (payload "m<i>"), and one "Button Change" from
// "Button0" at 100.5 s. The writer's ids differ from any connection's.
std::string write_log(const TempDir &dir, const std::string &name, int count) {
  // Placeholder names fill the first ids, so the real names get ids the connection need not share.
  NameTable senders(4096), types(4096);
  senders.add("writer sender 0");
  types.add("writer type 0");
  types.add("writer type 1");
  const int32_t tracker = senders.add("Tracker0");
  const int32_t button = senders.add("Button0");
  const int32_t pos = types.add("Tracker Pos/Quat");
  const int32_t change = types.add("Button Change");
  const std::string path = dir.file(name);
  LogWriter w(path, senders, types);
  for (int i = 0; i < count; ++i) {
    const std::string payload = "m" + std::to_string(i);
    w.write(pos, tracker, timeval{100 + i, 0}, payload.data(),
            static_cast<uint32_t>(payload.size()));
    // Written after m0 and stamped 100.5 s, the button falls between m0 and m1 both in the file
    // and in time.
    if (i == 0) w.write(change, button, timeval{100, 500000}, "press", 5);
  }
  return path;
}

struct Seen {
  std::vector<Msg> messages;
  dulo_Connection *on = nullptr;
  std::vector<std::string> names;  // "type/sender" by name
};

// The names are looked up on the receiving connection, so they show that the writer's ids were
// mapped onto the connection's own ids.
int record(void *userdata, dulo_HANDLERPARAM p) {
  auto *seen = static_cast<Seen *>(userdata);
  seen->messages.push_back({p.type, p.sender, static_cast<long>(p.msg_time.tv_sec),
                            static_cast<long>(p.msg_time.tv_usec),
                            std::string(p.buffer, static_cast<size_t>(p.payload_len))});
  const char *type = seen->on->message_type_name(p.type);
  const char *sender = seen->on->sender_name(p.sender);
  seen->names.push_back(std::string(type != nullptr ? type : "?") + "/" +
                        (sender != nullptr ? sender : "?"));
  return 0;
}

std::vector<std::string> payloads(const Seen &seen) {
  std::vector<std::string> out;
  for (const Msg &m : seen.messages) out.push_back(m.payload);
  return out;
}

using Strings = std::vector<std::string>;

// Each test opens a log, drives mainloop() and moves the hand-set clock to decide which records
// are due.
class FileTest : public ::testing::Test {
 protected:
  // Opens `path` as a file connection with the test's clock and a handler
  // for every message.
  void open(const std::string &path, const char *in_log = nullptr) {
    // The final true gives a connection of its own instead of one shared with an earlier open of
    // the file, so each open in a loop starts a fresh replay.
    c = dulo_get_connection_by_name(("Tracker0@file://" + path).c_str(), in_log, nullptr, nullptr,
                                    nullptr, nullptr, true);
    ASSERT_NE(nullptr, c);
    ASSERT_TRUE(c->doing_okay());
    file = c->get_File_Connection();
    ASSERT_NE(nullptr, file);
    // Pacing reads the test's counter instead of real time, so advance_ms decides exactly what is
    // due.
    file->set_clock([this] { return ReplayPacer::timeval_of(clock_usec); });
    seen.on = c;
    ASSERT_EQ(0, c->register_handler(dulo_ANY_TYPE, record, &seen));
  }
  void TearDown() override {
    if (c != nullptr) c->removeReference();
  }
  void advance_ms(int64_t ms) { clock_usec += ms * 1000; }

  TempDir dir;
  // The start value is arbitrary; pacing measures from the clock time at which the first stamped
  // record played.
  int64_t clock_usec = 1000000000;
  dulo_Connection *c = nullptr;
  dulo_File_Connection *file = nullptr;
  Seen seen;
};

TEST_F(FileTest, ReplaysUnderTheConnectionsOwnIds) {
  // Names this connection gives other ids than the writer did.
  const std::string path = write_log(dir, "a.dulo", 3);
  open(path);
  const dulo_int32 pos = c->register_message_type("Tracker Pos/Quat");
  const dulo_int32 tracker = c->register_sender("Tracker0");
  // At an infinite rate, one mainloop() plays the whole file.
  file->set_replay_rate(std::numeric_limits<double>::infinity());
  c->mainloop();
  EXPECT_EQ((Strings{"m0", "press", "m1", "m2"}), payloads(seen));
  EXPECT_EQ((Strings{"Tracker Pos/Quat/Tracker0", "Button Change/Button0",
                     "Tracker Pos/Quat/Tracker0", "Tracker Pos/Quat/Tracker0"}),
            seen.names);
  ASSERT_EQ(4u, seen.messages.size());
  EXPECT_EQ(pos, seen.messages[0].type);
  EXPECT_EQ(tracker, seen.messages[0].sender);
  EXPECT_EQ(100, seen.messages[1].sec);
  EXPECT_EQ(500000, seen.messages[1].usec);
  EXPECT_TRUE(file->eof());
  EXPECT_TRUE(c->doing_okay());
  EXPECT_TRUE(c->connected());
  // Unpaced, the playback time is the last record's stamp: m2 at 102 s.
  EXPECT_EQ(102, file->playback_time().tv_sec);
}

TEST_F(FileTest, KeepsTheOriginalSpacingScaledByTheRate) {
  const std::string path = write_log(dir, "a.dulo", 4);
  // At rate r the record at 100 + k s is due after k / r s of the clock.
  for (const double rate : {1.0, 2.0, 0.5}) {
    SCOPED_TRACE(rate);
    open(path);
    ASSERT_EQ(0, file->set_replay_rate(rate));
    c->mainloop();
    EXPECT_EQ((Strings{"m0"}), payloads(seen));  // the first plays at once
    // 1000 ms at rate 1, 500 at rate 2, 2000 at rate 0.5.
    const int64_t second_ms = static_cast<int64_t>(1000 / rate);
    // One millisecond short of the button's half second; at rate 2 that is 249 ms of a 250 ms
    // wait.
    advance_ms(second_ms / 2 - 1);
    c->mainloop();
    EXPECT_EQ((Strings{"m0"}), payloads(seen));
    advance_ms(1);  // 100.5 s: the button
    c->mainloop();
    EXPECT_EQ((Strings{"m0", "press"}), payloads(seen));
    advance_ms(second_ms / 2 - 1);
    c->mainloop();
    EXPECT_EQ(2u, seen.messages.size());
    advance_ms(1);
    c->mainloop();
    EXPECT_EQ((Strings{"m0", "press", "m1"}), payloads(seen));
    EXPECT_EQ(101, file->playback_time().tv_sec);
    // Two more log seconds bring m2 and m3: five messages in all.
    advance_ms(2 * second_ms);
    c->mainloop();
    EXPECT_EQ(5u, seen.messages.size());
    EXPECT_TRUE(file->eof());
    // Released before the next pass opens the file again.
    c->removeReference();
    c = nullptr;
    seen.messages.clear();
    seen.names.clear();
  }
}

TEST_F(FileTest, ControllerMessagesSteerAndAreNotDelivered) {
  const std::string path = write_log(dir, "a.dulo", 10);
  open(path);
  // The controller packs on the same connection; the replay takes its messages instead of
  // delivering them.
  dulo_File_Controller fc(c);
  c->mainloop();
  EXPECT_EQ((Strings{"m0"}), payloads(seen));

  // Twice as fast: one clock second plays two log seconds.
  ASSERT_EQ(0, fc.set_replay_rate(2.0f));
  // The packed request reaches the replay only inside mainloop().
  c->mainloop();
  EXPECT_EQ(2.0, file->replay_rate());
  advance_ms(1000);
  c->mainloop();
  // Rate 2 from 100 s: one clock second reaches 102 s and delivers press, m1 and m2.
  EXPECT_EQ((Strings{"m0", "press", "m1", "m2"}), payloads(seen));

  // Play to 105 s at once; pacing goes on from there.
  ASSERT_EQ(0, fc.play_to_time(timeval{105, 0}));
  c->mainloop();
  EXPECT_EQ((Strings{"m0", "press", "m1", "m2", "m3", "m4", "m5"}), payloads(seen));
  EXPECT_EQ(105, file->playback_time().tv_sec);
  // At rate 2, m6 at 106 s is due 500 ms after the seek to 105 s, so 499 ms is not enough.
  advance_ms(499);
  c->mainloop();
  EXPECT_EQ(7u, seen.messages.size());
  advance_ms(1);
  c->mainloop();
  EXPECT_EQ("m6", seen.messages.back().payload);

  // Back to 101 s: starts again and plays up to it.
  seen.messages.clear();
  // The replay has played up to 106 s, which is past 101 s, so it restarts and plays m0, press and
  // m1.
  ASSERT_EQ(0, fc.play_to_time(timeval{101, 0}));
  c->mainloop();
  EXPECT_EQ((Strings{"m0", "press", "m1"}), payloads(seen));

  // Reset: the first record again, at once.
  seen.messages.clear();
  ASSERT_EQ(0, fc.reset());
  c->mainloop();
  EXPECT_EQ((Strings{"m0"}), payloads(seen));
  // The reset zeroes the counter, and m0 then counts as one.
  EXPECT_EQ(1u, file->records_delivered());

  // No controller message reached a handler.
  for (const std::string &name : seen.names) {
    EXPECT_EQ(std::string::npos, name.find("dulo_File")) << name;
  }
}

// A handler that resets the replay when it sees "m2", once.
int reset_at_m2(void *userdata, dulo_HANDLERPARAM p) {
  auto *fc = static_cast<dulo_File_Controller *>(userdata);
  // Static so that only the first m2 resets; the second pass then runs to the end instead of
  // looping.
  static bool done = false;
  if (!done && std::string(p.buffer, static_cast<size_t>(p.payload_len)) == "m2") {
    done = true;
    fc->reset();
  }
  return 0;
}

TEST_F(FileTest, ARequestFromAHandlerActsAfterItsRecord) {
  const std::string path = write_log(dir, "a.dulo", 4);
  open(path);
  dulo_File_Controller fc(c);
  file->set_replay_rate(std::numeric_limits<double>::infinity());
  c->register_handler(dulo_ANY_TYPE, reset_at_m2, &fc);
  c->mainloop();
  // The reset acts after m2 has been delivered, so m2 appears in both passes.
  EXPECT_EQ((Strings{"m0", "press", "m1", "m2", "m0", "press", "m1", "m2", "m3"}),
            payloads(seen));
  EXPECT_TRUE(file->eof());
}

TEST_F(FileTest, EndOfFileStaysQuietUntilReset) {
  const std::string path = write_log(dir, "a.dulo", 2);
  open(path);
  // At rate 1000, one clock millisecond covers one log second, so 20 ms plays both tracker records
  // and the button.
  file->set_replay_rate(1000.0);
  EXPECT_FALSE(file->eof());
  advance_ms(10);
  c->mainloop();
  advance_ms(10);
  c->mainloop();
  EXPECT_TRUE(file->eof());
  EXPECT_EQ(3u, seen.messages.size());
  advance_ms(100000);
  // At the end of the file, mainloop() stays quiet however far the clock moves.
  EXPECT_EQ(0, c->mainloop());
  EXPECT_EQ(3u, seen.messages.size());
  EXPECT_TRUE(c->doing_okay());
  file->reset();
  // No delivery is in progress, so the reset acts at once and eof is false before any mainloop().
  EXPECT_FALSE(file->eof());
  c->mainloop();
  EXPECT_EQ(4u, seen.messages.size());
}

TEST_F(FileTest, PlayToTimeAtTheEnd) {
  const std::string path = write_log(dir, "a.dulo", 3);
  open(path);
  file->set_replay_rate(std::numeric_limits<double>::infinity());
  c->mainloop();
  ASSERT_TRUE(file->eof());
  file->set_replay_rate(1.0);
  // Past the end: nothing more to play, the clock stands at the time.
  file->play_to_time(timeval{200, 0});
  c->mainloop();
  EXPECT_TRUE(file->eof());
  EXPECT_EQ(4u, seen.messages.size());
  EXPECT_EQ(200, file->playback_time().tv_sec);
  // Before the end: played again up to the time.
  file->play_to_time(timeval{100, 600000});
  EXPECT_FALSE(file->eof());
  c->mainloop();
  EXPECT_EQ((Strings{"m0", "press", "m1", "m2", "m0", "press"}), payloads(seen));
  EXPECT_FALSE(file->eof());
}

TEST_F(FileTest, PausedAtRateZero) {
  const std::string path = write_log(dir, "a.dulo", 3);
  open(path);
  // Even when paused, the first record plays at once, as it sets where pacing starts.
  file->set_replay_rate(0.0);
  c->mainloop();
  advance_ms(60000);
  c->mainloop();
  EXPECT_EQ((Strings{"m0"}), payloads(seen));
  file->set_replay_rate(1.0);
  // Once resumed at rate 1, one clock second plays the button and m1.
  advance_ms(1000);
  c->mainloop();
  EXPECT_EQ(3u, seen.messages.size());
  EXPECT_EQ(-1, file->set_replay_rate(-2.0));
}

// Every whole record before the damage replays; the damage is reported once,
// also when the replay starts again.
TEST_F(FileTest, DamagedLogsReplayUpToTheDamage) {
  // The damaged logs below are all made by editing copies of this valid five-message log.
  const std::string good = dulo_test::read_file(write_log(dir, "good.dulo", 5));
  // Offsets of the records of the good log.
  std::vector<size_t> starts;
  for (size_t at = 0; at < good.size();) {
    starts.push_back(at);
    const lf::RecordHeader h =
        lf::decode_record_header(reinterpret_cast<const uint8_t *>(good.data() + at));
    at += lf::kRecordHeaderSize + static_cast<size_t>(h.payload_length);
  }
  // cookie, names(2), m0, names(2), press, m1, m2, m3, m4
  ASSERT_EQ(11u, starts.size());
  // In the listed order, index 8 is m2, so every edit below leaves m0, press and m1 intact.
  const size_t m2 = starts[8];
  // Writes a big-endian 32-bit value into a copy; at a record's start it replaces the type.
  const auto put = [](std::string bytes, size_t at, uint32_t value) {
    lf::put_be32(reinterpret_cast<uint8_t *>(&bytes[at]), value);
    return bytes;
  };
  const struct {
    const char *what;
    std::string bytes;
    Strings expected;
    const char *complaint;
  } cases[] = {
      {"cut in a header", good.substr(0, m2 + 10), {"m0", "press", "m1"},
       "the file ends inside a record header"},
      {"cut in a payload", good.substr(0, m2 + 41), {"m0", "press", "m1"},
       "the file ends inside a record"},
      {"unnamed type id", put(good, m2, 77), {"m0", "press", "m1"},
       "a record uses an id that the log never named"},
      {"unknown negative type", put(good, m2, static_cast<uint32_t>(-7)), {"m0", "press", "m1"},
       "a record has the unknown type -7"},
      {"impossible length", put(good, m2 + lf::kPayloadLengthOffset, 0x7fffffff),
       {"m0", "press", "m1"}, "impossible payload length"},
      {"garbage from the start", std::string(100, '\xA5'), {}, "impossible payload length"},
      {"other major version", put(good, lf::kRecordHeaderSize + 15, 0x30323030), {},
       "names a version this program cannot read"},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    const std::string path = dir.write(std::string("damaged-") + k.what, k.bytes);
    testing::internal::CaptureStderr();
    open(path);
    file->set_replay_rate(std::numeric_limits<double>::infinity());
    c->mainloop();
    EXPECT_EQ(k.expected, payloads(seen));
    EXPECT_TRUE(file->eof());
    EXPECT_TRUE(file->damaged());
    // The second pass after the reset must deliver the same records without reporting the damage
    // again.
    file->reset();
    c->mainloop();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(2 * k.expected.size(), seen.messages.size());
    EXPECT_NE(std::string::npos, err.find(k.complaint)) << err;
    EXPECT_EQ(0u, err.find("dulo_File_Connection: the log '" + path + "' is damaged: ")) << err;
    // A single line on stderr means the damage was reported once across both passes.
    EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n')) << err;
    EXPECT_TRUE(c->doing_okay());
    c->removeReference();
    c = nullptr;
    seen.messages.clear();
    seen.names.clear();
  }
}

TEST_F(FileTest, EveryLoadingModeReplaysTheSame) {
  const std::string path = write_log(dir, "big.dulo", 20000);
  // The switches are globals, saved here and restored after the loop.
  const bool saved[2] = {dulo_FILE_CONNECTIONS_SHOULD_PRELOAD,
                         dulo_FILE_CONNECTIONS_SHOULD_ACCUMULATE};
  // Bit 0 sets preload and bit 1 sets accumulate, which gives all four combinations.
  for (int mode = 0; mode < 4; ++mode) {
    SCOPED_TRACE(mode);
    dulo_FILE_CONNECTIONS_SHOULD_PRELOAD = (mode & 1) != 0;
    dulo_FILE_CONNECTIONS_SHOULD_ACCUMULATE = (mode & 2) != 0;
    open(path);
    file->set_replay_rate(std::numeric_limits<double>::infinity());
    // The second pass follows a reset, so modes that keep nothing must read the file again.
    for (int pass = 0; pass < 2; ++pass) {
      c->mainloop();
      // 20000 tracker messages plus the one button.
      ASSERT_EQ(20001u, seen.messages.size());
      EXPECT_EQ("m19999", seen.messages.back().payload);
      EXPECT_TRUE(file->eof());
      seen.messages.clear();
      file->reset();
    }
    c->removeReference();
    c = nullptr;
  }
  dulo_FILE_CONNECTIONS_SHOULD_PRELOAD = saved[0];
  dulo_FILE_CONNECTIONS_SHOULD_ACCUMULATE = saved[1];
}

int keep_buttons_only(void *userdata, dulo_HANDLERPARAM p) {
  auto *c = static_cast<dulo_Connection *>(userdata);
  // A non-zero return keeps the message out of the local log, so only button changes are written.
  return p.type == c->register_message_type("Button Change") ? 0 : 1;
}
int keep_nothing(void *userdata, dulo_HANDLERPARAM) {
  // Counts every call, then refuses the message.
  ++*static_cast<int *>(userdata);
  return -1;
}

TEST_F(FileTest, ALocalLogOfAReplayPassesTheFilter) {
  const std::string path = write_log(dir, "a.dulo", 3);
  const std::string copy = dir.file("buttons.dulo");
  open(path, copy.c_str());
  c->register_log_filter(keep_buttons_only, c);
  file->set_replay_rate(std::numeric_limits<double>::infinity());
  c->mainloop();
  c->removeReference();
  c = nullptr;
  seen.messages.clear();
  open(copy);
  file->set_replay_rate(std::numeric_limits<double>::infinity());
  c->mainloop();
  EXPECT_EQ((Strings{"press"}), payloads(seen));

  // A filter that keeps nothing still sees every message, and no file is made.
  const std::string none = dir.file("none.dulo");
  int asked = 0;
  dulo_Connection *d = dulo_get_connection_by_name(("file:" + path).c_str(), none.c_str());
  d->register_log_filter(keep_nothing, &asked);
  d->get_File_Connection()->set_replay_rate(std::numeric_limits<double>::infinity());
  d->mainloop();
  // One call for each of m0, press, m1 and m2.
  EXPECT_EQ(4, asked);
  d->removeReference();
  EXPECT_EQ("", dulo_test::read_file(none));
  // A log that received no messages is never created.
  EXPECT_NE(0, access(none.c_str(), F_OK));
}

TEST(FileConnectionNames, ShareOneReplayPerFile) {
  TempDir dir;
  const std::string path = write_log(dir, "a.dulo", 1);
  dulo_Connection *a = dulo_get_connection_by_name(("Tracker0@file://" + path).c_str());
  dulo_Connection *b = dulo_get_connection_by_name(("file:" + path).c_str());
  dulo_Connection *forced = dulo_get_connection_by_name(("file:" + path).c_str(), nullptr, nullptr,
                                                        nullptr, nullptr, nullptr, true);
  // Opening the same file without the force flag shares a connection; forcing gives a new one.
  EXPECT_EQ(a, b);
  EXPECT_NE(a, forced);
  EXPECT_EQ(nullptr, dulo_File_Connection::of(nullptr));
  EXPECT_EQ(a->get_File_Connection(), dulo_File_Connection::of(b));
  for (dulo_Connection *c : {a, b, forced}) c->removeReference();
  dulo_Connection *server = dulo_create_server_connection("loopback:");
  // A non-file connection has no replay behind it.
  EXPECT_EQ(nullptr, server->get_File_Connection());
  server->removeReference();
}

}  // namespace
