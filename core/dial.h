// Dials (rotary encoders): the device base, an example server, the client.
//
// Wire form of "Dial Change" (big-endian): int32 dial, 4 bytes of padding,
// float64 change in turns. 16 bytes.
//
// A dial reports how far it turned since its last report, so a device has no
// state to repeat: a ping is answered with nothing but the pong.
#ifndef DULO_CORE_DIAL_H
#define DULO_CORE_DIAL_H

#include <sys/time.h>

#include "core/base.h"
#include "core/callback_list.h"

const int dulo_MAX_DIALS = 128;

// The client record; the second name of the member is an alias.
struct _dulo_DIALCB {
  timeval report_time;
  // clang-format off
  union { dulo_int32 dial_index; dulo_int32 dial; };
  // clang-format on
  dulo_float64 change;
};
typedef void (*dulo_DIALCHANGEHANDLER)(void *userdata, const _dulo_DIALCB info);

// Pure coders; the decoder reads at most `len` bytes and fails (-1) on a
// short payload or a dial outside 0 .. 127.
dulo_int32 dulo_encode_dial_change(char *buf, dulo_int32 dial, dulo_float64 change);
int dulo_decode_dial_change(const char *buf, dulo_int32 len, _dulo_DIALCB *out);

// The device base. A driver sets dial_count and dial_deltas[] (turns since
// the last report; it may overwrite or add) and calls report_changes().
class dulo_Dial : public dulo_BaseClass {
 public:
  dulo_Dial(const char *name, dulo_Connection *c = nullptr);
  ~dulo_Dial() override;

  int register_types() override;

  // Sends one message for every dial i < dial_count whose delta is not zero,
  // stamped with report_time (the current time while the owner never sets
  // it), then sets the deltas to zero. 0, or -1 when a
  // message cannot be sent.
  virtual int report_changes();
  // The same for every dial, zero deltas included.
  virtual int report();

  dulo_float64 dial_deltas[dulo_MAX_DIALS] = {};
  dulo_int32 dial_count = 0;
  timeval report_time = {0, 0};
  dulo_int32 change_message_type = -1;

 private:
  int send(bool all);
  timeval auto_stamp_ = {0, 0};
};

// A test device: `update_rate` times a second every dial reports a turn of
// spin_rate / update_rate (spin_rate in turns a second).
class dulo_Dial_Example_Server : public dulo_Dial {
 public:
  dulo_Dial_Example_Server(const char *name, dulo_Connection *c, int numdials = 1,
                           dulo_float64 spin_rate = 1.0, dulo_float64 update_rate = 10.0);
  void mainloop() override;

 private:
  dulo_float64 spin_rate_;
  dulo_float64 update_rate_;
  timeval next_update_ = {0, 0};
};

// The client of a dial device.
class dulo_Dial_Remote : public dulo_BaseClass {
 public:
  dulo_Dial_Remote(const char *name, dulo_Connection *c = nullptr);

  // 0, or -1 (null handler, no memory, or not registered).
  int register_change_handler(void *userdata, dulo_DIALCHANGEHANDLER handler);
  int unregister_change_handler(void *userdata, dulo_DIALCHANGEHANDLER handler);

  void mainloop() override { client_mainloop(); }
  int register_types() override;

 private:
  static int handle_change(void *userdata, dulo_HANDLERPARAM p);
  dulo_int32 change_type_ = -1;
  dulo_Callback_List<_dulo_DIALCB> handlers_;
  bool warned_malformed_ = false;
};

#endif
