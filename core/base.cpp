/*
 * Provides what every device object shares: attaching to a connection (opened from the name if
 * none is given), registering its sender and the text, ping and pong types, sending text messages,
 * and keeping handlers that are unregistered on destruction. attach() runs once from the
 * dulo_BaseClass constructor. init() then registers the sender id and types, which the sending
 * methods check before packing. Ping answers are limited by a window of monotonic real time: pings
 * inside the window fold into one pending answer, which server_mainloop sends once the window has
 * passed. The destructor undoes each registration on the connection where it was made.
 */
#include "foundation/diagnostics.h"
#include "core/base.h"

#include <sys/time.h>

#include <time.h>

#include <cstdio>
#include <cstring>

#include "core/text.h"

namespace {

// Registered by name on each connection; both ends must use the same strings.
const char *kTextType = "dulo_Base text_message";
const char *kPingType = "dulo_Base ping_message";
const char *kPongType = "dulo_Base pong_message";

timeval now() {
  timeval t;
  gettimeofday(&t, nullptr);
  return t;
}

// Real time, never scaled: the ping window protects real clients.
double monotonic_msecs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  // Milliseconds as a double; for example 2 s and 500000 ns give 2000.5.
  return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

}  // namespace

// auto_stamp holds the last time this function wrote. A report_time that is zero, or still equals
// that stamp, counts as not set by its owner and is refreshed to now; any other value is kept
// across reports. An owner who sets exactly the last stamped value is therefore treated as unset.
void dulo_refresh_report_time(timeval *report_time, timeval *auto_stamp) {
  bool owner_set =
      !dulo_is_zero_time(*report_time) &&
      (report_time->tv_sec != auto_stamp->tv_sec || report_time->tv_usec != auto_stamp->tv_usec);
  if (owner_set) return;
  *report_time = now();
  *auto_stamp = *report_time;
}

// Order: leave the text printer, unregister each autodeleted handler on the connection it was
// registered with, drop the ping and got-connection handlers, then release a connection opened
// here.
dulo_BaseClassUnique::~dulo_BaseClassUnique() {
  if (in_text_printer_) dulo_system_text_printer().remove_object(this);
  for (const AutoHandler &h : auto_handlers_) {
    h.on->unregister_handler(h.type, h.handler, h.userdata, h.sender);
  }
  if (answering_on_ != nullptr) {
    answering_on_->unregister_handler(ping_message_type, handle_ping, this, sender_id);
  }
  if (pinging_on_ != nullptr) {
    // The got-connection type id is not stored, so it is fetched again by registering its name.
    dulo_int32 got = pinging_on_->register_message_type(dulo_got_connection);
    pinging_on_->unregister_handler(got, handle_got_connection, this, dulo_ANY_SENDER);
  }
  // Only a connection this object opened from its name is released.
  if (owns_connection_) home_->removeReference();
}

void dulo_BaseClassUnique::attach(const char *name, dulo_Connection *c) {
  // A second attach is ignored; the first name and connection stay.
  if (attached_) return;
  attached_ = true;
  name_ = name != nullptr ? name : "";
  char device[256];
  // If the device part does not fit in 256 bytes, device_name_ is left empty, and register_common
  // then fails.
  if (dulo_device_part_of_name(name_.c_str(), device, sizeof device) == 0) {
    device_name_ = device;
  } else {
    dulo_diagnostic("dulo_BaseClass: device name too long: %s\n", name_.c_str());
    device_name_.clear();
  }
  connection = c;
  // With no connection given and an '@' in the name, a connection is opened from the name, and
  // this object owns that reference.
  if (connection == nullptr && name_.find('@') != std::string::npos) {
    connection = dulo_get_connection_by_name(name_.c_str());
    if (connection == nullptr) {
      dulo_diagnostic("dulo_BaseClass: cannot open a connection for %s\n", name_.c_str());
    } else {
      owns_connection_ = true;
    }
  }
  // home_ keeps the connection whose reference the destructor releases, apart from `connection`.
  home_ = connection;
}

// Runs once. All four ids are fetched before any is stored, so a failure leaves the members
// unchanged.
int dulo_BaseClassUnique::register_common() {
  if (common_registered_) return 0;
  if (connection == nullptr || device_name_.empty()) return -1;
  dulo_int32 sender = connection->register_sender(device_name_.c_str());
  dulo_int32 text = connection->register_message_type(kTextType);
  dulo_int32 ping = connection->register_message_type(kPingType);
  dulo_int32 pong = connection->register_message_type(kPongType);
  if (sender < 0 || text < 0 || ping < 0 || pong < 0) {
    dulo_diagnostic("dulo_BaseClass: cannot register sender or types for %s\n",
                 device_name_.c_str());
    return -1;
  }
  sender_id = sender;
  text_message_type = text;
  ping_message_type = ping;
  pong_message_type = pong;
  common_registered_ = true;
  // Whether the add worked is recorded, so the destructor removes only an object that was added.
  in_text_printer_ = dulo_system_text_printer().add_object(this) == 0;
  return 0;
}

int dulo_BaseClassUnique::send_text_message(const char *text, timeval time, int severity,
                                            dulo_uint32 level) {
  if (connection == nullptr || text_message_type < 0 || text == nullptr) return -1;
  char buf[dulo_TEXT_MAX_PAYLOAD];
  dulo_int32 len = dulo_encode_text_message(buf, text, severity, level);
  // A zero time stamps the message now.
  if (dulo_is_zero_time(time)) time = now();
  if (connection->pack_message(static_cast<dulo_uint32>(len), time, text_message_type, sender_id,
                               buf, dulo_CONNECTION_RELIABLE) != 0) {
    dulo_diagnostic("dulo_BaseClass: cannot send a text message from %s\n",
                 device_name_.c_str());
    return -1;
  }
  return 0;
}

int dulo_BaseClassUnique::register_autodeleted_handler(dulo_int32 type, dulo_MESSAGEHANDLER handler,
                                                       void *userdata, dulo_int32 sender) {
  if (connection == nullptr) return -1;
  if (connection->register_handler(type, handler, userdata, sender) != 0) return -1;
  // The connection is stored with each handler so that the destructor unregisters it where it was
  // registered.
  auto_handlers_.push_back(AutoHandler{connection, type, handler, userdata, sender});
  return 0;
}

void dulo_BaseClassUnique::server_mainloop() {
  // answer_fresh_ marks an answer sent in the current pass, so it is cleared at the start of every
  // pass.
  answer_fresh_ = false;
  // Pings folded into the window that has now ended get their one answer.
  if (ping_waiting_ && answering_on_ != nullptr &&
      monotonic_msecs() - last_ping_answer_ms_ >= dulo_PING_ANSWER_WINDOW_MSECS) {
    answer_ping();
  }
}

void dulo_BaseClassUnique::client_mainloop() {
  if (connection != nullptr) connection->mainloop(nullptr);
}

// The first call registers the ping handler; a null report only turns answering on. At most
// kMaxPingReporters reporters are kept.
int dulo_BaseClassUnique::add_ping_reporter(void (*report)(void *userdata), void *userdata) {
  if (connection == nullptr || ping_message_type < 0) return -1;
  if (answering_on_ == nullptr) {
    if (connection->register_handler(ping_message_type, handle_ping, this, sender_id) != 0) {
      return -1;
    }
    answering_on_ = connection;
  }
  if (report == nullptr) return 0;
  if (ping_reporter_count_ == kMaxPingReporters) {
    dulo_diagnostic("dulo_BaseClass: too many device bases in %s\n", device_name_.c_str());
    return -1;
  }
  ping_reporters_[ping_reporter_count_++] = PingReporter{report, userdata};
  return 0;
}

// Removes the first matching entry and shifts later ones down, keeping their order.
void dulo_BaseClassUnique::remove_ping_reporter(void (*report)(void *userdata), void *userdata) {
  for (int i = 0; i < ping_reporter_count_; ++i) {
    if (ping_reporters_[i].report == report && ping_reporters_[i].userdata == userdata) {
      for (int j = i + 1; j < ping_reporter_count_; ++j)
        ping_reporters_[j - 1] = ping_reporters_[j];
      --ping_reporter_count_;
      return;
    }
  }
}

int dulo_BaseClassUnique::handle_ping(void *userdata, dulo_HANDLERPARAM) {
  auto *self = static_cast<dulo_BaseClassUnique *>(userdata);
  // While last_ping_answer_ms_ is negative, pings are answered at once. Inside the window no
  // answer is sent; for a window of W ms, a ping at W/2 after an answer sets ping_waiting_, and
  // the first server_mainloop at or past W sends one pong for every ping folded in.
  if (self->last_ping_answer_ms_ >= 0 &&
      monotonic_msecs() - self->last_ping_answer_ms_ < dulo_PING_ANSWER_WINDOW_MSECS) {
    // In the answer's own pass the answer serves; later, the window's end.
    if (!self->answer_fresh_) self->ping_waiting_ = true;
    return 0;
  }
  self->answer_ping();
  return 0;
}

void dulo_BaseClassUnique::answer_ping() {
  // Stamping the answer here restarts the window.
  last_ping_answer_ms_ = monotonic_msecs();
  ping_waiting_ = false;
  answer_fresh_ = true;
  // Each reporter runs before the pong is packed.
  for (int i = 0; i < ping_reporter_count_; ++i) {
    ping_reporters_[i].report(ping_reporters_[i].userdata);
  }
  if (answering_on_->pack_message(0, now(), pong_message_type, sender_id, nullptr,
                                  dulo_CONNECTION_RELIABLE) != 0) {
    dulo_diagnostic("dulo_BaseClass: cannot answer a ping to %s\n", device_name_.c_str());
  }
}

// Returns pack_message's result; the ping has an empty payload.
int dulo_BaseClassUnique::send_ping() {
  if (connection == nullptr || ping_message_type < 0) return -1;
  return connection->pack_message(0, now(), ping_message_type, sender_id, nullptr,
                                  dulo_CONNECTION_RELIABLE);
}

// Pings as soon as the connection reports it is up.
int dulo_BaseClassUnique::handle_got_connection(void *userdata, dulo_HANDLERPARAM) {
  static_cast<dulo_BaseClassUnique *>(userdata)->send_ping();
  return 0;
}

int dulo_BaseClassUnique::ping_on_connect() {
  if (connection == nullptr || ping_message_type < 0) return -1;
  // The got-connection handler is registered only once per object.
  if (pinging_on_ == nullptr) {
    dulo_int32 got = connection->register_message_type(dulo_got_connection);
    if (got < 0 ||
        connection->register_handler(got, handle_got_connection, this, dulo_ANY_SENDER) != 0) {
      return -1;
    }
    pinging_on_ = connection;
  }
  // A connection that is not up yet pings when the got-connection message
  // comes (a ping packed now might be held and sent as well: twice).
  if (connection->connected()) send_ping();
  return 0;
}

dulo_BaseClass::dulo_BaseClass(const char *name, dulo_Connection *c) { attach(name, c); }

dulo_BaseClass::~dulo_BaseClass() = default;

int dulo_BaseClass::register_senders() { return register_common(); }

// Runs once. Because init() calls register_types virtually, calling it from a constructor reaches
// no further than that constructor's own class.
int dulo_BaseClass::init() {
  if (initialized_) return 0;
  if (connection == nullptr) return -1;
  if (register_senders() != 0) return -1;
  if (register_types() != 0) {
    dulo_diagnostic("dulo_BaseClass: cannot register the message types of %s\n",
                 device_name());
    return -1;
  }
  initialized_ = true;
  return 0;
}
