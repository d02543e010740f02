// What the browser is shown of one device: the latest values of each kind of
// report (tracker, analog, button, dial, text), thinned to at most one update
// per frame. Reports only overwrite the latest values and count; the page's
// frame clock takes one update at a time, which carries, per kind, how many
// reports it folds. So a device that sends thousands of reports a second
// costs the browser at most one message per frame, and nothing queues.
//
// Tables indexed by numbers from the device are bounded (sensors, buttons,
// dials, channels); texts keep the last kTextKept messages. Not thread-safe:
// one thread feeds reports and takes updates.
#ifndef DULO_WEB_DEVICE_VIEW_H
#define DULO_WEB_DEVICE_VIEW_H

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

class dulo_web_DeviceView {
 public:
  static const int kMaxSensors = 64;      // sensors 0 ... 63 are shown
  static const int kMaxButtons = 256;     // buttons 0 ... 255
  static const int kMaxDials = 128;       // dials 0 ... 127
  static const int kMaxChannels = 128;    // analog channels
  static const size_t kTextKept = 16;     // messages kept for a new browser and per update
  static const size_t kTextBytes = 1024;  // bytes of one message shown

  // `name` is the device as shown and subscribed to ("Tracker0@localhost").
  explicit dulo_web_DeviceView(std::string name);
  const std::string &name() const { return name_; }

  // Reports. Numbers outside the bounds are counted as reports but not
  // shown; out_of_range() is then true (for one diagnostic by the caller).
  void tracker_pose(int sensor, const double position[3], const double orientation[4]);
  void analog(int channel_count, const double *values);
  void button_change(int button, bool pressed);
  void button_states(int button_count, const int32_t *states);
  void dial(int dial, double change);
  void text(int severity, const char *text);

  // True once a report named a sensor, button or dial beyond the bounds.
  bool out_of_range() const { return out_of_range_; }

  // Appends the JSON update of what changed since the last take_update, and
  // starts the next frame. False (nothing appended) when nothing changed.
  bool take_update(std::string *out);
  // Appends the JSON of everything known, for a browser that just
  // subscribed. Changes nothing.
  void snapshot(std::string *out) const;

  // Reports of every kind per second, over the last whole second of
  // `now_seconds` (a monotonic clock in seconds, the caller's); 0 before
  // the first second has passed.
  double rate(double now_seconds);

 private:
  struct Sensor {
    bool seen = false;
    bool changed = false;
    uint64_t folded = 0;  // reports since the last update
    double position[3] = {0, 0, 0};
    double orientation[4] = {0, 0, 0, 1};
  };
  struct Kind {
    bool seen = false;
    bool changed = false;
    uint64_t folded = 0;
  };
  struct Message {
    int severity;
    std::string text;
  };

  void count_report();
  void append_json(std::string *out, bool everything) const;

  std::string name_;
  bool out_of_range_ = false;
  std::vector<Sensor> sensors_;
  Kind analog_;
  std::vector<double> channels_;
  Kind button_;
  std::vector<int> lit_;
  std::vector<uint64_t> presses_;
  Kind dial_;
  std::vector<double> turns_;
  Kind text_;
  std::deque<Message> texts_;  // the last kTextKept messages
  size_t new_texts_ = 0;       // of which this many arrived since the last update
  uint64_t texts_missed_ = 0;  // messages since the last update beyond kTextKept

  uint64_t reports_ = 0;  // reports since window_start_
  double window_start_ = -1;
  double rate_ = 0;
};

#endif
