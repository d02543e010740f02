// mutex_test_server with the mutex name alone serves on the default port,
// where mutex_test finds it by "name@localhost".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clients/client_e2e_support.h"

namespace {

using dulo_test::Process;
using dulo_test::program_path;

TEST(MutexTestServer, OneArgumentListensOnTheDefaultPort) {
  Process server(program_path("mutex_test_server"), {"M"});
  ASSERT_TRUE(dulo_clients_test::wait_listening(3883, 10000));
  dulo_SleepMsecs(300);
  ASSERT_TRUE(server.running()) << server.err();  // the port was ours
  const std::string nothing;
  Process client(program_path("mutex_test"), {"M@localhost"}, {}, &nothing);
  client.write_stdin("req\n");
  for (int i = 0; i < 200 && client.out().find("callback - Mutex granted.") == std::string::npos; ++i) {
    client.write_stdin("\n");
    dulo_SleepMsecs(50);
  }
  EXPECT_NE(client.out().find("callback - Mutex granted.\n"), std::string::npos) << client.out();
  client.write_stdin("quit\n");
  EXPECT_EQ(client.wait(10000), 0);
}

}  // namespace
