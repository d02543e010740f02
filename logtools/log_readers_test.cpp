// Runs the real log readers (log_check, log_list_senders, log_list_types) on
// hand-made log files and compares their whole output.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/log_format.h"
#include "testing/test_support.h"

namespace {

using dulo_test::Process;
using dulo_test::TempDir;
using dulo_test::program_path;

using dulo_test::Outcome;
// Passes the same limit of 10000 to dulo_test::run for every reader started in this file.
Outcome run(const std::string &program, const std::vector<std::string> &args) {
  return dulo_test::run(program, args, 10000);
}

// Appends v most significant byte first. For 0x01020304 it appends the bytes 01 02 03 04, and the
// char cast keeps only the low 8 bits of each shift.
void be32(std::string *s, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s->push_back(static_cast<char>(v >> shift));
}

// A record header written out byte by byte; the unused bytes hold junk so
// that a reader relying on them shows up.
std::string header(uint32_t type, uint32_t sender, uint32_t sec, uint32_t usec, int32_t length) {
  // The header built here is 40 bytes: seven 4-byte words (type, sender, seconds, junk,
  // microseconds, junk, length) and twelve filler bytes. A length of -5 goes out as 0xFFFFFFFB,
  // which a signed reading gives back as -5.
  std::string h;
  be32(&h, type);
  be32(&h, sender);
  be32(&h, sec);
  be32(&h, 0xA5A5A5A5u);
  be32(&h, usec);
  be32(&h, 0x5A5A5A5Au);
  be32(&h, static_cast<uint32_t>(length));
  h.append(12, '\x7f');
  return h;
}

std::string record(uint32_t type, uint32_t sender, uint32_t sec, uint32_t usec,
                   const std::string &payload) {
  // The length field comes from payload.size(), so record(3, 1, 100, 250, "abcd") is a 40-byte
  // header followed by 4 bytes.
  return header(type, sender, sec, usec, static_cast<int32_t>(payload.size())) + payload;
}

std::string cookie() {
  // The buffer has one byte more than the cookie as the room given to write_dulo_cookie, and the
  // resize drops that byte again. The readers then list these bytes as an ordinary record, as the
  // cookie cases expect.
  std::string bytes(dulo_cookie_size() + 1, '\0');
  EXPECT_EQ(0, write_dulo_cookie(&bytes[0], bytes.size(), 0));
  bytes.resize(dulo_cookie_size());
  return bytes;
}

// name is both the file name inside the temporary directory and the label SCOPED_TRACE attaches to
// failures.
struct Case {
  const char *name;
  std::string file;
  std::string listing;  // log_check <file>
  std::string summary;  // log_check -s <file>
  std::string end;      // log_list_senders / log_list_types <file>
};

// Each case pairs a file with the exact stdout of every reader. When the walk cannot reach a
// second whole record, the summary prints only the first timestamp and then EOF or ERROR, as
// header_cut_short, file_ends_after_header and negative_length show.
std::vector<Case> cases() {
  // A payload longer than the readers' buffer, full of bytes that would read
  // as a negative length if the walk lost its place.
  const std::string big(20000, '\xff');
  // Worked example for two_records: 12:100000 minus 10:900000 is 1:200000, which is 1.2 s, and 2
  // records over 1.2 s give 1.667Hz. A single record has zero duration, hence infHz. In
  // payload_cut_short the header claims 10 bytes but only 4 follow, and the walk still ends at
  // EOF.
  return {
      {"empty", "", "EOF\n", "EOF\n", "EOF\n"},
      {"one_record", record(3, 1, 100, 250, "abcd"),
       "Message type 3, sender 1, payload length 4\n <4 bytes> at 100:250\nEOF\n",
       "First timestamp in file: 100:250\nLast timestamp in file: 100:250\nDuration: 0:0\n"
       "1 enties over 0s = infHz\n",
       "EOF\n"},
      {"two_records", record(3, 1, 10, 900000, "ab") + record(4, 2, 12, 100000, "c"),
       "Message type 3, sender 1, payload length 2\n <2 bytes> at 10:900000\n"
       "Message type 4, sender 2, payload length 1\n <1 bytes> at 12:100000\nEOF\n",
       "First timestamp in file: 10:900000\nLast timestamp in file: 12:100000\n"
       "Duration: 1:200000\n2 enties over 1.2s = 1.667Hz\n",
       "EOF\n"},
      {"all_ones_type", record(0xFFFFFFFFu, 0xFFFFFFFEu, 4294967295u, 999999, ""),
       "Message type 4294967295, sender 4294967294, payload length 0\n"
       " <0 bytes> at 4294967295:999999\nEOF\n",
       "First timestamp in file: 4294967295:999999\nLast timestamp in file: 4294967295:999999\n"
       "Duration: 0:0\n1 enties over 0s = infHz\n",
       "EOF\n"},
      {"zero_length_then_record", record(5, 0, 1, 0, "") + record(6, 0, 3, 0, "xyz"),
       "Message type 5, sender 0, payload length 0\n <0 bytes> at 1:0\n"
       "Message type 6, sender 0, payload length 3\n <3 bytes> at 3:0\nEOF\n",
       "First timestamp in file: 1:0\nLast timestamp in file: 3:0\nDuration: 2:0\n"
       "2 enties over 2s = 1.000Hz\n",
       "EOF\n"},
      {"payload_cut_short", record(1, 0, 1, 0, "ab") + header(2, 0, 5, 0, 10) + "1234",
       "Message type 1, sender 0, payload length 2\n <2 bytes> at 1:0\n"
       "Message type 2, sender 0, payload length 10\n <4 bytes> at 5:0\nEOF\n",
       "First timestamp in file: 1:0\nLast timestamp in file: 5:0\nDuration: 4:0\n"
       "2 enties over 4s = 0.500Hz\n",
       "EOF\n"},
      {"header_cut_short", record(1, 0, 7, 8, "ab") + header(2, 0, 9, 0, 0).substr(0, 20),
       "Message type 1, sender 0, payload length 2\n <2 bytes> at 7:8\nEOF\n",
       "First timestamp in file: 7:8\nEOF\n", "EOF\n"},
      {"file_ends_after_header", record(1, 0, 7, 8, "ab") + header(2, 0, 9, 0, 5),
       "Message type 1, sender 0, payload length 2\n <2 bytes> at 7:8\n"
       "Message type 2, sender 0, payload length 5\nEOF\n",
       "First timestamp in file: 7:8\nEOF\n", "EOF\n"},
      {"only_a_header", header(2, 0, 9, 0, 5), "Message type 2, sender 0, payload length 5\nEOF\n",
       "EOF\n", "EOF\n"},
      {"oversized_payload_skipped", record(1, 0, 2, 0, big) + record(2, 0, 4, 0, "q"),
       "Message type 1, sender 0, payload length 20000\n <20000 bytes> at 2:0\n"
       "Message type 2, sender 0, payload length 1\n <1 bytes> at 4:0\nEOF\n",
       "First timestamp in file: 2:0\nLast timestamp in file: 4:0\nDuration: 2:0\n"
       "2 enties over 2s = 1.000Hz\n",
       "EOF\n"},
      {"oversized_payload_cut_short", header(1, 0, 2, 0, 9000) + big.substr(0, 8500),
       "Message type 1, sender 0, payload length 9000\n <8500 bytes> at 2:0\nEOF\n",
       "First timestamp in file: 2:0\nLast timestamp in file: 2:0\nDuration: 0:0\n"
       "1 enties over 0s = infHz\n",
       "EOF\n"},
      {"negative_length", record(1, 0, 2, 0, "ab") + header(1, 2, 3, 0, -5) + "abcdefgh",
       "Message type 1, sender 0, payload length 2\n <2 bytes> at 2:0\n"
       "Message type 1, sender 2, payload length -5\nERROR\n",
       "First timestamp in file: 2:0\nERROR\n", "ERROR\n"},
      {"cookie_first", cookie() + record(3, 1, 100, 250, "abcd") + record(3, 1, 101, 250, ""),
       "Message type 4294966296, sender 0, payload length 24\n <24 bytes> at 0:0\n"
       "Message type 3, sender 1, payload length 4\n <4 bytes> at 100:250\n"
       "Message type 3, sender 1, payload length 0\n <0 bytes> at 101:250\nEOF\n",
       "First timestamp in file: 100:250\nLast timestamp in file: 101:250\nDuration: 1:0\n"
       "2 enties over 1s = 2.000Hz\n",
       "EOF\n"},
      {"cookie_only", cookie(),
       "Message type 4294966296, sender 0, payload length 24\n <24 bytes> at 0:0\nEOF\n", "EOF\n",
       "EOF\n"},
  };
}

TEST(LogReaders, OutputsForCraftedFiles) {
  TempDir dir;
  for (const Case &c : cases()) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.write(c.name, c.file);
    const Outcome listing = run("log_check", {path});
    EXPECT_EQ(0, listing.status);
    EXPECT_EQ(c.listing, listing.out);
    EXPECT_EQ("", listing.err);
    const Outcome summary = run("log_check", {"-s", path});
    EXPECT_EQ(0, summary.status);
    EXPECT_EQ(c.summary, summary.out);
    // Both list programs must print the same end report for every case.
    for (const char *program : {"log_list_senders", "log_list_types"}) {
      SCOPED_TRACE(program);
      const Outcome end = run(program, {path});
      EXPECT_EQ(0, end.status);
      EXPECT_EQ(c.end, end.out);
      EXPECT_EQ("", end.err);
    }
  }
}

TEST(LogReaders, ReadErrorPrintsError) {
  // Reading the opened directory fails, and each reader reports that as ERROR on stdout.
  TempDir dir;  // a directory opens but cannot be read
  EXPECT_EQ("ERROR\n", run("log_check", {dir.path()}).out);
  EXPECT_EQ("ERROR\n", run("log_check", {"-s", dir.path()}).out);
  EXPECT_EQ("ERROR\n", run("log_list_types", {dir.path()}).out);
}

// Every malformed call must exit 0, print nothing on stdout and print exactly the expected text on
// stderr. The usage text uses program_path because the program prints its argv[0].
TEST(LogReaders, UsageAndOpenFailures) {
  TempDir dir;
  const std::string missing = dir.file("missing.dulo");
  const std::string check = program_path("log_check");
  const std::string check_usage = "Usage:  " + check +
                                  " [-n|-s] <filename>\n"
                                  "    -n:  Print names instead of numbers.\n"
                                  "    -s:  Summary only, start/end/duration\n";
  struct Usage {
    const char *program;
    std::vector<std::string> args;
    std::string err;
  };
  // -n is rejected before the file is opened, so the missing file goes unreported. Arguments after
  // the file are ignored. log_list_types needs exactly one argument.
  const std::vector<Usage> table = {
      {"log_check", {}, check_usage},
      {"log_check", {"-s"}, check_usage},
      {"log_check", {"-n", missing}, "FATAL ERROR:  Name mode not implemented.\n"},
      {"log_check", {missing}, "Couldn't open \"" + missing + "\".\n"},
      {"log_check", {"-s", missing, "ignored"}, "Couldn't open \"" + missing + "\".\n"},
      {"log_list_senders", {}, "Usage:  " + program_path("log_list_senders") + " <filename>\n"},
      {"log_list_types", {"a", "b"}, "Usage:  " + program_path("log_list_types") + " <filename>\n"},
      {"log_list_types", {missing}, "Couldn't open \"" + missing + "\".\n"},
  };
  for (const Usage &u : table) {
    // Several rows share a program, so the argument count is added to tell them apart.
    SCOPED_TRACE(std::string(u.program) + " with " + std::to_string(u.args.size()) + " args");
    const Outcome r = run(u.program, u.args);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(u.err, r.err);
  }
}

}  // namespace
