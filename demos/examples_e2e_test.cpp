// The example servers that listen on the fixed port 3883, run as a person
// would: each test starts one program and talks to it with a client in this
// process. Runs alone in a test run (CTest resource lock port3883); a port
// held by a process outside the run skips the test.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/analog.h"
#include "core/button.h"
#include "core/connection.h"
#include "core/text.h"
#include "core/tracker.h"
#include "emulators/test_support.h"
#include "foundation/time_value.h"

namespace {

using dulo_test::Process;
using dulo_test::program_path;

const char kPort[] = "localhost:3883";

// True when `p`, a server on :3883, ended at once because the port is taken.
bool port_taken(Process &p) {
  p.wait(300);
  return !p.running() && p.err().find("cannot listen on") != std::string::npos;
}

#define FAIL_IF_PORT_TAKEN(p) \
  if (port_taken(p)) FAIL() << "port 3883 is held by another process: " << (p).err()

// Runs `step` every millisecond until `done` or `ms` pass. Returns done().
bool pump_until(const std::function<bool()> &done, const std::function<void()> &step,
                int ms = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done() && std::chrono::steady_clock::now() < end) {
    step();
    dulo_SleepMsecs(1);
  }
  return done();
}

// A client connection of its own to the local port 3883.
class Client {
 public:
  Client()
      : c_(dulo_get_connection_by_name(kPort, nullptr, nullptr, nullptr, nullptr, nullptr, true)) {}
  ~Client() { c_->removeReference(); }
  Client(const Client &) = delete;
  Client &operator=(const Client &) = delete;

  dulo_Connection *operator->() { return c_; }
  bool connect() {
    return pump_until([this] { return c_->connected(); }, [this] { c_->mainloop(nullptr); });
  }
  void run(int ms) {
    pump_until([] { return false; }, [this] { c_->mainloop(nullptr); }, ms);
  }

 private:
  dulo_Connection *c_;
};

std::vector<std::string> lines_starting(const std::string &text, const std::string &prefix) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (text.compare(start, prefix.size(), prefix) == 0) {
      out.push_back(text.substr(start, end - start));
    }
    start = end + 1;
  }
  return out;
}

TEST(SequenceTailDemo, OfARunOfFooOnlyTheLastIsPrinted) {
  Process p(program_path("sequence_tail_demo"), {});
  FAIL_IF_PORT_TAKEN(p);
  Client client;
  const dulo_int32 me = client->register_sender("Me!");
  const dulo_int32 foo = client->register_message_type("Foo?");
  const dulo_int32 bar = client->register_message_type("Bar bar bar bar bar");
  ASSERT_TRUE(client.connect()) << p.err();
  const auto pack = [&](dulo_int32 type, long sec, long usec) {
    ASSERT_EQ(
        client->pack_message(3, timeval{sec, usec}, type, me, "abc", dulo_CONNECTION_RELIABLE), 0);
  };

  // A lone "Foo?" is printed when the pass that delivered it ends.
  pack(foo, 500, 500000);
  ASSERT_EQ(client->send_pending_reports(), 0);
  ASSERT_TRUE(p.wait_for_output("FOO!", 5000)) << p.err();

  // Two "Foo?" and a "Bar..." sent together: only the second "Foo?" counts.
  pack(foo, 1000, 111111);
  pack(foo, 2000, 222222);
  pack(bar, 3000, 333333);
  ASSERT_EQ(client->send_pending_reports(), 0);
  ASSERT_TRUE(p.wait_for_output("BAR!", 5000)) << p.out() << p.err();
  client.run(100);
  EXPECT_EQ(p.out(),
            "FOO!  At time 500.500000.\n"
            "FOO!  At time 2000.222222.\n"
            "BAR!  At time 3000.333333.\n");
}

struct AnalogSeen {
  std::vector<double> values;
};

void on_analog(void *userdata, const _dulo_ANALOGCB info) {
  if (info.channel_count == 1)
    static_cast<AnalogSeen *>(userdata)->values.push_back(info.values[0]);
}

bool has(const std::vector<double> &v, double x) {
  for (double y : v) {
    if (y == x) return true;
  }
  return false;
}

TEST(AnalogSample, TenthPassReportsFourPointFiveAndTwentyTwoPointFive) {
  Process p(program_path("analog_sample"), {});
  FAIL_IF_PORT_TAKEN(p);
  ASSERT_TRUE(p.wait_for_output(
      "Services named audio-throughput and video-throughput now listening on port 3883.\n", 5000));
  AnalogSeen audio_seen, video_seen;
  dulo_Analog_Remote audio("audio_throughput@localhost:3883");
  dulo_Analog_Remote video("video_throughput@localhost:3883");
  audio.register_change_handler(&audio_seen, on_analog);
  video.register_change_handler(&video_seen, on_analog);
  // The server makes a pass a second, or sooner when a message arrives:
  // pings from the clients hurry it on.
  int turn = 0;
  ASSERT_TRUE(
      pump_until([&] { return has(audio_seen.values, 4.5) && has(video_seen.values, 22.5); },
                 [&] {
                   audio.mainloop();
                   video.mainloop();
                   if (++turn % 10 == 0) {
                     audio.send_ping();
                     video.send_ping();
                   }
                 },
                 15000))
      << p.err();
  for (double a : audio_seen.values) EXPECT_EQ(a, 0.5 * static_cast<int>(a / 0.5)) << a;
  for (double v : video_seen.values) EXPECT_EQ(v, 2.5 * static_cast<int>(v / 2.5)) << v;

  // A pass prints its line after it has sent its reports.
  std::vector<std::string> passes;
  ASSERT_TRUE(pump_until(
      [&] {
        passes = lines_starting(p.err(), "while():");
        return passes.size() >= 10;
      },
      [] {}))
      << p.err();
  EXPECT_EQ(passes[0], "while():  a = 0, v = 0.");
  EXPECT_EQ(passes[1], "while():  a = 0.5, v = 2.5.");
  EXPECT_EQ(passes[9], "while():  a = 4.5, v = 22.");  // %.2g of 22.5
}

TEST(ClientServerDemo, FirstPositionLineFollowsThe320thPositionReport) {
  // Both streams into one file, so that their order is kept.
  Process p("/bin/sh", {"-c", "exec \"$0\" 2>&1", program_path("client_server_demo")});
  FAIL_IF_PORT_TAKEN(p);
  ASSERT_TRUE(p.wait_for_output("Pos, sensor", 15000)) << p.out();
  p.signal(SIGKILL);
  p.wait(5000);
  const std::string out = p.out();
  const std::string header =
      "Tracker's name is Tracker0.\n"
      "Tracker update: '.' = pos, '/' = vel, '~' = acc\n";
  ASSERT_EQ(out.compare(0, header.size(), header), 0) << out;
  const size_t pos_line = out.find("Pos, sensor");

  // Before the line: the position marks of 320 reports, 20 to a line, and
  // nothing else but velocity and acceleration marks.
  const std::string marks = out.substr(header.size(), pos_line - header.size());
  int positions = 0, in_line = 0, lines = 0;
  for (const char c : marks) {
    if (c == '.') {
      ++positions;
      ++in_line;
    } else if (c == '\n') {
      EXPECT_EQ(in_line, 20) << "line " << lines;
      in_line = 0;
      ++lines;
    } else {
      ASSERT_TRUE(c == '0' || c == '1' || c == '/' || c == '~') << "unexpected '" << c << "'";
    }
  }
  EXPECT_EQ(positions, 320);
  EXPECT_EQ(lines, 16);
  // Sensors 0 and 1 report in turn, so the 320th report is sensor 1's.
  EXPECT_EQ(out.substr(pos_line, out.find('\n', pos_line) + 1 - pos_line),
            "Pos, sensor 1 = 0.000000, 0.000000, 0.000000\n");
}

struct TextSeen {
  std::vector<std::string> texts;
};

void on_text(void *userdata, const _dulo_TEXTCB info) {
  if (info.severity == dulo_TEXT_NORMAL)
    static_cast<TextSeen *>(userdata)->texts.push_back(info.text);
}

TEST(TextServer, SendsEachTypedWordAndCutsTooLongOnes) {
  const std::string no_input;
  Process p(program_path("text_server"), {"Text0"}, {}, &no_input);
  FAIL_IF_PORT_TAKEN(p);
  TextSeen seen;
  dulo_Text_Receiver receiver("Text0@localhost:3883");
  receiver.register_message_handler(&seen, on_text);
  // It asks for a word once a client is there.
  ASSERT_TRUE(
      pump_until([&] { return p.out().find("Please enter the message:") != std::string::npos; },
                 [&] { receiver.mainloop(); }))
      << p.err();

  ASSERT_TRUE(p.write_stdin("hello\n"));
  ASSERT_TRUE(pump_until([&] { return !seen.texts.empty(); }, [&] { receiver.mainloop(); }));
  EXPECT_EQ(seen.texts[0], "hello");

  // 1500 bytes: the first 1023 go out, the rest of the word is dropped.
  ASSERT_TRUE(p.write_stdin(std::string(1500, 'x') + " after\n"));
  ASSERT_TRUE(pump_until([&] { return seen.texts.size() >= 3; }, [&] { receiver.mainloop(); }));
  receiver.mainloop();
  ASSERT_EQ(seen.texts.size(), 3u);
  EXPECT_EQ(seen.texts[1], std::string(1023, 'x'));
  EXPECT_EQ(seen.texts[2], "after");
  EXPECT_NE(p.err().find("text_server: word longer than 1023 bytes cut\n"), std::string::npos);

  p.close_stdin();
  EXPECT_EQ(p.wait(5000), 255);
  EXPECT_NE(p.err().find("No message entered\n"), std::string::npos) << p.err();
}

TEST(SamplePrintServer, PrintsEveryMessageAndEndsOnTheQuitType) {
  Process p(program_path("sample_print_server"), {});
  FAIL_IF_PORT_TAKEN(p);
  Client client;
  const dulo_int32 me = client->register_sender("Sample Client");
  const dulo_int32 foo = client->register_message_type("Sample Foo Type");
  const dulo_int32 other = client->register_message_type("Not Known There");
  const dulo_int32 quit = client->register_message_type("Sample Quit Type");
  ASSERT_TRUE(client.connect()) << p.err();
  for (dulo_int32 type : {foo, other}) {
    ASSERT_EQ(client->pack_message(0, timeval{0, 0}, type, me, "", dulo_CONNECTION_RELIABLE), 0);
  }
  ASSERT_EQ(client->send_pending_reports(), 0);
  ASSERT_TRUE(p.wait_for_output("Not Known There", 5000, true)) << p.err();
  EXPECT_TRUE(p.running());

  ASSERT_EQ(client->pack_message(0, timeval{0, 0}, quit, me, "", dulo_CONNECTION_RELIABLE), 0);
  ASSERT_EQ(client->send_pending_reports(), 0);
  EXPECT_EQ(p.wait(5000), 0) << p.err();
  const std::string err = p.err();
  for (const char *type : {"Sample Foo Type", "Not Known There", "Sample Quit Type"}) {
    EXPECT_NE(err.find(std::string("Got mesage \"") + type + "\" from \"Sample Client\".\n"),
              std::string::npos)
        << err;
  }
}

// The demo opens a tracker and a button device of one name, Spaceball0, on
// the local server, which this test plays.
TEST(PlainInterfaceDemo, PrintsTrackerAndButtonReportsOfTheLocalServer) {
  dulo_Connection *server = dulo_create_server_connection(":3883");
  if (!server->doing_okay()) {
    server->removeReference();
    FAIL() << "port 3883 is held by another process";
  }
  {
    dulo_Tracker_NULL tracker("Spaceball0", server, 1, 60);
    dulo_Button_Example_Server buttons("Spaceball0", server, 2, 2);
    Process p(program_path("plain_interface_demo"), {});
    ASSERT_TRUE(pump_until(
        [&] {
          const std::string out = p.out();
          return out.find("Button 0 pressed\n") != std::string::npos &&
                 out.find("Button 1 pressed\n") != std::string::npos;
        },
        [&] {
          tracker.mainloop();
          buttons.mainloop();
          server->mainloop(nullptr);
        },
        10000))
        << p.out() << p.err();
    const std::string out = p.out();
    EXPECT_EQ(out.find("This program shows access to devices through the plain-function "
                       "interface.\n"
                       "It will try to connect to a local tracker and button device "
                       "Spaceball0@localhost\n"),
              0u)
        << out;
    EXPECT_NE(out.find("Tracker sensor 0 at (0.000000,0.000000,0.000000) with orientation "
                       "(0.000000,0.000000,0.000000,1.000000)\n"),
              std::string::npos)
        << out;
    EXPECT_TRUE(p.running());
  }
  server->removeReference();
}

}  // namespace
