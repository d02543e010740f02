// The common base: callback lists, names and connections, init, handlers
// removed with their object, and pings answered by every device base of one
// object with one pong.
#include "core/base.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/analog.h"
#include "core/button.h"
#include "core/callback_list.h"
#include "core/device_test_support.h"
#include "core/dial.h"
#include "core/text.h"
#include "foundation/time_seam.h"

using dulo_devtest::Bench;
using dulo_devtest::Transport;

namespace {

// ---- callback lists

struct Calls;
// A handler's userdata: the shared Calls and this probe's id, so that one function serves as four
// distinct handlers, told apart by userdata.
struct Probe {
  Calls *calls;
  int id;
};
// State shared by the probes of one case. Probes 0 to 2 are registered up front, and probe 3 is
// added only by a handler during a call.
struct Calls {
  dulo_Callback_List<int> list;
  std::vector<int> order;  // probe ids, in calling order
  std::vector<Probe> probes = std::vector<Probe>(4);
  // Both instructions are one-shot: the first handler called carries them out and clears them.
  int unregister_on_call = -1;  // probe id the first called handler removes
  bool register_on_call = false;
};

// Records its id, then carries out any pending removal or addition once, so later calls and the
// second round run plain.
void probe_handler(void *userdata, const int) {
  auto *p = static_cast<Probe *>(userdata);
  Calls *c = p->calls;
  c->order.push_back(p->id);
  if (c->unregister_on_call >= 0) {
    // Removes by the same userdata and function pair the probe was registered with.
    c->list.unregister_handler(&c->probes[static_cast<size_t>(c->unregister_on_call)],
                               probe_handler);
    c->unregister_on_call = -1;
  }
  if (c->register_on_call) {
    c->register_on_call = false;
    c->list.register_handler(&c->probes[3], probe_handler);
  }
}

// Each case runs two rounds. The first shows what a change made during a call does to that round,
// and the second shows that the change stuck. For "removes a later one", probe 0 removes probe 2
// before it is reached, so round one is {0, 1}. For "adds one", probe 3 misses the round that
// added it and joins the next.
TEST(CallbackList, ChangesDuringACallTakeEffectSafely) {
  struct Case {
    const char *what;
    int removes;  // probe the first handler removes (-1: none)
    bool adds;    // the first handler adds probe 3
    std::vector<int> first_round;
    std::vector<int> second_round;
  };
  const Case cases[] = {
      {"plain", -1, false, {0, 1, 2}, {0, 1, 2}},
      {"removes itself", 0, false, {0, 1, 2}, {1, 2}},
      {"removes a later one", 2, false, {0, 1}, {0, 1}},
      {"adds one", -1, true, {0, 1, 2}, {0, 1, 2, 3}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Calls calls;
    // probes is sized 4 at construction and never resized, so these addresses stay valid as keys.
    for (int i = 0; i < 4; ++i) calls.probes[static_cast<size_t>(i)] = Probe{&calls, i};
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(calls.list.register_handler(&calls.probes[static_cast<size_t>(i)], probe_handler),
                0);
    }
    calls.unregister_on_call = c.removes;
    calls.register_on_call = c.adds;
    calls.list.call_handlers(7);
    EXPECT_EQ(calls.order, c.first_round);
    calls.order.clear();
    calls.list.call_handlers(7);
    EXPECT_EQ(calls.order, c.second_round);
  }
}

// Adds the called value to the int that userdata points at.
void count_handler(void *userdata, const int value) { *static_cast<int *>(userdata) += value; }

// A handler registered without a key gets every call; one registered for key 2 gets only calls
// with key 2. With calls (1, key 5) and (10, key 2), `all` sums to 11 and `two` to 10.
TEST(CallbackList, KeysAndRefusals) {
  dulo_Callback_List<int> list;
  int all = 0;
  int two = 0;
  EXPECT_EQ(list.register_handler(&all, count_handler), 0);
  EXPECT_EQ(list.register_handler(&two, count_handler, 2), 0);
  list.call_handlers(1, 5);
  list.call_handlers(10, 2);
  EXPECT_EQ(all, 11);
  EXPECT_EQ(two, 10);
  EXPECT_EQ(list.register_handler(&all, nullptr), -1);
  // Unregistering must name the same key the handler was registered for.
  EXPECT_EQ(list.unregister_handler(&two, count_handler), -1);  // registered for key 2
  EXPECT_EQ(list.unregister_handler(&two, count_handler, 2), 0);
  // Only the keyless handler on `all` is left.
  EXPECT_EQ(list.size(), 1);
}

// ---- the base class

class Plain : public dulo_BaseClass {
 public:
  // A minimal client base that counts register_types() calls, to check that init() is idempotent.
  Plain(const char *name, dulo_Connection *c) : dulo_BaseClass(name, c) {}
  void mainloop() override { client_mainloop(); }
  int register_types() override {
    ++types_registered;
    return 0;
  }
  int types_registered = 0;
};

// Owns its list through a unique_ptr, so that a handler can destroy it.
struct SelfDestroying {
  std::unique_ptr<dulo_Callback_List<int>> list{new dulo_Callback_List<int>};
  int calls = 0;
};

void destroy_list_handler(void *userdata, const int) {
  auto *s = static_cast<SelfDestroying *>(userdata);
  ++s->calls;
  s->list.reset();  // the list that is calling this handler
}

// Both registrations would run, but the first handler destroys the list. The test expects
// call_handlers to report false and to stop without calling the second.
TEST(CallbackList, AHandlerMayDestroyTheListCallingIt) {
  // Under ASan a round that touched the list after this handler would fail.
  SelfDestroying s;
  s.list->register_handler(&s, destroy_list_handler);
  s.list->register_handler(&s, destroy_list_handler);
  EXPECT_FALSE(s.list->call_handlers(1));
  EXPECT_EQ(s.calls, 1);  // the round ended with the list
}

struct DeleteInCallback {
  dulo_Button_Remote *remote = nullptr;
  int calls = 0;
};

void delete_remote_handler(void *userdata, const _dulo_BUTTONCB) {
  auto *d = static_cast<DeleteInCallback *>(userdata);
  ++d->calls;
  delete d->remote;  // a client may be deleted from inside its own callback
  d->remote = nullptr;
}

TEST(BaseClass, ClientDeletedInsideItsOwnCallback) {
  Bench bench(Transport::kLoopback);
  // A device with two buttons; the client below shares the bench's loopback connection.
  dulo_Button_Server server("Button9", bench.server(), 2);
  DeleteInCallback d;
  d.remote = new dulo_Button_Remote("Button9@localhost", bench.server());
  d.remote->register_change_handler(&d, delete_remote_handler);
  server.set_button(0, 1);
  server.set_button(1, 1);  // two changes in one batch: one call only
  server.report_changes();
  EXPECT_TRUE(bench.run_until([&] { return d.remote == nullptr; }, {&server}));
  // Runs on after the deletion so that a second callback, which would touch the deleted client,
  // has a chance to happen.
  bench.run_for(50, {&server});
  EXPECT_EQ(d.calls, 1);
}

// The full name stays as given, while the sender registered on the connection is only the part
// before the "@".
TEST(BaseClass, SenderIsTheDevicePartAndInitIsIdempotent) {
  Bench bench(Transport::kLoopback);
  Plain p("Tracker0@somewhere", bench.server());
  EXPECT_EQ(p.connection, bench.server());
  EXPECT_STREQ(p.name(), "Tracker0@somewhere");
  ASSERT_EQ(p.init(), 0);
  ASSERT_EQ(p.init(), 0);
  EXPECT_EQ(p.types_registered, 1);
  ASSERT_GE(p.sender_id, 0);
  EXPECT_STREQ(bench.server()->sender_name(p.sender_id), "Tracker0");
  EXPECT_STREQ(bench.server()->message_type_name(p.ping_message_type), "dulo_Base ping_message");
  EXPECT_STREQ(bench.server()->message_type_name(p.pong_message_type), "dulo_Base pong_message");
  EXPECT_STREQ(bench.server()->message_type_name(p.text_message_type), "dulo_Base text_message");
}

// With no connection given and no "@" in the name, none is opened, so every call that needs one
// returns -1.
TEST(BaseClass, WithoutConnectionOrAtSignThereIsNoConnection) {
  Plain p("Tracker0", nullptr);
  EXPECT_EQ(p.connection, nullptr);
  EXPECT_EQ(p.init(), -1);
  EXPECT_EQ(p.send_text_message("x"), -1);
  EXPECT_EQ(p.send_ping(), -1);
}

// Over TCP, a client given a name with an "@" and no connection opens its own connection, distinct
// from the server's.
TEST(BaseClass, OpensAConnectionByNameAndReachesTheServer) {
  Bench bench(Transport::kTcp);
  dulo_Analog_Server server("Analog0", bench.server(), 2);
  server.values[0] = 4.5;
  server.report();
  Plain client(bench.client_name("Analog0").c_str(), nullptr);
  ASSERT_NE(client.connection, nullptr);
  EXPECT_NE(client.connection, bench.server());
  EXPECT_TRUE(bench.run_until([&] { return client.connection->connected(); }, {&server, &client}));
}

int count_message(void *userdata, dulo_HANDLERPARAM) {
  ++*static_cast<int *>(userdata);
  return 0;
}

// The base keeps the connection it was given apart from `connection`, so its destructor can still
// unregister the handler after `connection` was cleared.
TEST(BaseClass, AutodeletedHandlersLeaveWithTheirObject) {
  // Also when a driver cleared `connection` after a failed registration.
  for (bool cleared : {false, true}) {
    SCOPED_TRACE(cleared ? "connection cleared" : "connection kept");
    Bench bench(Transport::kLoopback);
    int calls = 0;
    dulo_int32 type = bench.server()->register_message_type("probe");
    {
      Plain p("Probe0", bench.server());
      ASSERT_EQ(p.init(), 0);
      ASSERT_EQ(p.register_autodeleted_handler(type, count_message, &calls, p.sender_id), 0);
      // A "probe" message from sender "Probe0"; the handler takes only messages from that sender.
      ASSERT_EQ(dulo_devtest::pack_raw(bench.server(), "probe", "Probe0", ""), 0);
      bench.run_for(20, {});
      EXPECT_EQ(calls, 1);
      if (cleared) p.connection = nullptr;
    }
    // The same message after the object is gone must reach no handler.
    ASSERT_EQ(dulo_devtest::pack_raw(bench.server(), "probe", "Probe0", ""), 0);
    bench.run_for(20, {});
    EXPECT_EQ(calls, 1);
  }
}

// ---- one object, several device bases

class Box : public dulo_Analog, public dulo_Button_Filter, public dulo_Dial {
 public:
  // All three device bases get the same name and connection; since they share one virtual common
  // base, only the first attach takes effect. The counts are set in the body, after every base is
  // built.
  Box(const char *name, dulo_Connection *c)
      : dulo_Analog(name, c), dulo_Button_Filter(name, c), dulo_Dial(name, c) {
    channel_count = 2;
    button_count = 3;
    dial_count = 1;
  }
  void mainloop() override { server_mainloop(); }
};

struct Trace {
  dulo_Connection *c;
  std::vector<std::string> types;
};

// Records each message type by name, or "?" when the connection has no name for it.
int trace_message(void *userdata, dulo_HANDLERPARAM p) {
  auto *t = static_cast<Trace *>(userdata);
  const char *name = t->c->message_type_name(p.type);
  t->types.emplace_back(name != nullptr ? name : "?");
  return 0;
}

TEST(BaseClass, DeviceBasesShareOneSenderAndAnswerAPingOnce) {
  Bench bench(Transport::kLoopback);
  Box box("Box0@localhost", bench.server());
  dulo_Analog &analog = box;
  dulo_Button &button = box;
  dulo_Dial &dial = box;
  EXPECT_EQ(analog.sender_id, button.sender_id);
  EXPECT_EQ(analog.sender_id, dial.sender_id);
  // The same address for the member shows there is one shared base subobject, not one per device
  // base.
  EXPECT_EQ(&analog.connection, &dial.connection);  // one common base

  Trace trace{bench.server(), {}};
  bench.server()->register_handler(dulo_ANY_TYPE, trace_message, &trace, box.sender_id);
  // The box pings itself over loopback, so its own handlers answer.
  ASSERT_EQ(box.send_ping(), 0);
  // One object, so giving the bench one of its bases runs Box::mainloop for all of them.
  bench.run_for(30, {&analog});
  // The reports of every base that has state, then one pong.
  const std::vector<std::string> expected = {"dulo_Base ping_message", "Analog Channels",
                                             "Button States", "dulo_Base pong_message"};
  EXPECT_EQ(trace.types, expected);
  bench.server()->unregister_handler(dulo_ANY_TYPE, trace_message, &trace, box.sender_id);
}

// ---- pings from clients

struct ValuesSeen {
  int reports = 0;
  double first = 0;
};
// Counts change callbacks and keeps channel 0 of the latest report.
void on_analog(void *userdata, const _dulo_ANALOGCB info) {
  auto *v = static_cast<ValuesSeen *>(userdata);
  ++v->reports;
  v->first = info.values[0];
}

class LateClient : public ::testing::TestWithParam<Transport> {};

TEST_P(LateClient, ClientCreatedBeforeTheServerGetsTheStateWhenItConnects) {
  // A TCP client whose server is not there yet pings again once it connects;
  // on loopback the first ping already reaches the device.
  const bool tcp = GetParam() == Transport::kTcp;
  // A free port, so that the TCP server can be opened on it later.
  const int port = dulo_test::free_port();
  const std::string name = "Analog0@localhost:" + std::to_string(port);
  // On loopback the client needs the server connection from the start; over TCP it opens its own
  // by name.
  dulo_Connection *loop = tcp ? nullptr : dulo_create_server_connection("loopback:");
  auto remote = std::make_unique<dulo_Analog_Remote>(name.c_str(), loop);
  ValuesSeen seen;
  remote->register_change_handler(&seen, on_analog);
  // Two client passes before any device exists: over TCP its connection is not up yet, so no ping
  // can go out.
  remote->mainloop();
  remote->mainloop();
  dulo_Connection *server =
      tcp ? dulo_create_server_connection((":" + std::to_string(port)).c_str()) : loop;
  {
    dulo_Analog_Server device("Analog0", server, 1);
    device.values[0] = 7.25;
    device.report();  // before the TCP client is attached: lost there
    // Up to 3000 rounds of at most 1 ms each, ending as soon as the value arrives.
    const timeval wait{0, 1000};
    for (int i = 0; i < 3000 && seen.first != 7.25; ++i) {
      server->mainloop(&wait);
      device.mainloop();
      remote->mainloop();
    }
    EXPECT_EQ(seen.first, 7.25);
  }
  // The device is already gone (end of scope); the client goes next, then the test's reference to
  // the server connection.
  remote.reset();
  server->removeReference();
}

INSTANTIATE_TEST_SUITE_P(Transports, LateClient, kTransports, dulo_devtest::transport_param_name);

}  // namespace

// ---- ping folding

struct PingCounts {
  int pings = 0;
  int pongs = 0;
  dulo_int32 ping_type = -1;
  dulo_int32 pong_type = -1;
};
// Each comparison adds 1 or 0, so one message counts as a ping, a pong, or neither.
int count_pings(void *userdata, dulo_HANDLERPARAM p) {
  auto *c = static_cast<PingCounts *>(userdata);
  c->pings += p.type == c->ping_type;
  c->pongs += p.type == c->pong_type;
  return 0;
}

TEST(PingFolding, AFloodGetsOneAnswerPerWindowAndALateJoinerItsState) {
  Bench bench(Transport::kLoopback);
  dulo_Analog_Server device("Analog0", bench.server(), 1);
  device.values[0] = 3.5;
  PingCounts counts;
  counts.ping_type = device.ping_message_type;
  counts.pong_type = device.pong_message_type;
  bench.server()->register_handler(dulo_ANY_TYPE, count_pings, &counts, device.sender_id);
  // Pings in many passes within well under a second: one answer per window
  // (and one more at the end of each window that had pings).
  const timeval start = dulo_deadline_now();
  // 300 pings, one per pass of about 1 ms. If the loop takes 400 ms, the bound below allows at
  // most 400 / 100 + 2 = 6 pongs.
  for (int i = 0; i < 300; ++i) {
    device.send_ping();
    bench.run_for(1, {&device});
  }
  const timeval end = dulo_deadline_now();
  // Two more windows, so that the answer folded at the end of the last window goes out.
  bench.run_for(2 * static_cast<int>(dulo_PING_ANSWER_WINDOW_MSECS), {&device});
  const double ms = (end.tv_sec - start.tv_sec) * 1000.0 + (end.tv_usec - start.tv_usec) / 1000.0;
  EXPECT_EQ(counts.pings, 300);
  // At least the first answer and the folded one at the end of its window.
  EXPECT_GE(counts.pongs, 2);
  EXPECT_LE(counts.pongs, static_cast<int>(ms / dulo_PING_ANSWER_WINDOW_MSECS) + 2);

  // A client that joins right after an answer still gets the state, by the
  // end of the window.
  device.send_ping();
  bench.run_for(5, {&device});
  // Its ping at creation falls within the window, so it is folded and answered at the window's
  // end.
  dulo_Analog_Remote late("Analog0@localhost", bench.server());
  ValuesSeen seen;
  late.register_change_handler(&seen, on_analog);
  bench.run_for(3 * static_cast<int>(dulo_PING_ANSWER_WINDOW_MSECS), {&device, &late});
  EXPECT_GE(seen.reports, 1);
  EXPECT_EQ(seen.first, 3.5);
  bench.server()->unregister_handler(dulo_ANY_TYPE, count_pings, &counts, device.sender_id);
}
