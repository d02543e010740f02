// analog_average: connects to one analog device, prints the running average
// of every channel after each report, and on ^C the minimum, mean and maximum
// of every channel.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "clients/client_options.h"
#include "core/analog.h"
#include "foundation/help_option.h"
#include "foundation/time_value.h"

namespace {

volatile sig_atomic_t done = 0;

void handle_cntl_c(int) { done = 1; }

// Statistics per channel since start. A channel's count starts with the
// first report that carries it, so a channel that appears later averages
// over its own reports only, and earlier channels keep their counts.
struct Statistics {
  std::vector<double> sums;
  std::vector<double> minima;
  std::vector<double> maxima;
  std::vector<uint64_t> counts;
};

void handle_analog(void *userdata, const _dulo_ANALOGCB a) {
  Statistics *s = static_cast<Statistics *>(userdata);
  int n = a.channel_count;
  if (n > dulo_MAX_ANALOG_CHANNELS) n = dulo_MAX_ANALOG_CHANNELS;
  for (int i = static_cast<int>(s->sums.size()); i < n; i++) {
    s->sums.push_back(0);
    s->minima.push_back(a.values[i]);
    s->maxima.push_back(a.values[i]);
    s->counts.push_back(0);
  }
  for (int i = 0; i < n; i++) {
    s->sums[i] += a.values[i];
    if (a.values[i] < s->minima[i]) s->minima[i] = a.values[i];
    if (a.values[i] > s->maxima[i]) s->maxima[i] = a.values[i];
    s->counts[i]++;
  }
  std::printf("Averages:");
  for (int i = 0; i < n; i++) std::printf(" %5.2f", s->sums[i] / static_cast<double>(s->counts[i]));
  std::printf("\n");
}

}  // namespace

int main(int argc, char *argv[]) {
  dulo_FILE_CONNECTIONS_SHOULD_PRELOAD = dulo_FILE_CONNECTIONS_SHOULD_ACCUMULATE = false;
  if (argc != 2 || dulo_help_requested(argc, argv)) {
    std::fprintf(stderr, "Usage:  %s device\n", argv[0]);
    return 0;
  }
  // Averages are watched live, also through a pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  Statistics stats;
  dulo_Analog_Remote *ana = new dulo_Analog_Remote(argv[1]);
  ana->register_change_handler(&stats, handle_analog);
  std::signal(SIGINT, handle_cntl_c);
  std::printf("Press ^C to exit.\n");
  dulo_WaitNotice wait_notice("analog_average");
  while (!done) {
    if (wait_notice.due() && (ana->connection == nullptr || !ana->connection->connected())) {
      wait_notice.say(argv[1]);
    }
    ana->mainloop();
    dulo_SleepMsecs(1);
  }
  delete ana;

  std::printf("Min, mean, max values for each channel:\n");
  for (size_t i = 0; i < stats.sums.size(); i++) {
    std::printf("Channel %2d: %lg, %lg, %lg\n", static_cast<int>(i), stats.minima[i],
                stats.sums[i] / static_cast<double>(stats.counts[i]), stats.maxima[i]);
  }
  return 0;
}
