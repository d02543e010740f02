// Text messages: sender to receiver over loopback and TCP, the wire form and
// its malformed variants, and the process-wide printer.
#include "core/text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/device_test_support.h"

using dulo_devtest::be32;
using dulo_devtest::Bench;
using dulo_devtest::ExactBytes;
using dulo_devtest::Transport;

namespace {

// Collects copies of every record delivered, in arrival order.
struct Received {
  std::vector<_dulo_TEXTCB> texts;
};
void on_text(void *userdata, const _dulo_TEXTCB info) {
  static_cast<Received *>(userdata)->texts.push_back(info);
}

class TextTransport : public ::testing::TestWithParam<Transport> {};

// Runs once per transport. A stamped warning with level 3 and a 2000-byte text of default severity
// must both arrive, the second cut to dulo_MAX_TEXT_LEN - 1 bytes.
TEST_P(TextTransport, SenderReachesReceiverWithSeverityLevelAndTime) {
  Bench bench(GetParam());
  dulo_Text_Sender sender("Text0", bench.server());
  ASSERT_EQ(sender.init(), 0);
  dulo_Text_Receiver receiver(bench.client_name("Text0").c_str(), bench.client_connection());
  Received got;
  ASSERT_EQ(receiver.register_message_handler(&got, on_text), 0);
  ASSERT_TRUE(
      bench.run_until([&] { return receiver.connection->connected(); }, {&sender, &receiver}));
  bench.run_for(30, {&sender, &receiver});  // let the greeting settle
  const timeval stamp{1234, 5678};
  ASSERT_EQ(sender.send_message("Text message", dulo_TEXT_WARNING, 3, stamp), 0);
  const std::string long_text(2000, 'x');
  ASSERT_EQ(sender.send_message(long_text.c_str()), 0);
  ASSERT_TRUE(bench.run_until([&] { return got.texts.size() >= 2; }, {&sender, &receiver}));
  EXPECT_STREQ(got.texts[0].text, "Text message");
  EXPECT_EQ(got.texts[0].severity, dulo_TEXT_WARNING);
  EXPECT_EQ(got.texts[0].level, 3u);
  EXPECT_EQ(got.texts[0].report_time.tv_sec, 1234);
  EXPECT_EQ(got.texts[0].report_time.tv_usec, 5678);
  EXPECT_EQ(std::string(got.texts[1].text), long_text.substr(0, dulo_MAX_TEXT_LEN - 1));
  EXPECT_EQ(got.texts[1].severity, dulo_TEXT_NORMAL);
}

INSTANTIATE_TEST_SUITE_P(Transports, TextTransport, kTransports,
                         dulo_devtest::transport_param_name);

TEST(TextWire, EncodesSeverityLevelAndTerminatedText) {
  char buf[dulo_TEXT_MAX_PAYLOAD];
  dulo_int32 len = dulo_encode_text_message(buf, "hi", dulo_TEXT_ERROR, 7);
  // The error severity appears as 2 on the wire; the payload is 4 + 4 + 3 = 11 bytes, which is the
  // length the encoder returns.
  EXPECT_EQ(std::string(buf, static_cast<size_t>(len)), be32(2) + be32(7) + std::string("hi\0", 3));
}

TEST(TextWire, MalformedPayloadsAreRefusedWithinTheirLength) {
  struct Case {
    const char *what;
    std::string payload;
    bool ok;
  };
  // Severity 1 and level 0: a header that passes the severity check.
  const std::string head = be32(1) + be32(0);
  // "header only" fails the 9-byte minimum, "unterminated" searches a room of 3 bytes and finds no
  // NUL, "no NUL within 1024" has its NUL at offset 1100, past the 1024-byte search, and "1023
  // letters" puts the NUL at the last byte searched.
  const Case cases[] = {
      {"good", head + std::string("ok\0", 3), true},
      {"empty text", head + std::string(1, '\0'), true},
      {"header only", head, false},
      {"short header", be32(1), false},
      {"empty", "", false},
      {"unterminated", head + "abc", false},
      {"severity 3", be32(3) + be32(0) + std::string("x\0", 2), false},
      {"severity -1", be32(-1) + be32(0) + std::string("x\0", 2), false},
      {"no NUL within 1024", head + std::string(1100, 'y') + std::string(1, '\0'), false},
      {"1023 letters", head + std::string(1023, 'y') + std::string(1, '\0'), true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ExactBytes bytes(c.payload);
    _dulo_TEXTCB out;
    // Only success or failure is checked here, not the decoded contents.
    EXPECT_EQ(dulo_decode_text_message(bytes.data(), bytes.len(), &out) == 0, c.ok);
  }
}

// Raw payloads packed straight onto the connection: an unterminated text and a bare severity must
// be dropped, and only the well-formed third one reaches the handler.
TEST(TextWire, MalformedMessagesNeverReachHandlers) {
  Bench bench(Transport::kLoopback);
  dulo_Text_Receiver receiver("Text0@localhost", bench.server());
  Received got;
  receiver.register_message_handler(&got, on_text);
  const char *type = "dulo_Base text_message";
  ASSERT_EQ(dulo_devtest::pack_raw(bench.server(), type, "Text0", be32(0) + be32(0) + "abc"), 0);
  ASSERT_EQ(dulo_devtest::pack_raw(bench.server(), type, "Text0", be32(0)), 0);
  ASSERT_EQ(dulo_devtest::pack_raw(bench.server(), type, "Text0",
                                   be32(0) + be32(0) + std::string("fine\0", 5)),
            0);
  bench.run_for(30, {&receiver});
  ASSERT_EQ(got.texts.size(), 1u);
  EXPECT_STREQ(got.texts[0].text, "fine");
}

// ---- the printer

std::string printed(FILE *f) {
  // Flushes and rewinds the temporary file, then returns everything printed to it so far.
  std::fflush(f);
  std::rewind(f);
  std::string s;
  char line[2048];
  while (std::fgets(line, sizeof line, f) != nullptr) s += line;
  return s;
}

class PrinterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    out_ = std::tmpfile();
    ASSERT_NE(out_, nullptr);
    dulo_System_TextPrinter.set_output(out_);
  }
  // The printer is process-wide, so the stream and the default threshold are restored before the
  // file closes; otherwise later tests would print to a closed file or with this test's threshold.
  void TearDown() override {
    dulo_System_TextPrinter.set_output(nullptr);
    dulo_System_TextPrinter.set_min_level_to_print(dulo_TEXT_WARNING, 0);
    std::fclose(out_);
  }
  FILE *out_ = nullptr;
};

// Three objects of one device on one connection share one entry, so each message that passes
// prints once. The normal message falls below the default threshold, and the trailing newline of
// "broken\n" is dropped.
TEST_F(PrinterTest, PrintsWarningsAndErrorsOncePerDeviceByDefault) {
  Bench bench(Transport::kLoopback);
  dulo_Text_Sender sender("Text0", bench.server());
  dulo_Text_Receiver a("Text0@localhost", bench.server());
  dulo_Text_Receiver b("Text0@localhost", bench.server());
  sender.send_message("quiet", dulo_TEXT_NORMAL);
  sender.send_message("careful", dulo_TEXT_WARNING);
  sender.send_message("broken\n", dulo_TEXT_ERROR);
  bench.run_for(30, {&sender, &a, &b});
  EXPECT_EQ(printed(out_),
            "dulo warning from Text0: careful\n"
            "dulo error from Text0: broken\n");
}

// With the threshold lowered to normal, "two" still prints after the receiver is removed, because
// the sender remains in the entry. Once the sender goes too, a second removal returns -1 and even
// the error "three" is not printed.
TEST_F(PrinterTest, ThresholdAndRemovedObjects) {
  Bench bench(Transport::kLoopback);
  dulo_Text_Sender sender("Text0", bench.server());
  dulo_Text_Receiver client("Text0@localhost", bench.server());
  dulo_System_TextPrinter.set_min_level_to_print(dulo_TEXT_NORMAL, 0);
  sender.send_message("one");
  bench.run_for(20, {&sender, &client});
  // Both objects of the device must go before its messages stop.
  EXPECT_EQ(dulo_System_TextPrinter.remove_object(&client), 0);
  sender.send_message("two");
  bench.run_for(20, {&sender, &client});
  EXPECT_EQ(dulo_System_TextPrinter.remove_object(&sender), 0);
  EXPECT_EQ(dulo_System_TextPrinter.remove_object(&sender), -1);
  sender.send_message("three", dulo_TEXT_ERROR);
  bench.run_for(20, {&sender, &client});
  EXPECT_EQ(printed(out_),
            "dulo message from Text0: one\n"
            "dulo message from Text0: two\n");
}

}  // namespace

// Covers terminal escape sequences, newline and carriage return, tab and DEL, and UTF-8 bytes that
// pass unchanged. It also covers both ways output is cut: "abcdef" with room 4 keeps three letters
// and the terminator.
TEST(EscapeText, ControlCharactersAreShownNotActedOn) {
  struct Case {
    const char *text;
    size_t room;
    const char *shown;
  };
  const Case cases[] = {
      {"plain words", 64, "plain words"},
      {"\x1b[2J\x1b[H", 64, "\\x1b[2J\\x1b[H"},
      {"two\nlines\r", 64, "two\\x0alines\\x0d"},
      {"tab\there\x7f", 64, "tab\\x09here\\x7f"},
      {"caf\xc3\xa9", 64, "caf\xc3\xa9"},
      {"ab\x01", 6, "ab"},  // an escape that does not fit whole is left out
      {"abcdef", 4, "abc"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.shown);
    // Each case's room is at most 64, the size of this buffer.
    char out[64];
    EXPECT_STREQ(dulo_escape_text(c.text, out, c.room), c.shown);
  }
}
