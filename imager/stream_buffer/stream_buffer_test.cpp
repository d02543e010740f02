// The imager stream buffer on 127.0.0.1: an imager served from a thread of
// the test, the buffer on a server connection of its own, and its clients.
// The first client starts the logging thread and gets the description;
// frames pass in order, throttled and limited to two queued frames with the
// discarded count sent before the next frame; bad upstream input; a thread
// that cannot start; logging requests (granted, refused, switched off) and
// repeated connects and disconnects.
#include "imager/stream_buffer/stream_buffer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/text.h"
#include "emulators/test_support.h"
#include "foundation/diagnostics.h"
#include "foundation/time_seam.h"
#include "foundation/time_value.h"

namespace {

const int kCols = 4;
const int kRows = 3;

// The imager: a server connection and a dulo_Imager_Server used only by
// their own thread. Frames and odd messages are sent on request.
class Feed {
 public:
  Feed() : port_(dulo_test::free_port()), thread_([this] { run(); }) {
    while (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Feed() {
    stop_ = true;
    thread_.join();
  }
  int port() const { return port_; }
  std::string name() const { return "Cam0@localhost:" + std::to_string(port_); }
  void send_frames(int n) { frames_ += n; }
  int frames_sent() const { return sent_; }
  void send_odd_messages() { odd_ = true; }
  // While paused the imager's connection is not serviced at all.
  void pause(bool p) { paused_ = p; }

 private:
  void run() {
    dulo_Connection *c = dulo_create_server_connection((":" + std::to_string(port_)).c_str());
    {
      dulo_Imager_Server server("Cam0", c, kCols, kRows, 1);
      server.add_channel("Slope", "", dulo_IMAGER_VALTYPE_UINT8, 0, 255);
      ready_ = true;
      std::vector<dulo_uint8> image(kCols * kRows);
      while (!stop_) {
        if (paused_) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          continue;
        }
        if (frames_ > 0) {
          --frames_;
          for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<dulo_uint8>(sent_ + i);
          const timeval stamp{1000 + sent_, 0};
          server.send_begin_frame(0, kCols - 1, 0, kRows - 1, 0, 0, stamp);
          server.send_region_using_base_pointer(0, 0, kCols - 1, 0, kRows - 1, image.data(), 1,
                                                kCols, 0, false, 0, 0, 0, stamp);
          server.send_end_frame(0, kCols - 1, 0, kRows - 1, 0, 0, stamp);
          ++sent_;
        }
        if (odd_) {
          odd_ = false;
          timeval t;
          gettimeofday(&t, nullptr);
          const dulo_int32 sender = c->register_sender("Cam0");
          c->pack_message(0, t, c->register_message_type("Cam0 Mystery"), sender, nullptr, 1);
          const char bad[3] = {1, 2, 3};  // a region of three bytes
          c->pack_message(3, t, c->register_message_type(dulo_IMAGER_REGIONU8_NAME), sender, bad,
                          1);
        }
        server.mainloop();
        c->mainloop();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    c->removeReference();
  }

  int port_;
  std::atomic<bool> ready_{false};
  std::atomic<bool> stop_{false};
  std::atomic<bool> odd_{false};
  std::atomic<bool> paused_{false};
  std::atomic<int> frames_{0};
  std::atomic<int> sent_{0};
  std::thread thread_;
};

// What the buffer's clients received, in order.
struct Received {
  std::vector<std::string> events;  // "D", "B1000", "R", "E", "X3"
  std::vector<std::string> texts;
  std::vector<std::vector<std::string>> reports;
  int descriptions = 0;
};
void on_description(void *u, const timeval) {
  auto *r = static_cast<Received *>(u);
  ++r->descriptions;
  r->events.push_back("D");
}
void on_region(void *u, const _dulo_IMAGERREGIONCB) { static_cast<Received *>(u)->events.push_back("R"); }
void on_begin(void *u, const _dulo_IMAGERBEGINFRAMECB info) {
  static_cast<Received *>(u)->events.push_back("B" + std::to_string(info.msg_time.tv_sec));
}
void on_end(void *u, const _dulo_IMAGERENDFRAMECB) { static_cast<Received *>(u)->events.push_back("E"); }
void on_discarded(void *u, const _dulo_IMAGERDISCARDEDFRAMESCB info) {
  static_cast<Received *>(u)->events.push_back("X" + std::to_string(info.count));
}
void on_text(void *u, const _dulo_TEXTCB info) {
  static_cast<Received *>(u)->texts.push_back(std::to_string(info.severity) + " " + info.text);
}
void on_report(void *u, const _dulo_AUXLOGGERCB info) {
  static_cast<Received *>(u)->reports.push_back(
      {info.local_in, info.local_out, info.remote_in, info.remote_out});
}

// The buffer's clients on one connection.
struct Clients {
  Clients(const std::string &name, Received *r)
      : imager(name.c_str()), logger(name.c_str()), text(name.c_str()) {
    imager.register_description_handler(r, on_description);
    imager.register_region_handler(r, on_region);
    imager.register_begin_frame_handler(r, on_begin);
    imager.register_end_frame_handler(r, on_end);
    imager.register_discarded_frames_handler(r, on_discarded);
    logger.register_change_handler(r, on_report);
    text.register_message_handler(r, on_text);
  }
  dulo_Imager_Remote imager;
  dulo_Auxiliary_Logger_Remote logger;
  dulo_Text_Receiver text;
};

// A buffer whose thread can be made to fail to start.
class TestBuffer : public dulo_Imager_Stream_Buffer {
 public:
  using dulo_Imager_Stream_Buffer::dulo_Imager_Stream_Buffer;
  bool fail_start = false;

 protected:
  bool start_thread(dulo_Thread &t) override { return fail_start ? false : t.go(); }
};

std::mutex g_lines_mutex;
std::vector<std::string> g_lines;
void collect(void *, const char *text) {
  std::lock_guard<std::mutex> lock(g_lines_mutex);
  g_lines.emplace_back(text);
}

class StreamBuffer : public ::testing::Test {
 protected:
  void SetUp() override {
    dulo_set_time_scale(0.1);
    {
      std::lock_guard<std::mutex> lock(g_lines_mutex);
      g_lines.clear();
    }
    dulo_set_diagnostic_sink(collect, nullptr);
    ASSERT_TRUE(dir_set_);
    port_ = dulo_test::free_port();
    server_ = dulo_create_server_connection((":" + std::to_string(port_)).c_str());
    buffer_ = new TestBuffer("Buf0", feed_.name().c_str(), server_);
  }
  void TearDown() override {
    delete buffer_;
    server_->removeReference();
    dulo_set_diagnostic_sink(nullptr, nullptr);
  }

  std::string buffer_name() const { return "Buf0@localhost:" + std::to_string(port_); }

  // Passes of the buffer's server side and of the clients, until `done` or
  // `ms` of real time.
  bool run_until(const std::function<bool()> &done, Clients *clients, int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      pump(clients);
      if (done()) return true;
    }
    return done();
  }
  void pump(Clients *clients, bool buffer_loop = true) {
    server_->mainloop();
    if (buffer_loop) buffer_->mainloop();
    if (clients != nullptr) {
      clients->imager.mainloop();
      clients->logger.mainloop();
      clients->text.mainloop();
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  bool diagnosed(const std::string &needle) {
    std::lock_guard<std::mutex> lock(g_lines_mutex);
    for (const auto &l : g_lines) {
      if (l.find(needle) != std::string::npos) return true;
    }
    return false;
  }
  // The frames of `events` as "B<sec>" entries.
  static std::vector<std::string> begins(const std::vector<std::string> &events) {
    std::vector<std::string> out;
    for (const auto &e : events) {
      if (e[0] == 'B' || e[0] == 'X') out.push_back(e);
    }
    return out;
  }

  // The remote-log directory of both the imager's server and the buffer's,
  // set before either is created.
  dulo_test::TempDir dir_;
  bool dir_set_ = dulo_set_remote_log_directory(dir_.path().c_str()) == 0;
  Feed feed_;
  int port_ = 0;
  dulo_Connection *server_ = nullptr;
  TestBuffer *buffer_ = nullptr;
};

TEST_F(StreamBuffer, FirstClientGetsTheDescriptionAndFramesInOrder) {
  EXPECT_FALSE(buffer_->logging_thread_running());
  Received r;
  auto clients = std::make_unique<Clients>(buffer_name(), &r);
  ASSERT_TRUE(run_until([&] { return clients->imager.nChannels() == 1; }, clients.get()));
  EXPECT_TRUE(buffer_->logging_thread_running());
  EXPECT_EQ(clients->imager.nCols(), kCols);
  EXPECT_STREQ(clients->imager.channel(0)->name, "Slope");

  // One at a time: frames that come faster than the loop sends them are
  // skipped (the queue-limit test below).
  for (size_t n = 1; n <= 3; ++n) {
    feed_.send_frames(1);
    ASSERT_TRUE(run_until([&] { return begins(r.events).size() == n && r.events.back() == "E"; },
                          clients.get()));
  }
  // Each frame whole, in order, with the imager's time stamps.
  std::vector<std::string> frames;
  for (const auto &e : r.events) {
    if (e != "D") frames.push_back(e);
  }
  const int first = feed_.frames_sent() - 3 + 1000;
  EXPECT_EQ(frames, (std::vector<std::string>{"B" + std::to_string(first), "R", "E",
                                              "B" + std::to_string(first + 1), "R", "E",
                                              "B" + std::to_string(first + 2), "R", "E"}));

  clients.reset();  // the last client leaves: the thread stops
  ASSERT_TRUE(run_until([&] { return !buffer_->logging_thread_running(); }, nullptr));
}

TEST_F(StreamBuffer, ThrottleAndQueueLimit) {
  Received r;
  Clients clients(buffer_name(), &r);
  ASSERT_TRUE(run_until([&] { return clients.imager.nChannels() == 1; }, &clients));
  ASSERT_TRUE(clients.imager.throttle_sender(0));
  run_until([] { return false; }, &clients, 100);
  feed_.send_frames(2);
  ASSERT_TRUE(run_until([&] { return feed_.frames_sent() >= 2; }, &clients));
  run_until([] { return false; }, &clients, 200);
  EXPECT_TRUE(begins(r.events).empty()) << "throttled to 0";

  ASSERT_TRUE(clients.imager.throttle_sender(1));
  run_until([] { return false; }, &clients, 100);
  feed_.send_frames(1);
  ASSERT_TRUE(run_until([&] { return feed_.frames_sent() >= 3; }, &clients));
  run_until([] { return false; }, &clients, 200);
  // The frame passed, preceded by the count of the two throttled away.
  EXPECT_EQ(begins(r.events), (std::vector<std::string>{"X2", "B1002"}));

  // No limit; the buffer's loop held back: two frames queue, the third is
  // skipped and counted before the next frame that passes.
  ASSERT_TRUE(clients.imager.throttle_sender(-1));
  run_until([] { return false; }, &clients, 100);
  r.events.clear();
  feed_.send_frames(3);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (feed_.frames_sent() < 6 && std::chrono::steady_clock::now() < end) pump(&clients, false);
  for (int i = 0; i < 200; ++i) pump(&clients, false);  // the thread takes the frames in
  feed_.send_frames(1);
  ASSERT_TRUE(run_until([&] { return begins(r.events).size() == 4; }, &clients));
  EXPECT_EQ(begins(r.events), (std::vector<std::string>{"B1003", "B1004", "X1", "B1006"}));
}

TEST_F(StreamBuffer, BadUpstreamInput) {
  Received r;
  Clients clients(buffer_name(), &r);
  ASSERT_TRUE(run_until([&] { return clients.imager.nChannels() == 1; }, &clients));
  feed_.send_odd_messages();
  feed_.send_frames(1);
  ASSERT_TRUE(run_until([&] { return r.events.size() >= 3 && r.events.back() == "E"; }, &clients));
  ASSERT_TRUE(run_until([&] { return !r.texts.empty(); }, &clients));
  EXPECT_EQ(r.texts[0].rfind("2 Unknown message type from server: ", 0), 0u) << r.texts[0];
  // The three-byte region was dropped; the frame's own came through.
  EXPECT_EQ(std::count(r.events.begin(), r.events.end(), "R"), 1);
  EXPECT_TRUE(diagnosed("dropped a malformed region"));
}

TEST_F(StreamBuffer, AThreadThatCannotStartIsMadeAgainForTheNextClient) {
  buffer_->fail_start = true;
  Received r;
  auto clients = std::make_unique<Clients>(buffer_name(), &r);
  ASSERT_TRUE(run_until([&] { return !r.texts.empty(); }, clients.get()));
  EXPECT_EQ(r.texts[0], "2 handle_got_first_connection: Failed to start logging thread");
  EXPECT_FALSE(buffer_->has_logging_thread());
  // A logging request without a thread is answered at once, with nothing.
  ASSERT_TRUE(clients->logger.send_logging_request("x"));
  ASSERT_TRUE(run_until([&] { return !r.reports.empty(); }, clients.get()));
  EXPECT_EQ(r.reports[0], (std::vector<std::string>{"", "", "", ""}));
  clients.reset();
  run_until([] { return false; }, nullptr, 100);

  buffer_->fail_start = false;
  Received again;
  clients = std::make_unique<Clients>(buffer_name(), &again);
  ASSERT_TRUE(run_until([&] { return clients->imager.nChannels() == 1; }, clients.get()));
  EXPECT_TRUE(buffer_->logging_thread_running());
}

TEST_F(StreamBuffer, LoggingRequests) {
  Received r;
  Clients clients(buffer_name(), &r);
  ASSERT_TRUE(run_until([&] { return clients.imager.nChannels() == 1; }, &clients));
  struct Case {
    const char *what;
    std::vector<std::string> asked;
    bool granted;
  };
  dir_.write("taken", "x");
  const Case cases[] = {
      {"local logs", {"cam_in", "cam_out", "", ""}, true},
      {"a path is refused", {"../escape", "", "", ""}, false},
      {"an existing file is refused", {"taken", "", "", ""}, false},
      {"a remote log", {"", "", "", "cam_remote"}, true},
      {"a remote log the imager's server refuses", {"", "", "", "taken"}, false},
      {"off", {"", "", "", ""}, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    r.reports.clear();
    ASSERT_TRUE(clients.logger.send_logging_request(c.asked[0].c_str(), c.asked[1].c_str(),
                                                    c.asked[2].c_str(), c.asked[3].c_str()));
    ASSERT_TRUE(run_until([&] { return !r.reports.empty(); }, &clients));
    const std::vector<std::string> nothing(4);
    EXPECT_EQ(r.reports[0], c.granted ? c.asked : nothing);
    if (std::string(c.what) == "local logs") {
      feed_.send_frames(2);
      run_until([] { return false; }, &clients, 300);
      r.reports.clear();
      ASSERT_TRUE(clients.logger.send_logging_status_request());
      ASSERT_TRUE(run_until([&] { return !r.reports.empty(); }, &clients));
      EXPECT_EQ(r.reports[0], c.asked);
    }
  }
  // The logs were written into the remote-log directory, and not outside it.
  struct stat st;
  EXPECT_EQ(stat(dir_.file("cam_in").c_str(), &st), 0);
  EXPECT_GT(st.st_size, 0);
  EXPECT_NE(stat((dir_.path() + "/../escape").c_str(), &st), 0);
  EXPECT_EQ(dulo_test::read_file(dir_.file("taken")), "x");
  EXPECT_EQ(stat(dir_.file("cam_remote").c_str(), &st), 0);
  EXPECT_TRUE(diagnosed("refused a remote log"));
  // The stream went on across the switches.
  feed_.send_frames(1);
  const size_t before = begins(r.events).size();
  ASSERT_TRUE(run_until([&] { return begins(r.events).size() > before; }, &clients));
}

TEST_F(StreamBuffer, ASwitchThatGetsNoAnswerIsAnsweredWithNothingInTime) {
  Received r;
  auto clients = std::make_unique<Clients>(buffer_name(), &r);
  ASSERT_TRUE(run_until([&] { return clients->imager.nChannels() == 1; }, clients.get()));
  feed_.pause(true);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(clients->logger.send_logging_request("never", "", "", ""));
  ASSERT_TRUE(run_until([&] { return !r.reports.empty(); }, clients.get()));
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                               start).count();
  EXPECT_EQ(r.reports[0], (std::vector<std::string>{"", "", "", ""}));
  EXPECT_LT(ms, 1000 * dulo_Imager_Stream_Buffer::kRequestSecs * 0.1 + 2000);
  EXPECT_TRUE(diagnosed("Could not connect new logging connection"));
  feed_.pause(false);
  // The failed switch ended the thread; the next first client starts it.
  ASSERT_TRUE(run_until([&] { return !buffer_->logging_thread_running(); }, clients.get()));
  clients.reset();
  run_until([] { return false; }, nullptr, 100);
  Received again;
  clients = std::make_unique<Clients>(buffer_name(), &again);
  ASSERT_TRUE(run_until([&] { return clients->imager.nChannels() == 1; }, clients.get()));
  feed_.send_frames(1);
  ASSERT_TRUE(run_until([&] { return !begins(again.events).empty(); }, clients.get()));
}

TEST_F(StreamBuffer, RepeatedConnectsAndDisconnects) {
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    Received r;
    auto clients = std::make_unique<Clients>(buffer_name(), &r);
    ASSERT_TRUE(run_until([&] { return clients->imager.nChannels() == 1; }, clients.get()));
    feed_.send_frames(1);
    ASSERT_TRUE(run_until([&] { return !begins(r.events).empty(); }, clients.get()));
    clients.reset();
    ASSERT_TRUE(run_until([&] { return !buffer_->logging_thread_running(); }, nullptr));
  }
}

TEST(StreamBufferName, ANameWithoutHostIsRefused) {
  dulo_Connection *c = dulo_create_server_connection("loopback:");
  std::vector<std::string> lines;
  dulo_set_diagnostic_sink(
      [](void *u, const char *t) { static_cast<std::vector<std::string> *>(u)->emplace_back(t); },
      &lines);
  {
    dulo_Imager_Stream_Buffer b("Buf0", "Cam0", c);
    EXPECT_EQ(static_cast<dulo_Imager_Server &>(b).connection, nullptr);
    b.mainloop();
    EXPECT_FALSE(b.has_logging_thread());
  }
  dulo_set_diagnostic_sink(nullptr, nullptr);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("names no host"), std::string::npos);
  c->removeReference();
}

}  // namespace
