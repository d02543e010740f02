// Bytes from a CerealBox serial line: the answer to the identification
// request, the acknowledgement of the configuration command, a configuration
// command read back, and reports checked and decoded for button, channel and
// encoder counts chosen by the input.
//
// Input bytes 0-2 are the requested counts of buttons, channels and encoders
// (signed, so that out-of-range and negative counts are tried too); the rest
// goes to every parser as an exact-size heap copy, and to the report decoder
// a second time cut to the report length of the counts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "drivers/input_boxes/cerealbox/cerealbox_protocol.h"

using namespace dulo_cerealbox;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void identification(const uint8_t *p, size_t n) {
  Identification ident;
  const IdentCheck result = check_identification(p, n, &ident);
  if (result == IdentCheck::kOk) {
    check(n >= kIdentLength && std::memcmp(p, kCopyright, kCopyrightLength) == 0 &&
          ident.type == static_cast<char>(p[kTypeOffset]));
  }
  if (n < kIdentLength) check(result == IdentCheck::kShort);
  check(check_identification(p, n, nullptr) == result);
}

void report(const uint8_t *p, size_t n, const Counts &requested) {
  const Counts counts = limit_counts(requested, nullptr);
  Report r;
  const ReportCheck framing = check_report(p, n, requested);
  if (!decode_report(p, n, requested, &r)) {
    check(framing != ReportCheck::kOk);
    return;
  }
  check(framing == ReportCheck::kOk && n == static_cast<size_t>(report_length(counts)));
  for (int i = 0; i < kMaxButtons; ++i) {
    check(r.buttons[i] <= 1);
    if (i >= 8 * button_groups(counts)) check(r.buttons[i] == 0);
  }
  for (int i = 0; i < kMaxChannels; ++i) {
    check(r.analog_raw[i] >= 0 && r.analog_raw[i] <= 4095);
    check(r.analog[i] >= -1.0 && r.analog[i] <= 1.0);
    if (i >= counts.channels) check(r.analog_raw[i] == 0);
  }
  for (int j = 0; j < kMaxEncoders; ++j) {
    check(r.encoder_counts[j] >= -(1 << 23) && r.encoder_counts[j] < (1 << 23));
    if (j >= counts.encoders) check(r.encoder_counts[j] == 0);
  }
  // Encoding the decoded values gives back the report, up to the bits of
  // each data byte that carry nothing (those above 4 or 6 bits).
  BoxValues values;
  std::memcpy(values.buttons, r.buttons, sizeof values.buttons);
  std::memcpy(values.analog_raw, r.analog_raw, sizeof values.analog_raw);
  std::memcpy(values.encoder_counts, r.encoder_counts, sizeof values.encoder_counts);
  const std::string again = encode_report(counts, values);
  Report r2;
  check(again.size() == n &&
        decode_report(reinterpret_cast<const uint8_t *>(again.data()), again.size(), counts, &r2));
  check(std::memcmp(r.buttons, r2.buttons, sizeof r.buttons) == 0 &&
        std::memcmp(r.analog_raw, r2.analog_raw, sizeof r.analog_raw) == 0 &&
        std::memcmp(r.encoder_counts, r2.encoder_counts, sizeof r.encoder_counts) == 0);
}

void config(const uint8_t *p, size_t n, const Counts &requested) {
  Counts read{-1, -1, -1};
  if (parse_config_command(p, n, &read)) {
    check(n == kCommandLength && read.buttons >= 0 && read.buttons <= kMaxButtons &&
          read.channels >= 0 && read.channels <= kMaxChannels && read.encoders >= 0 &&
          read.encoders <= kMaxEncoders);
  }
  // The command the driver sends reads back as the counts it asked for,
  // buttons rounded up to whole groups.
  const Counts counts = limit_counts(requested, nullptr);
  const auto command = config_command(requested);
  check(parse_config_command(command.data(), command.size(), &read));
  check(read.buttons == 8 * button_groups(counts) && read.channels == counts.channels &&
        read.encoders == counts.encoders);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  const Counts requested{static_cast<int8_t>(data[0]), static_cast<int8_t>(data[1]),
                         static_cast<int8_t>(data[2])};
  CountCuts cuts;
  const Counts counts = limit_counts(requested, &cuts);
  check(counts.buttons >= 0 && counts.buttons <= kMaxButtons && counts.channels >= 0 &&
        counts.channels <= kMaxChannels && counts.encoders >= 0 && counts.encoders <= kMaxEncoders);
  check(cuts.buttons == (counts.buttons != requested.buttons));

  const size_t n = size - 3;
  std::unique_ptr<uint8_t[]> copy(new uint8_t[n]);
  if (n > 0) std::memcpy(copy.get(), data + 3, n);
  const uint8_t *p = copy.get();

  identification(p, n);
  if (ack_ok(p, n)) check(n >= kAckLength && p[0] == 'a');
  config(p, n, requested);
  report(p, n, requested);
  const size_t cut = static_cast<size_t>(report_length(requested));
  if (n > cut) {
    std::unique_ptr<uint8_t[]> head(new uint8_t[cut]);
    std::memcpy(head.get(), p, cut);
    report(head.get(), cut, requested);
  }
  return 0;
}
