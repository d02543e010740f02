// analog_sample: two one-channel analog devices whose values rise by a fixed
// step on every pass of the loop (about once a second while nothing else
// happens on the connection).
#include <cstdio>

#include "core/analog.h"
#include "core/connection.h"
#include "foundation/help_option.h"

int main(int argc, char *argv[]) {
  if (dulo_help_requested(argc, argv)) {
    std::printf("Usage: %s\n"
                "Two one-channel analog devices on port 3883 whose values rise on every pass.\n",
                argv[0]);
    return 0;
  }
  dulo_Connection *connection = dulo_create_server_connection(":3883");
  if (!connection->doing_okay()) {
    std::fprintf(stderr, "analog_sample: cannot listen on :3883\n");
    connection->removeReference();
    return 1;
  }
  dulo_Analog_Server audio("audio_throughput", connection);
  dulo_Analog_Server video("video_throughput", connection);
  audio.setNumChannels(1);
  video.setNumChannels(1);
  std::printf("Services named audio-throughput and video-throughput now listening on port %d.\n",
              3883);
  std::fflush(stdout);

  const timeval one_second = {1, 0};
  for (long pass = 0;; ++pass) {
    audio.channels()[0] = 0.5 * static_cast<double>(pass);
    audio.report_changes(dulo_CONNECTION_LOW_LATENCY, dulo_zero_time());
    audio.mainloop();
    video.channels()[0] = 2.5 * static_cast<double>(pass);
    video.report_changes(dulo_CONNECTION_LOW_LATENCY, dulo_zero_time());
    video.mainloop();
    connection->mainloop(&one_second);
    std::fprintf(stderr, "while():  a = %.2g, v = %.2g.\n", audio.channels()[0],
                 video.channels()[0]);
  }
}
