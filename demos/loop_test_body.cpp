/*
 * Runs one server object of each device kind next to a client of it on a single shared connection,
 * counts the callbacks each handler gets, and turns any missing kind into exit status 255.
 * dulo_run_loop_test drives the sequence. It opens the connection, runs the size checks on the
 * network kind, and names and creates the devices. It then pumps them in run_main_loop, which
 * deletes and re-creates the restartable set every two seconds. Last come the counter check,
 * check_two_clients and teardown. The handlers share only the global counters, because every
 * handler is registered with a null user pointer. create_restartable must first run with
 * tracker_server unset so the servers exist before the loop touches them.
 */
#include "demos/loop_test_body.h"

#include <sys/time.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/analog.h"
#include "core/analog_output.h"
#include "core/button.h"
#include "core/connection.h"
#include "core/dial.h"
#include "core/poser.h"
#include "core/text.h"
#include "core/tracker.h"
#include "drivers/trackers/dead_reckoning/dead_reckoning.h"
#include "foundation/buffer.h"
#include "foundation/help_option.h"
#include "foundation/thread.h"
#include "foundation/time_seam.h"
#include "foundation/time_value.h"

namespace {

// Ports 3883 through 3893 inclusive are tried, so up to eleven attempts before open_connection
// gives up.
const int kFirstPort = dulo_DEFAULT_LISTEN_PORT_NO;  // 3883
const int kPortLimit = 3893;
// Each restart comes at least two whole seconds after the last, so four restarts keep
// run_main_loop going for roughly eight seconds.
const int kRestarts = 4;
// Seconds that check_message_sizes waits for c->connected() before failing.
const double kConnectWaitSeconds = 10;
// Measured in whole-second changes, so the span really lasts between two and three seconds.
const int kTwoClientSeconds = 3;
// One zero-filled buffer serves all three pack_message calls; its 64 002 bytes cover the largest,
// oversized one.
const size_t kSizeCheckBuffer = 64002;

// How many callbacks of each kind arrived.
struct Counters {
  // Counted by the handlers that create_restartable registers and checked after the main loop;
  // every one must be nonzero.
  int position = 0, velocity = 0, acceleration = 0, dial = 0, text = 0, analog = 0,
      analog_output = 0, button = 0, poser = 0, relative_poser = 0;
  // Touched only by the extra remotes of check_two_clients, so counts from the main loop cannot
  // make that check pass.
  int tracker1 = 0, tracker2 = 0, button1 = 0, button2 = 0;
};
// Never reset; the checks only test for zero, so the exact totals do not matter.
Counters counters;

void on_position(void *, const _dulo_TRACKERCB t) {
  std::printf("Got tracker pos, sensor %d\n", t.sensor_index);
  ++counters.position;
}
void on_velocity(void *, const _dulo_TRACKERVELCB t) {
  std::printf(" + vel, sensor %d\n", t.sensor_index);
  ++counters.velocity;
}
void on_acceleration(void *, const _dulo_TRACKERACCCB t) {
  std::printf(" + acc, sensor %d\n", t.sensor_index);
  ++counters.acceleration;
}
void on_dial(void *, const _dulo_DIALCB d) {
  std::printf("Dial %d spun by %lf\n", d.dial_index, d.change);
  ++counters.dial;
}
void on_text(void *, const _dulo_TEXTCB t) {
  std::printf("Received text \"%s\"\n", t.text);
  ++counters.text;
}
void on_analog(void *, const _dulo_ANALOGCB a) {
  std::printf("Received %d analog channels\n", a.channel_count);
  ++counters.analog;
}
void on_analog_output(void *, const _dulo_ANALOGOUTPUTCB a) {
  // The channel_count guard keeps channel[0] from being read when no channels arrive.
  std::printf("Received %d analog output channels (first is %lf)\n", a.channel_count,
              a.channel_count > 0 ? a.channel[0] : 0.0);
  ++counters.analog_output;
}
void on_button(void *, const _dulo_BUTTONCB b) {
  std::printf("Button %d is now in state %d\n", b.button_index, b.pressed);
  ++counters.button;
}
void on_pose(void *, const _dulo_POSERCB p) {
  std::printf("Poser position/orientation:  (%lf, %lf, %lf) \n\t (%lf, %lf, %lf, %lf)\n",
              p.position[0], p.position[1], p.position[2], p.orientation[0], p.orientation[1],
              p.orientation[2], p.orientation[3]);
  ++counters.poser;
}
void on_relative_pose(void *, const _dulo_POSERCB p) {
  std::printf(
      "Poser position/orientation relative:  (%lf, %lf, %lf) \n\t (%lf, %lf, %lf, %lf)\n",
      p.position[0], p.position[1], p.position[2], p.orientation[0], p.orientation[1],
      p.orientation[2], p.orientation[3]);
  ++counters.relative_poser;
}
void on_tracker1(void *, const _dulo_TRACKERCB t) {
  std::printf("Got tracker1 pos, sensor %d\n", t.sensor_index);
  ++counters.tracker1;
}
void on_tracker2(void *, const _dulo_TRACKERCB t) {
  std::printf("Got tracker2 pos, sensor %d\n", t.sensor_index);
  ++counters.tracker2;
}
void on_button1(void *, const _dulo_BUTTONCB b) {
  std::printf("Button1 %d is now in state %d\n", b.button_index, b.pressed);
  ++counters.button1;
}
void on_button2(void *, const _dulo_BUTTONCB b) {
  std::printf("Button2 %d is now in state %d\n", b.button_index, b.pressed);
  ++counters.button2;
}

// Returns 255 so callers can write return fail(...) and pass the exit status straight up.
int fail(const char *message) {
  std::fputs(message, stderr);
  std::fflush(stdout);
  return 255;
}

// Only the seconds part of dulo_deadline_now() is kept, so comparisons see whole-second changes.
long whole_seconds_now() { return static_cast<long>(dulo_deadline_now().tv_sec); }

// The objects under test.
struct Devices {
  std::string tracker_name, dial_name, button_name, text_name, analog_name, analog_output_name,
      poser_name;

  // Tracker, dial, button, text and analog servers live for the whole test while their remotes are
  // re-created. For analog output and poser the roles swap: the remotes persist and the servers
  // are re-created.
  dulo_Tracker_NULL *tracker_server = nullptr;
  dulo_Tracker_Remote *tracker_client = nullptr;
  dulo_Dial_Example_Server *dial_server = nullptr;
  dulo_Dial_Remote *dial_client = nullptr;
  dulo_Button_Example_Server *button_server = nullptr;
  dulo_Button_Remote *button_client = nullptr;
  dulo_Text_Sender *text_server = nullptr;
  dulo_Text_Receiver *text_client = nullptr;
  dulo_Analog_Server *analog_server = nullptr;
  dulo_Analog_Remote *analog_client = nullptr;
  dulo_Analog_Output_Remote *analog_output_client = nullptr;
  dulo_Analog_Output_Callback_Server *analog_output_server = nullptr;
  dulo_Poser_Remote *poser_client = nullptr;
  dulo_Poser_Server *poser_server = nullptr;
};

// The clients that the main loop deletes and creates again, with their
// handlers: the tracker, dial, button, text and analog clients and the
// analog-output and poser servers. Servers come first where both are made.
void create_restartable(Devices &d, dulo_Connection *c, bool announce) {
  // tracker_server stays set after delete_restartable, so only the first call builds the servers
  // and the persistent analog-output and poser remotes.
  const bool first = d.tracker_server == nullptr;
  if (first) {
    d.tracker_server = new dulo_Tracker_NULL(d.tracker_name.c_str(), c, 2, 1.0);
    if (announce) std::printf("Tracker's name is %s.\n", d.tracker_name.c_str());
  }
  d.tracker_client = new dulo_Tracker_Remote(d.tracker_name.c_str(), c);
  d.tracker_client->register_change_handler(nullptr, on_position);
  d.tracker_client->register_change_handler(nullptr, on_velocity);
  d.tracker_client->register_change_handler(nullptr, on_acceleration);

  if (first) {
    d.dial_server = new dulo_Dial_Example_Server(d.dial_name.c_str(), c, 2, 0.5, 1.0);
    if (announce) std::printf("Dial's name is %s.\n", d.dial_name.c_str());
  }
  d.dial_client = new dulo_Dial_Remote(d.dial_name.c_str(), c);
  d.dial_client->register_change_handler(nullptr, on_dial);

  if (first) {
    d.button_server = new dulo_Button_Example_Server(d.button_name.c_str(), c, 1, 1.0);
    if (announce) std::printf("Button's name is %s.\n", d.button_name.c_str());
  }
  d.button_client = new dulo_Button_Remote(d.button_name.c_str(), c);
  d.button_client->register_change_handler(nullptr, on_button);

  if (first) {
    d.text_server = new dulo_Text_Sender(d.text_name.c_str(), c);
    d.text_server->init();
    if (announce) std::printf("Text's name is %s.\n", d.text_name.c_str());
  }
  d.text_client = new dulo_Text_Receiver(d.text_name.c_str(), c);
  d.text_client->register_message_handler(nullptr, on_text);

  if (first) {
    d.analog_server = new dulo_Analog_Server(d.analog_name.c_str(), c, 128);
    d.analog_server->setNumChannels(8);
    if (announce) std::printf("Analog's name is %s.\n", d.analog_name.c_str());
  }
  d.analog_client = new dulo_Analog_Remote(d.analog_name.c_str(), c);
  d.analog_client->register_change_handler(nullptr, on_analog);

  if (first) {
    d.analog_output_client = new dulo_Analog_Output_Remote(d.analog_output_name.c_str(), c);
    if (announce) std::printf("Analog's name is %s.\n", d.analog_output_name.c_str());
  }
  // Rebuilt with 12 channels on every call, unlike the analog server, which was given 8 once.
  d.analog_output_server =
      new dulo_Analog_Output_Callback_Server(d.analog_output_name.c_str(), c, 12);
  d.analog_output_server->register_change_handler(nullptr, on_analog_output);

  if (first) {
    d.poser_client = new dulo_Poser_Remote(d.poser_name.c_str(), c);
    if (announce) std::printf("Poser's name is %s.\n", d.poser_name.c_str());
  }
  d.poser_server = new dulo_Poser_Server(d.poser_name.c_str(), c);
  // A failed registration has said so on stderr; the test goes on.
  d.poser_server->register_change_handler(nullptr, on_pose);
  d.poser_server->register_relative_change_handler(nullptr, on_relative_pose);
}

// Deletes exactly what create_restartable rebuilds on each call, and nulls it, so later deletes of
// those fields do nothing.
void delete_restartable(Devices &d) {
  delete d.tracker_client;
  delete d.dial_client;
  delete d.button_client;
  delete d.text_client;
  delete d.analog_client;
  delete d.analog_output_server;
  delete d.poser_server;
  d.tracker_client = nullptr;
  d.dial_client = nullptr;
  d.button_client = nullptr;
  d.text_client = nullptr;
  d.analog_client = nullptr;
  d.analog_output_server = nullptr;
  d.poser_server = nullptr;
}

// Deletes the client side of every pair, including the persistent analog-output and poser remotes.
// The servers stay alive for check_two_clients.
void delete_clients(Devices &d) {
  delete d.tracker_client;
  delete d.dial_client;
  delete d.button_client;
  delete d.text_client;
  delete d.analog_client;
  delete d.analog_output_client;
  delete d.poser_client;
  d.tracker_client = nullptr;
  d.dial_client = nullptr;
  d.button_client = nullptr;
  d.text_client = nullptr;
  d.analog_client = nullptr;
  d.analog_output_client = nullptr;
  d.poser_client = nullptr;
}

// State of the once-a-second requests of the main loop.
struct Requests {
  // Goes up by one before each request, so channel 0 is sent 2, 3, 4 and so on.
  double analog_output_value = 1.0;
  // Alternates relative and absolute pose requests, starting with a relative one.
  bool relative_next = true;
  // Counts absolute requests only; modulo 3 it picks the axis that both kinds of request use next.
  int pose_count = 0;
  double pose_position[3] = {0, 0, 0};
};

// Example: the first call sends a relative delta of (0.25,0,0) and the second an absolute (1,0,0),
// after which pose_count is 1. The next pair uses axis 1, giving absolute (1,1,0). An axis that
// would reach 2 wraps to -1, so each coordinate cycles 1, -1, 0.
void send_pose_request(Devices &d, Requests &r) {
  const double orientation[4] = {1, 1, 1, 1};
  timeval now;
  gettimeofday(&now, nullptr);
  const int i = r.pose_count % 3;
  if (r.relative_next) {
    double delta[3] = {0, 0, 0};
    delta[i] = 0.25;
    d.poser_client->request_pose_relative(now, delta, orientation);
  } else {
    r.pose_position[i] += 1;
    if (r.pose_position[i] > 1) r.pose_position[i] = -1;
    d.poser_client->request_pose(now, r.pose_position, orientation);
    ++r.pose_count;
  }
  r.relative_next = !r.relative_next;
}

// Each pass pumps every device and then the connection. A request or report is added only on the
// first pass of a new second. The loop ends only through the restart budget.
void run_main_loop(Devices &d, dulo_Connection *c) {
  Requests requests;
  long last_second = -1;
  long last_restart = -1;
  for (int budget = kRestarts; budget > 0;) {
    const long second = whole_seconds_now();
    // last_second starts at -1, so the first pass never counts as a new second and nothing is sent
    // before every object has been pumped once.
    const bool new_second = last_second >= 0 && second != last_second;
    last_second = second;

    if (new_second) {
      requests.analog_output_value += 1;
      d.analog_output_client->request_change_channel_value(0, requests.analog_output_value,
                                                           dulo_CONNECTION_RELIABLE);
    }
    d.analog_output_client->mainloop();
    d.analog_output_server->mainloop();

    if (new_second) d.analog_server->report(dulo_CONNECTION_LOW_LATENCY, dulo_zero_time());
    d.analog_server->mainloop();
    d.analog_client->mainloop();

    if (new_second) d.text_server->send_message("Text message", dulo_TEXT_NORMAL, 0);
    d.text_client->mainloop();
    d.dial_server->mainloop();
    d.dial_client->mainloop();
    d.button_server->mainloop();
    d.button_client->mainloop();
    d.tracker_server->mainloop();
    d.tracker_client->mainloop();

    if (new_second) send_pose_request(d, requests);
    d.poser_client->mainloop();
    d.poser_server->mainloop();

    c->mainloop(nullptr);

    // The first pass only records its second. A restart then comes once the clock is two or more
    // whole seconds past it, e.g. at 102 or later after 100.
    if (last_restart < 0) {
      last_restart = second;
    } else if (second - last_restart >= 2) {
      std::printf("\nDeleting and restarting _Remote objects\n");
      // Deletion comes before re-creation so the restartable pointers are replaced, not
      // overwritten while still live.
      delete_restartable(d);
      create_restartable(d, c, false);
      last_restart = second;
      --budget;
    }
    // A 1 ms sleep keeps the loop from spinning a core between passes.
    dulo_SleepMsecs(1);
  }
}

// Sends 32 000 and 32 002 byte payloads (both must go) and a 64 002 byte one
// (which must be refused), once a client of this server has attached.
int check_message_sizes(dulo_Connection *c, const std::string &client_name) {
  // Registration returns a negative id on failure; the ids feed every pack_message call below.
  const dulo_int32 sender = c->register_sender("test");
  if (sender < 0) return fail("Could not register sender\n");
  const dulo_int32 type = c->register_message_type("test");
  if (type < 0) return fail("Could not register type\n");

  // Given no connection, the remote is left to reach the server by its name; it exists only so
  // that c gets a client to report as connected.
  auto *client = new dulo_Tracker_Remote(client_name.c_str(), nullptr);
  // give_up lies kConnectWaitSeconds past now; the loop pumps both ends until connected or past
  // it.
  const timeval give_up = dulo_offset_time(dulo_deadline_now(), kConnectWaitSeconds);
  while (!c->connected()) {
    if (dulo_TimevalGreater(dulo_deadline_now(), give_up)) {
      delete client;
      return fail("Timed out waiting for a client to connect to this server\n");
    }
    c->mainloop(nullptr);
    client->mainloop();
    dulo_SleepMsecs(1);
  }
  std::vector<char> buffer(kSizeCheckBuffer, 0);
  timeval now;
  gettimeofday(&now, nullptr);
  int status = 0;
  // The else-if chain stops at the first failure. The first two packs must return 0, and the 64
  // 002-byte one fails the test if it returns 0.
  if (c->pack_message(32000, now, type, sender, buffer.data(), dulo_CONNECTION_RELIABLE) != 0) {
    status = fail("Could not pack initial half-sized buffer\n");
  } else if (c->pack_message(32002, now, type, sender, buffer.data(), dulo_CONNECTION_RELIABLE) !=
             0) {
    status = fail("Could not pack second half-sized++ buffer\n");
  } else if (c->pack_message(64002, now, type, sender, buffer.data(), dulo_CONNECTION_RELIABLE) ==
             0) {
    status = fail("Could pack too-large message.\n");
  }
  delete client;
  return status;
}

// Two clients each of the tracker and the button get their own reports.
int check_two_clients(Devices &d, dulo_Connection *c, bool own_connections) {
  std::printf("Testing whether two connections to a tracker and to a button each get their own "
              "messages.\n");
  // The network kind gives each remote a null connection, so it connects by name; the loopback
  // kind shares c.
  dulo_Connection *client_connection = own_connections ? nullptr : c;
  auto *tracker1 = new dulo_Tracker_Remote(d.tracker_name.c_str(), client_connection);
  auto *tracker2 = new dulo_Tracker_Remote(d.tracker_name.c_str(), client_connection);
  auto *button1 = new dulo_Button_Remote(d.button_name.c_str(), client_connection);
  auto *button2 = new dulo_Button_Remote(d.button_name.c_str(), client_connection);
  tracker1->register_change_handler(nullptr, on_tracker1);
  tracker2->register_change_handler(nullptr, on_tracker2);
  button1->register_change_handler(nullptr, on_button1);
  button2->register_change_handler(nullptr, on_button2);

  const long start = whole_seconds_now();
  while (whole_seconds_now() - start < kTwoClientSeconds) {
    d.tracker_server->mainloop();
    d.button_server->mainloop();
    tracker1->mainloop();
    tracker2->mainloop();
    button1->mainloop();
    button2->mainloop();
    c->mainloop(nullptr);
    dulo_SleepMsecs(1);
  }
  int status = 0;
  // All four extra remotes must have seen at least one report; trackers are checked first, so a
  // double failure names only them.
  if (counters.tracker1 == 0 || counters.tracker2 == 0) {
    status = fail("Did not get callbacks from trackers\n");
  } else if (counters.button1 == 0 || counters.button2 == 0) {
    status = fail("Did not get callbacks from buttons\n");
  }
  // The message prints only on success, but the four remotes are deleted either way.
  if (status == 0) std::printf("Deleting extra remote objects\n");
  delete tracker1;
  delete tracker2;
  delete button1;
  delete button2;
  return status;
}

// Also deletes the analog-output and poser servers that the restart loop owns. Assigning Devices{}
// clears every pointer and name at once.
void delete_servers(Devices &d) {
  delete d.tracker_server;
  delete d.button_server;
  delete d.dial_server;
  delete d.text_server;
  delete d.analog_server;
  delete d.analog_output_server;
  delete d.poser_server;
  d = Devices{};
}

// Opens the server connection; the network kind moves on to the next port
// while the one it tries is taken.
dulo_Connection *open_connection(dulo_LoopTestKind kind, int *port) {
  // Loopback gets a single attempt with no port to vary.
  if (kind == dulo_LoopTestKind::kLoopback) {
    dulo_Connection *c = dulo_create_server_connection("loopback:");
    if (!c->doing_okay()) {
      fail("Connection not doing okay (should be impossible)!\n");
      c->removeReference();
      return nullptr;
    }
    return c;
  }
  *port = kFirstPort;
  dulo_Connection *c = dulo_create_server_connection((":" + std::to_string(*port)).c_str());
  // Each taken port's connection is released before the next port is tried; the loop ends at an
  // open port or at 3893.
  while (!c->doing_okay() && *port < kPortLimit) {
    c->removeReference();
    ++*port;
    std::printf("Could not open port - assuming parallel test. Increasing port number to %d and "
                "trying again\n",
                *port);
    c = dulo_create_server_connection((":" + std::to_string(*port)).c_str());
  }
  // Still failing here means every port up to kPortLimit was refused.
  if (!c->doing_okay()) {
    fail("Hit port number limit - assuming something in port opening is broken!\n");
    c->removeReference();
    return nullptr;
  }
  return c;
}

}  // namespace

int dulo_run_loop_test(int argc, char **argv, dulo_LoopTestKind kind) {
  const bool help = dulo_help_requested(argc, argv);
  if (argc != 1 || help) {
    std::fprintf(stderr, "Usage: %s\n", argv[0]);
    return help ? 0 : 255;
  }
  const bool network = kind == dulo_LoopTestKind::kNetwork;
  // Progress and failures interleave sensibly when both go to one file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  // A failed pack/unpack check is fatal; a failed thread check only prints a warning.
  if (!dulo_test_pack_unpack()) return fail("dulo_test_pack_unpack() failed!\n");
  if (dulo_test_threads_and_semaphores()) {
    std::printf("Thread code passes tests (not using for the following though)\n");
  } else {
    std::fprintf(stderr, "dulo_test_threads_and_semaphores() failed!\n");
    std::fprintf(stderr, "  (This is not often used within DULO, so it should not be fatal\n");
  }

  // Loopback leaves port at kFirstPort, so name_of adds no suffix for it.
  int port = kFirstPort;
  dulo_Connection *connection = open_connection(kind, &port);
  if (connection == nullptr) return 255;

  // A client that dials this server needs the port when it is not the default.
  auto name_of = [&](const char *device) {
    // Example: on the network kind with port 3885, "Tracker0" becomes "Tracker0@localhost:3885";
    // at 3883 or on loopback it stays "Tracker0@localhost".
    std::string name = std::string(device) + "@localhost";
    if (network && port != kFirstPort) name += ":" + std::to_string(port);
    return name;
  };
  if (network) {
    // Runs before any device exists; on failure the connection's reference is dropped before
    // returning.
    const int status = check_message_sizes(connection, name_of("test"));
    if (status != 0) {
      connection->removeReference();
      return status;
    }
  }

  Devices d;
  d.tracker_name = name_of("Tracker0");
  d.dial_name = name_of("Dial0");
  d.button_name = name_of("Button0");
  d.text_name = name_of("Text0");
  d.analog_name = name_of("Analog0");
  d.analog_output_name = name_of("AnalogOutput0");
  d.poser_name = name_of("Poser0");
  // announce prints each name once; later calls from the restart loop are silent.
  create_restartable(d, connection, true);

  run_main_loop(d, connection);

  const Counters &n = counters;
  // All ten counters must be nonzero, whatever their exact values.
  if (n.position == 0 || n.velocity == 0 || n.acceleration == 0 || n.dial == 0 || n.text == 0 ||
      n.analog == 0 || n.analog_output == 0 || n.button == 0 || n.poser == 0 ||
      n.relative_poser == 0) {
    return fail("Did not get callbacks from one or more device\n");
  }

  std::printf("\nDeleting _Remote objects\n");
  // Only the remotes go here; check_two_clients still needs the tracker and button servers.
  delete_clients(d);

  // The network kind passes true, so the extra remotes use their own connections.
  const int status = check_two_clients(d, connection, network);
  if (status != 0) return status;

  std::printf("Deleting servers and connection\n");
  delete_servers(d);
  // The reference is dropped only after every device built on it has been deleted.
  connection->removeReference();

  if (network) {
    // The dead-reckoning self-test runs only for the network kind, after the connection is gone.
    if (dulo_Tracker_DeadReckoning_Rotation::test() != 0) {
      return fail("Test of dulo_Tracker_DeadReckoning_Rotation failed!\n");
    }
    std::printf("dulo_Tracker_DeadReckoning_Rotation::test() passes\n");
  }
  std::printf("Success!\n");
  return 0;
}
