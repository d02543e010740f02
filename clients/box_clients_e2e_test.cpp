// box_print and stage_print end to end: their usage texts; box_print
// against an emulated CerealBox served by dulo (buttons, analogs and dial
// totals); stage_print against a stage that moves where it is asked (steps of
// 10000 up to 20000 and back, nothing asked before the first report), an
// emulated IDEA drive and an emulated Zaber chain.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "clients/client_e2e_support.h"
#include "core/analog.h"
#include "core/analog_output.h"

namespace {

using dulo_clients_test::count_of;
using dulo_clients_test::lines_with;
using dulo_clients_test::ThreadedServer;
using dulo_test::Process;
using dulo_test::program_path;

TEST(BoxClients, UsageWithoutADeviceName) {
  struct Case {
    const char *program;
    std::vector<std::string> args;
    const char *example;
  };
  const Case cases[] = {
      {"box_print", {}, "    example:  CerealBox@"},
      {"box_print", {"-h"}, "    example:  CerealBox@"},
      {"stage_print", {}, "    example:  Analog0@localhost"},
      {"stage_print", {"-h"}, "    example:  Analog0@localhost"},
      {"stage_print", {"--help"}, "    example:  Analog0@localhost"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.program);
    const dulo_test::Outcome o = dulo_test::run(c.program, c.args, 10000);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err.rfind(std::string("Usage:  ") + program_path(c.program) + "  Device_name\n", 0),
              0u)
        << o.err;
    EXPECT_NE(o.err.find("  Device_name:  DULO name of data source to contact\n"),
              std::string::npos);
    EXPECT_NE(o.err.find(c.example), std::string::npos) << o.err;
    EXPECT_TRUE(o.out.empty());
  }
}

// The port named on dulo_emulate's first line, or "" when none came.
std::string emulated_port(Process &p, const std::string &device) {
  const std::string prefix = "dulo_emulate: " + device + " on ";
  if (!p.wait_for_output("\n", 5000)) return "";
  const std::string out = p.out();
  if (out.compare(0, prefix.size(), prefix) != 0) return "";
  return out.substr(prefix.size(), out.find('\n') - prefix.size());
}

TEST(BoxClients, BoxPrintShowsButtonsAnalogsAndDialTotals) {
  Process emulator(program_path("dulo_emulate"),
                   {"cerealbox", "--buttons", "8", "--channels", "4", "--encoders", "2"});
  const std::string path = emulated_port(emulator, "cerealbox");
  ASSERT_FALSE(path.empty()) << emulator.out() << emulator.err();
  dulo_clients_test::RealServer server("dulo_CerealBox Box0 " + path + " 115200 8 4 2\n");
  ASSERT_TRUE(server.ready()) << server.process().err();

  Process box(program_path("box_print"), {server.name("Box0")});
  ASSERT_TRUE(box.wait_for_output("Dial 1 spun by", 20000)) << box.out() << box.err();
  ASSERT_TRUE(box.wait_for_output("->", 20000)) << box.out();
  // Let a few more dial reports come, then stop it.
  for (int i = 0; i < 100 && lines_with(box.out(), "Dial 0 spun by").size() < 4; ++i) {
    dulo_SleepMsecs(20);
  }
  EXPECT_EQ(dulo_clients_test::interrupt(box), 0);
  const std::string out = box.out();
  EXPECT_EQ(out.rfind("Button update: B<number> is <newstate>\n"
                      "Analog update: Analogs: [new values listed]\n"
                      "Dial update: Dial# spun by [amount]\n",
                      0),
            0u)
      << out;
  EXPECT_NE(box.err().find("Button's name is " + server.name("Box0") + ".\n"), std::string::npos);
  EXPECT_NE(box.err().find("\nIn control-c handler.\n"), std::string::npos);
  EXPECT_GE(lines_with(out, "Analogs: ").size(), 2u);
  EXPECT_FALSE(lines_with(out, "->").empty());

  // Each dial's total is its previous total plus this turn (the first turn
  // from 0); both printed to six places.
  std::map<int, double> totals;
  int dial_lines = 0;
  for (const std::string &line : lines_with(out, "(currently at ")) {
    int dial = -1;
    double change = 0, total = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "Dial %d spun by %lf (currently at %lf)", &dial, &change,
                          &total),
              3)
        << line;
    EXPECT_NEAR(total, totals[dial] + change, 1.5e-6) << line;
    totals[dial] = total;
    ++dial_lines;
  }
  EXPECT_GE(dial_lines, 4);
}

// A one-channel stage that is wherever it was last asked to be.
class InstantStage : public dulo_Analog, public dulo_Analog_Output_Server {
 public:
  InstantStage(const char *name, dulo_Connection *c)
      : dulo_Analog(name, c), dulo_Analog_Output_Server(name, c, 1) {
    channel_count = 1;
  }
  void mainloop() override {
    server_mainloop();
    if (pending_report_) {
      dulo_Analog::report();
      pending_report_ = false;
    }
  }
  int moves = 0;

 protected:
  void channels_changed(timeval, int first, int count) override {
    if (first != 0 || count < 1) return;
    values[0] = output_values[0];
    ++moves;
    pending_report_ = true;
  }

 private:
  bool pending_report_ = false;
};

TEST(BoxClients, StagePrintStepsUpToTwentyThousandAndBack) {
  ThreadedServer server;
  ASSERT_TRUE(server.ok());
  InstantStage *stage = new InstantStage("Stage0", server.connection());
  server.add(static_cast<dulo_Analog *>(stage));  // the server owns it
  server.start();

  // Requests every 2 s of the deadline clock: 0.2 s here.
  Process client(program_path("stage_print"), {server.name("Stage0")}, {"DULO_TIME_SCALE=0.1"});
  ASSERT_TRUE(client.wait_for_output("Requesting change to 10000.000000", 10000)) << client.out();
  ASSERT_TRUE(client.wait_for_output("Requesting change to 20000.000000", 10000)) << client.out();
  for (int i = 0; i < 500 && lines_with(client.out(), "Requesting change").size() < 3; ++i) {
    dulo_SleepMsecs(20);
  }
  EXPECT_EQ(dulo_clients_test::interrupt(client), 0);

  const std::string out = client.out();
  EXPECT_EQ(out.rfind("Analog update: Analogs: [new values listed]\nAnalogs: 0.00 \n", 0), 0u)
      << out;
  // The stage at 0 is asked for 10000, at 10000 for 20000, at 20000 for 10000.
  const std::vector<std::string> asked = lines_with(out, "Requesting change to ");
  ASSERT_GE(asked.size(), 3u);
  EXPECT_EQ(asked[0], "Requesting change to 10000.000000");
  EXPECT_EQ(asked[1], "Requesting change to 20000.000000");
  EXPECT_EQ(asked[2], "Requesting change to 10000.000000");
  EXPECT_EQ(count_of(out, "No value yet"), 0);
  EXPECT_GE(server.with([&] { return stage->moves; }), 3);
}

TEST(BoxClients, StagePrintAsksNothingBeforeAReportAndEndsOnInterrupt) {
  // A server with no such device: the first report never comes.
  ThreadedServer server;
  ASSERT_TRUE(server.ok());
  server.start();
  Process client(program_path("stage_print"), {server.name("Nobody")}, {"DULO_TIME_SCALE=0.1"});
  ASSERT_TRUE(client.wait_for_output("Analog update:", 5000));
  dulo_SleepMsecs(500);  // more than two request intervals at this scale
  EXPECT_EQ(dulo_clients_test::interrupt(client), 0);
  EXPECT_EQ(count_of(client.out(), "Requesting change"), 0) << client.out();
  EXPECT_NE(client.err().find("In control-c handler."), std::string::npos);
}

TEST(BoxClients, StagePrintMovesAnEmulatedDriveAndDevicePrintShowsIt) {
  // A fast motor whose high-limit switch (input 2) closes at 15000.
  Process emulator(program_path("dulo_emulate"),
                   {"idea", "--speed", "1000000", "--high-limit", "15000"});
  const std::string path = emulated_port(emulator, "idea");
  ASSERT_FALSE(path.empty()) << emulator.out() << emulator.err();
  dulo_clients_test::RealServer server("dulo_IDEA Drive0 " + path +
                                       " 1000 2000 2000 2000 2000 2000 2000 2000 2000 0 0"
                                       " 2 1 -1 -1 -1 -1 0 1 0\n");
  ASSERT_TRUE(server.ready()) << server.process().err();
  // The server listens before the drive's first reset has ended (which a
  // busy machine may make it try again): moves are asked for after it.
  ASSERT_TRUE(server.process().wait_for_output("reset complete (this is good)", 20000, true))
      << server.process().err();
  Process watcher(program_path("device_print"), {server.name("Drive0")});

  // Requests every 0.5 s: the motor gets there long before the next one.
  Process stage(program_path("stage_print"), {server.name("Drive0")}, {"DULO_TIME_SCALE=0.25"});
  for (int i = 0; i < 1000 && lines_with(stage.out(), "Requesting change").size() < 3; ++i) {
    dulo_SleepMsecs(20);
  }
  ASSERT_TRUE(watcher.wait_for_output("Button Drive0@", 5000)) << watcher.out();
  EXPECT_EQ(dulo_clients_test::interrupt(stage), 0);
  const std::vector<std::string> asked = lines_with(stage.out(), "Requesting change to ");
  ASSERT_GE(asked.size(), 3u) << stage.out() << server.process().err();
  // 0 -> 10000 -> 20000, stopped by the switch at 15000 -> 5000.
  EXPECT_EQ(asked[0], "Requesting change to 10000.000000");
  EXPECT_EQ(asked[1], "Requesting change to 20000.000000");
  EXPECT_EQ(asked[2], "Requesting change to 5000.000000");

  dulo_SleepMsecs(100);
  EXPECT_EQ(dulo_clients_test::interrupt(watcher), 0);
  const std::string seen = watcher.out();
  EXPECT_NE(seen.find("Analog Drive0@"), std::string::npos) << seen;
  EXPECT_NE(seen.find("15000.00 (1 chans)"), std::string::npos) << seen;
  EXPECT_NE(seen.find("number 1 was just pressed"), std::string::npos) << seen;
  EXPECT_TRUE(server.process().running());
}

TEST(BoxClients, StagePrintStepsAnEmulatedZaberUnitAndDevicePrintShowsIt) {
  // Two units at 1000 and 2000 steps, each move over within a millisecond.
  Process emulator(program_path("dulo_emulate"), {"zaber", "--units", "2", "--speed", "10000000"});
  const std::string path = emulated_port(emulator, "zaber");
  ASSERT_FALSE(path.empty()) << emulator.out() << emulator.err();
  dulo_clients_test::RealServer server("dulo_Zaber Stage0 " + path + "\n");
  ASSERT_TRUE(server.ready()) << server.process().err();
  ASSERT_TRUE(server.process().wait_for_output("reset complete (this is good)", 20000, true))
      << server.process().err();
  Process watcher(program_path("device_print"), {server.name("Stage0")});

  // Requests every 0.5 s; unit 1 steps by 10000 from 1000 and back.
  Process stage(program_path("stage_print"), {server.name("Stage0")}, {"DULO_TIME_SCALE=0.25"});
  for (int i = 0; i < 1000 && lines_with(stage.out(), "Requesting change").size() < 3; ++i) {
    dulo_SleepMsecs(20);
  }
  EXPECT_EQ(dulo_clients_test::interrupt(stage), 0);
  const std::vector<std::string> asked = lines_with(stage.out(), "Requesting change to ");
  ASSERT_GE(asked.size(), 3u) << stage.out() << server.process().err();
  EXPECT_EQ(asked[0], "Requesting change to 11000.000000");
  EXPECT_EQ(asked[1], "Requesting change to 1000.000000");
  EXPECT_EQ(asked[2], "Requesting change to 11000.000000");

  ASSERT_TRUE(watcher.wait_for_output("11000.00, 2000.00 (2 chans)", 5000)) << watcher.out();
  EXPECT_EQ(dulo_clients_test::interrupt(watcher), 0);
  EXPECT_NE(watcher.out().find("Analog Stage0@"), std::string::npos);
  EXPECT_TRUE(server.process().running());
}

}  // namespace
