// Clients that record every report a device sends, of every kind: poses
// (tracker), buttons, analog values, dials and text messages. Used by the
// driver test harness on a loopback connection and by the end-to-end test
// over TCP. Free of any test framework.
#ifndef DULO_EMULATORS_CLIENT_RECORDER_H
#define DULO_EMULATORS_CLIENT_RECORDER_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/analog.h"
#include "core/button.h"
#include "core/dial.h"
#include "core/text.h"
#include "core/tracker.h"

namespace dulo_emu {

// Kinds of report, as a bit mask for ClientRecorder::watch.
enum RecordKind : unsigned {
  kTrackerRecords = 1,
  kButtonRecords = 2,
  kAnalogRecords = 4,
  kDialRecords = 8,
  kTextRecords = 16,
  kAllRecords = 31,
};

// What one device sent, in arrival order.
struct DeviceRecords {
  std::vector<_dulo_TRACKERCB> poses;
  std::vector<_dulo_BUTTONCB> buttons;
  std::vector<_dulo_ANALOGCB> analogs;
  std::vector<_dulo_DIALCB> dials;
  std::vector<_dulo_TEXTCB> texts;

  // Poses of one sensor.
  size_t poses_of(int sensor) const;
  // Texts equal to `text` / beginning with `prefix`.
  int count_text(const std::string &text) const;
  bool saw_text_starting(const std::string &prefix) const;
  // Records of one kind (RecordKind, one bit).
  size_t count(RecordKind kind) const;
  void clear() { *this = DeviceRecords{}; }
};

class ClientRecorder {
 public:
  ClientRecorder() = default;
  ClientRecorder(const ClientRecorder &) = delete;
  ClientRecorder &operator=(const ClientRecorder &) = delete;

  // Opens clients of `kinds` for `device` and records under `key`. The
  // device is named as a client names it ("Tracker0@localhost" on
  // `connection`, or "Tracker0@127.0.0.1:3883" with a null connection, the
  // client then opening its own). `key` "" means the part of `device`
  // before '@'.
  DeviceRecords &watch(const std::string &device, unsigned kinds = kAllRecords,
                       dulo_Connection *connection = nullptr, const std::string &key = "");
  // The records of a watched device by key (an empty set for others).
  DeviceRecords &operator[](const std::string &key) { return records_[key]; }
  // One pass of every client.
  void mainloop();
  // Drops every record so far (the clients stay).
  void clear();
  // Drops the analog records with no channels: a device answers a client's
  // ping with what it has, and before its first data (a box not yet
  // detected, a tracker before its first frame) that is no channel at all.
  void drop_analogs_without_channels();
  // Closes every client.
  void close();

 private:
  std::map<std::string, DeviceRecords> records_;
  std::vector<std::unique_ptr<dulo_BaseClass>> clients_;
};

}  // namespace dulo_emu

#endif
