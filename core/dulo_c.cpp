// The plain-function interface over the tracker, button and analog clients.
// Every entry point is the C boundary: nothing may escape it as an exception,
// so each body runs inside guarded() and fails with its usual error value.
#include "foundation/diagnostics.h"
#include "core/dulo_c.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "core/analog.h"
#include "core/button.h"
#include "core/tracker.h"

namespace {

// What every handle has: whether it was closed. A handle closed while a poll
// runs on its thread (from a callback: its own client, or one sharing its
// connection, may be in the middle of a dispatch) waits in the graveyard
// until the outermost poll returns.
struct HandleBase {
  virtual ~HandleBase() = default;
  bool closing = false;
};

thread_local int poll_depth = 0;
thread_local std::vector<HandleBase *> *graveyard = nullptr;

void bury_the_closed() {
  if (graveyard == nullptr) return;
  std::vector<HandleBase *> *dead = graveyard;
  graveyard = nullptr;
  for (HandleBase *h : *dead) delete h;
  delete dead;
}

// A client object and the user's callback.
template <typename Remote, typename Callback>
struct Handle : HandleBase {
  using RemoteType = Remote;
  Remote *remote = nullptr;
  Callback callback = nullptr;
  void *userdata = nullptr;

  ~Handle() override { delete remote; }
};

template <typename F, typename R>
R guarded(F f, R on_failure) {
  try {
    return f();
  } catch (...) {
    dulo_diagnostic("dulo_c: out of memory\n");
    return on_failure;
  }
}

// Builds the handle and its client, or returns null with a diagnostic.
template <typename H, typename Callback>
H *open_handle(const char *who, const char *name, Callback callback, void *userdata) {
  return guarded(
      [&]() -> H * {
        if (name == nullptr || callback == nullptr) {
          dulo_diagnostic("%s: a device name and a callback are needed\n", who);
          return nullptr;
        }
        if (std::strchr(name, '@') == nullptr) {
          dulo_diagnostic("%s: '%s' names no server (Device@host)\n", who, name);
          return nullptr;
        }
        H *h = new (std::nothrow) H;
        if (h == nullptr) return nullptr;
        h->callback = callback;
        h->userdata = userdata;
        h->remote = new (std::nothrow) typename H::RemoteType(name);
        if (h->remote == nullptr || h->remote->connection == nullptr ||
            !h->remote->connection->doing_okay() || h->attach() != 0) {
          dulo_diagnostic("%s: cannot open %s\n", who, name);
          delete h;
          return nullptr;
        }
        return h;
      },
      static_cast<H *>(nullptr));
}

template <typename H>
int poll_handle(H *h) {
  if (h == nullptr || h->closing) return -1;
  ++poll_depth;
  const int rc = guarded(
      [h]() {
        h->remote->mainloop();
        if (h->closing) return 0;
        return h->remote->connection->doing_okay() ? 0 : -1;
      },
      -1);
  if (--poll_depth == 0) bury_the_closed();
  return rc;
}

template <typename H>
void close_handle(H *h) {
  if (h == nullptr || h->closing) return;
  if (poll_depth == 0) {
    delete h;
    return;
  }
  h->closing = true;
  guarded(
      [h]() {
        if (graveyard == nullptr) graveyard = new std::vector<HandleBase *>;
        graveyard->push_back(h);
        return 0;
      },
      0);
}

}  // namespace

// The handle types the header declares.

struct dulo_c_tracker : Handle<dulo_Tracker_Remote, dulo_c_tracker_callback> {
  static void on_pose(void *userdata, const _dulo_TRACKERCB info) {
    dulo_c_tracker *h = static_cast<dulo_c_tracker *>(userdata);
    if (h->closing) return;
    h->callback(h->userdata, info.sensor, info.pos, info.quat, info.report_time.tv_sec,
                info.report_time.tv_usec);
  }
  int attach() { return remote->register_change_handler(this, on_pose); }
};

struct dulo_c_button : Handle<dulo_Button_Remote, dulo_c_button_callback> {
  static void on_change(void *userdata, const _dulo_BUTTONCB info) {
    dulo_c_button *h = static_cast<dulo_c_button *>(userdata);
    if (h->closing) return;
    h->callback(h->userdata, info.button, info.state != 0 ? 1 : 0, info.report_time.tv_sec,
                info.report_time.tv_usec);
  }
  int attach() { return remote->register_change_handler(this, on_change); }
};

struct dulo_c_analog : Handle<dulo_Analog_Remote, dulo_c_analog_callback> {
  static void on_channels(void *userdata, const _dulo_ANALOGCB info) {
    dulo_c_analog *h = static_cast<dulo_c_analog *>(userdata);
    if (h->closing) return;
    h->callback(h->userdata, info.channel_count, info.values, info.report_time.tv_sec,
                info.report_time.tv_usec);
  }
  int attach() { return remote->register_change_handler(this, on_channels); }
};

extern "C" {

dulo_c_tracker *dulo_c_open_tracker(const char *name, dulo_c_tracker_callback callback,
                                    void *userdata) {
  return open_handle<dulo_c_tracker>("dulo_c_open_tracker", name, callback, userdata);
}

dulo_c_button *dulo_c_open_button(const char *name, dulo_c_button_callback callback,
                                  void *userdata) {
  return open_handle<dulo_c_button>("dulo_c_open_button", name, callback, userdata);
}

dulo_c_analog *dulo_c_open_analog(const char *name, dulo_c_analog_callback callback,
                                  void *userdata) {
  return open_handle<dulo_c_analog>("dulo_c_open_analog", name, callback, userdata);
}

int dulo_c_poll_tracker(dulo_c_tracker *tracker) { return poll_handle(tracker); }
int dulo_c_poll_button(dulo_c_button *button) { return poll_handle(button); }
int dulo_c_poll_analog(dulo_c_analog *analog) { return poll_handle(analog); }

void dulo_c_close_tracker(dulo_c_tracker *tracker) { close_handle(tracker); }
void dulo_c_close_button(dulo_c_button *button) { close_handle(button); }
void dulo_c_close_analog(dulo_c_analog *analog) { close_handle(analog); }

}  // extern "C"
