// The digital input lines of a National Instruments data-acquisition
// device as buttons. This build has no data-acquisition library: the device
// says so at construction, serves its connection and reports no change.
//
// Configuration line:
//   dulo_Button_NI_DIO24 <name> <channels>
#ifndef DULO_DRIVERS_INPUT_BOXES_NI_DIO24_NI_DIO24_H
#define DULO_DRIVERS_INPUT_BOXES_NI_DIO24_NI_DIO24_H

#include "core/button.h"

class dulo_Button_NI_DIO24 : public dulo_Button_Filter {
 public:
  static const int dulo_Button_NI_DIO24_CHANNEL_MAX = 24;

  // `numChannels` outside 1 ... 24 gives 24 buttons.
  dulo_Button_NI_DIO24(const char *name, dulo_Connection *c, int numChannels);

  // button_count = n when 1 <= n <= 24, else 24; all buttons momentary.
  // Returns button_count.
  int setNumChannels(int n);

  void mainloop() override;
};

#endif
