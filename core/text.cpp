/*
 * Encodes and decodes the text-message payload, escapes control characters for the terminal, and
 * implements the process-wide printer and the text sender and receiver. The printer keeps one
 * heap-allocated Entry per connection and sender id. It registers handle_text once for that Entry,
 * passing the Entry as userdata, and lists every object that shares it. handle_text and the
 * receiver's handle_message both decode through dulo_decode_text_message and drop whatever it
 * refuses.
 */
#include "foundation/diagnostics.h"
#include "core/text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "foundation/buffer.h"

// Writes severity and level through dulo_buffer, then at most dulo_MAX_TEXT_LEN - 1 text bytes and
// a NUL. The result is 8 + n + 1, so "hi" gives 11 bytes, and a 2000-byte text is cut to 1023
// bytes plus the NUL.
dulo_int32 dulo_encode_text_message(char *buf, const char *text, int severity, dulo_uint32 level) {
  char *cursor = buf;
  dulo_int32 left = dulo_TEXT_MAX_PAYLOAD;
  dulo_buffer(&cursor, &left, static_cast<dulo_int32>(severity));
  dulo_buffer(&cursor, &left, level);
  size_t n = strnlen(text, dulo_MAX_TEXT_LEN - 1);
  std::memcpy(cursor, text, n);
  cursor[n] = '\0';
  return 8 + static_cast<dulo_int32>(n) + 1;
}

int dulo_decode_text_message(const char *buf, dulo_int32 len, _dulo_TEXTCB *out) {
  // Nine bytes is the least a valid payload holds: the 8-byte header and the NUL of an empty text.
  if (buf == nullptr || len < 9) return -1;
  const char *cursor = buf;
  dulo_int32 severity;
  dulo_uint32 level;
  dulo_unbuffer(&cursor, &severity);
  dulo_unbuffer(&cursor, &level);
  if (severity < dulo_TEXT_NORMAL || severity > dulo_TEXT_ERROR) return -1;
  // The NUL is searched for only within the payload and within dulo_MAX_TEXT_LEN bytes, so copying
  // n + 1 bytes never overruns out->text. 1023 letters and a NUL give room 1024 and n 1023. 1100
  // letters find no NUL in the first 1024 bytes and fail.
  size_t room = std::min<size_t>(static_cast<size_t>(len - 8), dulo_MAX_TEXT_LEN);
  const void *nul = std::memchr(cursor, '\0', room);
  if (nul == nullptr) return -1;
  size_t n = static_cast<size_t>(static_cast<const char *>(nul) - cursor);
  std::memcpy(out->text, cursor, n + 1);
  out->severity = severity;
  out->level = level;
  return 0;
}

char *dulo_escape_text(const char *text, char *out, size_t out_size) {
  // With no room at all nothing is written, not even a terminator.
  if (out_size == 0) return out;
  size_t at = 0;
  for (const char *p = text; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7f) {
      // An escape needs four bytes plus the terminator; when they do not fit, the loop ends rather
      // than write part of it. With out_size 6, "ab\x01" stays "ab" (at 2, 2 + 4 >= 6). Bytes from
      // 0x80 up pass unchanged.
      if (at + 4 >= out_size) break;
      std::snprintf(out + at, 5, "\\x%02x", c);
      at += 4;
    } else {
      if (at + 1 >= out_size) break;
      out[at++] = *p;
    }
  }
  out[at] = '\0';
  return out;
}

// ---- the printer

dulo_Text_Printer &dulo_system_text_printer() {
  // Never destroyed: objects that outlive main's return still remove themselves.
  static dulo_Text_Printer *printer = new dulo_Text_Printer;
  return *printer;
}

dulo_Text_Printer &dulo_System_TextPrinter = dulo_system_text_printer();

dulo_Text_Printer::~dulo_Text_Printer() {
  for (auto &e : entries_) {
    e->connection->unregister_handler(e->type, handle_text, e.get(), e->sender);
  }
}

int dulo_Text_Printer::add_object(dulo_BaseClassUnique *o) {
  if (o == nullptr || o->connection == nullptr || o->sender_id < 0 || o->text_message_type < 0) {
    return -1;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto &e : entries_) {
    // Objects are grouped by connection and sender id only, so a device's sender and its local
    // receivers share one entry and one handler, and each message prints once.
    if (e->connection == o->connection && e->sender == o->sender_id) {
      e->objects.push_back(o);
      return 0;
    }
  }
  auto entry = std::make_unique<Entry>();
  entry->printer = this;
  entry->connection = o->connection;
  entry->sender = o->sender_id;
  entry->type = o->text_message_type;
  entry->objects.push_back(o);
  // The Entry lives on the heap, so the userdata pointer given to the connection stays valid when
  // entries_ grows. If registration fails, the entry is freed and the object is not listed.
  if (o->connection->register_handler(entry->type, handle_text, entry.get(), entry->sender) != 0) {
    return -1;
  }
  entries_.push_back(std::move(entry));
  return 0;
}

int dulo_Text_Printer::remove_object(dulo_BaseClassUnique *o) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t i = 0; i < entries_.size(); ++i) {
    Entry &e = *entries_[i];
    auto it = std::find(e.objects.begin(), e.objects.end(), o);
    if (it == e.objects.end()) continue;
    e.objects.erase(it);
    // The last object's departure unregisters the handler with &e, the pointer it was registered
    // with, before erase destroys the Entry.
    if (e.objects.empty()) {
      e.connection->unregister_handler(e.type, handle_text, &e, e.sender);
      entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return 0;
  }
  return -1;
}

void dulo_Text_Printer::set_min_level_to_print(int severity, dulo_uint32 level) {
  std::lock_guard<std::mutex> lock(mutex_);
  min_severity_ = severity;
  min_level_ = level;
}

void dulo_Text_Printer::set_output(FILE *out) {
  std::lock_guard<std::mutex> lock(mutex_);
  out_ = out;
}

int dulo_Text_Printer::handle_text(void *userdata, dulo_HANDLERPARAM p) {
  Entry *e = static_cast<Entry *>(userdata);
  dulo_Text_Printer *printer = e->printer;
  _dulo_TEXTCB info;
  if (dulo_decode_text_message(p.buffer, p.payload_len, &info) != 0) return 0;
  int min_severity;
  dulo_uint32 min_level;
  FILE *out;
  {
    std::lock_guard<std::mutex> lock(printer->mutex_);
    min_severity = printer->min_severity_;
    min_level = printer->min_level_;
    out = printer->out_ != nullptr ? printer->out_ : stderr;
  }
  if (info.severity < min_severity || info.level < min_level) return 0;
  static const char *const kWords[] = {"message", "warning", "error"};
  const char *sender = e->connection->sender_name(p.sender);
  size_t n = std::strlen(info.text);
  // Only one trailing newline is removed; newlines inside the text are escaped like other control
  // characters.
  if (n > 0 && info.text[n - 1] == '\n') info.text[n - 1] = '\0';  // one line per message
  char shown[dulo_ESCAPED_TEXT_SIZE];
  char sender_shown[4 * 256];
  std::fprintf(out, "dulo %s from %s: %s\n", kWords[info.severity],
               dulo_escape_text(sender != nullptr ? sender : "?", sender_shown, sizeof sender_shown),
               dulo_escape_text(info.text, shown, sizeof shown));
  return 0;
}

// ---- sender and receiver

dulo_Text_Sender::dulo_Text_Sender(const char *name, dulo_Connection *c) : dulo_BaseClass(name, c) {
  if (init() == 0) add_ping_reporter(nullptr, nullptr);
}

int dulo_Text_Sender::send_message(const char *text, int severity, dulo_uint32 level,
                                   timeval time) {
  return send_text_message(text, time, severity, level);
}

void dulo_Text_Sender::mainloop() {
  server_mainloop();
  if (connection != nullptr) connection->mainloop(nullptr);
}

dulo_Text_Receiver::dulo_Text_Receiver(const char *name, dulo_Connection *c)
    : dulo_BaseClass(name, c) {
  if (init() != 0) return;
  register_autodeleted_handler(text_message_type, handle_message, this, sender_id);
  ping_on_connect();
}

int dulo_Text_Receiver::register_message_handler(void *userdata, dulo_TEXTHANDLER handler) {
  return handlers_.register_handler(userdata, handler);
}

int dulo_Text_Receiver::unregister_message_handler(void *userdata, dulo_TEXTHANDLER handler) {
  return handlers_.unregister_handler(userdata, handler);
}

int dulo_Text_Receiver::handle_message(void *userdata, dulo_HANDLERPARAM p) {
  auto *self = static_cast<dulo_Text_Receiver *>(userdata);
  _dulo_TEXTCB info;
  if (dulo_decode_text_message(p.buffer, p.payload_len, &info) != 0) {
    // One diagnostic per receiver, however many malformed messages arrive.
    if (!self->warned_malformed_) {
      self->warned_malformed_ = true;
      dulo_diagnostic("dulo_Text_Receiver: dropped a malformed text message from %s\n",
                   self->device_name());
    }
    return 0;
  }
  // The decoder leaves report_time alone; it comes from the message's own time stamp.
  info.report_time = p.msg_time;
  self->handlers_.call_handlers(info);
  return 0;
}
