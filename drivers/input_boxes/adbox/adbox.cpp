/*
 * Drives an A/D box as one analog and button device on a serial line, without blocking. While
 * byte_count is 0, mainloop() runs detect(): it sends a poll byte, counts the answer until the
 * window passes with no byte or the maximum has come, and takes the model from that length.
 * Otherwise it runs poll(), which gathers byte_count bytes, asks for the next answer, then decodes
 * buttons and filtered channels. A short answer or failed write sets byte_count to 0, so detection
 * starts over. received_ and last_byte_mark_ serve both phases.
 */
#include "drivers/input_boxes/adbox/adbox.h"

#include <new>

#include "foundation/answer_wait.h"
#include "foundation/diagnostics.h"
#include "foundation/serial_port.h"
#include "foundation/time_seam.h"
#include "foundation/time_value.h"
#include "core/device_registry.h"

using namespace dulo_adbox;

namespace {

const double kAnswerWindowMs = 200;
const double kDetectRetryMs = 1000;

dulo_Serial_Line::Settings line_settings(int baud) {
  dulo_Serial_Line::Settings s;
  s.baud = baud;
  return s;
}

}  // namespace

dulo_ADBox::dulo_ADBox(const char *name, dulo_Connection *c, const char *port, int baud)
    : dulo_Analog(name, c), dulo_Button_Filter(name, c), line_(port != nullptr ? port : "", line_settings(baud)) {
  ready = 1;
  if (port == nullptr || !line_.open()) {
    dulo_diagnostic("dulo_ADBox: Cannot Open serial port\n");
    ready = 0;
  }
  gettimeofday(&timestamp, nullptr);
  // Each base keeps its own report_time, so every stamp sets both.
  dulo_Analog::report_time = timestamp;
  dulo_Button::report_time = timestamp;
}

dulo_ADBox::~dulo_ADBox() = default;  // the line closes an open port only

void dulo_ADBox::mark(timeval *mark) { *mark = dulo_deadline_now(); }

bool dulo_ADBox::quiet_for(const timeval &since_mark, double window_ms) {
  return dulo_TimevalDurationSeconds(dulo_deadline_now(), since_mark) * 1000 >=
         dulo_answer_msecs(window_ms);
}

bool dulo_ADBox::send_poll() {
  const unsigned char u = kPoll;
  return line_.write(&u, 1) == 1;
}

void dulo_ADBox::mainloop() {
  server_mainloop();
  // With ready at 0, mainloop does nothing after the server pass.
  if (ready == 0) return;
  if (byte_count == 0) {
    detect();
  } else {
    poll();
  }
}

void dulo_ADBox::detect() {
  if (!detecting_) {
    // Waits out the 1 s retry delay set by a failed detection.
    if (dulo_TimevalGreater(next_detect_, dulo_deadline_now())) return;
    dulo_flush_output_buffer(port_fd);
    line_.flush_input();
    if (!send_poll()) {
      next_detect_ = dulo_TimevalSum(dulo_deadline_now(), dulo_MsecsTimeval(kDetectRetryMs));
      dulo_diagnostic("dulo_ADBox: trying to detect ad-box\n");
      return;
    }
    detecting_ = true;
    received_ = 0;
    mark(&last_byte_mark_);
  }
  // Count what has come; only the count matters.
  unsigned char scratch[kMaxAnswer];
  // The bytes themselves are thrown away; scratch is reused on every call.
  const int got = dulo_read_available_characters(port_fd, scratch, sizeof scratch);
  if (got > 0) {
    received_ += got;
    mark(&last_byte_mark_);
  }
  // The wait goes on while fewer than kMaxAnswer bytes have come, the read did not fail and a byte
  // came within the window. A read error (got < 0) ends the wait at once with the count so far.
  if (received_ < kMaxAnswer && got >= 0 && !quiet_for(last_byte_mark_, kAnswerWindowMs)) {
    return;
  }
  detecting_ = false;
  if (received_ > kMaxAnswer) received_ = kMaxAnswer;
  Model m;
  // An answer length that matches no model retries in 1 s.
  if (!model_for_length(received_, &m)) {
    byte_count = 0;
    digital_bytes = 0;
    dulo_diagnostic("dulo_ADBox: trying to detect ad-box\n");
    next_detect_ = dulo_TimevalSum(dulo_deadline_now(), dulo_MsecsTimeval(kDetectRetryMs));
    return;
  }
  byte_count = m.answer_length;
  digital_bytes = m.digital_bytes;
  button_count = m.buttons();
  channel_count = m.channels();
  dulo_diagnostic("dulo_ADBox: ad-box with %d digital and %d analog ports detected\n", button_count,
                  channel_count);
  // The previous states start at zero too, so the first report sends only buttons and channels
  // that are non-zero.
  for (int i = 0; i < button_count; ++i) {
    button_states[i] = 0;
    previous_button_states[i] = 0;
  }
  for (int j = 0; j < channel_count; ++j) {
    values[j] = 0;
    previous_values[j] = 0;
  }
  received_ = 0;
  // The first real poll goes out at once; if the write fails, detection starts over.
  if (!send_poll()) {
    byte_count = 0;
    digital_bytes = 0;
    return;
  }
  mark(&last_byte_mark_);
}

void dulo_ADBox::poll() {
  // byte_count is public: whoever sets it (a test, a fuzz entry) may leave a
  // count from detection behind. Never read past the answer or the buffer.
  if (received_ < 0 || received_ > byte_count ||
      byte_count > static_cast<int>(sizeof buffer)) {
    received_ = 0;
    if (byte_count > static_cast<int>(sizeof buffer)) byte_count = 0;
    return;
  }
  // Asks for at most the bytes still missing, so no bytes of a following answer are taken.
  const int got = dulo_read_available_characters(port_fd, buffer + received_,
                                                 static_cast<size_t>(byte_count - received_));
  if (got > 0) {
    received_ += got;
    mark(&last_byte_mark_);
  }
  if (received_ < byte_count) {
    // Keeps waiting unless the read failed or the window passed with no byte.
    if (got >= 0 && !quiet_for(last_byte_mark_, kAnswerWindowMs)) return;
    dulo_diagnostic("dulo_ADBox: could only read %d chars, %d expected\n", received_, byte_count);
    byte_count = 0;
    digital_bytes = 0;
    received_ = 0;
    gettimeofday(&timestamp, nullptr);
    dulo_Analog::report_time = timestamp;
    dulo_Button::report_time = timestamp;
    return;
  }
  // The answer is stamped with the time its last byte came in.
  gettimeofday(&timestamp, nullptr);
  dulo_Analog::report_time = timestamp;
  dulo_Button::report_time = timestamp;
  // The model is rebuilt from the two detected counts.
  const Model m{byte_count, digital_bytes};
  received_ = 0;
  // The next answer is asked for before this one is decoded.
  const bool asked = send_poll();
  decode_buttons(buffer, m, button_states);
  for (int j = 0; j < m.channels(); ++j) {
    const int raw = channel_raw(buffer, m, j);
    // Each channel keeps its last kHistory raw readings in a ring; values[j] holds what
    // filtered_value gives for that ring, not the raw reading.
    history[j][history_index] = raw;
    values[j] = filtered_value(history[j], history_index, raw);
  }
  history_index = (history_index + 1) % kHistory;
  dulo_Button::report_changes();
  dulo_Analog::report_changes(dulo_CONNECTION_LOW_LATENCY, dulo_zero_time());
  // A failed poll write still lets this answer be reported; detection follows on the next pass.
  if (!asked) {
    byte_count = 0;  // detect again
    digital_bytes = 0;
  }
  mark(&last_byte_mark_);
}

// ---- Configuration entry.

namespace {

dulo_DeviceRegistration adbox_registration(
    "dulo_ADBox", {dulo_arg_text("port"), dulo_arg_baud("baud")},
    [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
      dulo_ADBox *b = new (std::nothrow) dulo_ADBox(a.name(), c, a.text("port"), a.integer("baud"));
      // Converts through the dulo_Analog base; a nullptr from a failed allocation stays nullptr.
      return static_cast<dulo_Analog *>(b);
    });

}  // namespace
