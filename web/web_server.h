// dulo_web's browser side: a small HTTP server that serves the page's files
// and carries the live data to the page over WebSocket. Single-threaded and
// non-blocking: poll() services every socket for at most the time given, so
// the caller can run its dulo connections between calls, and no browser can
// stall it.
//
// Bounds: at most kMaxBrowsers connections at once (one more is closed at
// once); a request head of kMaxRequestHead bytes that must be whole within
// kRequestTimeout; browser frames of kMaxBrowserMessage bytes; at most
// kMaxSubscriptions devices per page; and what waits to be sent to one
// browser, `max_pending` bytes: a browser that does not read is dropped past
// it, with a diagnostic, and its connection reset.
#ifndef DULO_WEB_WEB_SERVER_H
#define DULO_WEB_WEB_SERVER_H

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "web/http_request.h"

class dulo_web_Server {
 public:
  static const int kMaxBrowsers = 32;
  static const size_t kMaxBrowserMessage = 1024;  // bytes of one frame from a browser
  static const size_t kMaxSubscriptions = 256;    // device names per page
  static const int kRequestTimeout = 10000;       // ms for a whole request head

  struct Options {
    std::string bind = "127.0.0.1";         // an IPv4 address, or "localhost"
    int port = 8088;                        // 0: any free port (see port())
    size_t max_pending = size_t{64} << 10;  // bytes waiting for one browser
  };

  // What the page may subscribe to. `snapshot` receives the device's
  // current state as one JSON message; false for a name that is not shown
  // (the page is then closed as misbehaving).
  using SubscribeHandler = std::function<bool(const std::string &device, std::string *snapshot)>;
  // The message a page gets first, when its WebSocket opens.
  using GreetingHandler = std::function<void(std::string *message)>;

  dulo_web_Server();
  ~dulo_web_Server();
  dulo_web_Server(const dulo_web_Server &) = delete;
  dulo_web_Server &operator=(const dulo_web_Server &) = delete;

  // Opens the listening socket. False, with a diagnostic, when the address
  // is not an IPv4 address or the port cannot be had.
  bool listen(const Options &options);
  // The port listened on (the one picked when Options::port was 0).
  int port() const { return port_; }
  // True when the bind address is a loopback address, so that only this
  // machine can connect (the Host header is then checked too).
  bool loopback_only() const { return policy_.loopback_only; }

  void on_subscribe(SubscribeHandler handler) { subscribe_ = std::move(handler); }
  void on_greeting(GreetingHandler handler) { greeting_ = std::move(handler); }

  // Services every socket, waiting up to `timeout_ms` for activity.
  void poll(int timeout_ms);

  // Queues a text message for every page subscribed to `device`.
  void send_device(const std::string &device, const std::string &json);
  // Queues a text message for every page.
  void send_all(const std::string &json);

  // Pages whose WebSocket is open.
  int socket_count() const;

 private:
  struct Browser;
  void accept_browsers();
  void read_from(Browser *b);
  void handle_request(Browser *b);
  void handle_frames(Browser *b);
  void handle_message(Browser *b, const std::string &text);
  void refuse(Browser *b, int code, const std::string &why);
  void queue(Browser *b, const std::string &bytes);
  void write_to(Browser *b);
  void drop(Browser *b, bool reset);

  int listen_fd_ = -1;
  int port_ = 0;
  size_t max_pending_ = 0;
  dulo_web_Policy policy_;
  SubscribeHandler subscribe_;
  GreetingHandler greeting_;
  std::vector<std::unique_ptr<Browser>> browsers_;
};

#endif
