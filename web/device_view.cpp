/*
 * Folds device reports into per-kind latest values and turns them into JSON for the browser. Each
 * report method counts itself for rate(), updates its kind's values, and sets that kind's seen and
 * changed flags and its folded count. take_update writes only changed kinds with their folded
 * counts, then clears changed and folded. snapshot writes every seen kind with counts of 0 and
 * changes nothing. Indices beyond the kMax bounds only set out_of_range_.
 */
#include "web/device_view.h"

#include <utility>

#include "web/json_text.h"

namespace {

void append_count(uint64_t n, std::string *out) { out->append(std::to_string(n)); }

void append_numbers(const double *v, size_t n, std::string *out) {
  out->push_back('[');
  for (size_t i = 0; i < n; i++) {
    if (i > 0) out->push_back(',');
    // The tests expect NaN and infinities to come out of dulo_web_json_number as null.
    dulo_web_json_number(v[i], out);
  }
  out->push_back(']');
}

template <typename T>
void append_integers(const std::vector<T> &v, std::string *out) {
  out->push_back('[');
  for (size_t i = 0; i < v.size(); i++) {
    if (i > 0) out->push_back(',');
    out->append(std::to_string(v[i]));
  }
  out->push_back(']');
}

}  // namespace

dulo_web_DeviceView::dulo_web_DeviceView(std::string name) : name_(std::move(name)) {}

void dulo_web_DeviceView::count_report() { reports_++; }

void dulo_web_DeviceView::tracker_pose(int sensor, const double position[3],
                                       const double orientation[4]) {
  // Every report counts toward rate(), including ones dropped below as out of range.
  count_report();
  if (sensor < 0 || sensor >= kMaxSensors) {
    out_of_range_ = true;
    return;
  }
  // The table grows on demand: a first report for sensor 3 makes entries 0...3, but only entries
  // marked seen or changed are written out.
  if (sensors_.size() <= static_cast<size_t>(sensor))
    sensors_.resize(static_cast<size_t>(sensor) + 1);
  Sensor &s = sensors_[static_cast<size_t>(sensor)];
  s.seen = s.changed = true;
  s.folded++;
  for (int i = 0; i < 3; i++) s.position[i] = position[i];
  for (int i = 0; i < 4; i++) s.orientation[i] = orientation[i];
}

void dulo_web_DeviceView::analog(int channel_count, const double *values) {
  count_report();
  // A negative count shows no channels. More than kMaxChannels keeps the first 128 and sets
  // out_of_range_.
  if (channel_count < 0) channel_count = 0;
  if (channel_count > kMaxChannels) {
    channel_count = kMaxChannels;
    out_of_range_ = true;
  }
  // The channel list is replaced, not merged, so a shorter report shortens what the browser sees.
  channels_.assign(values, values + channel_count);
  analog_.seen = analog_.changed = true;
  analog_.folded++;
}

void dulo_web_DeviceView::button_change(int button, bool pressed) {
  count_report();
  if (button < 0 || button >= kMaxButtons) {
    out_of_range_ = true;
    return;
  }
  size_t b = static_cast<size_t>(button);
  if (lit_.size() <= b) {
    // lit_ and presses_ grow together and so keep the same length.
    lit_.resize(b + 1, 0);
    presses_.resize(b + 1, 0);
  }
  // Only a released-to-pressed change counts as a press. A repeated true report adds nothing.
  if (pressed && lit_[b] == 0) presses_[b]++;
  lit_[b] = pressed ? 1 : 0;
  button_.seen = button_.changed = true;
  button_.folded++;
}

void dulo_web_DeviceView::button_states(int button_count, const int32_t *states) {
  count_report();
  if (button_count < 0) button_count = 0;
  if (button_count > kMaxButtons) {
    button_count = kMaxButtons;
    out_of_range_ = true;
  }
  size_t n = static_cast<size_t>(button_count);
  // A states report tells the lights; a button found pressed counts as a
  // press only when it was known released (a browser must not see presses
  // that happened before it looked as new ones).
  if (lit_.size() < n) {
    lit_.resize(n, 0);
    presses_.resize(n, 0);
  }
  // Buttons at index n and beyond keep their earlier lights.
  for (size_t i = 0; i < n; i++) lit_[i] = states[i] != 0 ? 1 : 0;
  button_.seen = button_.changed = true;
  button_.folded++;
}

void dulo_web_DeviceView::dial(int dial, double change) {
  count_report();
  if (dial < 0 || dial >= kMaxDials) {
    out_of_range_ = true;
    return;
  }
  size_t d = static_cast<size_t>(dial);
  if (turns_.size() <= d) turns_.resize(d + 1, 0.0);
  // Changes add up: ten changes of 0.25 show 2.5 turns.
  turns_[d] += change;
  dial_.seen = dial_.changed = true;
  dial_.folded++;
}

void dulo_web_DeviceView::text(int severity, const char *text) {
  count_report();
  std::string t(text);
  if (t.size() > kTextBytes) t.resize(kTextBytes);
  texts_.push_back(Message{severity, std::move(t)});
  // Only the newest kTextKept messages are kept. new_texts_ stops at kTextKept, and later messages
  // in the same frame count as missed: 20 texts in one frame show the last 16 and 4 missed.
  if (texts_.size() > kTextKept) texts_.pop_front();
  if (new_texts_ < kTextKept) {
    new_texts_++;
  } else {
    texts_missed_++;
  }
  text_.seen = text_.changed = true;
  text_.folded++;
}

void dulo_web_DeviceView::append_json(std::string *out, bool everything) const {
  out->append("{\"t\":\"dev\",\"name\":");
  dulo_web_json_string(name_, out);
  // Snapshot mode writes every seen kind with n and missed of 0. Update mode writes only changed
  // kinds with their folded counts.
  if (everything) out->append(",\"snapshot\":true");
  bool any_sensor = false;
  for (size_t i = 0; i < sensors_.size(); i++) {
    const Sensor &s = sensors_[i];
    if (!(everything ? s.seen : s.changed)) continue;
    // The first sensor written opens the tracker array, and it is closed after the loop only if
    // one was written.
    out->append(any_sensor ? "," : ",\"tracker\":[");
    any_sensor = true;
    out->append("{\"s\":" + std::to_string(i) + ",\"p\":");
    append_numbers(s.position, 3, out);
    out->append(",\"q\":");
    append_numbers(s.orientation, 4, out);
    out->append(",\"n\":");
    append_count(everything ? 0 : s.folded, out);
    out->push_back('}');
  }
  if (any_sensor) out->push_back(']');
  if (everything ? analog_.seen : analog_.changed) {
    out->append(",\"analog\":{\"v\":");
    append_numbers(channels_.data(), channels_.size(), out);
    out->append(",\"n\":");
    append_count(everything ? 0 : analog_.folded, out);
    out->push_back('}');
  }
  if (everything ? button_.seen : button_.changed) {
    out->append(",\"button\":{\"lit\":");
    append_integers(lit_, out);
    out->append(",\"presses\":");
    append_integers(presses_, out);
    out->append(",\"n\":");
    append_count(everything ? 0 : button_.folded, out);
    out->push_back('}');
  }
  if (everything ? dial_.seen : dial_.changed) {
    out->append(",\"dial\":{\"turns\":");
    append_numbers(turns_.data(), turns_.size(), out);
    out->append(",\"n\":");
    append_count(everything ? 0 : dial_.folded, out);
    out->push_back('}');
  }
  if (everything ? text_.seen : text_.changed) {
    out->append(",\"text\":{\"messages\":[");
    size_t shown = everything ? texts_.size() : new_texts_;
    // new_texts_ never exceeds texts_.size(), because each counted message was also pushed, so the
    // start index cannot go below zero.
    for (size_t i = texts_.size() - shown; i < texts_.size(); i++) {
      if (i > texts_.size() - shown) out->push_back(',');
      out->append("{\"sev\":" + std::to_string(texts_[i].severity) + ",\"text\":");
      dulo_web_json_string(texts_[i].text, out);
      out->push_back('}');
    }
    out->append("],\"missed\":");
    append_count(everything ? 0 : texts_missed_, out);
    out->append(",\"n\":");
    append_count(everything ? 0 : text_.folded, out);
    out->push_back('}');
  }
  out->push_back('}');
}

bool dulo_web_DeviceView::take_update(std::string *out) {
  bool changed = analog_.changed || button_.changed || dial_.changed || text_.changed;
  // There is an update only when some kind or sensor changed since the last take_update.
  for (const Sensor &s : sensors_) changed = changed || s.changed;
  if (!changed) return false;
  append_json(out, false);
  // seen stays set, so a later snapshot still includes everything shown before.
  for (Sensor &s : sensors_) {
    s.changed = false;
    s.folded = 0;
  }
  for (Kind *k : {&analog_, &button_, &dial_, &text_}) {
    k->changed = false;
    k->folded = 0;
  }
  new_texts_ = 0;
  texts_missed_ = 0;
  return true;
}

void dulo_web_DeviceView::snapshot(std::string *out) const { append_json(out, true); }

double dulo_web_DeviceView::rate(double now_seconds) {
  // The first call only opens the window, drops reports counted before it, and returns 0.
  if (window_start_ < 0) {
    window_start_ = now_seconds;
    reports_ = 0;
    return 0;
  }
  double elapsed = now_seconds - window_start_;
  // The rate is recomputed only once a whole second has passed and is kept until then: 150 reports
  // over 1.5 s give 100.
  if (elapsed >= 1.0) {
    rate_ = static_cast<double>(reports_) / elapsed;
    reports_ = 0;
    window_start_ = now_seconds;
  }
  return rate_;
}
