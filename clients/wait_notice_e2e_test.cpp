// The report printers say once on stderr what they wait for when no server
// answers two seconds after they start, and nothing while they are served.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clients/client_e2e_support.h"
#include "foundation/time_value.h"

namespace {

using dulo_clients_test::count_of;
using dulo_clients_test::interrupt;
using dulo_test::Process;
using dulo_test::program_path;

const char *const kPrinters[] = {"device_print", "rate_print", "analog_average"};
// Two seconds of the printers' deadline clock pass in 100 ms.
const char kScale[] = "DULO_TIME_SCALE=0.05";

TEST(WaitNotice, SaidOnceWhenNoServerAnswers) {
  const std::string device = "Analog0@127.0.0.1:" + std::to_string(dulo_test::free_port());
  for (const char *program : kPrinters) {
    SCOPED_TRACE(program);
    Process p(program_path(program), {device}, {kScale});
    const std::string line = std::string(program) + ": still waiting for " + device +
                             " (no connection to the server yet)\n";
    ASSERT_TRUE(p.wait_for_output(line, 10000, true)) << p.err();
    dulo_SleepMsecs(500);  // ten more seconds of its clock
    EXPECT_EQ(count_of(p.err(), line), 1) << p.err();
    interrupt(p);
  }
}

TEST(WaitNotice, NothingSaidWhileServed) {
  dulo_clients_test::RealServer server("dulo_Analog_Example_Server Analog0 2 30\n");
  ASSERT_TRUE(server.ready());
  for (const char *program : kPrinters) {
    SCOPED_TRACE(program);
    Process p(program_path(program), {server.name("Analog0")}, {kScale});
    dulo_SleepMsecs(500);
    EXPECT_TRUE(p.running());
    interrupt(p);
    EXPECT_EQ(p.err().find("still waiting"), std::string::npos) << p.err();
  }
}

}  // namespace
