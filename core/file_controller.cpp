/*
 * Packs the three replay requests as ordinary messages on a connection, under a sender and types
 * registered by name, so the file connection behind it can recognise and take them. Each request
 * goes through send, which stamps it with the wall clock and packs it reliably. A controller built
 * on a null connection registers nothing, and every request returns -1.
 */
#include "core/file_controller.h"

#include <cstdint>
#include <cstring>

#include "core/connection.h"

const char *dulo_FILE_CONTROLLER_SENDER_NAME = "dulo File Controller";
const char *dulo_FILE_SET_REPLAY_RATE_TYPE_NAME = "dulo_File set_replay_rate";
const char *dulo_FILE_RESET_TYPE_NAME = "dulo_File reset";
const char *dulo_FILE_PLAY_TO_TIME_TYPE_NAME = "dulo_File play_to_time";

dulo_File_Controller::dulo_File_Controller(dulo_Connection *c) : connection(c) {
  if (connection == nullptr) return;
  controller_sender = connection->register_sender(dulo_FILE_CONTROLLER_SENDER_NAME);
  set_replay_rate_type = connection->register_message_type(dulo_FILE_SET_REPLAY_RATE_TYPE_NAME);
  reset_type = connection->register_message_type(dulo_FILE_RESET_TYPE_NAME);
  play_to_time_type = connection->register_message_type(dulo_FILE_PLAY_TO_TIME_TYPE_NAME);
}

int dulo_File_Controller::send(dulo_int32 type, const char *payload, dulo_uint32 length) {
  if (connection == nullptr) return -1;
  timeval now;
  gettimeofday(&now, nullptr);
  return connection->pack_message(length, now, type, controller_sender, payload,
                                  dulo_CONNECTION_RELIABLE);
}

int dulo_File_Controller::set_replay_rate(dulo_float32 rate) {
  uint32_t bits;
  std::memcpy(&bits, &rate, sizeof bits);
  // The float's bits, most significant byte first, in the four bytes the file connection requires.
  const char payload[4] = {static_cast<char>(bits >> 24), static_cast<char>(bits >> 16),
                           static_cast<char>(bits >> 8), static_cast<char>(bits)};
  return send(set_replay_rate_type, payload, sizeof payload);
}

// An empty payload; the file connection accepts a reset of any length.
int dulo_File_Controller::reset() { return send(reset_type, nullptr, 0); }

int dulo_File_Controller::play_to_time(timeval time) {
  // The file connection reads the time as it lies in memory on the host:
  // two 64-bit native-order integers, seconds then microseconds.
  int64_t fields[2] = {static_cast<int64_t>(time.tv_sec), static_cast<int64_t>(time.tv_usec)};
  char payload[sizeof fields];
  std::memcpy(payload, fields, sizeof payload);
  return send(play_to_time_type, payload, sizeof payload);
}
