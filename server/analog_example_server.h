// A software analog device whose channels move by themselves, for trying
// clients without hardware.
//
// `rate` times a second it reports every channel. Channel i follows a wave
// of period 4 * (i / 2 + 1) seconds between -1 and 1, counted from the
// device's creation: even channels a sine (starting at 0, rising), odd
// channels a ramp (starting at -1, rising to 1, then jumping back). A rate
// of 0 or below never reports on its own (a client's ping is still
// answered); a rate below one report an hour reports once an hour.
#ifndef DULO_SERVER_ANALOG_EXAMPLE_SERVER_H
#define DULO_SERVER_ANALOG_EXAMPLE_SERVER_H

#include <sys/time.h>

#include "core/analog.h"

class dulo_Analog_Example_Server : public dulo_Analog_Server {
 public:
  // `channels` is cut to 0 .. 128.
  dulo_Analog_Example_Server(const char *name, dulo_Connection *c, int channels = 4,
                             double rate = 30.0);

  void mainloop() override;

  // The value of channel `channel` at `seconds` after creation.
  static double wave(int channel, double seconds);

 private:
  double rate_;
  timeval start_;          // report time of creation
  timeval next_report_;    // on the deadline clock
};

#endif
