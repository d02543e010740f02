/*
 * Classifies a derived device's source name and prints the one diagnostic of a failed open.
 * dulo_classify_source gives kInvalid a short reason, and the report function turns that reason
 * into a message.
 */
#include "drivers/listened_device.h"

#include <cstring>

#include "foundation/diagnostics.h"

dulo_SourceName dulo_classify_source(const char *source_name, const char *own_name) {
  dulo_SourceName s;
  if (source_name == nullptr || source_name[0] == '\0' ||
      (source_name[0] == '*' && source_name[1] == '\0')) {
    return s;
  }
  if (source_name[0] != '*') {
    s.kind = dulo_SourceKind::kOwn;
    s.client_name = source_name;
    return s;
  }
  // A nonzero result from dulo_device_part_of_name counts as too long. Only this device part is
  // compared with own_name, so "*Filter0@localhost" is still itself for "Filter0".
  char device[256] = "";
  if (dulo_device_part_of_name(source_name + 1, device, sizeof device) != 0) {
    s.reason = "name too long";
    return s;
  }
  if (own_name != nullptr && std::strcmp(device, own_name) == 0) {
    s.reason = "itself";
    return s;
  }
  s.kind = dulo_SourceKind::kLocal;
  s.client_name = source_name + 1;
  return s;
}

void dulo_report_source_problem(const char *who, const char *noun, const char *source_name,
                                const char *own_name, const char *problem) {
  if (source_name == nullptr) source_name = "";
  if (std::strcmp(problem, "itself") == 0) {
    dulo_diagnostic("%s: %s can't listen to itself\n", who, own_name);
  } else if (std::strcmp(problem, "no source") == 0) {
    dulo_diagnostic("%s: No %s to listen to\n", who, noun);
  } else if (std::strcmp(problem, "cannot open") == 0) {
    dulo_diagnostic("%s: Can't open %s %s\n", who, noun, source_name);
  } else {
    // Any other problem, such as "out of memory", is printed after the noun and the source name.
    dulo_diagnostic("%s: %s %s: %s\n", who, noun, source_name, problem);
  }
}
