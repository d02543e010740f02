/*
 * Tests the configuration reader with a fake device class and a fake set-up call, both registered
 * here and both appending to the global g_log. Each test writes a file and builds a reader on a
 * loopback server connection. It then compares g_log with the exact order of constructions, set-up
 * calls, turns, the "end" marker and deletions, and checks what reached stderr. The cases cover
 * build order, faults with and without bail, devices that the factory or the connection will not
 * take, unreadable and empty files, and verbose output.
 */
#include "server/generic_server.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base.h"
#include "core/connection.h"
#include "core/device_registry.h"
#include "testing/test_support.h"

namespace {

// What the fake devices and set-up calls did, in order.
std::vector<std::string> g_log;

// Every construction, deletion and turn leaves one line in g_log, which shows the order of the
// reader's calls.
class FakeDevice : public dulo_BaseClass {
 public:
  FakeDevice(const char *name, dulo_Connection *c) : dulo_BaseClass(name, c) {
    g_log.push_back(std::string("new ") + name);
  }
  ~FakeDevice() override { g_log.push_back(std::string("delete ") + device_name()); }
  void mainloop() override { g_log.push_back(std::string("turn ") + device_name()); }
  int register_types() override { return 0; }
};

// dulo_Test_Fake name fails: fails 1 makes the factory give up.
dulo_DeviceRegistration reg_fake(
    "dulo_Test_Fake", {dulo_arg_bool("fails")},
    [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
      // fails 1 makes the factory return null, which the reader must report as a build fault.
      if (a.flag("fails")) return nullptr;
      return new FakeDevice(a.name(), c);
    });

// test_step result: logs the call and returns `result`.
dulo_SetupRegistration reg_step(
    "dulo_Test_Fake", "test_step", {dulo_arg_int("result")},
    [](dulo_BaseClass *d, dulo_Connection *, const dulo_ConfigArgs &a) {
      g_log.push_back("step " + std::string(d->device_name()) + " " + std::to_string(a.integer("result")));
      // The call's result is its result argument, so a nonzero value makes the reader see a
      // failing set-up call.
      return a.integer("result");
    });

class GenericServerTest : public testing::Test {
 protected:
  void SetUp() override {
    // g_log is global and outlives each test, so every test starts with it empty.
    g_log.clear();
    connection_ = dulo_create_server_connection("loopback:");
    ASSERT_NE(connection_, nullptr);
  }
  void TearDown() override { connection_->removeReference(); }

  // Builds `config` with a reader whose life ends in this call; stderr is
  // kept in err_.
  bool build(const std::string &config, bool bail, bool verbose = false, int turns = 0) {
    const std::string path = dir_.write("t.cfg", config);
    testing::internal::CaptureStderr();
    bool ok;
    {
      // The reader lives only in this block. The "end" line pushed before the block closes
      // separates building and turning from the deletions its destructor does.
      dulo_Generic_Server_Object server(connection_, path.c_str(), verbose, bail);
      ok = server.server_ok;
      for (int i = 0; i < turns; ++i) server.mainloop();
      g_log.push_back("end");
    }
    err_ = testing::internal::GetCapturedStderr();
    return ok;
  }

  dulo_test::TempDir dir_;
  dulo_Connection *connection_ = nullptr;
  std::string err_;
};

TEST_F(GenericServerTest, ADeviceTheConnectionCannotHoldIsABuildFailure) {
  // Every sender id taken.
  for (int i = 0; connection_->register_sender(("Filler" + std::to_string(i)).c_str()) >= 0; ++i) {
  }
  EXPECT_FALSE(build("dulo_Test_Fake A 0\ndulo_Test_Fake B 0\n", true));
  EXPECT_NE(err_.find("t.cfg:1: dulo_Test_Fake: could not register device A on the connection\n"),
            std::string::npos)
      << err_;
  EXPECT_EQ(g_log, (std::vector<std::string>{"new A", "delete A", "end"}));
  // Without bail, both lines fail to register, yet the reader still reports ok.
  EXPECT_TRUE(build("dulo_Test_Fake A 0\ndulo_Test_Fake B 0\n", false));
  EXPECT_NE(err_.find("could not register device B"), std::string::npos) << err_;
}

TEST_F(GenericServerTest, BuildsInFileOrderTurnsInFileOrderDeletesInReverse) {
  EXPECT_TRUE(build("dulo_Test_Fake A 0\n  test_step 0\ndulo_Test_Fake B 0\ndulo_Test_Fake C 0\n",
                    true, false, 2));
  // A's set-up step follows A, before B is built. Each of the two turns visits A, B and C in that
  // order, and deletion runs C, B, A.
  EXPECT_EQ(g_log, (std::vector<std::string>{"new A", "step A 0", "new B", "new C", "turn A",
                                             "turn B", "turn C", "turn A", "turn B", "turn C", "end",
                                             "delete C", "delete B", "delete A"}));
  EXPECT_EQ(err_, "");
}

TEST_F(GenericServerTest, WithBailAFaultyLineBuildsNothing) {
  EXPECT_FALSE(build("dulo_Test_Fake A 0\ndulo_Test_Fake B 2\n", true));
  EXPECT_EQ(g_log, (std::vector<std::string>{"end"}));
  EXPECT_NE(err_.find("t.cfg:2: dulo_Test_Fake: argument 3 (fails): expected 0 or 1, found \"2\"\n"),
            std::string::npos)
      << err_;
  EXPECT_NE(err_.find("1 error in "), std::string::npos) << err_;
}

TEST_F(GenericServerTest, WithoutBailTheFaultyLinesAreSkipped) {
  EXPECT_TRUE(build("dulo_Test_Fake A 0\ndulo_Nope B\n  test_step 0\ndulo_Test_Fake C 0\n", false));
  EXPECT_EQ(g_log, (std::vector<std::string>{"new A", "new C", "end", "delete C", "delete A"}));
  EXPECT_NE(err_.find("t.cfg:2: unknown device class dulo_Nope\n"), std::string::npos) << err_;
  EXPECT_NE(err_.find("t.cfg:3: test_step: skipped with its device (line 2)\n"), std::string::npos)
      << err_;
}

TEST_F(GenericServerTest, DeviceThatCannotBeBuilt) {
  const std::string config = "dulo_Test_Fake A 0\ndulo_Test_Fake B 1\n  test_step 0\ndulo_Test_Fake C 0\n";
  // With bail, B's failure stops the loop: A, already built, stays until the reader is deleted,
  // and C is never made. Without bail, B and its set-up line are skipped and C is built.
  EXPECT_FALSE(build(config, true));
  EXPECT_EQ(g_log, (std::vector<std::string>{"new A", "end", "delete A"}));
  EXPECT_NE(err_.find("t.cfg:2: dulo_Test_Fake: could not build device B\n"), std::string::npos)
      << err_;
  g_log.clear();
  EXPECT_TRUE(build(config, false));
  EXPECT_EQ(g_log, (std::vector<std::string>{"new A", "new C", "end", "delete C", "delete A"}));
}

TEST_F(GenericServerTest, SetupCallThatFails) {
  const std::string config = "dulo_Test_Fake A 0\n  test_step -1\n  test_step 0\ndulo_Test_Fake B 0\n";
  EXPECT_FALSE(build(config, true));
  // Under bail, the failing step stops A's second step and keeps B from being built. Without bail,
  // both steps run and B is built.
  EXPECT_EQ(g_log, (std::vector<std::string>{"new A", "step A -1", "end", "delete A"}));
  EXPECT_NE(err_.find("t.cfg:2: test_step: the set-up call failed\n"), std::string::npos) << err_;
  g_log.clear();
  EXPECT_TRUE(build(config, false));
  EXPECT_EQ(g_log, (std::vector<std::string>{"new A", "step A -1", "step A 0", "new B", "end",
                                             "delete B", "delete A"}));
}

TEST_F(GenericServerTest, UnreadableFileIsNeverOk) {
  // The unreadable file fails under both settings of bail, and its message is the only output on
  // stderr.
  for (bool bail : {true, false}) {
    testing::internal::CaptureStderr();
    dulo_Generic_Server_Object server(connection_, dir_.file("missing.cfg").c_str(), false, bail);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(server.server_ok);
    EXPECT_EQ(server.device_count(), 0u);
    EXPECT_EQ(err, "dulo_Generic_Server_Object: " + dir_.file("missing.cfg") +
                       ": cannot read the configuration file: No such file or directory\n");
  }
}

TEST_F(GenericServerTest, EmptyFileIsOk) {
  // A file holding only a comment builds nothing and counts as ok.
  EXPECT_TRUE(build("# nothing yet\n", true));
  EXPECT_EQ(g_log, (std::vector<std::string>{"end"}));
}

TEST_F(GenericServerTest, VerboseNamesEachDeviceAndSetupCall) {
  const std::string path = dir_.write("v.cfg", "dulo_Test_Fake A 0\n  test_step 0\n");
  testing::internal::CaptureStdout();
  {
    dulo_Generic_Server_Object server(connection_, path.c_str(), true, true);
    ASSERT_EQ(server.device_count(), 1u);
    EXPECT_EQ(server.device_name(0), "A");
  }
  // Each built device and each applied set-up call prints one line that names the file and line.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Built dulo_Test_Fake A (" + path + ":1)\nApplied test_step to A (" + path + ":2)\n");
}

}  // namespace
