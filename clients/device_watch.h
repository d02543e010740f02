// What the tools that watch the devices named on their command line until
// ^C share (device_print, rate_print): the list of devices with the
// switches in force when each was named, the tracker handlers of a device
// (one per report kind, each with its own per-sensor state), and the loop.
#ifndef DULO_CLIENTS_DEVICE_WATCH_H
#define DULO_CLIENTS_DEVICE_WATCH_H

#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "clients/client_options.h"
#include "core/tracker.h"

// Devices one command line may name.
const size_t dulo_WATCH_MAX_DEVICES = 50;

// Appends a device named `name` carrying `switches` (Device has the members
// `name` and `switches`). False, after "Too many devices!" on stderr, when
// the list already holds dulo_WATCH_MAX_DEVICES.
template <class Device, class Switches>
bool dulo_add_watched_device(std::vector<std::unique_ptr<Device>> *devices, const char *name,
                             const Switches &switches) {
  if (devices->size() >= dulo_WATCH_MAX_DEVICES) {
    std::fprintf(stderr, "Too many devices!\n");
    return false;
  }
  auto d = std::make_unique<Device>();
  d->name = name;
  d->switches = switches;
  devices->push_back(std::move(d));
  return true;
}

// The devices whose tracker remote (`tkr`) has no connection up, as
// "A@host, B@host": what dulo_WaitNotice::say names.
template <class Device>
std::string dulo_unconnected_devices(const std::vector<std::unique_ptr<Device>> &devices) {
  std::string names;
  for (const auto &d : devices) {
    const dulo_Connection *c = d->tkr->connection;
    if (c != nullptr && c->connected()) continue;
    names += (names.empty() ? "" : ", ") + d->name;
  }
  return names;
}

// What every tracker report-kind state of a tool holds: the device's name
// (cut to 1023 bytes) for printing, and the device's sensor guard.
struct dulo_TrackerKindState {
  char name[1024];
  dulo_SensorGuard *guard = nullptr;
};

// The three tracker report kinds of one device (position, velocity,
// acceleration), each with its `Block` (a dulo_TrackerKindState), and the
// device's one sensor guard.
template <class Block>
struct dulo_TrackerKinds {
  std::unique_ptr<dulo_SensorGuard> guard;
  Block blocks[3];

  // Names the blocks `name`, guards them for `program` and registers the
  // three handlers on `tracker` for all sensors, each with its block.
  void watch(dulo_Tracker_Remote &tracker, const char *program, const char *name,
             dulo_TRACKERCHANGEHANDLER position, dulo_TRACKERVELCHANGEHANDLER velocity,
             dulo_TRACKERACCCHANGEHANDLER acceleration) {
    guard = std::make_unique<dulo_SensorGuard>(program, name);
    for (Block &b : blocks) {
      std::snprintf(b.name, sizeof b.name, "%s", name);
      b.guard = guard.get();
    }
    tracker.register_change_handler(&blocks[0], position, dulo_ALL_SENSORS);
    tracker.register_change_handler(&blocks[1], velocity, dulo_ALL_SENSORS);
    tracker.register_change_handler(&blocks[2], acceleration, dulo_ALL_SENSORS);
  }
};

// Prints "Press ^C to exit." and then, until ^C, calls `turn` and sleeps a
// millisecond; two seconds in, the wait notice of `program` names what
// `unconnected` returns.
void dulo_watch_until_interrupted(const char *program, const std::function<void()> &turn,
                                  const std::function<std::string()> &unconnected);

#endif
