// dulo_emulate's "3space": the collector-record tracker emulator with the
// 3Space's status answer, and its end-to-end row.
#include <cmath>

#include "drivers/trackers/3space/3space_protocol.h"
#include "drivers/trackers/isotrak/isotrak_emulator.h"
#include "emulators/registry.h"

namespace dulo_emu {

namespace {

// Station s circles at a height of (4000 + 2000 s) steps, 6000 steps
// around (12000, 0); every quaternion is of unit length.
std::string poses_circle(ClientRecorder &records) {
  // Poses arrive in metres, so each step count is scaled by the driver's own factor; for example,
  // 6000 steps is about 0.3045 m.
  const double unit = dulo_3space::kMetresPerStep;
  for (const _dulo_TRACKERCB &p : records["Tracker0"].poses) {
    if (p.sensor_index < 0 || p.sensor_index > 1) return "a pose of an unknown sensor";
    // The tolerance of 1e-6 m is far below one step (about 5.1e-5 m), so the height must match to
    // the step.
    if (std::fabs(p.position[2] - (4000 + 2000 * p.sensor_index) * unit) > 1e-6) {
      return "a pose off its height";
    }
    // This is the distance in the x-y plane from the centre (12000, 0) in steps, which may miss
    // 6000 steps by up to two steps.
    const double r = std::hypot(p.position[0] - 12000 * unit, p.position[1]);
    if (std::fabs(r - 6000 * unit) > 2 * unit) return "a pose off its circle";
    double n = 0;
    // The sum of squares must be 1 within 1e-9.
    for (double q : p.orientation) n += q * q;
    if (std::fabs(n - 1) > 1e-9) return "a quaternion not of unit length";
  }
  // An empty answer means no pose failed a check.
  return "";
}

EmulatorRegistration three_space_emulator(
    "3space", "Polhemus 3Space: stations circling", "dulo_Tracker_3Space",
    {{dulo_arg_int("stations", 1, IsotrakEmulator::kMaxStations).or_default("2"),
      "tracker stations"},
     {dulo_arg_double("rate").or_default("60"),
      "continuous records per second and station, 0.1-10000"}},
    [](const dulo_ConfigArgs &o) -> std::unique_ptr<Emulator> {
      IsotrakConfig config;
      // This selects the 3Space's status answer from the shared Isotrak emulator.
      config.three_space = true;
      config.stations = o.integer("stations");
      config.rate_hz = o.real("rate");
      return std::make_unique<IsotrakEmulator>(config);
    },
    [](const dulo_ConfigArgs &, const std::string &name, const std::string &port) {
      // The driver line always asks for 115200 baud, whatever the emulator is given.
      return "dulo_Tracker_3Space " + name + " " + port + " 115200\n";
    });

// The row runs two stations at 100 records per second and judges the recorded Tracker0 poses with
// poses_circle.
EndToEndRegistration three_space_row({
    "ThreeSpacePoses",
    "3space",
    {"--stations", "2", "--rate", "100"},
    "Tracker0",
    "",
    {{"Tracker0", kTrackerRecords, 10}},
    poses_circle,
    "",
});

}  // namespace

}  // namespace dulo_emu
