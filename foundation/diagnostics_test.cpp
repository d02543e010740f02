/*
 * Installs a sink that appends each line to the fixture's vector, so the tests read diagnostics
 * directly instead of capturing standard error. TearDown restores standard error so that later
 * tests see the default.
 */
#include "foundation/diagnostics.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

void collect(void* user, const char* text) {
  static_cast<std::vector<std::string>*>(user)->push_back(text);
}

class DiagnosticsTest : public ::testing::Test {
 protected:
  void SetUp() override { dulo_set_diagnostic_sink(collect, &lines_); }
  void TearDown() override { dulo_set_diagnostic_sink(nullptr, nullptr); }
  std::vector<std::string> lines_;
};

TEST_F(DiagnosticsTest, FormattedLineReachesTheSinkUnchanged) {
  dulo_diagnostic("dulo_Thing: value %d of %s\n", 3, "x");
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0], "dulo_Thing: value 3 of x\n");
}

TEST_F(DiagnosticsTest, PerrorAddsTheErrorTextAndKeepsErrno) {
  errno = EIO;
  dulo_perror("dulo_Box: Cannot write to box");
  EXPECT_EQ(errno, EIO);
  errno = ENOENT;
  dulo_perror(nullptr);
  ASSERT_EQ(lines_.size(), 2u);
  // The error texts are those of the C library's strerror for EIO and ENOENT; the second call,
  // with no prefix, gives the error text alone.
  EXPECT_EQ(lines_[0], "dulo_Box: Cannot write to box: Input/output error\n");
  EXPECT_EQ(lines_[1], "No such file or directory\n");
}

TEST_F(DiagnosticsTest, OverlongLineIsCutNotOverrun) {
  std::string big(5000, 'a');
  dulo_diagnostic("%s", big.c_str());
  ASSERT_EQ(lines_.size(), 1u);
  // 1023 characters plus the terminating NUL fill the 1024-byte buffer.
  EXPECT_EQ(lines_[0].size(), 1023u);
}

TEST_F(DiagnosticsTest, ReplacingTheSinkReturnsThePreviousOne) {
  void* user = nullptr;
  dulo_diagnostic_sink previous = dulo_set_diagnostic_sink(nullptr, nullptr, &user);
  EXPECT_EQ(previous, &collect);
  EXPECT_EQ(user, &lines_);
  testing::internal::CaptureStderr();
  dulo_diagnostic("to stderr\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "to stderr\n");
  // With the sink removed, the line goes only to standard error and nothing reaches the vector.
  EXPECT_TRUE(lines_.empty());
}

}  // namespace
