// The TNG-3 box: up to 8 analog channels (0 ... 255, unscaled) and 8
// buttons from frames it streams unasked (tng3_protocol.h).
//
// reset() locks on to the stream (two syncs in the right rhythm within
// 2 s); after that the serial-input-box loop (serial_box_pattern.h) reads
// frame after frame, following the alternation, with a 2 s watchdog. A
// frame whose sync byte is not the one due is dropped byte by byte with a
// "Resyncing" warning. Reports carry the time the frame's sync byte came.
//
// Configuration line:
//   dulo_Tng3 <name> <port> <baud> <buttons> <channels>
#ifndef DULO_DRIVERS_INPUT_BOXES_TNG3_TNG3_H
#define DULO_DRIVERS_INPUT_BOXES_TNG3_TNG3_H

#include <sys/time.h>

#include <cstdint>

#include "core/button.h"
#include "drivers/input_boxes/serial_analog.h"
#include "drivers/input_boxes/serial_box_pattern.h"
#include "drivers/input_boxes/tng3/tng3_protocol.h"

class dulo_Tng3 : public dulo_Serial_Analog, public dulo_Button_Filter {
 public:
  // More than 8 buttons or channels are cut to 8 with a line each;
  // negative counts count as 0. The first mainloop resets.
  dulo_Tng3(const char *name, dulo_Connection *c, const char *port, int baud, int numbuttons,
            int numchannels);

  void mainloop() override;
  virtual void clear_values();
  // Locks on to the stream; up to 2 s. 0 (state syncing) or -1.
  virtual int reset();
  // 1 when it decoded and sent a frame during this call.
  virtual int get_report();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverloaded-virtual"
  virtual int report_changes(dulo_uint32 class_of_service = dulo_CONNECTION_LOW_LATENCY);
  virtual int report(dulo_uint32 class_of_service = dulo_CONNECTION_LOW_LATENCY);
#pragma GCC diagnostic pop
  // 1 locked on, 0 not within `timeout_seconds` (whole seconds).
  int syncDatastream(double timeout_seconds);

  int num_buttons = 0;
  int num_channels = 0;
  uint8_t expected_sync = dulo_tng3::kFirstSync;
  unsigned char frame[dulo_tng3::kFrameRest] = {};
  int frame_count = 0;
  timeval timestamp = {0, 0};
  timeval watchdog_mark = {0, 0};

 private:
  int read_failed(const char *text);
};

#endif
