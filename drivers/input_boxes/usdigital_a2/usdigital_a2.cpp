/*
 * A placeholder analog device. Construction only reports that encoder support is not compiled in,
 * and setNumChannels clamps the channel count to 0 ... 15. Each mainloop serves the connection,
 * then sends a report: every pass, or only on change, as the flag says. The registration builds it
 * from a configuration line with two long values and that flag.
 */
#include "drivers/input_boxes/usdigital_a2/usdigital_a2.h"

#include <new>

#include "foundation/diagnostics.h"
#include "core/device_registry.h"

dulo_Analog_USDigital_A2::dulo_Analog_USDigital_A2(const char *name, dulo_Connection *c, unsigned,
                                                   unsigned, int reportOnChangeOnly)
    : dulo_Analog(name, c), report_changes_only(reportOnChangeOnly != 0) {
  dulo_diagnostic(
      "dulo_Analog_USDigital_A2::dulo_Analog_USDigital_A2(): Not compiled in; define "
      "DULO_USE_USDIGITAL in dulo_Configure and recompile DULO\n");
}

int dulo_Analog_USDigital_A2::setNumChannels(int n) {
  if (n < 0) n = 0;
  // For example, 16 or 1000 gives 15.
  if (n > static_cast<int>(dulo_Analog_USDigital_A2_CHANNEL_MAX)) {
    n = dulo_Analog_USDigital_A2_CHANNEL_MAX;
  }
  channel_count = n;
  return n;
}

void dulo_Analog_USDigital_A2::mainloop() {
  server_mainloop();
  if (report_changes_only) {
    // Both branches pass dulo_zero_time() as the report time.
    report_changes(dulo_CONNECTION_LOW_LATENCY, dulo_zero_time());
  } else {
    report(dulo_CONNECTION_LOW_LATENCY, dulo_zero_time());
  }
}

// ---- Configuration entry.

namespace {

dulo_DeviceRegistration usdigital_a2_registration(
    "dulo_Analog_USDigital_A2",
    {dulo_arg_long("a"), dulo_arg_long("b"), dulo_arg_int("report_changes_only")},
    [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
      // nothrow makes a failed allocation return null instead of throwing. The two long values are
      // cast to unsigned.
      return new (std::nothrow) dulo_Analog_USDigital_A2(
          a.name(), c, static_cast<unsigned>(a.long_integer("a")),
          static_cast<unsigned>(a.long_integer("b")),
          a.integer("report_changes_only"));
    });

}  // namespace
