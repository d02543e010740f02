// Steering a log-file replay: rate, restart from the beginning, play up to a
// time. The controller only sends control messages on a connection that
// replays a file; the file connection acts on them.
#ifndef DULO_CORE_FILE_CONTROLLER_H
#define DULO_CORE_FILE_CONTROLLER_H

#include <sys/time.h>

#include "core/types.h"

class dulo_Connection;

class dulo_File_Controller {
 public:
  // Registers the controller's sender and message types on `connection`
  // (not owned; must outlive the controller). A null connection registers
  // nothing, and every request then fails with -1.
  explicit dulo_File_Controller(dulo_Connection *connection);
  ~dulo_File_Controller() = default;
  dulo_File_Controller(const dulo_File_Controller &) = delete;
  dulo_File_Controller &operator=(const dulo_File_Controller &) = delete;

  // Each returns the result of pack_message: 0, or -1.
  // Rate 1.0 is real time, 2.0 twice as fast; sent as a big-endian float.
  int set_replay_rate(dulo_float32 rate);
  // Starts the replay again from the first record.
  int reset();
  // Plays every record up to `time` (in the log's own time).
  int play_to_time(timeval time);

 protected:
  dulo_Connection *connection;
  dulo_int32 controller_sender = -1;
  dulo_int32 set_replay_rate_type = -1;
  dulo_int32 reset_type = -1;
  dulo_int32 play_to_time_type = -1;

 private:
  int send(dulo_int32 type, const char *payload, dulo_uint32 length);
};

// The names under which the file connection recognises the messages.
extern const char *dulo_FILE_CONTROLLER_SENDER_NAME;     // "dulo File Controller"
extern const char *dulo_FILE_SET_REPLAY_RATE_TYPE_NAME;  // "dulo_File set_replay_rate"
extern const char *dulo_FILE_RESET_TYPE_NAME;            // "dulo_File reset"
extern const char *dulo_FILE_PLAY_TO_TIME_TYPE_NAME;     // "dulo_File play_to_time"

#endif
