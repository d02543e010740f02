/*
 * Records what remote clients receive from a device. watch makes one client for each requested
 * kind and registers a plain-function handler whose user pointer is the DeviceRecords entry for
 * the key, so each callback appends to that entry. Clients deliver only while mainloop is pumped.
 * clients_ owns them, and close destroys them while the records stay. The DeviceRecords helpers
 * count what was captured.
 */
#include "emulators/client_recorder.h"

#include <algorithm>

namespace dulo_emu {

namespace {

// Each handler casts u back to the DeviceRecords given at registration and appends the report as
// received.
void on_pose(void *u, const _dulo_TRACKERCB i) { static_cast<DeviceRecords *>(u)->poses.push_back(i); }
void on_button(void *u, const _dulo_BUTTONCB i) {
  static_cast<DeviceRecords *>(u)->buttons.push_back(i);
}
void on_analog(void *u, const _dulo_ANALOGCB i) {
  static_cast<DeviceRecords *>(u)->analogs.push_back(i);
}
void on_dial(void *u, const _dulo_DIALCB i) { static_cast<DeviceRecords *>(u)->dials.push_back(i); }
void on_text(void *u, const _dulo_TEXTCB i) { static_cast<DeviceRecords *>(u)->texts.push_back(i); }

}  // namespace

size_t DeviceRecords::poses_of(int sensor) const {
  size_t n = 0;
  // Each match adds 1, since a bool converts to 0 or 1.
  for (const auto &p : poses) n += p.sensor_index == sensor;
  return n;
}

int DeviceRecords::count_text(const std::string &text) const {
  int n = 0;
  for (const auto &t : texts) n += text == t.text;
  return n;
}

bool DeviceRecords::saw_text_starting(const std::string &prefix) const {
  for (const auto &t : texts) {
    // An empty prefix matches every text. A text shorter than the prefix never matches.
    if (std::string(t.text).compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

size_t DeviceRecords::count(RecordKind kind) const {
  // Only single-bit kinds are counted. kAllRecords or any mix of bits falls to the default and
  // gives 0.
  switch (kind) {
    case kTrackerRecords:
      return poses.size();
    case kButtonRecords:
      return buttons.size();
    case kAnalogRecords:
      return analogs.size();
    case kDialRecords:
      return dials.size();
    case kTextRecords:
      return texts.size();
    default:
      return 0;
  }
}

DeviceRecords &ClientRecorder::watch(const std::string &device, unsigned kinds,
                                     dulo_Connection *connection, const std::string &key) {
  // "Tracker0@localhost" is keyed "Tracker0". A name with no '@' is keyed whole, since substr up
  // to npos takes everything.
  const std::string k = key.empty() ? device.substr(0, device.find('@')) : key;
  // No entry of records_ is ever erased, so r stays valid for the handlers. A second watch with
  // the same key shares this set.
  DeviceRecords *r = &records_[k];  // map nodes stay put
  const char *name = device.c_str();
  if (kinds & kTrackerRecords) {
    // The client is handed to clients_ straight after registration, and it is freed when clients_
    // is cleared.
    auto *c = new dulo_Tracker_Remote(name, connection);
    c->register_change_handler(r, on_pose);
    clients_.emplace_back(c);
  }
  if (kinds & kButtonRecords) {
    auto *c = new dulo_Button_Remote(name, connection);
    c->register_change_handler(r, on_button);
    clients_.emplace_back(c);
  }
  if (kinds & kAnalogRecords) {
    auto *c = new dulo_Analog_Remote(name, connection);
    c->register_change_handler(r, on_analog);
    clients_.emplace_back(c);
  }
  if (kinds & kDialRecords) {
    auto *c = new dulo_Dial_Remote(name, connection);
    c->register_change_handler(r, on_dial);
    clients_.emplace_back(c);
  }
  if (kinds & kTextRecords) {
    auto *c = new dulo_Text_Receiver(name, connection);
    c->register_message_handler(r, on_text);
    clients_.emplace_back(c);
  }
  return *r;
}

void ClientRecorder::mainloop() {
  for (auto &c : clients_) c->mainloop();
}

void ClientRecorder::clear() {
  // Only the contents are reset, so the pointers held by the handlers stay valid.
  for (auto &entry : records_) entry.second.clear();
}

// Destroying the clients ends every callback, while the records stay.
void ClientRecorder::close() { clients_.clear(); }

void ClientRecorder::drop_analogs_without_channels() {
  for (auto &[key, records] : records_) {
    auto &analogs = records.analogs;
    // Erase-remove keeps the remaining analog records in their arrival order.
    analogs.erase(std::remove_if(analogs.begin(), analogs.end(),
                                 [](const _dulo_ANALOGCB &a) { return a.channel_count == 0; }),
                  analogs.end());
  }
}

}  // namespace dulo_emu
