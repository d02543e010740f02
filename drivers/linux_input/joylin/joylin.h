// A joystick on the Linux joystick interface (a node such as
// /dev/input/js0, opened by its path): axes as analog channels scaled to
// about [-1, 1], buttons as buttons, the counts asked from the device (2 and
// 2 when it does not answer, as a FIFO does not). Every event is reported as
// it is read, at most 256 a pass.
//
// A read error or the end of the file (the joystick unplugged) is announced
// once to the clients ("Error reading from joystick"); the device is closed
// and opened again on a later pass, at most once every 5 s, without
// blocking the server, until it answers again.
//
// Configuration line:
//   dulo_Joylin <name> <joystick file>
#ifndef DULO_DRIVERS_LINUX_INPUT_JOYLIN_JOYLIN_H
#define DULO_DRIVERS_LINUX_INPUT_JOYLIN_JOYLIN_H

#include <sys/time.h>

#include <string>

#include "core/analog.h"
#include "core/button.h"
#include "drivers/linux_input/joylin/joylin_device.h"

class dulo_Joylin : public dulo_Analog, public dulo_Button_Filter {
 public:
  dulo_Joylin(const char *name, dulo_Connection *c, const char *path);
  // The same on `joysticks` instead of the kernel's.
  dulo_Joylin(const char *name, dulo_Connection *c, const char *path,
              dulo_input::JoystickSystem &joysticks);
  ~dulo_Joylin() override;

  void mainloop() override;

  // Opens the device and asks its version, counts and name. 0, or -1 (with
  // a line on stderr unless `quiet`) leaving device_fd negative. (Not the
  // bases' init(), which registers message types.)
  int open_device(bool quiet = false);

  static const int kEventsPerPass = 256;
  static const int kReopenMsecs = 5000;

  int name_length = 128;
  int device_fd = -1;
  int version = 2048;
  char device_name[128] = {};
  std::string device_path;

 private:
  void read_failed();
  void close_device();

  dulo_input::JoystickSystem *joysticks_;
  bool reopening_ = false;  // lost while served: opened again when due
  timeval reopen_at_ = {0, 0};
};

#endif
