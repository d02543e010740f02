// Dials: deltas reaching clients and cleared once sent, the example server,
// the wire form and malformed reports.
#include "core/dial.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/device_test_support.h"

using dulo_devtest::be32;
using dulo_devtest::be64;
using dulo_devtest::Bench;
using dulo_devtest::ExactBytes;
using dulo_devtest::Transport;

namespace {

// Keeps (dial, change) pairs in arrival order, so tests can compare both order and values.
struct Seen {
  std::vector<std::pair<int, double>> changes;
};
void on_dial(void *u, const _dulo_DIALCB info) {
  static_cast<Seen *>(u)->changes.emplace_back(info.dial_index, info.change);
}

// Three dials whose deltas are set by hand; mainloop only services the server side.
class HandDials : public dulo_Dial {
 public:
  HandDials(const char *name, dulo_Connection *c) : dulo_Dial(name, c) { dial_count = 3; }
  void mainloop() override { server_mainloop(); }
};

class DialTransport : public ::testing::TestWithParam<Transport> {};

TEST_P(DialTransport, NonZeroDeltasAreSentOnceThenCleared) {
  Bench bench(GetParam());
  HandDials dials("Dial0", bench.server());
  dulo_Dial_Remote remote(bench.client_name("Dial0").c_str(), bench.client_connection());
  Seen seen;
  ASSERT_EQ(remote.register_change_handler(&seen, on_dial), 0);
  ASSERT_TRUE(bench.run_until([&] { return remote.connection->connected(); }, {&dials, &remote}));
  bench.run_for(20, {&dials, &remote});

  dials.dial_deltas[1] = 0.25;
  dials.dial_deltas[2] += 0.5;
  dials.dial_deltas[2] += 0.25;  // a driver that adds
  ASSERT_EQ(dials.report_changes(), 0);
  EXPECT_EQ(dials.dial_deltas[2], 0);
  // Every delta was zeroed by the previous call, so this sends nothing and still returns 0.
  ASSERT_EQ(dials.report_changes(), 0);  // nothing left to send
  dials.dial_deltas[0] = -1;
  ASSERT_EQ(dials.report(), 0);  // every dial, zeros included
  ASSERT_TRUE(bench.run_until([&] { return seen.changes.size() >= 5; }, {&dials, &remote}));
  // The extra 20 ms lets any unexpected sixth message arrive and break the comparison.
  bench.run_for(20, {&dials, &remote});
  // Traced: the first report_changes skips dial 0 (zero) and sends 1:0.25 and 2:0.75; the second
  // sends nothing; report() sends all three, 0:-1, 1:0 and 2:0.
  const std::vector<std::pair<int, double>> expected = {
      {1, 0.25}, {2, 0.75}, {0, -1}, {1, 0}, {2, 0}};
  EXPECT_EQ(seen.changes, expected);
}

INSTANTIATE_TEST_SUITE_P(Transports, DialTransport, kTransports,
                         dulo_devtest::transport_param_name);

TEST(DialExample, EveryDialTurnsSpinOverUpdateRate) {
  Bench bench(Transport::kLoopback);
  // Two dials at 0.5 turns a second, updated 100 times a second: each update sends 0.005 to dial
  // 0, then to dial 1.
  dulo_Dial_Example_Server server("Dial0", bench.server(), 2, 0.5, 100.0);
  dulo_Dial_Remote remote("Dial0@localhost", bench.server());
  Seen seen;
  remote.register_change_handler(&seen, on_dial);
  ASSERT_TRUE(bench.run_until([&] { return seen.changes.size() >= 4; }, {&server, &remote}));
  EXPECT_EQ(seen.changes[0], std::make_pair(0, 0.005));
  EXPECT_EQ(seen.changes[1], std::make_pair(1, 0.005));
}

TEST(DialWire, BytesAndMalformedPayloads) {
  char buf[16];
  ASSERT_EQ(dulo_encode_dial_change(buf, 5, -0.5), 16);
  EXPECT_EQ(std::string(buf, 16), be32(5) + be32(0) + be64(-0.5));
  struct Case {
    const char *what;
    std::string payload;
    int dial;  // -1 refused
  };
  // Boundaries: 127 is the last valid dial, 128 and -1 are refused, and "short" is 15 bytes.
  const Case cases[] = {
      {"dial 127", be32(127) + be32(0) + be64(1), 127},
      {"dial 128", be32(128) + be32(0) + be64(1), -1},
      {"dial -1", be32(-1) + be32(0) + be64(1), -1},
      {"short", be32(1) + be32(0) + be64(1).substr(0, 7), -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The exact-size heap copy lets AddressSanitizer catch a read past the payload.
    ExactBytes bytes(c.payload);
    _dulo_DIALCB out;
    int r = dulo_decode_dial_change(bytes.data(), bytes.len(), &out);
    EXPECT_EQ(r == 0 ? out.dial_index : -1, c.dial);
  }

  Bench bench(Transport::kLoopback);
  dulo_Dial_Remote remote("Dial0@localhost", bench.server());
  Seen seen;
  remote.register_change_handler(&seen, on_dial);
  // An out-of-range dial and a 4-byte payload, then a valid message: only {2, 3.0} must reach the
  // handler, so a malformed message does not stop later ones.
  dulo_devtest::pack_raw(bench.server(), "Dial Change", "Dial0", be32(500) + be32(0) + be64(1));
  dulo_devtest::pack_raw(bench.server(), "Dial Change", "Dial0", be32(2));
  dulo_devtest::pack_raw(bench.server(), "Dial Change", "Dial0", be32(2) + be32(0) + be64(3));
  bench.run_for(30, {&remote});
  EXPECT_EQ(seen.changes, (std::vector<std::pair<int, double>>{{2, 3.0}}));
}

}  // namespace
