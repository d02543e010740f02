// Names that start their own server: the parser's golden table, the
// this-machine check, starting a program without a shell, and the refusal
// of other hosts by dulo_get_connection_by_name.
#include "core/remote_start.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/connection.h"
#include "testing/test_support.h"
#include "foundation/diagnostics.h"

namespace {

using dulo_core::RemoteStart;

TEST(RemoteStartName, Parses) {
  using Words = std::vector<std::string>;
  struct Case {
    const char *name;
    bool ok;
    const char *host;
    const char *path;
    Words words;
    bool quiet;
    int port;
  };
  const Case cases[] = {
      {"sgibox0@x-dulosh://localhost//usr/bin/dulo,-f,/etc/box.cfg,-q,4501,>/dev/null", true,
       "localhost", "/usr/bin/dulo", Words{"-f", "/etc/box.cfg", "-q", "4501"}, true, 4501},
      {"Box@x-dulosh://lab7/opt/dulo/bin/dulo", true, "lab7", "/opt/dulo/bin/dulo", Words{}, false,
       3883},
      {"x-dulosh://127.0.0.1/bin/dulo,5000", true, "127.0.0.1", "/bin/dulo", Words{"5000"}, false,
       5000},
      // The values of options are not the port, whatever they look like.
      {"B@x-dulosh://h/d,-millisleep,0,-li,77,-f,12,6000", true, "h", "/d",
       Words{"-millisleep", "0", "-li", "77", "-f", "12", "6000"}, false, 6000},
      // Only the first bare number is the port, as the server takes it.
      {"B@x-dulosh://h/d,7000,7001", true, "h", "/d", Words{"7000", "7001"}, false, 7000},
      // ">/dev/null" only counts last; elsewhere it is an argument as any.
      {"B@x-dulosh://h/d,>/dev/null,-v", true, "h", "/d", Words{">/dev/null", "-v"}, false, 3883},
      {"B@x-dulosh:///usr/bin/dulo", false, "", "", Words{}, false, 0},           // no host
      {"B@x-dulosh://localhost", false, "", "", Words{}, false, 0},               // no path
      {"B@x-dulosh://localhost/", false, "", "", Words{}, false, 0},              // no path
      {"B@x-dulosh://localhost/d,,-q", false, "", "", Words{}, false, 0},         // empty word
      {"B@x-dulosh://localhost/d,-f", false, "", "", Words{}, false, 0},          // -f without its value
      {"B@x-dulosh://localhost/d,70000", false, "", "", Words{}, false, 0},       // port out of range
      {"B@x-dulosh://localhost/d,0", false, "", "", Words{}, false, 0},           // port out of range
      {"B@x-dulosh://localhost/d,123456789012", false, "", "", Words{}, false, 0},  // port out of range
      {"B@localhost:4500", false, "", "", Words{}, false, 0},                     // not this scheme
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    RemoteStart r;
    std::string why;
    ASSERT_EQ(dulo_core::parse_remote_start(c.name, &r, &why), c.ok) << why;
    if (!c.ok) {
      EXPECT_FALSE(why.empty());
      continue;
    }
    EXPECT_EQ(r.host, c.host);
    EXPECT_EQ(r.path, c.path);
    EXPECT_EQ(r.words, c.words);
    EXPECT_EQ(r.quiet, c.quiet);
    EXPECT_EQ(r.port, c.port);
  }
  EXPECT_TRUE(dulo_core::is_remote_start_name("B@x-dulosh://h/d"));
  EXPECT_TRUE(dulo_core::is_remote_start_name("x-dulosh://h/d"));
  EXPECT_FALSE(dulo_core::is_remote_start_name("B@localhost"));
  EXPECT_FALSE(dulo_core::is_remote_start_name("B@file://x-dulosh://h/d"));
}

TEST(RemoteStartName, ThisMachineOnly) {
  char own[256] = {};
  ASSERT_EQ(gethostname(own, sizeof own - 1), 0);
  EXPECT_TRUE(dulo_core::is_this_host("localhost"));
  EXPECT_TRUE(dulo_core::is_this_host("LocalHost"));
  EXPECT_TRUE(dulo_core::is_this_host("127.0.0.1"));
  EXPECT_TRUE(dulo_core::is_this_host(own));
  EXPECT_FALSE(dulo_core::is_this_host("elsewhere.example.org"));
  EXPECT_FALSE(dulo_core::is_this_host(""));

  std::vector<std::string> lines;
  dulo_set_diagnostic_sink(
      [](void *u, const char *t) { static_cast<std::vector<std::string> *>(u)->push_back(t); },
      &lines);
  dulo_Connection *c =
      dulo_get_connection_by_name("Box@x-dulosh://elsewhere.example.org/usr/bin/dulo,-q");
  dulo_set_diagnostic_sink(nullptr, nullptr);
  EXPECT_EQ(c, nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("started on this machine only"), std::string::npos) << lines[0];
}

TEST(RemoteStartProgram, RunsWithoutAShell) {
  dulo_test::TempDir dir;
  // The words reach the program as they stand: no shell splits or expands
  // them, so "$HOME;x" arrives whole.
  const std::string script = dir.write("record.sh", "#!/bin/sh\nprintf '%s|' \"$@\" > \"$1\"\n");
  ASSERT_EQ(chmod(script.c_str(), 0755), 0);
  RemoteStart what;
  what.path = script;
  what.words = {dir.file("args"), "$HOME;x", "two words"};
  std::string why;
  ASSERT_EQ(dulo_core::start_remote_server(what, &why), 0) << why;
  std::string got;
  for (int i = 0; i < 200 && got.empty(); ++i) {
    usleep(10000);
    got = dulo_test::read_file(dir.file("args"));
  }
  EXPECT_EQ(got, dir.file("args") + "|$HOME;x|two words|");

  what.path = dir.file("missing");
  EXPECT_EQ(dulo_core::start_remote_server(what, &why), -1);
  EXPECT_NE(why.find("cannot run"), std::string::npos) << why;
  const std::string plain = dir.write("plain", "not a program\n");
  what.path = plain;
  EXPECT_EQ(dulo_core::start_remote_server(what, &why), -1);
}

}  // namespace
