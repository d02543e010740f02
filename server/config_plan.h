// From configuration text to a checked plan of devices and set-up calls.
//
// Every line is checked against the registry (device_registry.h) before
// anything is built: the class or set-up call must exist, the arguments must
// have the registered number and form, and device names must be unique in the
// file. A line whose first word is not a class name is a set-up call of the
// device on the nearest device line above it.
#ifndef DULO_SERVER_CONFIG_PLAN_H
#define DULO_SERVER_CONFIG_PLAN_H

#include <string>
#include <vector>

#include "core/device_registry.h"

struct dulo_PlannedSetup {
  const dulo_SetupEntry *entry = nullptr;
  dulo_ConfigArgs args;
  std::string where;  // "file:line"
};

struct dulo_PlannedDevice {
  const dulo_DeviceClassEntry *entry = nullptr;
  dulo_ConfigArgs args;
  std::string where;
  std::vector<dulo_PlannedSetup> setups;  // in file order
};

struct dulo_ConfigPlan {
  // The lines that passed every check, in file order.
  std::vector<dulo_PlannedDevice> devices;
  // One message per faulty line, "file:line: ...", in line order.
  std::vector<std::string> faults;
  // Set-up lines left out because their device line was faulty (not faults
  // of their own), "file:line: ...".
  std::vector<std::string> notes;
};

// Plans `text`; `file_name` is only used in messages. Pure: no I/O.
void dulo_plan_config(const std::string &text, const std::string &file_name, dulo_ConfigPlan *plan);

#endif
