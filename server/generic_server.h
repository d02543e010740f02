// The configuration reader: builds the devices named in a configuration file
// on a server connection and gives each of them a turn in mainloop().
//
// One device per logical line: the class name, the device name, then the
// arguments that the class registered (device_registry.h). A line whose first
// word is not a class name is a set-up call of the device on the nearest
// device line above it. docs/configuration.md describes the format.
//
// Every fault is written to stderr as "file:line: what was expected". The
// whole file is checked before any device is built, so with `bail` set a
// faulty file builds nothing (no device is reset for a server that will not
// run); without `bail`, faulty lines (and the set-up lines of a faulty
// device) are skipped and the rest is built.
#ifndef DULO_SERVER_GENERIC_SERVER_H
#define DULO_SERVER_GENERIC_SERVER_H

#include <string>
#include <vector>

class dulo_BaseClass;
class dulo_Connection;

class dulo_Generic_Server_Object {
 public:
  // Reads `config_file_name` and builds its devices on `connection` (which
  // must outlive this object). `verbose` reports each device built on
  // stdout.
  dulo_Generic_Server_Object(dulo_Connection *connection, const char *config_file_name = "dulo.cfg",
                             bool verbose = false, bool bail = true);
  // Deletes the devices, the last built first.
  ~dulo_Generic_Server_Object();
  dulo_Generic_Server_Object(const dulo_Generic_Server_Object &) = delete;
  dulo_Generic_Server_Object &operator=(const dulo_Generic_Server_Object &) = delete;

  // One turn for every device, in file order.
  void mainloop();

  // False when the file could not be read, or (with bail) when a line had a
  // fault or a device or set-up call failed.
  bool server_ok = false;

  // The devices built, in file order, with their names.
  size_t device_count() const { return devices_.size(); }
  dulo_BaseClass *device(size_t i) const { return devices_[i].device; }
  const std::string &device_name(size_t i) const { return devices_[i].name; }
  // Faults found (each also written to stderr), "file:line: ..." each.
  const std::vector<std::string> &faults() const { return faults_; }

 private:
  struct Built {
    dulo_BaseClass *device;
    std::string name;
  };
  std::vector<Built> devices_;
  std::vector<std::string> faults_;
};

#endif
