/*
 * Emulates the tracker for tests. Bytes from the transport are gathered into CR-ended lines by
 * handle_input, and each line goes to command. command updates the handle, ROM, enable and
 * tracking state that the locked accessors report to tests, and queues one answer per line, except
 * for commands that arrive at the wrong speed. PolarisWithFiles makes the .rom files that the
 * printed configuration line names. make_polaris must run before polaris_line, because the file
 * paths pass between them through g_made_files.
 */
#include "drivers/trackers/polaris/polaris_emulator.h"

#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <utility>

#include "emulators/registry.h"
#include "foundation/serial_speed.h"

namespace dulo_emu {

namespace {

using namespace dulo_polaris;

// Characters past this length are dropped until the next CR, so an over-long command is handled as
// its first kMaxLine characters.
constexpr size_t kMaxLine = 1024;  // longest command line kept
constexpr double kPi = 3.14159265358979323846;

// rfind starting at position 0 can only match at 0, so this is a prefix test.
bool starts(const std::string &s, const char *word) { return s.rfind(word, 0) == 0; }

}  // namespace

PolarisEmulator::PolarisEmulator(const PolarisConfig &config, std::unique_ptr<Transport> transport)
    : Emulator("polaris", '\r', std::move(transport)), config_(config), start_(Clock::now()) {}

void PolarisEmulator::set_pose(unsigned handle, const ToolPose &pose) {
  std::lock_guard<std::mutex> lock(mu_);
  fixed_[handle] = pose;
}

void PolarisEmulator::set_no_cr(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  no_cr_ = on;
}

void PolarisEmulator::cut_tx_replies(size_t bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  cut_ = bytes;
}

std::string PolarisEmulator::rom_hex(unsigned handle) const {
  std::lock_guard<std::mutex> lock(mu_);
  const auto it = rom_.find(handle);
  return it == rom_.end() ? "" : it->second;
}

std::vector<unsigned> PolarisEmulator::enabled() const {
  std::lock_guard<std::mutex> lock(mu_);
  return enabled_;
}

long PolarisEmulator::tx_requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return tx_;
}

long PolarisEmulator::wrong_speed_commands() const {
  std::lock_guard<std::mutex> lock(mu_);
  return wrong_speed_;
}

bool PolarisEmulator::tracking() const {
  std::lock_guard<std::mutex> lock(mu_);
  return tracking_;
}

bool PolarisEmulator::speed_ok() {
  PtyTransport *pty = dynamic_cast<PtyTransport *>(&transport());
  // Without a pseudo-terminal, every command counts as arriving at the right speed.
  if (pty == nullptr) return true;  // no line speed to check
  return dulo_get_baud(pty->pair().slave_fd()) == kHighBaud;
}

void PolarisEmulator::handle_input(const std::string &bytes) {
  for (char c : bytes) {
    if (c == '\r') {
      command(line_);
      line_.clear();
    } else if (line_.size() < kMaxLine) {
      line_ += c;
    }
  }
}

void PolarisEmulator::answer(const std::string &text) {
  queue(FrameKind::kAnswer, no_cr_ ? text : text + "\r");
}

void PolarisEmulator::command(const std::string &line) {
  // Trace: the first COMM answers "RESET" and leaves comm_count_ at 1 with fast_ false. The second
  // answers "OKAY" and sets fast_, so from then on the speed is checked.
  if (starts(line, "COMM")) {
    // Understood at any speed: it is how the driver starts over.
    fast_ = false;
    answer(comm_count_++ == 0 ? "RESET" : "OKAY");
    if (comm_count_ >= 2) fast_ = true;
    return;
  }
  // Unanswered, so the driver sees a reply time-out.
  if (fast_ && !speed_ok()) {
    ++wrong_speed_;  // a device at another speed hears noise
    return;
  }
  if (starts(line, "TX")) {
    ++tx_;
    // a = 0.5 t + h moves each tool at 0.5 rad/s, with handle h 1 rad ahead. For example, h = 1 at
    // t = 0 gives a = 1 and a position of about (54.03, 84.15, -1010). The orientation is a
    // rotation of a about z.
    const double t = std::chrono::duration<double>(Clock::now() - start_).count();
    std::vector<ToolPose> poses;
    // One block per PENA received, in the order they came, so a handle enabled twice is reported
    // twice.
    for (unsigned h : enabled_) {
      const auto it = fixed_.find(h);
      if (it != fixed_.end()) {
        poses.push_back(it->second);
        continue;
      }
      ToolPose p;
      p.visible = true;
      const double a = 0.5 * t + h;
      p.position[0] = 100 * std::cos(a);
      p.position[1] = 100 * std::sin(a);
      p.position[2] = -1000 - 10.0 * h;
      p.orientation[2] = std::sin(a / 2);
      p.orientation[3] = std::cos(a / 2);
      poses.push_back(p);
    }
    std::string reply = encode_tx_reply(poses);
    // The cut applies before answer adds the CR, so a cut reply still ends with one unless no_cr_
    // is on.
    if (cut_ > 0 && reply.size() > cut_) reply.resize(cut_);
    answer(reply);
  } else if (starts(line, "PHRQ")) {
    // requests_ counts refused requests too, and a refusal uses no handle number. The default of
    // -1 never matches, because requests_ starts at 0.
    if (requests_++ == config_.refuse_request) {
      answer("ERROR0D");
    } else {
      char handle[8];
      // Handle 1 becomes "01".
      std::snprintf(handle, sizeof handle, "%02u", next_handle_++);
      answer(handle);
    }
  } else if (starts(line, "PVWR ") && line.size() >= 11) {
    // Characters 5 and 6 hold the handle and 7 to 10 the address, which is ignored. The data is
    // appended in arrival order, so blocks must come in address order to rebuild the file.
    const unsigned handle = static_cast<unsigned>(std::atoi(line.substr(5, 2).c_str()));
    rom_[handle] += line.substr(11);
    answer("OKAY");
  } else if (starts(line, "PENA ") && line.size() >= 7) {
    // The mode letter after the handle is ignored.
    enabled_.push_back(static_cast<unsigned>(std::atoi(line.substr(5, 2).c_str())));
    answer("OKAY");
  } else if (starts(line, "TSTART")) {
    tracking_ = true;
    answer("OKAY");
  } else if (starts(line, "TSTOP")) {
    tracking_ = false;
    answer("OKAY");
  } else if (starts(line, "INIT") || starts(line, "IRATE") || starts(line, "PINIT")) {
    answer("OKAY");
  } else {
    answer("ERROR01");
  }
}

// Index 4 falls inside the first quaternion field of the first TX block, which starts at 2. An 'x'
// there makes parse_tx_reply reject the whole reply. A short answer such as "OKAY" gets '#' first
// instead, so reply_is no longer matches.
std::string PolarisEmulator::corrupt_answer(const std::string &text) {
  std::string a = text;
  // A digit of the first tool's block in a TX reply; else the first byte.
  if (a.size() > 10) {
    a[4] = 'x';
  } else if (!a.empty()) {
    a[0] = '#';
  }
  return a;
}

// ---- Registration: dulo_emulate's "polaris" and its end-to-end row.

namespace {

// The tool files dulo_emulate makes for the printed configuration line, in
// a directory of their own, removed when the emulator goes.
class PolarisWithFiles : public PolarisEmulator {
 public:
  PolarisWithFiles(const PolarisConfig &config, int tools) : PolarisEmulator(config) {
    char dir[] = "/tmp/dulo_polaris_XXXXXX";
    // If the directory cannot be made, no files are made and files() is empty.
    if (mkdtemp(dir) == nullptr) return;
    dir_ = dir;
    for (int i = 0; i < tools; ++i) {
      const std::string path = dir_ + "/tool" + std::to_string(i) + ".rom";
      FILE *f = std::fopen(path.c_str(), "wb");
      // A file that cannot be created is skipped, so files() can hold fewer than `tools` paths.
      if (f == nullptr) continue;
      // Any bytes do: the emulator keeps what is loaded without reading it.
      for (int b = 0; b < 752; ++b) std::fputc((b * 7 + i) & 0xff, f);
      std::fclose(f);
      files_.push_back(path);
    }
  }
  ~PolarisWithFiles() override {
    for (const std::string &f : files_) unlink(f.c_str());
    // rmdir only succeeds once the files are gone, hence the order.
    if (!dir_.empty()) rmdir(dir_.c_str());
  }
  const std::vector<std::string> &files() const { return files_; }

 private:
  std::string dir_;
  std::vector<std::string> files_;
};

// dulo_emulate makes one emulator and then asks for its line.
std::vector<std::string> g_made_files;

std::unique_ptr<Emulator> make_polaris(const dulo_ConfigArgs &o) {
  auto e = std::make_unique<PolarisWithFiles>(PolarisConfig{}, o.integer("tools"));
  // Each call replaces the list, so polaris_line names the files of the last emulator made.
  g_made_files = e->files();
  return e;
}

std::string polaris_line(const dulo_ConfigArgs &, const std::string &name,
                         const std::string &port) {
  std::string line = "dulo_Tracker_NDI_Polaris " + name + " " + port;
  for (const std::string &f : g_made_files) line += " " + f;
  return line + "\n";
}

// The tools argument is an integer from 1 to 8 and defaults to 2.
EmulatorRegistration polaris_emulator(
    "polaris", "NDI Polaris: tools circling, positions in millimetres",
    "dulo_Tracker_NDI_Polaris",
    {{dulo_arg_int("tools", 1, 8).or_default("2"),
      "tools: a .rom file is made for each and named on the configuration line"}},
    make_polaris, polaris_line);

// Tool h circles 100 mm around the axis at a depth of 1000 + 10 h mm.
std::string tools_circle(ClientRecorder &records) {
  for (const _dulo_TRACKERCB &p : records["Tracker0"].poses) {
    // Only sensors 0 and 1 are accepted, matching the row's "--tools 2".
    if (p.sensor_index < 0 || p.sensor_index > 1) return "a pose of an unknown sensor";
    // Sensor k is the tool on handle k + 1, since handles start at 1 and tools are set up in
    // order.
    const double depth = -1000 - 10.0 * (p.sensor_index + 1);
    if (std::fabs(p.position[2] - depth) > 0.01) return "a pose off its depth (millimetres)";
    // The tolerances allow for the encoding's rounding to hundredths of a millimetre, with two
    // rounded components in the radius.
    if (std::fabs(std::hypot(p.position[0], p.position[1]) - 100) > 0.02) {
      return "a pose off its circle (millimetres)";
    }
  }
  return "";
}

EndToEndRegistration polaris_row({
    "PolarisToolPosesInMillimetres",
    "polaris",
    {"--tools", "2"},
    "Tracker0",
    "",
    {{"Tracker0", kTrackerRecords, 10}},
    tools_circle,
    "",
});

}  // namespace

}  // namespace dulo_emu
