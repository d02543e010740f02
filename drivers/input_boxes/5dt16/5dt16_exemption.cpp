// The button server opens no device of its own: it reads an analog device
// of the same server, so the glove's emulator serves it too.
#include "emulators/registry.h"

namespace {

dulo_emu::EmulatorExemption button_server("dulo_Button_5DT_Server",
                                          "reads an analog device of the same server (5dt16)");

}  // namespace
