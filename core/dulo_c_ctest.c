/* The plain-function interface as a C program sees it: the header compiles as
 * strict C99, and open, poll and close keep their contracts for good and bad
 * arguments. Nothing listens on the port used here: a handle opens anyway
 * and polls without reports. */
#include <stdio.h>

#include "core/dulo_c.h"

static int passed = 0;
static int failed = 0;
static int calls = 0;

#define CHECK(cond)                                                      \
  do {                                                                   \
    if (cond) {                                                          \
      ++passed;                                                          \
    } else {                                                             \
      ++failed;                                                          \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
    }                                                                    \
  } while (0)

static void on_pose(void *userdata, int sensor, const double pos[3], const double quat[4],
                    long time_sec, long time_usec) {
  (void)userdata, (void)sensor, (void)pos, (void)quat, (void)time_sec, (void)time_usec;
  ++calls;
}

static void on_button(void *userdata, int button, int pressed, long time_sec, long time_usec) {
  (void)userdata, (void)button, (void)pressed, (void)time_sec, (void)time_usec;
  ++calls;
}

static void on_analog(void *userdata, int channel_count, const double *values, long time_sec,
                      long time_usec) {
  (void)userdata, (void)channel_count, (void)values, (void)time_sec, (void)time_usec;
  ++calls;
}

/* Port 1 on the loopback interface: nothing of ours listens there. */
static const char kNowhere[] = "Device0@127.0.0.1:1";

int main(void) {
  dulo_c_tracker *tracker;
  dulo_c_button *button;
  dulo_c_analog *analog;
  int i;

  CHECK(dulo_c_open_tracker(NULL, on_pose, NULL) == NULL);
  CHECK(dulo_c_open_tracker(kNowhere, NULL, NULL) == NULL);
  CHECK(dulo_c_open_button("Device0", on_button, NULL) == NULL);
  CHECK(dulo_c_open_analog(NULL, on_analog, NULL) == NULL);

  tracker = dulo_c_open_tracker(kNowhere, on_pose, NULL);
  button = dulo_c_open_button(kNowhere, on_button, NULL);
  analog = dulo_c_open_analog(kNowhere, on_analog, NULL);
  CHECK(tracker != NULL);
  CHECK(button != NULL);
  CHECK(analog != NULL);
  for (i = 0; i < 3; ++i) {
    CHECK(dulo_c_poll_tracker(tracker) == 0);
    CHECK(dulo_c_poll_button(button) == 0);
    CHECK(dulo_c_poll_analog(analog) == 0);
  }
  CHECK(calls == 0);
  dulo_c_close_tracker(tracker);
  dulo_c_close_button(button);
  dulo_c_close_analog(analog);

  CHECK(dulo_c_poll_tracker(NULL) == -1);
  CHECK(dulo_c_poll_button(NULL) == -1);
  CHECK(dulo_c_poll_analog(NULL) == -1);
  dulo_c_close_tracker(NULL);
  dulo_c_close_button(NULL);
  dulo_c_close_analog(NULL);

  printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
