// The mutex and shared-integer programs with paced scripts: a served mutex
// granted to one client, denied to another, released to both and freed
// when its holder is killed; two peers of a mutex without a server; a
// shared integer assigned from the server's and a client's side.
//
// The interactive programs serve their mutex only between input lines, so
// the tests "poke" them with empty lines (each answered by ".") until the
// line they wait for appears.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "clients/client_e2e_support.h"

namespace {

using dulo_clients_test::count_of;
using dulo_test::Process;
using dulo_test::program_path;

const int kWait = 20000;  // ms

std::unique_ptr<Process> interactive(const char *program, const std::vector<std::string> &args) {
  static const std::string nothing;
  return std::make_unique<Process>(program_path(program), args, std::vector<std::string>{},
                                   &nothing);
}

// Sends `line` (an empty one by default) to each of `ps` in turn until `p`
// has printed `needle` `n` times.
bool poke_until(Process &p, const std::string &needle, int n, std::vector<Process *> ps = {},
                const std::string &line = "\n") {
  if (ps.empty()) ps.push_back(&p);
  for (int waited = 0; waited < kWait; waited += 50) {
    if (count_of(p.out(), needle) >= n) return true;
    for (Process *q : ps) q->write_stdin(line);
    dulo_SleepMsecs(50);
  }
  return count_of(p.out(), needle) >= n;
}

TEST(MutexPrograms, OneGrantADenialAndAReleaseForAll) {
  const int port = dulo_test::free_port();
  Process server(program_path("mutex_test_server"), {"M", std::to_string(port)});
  ASSERT_TRUE(dulo_clients_test::wait_listening(port, kWait));
  const std::string name = "M@localhost:" + std::to_string(port);
  auto a = interactive("mutex_test", {name});
  auto b = interactive("mutex_test", {name});
  ASSERT_TRUE(a->wait_for_output("quit - exit.\n", kWait));
  ASSERT_TRUE(b->wait_for_output("quit - exit.\n", kWait));

  a->write_stdin("requests\n");  // any line beginning "req"
  ASSERT_TRUE(poke_until(*a, "callback - Mutex granted.\n", 1)) << a->out();
  EXPECT_NE(a->out().find("mutex_test:  sending request.\n"), std::string::npos);
  b->write_stdin("req\n");
  ASSERT_TRUE(poke_until(*b, "callback - Mutex denied.\n", 1)) << b->out();
  b->write_stdin("?\n");
  ASSERT_TRUE(b->wait_for_output("isAvailable:  0.\nisHeldLocally:  0.\nisHeldRemotely:  1.\n",
                                 kWait));
  a->write_stdin("rel\n");
  ASSERT_TRUE(poke_until(*a, "callback - Mutex released.\n", 1)) << a->out();
  ASSERT_TRUE(poke_until(*b, "callback - Mutex released.\n", 1)) << b->out();
  EXPECT_NE(a->out().find("mutex_test:  sending release.\n"), std::string::npos);

  // The holder is killed: the mutex comes free within a few seconds.
  b->write_stdin("req\n");
  ASSERT_TRUE(poke_until(*b, "callback - Mutex granted.\n", 1)) << b->out();
  ASSERT_TRUE(poke_until(*a, "isHeldRemotely:  1.", 1, {a.get()}, "?\n")) << a->out();
  b->signal(SIGKILL);
  b->wait(kWait);
  ASSERT_TRUE(poke_until(*a, "callback - Mutex released.\n", 2)) << a->out();
  a->write_stdin("?\n");
  ASSERT_TRUE(a->wait_for_output("isAvailable:  1.\n", kWait));

  a->write_stdin("quit\n");
  EXPECT_EQ(a->wait(kWait), 0);
}

TEST(MutexPrograms, LinesAndTheEndOfInput) {
  const int port = dulo_test::free_port();
  Process server(program_path("mutex_test_server"), {"M", std::to_string(port)});
  ASSERT_TRUE(dulo_clients_test::wait_listening(port, kWait));
  auto a = interactive("mutex_test", {"M@localhost:" + std::to_string(port)});
  a->write_stdin("\nhello\n?what\n");
  a->close_stdin();
  EXPECT_EQ(a->wait(kWait), 255);
  EXPECT_NE(a->out().find(".\n.\nisAvailable:  "), std::string::npos) << a->out();
  EXPECT_NE(a->err().find("Could not read line"), std::string::npos);

  // Missing arguments: a usage line and status 1.
  for (const char *program : {"mutex_test", "mutex_test_server", "peer_mutex_test"}) {
    const dulo_test::Outcome o = dulo_test::run(program, {});
    EXPECT_EQ(o.status, 1) << program;
    EXPECT_NE((o.out + o.err).find("Usage: "), std::string::npos) << program;
  }
}

TEST(PeerMutexPrograms, TwoPeersTakeTurns) {
  const int port1 = dulo_test::free_port();
  auto p1 = interactive("peer_mutex_test", {"M", std::to_string(port1)});
  ASSERT_TRUE(p1->wait_for_output("add - add a peer site to the mutex.\n", kWait));
  const int port2 = dulo_test::free_port();
  auto p2 = interactive("peer_mutex_test", {"M", std::to_string(port2)});
  ASSERT_TRUE(p2->wait_for_output("quit - exit.\n", kWait));
  // The name of the peer comes on a line of its own, line end and all.
  p1->write_stdin("add\nlocalhost:" + std::to_string(port2) + "\n");
  p2->write_stdin("add\r\nlocalhost:" + std::to_string(port1) + "\r\n");
  ASSERT_TRUE(p1->wait_for_output("Name of peer:  ", kWait));
  // Until both links are up a request is denied: ask until granted.
  bool granted = false;
  for (int attempt = 0; attempt < 40 && !granted; ++attempt) {
    const int answers = count_of(p1->out(), "callback - Mutex ");
    p1->write_stdin("req\n");
    ASSERT_TRUE(poke_until(*p1, "callback - Mutex ", answers + 1, {p1.get(), p2.get()}));
    granted = count_of(p1->out(), "callback - Mutex granted.") > 0;
    // Denied: the links are still coming up, a pass per line on each side.
    for (int i = 0; i < 5 && !granted; ++i) {
      p1->write_stdin("\n");
      p2->write_stdin("\n");
      dulo_SleepMsecs(50);
    }
  }
  ASSERT_TRUE(granted) << p1->out() << p2->out();
  ASSERT_TRUE(poke_until(*p2, "isHeldRemotely:  1.\nnumPeers:  1.\n", 1, {p2.get()}, "?\n"))
      << p2->out();
  p2->write_stdin("req\n");
  ASSERT_TRUE(poke_until(*p2, "callback - Mutex denied.\n", 1, {p2.get(), p1.get()}));
  p1->write_stdin("rel\n");
  ASSERT_TRUE(poke_until(*p2, "callback - Mutex released.\n", 1, {p1.get(), p2.get()}));
  ASSERT_TRUE(poke_until(*p1, "callback - Mutex released.\n", 1));
  p2->write_stdin("req\n");
  ASSERT_TRUE(poke_until(*p2, "callback - Mutex granted.\n", 1, {p2.get(), p1.get()}));
  ASSERT_TRUE(poke_until(*p1, "isHeldRemotely:  1.", 1, {p1.get()}, "?\n")) << p1->out();
  // The holder dies: its peer forgets the hold after a while.
  p2->signal(SIGKILL);
  p2->wait(kWait);
  ASSERT_TRUE(poke_until(*p1, "callback - Mutex released.\n", 2)) << p1->out();
  p1->write_stdin("?\n");
  ASSERT_TRUE(p1->wait_for_output("isAvailable:  1.\n", kWait));
  p1->close_stdin();
  EXPECT_EQ(p1->wait(kWait), 255);
  EXPECT_NE(p1->err().find("could not read line"), std::string::npos);
}

TEST(SharedIntPrograms, ThreeAndMinusThreeFromBothSides) {
  for (const std::vector<std::string> &args :
       std::vector<std::vector<std::string>>{{}, {"1", "2"}, {"port"}}) {
    const dulo_test::Outcome o = dulo_test::run("shared_int_test_server", args);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "Must pass a port number as the sole argument\n");
  }
  const int port = dulo_test::free_port();
  Process server(program_path("shared_int_test_server"), {std::to_string(port)});
  ASSERT_TRUE(server.wait_for_output("a = 0.\n", kWait));
  ASSERT_TRUE(server.wait_for_output("Server a set to 3.\n", kWait));
  ASSERT_TRUE(server.wait_for_output("Server a set to -3.\na = -3.\n", kWait)) << server.out();
  Process client(program_path("shared_int_test"), {"a@localhost:" + std::to_string(port)});
  // The client's assignments, before and after it took over the ordering.
  for (int round = 1; round <= 2; ++round) {
    for (int waited = 0; waited < kWait; waited += 50) {
      if (count_of(client.out(), "Remote a set to 3.\n") >= round &&
          count_of(client.out(), "Remote a set to -3.\n") >= round &&
          count_of(server.out(), "Server a set to 3.\n") >= round + 1 &&
          count_of(server.out(), "Server a set to -3.\n") >= round + 1) {
        break;
      }
      dulo_SleepMsecs(50);
    }
    EXPECT_GE(count_of(client.out(), "Remote a set to 3.\n"), round) << client.out();
    EXPECT_GE(count_of(client.out(), "Remote a set to -3.\n"), round) << client.out();
    EXPECT_GE(count_of(server.out(), "Server a set to 3.\n"), round + 1) << server.out();
  }
  const std::vector<std::string> a_lines = dulo_clients_test::lines_with(client.out(), "a = ");
  ASSERT_EQ(a_lines.size(), 6u) << client.out();
  // Once it orders them itself, its assignments take effect at once.
  EXPECT_EQ(a_lines[5], "a = -3.");
  // The server ends when its connection fails; a killed client does not.
  client.signal(SIGKILL);
  client.wait(kWait);
  dulo_SleepMsecs(200);
  EXPECT_TRUE(server.running());
}

}  // namespace
