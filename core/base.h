// The common base of every device and client object.
//
// A device (a driver on the server) and a client ("Remote") object both sit on
// one connection under one sender name: the device part of their name
// ("Tracker0" of "Tracker0@host"). dulo_BaseClassUnique holds what one such
// object has once: the connection, the sender id, the ids of the text, ping
// and pong message types, and the handlers it registered. A driver may be
// several kinds of device at once (an analog, button and dial box): each
// device base then derives from dulo_BaseClass, which derives virtually from
// dulo_BaseClassUnique, so that all of them share one sender and connection.
//
// Pings: a client sends a ping when it is created (if its connection is up)
// and whenever its connection (re)connects. Every device base of the object it names answers with a
// full report of its current state, then the object answers with one pong (stamped with the
// device's clock), so that a client that joins late sees the state at once.
// A device answers at most one ping per dulo_PING_ANSWER_WINDOW_MSECS. Pings
// that reach it in the same pass as the answer get that answer (their
// clients were listening before it went out); later ones within the window
// are folded into one more answer at the window's end, given by
// server_mainloop. So a ping flood cannot multiply the device's output, and
// a late joiner still gets the state within the window.
//
// Thread: an object is used on the thread that uses its connection.
#ifndef DULO_CORE_BASE_H
#define DULO_CORE_BASE_H

#include <sys/time.h>

#include <string>
#include <vector>

#include "core/connection.h"

// Severities of text messages.
enum dulo_TEXT_SEVERITY {
  dulo_TEXT_NORMAL = 0,
  dulo_TEXT_WARNING = 1,
  dulo_TEXT_ERROR = 2,
};

// Size of a text message's text, its terminating NUL included.
const int dulo_MAX_TEXT_LEN = 1024;

// A zero time stamp: "use the object's own time" where reports accept one.
inline timeval dulo_zero_time() { return timeval{0, 0}; }
inline bool dulo_is_zero_time(const timeval &t) { return t.tv_sec == 0 && t.tv_usec == 0; }

// The time a device base stamps a report with: its report_time, which its
// owner sets; when the owner never set it (it is zero, or still the time
// this function filled in last), the current time, kept in *auto_stamp.
void dulo_refresh_report_time(timeval *report_time, timeval *auto_stamp);

// The shortest time between two answers to pings of one device (real-time
// milliseconds).
const double dulo_PING_ANSWER_WINDOW_MSECS = 100;

class dulo_BaseClassUnique {
 public:
  dulo_BaseClassUnique() = default;
  virtual ~dulo_BaseClassUnique();
  dulo_BaseClassUnique(const dulo_BaseClassUnique &) = delete;
  dulo_BaseClassUnique &operator=(const dulo_BaseClassUnique &) = delete;

  // The connection (null when there is none) and the ids registered on it
  // (-1 until registered).
  dulo_Connection *connection = nullptr;
  dulo_int32 sender_id = -1;
  dulo_int32 text_message_type = -1;
  dulo_int32 ping_message_type = -1;
  dulo_int32 pong_message_type = -1;

  // The name as given ("Tracker0@host") and its device part ("Tracker0").
  const char *name() const { return name_.c_str(); }
  const char *device_name() const { return device_name_.c_str(); }

  // Sends a text to the clients (and to local handlers): severity
  // dulo_TEXT_NORMAL, _WARNING or _ERROR; level 0 unless a caller has finer
  // levels. Texts longer than 1023 bytes are cut. A zero time stamps the
  // message with the current time. Returns 0, or -1 without a connection or
  // when the message cannot be packed.
  int send_text_message(const char *text, timeval time = dulo_zero_time(),
                        int severity = dulo_TEXT_NORMAL, dulo_uint32 level = 0);

  // Registers a connection handler that is unregistered when this object is
  // destroyed. Returns 0, or -1 without a connection or when the connection
  // refuses.
  int register_autodeleted_handler(dulo_int32 type, dulo_MESSAGEHANDLER handler, void *userdata,
                                   dulo_int32 sender = dulo_ANY_SENDER);

  // Per-pass work of a device; drivers call it first in their mainloop. It
  // gives the answer to pings folded at the end of their window.
  void server_mainloop();
  // Per-pass work of a client: services the connection (when there is one).
  void client_mainloop();

  // Device side: what a device base does when a client pings. `report` is
  // called with `userdata` for every ping, before the pong; null only turns
  // the pong on. Returns 0, or -1 when the table of reporters is full.
  int add_ping_reporter(void (*report)(void *userdata), void *userdata);
  void remove_ping_reporter(void (*report)(void *userdata), void *userdata);

  // Client side: pings the device now and whenever the connection
  // (re)connects. Returns 0, or -1 without a connection.
  int ping_on_connect();
  // Sends one ping to the device. Returns 0 or -1.
  int send_ping();

 protected:
  friend class dulo_BaseClass;

  // Sets the name and the connection, opening a connection by the name when
  // none is given and the name has an "@". Only the first call has an effect.
  void attach(const char *name, dulo_Connection *c);
  // Registers the sender and the common types once. Returns 0 or -1.
  int register_common();

 private:
  struct AutoHandler {
    dulo_Connection *on;
    dulo_int32 type;
    dulo_MESSAGEHANDLER handler;
    void *userdata;
    dulo_int32 sender;
  };
  struct PingReporter {
    void (*report)(void *userdata);
    void *userdata;
  };
  static const int kMaxPingReporters = 8;

  static int handle_ping(void *userdata, dulo_HANDLERPARAM p);
  void answer_ping();
  static int handle_got_connection(void *userdata, dulo_HANDLERPARAM p);

  std::string name_;
  std::string device_name_;
  // The connection the object was given or opened, kept apart from
  // `connection` (which a driver may clear after a failure) so that the
  // destructor can undo what was registered on it.
  dulo_Connection *home_ = nullptr;
  dulo_Connection *pinging_on_ = nullptr;
  dulo_Connection *answering_on_ = nullptr;
  bool attached_ = false;
  bool owns_connection_ = false;  // opened here: one reference to release
  bool common_registered_ = false;
  bool in_text_printer_ = false;
  std::vector<AutoHandler> auto_handlers_;
  PingReporter ping_reporters_[kMaxPingReporters] = {};
  int ping_reporter_count_ = 0;
  // Ping folding: when the last answer went out (monotonic milliseconds;
  // negative: never) and whether pings wait for the next one.
  double last_ping_answer_ms_ = -1;
  bool ping_waiting_ = false;
  // True from an answer until the device's next pass (server_mainloop).
  bool answer_fresh_ = false;
};

// One device base (tracker, analog, button, ...) or client of an object.
class dulo_BaseClass : public virtual dulo_BaseClassUnique {
 public:
  // Attaches the object to `name` and `c` (see attach()). The device base
  // constructors call init() themselves.
  dulo_BaseClass(const char *name, dulo_Connection *c = nullptr);
  ~dulo_BaseClass() override;

  // One pass of the object's work.
  virtual void mainloop() = 0;

  // Registers the sender (once per object) and this base's message types.
  // Idempotent. Returns 0, or -1 without a connection or when a registration
  // fails.
  virtual int init();
  virtual int register_senders();
  virtual int register_types() = 0;

 private:
  bool initialized_ = false;
};

// Milliseconds between reports at `rate` reports per second, at most one
// hour: a tiny rate from a configuration file must not overflow a time value.
inline double dulo_report_interval_msecs(double rate) {
  const double ms = 1000.0 / rate;
  return ms < 3.6e6 ? ms : 3.6e6;
}

#endif
