// dialbox_client: watches the button and dial box "sgibox0", whose dials
// arrive as analog channels, prints every change, and ends after 21 button
// changes. Its device name is fixed when it is built: it starts the server
// on this machine with a configuration that serves the box (see
// dialbox_client.cfg) and connects to it; that server quits when this
// client leaves.
#include <cstdio>

#include "core/analog.h"
#include "core/button.h"
#include "foundation/help_option.h"

#ifndef DULO_DIALBOX_NAME
#error "DULO_DIALBOX_NAME is set by the build"
#endif

namespace {

const int kChannels = 128;  // channels kept; further ones are not watched
const int kChangesToEnd = 20;  // the client ends after one more than this

double channel_values[kChannels] = {};
bool initialized = false;
int buttonstate = 0;
int count = 0;

void handle_button_change(void *userdata, const _dulo_BUTTONCB b) {
  if (b.pressed == buttonstate) return;
  std::printf("button #%d is in state %d\n", b.button_index, b.pressed);
  buttonstate = b.pressed;
  ++count;
  if (count > kChangesToEnd) *static_cast<bool *>(userdata) = true;
}

void handle_dial_change(void *, const _dulo_ANALOGCB a) {
  if (!initialized) {
    for (double &v : channel_values) v = 0;
    initialized = true;
  }
  const int n = a.channel_count < kChannels ? a.channel_count : kChannels;
  for (int i = 0; i < n; ++i) {
    if (a.values[i] != channel_values[i]) {
      std::printf("dial #%d has value %f\n", i, static_cast<double>(static_cast<float>(a.values[i])));
      channel_values[i] = a.values[i];
    }
  }
}

}  // namespace

int main(int argc, char *argv[]) {
  if (argc > 1) {
    std::fprintf(stderr, "Usage:  %s\n", argv[0]);
    std::fprintf(stderr, "  Starts a server for the button and dial box and watches it:\n");
    std::fprintf(stderr, "  %s\n", DULO_DIALBOX_NAME);
    return dulo_help_requested(argc, argv) ? 0 : 1;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const char *name = DULO_DIALBOX_NAME;
  std::printf("Connecting to sgi button/dial box:\n%s\n", name);

  bool done = false;
  dulo_Button_Remote button(name);
  button.register_change_handler(&done, handle_button_change);
  dulo_Analog_Remote dials(name);
  dials.register_change_handler(nullptr, handle_dial_change);

  while (!done) {
    dials.mainloop();
    button.mainloop();
  }
  return 0;
}
