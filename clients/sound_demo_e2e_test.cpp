// sound_demo with scripted input against a sound server that records every
// request: the listing, unloading, the circle, bad input and the end of it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "clients/client_e2e_support.h"
#include "core/sound.h"

namespace {

using dulo_test::Process;
using dulo_test::program_path;

// Upper bound in ms for sound_demo to end.
const int kWait = 20000;  // ms

// Records each request as a line ("load 0 a.wav", "pose 3 25 0 0", ...).
class RecordingSound : public dulo_BaseClass {
 public:
  // After init(), the one static handler, record, is registered for each of the nine request
  // types, with this object as its userdata.
  RecordingSound(const char *name, dulo_Connection *c) : dulo_BaseClass(name, c) {
    init();
    for (dulo_int32 t : {types_.load, types_.unload, types_.play, types_.stop, types_.volume,
                         types_.pose, types_.velocity, types_.listener_pose,
                         types_.listener_velocity}) {
      register_autodeleted_handler(t, record, this, sender_id);
    }
  }
  // Runs only server_mainloop: the device sends no answers, it only records.
  void mainloop() override { server_mainloop(); }
  int register_types() override { return types_.register_on(connection); }

  // Returns a copy taken under the lock, because record appends from the server's thread while the
  // test reads.
  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  size_t count_of(const std::string &prefix) {
    size_t n = 0;
    // Matches by prefix: "pose 4 " does not count "listener pose" lines, and "load " counts every
    // load.
    for (const std::string &c : calls()) n += c.rfind(prefix, 0) == 0;
    return n;
  }

 private:
  static int record(void *u, dulo_HANDLERPARAM p) {
    auto *self = static_cast<RecordingSound *>(u);
    const dulo_Sound_Types &t = self->types_;
    // The line stays "?" when the type matches none of the branches or its payload fails to
    // decode, so such requests still show in the record.
    char line[1200] = "?";
    dulo_SoundLoad l;
    dulo_int32 id, n;
    dulo_float64 v, vel[4];
    dulo_SoundPose pose;
    if (p.type == t.load && dulo_decode_sound_load(p.buffer, p.payload_len, &l) == 0) {
      // w is the fourth orientation value of the sound's definition. sound_demo sends a default
      // definition, which the tests expect as w=1.
      std::snprintf(line, sizeof line, "load %d %s w=%g", l.id, l.path, l.def.pose.orientation[3]);
    } else if (p.type == t.unload && dulo_decode_sound_id(p.buffer, p.payload_len, &id) == 0) {
      std::snprintf(line, sizeof line, "unload %d", id);
    } else if (p.type == t.play && dulo_decode_sound_play(p.buffer, p.payload_len, &id, &n) == 0) {
      std::snprintf(line, sizeof line, "play %d %d", id, n);
    } else if (p.type == t.stop && dulo_decode_sound_id(p.buffer, p.payload_len, &id) == 0) {
      std::snprintf(line, sizeof line, "stop %d", id);
    } else if (p.type == t.volume &&
               dulo_decode_sound_volume(p.buffer, p.payload_len, &id, &v) == 0) {
      std::snprintf(line, sizeof line, "volume %d %g", id, v);
    } else if (p.type == t.pose && dulo_decode_sound_pose(p.buffer, p.payload_len, &id, &pose) == 0) {
      std::snprintf(line, sizeof line, "pose %d %g %g %g %g %g %g %g", id, pose.position[0],
                    pose.position[1], pose.position[2], pose.orientation[0], pose.orientation[1],
                    pose.orientation[2], pose.orientation[3]);
    } else if (p.type == t.velocity &&
               dulo_decode_sound_velocity(p.buffer, p.payload_len, &id, vel) == 0) {
      std::snprintf(line, sizeof line, "velocity %d %g %g %g %g", id, vel[0], vel[1], vel[2], vel[3]);
    } else if (p.type == t.listener_pose &&
               dulo_decode_listener_pose(p.buffer, p.payload_len, &pose) == 0) {
      // Only the position and w of the listener's pose are kept. For listener velocity only the
      // magnitude is kept.
      std::snprintf(line, sizeof line, "listener pose %g %g %g %g", pose.position[0],
                    pose.position[1], pose.position[2], pose.orientation[3]);
    } else if (p.type == t.listener_velocity &&
               dulo_decode_listener_velocity(p.buffer, p.payload_len, vel) == 0) {
      std::snprintf(line, sizeof line, "listener velocity %g", vel[3]);
    }
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->calls_.push_back(line);
    return 0;
  }

  dulo_Sound_Types types_;
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

class SoundDemoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok());
    // The device is added before start(), so it is in place before the server's thread runs.
    sound_ = server_.add(new RecordingSound("Sound0", server_.connection()));
    server_.start();
  }
  // Runs sound_demo on `script` (after the server and device names) to its
  // end; returns its output.
  std::string run(const std::string &script, int *status) {
    // The first two words answer sound_demo's server and device prompts. A bare host makes it
    // connect to "Sound0@localhost:port".
    const std::string input = "localhost:" + std::to_string(server_.port()) + " Sound0\n" + script;
    Process p(program_path("sound_demo"), {}, {}, &input);
    // Closing stdin gives sound_demo its end of input once the script is read.
    p.close_stdin();
    *status = p.wait(kWait);
    // The last requests may still be on their way to the server's thread:
    // wait until its record has held still for 150 ms of real time (at most
    // 3 s), however busy the machine.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point give_up = Clock::now() + std::chrono::seconds(3);
    size_t seen = sound_->calls().size();
    Clock::time_point still_since = Clock::now();
    // Stops once the count has held still for 150 ms, or at the 3 s limit.
    while (Clock::now() < give_up &&
           Clock::now() - still_since < std::chrono::milliseconds(150)) {
      dulo_SleepMsecs(10);
      const size_t now = sound_->calls().size();
      if (now != seen) {
        seen = now;
        still_since = Clock::now();
      }
    }
    return p.out();
  }
  // The listing of the last menu shown.
  static std::string last_listing(const std::string &out) {
    const size_t start = out.rfind("Current sounds loaded\n");
    const size_t end = out.find("\nOptions\n", start);
    // 22 is the length of "Current sounds loaded\n". The result is the text between that line and
    // "\nOptions\n" in the last menu shown.
    return out.substr(start + 22, end - start - 22);
  }

  dulo_clients_test::ThreadedServer server_;
  RecordingSound *sound_ = nullptr;
};

TEST_F(SoundDemoTest, ListsLoadedSoundsThreeToALine) {
  int status;
  // The script ends after "3 2 0" without Quit, so the end of input ends the program.
  const std::string out = run("1 a.wav 1 b.wav 1 c.wav 1 d.wav 3 2 0\n", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out.rfind("Please enter the server you wish to connect to.\n"
                      "Please enter the sound device name you wish to connect to.\n",
                      0),
            0u);
  // Every entry is preceded by a tab, except slot 2: 2 % 3 == 2, so it starts a new line.
  EXPECT_EQ(last_listing(out), "\t0 a.wav\t1 b.wav\n2 c.wav\t3 d.wav");
  EXPECT_NE(out.find("13) Quit\nChoose option "), std::string::npos);
  EXPECT_EQ(sound_->calls(), (std::vector<std::string>{"load 0 a.wav w=1", "load 1 b.wav w=1",
                                                       "load 2 c.wav w=1", "load 3 d.wav w=1",
                                                       "play 2 0"}));
}

TEST_F(SoundDemoTest, UnloadFreesTheSlotAndSlotsAreNotReused) {
  int status;
  // "2 0" unloads id 0 before c.wav is loaded.
  const std::string out = run("1 a.wav 1 b.wav 2 0 1 c.wav\n", &status);
  EXPECT_EQ(status, 0);
  // Slot 0 is free; the next load takes slot 2, as the counter never goes back.
  EXPECT_EQ(last_listing(out), "\t1 b.wav\n2 c.wav");
  EXPECT_EQ(sound_->count_of("unload 0"), 1u);
}

TEST_F(SoundDemoTest, BadInputIsDroppedAndTheEndOfInputQuits) {
  int status;
  // 14 is no option, "x" no number, and a choice cut off by the end of
  // input ends the program like Quit.
  const std::string out = run("14 x 4 7 5 1 x 5 1 9 9 1 2 3 3\n", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(sound_->calls(), (std::vector<std::string>{"stop 7", "volume 1 9",
                                                       "listener pose 1 2 3 1"}));
  EXPECT_EQ(dulo_clients_test::count_of(out, "Choose option "), 7);
  // No choice at all: one menu, then the end.
  EXPECT_EQ(dulo_clients_test::count_of(run("", &status), "Choose option "), 1);
  EXPECT_EQ(status, 0);
}

TEST_F(SoundDemoTest, NamesAreCutAndTheHundredthSlotIsTheLast) {
  std::string script;
  const std::string long_name(100, 'n');
  script += "1 " + long_name + "\n";
  for (int i = 1; i < 100; ++i) script += "1 s" + std::to_string(i) + "\n";
  // 100 loads fill every slot, the 101st is refused, and 13 quits.
  script += "1 one-too-many.wav\n13\n";
  int status;
  const std::string out = run(script, &status);
  EXPECT_EQ(status, 0);
  // The listing keeps only the first 79 characters of the 100-character name.
  EXPECT_EQ(last_listing(out).rfind("\t0 " + std::string(79, 'n') + "\t1 s1\n", 0), 0u);
  EXPECT_NE(out.find("No free sound slot left (100 sounds loaded so far); not loaded\n"),
            std::string::npos);
  EXPECT_EQ(sound_->count_of("load "), 100u);
  EXPECT_EQ(sound_->count_of("load 0 " + long_name), 1u);  // the request has the whole path
}

TEST_F(SoundDemoTest, LoopingGoesOnceAroundTheHead) {
  int status;
  // Option 12 with sound id 4, then Quit.
  run("12 4 13\n", &status);
  EXPECT_EQ(status, 0);
  // adj grows by 0.06184238 a step: 101 steps give about 6.246, under 6.2831853, and the 102nd
  // passes it. Each step sends one pose and one velocity before that check.
  EXPECT_EQ(sound_->count_of("pose 4 "), 102u);
  EXPECT_EQ(sound_->count_of("velocity 4 "), 102u);
  const std::vector<std::string> calls = sound_->calls();
  ASSERT_FALSE(calls.empty());
  // The first pose is at (25, 0, 0), and its quaternion is that position negated with w 1.
  // Negating 0 prints as -0.
  EXPECT_EQ(calls[0], "pose 4 25 0 0 -25 -0 -0 1");
}

}  // namespace
