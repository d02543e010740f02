// A chain of US Digital A2 absolute encoders as analog channels. This
// build has no encoder bus library: the device says so at construction,
// serves its connection and sends reports without channels (every pass, or
// only on changes, as configured).
//
// Configuration line:
//   dulo_Analog_USDigital_A2 <name> <port> <baud> <report_changes_only>
// (port and baud are taken and not used.)
#ifndef DULO_DRIVERS_INPUT_BOXES_USDIGITAL_A2_USDIGITAL_A2_H
#define DULO_DRIVERS_INPUT_BOXES_USDIGITAL_A2_USDIGITAL_A2_H

#include "core/analog.h"

class dulo_Analog_USDigital_A2 : public dulo_Analog {
 public:
  static const unsigned dulo_Analog_USDigital_A2_CHANNEL_MAX = 15;
  static const unsigned dulo_Analog_USDigital_A2_FIND_PORT = 0;

  dulo_Analog_USDigital_A2(const char *name, dulo_Connection *c, unsigned portNum,
                           unsigned numChannels, int reportOnChangeOnly);

  // Negative gives 0, 0 ... 15 as asked, more gives 15. Returns the count.
  int setNumChannels(int n);

  void mainloop() override;

  bool report_changes_only = false;
};

#endif
