// Every registered device end to end, one row each (the device folders
// register the rows beside their emulators): dulo_emulate plays the device,
// the server program dulo serves it from the configuration line the
// emulator prints, and clients in this process read the reports over TCP
// until each expected count is reached. The server's waits run at 1/20
// (DULO_TIME_SCALE).
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "emulators/registry.h"
#include "testing/test_support.h"
#include "foundation/time_value.h"

namespace {

using dulo_emu::EndToEndRow;
using dulo_test::Process;
using dulo_test::program_path;
using dulo_test::TempDir;

class EndToEnd : public ::testing::TestWithParam<const EndToEndRow *> {};

TEST_P(EndToEnd, ReportsReachClients) {
  const EndToEndRow &row = *GetParam();
  std::vector<std::string> args = {row.emulator, "--name", row.device};
  // "{udp_port}" stands for a free UDP port (a network device's, such as
  // the one a DTrack controller sends to).
  const std::string udp_port = std::to_string(dulo_test::free_udp_port());
  for (std::string a : row.emulator_args) {
    if (a == "{udp_port}") a = udp_port;
    args.push_back(a);
  }
  Process emulator(program_path("dulo_emulate"), args);
  // Stopped with SIGTERM, as a user stops it, so that it removes what it
  // made (links, files it names on its configuration line).
  struct StopGently {
    Process &p;
    ~StopGently() {
      if (p.signal(SIGTERM)) p.wait(2000);
    }
  } stop_gently{emulator};
  std::string config = dulo_test::emulator_configuration(emulator, 5000);
  ASSERT_FALSE(config.empty()) << emulator.out() << emulator.err();
  config += row.extra_config;

  TempDir dir;
  const int port = dulo_test::free_port();
  Process server(program_path("dulo"),
                 {"-f", dir.write("e2e.cfg", config), std::to_string(port)},
                 {"DULO_TIME_SCALE=0.05"});
  dulo_emu::ClientRecorder records;
  const std::string at = "@127.0.0.1:" + std::to_string(port);
  std::vector<std::string> watched;
  for (const dulo_emu::Expectation &e : row.expect) {
    bool seen = false;
    for (const std::string &w : watched) seen |= w == e.device;
    if (seen) continue;
    watched.push_back(e.device);
    records.watch(e.device + at, dulo_emu::kAllRecords, nullptr, e.device);
  }
  auto reached = [&] {
    for (const dulo_emu::Expectation &e : row.expect) {
      if (records[e.device].count(e.kind) < static_cast<size_t>(e.at_least)) return false;
    }
    return true;
  };
  bool done = false;
  for (int waited = 0; waited < 20000 && !done; waited += 2) {
    records.mainloop();
    done = reached();
    if (!done) dulo_SleepMsecs(2);
  }
  for (const dulo_emu::Expectation &e : row.expect) {
    EXPECT_GE(records[e.device].count(e.kind), static_cast<size_t>(e.at_least))
        << e.device << " kind " << e.kind;
  }
  ASSERT_TRUE(done) << config << server.err();
  if (row.check != nullptr) {
    records.drop_analogs_without_channels();
    EXPECT_EQ(row.check(records), "") << config;
  }
  EXPECT_TRUE(server.running()) << server.err();
  if (!row.server_says.empty()) {
    EXPECT_NE(server.out().find(row.server_says), std::string::npos) << server.out();
  }
}

std::string row_name(const ::testing::TestParamInfo<const EndToEndRow *> &info) {
  return info.param->name;
}

INSTANTIATE_TEST_SUITE_P(Devices, EndToEnd, ::testing::ValuesIn(dulo_emu::end_to_end_rows()),
                         row_name);

}  // namespace
