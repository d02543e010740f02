// pose_print: watches one station (a server, or a log file to replay) by the
// fixed device names Tracker0, Button0 and Button1. Every tracker report is
// marked with a token on stderr ("0." position, "0/" velocity, "0~"
// acceleration, by sensor), every 320th position is printed in full on
// stdout, and every button change is printed on stdout. On ^C it lists the
// senders and message types the connection knew.
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/button.h"
#include "core/connection.h"
#include "core/file_controller.h"
#include "core/redundancy.h"
#include "core/text.h"
#include "core/tracker.h"
#include "foundation/help_option.h"
#include "foundation/time_value.h"

namespace {

// This is used only when every argument is an option, because fewer than two arguments gives
// usage.
const char kDefaultStation[] = "localhost";

dulo_Connection *c = nullptr;
dulo_File_Controller *fc = nullptr;
dulo_RedundantRemote *rc = nullptr;  // only with -red
dulo_Tracker_Remote *tkr = nullptr;
dulo_Button_Remote *btn = nullptr;
dulo_Button_Remote *btn2 = nullptr;

// This is cleared by -notracker. It silences the tracker tokens and full lines, but not the button
// lines.
int print_for_tracker = 1;
int beQuiet = 0;
int beRedundant = 0;
// The -red count and spacing are applied at startup and again on every got-connection message.
int redNum = 0;
double redTime = 0.0;
double delayTime = 0.0;
volatile sig_atomic_t done = 0;

void handle_cntl_c(int) { done = 1; }

void usage(const char *program) {
  std::fprintf(stderr,
               "Usage:  %s [-lli logfile] [-llo logfile] [-rli logfile ] [-rlo logfile]\n"
               "           [-NIC ip] [-filterpos] [-quiet]\n"
               "           [-red num time] [-delay time] station_name\n"
               "  -notracker:  Don't print tracker reports\n"
               "  -lli:  log incoming messages locally in <logfile>\n"
               "  -llo:  log outgoing messages locally in <logfile>\n"
               "  -rli:  log incoming messages remotely in <logfile>\n"
               "  -rlo:  log outgoing messages remotely in <logfile>\n"
               "  -NIC:  use network interface with address <ip>\n"
               "  -filterpos:  log only Tracker Position messages\n"
               "  -quiet:  ignore DULO warnings\n"
               "  -red <num> <time>:  send every message <num>\n"
               "    times <time> seconds apart\n"
               "  -delay <time:  delay all messages received by <time>\n"
               "  station_name:  DULO name of data source to contact\n"
               "    one of:  <hostname>[:<portnum>]\n"
               "             file:<filename>\n",
               program);
}

// This is true only when the whole string parses. For example, "" and "3x" both fail.
template <typename T>
bool parse_number(const char *text, T *out) {
  const char *end = text + std::strlen(text);
  const auto [rest, error] = std::from_chars(text, end, *out);
  return text != end && error == std::errc() && rest == end;
}

// The count runs across all sensors. A newline follows every 20 tokens.
void handle_pos(void *, const _dulo_TRACKERCB t) {
  static int count = 0;
  if (!print_for_tracker) return;
  std::fprintf(stderr, "%d.", t.sensor_index);
  count++;
  if (count % 20 != 0) return;
  std::fprintf(stderr, "\n");
  // For example, at counts 20 through 300 only a newline is printed. At 320 the count exceeds 300,
  // the position is printed, and the count resets, so every 320th report is printed in full.
  if (count > 300) {
    std::printf("Pos, sensor %d = %5.3f, %5.3f, %5.3f", t.sensor_index, t.position[0],
                t.position[1], t.position[2]);
    std::printf("  Quat = %5.2f, %5.2f, %5.2f, %5.2f\n", t.orientation[0], t.orientation[1],
                t.orientation[2], t.orientation[3]);
    count = 0;
  }
}

void handle_vel(void *, const _dulo_TRACKERVELCB t) {
  if (print_for_tracker) std::fprintf(stderr, "%d/", t.sensor_index);
}

void handle_acc(void *, const _dulo_TRACKERACCCB t) {
  if (print_for_tracker) std::fprintf(stderr, "%d~", t.sensor_index);
}

void handle_button(void *, const _dulo_BUTTONCB b) {
  std::printf("B%d is %d\n", b.button_index, b.pressed);
}

// Redundant transmission is set again on each new connection, so it holds after reconnects.
int handle_gotConnection(void *, dulo_HANDLERPARAM) {
  if (beRedundant) {
    std::fprintf(stderr, "pose_print got connection;  initializing redundant xmission.\n");
    rc->set(redNum, dulo_MsecsTimeval(redTime * 1000.0));
  }
  return 0;
}

// Log filter: keeps tracker positions, leaves every other message out.
int filter_pos(void *userdata, dulo_HANDLERPARAM p) {
  dulo_Connection *connection = static_cast<dulo_Connection *>(userdata);
  const dulo_int32 pos_type = connection->register_message_type("Tracker Pos/Quat");
  return p.type == pos_type ? 0 : 1;
}

// Opens the station and the three clients. 0, or -1 without a connection.
int init(const char *station, const char *lli, const char *llo, const char *rli, const char *rlo,
         const char *nic) {
  const std::string tracker_name = std::string("Tracker0@") + station;
  // Logging options apply only to network stations. A file station is opened by name alone, and a
  // warning is given if logging was asked for.
  if (std::strncmp(station, "file:", 5) != 0) {
    std::fprintf(stderr, "Connecting to host %s.\n", station);
    c = dulo_get_connection_by_name(station, lli, llo, rli, rlo, nic, false);
  } else {
    std::fprintf(stderr, "Opening file %s.\n", station);
    c = dulo_get_connection_by_name(station);
    if (lli != nullptr || llo != nullptr || rli != nullptr || rlo != nullptr) {
      std::fprintf(stderr, "Warning:  Reading from file, so not logging.\n");
    }
  }
  // When there is no connection, the function returns before any client is created, and main exits
  // with -1.
  if (c == nullptr) {
    std::fprintf(stderr, "pose_print: can't get a connection to %s.\n", station);
    return -1;
  }
  // The file controller is made for every station, and the redundancy object only with -red.
  fc = new dulo_File_Controller(c);
  if (beRedundant) rc = new dulo_RedundantRemote(c);

  // The clients share the station's connection (and so its logs and interface).
  std::fprintf(stderr, "Tracker's name is %s.\n", tracker_name.c_str());
  // Passing c makes all three clients share the station's connection instead of opening their own.
  tkr = new dulo_Tracker_Remote(tracker_name.c_str(), c);
  const std::string button_name = std::string("Button0@") + station;
  std::fprintf(stderr, "Button's name is %s.\n", button_name.c_str());
  btn = new dulo_Button_Remote(button_name.c_str(), c);
  const std::string button2_name = std::string("Button1@") + station;
  std::fprintf(stderr, "Button 2's name is %s.\n", button2_name.c_str());
  btn2 = new dulo_Button_Remote(button2_name.c_str(), c);

  std::printf("Tracker update: '.' = pos, '/' = vel, '~' = acc\n");
  tkr->register_change_handler(nullptr, handle_pos, dulo_ALL_SENSORS);
  tkr->register_change_handler(nullptr, handle_vel, dulo_ALL_SENSORS);
  tkr->register_change_handler(nullptr, handle_acc, dulo_ALL_SENSORS);

  std::printf("Button update: B<number> is <newstate>\n");
  btn->register_change_handler(nullptr, handle_button);
  btn2->register_change_handler(nullptr, handle_button);

  // The got-connection handler is registered for any sender, so it runs whichever side's
  // connection comes up.
  c->register_handler(c->register_message_type(dulo_got_connection), handle_gotConnection,
                      nullptr, dulo_ANY_SENDER);
  return 0;
}

// This is reached after ^C sets done. It lists the known names, deletes the clients before
// releasing the connection reference, and exits with status 0.
[[noreturn]] void shutdown() {
  std::fprintf(stderr, "\nIn control-c handler.\n");
  if (c != nullptr) {
    // Ids are walked from 0 until sender_name returns null.
    for (dulo_int32 i = 0; c->sender_name(i) != nullptr; i++) {
      std::fprintf(stderr, "Knew local sender \"%s\".\n", c->sender_name(i));
    }
    for (dulo_int32 i = 0; c->message_type_name(i) != nullptr; i++) {
      std::fprintf(stderr, "Knew local type \"%s\".\n", c->message_type_name(i));
    }
  }
  delete btn;
  delete btn2;
  delete tkr;
  delete rc;
  delete fc;
  if (c != nullptr) c->removeReference();
  std::exit(0);
}

}  // namespace

int main(int argc, char *argv[]) {
  if (dulo_help_requested(argc, argv)) {
    usage(argv[0]);
    return 0;
  }
  // With no arguments the usage text is printed and the program exits with 0.
  if (argc < 2) {
    usage(argv[0]);
    return 0;
  }
  const char *station = kDefaultStation;
  const char *lli = nullptr;
  const char *llo = nullptr;
  const char *rli = nullptr;
  const char *rlo = nullptr;
  const char *nic = nullptr;
  bool filter_positions = false;

  // Every option that takes values needs all of them; otherwise the usage text.
  for (int i = 1; i < argc; i++) {
    const char *arg = argv[i];
    // value(n) checks that n more arguments follow. If not, it prints usage and exits with -1.
    const auto value = [&](int n) {
      if (i + n >= argc) {
        usage(argv[0]);
        std::exit(-1);
      }
    };
    if (std::strcmp(arg, "-lli") == 0) {
      value(1);
      lli = argv[++i];
    } else if (std::strcmp(arg, "-llo") == 0) {
      value(1);
      llo = argv[++i];
    } else if (std::strcmp(arg, "-rli") == 0) {
      value(1);
      rli = argv[++i];
    } else if (std::strcmp(arg, "-rlo") == 0) {
      value(1);
      rlo = argv[++i];
    } else if (std::strcmp(arg, "-notracker") == 0) {
      print_for_tracker = 0;
    } else if (std::strcmp(arg, "-filterpos") == 0) {
      filter_positions = true;
    } else if (std::strcmp(arg, "-NIC") == 0) {
      value(1);
      nic = argv[++i];
    } else if (std::strcmp(arg, "-quiet") == 0) {
      beQuiet = 1;
    } else if (std::strcmp(arg, "-red") == 0) {
      value(2);
      // -red takes an integer count and then a decimal spacing. A bad value gives usage and -1.
      if (!parse_number(argv[i + 1], &redNum) || !parse_number(argv[i + 2], &redTime)) {
        usage(argv[0]);
        return -1;
      }
      beRedundant = 1;
      // The loop's own increment then steps past the spacing.
      i += 2;
    } else if (std::strcmp(arg, "-delay") == 0) {
      value(1);
      if (!parse_number(argv[++i], &delayTime)) {
        usage(argv[0]);
        return -1;
      }
    } else {
      // Any other word, including an unknown option, becomes the station. The last such word wins.
      station = arg;
    }
  }
  // Tokens on stderr and lines on stdout are watched live, also through pipes.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  if (init(station, lli, llo, rli, rlo, nic) != 0) return -1;

  std::signal(SIGINT, handle_cntl_c);
  // The filter can be registered only here, since the connection exists only after init.
  if (filter_positions) c->register_log_filter(filter_pos, c);
  if (beQuiet) {
    // -quiet detaches the clients from the system text printer, which per the usage text ignores
    // their warnings.
    dulo_System_TextPrinter.remove_object(btn);
    dulo_System_TextPrinter.remove_object(btn2);
    dulo_System_TextPrinter.remove_object(tkr);
    if (beRedundant) dulo_System_TextPrinter.remove_object(rc);
  }
  // Asked now for a server already there, and again on every connection.
  if (beRedundant) rc->set(redNum, dulo_MsecsTimeval(redTime * 1000.0));

  // Each turn services the connection, then every client, then sleeps 1 ms. Only ^C ends the loop.
  while (!done) {
    c->mainloop(nullptr);
    btn->mainloop();
    btn2->mainloop();
    tkr->mainloop();
    if (beRedundant) rc->mainloop();
    dulo_SleepMsecs(1);
  }
  shutdown();
}
