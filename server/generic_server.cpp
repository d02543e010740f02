/*
 * Builds the devices of a configuration file on a connection and keeps them for mainloop() and
 * deletion. The constructor reads the file, and dulo_plan_config checks all of it into a plan of
 * devices and set-up calls. When bail is set and the plan has faults, nothing is built. Otherwise
 * each planned device is made by its registered factory, its name is registered as a sender, and
 * its set-up calls are applied in order. Built devices stay in devices_, which the destructor
 * empties from the back.
 */
#include "foundation/diagnostics.h"
#include "server/generic_server.h"

#include <cstdio>

#include "core/base.h"
#include "core/config_parser.h"
#include "core/device_registry.h"
#include "server/config_plan.h"

dulo_Generic_Server_Object::dulo_Generic_Server_Object(dulo_Connection *connection,
                                                       const char *config_file_name, bool verbose,
                                                       bool bail) {
  // A null file name is read as the empty path.
  const std::string file = config_file_name != nullptr ? config_file_name : "";
  std::string text;
  std::string error;
  if (dulo_read_config_file(file.c_str(), &text, &error) != 0) {
    faults_.push_back(file + ": cannot read the configuration file: " + error);
    dulo_diagnostic("dulo_Generic_Server_Object: %s\n", faults_.back().c_str());
    // server_ok keeps its default of false, so an unreadable file fails whatever bail is.
    return;
  }
  dulo_ConfigPlan plan;
  dulo_plan_config(text, file, &plan);
  for (const std::string &f : plan.faults) {
    faults_.push_back(f);
    dulo_diagnostic("%s\n", f.c_str());
  }
  if (bail && !plan.faults.empty()) {
    dulo_diagnostic("dulo_Generic_Server_Object: %zu error%s in %s; no device was built\n",
                 plan.faults.size(), plan.faults.size() == 1 ? "" : "s", file.c_str());
    return;
  }
  // Notes are printed only once the plan is known to go ahead.
  for (const std::string &n : plan.notes) dulo_diagnostic("%s\n", n.c_str());

  bool ok = true;
  for (dulo_PlannedDevice &d : plan.devices) {
    const std::string &head = d.entry->class_name;
    // The factory may return null. The registration check below skips a null device, and the case
    // after it reports the failure.
    dulo_BaseClass *device = d.entry->factory(connection, d.args);
    // A device whose name the connection cannot hold (its tables are full)
    // could never report: that is a failure to build it too.
    if (device != nullptr && connection != nullptr &&
        connection->register_sender(device->device_name()) < 0) {
      faults_.push_back(d.where + ": " + head + ": could not register device " + d.args.name() +
                        " on the connection");
      dulo_diagnostic("%s\n", faults_.back().c_str());
      // The device is deleted at once because it was never added to devices_. Without bail, the
      // next planned device is tried.
      delete device;
      ok = false;
      if (bail) break;
      continue;
    }
    if (device == nullptr) {
      faults_.push_back(d.where + ": " + head + ": could not build device " + d.args.name());
      dulo_diagnostic("%s\n", faults_.back().c_str());
      ok = false;
      if (bail) break;
      continue;
    }
    devices_.push_back({device, d.args.name()});
    if (verbose) std::printf("Built %s %s (%s)\n", head.c_str(), d.args.name(), d.where.c_str());
    for (dulo_PlannedSetup &s : d.setups) {
      if (s.entry->function(device, connection, s.args) != 0) {
        faults_.push_back(s.where + ": " + s.entry->call_name + ": the set-up call failed");
        dulo_diagnostic("%s\n", faults_.back().c_str());
        ok = false;
        // This break leaves only the set-up loop. The check after the loop then leaves the device
        // loop too.
        if (bail) break;
      } else if (verbose) {
        std::printf("Applied %s to %s (%s)\n", s.entry->call_name.c_str(), d.args.name(),
                    s.where.c_str());
      }
    }
    if (bail && !ok) break;
  }
  if (verbose) std::fflush(stdout);
  // faults_.size() counts plan faults and build faults together.
  if (!plan.faults.empty() || !ok) {
    dulo_diagnostic("dulo_Generic_Server_Object: %zu error%s in %s%s\n", faults_.size(),
                 faults_.size() == 1 ? "" : "s", file.c_str(),
                 bail ? "" : "; the faulty lines were skipped");
  }
  // Without bail the object reports ok after any faults, as long as the file was read.
  server_ok = ok || !bail;
}

dulo_Generic_Server_Object::~dulo_Generic_Server_Object() {
  while (!devices_.empty()) {
    delete devices_.back().device;
    devices_.pop_back();
  }
}

void dulo_Generic_Server_Object::mainloop() {
  for (Built &b : devices_) b.device->mainloop();
}
