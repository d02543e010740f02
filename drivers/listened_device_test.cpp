/*
 * Tests source classification over each name form. Also tests that a listened device refuses
 * itself but takes a local source on the server connection. Diagnostics go through a sink into a
 * global string, so the exact message can be compared.
 */
#include "drivers/listened_device.h"

#include <gtest/gtest.h>

#include <string>

#include "core/tracker.h"
#include "foundation/diagnostics.h"

namespace {

TEST(ClassifySource, Forms) {
  // One "*" plus 300 characters, longer than the 256-byte device buffer in dulo_classify_source.
  const std::string long_name = "*" + std::string(300, 'x');
  struct {
    const char *source;
    dulo_SourceKind kind;
    const char *client;  // null when invalid
  } cases[] = {
      {"*Tracker0", dulo_SourceKind::kLocal, "Tracker0"},
      {"*Tracker0@localhost", dulo_SourceKind::kLocal, "Tracker0@localhost"},
      {"Tracker0@host:3900", dulo_SourceKind::kOwn, "Tracker0@host:3900"},
      {"Filter0@otherhost", dulo_SourceKind::kOwn, "Filter0@otherhost"},  // same name elsewhere
      {"*Filter0", dulo_SourceKind::kInvalid, nullptr},                   // itself
      {"*Filter0@localhost", dulo_SourceKind::kInvalid, nullptr},         // itself
      {"*", dulo_SourceKind::kInvalid, nullptr},
      {"", dulo_SourceKind::kInvalid, nullptr},
      {nullptr, dulo_SourceKind::kInvalid, nullptr},
      {long_name.c_str(), dulo_SourceKind::kInvalid, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.source ? c.source : "(null)");
    const dulo_SourceName s = dulo_classify_source(c.source, "Filter0");
    EXPECT_EQ(s.kind, c.kind);
    // Invalid cases carry no client name, so for them only the kind is checked.
    if (c.client != nullptr) {
      EXPECT_STREQ(s.client_name, c.client);
    }
  }
}

std::string g_lines;
void sink(void *, const char *line) { g_lines += line; }

TEST(ListenedDevice, LocalSourceUsesTheServerConnectionAndSelfIsRefused) {
  dulo_Connection *c = dulo_create_server_connection("loopback:");
  g_lines.clear();
  // Diagnostics go to sink until it is reset at the end, so g_lines holds only what the two opens
  // print.
  dulo_set_diagnostic_sink(sink, nullptr);
  {
    dulo_ListenedDevice<dulo_Tracker_Remote> self;
    EXPECT_FALSE(self.open("dulo_Test", "tracker", "*Me", "Me", c));
    EXPECT_EQ(self.get(), nullptr);
    dulo_ListenedDevice<dulo_Tracker_Remote> other;
    EXPECT_TRUE(other.open("dulo_Test", "tracker", "*Tracker0", "Me", c));
    ASSERT_NE(other.get(), nullptr);
    // A kLocal source is built on the server connection c itself, not on a connection of its own.
    EXPECT_EQ(other.get()->connection, c);
    other.mainloop();  // nothing of its own to service
  }
  dulo_set_diagnostic_sink(nullptr, nullptr);
  EXPECT_EQ(g_lines, "dulo_Test: Me can't listen to itself\n");
  c->removeReference();
}

}  // namespace
