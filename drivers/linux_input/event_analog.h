// The base of analog devices read from one Linux input-event file named by
// its path (an event node, or any file or FIFO that carries input_event
// records): it owns the file and reads batches of whole records from it
// without waiting. A file that ends or fails is said once (a line on stderr
// and a text message) and closed; later reads find no records.
#ifndef DULO_DRIVERS_LINUX_INPUT_EVENT_ANALOG_H
#define DULO_DRIVERS_LINUX_INPUT_EVENT_ANALOG_H

#include <linux/input.h>

#include <cstdint>
#include <vector>

#include "core/analog.h"

class dulo_Event_Analog : public dulo_Analog {
 public:
  // A null path or a file that cannot be opened leaves the device without a
  // file (`state` -2), with a line on stderr.
  dulo_Event_Analog(const char *name, dulo_Connection *c, const char *path);
  ~dulo_Event_Analog() override;

  void mainloop() override = 0;

  int device_fd = -1;
  uint64_t max_events = 16;  // records read at most per batch
  std::vector<input_event> event_data;
  int state = -2;  // -1 open, -2 no file

 protected:
  // One read of up to max_events records into event_data: the number of
  // whole records read (0 when nothing waits or there is no file).
  int read_available_data();
};

#endif
