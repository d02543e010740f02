// The folders form layers: each may include only the folders below it. The
// table here is the one drawn in docs/architecture.md ("Layers"); a change
// to either is a change to both. The test reads every #include "..." line of
// the source tree and fails on one that runs from a folder to a folder it may
// not include.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "testing/test_support.h"

namespace {

namespace fs = std::filesystem;

struct Layer {
  const char *folder;
  std::vector<std::string> may_include;  // besides the folder itself
  // What the folder's tests may include as well (every test may include
  // testing/).
  std::vector<std::string> tests_may_include;
};

// Lowest first.
const std::vector<Layer> &layers() {
  static const std::vector<Layer> table = {
      {"foundation", {}, {}},
      {"core", {"foundation"}, {}},
      {"testing", {"core", "foundation"}, {}},
      {"drivers", {"core", "foundation"}, {"emulators"}},
      {"emulators", {"drivers", "core", "foundation"}, {}},
      {"server", {"core", "foundation"}, {}},
      {"logtools", {"core", "foundation"}, {}},
      {"imager", {"core", "foundation"}, {}},
      {"bindings", {"core", "foundation"}, {}},
      {"clients", {"core", "foundation"}, {"logtools"}},
      {"web", {"core", "foundation"}, {}},
      {"bench", {"core", "foundation"}, {}},
      {"demos", {"server", "drivers", "core", "foundation"}, {"clients"}},
      {"fuzz", {"server", "logtools", "emulators", "drivers", "web", "core", "foundation"}, {}},
      // An example client built against the installed headers.
      {"packaging", {"core", "foundation"}, {}},
  };
  return table;
}

// Single files allowed to cross, each with its reason.
struct Exemption {
  const char *file;
  const char *include;
  const char *reason;
};
const std::vector<Exemption> &exemptions() {
  static const std::vector<Exemption> list = {
      {"foundation/serial_port_test.cpp", "emulators/pty_pair.h",
       "the serial port is tested on a pseudo-terminal pair, which lives with the emulators "
       "that play devices on it"},
      {"drivers/linux_input/fifo_transport.h", "emulators/transport.h",
       "the event emulators' transport, built into the emulator library with them"},
  };
  return list;
}

// Headers that only some folders may include, whatever their layer allows.
struct PrivateHeader {
  const char *header;
  std::vector<std::string> folders;
};
const std::vector<PrivateHeader> &private_headers() {
  static const std::vector<PrivateHeader> list = {
      // The inside of a connection: the core's own pieces, their tests and the
      // fuzzers that feed a connection directly.
      {"core/connection_impl.h", {"core", "fuzz"}},
  };
  return list;
}

const Layer *find_layer(const std::string &folder) {
  for (const Layer &l : layers()) {
    if (folder == l.folder) return &l;
  }
  return nullptr;
}

std::string first_component(const std::string &path) {
  const size_t slash = path.find('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Test code: the testing/ folder, test programs and the helpers only tests use.
bool is_test_file(const std::string &path) {
  static const std::regex test_name(
      R"((^|/)(test_[^/]*|[^/]*_c?test\.(c|cpp|h)|[^/]*(test_support|_e2e_support|_test_port)\.h)$)");
  return first_component(path) == "testing" || std::regex_search(path, test_name);
}

// A device folder's emulator side: its emulator, fuzz entry, exemption and
// end-to-end row, which the emulator library builds (they may include
// emulators/ as tests do).
bool is_emulator_side(const std::string &path) {
  static const std::regex name(R"((^|/)[^/]*_(emulator\.(h|cpp)|fuzz\.cpp|exemption\.cpp|e2e\.cpp)$)");
  return first_component(path) == "drivers" && std::regex_search(path, name);
}

// Why `file` (a path below the source root) may not include `include` (the
// quoted include as written); empty when it may.
std::string forbidden_because(const std::string &file, const std::string &include) {
  const std::string from = first_component(file);
  const std::string to = first_component(include);
  for (const PrivateHeader &h : private_headers()) {
    if (include == h.header &&
        std::find(h.folders.begin(), h.folders.end(), from) == h.folders.end()) {
      std::string who;
      for (const std::string &f : h.folders) who += (who.empty() ? "" : ", ") + f + "/";
      return include + " may be included only from " + who;
    }
  }
  if (to.empty() || to == from) return {};
  for (const Exemption &e : exemptions()) {
    if (file == e.file && include == e.include) return {};
  }
  const Layer *layer = find_layer(from);
  if (layer == nullptr) return "folder " + from + "/ is not in the layer table";
  if (find_layer(to) == nullptr) return to + "/ is not a folder of the layer table";
  auto listed = [&](const std::vector<std::string> &v) {
    return std::find(v.begin(), v.end(), to) != v.end();
  };
  if (listed(layer->may_include)) return {};
  if (is_test_file(file) && (to == "testing" || listed(layer->tests_may_include))) return {};
  if (is_emulator_side(file) && to == "emulators") return {};
  std::string allowed;
  for (const std::string &f : layer->may_include) allowed += (allowed.empty() ? "" : ", ") + f + "/";
  return from + "/ may include " + (allowed.empty() ? "no other folder" : allowed) +
         (is_test_file(file) ? " (its tests also testing/)" : "");
}

// The quoted includes of a file's text, with their line numbers.
std::vector<std::pair<int, std::string>> quoted_includes(const std::string &text) {
  static const std::regex line_re(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::vector<std::pair<int, std::string>> out;
  size_t begin = 0;
  int number = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    ++number;
    std::smatch m;
    const std::string line = text.substr(begin, end - begin);
    if (std::regex_search(line, m, line_re)) out.emplace_back(number, m[1].str());
    begin = end + 1;
  }
  return out;
}

// Every forbidden include below `root` as "file:line: includes X: reason".
// Hidden folders and build trees (a folder holding CMakeCache.txt) are not
// read.
std::vector<std::string> scan_tree(const fs::path &root) {
  std::vector<std::string> faults;
  fs::recursive_directory_iterator it(root), end;
  for (; it != end; ++it) {
    const fs::path &p = it->path();
    const std::string name = p.filename().string();
    if (it->is_directory()) {
      if (name[0] == '.' || fs::exists(p / "CMakeCache.txt")) it.disable_recursion_pending();
      continue;
    }
    const std::string ext = p.extension().string();
    if (ext != ".h" && ext != ".cpp" && ext != ".c") continue;
    const std::string file = fs::relative(p, root).generic_string();
    std::ifstream in(p, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const auto &[line, include] : quoted_includes(text)) {
      const std::string why = forbidden_because(file, include);
      if (!why.empty()) {
        faults.push_back(file + ":" + std::to_string(line) + ": includes " + include + ": " + why);
      }
    }
  }
  std::sort(faults.begin(), faults.end());
  return faults;
}

TEST(Layering, SourceTreeKeepsItsLayers) {
  const std::vector<std::string> faults = scan_tree(dulo_test::source_path(""));
  std::string all;
  for (const std::string &f : faults) all += f + "\n";
  EXPECT_TRUE(faults.empty()) << all;
}

TEST(Layering, TableOfIncludes) {
  struct Case {
    const char *file;
    const char *include;
    bool allowed;
  };
  const Case cases[] = {
      // Downward and sideways within a folder.
      {"core/tracker.cpp", "foundation/buffer.h", true},
      {"core/tracker.cpp", "core/connection.h", true},
      {"drivers/trackers/fastrak.cpp", "core/device_registry.h", true},
      {"drivers/trackers/fastrak.cpp", "drivers/input_boxes/serial_analog.h", true},
      {"emulators/fastrak_emulator.h", "drivers/trackers/fastrak_protocol.h", true},
      {"demos/forward_client.cpp", "server/forwarder.h", true},
      {"core/tracker.cpp", "tracker.h", true},  // no folder: the file's own
      // Upward.
      {"foundation/pose.h", "core/quat.h", false},
      {"core/tracker.cpp", "drivers/trackers/fastrak.h", false},
      {"drivers/trackers/fastrak.cpp", "server/generic_server.h", false},
      {"server/generic_server.cpp", "drivers/trackers/fastrak.h", false},
      {"core/log_writer.cpp", "logtools/log_walk.h", false},
      // Test support: tests only.
      {"core/log_writer_test.cpp", "testing/test_support.h", true},
      {"core/device_test_support.h", "testing/test_support.h", true},
      {"core/log_writer.cpp", "testing/test_support.h", false},
      {"core/log_writer_test.cpp", "emulators/pty_pair.h", false},
      {"drivers/trackers/fastrak_test.cpp", "emulators/fastrak_emulator.h", true},
      {"drivers/trackers/fastrak.cpp", "emulators/fastrak_emulator.h", false},
      {"clients/stream_tools_e2e_test.cpp", "logtools/test_live_server.h", true},
      {"core/dulo_c_ctest.c", "testing/test_support.h", true},
      // The listed exemption, and only that file.
      {"foundation/serial_port_test.cpp", "emulators/pty_pair.h", true},
      {"foundation/thread_test.cpp", "emulators/pty_pair.h", false},
      // A private header: its own folder and the fuzzers only.
      {"core/connection_registry.cpp", "core/connection_impl.h", true},
      {"fuzz/fuzz_wire.cpp", "core/connection_impl.h", true},
      {"server/generic_server.cpp", "core/connection_impl.h", false},
      {"drivers/trackers/fastrak_test.cpp", "core/connection_impl.h", false},
      // Folders outside the table.
      {"newfolder/x.cpp", "core/connection.h", false},
      {"core/x.cpp", "nowhere/y.h", false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(forbidden_because(c.file, c.include).empty(), c.allowed)
        << c.file << " -> " << c.include << ": " << forbidden_because(c.file, c.include);
  }
}

TEST(Layering, ReadsIncludeLines) {
  const std::string text =
      "#include \"core/a.h\"\n"
      "  #  include   \"core/b.h\"  // spaced\n"
      "#include <core/angled.h>\n"
      "// #include \"server/commented.h\"\n"
      "#define X \"#include \\\"server/in_string.h\\\"\"\n"
      "#include \"core/last.h\"";  // no final newline
  const auto got = quoted_includes(text);
  const std::vector<std::pair<int, std::string>> want = {
      {1, "core/a.h"}, {2, "core/b.h"}, {6, "core/last.h"}};
  EXPECT_EQ(got, want);
}

// A small tree with one forbidden include: the scan names it with its line,
// and passes over a build tree and hidden folders.
TEST(Layering, ScanFindsAForbiddenIncludeInAFixtureTree) {
  dulo_test::TempDir dir;
  const fs::path root = dir.path();
  for (const char *d : {"foundation", "core", "build/foundation", ".git/foundation"}) {
    fs::create_directories(root / d);
  }
  dir.write("foundation/pose.h", "// poses\n#include \"foundation/quat.h\"\n#include \"core/quat.h\"\n");
  dir.write("core/tracker.cpp", "#include \"foundation/pose.h\"\n");
  dir.write("build/CMakeCache.txt", "");
  dir.write("build/foundation/generated.h", "#include \"server/x.h\"\n");
  dir.write(".git/foundation/x.h", "#include \"server/x.h\"\n");
  const std::vector<std::string> faults = scan_tree(root);
  ASSERT_EQ(faults.size(), 1u) << (faults.empty() ? "" : faults[0]);
  EXPECT_EQ(faults[0].rfind("foundation/pose.h:3: includes core/quat.h: ", 0), 0u) << faults[0];
}

}  // namespace
