// box_print: watches one input box (buttons, analog channels and dials under
// one device name) and prints every change, with a running total for each
// dial, until interrupted with ^C.
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "core/analog.h"
#include "core/button.h"
#include "core/dial.h"
#include "foundation/help_option.h"
#include "foundation/time_value.h"

namespace {

// Running totals are kept for dials 0-127; other dials are printed only.
const int kDialTotals = 128;

dulo_Button_Remote *btn = nullptr;
dulo_Analog_Remote *ana = nullptr;
dulo_Dial_Remote *dial = nullptr;
// Running total for each dial, indexed by the dial number from the report and starting at zero; a
// dial outside 0 to 127 gets no entry here.
double cur_dial_values[kDialTotals] = {};
// Set by the SIGINT handler and read by the main loop; volatile sig_atomic_t lets the loop see the
// change made inside the handler.
volatile sig_atomic_t done = 0;

// The handler only raises the flag; the remotes are deleted later in shutdown(), after the main
// loop has ended.
void handle_cntl_c(int) { done = 1; }

void usage(const char *program) {
  std::fprintf(stderr, "Usage:  %s  Device_name\n", program);
  std::fprintf(stderr, "  Device_name:  DULO name of data source to contact\n");
  std::fprintf(stderr, "    example:  CerealBox@labhost.example.org\n");
}

// Prints the button index and its new state, e.g. button 3 pressed gives "B3->1".
void handle_button(void *, const _dulo_BUTTONCB b) {
  std::printf("B%d->%d\n", b.button_index, b.pressed);
}

void handle_analog(void *, const _dulo_ANALOGCB a) {
  std::printf("Analogs: ");
  for (int i = 0; i < a.channel_count; ++i) std::printf("%4.2f ", a.values[i]);
  std::printf("\n");
}

// The bounds check keeps a dial number from the network from indexing outside the table. Example:
// dial 0 turned by 0.25 and then by 0.5 prints totals 0.250000 and then 0.750000.
void handle_dial(void *, const _dulo_DIALCB d) {
  if (d.dial_index >= 0 && d.dial_index < kDialTotals) {
    cur_dial_values[d.dial_index] += d.change;
    std::printf("Dial %d spun by %lf (currently at %lf)\n", d.dial_index, d.change,
                cur_dial_values[d.dial_index]);
  } else {
    std::printf("Dial %d spun by %lf (no total kept)\n", d.dial_index, d.change);
  }
}

// Runs once, after the main loop ends; it deletes the three remotes and exits with status 0.
[[noreturn]] void shutdown() {
  std::fprintf(stderr, "\nIn control-c handler.\n");
  delete btn;
  delete ana;
  delete dial;
  std::exit(0);
}

}  // namespace

int main(int argc, char *argv[]) {
  // With no device name, or when help is asked for, the tool prints the usage text and exits with
  // 0.
  if (argc < 2 || dulo_help_requested(argc, argv)) {
    usage(argv[0]);
    return 0;
  }
  const char *name = argv[1];
  // Changes are watched live, also through a pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  std::fprintf(stderr, "Button's name is %s.\n", name);
  btn = new dulo_Button_Remote(name);
  std::fprintf(stderr, "Analog's name is %s.\n", name);
  ana = new dulo_Analog_Remote(name);
  std::fprintf(stderr, "Dial's name is %s.\n", name);
  dial = new dulo_Dial_Remote(name);

  // Each legend line is printed before its handler is registered, so the three legend lines come
  // before any report.
  std::printf("Button update: B<number> is <newstate>\n");
  btn->register_change_handler(nullptr, handle_button);
  std::printf("Analog update: Analogs: [new values listed]\n");
  ana->register_change_handler(nullptr, handle_analog);
  std::printf("Dial update: Dial# spun by [amount]\n");
  dial->register_change_handler(nullptr, handle_dial);

  std::signal(SIGINT, handle_cntl_c);
  // Services the three remotes in turn and sleeps 1 ms per pass until ^C sets done.
  while (!done) {
    btn->mainloop();
    ana->mainloop();
    dial->mainloop();
    dulo_SleepMsecs(1);
  }
  shutdown();
}
