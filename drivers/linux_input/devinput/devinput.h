// One device of the Linux input layer (a keyboard, a mouse, a touch screen,
// a game pad) found by the name the kernel gives it, published as analog
// channels and buttons under one device name.
//
// The constructor scans the event nodes once for the name (so that a
// configuration survives a renumbering of the nodes) and opens the node.
// Each pass takes the events waiting, up to a bound, without waiting
// (devinput_protocol.h says what they do), and reports what changed. A
// device that goes away (end of file, a read error) is reported once and
// closed; it is not looked for again.
//
// Configuration line:
//   dulo_DevInput <name> "<kernel device name>" keyboard|relative|absolute <number>
#ifndef DULO_DRIVERS_LINUX_INPUT_DEVINPUT_DEVINPUT_H
#define DULO_DRIVERS_LINUX_INPUT_DEVINPUT_DEVINPUT_H

#include <linux/input.h>
#include <sys/time.h>

#include "core/analog.h"
#include "core/button.h"
#include "drivers/linux_input/devinput/devinput_protocol.h"
#include "drivers/linux_input/event_nodes.h"

class dulo_DevInput : public dulo_Analog, public dulo_Button_Filter {
 public:
  // `number`: the button count in keyboard mode (1 .. 256), the divisor of
  // absolute values in absolute mode (not 0), unused in relative mode. Bad
  // arguments, a device not found or a node that cannot be opened leave a
  // driver without a device (a text message and a line on stderr say why),
  // which reports nothing.
  dulo_DevInput(const char *name, dulo_Connection *c, const char *device_name, const char *type,
                int number);
  // The same, scanning `nodes` instead of the kernel's.
  dulo_DevInput(const char *name, dulo_Connection *c, const char *device_name, const char *type,
                int number, dulo_input::EventNodeSystem &nodes);
  ~dulo_DevInput() override;

  void mainloop() override;

  // Takes the events of one pass. 1 when it took at least one, else 0.
  virtual int get_report();
  // Stamp both bases with `timestamp`; the analog values that changed (or
  // all, for report()), then the changed buttons through the toggle filter.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverloaded-virtual"
  virtual int report_changes(dulo_uint32 class_of_service = dulo_CONNECTION_LOW_LATENCY);
  virtual int report(dulo_uint32 class_of_service = dulo_CONNECTION_LOW_LATENCY);
#pragma GCC diagnostic pop

  // Events read and not yet taken (a pass that stopped early leaves some).
  int pending_events() const { return batch_count_ - batch_next_; }

  int device_fd = -1;
  int device_type = 0;  // 0 keyboard, 1 relative, 2 absolute
  timeval timestamp = {0, 0};
  double abs_offset = 0.0;
  double abs_scale = 1.0;

  // Events read at most per pass: a 1000 Hz mouse sends about 3000 a second.
  static const int kBatch = 64;

 private:
  void construct(const char *device_name, const char *type, int number,
                 dulo_input::EventNodeSystem &nodes);
  void refuse(const char *text);
  dulo_devinput::Layout layout() const;

  dulo_input::EventNodeSystem *nodes_ = nullptr;
  input_event batch_[kBatch] = {};
  int batch_count_ = 0;
  int batch_next_ = 0;
};

#endif
