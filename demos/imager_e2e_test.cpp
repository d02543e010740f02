// The imager programs end to end: image_test_server in a directory of its
// own, the real server with a stream buffer on it in another, an imager
// client of the buffer receiving the re-published frames while
// remote_log_test and remote_log_run switch logs on and off; the files
// written replay to an imager client; a second remote_log_test in the same
// directories fails with its hint.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "core/imager.h"
#include "emulators/test_support.h"
#include "foundation/time_value.h"

using dulo_test::Process;
using dulo_test::program_path;
using dulo_test::TempDir;

namespace {

const char *kScale = "DULO_TIME_SCALE=0.5";

bool exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && st.st_size > 0;
}

std::unique_ptr<Process> in_dir(const TempDir &dir, const std::string &command) {
  return std::make_unique<Process>(
      "/bin/sh", std::vector<std::string>{"-c", "cd '" + dir.path() + "' && exec " + command},
      std::vector<std::string>{kScale});
}

struct Frames {
  int begins = 0;
  int regions = 0;
};
void on_begin(void *u, const _dulo_IMAGERBEGINFRAMECB) { ++static_cast<Frames *>(u)->begins; }
void on_region(void *u, const _dulo_IMAGERREGIONCB info) {
  dulo_uint8 v;
  // Pixel (i, j) of frame n is (n + i + j) mod 256: check a corner.
  if (info.region->read_unscaled_pixel(info.region->d_cMin, info.region->d_rMin, v)) {
    ++static_cast<Frames *>(u)->regions;
  }
}

// Runs `p` to its end while servicing `client`; its exit status.
int run_beside(Process &p, dulo_Imager_Remote &client, int timeout_ms) {
  for (int waited = 0; waited < timeout_ms && p.running(); ++waited) {
    client.mainloop();
    dulo_SleepMsecs(1);
  }
  return p.wait(1000);
}

TEST(ImagerEndToEnd, StreamBufferServesAndLogsTheTestImager) {
  TempDir cam;
  TempDir server_dir;
  auto imager = in_dir(cam, "'" + program_path("image_test_server") + "'");
  const int port = dulo_test::free_port();
  const std::string cfg =
      server_dir.write("buffer.cfg", "dulo_Imager_Stream_Buffer Buffer0 TestImage@localhost:3883\n");
  auto server = in_dir(server_dir, "'" + program_path("dulo") + "' -f '" + cfg + "' " +
                                       std::to_string(port));
  const std::string buffer = "Buffer0@localhost:" + std::to_string(port);

  Frames frames;
  dulo_Imager_Remote client(buffer.c_str());
  client.register_begin_frame_handler(&frames, on_begin);
  client.register_region_handler(&frames, on_region);
  for (int waited = 0; waited < 15000 && frames.regions < 2; ++waited) {
    client.mainloop();
    dulo_SleepMsecs(1);
  }
  ASSERT_GE(frames.regions, 2) << server->err() << imager->err();
  EXPECT_EQ(client.nCols(), 256);
  ASSERT_EQ(client.nChannels(), 1);
  EXPECT_STREQ(client.channel(0)->name, "Slope");

  // The fixed sequence of requests, in fresh directories.
  Process test(program_path("remote_log_test"), {buffer}, {kScale});
  ASSERT_EQ(run_beside(test, client, 60000), 0) << test.out() << test.err() << server->err();
  EXPECT_NE(test.out().find("Success!"), std::string::npos) << test.out();
  EXPECT_NE(test.out().find("log report:  'temp2_local_in'  ''  ''  ''"), std::string::npos);
  EXPECT_TRUE(exists(server_dir.file("temp1_local_in")));
  EXPECT_TRUE(exists(server_dir.file("temp1_local_out")));
  EXPECT_TRUE(exists(server_dir.file("temp2_local_in")));
  EXPECT_TRUE(exists(cam.file("temp1_remote_out")));
  const int regions_before = frames.regions;

  // One remote log for a second.
  Process run(program_path("remote_log_run"), {buffer, "frames.dulo", "1"}, {kScale});
  ASSERT_EQ(run_beside(run, client, 60000), 0) << run.out() << run.err();
  EXPECT_NE(run.out().find("Success!"), std::string::npos);
  EXPECT_TRUE(exists(cam.file("frames.dulo")));
  EXPECT_GT(frames.regions, regions_before) << "the stream went on while logs switched";

  // The buffer's incoming log replays to an imager client.
  {
    Frames replayed;
    const std::string name = "TestImage@file://" + server_dir.file("temp1_local_in");
    dulo_Imager_Remote replay(name.c_str());
    replay.register_region_handler(&replayed, on_region);
    for (int i = 0; i < 3000 && replayed.regions == 0; ++i) {
      replay.mainloop();
      dulo_SleepMsecs(1);
    }
    EXPECT_GT(replayed.regions, 0);
  }

  // Again in the same directories: the names are taken.
  Process again(program_path("remote_log_test"), {buffer}, {kScale});
  ASSERT_EQ(run_beside(again, client, 60000), 255) << again.out() << again.err();
  EXPECT_NE(again.out().find("Make sure that files with the requested names don't already exist."),
            std::string::npos);
}

TEST(ImagerEndToEnd, RemoteLogToolsWithoutALogger) {
  // Nothing listens: every check times out, the run goes on to its end, and
  // the status is 255.
  const int port = dulo_test::free_port();
  const std::string name = "Logger0@localhost:" + std::to_string(port);
  Process p(program_path("remote_log_run"), {name, "x.dulo", "0"}, {"DULO_TIME_SCALE=0.05"});
  ASSERT_EQ(p.wait(30000), 255) << p.err();
  EXPECT_NE(p.err().find("Timeout waiting for report of logging from server"), std::string::npos)
      << p.err();
  EXPECT_NE(p.out().find("Make sure that files with the requested names don't already exist."),
            std::string::npos);
  const dulo_test::Outcome usage = dulo_test::run("remote_log_run", {});
  EXPECT_EQ(usage.status, 0);
  EXPECT_NE(usage.err.find("Usage: "), std::string::npos);
}

}  // namespace
