// The device a derived device listens to.
//
// A derived device (a filter, a predictor, a tracker driven by buttons or
// analog channels) reads another device as a client. Its configuration names
// that source in one of two forms:
//   "*Name"       a device of this server's own connection; its reports are
//                 delivered by that connection, nothing more to service.
//   "Name@host"   any other name: the client opens a connection of its own,
//                 which the derived device services from its mainloop.
// A device never listens to itself: its own reports would come back as input
// without end.
#ifndef DULO_DRIVERS_LISTENED_DEVICE_H
#define DULO_DRIVERS_LISTENED_DEVICE_H

#include <new>

#include "core/connection.h"

enum class dulo_SourceKind {
  kInvalid,  // empty, "*" alone, too long, or this device itself
  kLocal,    // "*Name": on this server's connection
  kOwn,      // "Name@host": on a connection of its own
};

// Classifies `source_name` for a device called `own_name`. For kLocal,
// `client_name` is the name without its "*"; for kOwn, the name as given.
// For kInvalid, `reason` says why in a few words ("no source", "itself").
struct dulo_SourceName {
  dulo_SourceKind kind = dulo_SourceKind::kInvalid;
  const char *client_name = nullptr;  // points into source_name
  const char *reason = "no source";
};
dulo_SourceName dulo_classify_source(const char *source_name, const char *own_name);

// Owns the client (a dulo_Tracker_Remote, dulo_Analog_Remote,
// dulo_Button_Remote ...) of the listened device.
template <class Remote>
class dulo_ListenedDevice {
 public:
  dulo_ListenedDevice() = default;
  dulo_ListenedDevice(const dulo_ListenedDevice &) = delete;
  dulo_ListenedDevice &operator=(const dulo_ListenedDevice &) = delete;
  ~dulo_ListenedDevice() { delete remote_; }

  // Opens `source_name` for the device `own_name` on `c`. On a bad name, no
  // memory or a connection that cannot be made, prints one diagnostic
  // prefixed with `who` (`noun` names the kind: "tracker", "analog") and
  // returns false; a client whose connection failed
  // is still kept (get() non-null) so handlers can be registered, as it may
  // never deliver anything.
  bool open(const char *who, const char *noun, const char *source_name, const char *own_name,
            dulo_Connection *c);

  Remote *get() const { return remote_; }

  // Services the client's own connection (kOwn); nothing for kLocal, whose
  // reports the server's connection delivers.
  void mainloop() {
    if (remote_ != nullptr && own_connection_) remote_->mainloop();
  }

 private:
  Remote *remote_ = nullptr;
  bool own_connection_ = false;
};

// The one diagnostic of open().
void dulo_report_source_problem(const char *who, const char *noun, const char *source_name,
                                const char *own_name, const char *problem);

template <class Remote>
bool dulo_ListenedDevice<Remote>::open(const char *who, const char *noun,
                                       const char *source_name, const char *own_name,
                                       dulo_Connection *c) {
  const dulo_SourceName s = dulo_classify_source(source_name, own_name);
  if (s.kind == dulo_SourceKind::kInvalid) {
    dulo_report_source_problem(who, noun, source_name, own_name, s.reason);
    return false;
  }
  own_connection_ = s.kind == dulo_SourceKind::kOwn;
  remote_ = new (std::nothrow) Remote(s.client_name, own_connection_ ? nullptr : c);
  if (remote_ == nullptr) {
    dulo_report_source_problem(who, noun, source_name, own_name, "out of memory");
    return false;
  }
  if (remote_->connection == nullptr) {
    dulo_report_source_problem(who, noun, source_name, own_name, "cannot open");
    return false;
  }
  return true;
}

#endif
