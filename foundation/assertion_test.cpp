/*
 * Captures standard error around each report and compares the whole text, so any change to the
 * layout, the tabs or the blank line at the end fails these tests.
 */
#include "foundation/assertion.h"

#include <gtest/gtest.h>

namespace {

TEST(AssertionTest, ReportsConditionFunctionAndLocation) {
  ::testing::internal::CaptureStderr();
  dulo::assertion_failed("count > 0", "reset", "drivers/box.cpp", 42);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Assertion (count > 0) failed\n\tFunction: reset\n\tLocation: drivers/box.cpp:42\n\n");
}

TEST(AssertionTest, ReportsTheMessageToo) {
  ::testing::internal::CaptureStderr();
  // The message line comes right after the condition line and before the function.
  dulo::assertion_failed_msg("fd >= 0", "port not open", "mainloop", "serial.cpp", 7);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Assertion (fd >= 0) failed\n\tMessage: port not open\n\tFunction: mainloop\n"
            "\tLocation: serial.cpp:7\n\n");
}

}  // namespace
