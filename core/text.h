// Text messages: the sender and receiver objects, the wire form, and the
// process-wide printer that shows devices' warnings and errors on stderr.
//
// Wire form of "dulo_Base text_message" (big-endian): int32 severity, uint32
// level, then the text and its NUL (at most 1024 bytes together).
#ifndef DULO_CORE_TEXT_H
#define DULO_CORE_TEXT_H

#include <sys/time.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "core/base.h"
#include "core/callback_list.h"

struct _dulo_TEXTCB {
  timeval report_time;
  char text[dulo_MAX_TEXT_LEN];  // always NUL-terminated
  int severity;                  // dulo_TEXT_NORMAL, _WARNING, _ERROR
  dulo_uint32 level;
};
typedef void (*dulo_TEXTHANDLER)(void *userdata, const _dulo_TEXTCB info);

// Largest encoded text message.
const dulo_int32 dulo_TEXT_MAX_PAYLOAD = 8 + dulo_MAX_TEXT_LEN;

// Encodes a text message into `buf` (at least dulo_TEXT_MAX_PAYLOAD bytes),
// cutting the text at 1023 bytes. Returns the payload length.
dulo_int32 dulo_encode_text_message(char *buf, const char *text, int severity, dulo_uint32 level);

// Decodes a text message payload of `len` bytes into `out` (report_time is
// left alone). Fails (-1) when it is short, its severity is not 0..2, or its
// text has no NUL within the payload and 1024 bytes. Never reads past `len`.
int dulo_decode_text_message(const char *buf, dulo_int32 len, _dulo_TEXTCB *out);

// Bytes needed by dulo_escape_text for any text of a message.
const size_t dulo_ESCAPED_TEXT_SIZE = 4 * dulo_MAX_TEXT_LEN;

// `text` as it may be shown on a terminal: control characters (below 0x20,
// and 0x7f) written as \xNN, so that a peer's text can neither move the
// cursor, clear the screen nor start a line that looks like another
// program's. Writes at most `out_size` bytes (terminator included, cut at a
// whole character) into `out` and returns `out`.
char *dulo_escape_text(const char *text, char *out, size_t out_size);

// Prints the text messages of the objects added to it, on stderr, as
// "dulo warning from Tracker0: <text>" ("message", "warning", "error"),
// control characters escaped (dulo_escape_text),
// when severity >= the minimum severity and level >= the minimum level
// (by default warnings and errors of every level). Every object with a
// connection adds itself when it registers its sender and removes itself
// when it is destroyed; objects of one device on one connection share one
// entry, so each message prints once.
class dulo_Text_Printer {
 public:
  dulo_Text_Printer() = default;
  ~dulo_Text_Printer();
  dulo_Text_Printer(const dulo_Text_Printer &) = delete;
  dulo_Text_Printer &operator=(const dulo_Text_Printer &) = delete;

  // Returns 0, or -1 when `o` has no connection or sender, or the handler
  // cannot be registered.
  int add_object(dulo_BaseClassUnique *o);
  // Stops printing for `o`; the device's messages print on while another
  // object of the same device on the same connection remains. 0, or -1 when
  // `o` was not added.
  int remove_object(dulo_BaseClassUnique *o);

  void set_min_level_to_print(int severity, dulo_uint32 level = 0);
  // Where to print (stderr by default; tests). Not owned.
  void set_output(FILE *out);

 private:
  struct Entry {
    dulo_Text_Printer *printer;
    dulo_Connection *connection;
    dulo_int32 sender;
    dulo_int32 type;
    std::vector<dulo_BaseClassUnique *> objects;
  };
  static int handle_text(void *userdata, dulo_HANDLERPARAM p);

  std::mutex mutex_;
  std::vector<std::unique_ptr<Entry>> entries_;
  int min_severity_ = dulo_TEXT_WARNING;
  dulo_uint32 min_level_ = 0;
  FILE *out_ = nullptr;
};

// The printer of the process: dulo_System_TextPrinter.remove_object(client).
// It lives until the process ends.
dulo_Text_Printer &dulo_system_text_printer();
extern dulo_Text_Printer &dulo_System_TextPrinter;

// A device that only sends text messages.
class dulo_Text_Sender : public dulo_BaseClass {
 public:
  dulo_Text_Sender(const char *name, dulo_Connection *c = nullptr);

  // Sends a text (see send_text_message). 0 or -1.
  int send_message(const char *text, int severity = dulo_TEXT_NORMAL, dulo_uint32 level = 0,
                   timeval time = dulo_zero_time());

  // server_mainloop(), then the connection's mainloop when there is one.
  void mainloop() override;
  int register_types() override { return 0; }
};

// A client of a device's text messages.
class dulo_Text_Receiver : public dulo_BaseClass {
 public:
  dulo_Text_Receiver(const char *name, dulo_Connection *c = nullptr);

  // 0, or -1 (null handler, out of memory, or not registered).
  int register_message_handler(void *userdata, dulo_TEXTHANDLER handler);
  int unregister_message_handler(void *userdata, dulo_TEXTHANDLER handler);

  void mainloop() override { client_mainloop(); }
  int register_types() override { return 0; }

 private:
  static int handle_message(void *userdata, dulo_HANDLERPARAM p);
  dulo_Callback_List<_dulo_TEXTCB> handlers_;
  bool warned_malformed_ = false;
};

#endif
