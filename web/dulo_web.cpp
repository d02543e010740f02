// dulo_web: shows devices live in a web browser. A dulo client on one side
// (tracker, analog, button, dial and text clients of each device named, or
// of every device a server announces) and a small web server on the other,
// which serves one page and sends it, over a WebSocket, the devices' latest
// values at most once per browser frame.
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "core/analog.h"
#include "core/button.h"
#include "core/connection.h"
#include "core/dial.h"
#include "core/text.h"
#include "core/tracker.h"
#include "foundation/diagnostics.h"
#include "foundation/help_option.h"
#include "web/device_view.h"
#include "web/json_text.h"
#include "web/web_server.h"

namespace {

// add_device refuses devices beyond this count, with a single diagnostic.
const size_t kMaxDevices = 256;
// At 60 frames a second, each device sends at most one update about every 16.7 ms.
const double kFrameSeconds = 1.0 / 60;  // updates to the page: about one per browser frame
const double kStateSeconds = 0.25;      // link states and rates to the page
// add_device refuses a name whose part before "@" and the link label exceeds this many bytes.
const int kNameLimit = 255;             // bytes of a device name on the wire

// Set only by the signal handler. The main loop ends at its next check.
volatile sig_atomic_t done = 0;
void handle_stop(int) { done = 1; }

void usage(const char *program) {
  std::fprintf(
      stderr,
      "Usage:  %s [-port N] [-bind ADDR] Device@host[:port] ...\n"
      "        %s [-port N] [-bind ADDR] -server host[:port]\n"
      "  Shows devices live in a web browser: open the address it prints.\n"
      "  -port N:         listen for browsers on port N (default 8088; 0: any free port)\n"
      "  -bind ADDR:      listen on the IPv4 address ADDR (default 127.0.0.1, this machine\n"
      "                   only; 0.0.0.0 lets every host that reaches this one see the devices)\n"
      "  -server host[:port]:  show every device that server announces\n"
      "  Device@host[:port]:   a device to show (eg: Tracker0@localhost)\n",
      program, program);
}

// from_chars must consume the whole text: "80x" and "" fail, and "-1" parses but fails the
// 0...65535 range check.
bool parse_port(const char *text, int *out) {
  const char *end = text + std::strlen(text);
  auto r = std::from_chars(text, end, *out);
  return r.ec == std::errc() && r.ptr == end && *out >= 0 && *out <= 65535;
}

// One connection to a server, shown as a link in the page's header.
struct Link {
  std::string label;  // "localhost:3883" as given
  dulo_Connection *connection = nullptr;
  bool announced = false;      // -server: devices are taken from the server's names
  // Sender ids are looked up from 1 upward, and the counter only moves past ids the connection
  // already knows.
  dulo_int32 next_sender = 1;  // -server: the next sender id to look at
};

struct Device {
  // The view takes the device's name, which is also the name browsers subscribe to.
  explicit Device(const std::string &n) : name(n), view(n) {}
  std::string name;
  dulo_web_DeviceView view;
  Link *link = nullptr;
  bool warned = false;
  // The remotes are declared after `name`, so they are destroyed before it. They were built from
  // name.c_str().
  std::unique_ptr<dulo_Tracker_Remote> tracker;
  std::unique_ptr<dulo_Analog_Remote> analog;
  std::unique_ptr<dulo_Button_Remote> button;
  std::unique_ptr<dulo_Dial_Remote> dial;
  std::unique_ptr<dulo_Text_Receiver> text;
};

// Each handler recovers the Device from the user pointer given at registration and passes the
// report to its view.
void on_pose(void *user, const _dulo_TRACKERCB t) {
  static_cast<Device *>(user)->view.tracker_pose(t.sensor_index, t.position, t.orientation);
}
void on_analog(void *user, const _dulo_ANALOGCB a) {
  static_cast<Device *>(user)->view.analog(a.channel_count, a.values);
}
void on_button(void *user, const _dulo_BUTTONCB b) {
  static_cast<Device *>(user)->view.button_change(b.button_index, b.pressed != 0);
}
void on_button_states(void *user, const _dulo_BUTTONSTATECB b) {
  // The count is clamped to dulo_MAX_BUTTONS first, and the view then applies its own kMaxButtons
  // bound.
  int n = b.button_count < dulo_MAX_BUTTONS ? b.button_count : dulo_MAX_BUTTONS;
  static_cast<Device *>(user)->view.button_states(n, b.states);
}
void on_dial(void *user, const _dulo_DIALCB d) {
  static_cast<Device *>(user)->view.dial(d.dial_index, d.change);
}
void on_text(void *user, const _dulo_TEXTCB t) {
  static_cast<Device *>(user)->view.text(t.severity, t.text);
}

class App {
 public:
  ~App() {
    // Devices, and with them their remotes, are destroyed before the links' connections lose their
    // references.
    devices_.clear();
    for (auto &l : links_) {
      if (l->connection != nullptr) l->connection->removeReference();
    }
  }

  // A device named on the command line. False when its name cannot be used.
  bool add_named(const std::string &name) {
    // A name given twice keeps the first device and is not an error.
    if (find(name) != nullptr) return true;  // named twice
    size_t at = name.find('@');
    // '@' must have text on both sides, so "Tracker0@" and "@host" are refused.
    if (at == std::string::npos || at == 0 || at + 1 == name.size()) {
      dulo_diagnostic("dulo_web: '%s' is not a device name of the form Device@host[:port]\n",
                      name.c_str());
      return false;
    }
    std::string where = name.substr(at + 1);
    Link *link = nullptr;
    // Named devices at the same host[:port] share one link. A -server link with that label is not
    // reused, since its devices come from announcements.
    for (auto &l : links_) {
      if (l->label == where && !l->announced) link = l.get();
    }
    if (link == nullptr) {
      auto l = std::make_unique<Link>();
      l->label = where;
      // A connection that cannot be made or is not doing okay releases its reference and makes the
      // whole add fail.
      l->connection = dulo_get_connection_by_name(name.c_str());
      if (l->connection == nullptr || !l->connection->doing_okay()) {
        if (l->connection != nullptr) l->connection->removeReference();
        return false;
      }
      link = l.get();
      links_.push_back(std::move(l));
    }
    return add_device(name, link);
  }

  // Every device the server at `where` announces, as its names arrive.
  bool add_server(const std::string &where) {
    auto l = std::make_unique<Link>();
    l->label = where;
    l->announced = true;
    // The connection is opened with "dulo_web" as the device part in front of the given address.
    l->connection = dulo_get_connection_by_name(("dulo_web@" + where).c_str());
    if (l->connection == nullptr || !l->connection->doing_okay()) {
      if (l->connection != nullptr) l->connection->removeReference();
      dulo_diagnostic("dulo_web: cannot connect to the server '%s'\n", where.c_str());
      return false;
    }
    links_.push_back(std::move(l));
    return true;
  }

  // Creates devices for names the servers announced since the last look.
  void take_announced_names() {
    for (auto &l : links_) {
      if (!l->announced) continue;
      for (;;) {
        // Ids are read in order until the first one the connection does not know. next_sender
        // stays there, so later calls pick up names as they arrive.
        const char *sender = l->connection->sender_name(l->next_sender);
        if (sender == nullptr) break;
        l->next_sender++;
        // The connection's own names ("dulo_Connection_Control" and the
        // like) are no devices.
        if (std::strncmp(sender, "dulo_", 5) == 0) continue;
        std::string name = std::string(sender) + "@" + l->label;
        // A name already shown, for example one also given on the command line, is not added
        // twice.
        if (find(name) == nullptr) add_device(name, l.get());
      }
    }
  }

  Device *find(const std::string &name) {
    auto it = index_.find(name);
    return it == index_.end() ? nullptr : it->second;
  }

  // Runs every device's clients, which call the handlers above. A server's
  // link runs by itself too, as it may have no device yet.
  void run_clients() {
    for (auto &l : links_) {
      // A -server link's mainloop runs directly, as it may have no device remotes yet.
      if (l->announced) l->connection->mainloop();
    }
    for (auto &d : devices_) {
      d->tracker->mainloop();
      d->analog->mainloop();
      d->button->mainloop();
      d->dial->mainloop();
      d->text->mainloop();
      // Each device is warned about at most once, after its first out-of-range report.
      if (d->view.out_of_range() && !d->warned) {
        d->warned = true;
        // The name came from the server: shown with control characters escaped.
        char shown[dulo_ESCAPED_TEXT_SIZE];
        dulo_diagnostic(
            "dulo_web: %s reports sensors, buttons, dials or channels beyond what is shown (%d, "
            "%d, "
            "%d, %d); those are left out\n",
            dulo_escape_text(d->name.c_str(), shown, sizeof shown),
            dulo_web_DeviceView::kMaxSensors, dulo_web_DeviceView::kMaxButtons,
            dulo_web_DeviceView::kMaxDials, dulo_web_DeviceView::kMaxChannels);
      }
    }
  }

  void send_updates(dulo_web_Server *server) {
    std::string json;
    for (auto &d : devices_) {
      // The buffer is reused across devices and cleared, so each message holds one device only.
      json.clear();
      if (d->view.take_update(&json)) server->send_device(d->name, json);
    }
  }

  // {"t":"state","links":[{"name":...,"up":true}],"devices":[{"name":...,"rate":60}]}
  void state(double now_seconds, std::string *out) {
    out->append("{\"t\":\"state\",\"links\":[");
    for (size_t i = 0; i < links_.size(); i++) {
      if (i > 0) out->push_back(',');
      out->append("{\"name\":");
      dulo_web_json_string(links_[i]->label, out);
      out->append(links_[i]->connection->connected() ? ",\"up\":true}" : ",\"up\":false}");
    }
    out->append("],\"devices\":[");
    for (size_t i = 0; i < devices_.size(); i++) {
      if (i > 0) out->push_back(',');
      out->append("{\"name\":");
      dulo_web_json_string(devices_[i]->name, out);
      out->append(",\"link\":");
      dulo_web_json_string(devices_[i]->link->label, out);
      out->append(",\"rate\":");
      // rate() also moves the view's one-second window, so every call of state, including
      // greetings for new browsers, takes part in it.
      dulo_web_json_number(devices_[i]->view.rate(now_seconds), out);
      out->push_back('}');
    }
    out->append("]}");
  }

  std::string links_text() const {
    std::string s;
    // Labels are joined with ", ", as in "localhost:3883, other:3883".
    for (const auto &l : links_) s += (s.empty() ? "" : ", ") + l->label;
    return s;
  }

 private:
  bool add_device(const std::string &name, Link *link) {
    if (devices_.size() >= kMaxDevices) {
      // The diagnostic appears only for the first refused device, and later ones are refused
      // silently.
      if (!too_many_)
        dulo_diagnostic("dulo_web: more than %zu devices; the rest are not shown\n", kMaxDevices);
      too_many_ = true;
      return false;
    }
    // The name may be at most kNameLimit bytes plus "@" plus the label: with label "localhost",
    // 265 bytes in all. Longer names are refused without a diagnostic.
    if (name.size() > static_cast<size_t>(kNameLimit) + 1 + link->label.size()) return false;
    auto d = std::make_unique<Device>(name);
    const char *n = d->name.c_str();
    dulo_Connection *c = link->connection;
    d->link = link;
    d->tracker = std::make_unique<dulo_Tracker_Remote>(n, c);
    d->analog = std::make_unique<dulo_Analog_Remote>(n, c);
    d->button = std::make_unique<dulo_Button_Remote>(n, c);
    d->dial = std::make_unique<dulo_Dial_Remote>(n, c);
    d->text = std::make_unique<dulo_Text_Receiver>(n, c);
    // d.get() stays valid as devices_ grows, since each Device lives in its own unique_ptr.
    d->tracker->register_change_handler(d.get(), on_pose, dulo_ALL_SENSORS);
    d->analog->register_change_handler(d.get(), on_analog);
    d->button->register_change_handler(d.get(), on_button);
    d->button->register_states_handler(d.get(), on_button_states);
    d->dial->register_change_handler(d.get(), on_dial);
    d->text->register_message_handler(d.get(), on_text);
    // index_ holds non-owning pointers, and devices_ owns the Devices.
    index_[d->name] = d.get();
    devices_.push_back(std::move(d));
    return true;
  }

  std::vector<std::unique_ptr<Link>> links_;
  std::vector<std::unique_ptr<Device>> devices_;
  std::map<std::string, Device *> index_;
  bool too_many_ = false;
};

// Frames and rates follow the real clock: they are measured for a person
// watching, not waits the time seam shortens.
double seconds_now() {
  // steady_clock does not jump when the wall clock is set, so frame and rate timing only move
  // forward.
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char *argv[]) {
  if (dulo_help_requested(argc, argv)) {
    usage(argv[0]);
    return 0;
  }
  // Line buffering sends each printed line out as soon as it ends, even when stdout is a pipe or
  // file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  dulo_web_Server::Options options;
  std::vector<std::string> names;
  std::vector<std::string> servers;
  for (int i = 1; i < argc; i++) {
    const char *arg = argv[i];
    bool takes_value = std::strcmp(arg, "-port") == 0 || std::strcmp(arg, "-bind") == 0 ||
                       std::strcmp(arg, "-server") == 0;
    // An option that takes a value must not be the last argument.
    if (takes_value && i + 1 >= argc) {
      std::fprintf(stderr, "dulo_web: %s needs a value\n", arg);
      usage(argv[0]);
      return 1;
    }
    if (std::strcmp(arg, "-port") == 0) {
      if (!parse_port(argv[++i], &options.port)) {
        std::fprintf(stderr, "dulo_web: -port takes a port number 0 ... 65535, not '%s'\n",
                     argv[i]);
        return 1;
      }
    } else if (std::strcmp(arg, "-bind") == 0) {
      options.bind = argv[++i];
    } else if (std::strcmp(arg, "-server") == 0) {
      servers.push_back(argv[++i]);
    } else if (arg[0] == '-') {
      std::fprintf(stderr, "dulo_web: unknown option '%s'\n", arg);
      usage(argv[0]);
      return 1;
    } else {
      names.push_back(arg);
    }
  }
  if (names.empty() && servers.empty()) {
    usage(argv[0]);
    return 1;
  }

  App app;
  // Servers connect before named devices, and the first failure ends the program with status 1.
  for (const auto &s : servers) {
    if (!app.add_server(s)) return 1;
  }
  for (const auto &n : names) {
    if (!app.add_named(n)) return 1;
  }
  dulo_web_Server server;
  if (!server.listen(options)) return 1;
  // A subscription succeeds only for a device that is shown, and the browser's first message is
  // that device's snapshot.
  server.on_subscribe([&app](const std::string &device, std::string *snapshot) {
    Device *d = app.find(device);
    if (d == nullptr) return false;
    d->view.snapshot(snapshot);
    return true;
  });
  server.on_greeting([&app](std::string *message) { app.state(seconds_now(), message); });

  std::signal(SIGINT, handle_stop);
  std::signal(SIGTERM, handle_stop);
  // Ignored so that writing to a browser connection that has closed does not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::string shown = options.bind == "0.0.0.0" ? "127.0.0.1" : options.bind;
  std::printf("dulo_web: showing %s at http://%s:%d/ (^C to stop)\n", app.links_text().c_str(),
              shown.c_str(), server.port());
  if (!server.loopback_only()) {
    std::printf("dulo_web: listening on %s: every host that reaches it can see these devices\n",
                options.bind.c_str());
  }

  double next_frame = seconds_now();
  double next_state = next_frame;
  std::string json;
  // Each round reads announced names, runs the clients and polls the web server, then sends frame
  // updates and link state when they are due.
  while (!done) {
    app.take_announced_names();
    app.run_clients();
    server.poll(1);
    double now = seconds_now();
    if (now >= next_frame) {
      app.send_updates(&server);
      // Adding one step keeps frames at a steady pace: from 10.000, due times run 10.0167, 10.0333
      // and so on, regardless of when each round ran.
      next_frame += kFrameSeconds;
      // After a stall, start again from now rather than catching up.
      if (next_frame <= now) next_frame = now + kFrameSeconds;
    }
    if (now >= next_state) {
      json.clear();
      app.state(now, &json);
      server.send_all(json);
      // State goes out about every 0.25 s, timed from now rather than from the previous due time.
      next_state = now + kStateSeconds;
    }
  }
  return 0;
}
