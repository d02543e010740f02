// Runs the log-writing tools as real programs: log_add_header on files made
// here (checked byte for byte and with the log readers), and device_logger
// against a server driven by the test and against the real server.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/log_format.h"
#include "logtools/test_live_server.h"
#include "testing/test_support.h"

namespace {

using dulo_test::Process;
using dulo_test::TempDir;
using dulo_test::program_path;
using dulo_test::read_file;
using dulo_test_server::TestServer;

using dulo_test::Outcome;
using dulo_test::run;

// The bytes log_add_header puts in front of its output. The buffer has one extra byte for
// write_dulo_cookie, and the resize trims it off.
std::string cookie() {
  std::string bytes(dulo_cookie_size() + 1, '\0');
  EXPECT_EQ(0, write_dulo_cookie(&bytes[0], bytes.size(), 0));
  bytes.resize(dulo_cookie_size());
  return bytes;
}

// Built with the library's own encode_record_header rather than byte by byte, so these records
// match the format the tools expect. The length comes from payload.size().
std::string record(int32_t type, int32_t sender, uint32_t sec, uint32_t usec,
                   const std::string &payload) {
  dulo::log_format::RecordHeader h;
  h.type = type;
  h.sender = sender;
  h.seconds = sec;
  h.microseconds = usec;
  h.payload_length = static_cast<int32_t>(payload.size());
  std::string bytes(dulo::log_format::kRecordHeaderSize, '\0');
  dulo::log_format::encode_record_header(h, reinterpret_cast<uint8_t *>(&bytes[0]));
  return bytes + payload;
}

// lstat does not follow links, so a dangling symlink counts as existing, which the link test
// depends on.
bool exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The two usage lines log_add_header prints, with %s where its argv[0] goes.
const char kHeaderUsage[] =
    "Reads a dulo log;  writes out the same log with a (current-version) magic cookie in "
    "front.\nUsage:  %s <input filename> <output filename>\n";

std::string with_program(const char *format, const std::string &program) {
  std::string text = format;
  // Only the first %s is replaced. A format without one makes find return npos, and replace then
  // throws std::out_of_range.
  text.replace(text.find("%s"), 2, program);
  return text;
}

TEST(LogAddHeader, UsageForAnyArgumentCountButTwo) {
  const std::string program = program_path("log_add_header");
  TempDir dir;
  const std::string in = dir.write("in", "");
  const std::vector<std::vector<std::string>> arg_lists = {
      {}, {in}, {in, dir.file("out"), dir.file("extra")}};
  for (const auto &args : arg_lists) {
    SCOPED_TRACE(args.size());
    const Outcome o = run("log_add_header", args);
    EXPECT_EQ(0, o.status);
    EXPECT_EQ("", o.out);
    EXPECT_EQ(with_program(kHeaderUsage, program), o.err);
  }
  // Usage returns before any file is opened, so no output appears.
  EXPECT_FALSE(exists(dir.file("out")));
}

TEST(LogAddHeader, EmptyInputGivesTheMagicHeaderOnly) {
  TempDir dir;
  const std::string in = dir.write("empty.dulo", "");
  const std::string out = dir.file("with_header.dulo");
  const Outcome o = run("log_add_header", {in, out});
  EXPECT_EQ(0, o.status) << o.err;
  EXPECT_EQ("", o.err);
  EXPECT_EQ(cookie(), read_file(out));

  // The readers see one well-formed record and then the end of the file.
  const Outcome listing = run("log_check", {out});
  EXPECT_EQ("Message type 4294966296, sender 0, payload length 24\n <24 bytes> at 0:0\nEOF\n",
            listing.out);
  EXPECT_EQ("EOF\n", run("log_list_senders", {out}).out);
}

TEST(LogAddHeader, CopiesTheInputUnchangedBehindTheHeader) {
  TempDir dir;
  // Records, a file that already has a header (it gets a second one), and a
  // large file of arbitrary bytes, copied in many blocks.
  std::string big;
  // 300000 varying bytes, more than four of the tool's 65536-byte blocks, so the copy takes five
  // reads.
  for (uint32_t i = 0; i < 300000; ++i) big.push_back(static_cast<char>((i * 7919u) >> 3));
  const std::vector<std::pair<const char *, std::string>> inputs = {
      {"records", record(3, 1, 100, 250, "abcd") + record(4, 2, 101, 0, "")},
      {"has_header", cookie() + record(3, 1, 100, 250, "abcd")},
      {"big", big},
  };
  for (const auto &[name, bytes] : inputs) {
    SCOPED_TRACE(name);
    const std::string in = dir.write(name, bytes);
    const std::string out = dir.file(std::string(name) + ".out");
    const Outcome o = run("log_add_header", {in, out});
    EXPECT_EQ(0, o.status) << o.err;
    EXPECT_EQ("", o.err);
    const std::string got = read_file(out);
    // Checking the size first, and comparing with EXPECT_TRUE, keeps a failure from printing two
    // 300000-byte strings.
    ASSERT_EQ(cookie().size() + bytes.size(), got.size());
    EXPECT_TRUE(got == cookie() + bytes);
  }
  // The listing shows the header record followed by both records, so the copy kept every record
  // boundary.
  const Outcome listing = run("log_check", {dir.file("records.out")});
  EXPECT_EQ(
      "Message type 4294966296, sender 0, payload length 24\n <24 bytes> at 0:0\n"
      "Message type 3, sender 1, payload length 4\n <4 bytes> at 100:250\n"
      "Message type 4, sender 2, payload length 0\n <0 bytes> at 101:0\nEOF\n",
      listing.out);
}

TEST(LogAddHeader, RefusesAnExistingOutputAndLeavesItAlone) {
  TempDir dir;
  const std::string in = dir.write("in", record(3, 1, 1, 2, "xy"));
  const std::string out = dir.write("out", "precious contents");
  const Outcome o = run("log_add_header", {in, out});
  EXPECT_NE(0, o.status);
  EXPECT_EQ("Output file \"" + out + "\" already exists.\n", o.err);
  EXPECT_EQ("precious contents", read_file(out));

  // A link in the output's place is not followed, even when it dangles.
  const std::string target = dir.file("target");
  const std::string link = dir.file("link");
  // The link points at a file that does not exist. O_CREAT with O_EXCL fails on any existing name,
  // links included, so the target is never created.
  ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
  const Outcome l = run("log_add_header", {in, link});
  EXPECT_NE(0, l.status);
  EXPECT_EQ("Output file \"" + link + "\" already exists.\n", l.err);
  EXPECT_FALSE(exists(target));
}

TEST(LogAddHeader, OpenFailuresAreReported) {
  TempDir dir;
  const std::string in = dir.write("in", "abc");
  const std::string missing = dir.file("missing");
  // The input is opened first, so a missing input fails before the output is created.
  const Outcome no_input = run("log_add_header", {missing, dir.file("out")});
  EXPECT_NE(0, no_input.status);
  EXPECT_EQ("Couldn't open input file " + missing + ".\n", no_input.err);
  EXPECT_FALSE(exists(dir.file("out")));

  // The parent directory is missing, so open fails with an error other than EEXIST and the generic
  // message appears.
  const std::string unreachable = dir.file("no_such_dir/out");
  const Outcome no_output = run("log_add_header", {in, unreachable});
  EXPECT_NE(0, no_output.status);
  EXPECT_EQ("Couldn't open output file (" + unreachable + ").\n", no_output.err);
}

TEST(LogAddHeader, FailedCopyRemovesThePartialOutput) {
  TempDir dir;
  // A directory opens for reading but every read of it fails.
  const std::string out = dir.file("out");
  // Opening the directory succeeds but reading it fails. The header has already been written, so
  // the output exists and must be unlinked.
  const Outcome o = run("log_add_header", {dir.path(), out});
  EXPECT_NE(0, o.status);
  EXPECT_NE(std::string::npos, o.err.find("log_add_header: reading " + dir.path())) << o.err;
  EXPECT_NE(std::string::npos, o.err.find("removed the partial output")) << o.err;
  EXPECT_FALSE(exists(out));
}

// ---- device_logger

TEST(DeviceLogger, UsageWithFewerThanThreeArguments) {
  const std::string usage =
      "Usage: " + program_path("device_logger") +
      " logfile server device1 [device2] [device3] [device4] [...]\n"
      "  logfile: Name of the file to save data into (eg: logfile.dulo)\n"
      "  server: Name of the server to connect to (eg: localhost, tracker.example.org)\n"
      "  deviceX: DULO name of a device to log (eg: Tracker0, Analog0, Button0)\n";
  TempDir dir;
  const std::string log = dir.file("x.dulo");
  // All of these have fewer than four argv entries, so device_logger prints usage and exits before
  // connecting or creating the log.
  for (const auto &args :
       std::vector<std::vector<std::string>>{{}, {log}, {log, "127.0.0.1"}}) {
    SCOPED_TRACE(args.size());
    const Outcome o = run("device_logger", args);
    EXPECT_EQ(0, o.status);
    EXPECT_EQ(usage, o.err);
    EXPECT_EQ("", o.out);
  }
  EXPECT_FALSE(exists(log));
}

TEST(DeviceLogger, NoConnectionEndsWithStatus100) {
  TempDir dir;
  // No connection can be made for this name, so device_logger exits with 100.
  const Outcome o = run("device_logger", {dir.file("x.dulo"), "127.0.0.1:notaport", "Tracker0"});
  EXPECT_EQ(100, o.status);
  // Only the end of stderr is compared, and the message has no trailing newline.
  EXPECT_EQ("Could not open connection for logging",
            o.err.substr(o.err.size() - std::string("Could not open connection for logging").size()))
      << o.err;
}

// Payload lengths of the records of a log file, with their counts; -1 counts
// a file that does not end cleanly after a whole record.
std::map<int32_t, int> payload_lengths(const std::string &file) {
  namespace lf = dulo::log_format;
  std::map<int32_t, int> counts;
  size_t at = 0;
  // The walk starts at offset 0, so the cookie is counted as a record too, as the readers list it.
  while (at < file.size()) {
    if (file.size() - at < lf::kRecordHeaderSize) {
      ++counts[-1];
      break;
    }
    const lf::RecordHeader h =
        lf::decode_record_header(reinterpret_cast<const uint8_t *>(file.data() + at));
    at += lf::kRecordHeaderSize;
    // Checking for a negative length before the cast keeps a length like -5 from turning into a
    // huge size_t.
    if (h.payload_length < 0 || file.size() - at < static_cast<size_t>(h.payload_length)) {
      ++counts[-1];
      break;
    }
    at += static_cast<size_t>(h.payload_length);
    ++counts[h.payload_length];
  }
  return counts;
}

TEST(DeviceLogger, LogsEveryNamedDeviceOverOneConnection) {
  TestServer server;
  TempDir dir;
  const std::string log = dir.file("both.dulo");
  Process logger(program_path("device_logger"), {log, server.station(), "Tracker0", "Button0"});
  // Reports are sent only after the server has counted two clients, within 10000.
  ASSERT_TRUE(server.wait_for_clients(2, 10000)) << logger.err();
  for (int i = 0; i < 5; i++) {
    // Five poses at times 100 to 104, each followed by a pump. The last one is the "timestamp
    // 104.0" the replay must show.
    server.tracker->report_pose(0, {100 + i, 0}, TestServer::kPos, TestServer::kQuat);
    server.pump(5);
  }
  server.button0->set_button(1, 1);
  server.pump(300);
  // device_logger opens one connection from the first device's name and hands it to every remote,
  // so the server sees one peer.
  EXPECT_EQ(1, server.peers_seen());  // one connection for both devices
  ASSERT_TRUE(logger.signal(SIGINT));
  ASSERT_EQ(0, logger.wait(10000)) << logger.err();
  EXPECT_EQ("Press ^C to exit.\n", logger.out());

  const std::string bytes = read_file(log);
  ASSERT_TRUE(dulo_check_cookie(bytes.data(), bytes.size())) << bytes.size();
  EXPECT_EQ("EOF\n", run("log_list_senders", {log}).out);
  const std::map<int32_t, int> lengths = payload_lengths(bytes);
  // No -1 entry means every record is whole, which requires the log to be closed properly after
  // ^C.
  EXPECT_EQ(0u, lengths.count(-1));
  // A count of 64 is each pose record's payload length and 8 is the button record's. Missing keys
  // count as 0.
  EXPECT_LE(5, lengths.count(64) ? lengths.at(64) : 0);  // Tracker Pos/Quat
  EXPECT_LE(1, lengths.count(8) ? lengths.at(8) : 0);    // Button Change
  EXPECT_NE(std::string::npos, bytes.find("Tracker0"));
  EXPECT_NE(std::string::npos, bytes.find("Button0"));

  // The log replays: both devices' messages, in the order they came.
  const Outcome replay = run("stream_print", {"-i", log, "-head", "0"});
  ASSERT_EQ(0, replay.status) << replay.err;
  const size_t first_pose = replay.out.find("\"Tracker Pos/Quat\" from \"Tracker0\"");
  const size_t press = replay.out.find("\"Button Change\" from \"Button0\"");
  ASSERT_NE(std::string::npos, first_pose) << replay.out;
  ASSERT_NE(std::string::npos, press) << replay.out;
  // Replay keeps the order of arrival, so the first pose comes before the button press.
  EXPECT_LT(first_pose, press);
  EXPECT_NE(std::string::npos, replay.out.find("timestamp 104.0\n"));
}

// The real server with a null tracker, logged by device name alone.
TEST(DeviceLogger, LogsADeviceOfTheRealServer) {
  TempDir dir;
  const int port = dulo_test::free_port();
  Process server(program_path("dulo"),
                 {"-f", dir.write("test.cfg", "dulo_Tracker_NULL Tracker0 2 100\n"),
                  std::to_string(port)});
  const std::string log = dir.file("tracker.dulo");
  Process logger(program_path("device_logger"),
                 {log, "127.0.0.1:" + std::to_string(port), "Tracker0"});
  // Waiting for the prompt starts the 1.5 s only once the logger is in its loop.
  ASSERT_TRUE(logger.wait_for_output("Press ^C to exit.\n", 10000)) << logger.err();
  usleep(1500 * 1000);  // the server's reports arrive and are logged
  ASSERT_TRUE(server.running()) << server.err();
  ASSERT_TRUE(logger.signal(SIGINT));
  ASSERT_EQ(0, logger.wait(10000)) << logger.err();
  const std::string bytes = read_file(log);
  ASSERT_TRUE(dulo_check_cookie(bytes.data(), bytes.size())) << bytes.size();
  const std::map<int32_t, int> lengths = payload_lengths(bytes);
  EXPECT_EQ(0u, lengths.count(-1));
  // Two sensors at 100 Hz for about 1.5 s give far more than 50 pose records. The low bound leaves
  // room for a slow start.
  EXPECT_LE(50, lengths.count(64) ? lengths.at(64) : 0);  // two sensors at 100 Hz
  EXPECT_EQ("EOF\n", run("log_list_senders", {log}).out);
}

}  // namespace
