// logging_test: checks that text messages reach every kind of log file a
// connection can write (a server's own incoming and outgoing logs, a client's
// local logs, the logs a client asks the server to keep) and can be read back
// from them by replaying each file. Uses port 3883 and writes its logs into
// the working directory, which it cleans up at the end.
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "core/connection.h"
#include "core/text.h"
#include "foundation/help_option.h"
#include "foundation/time_value.h"

namespace {

const char kServerName[] = ":3883";
const char kClientName[] = "Text0@localhost:3883";
const char kServerDevice[] = "Text0";  // sent by the server, received by the client
const char kClientDevice[] = "Text1";  // sent by the client, received by the server

const char kServerIncoming[] = "svr_incoming";
const char kServerOutgoing[] = "svr_outgoing";
const char kClientClientIncoming[] = "cli_cli_incoming";
const char kClientClientOutgoing[] = "cli_cli_outgoing";
const char kClientServerIncoming[] = "cli_svr_incoming";
const char kClientServerOutgoing[] = "cli_svr_outgoing";

bool received = false;

void text_handler(void *, const _dulo_TEXTCB info) {
  std::printf("Got text type %d level %d: '%s'\n", info.severity, static_cast<int>(info.level),
              info.text);
  received = true;
}

// The server side of the test: a connection with a text sender and receiver.
struct Server {
  dulo_Connection *connection = nullptr;
  dulo_Text_Sender *sender = nullptr;
  dulo_Text_Receiver *receiver = nullptr;
};

// Opens the server, or ends the program as the failure rules say.
Server open_server(const char *in_log, const char *out_log) {
  Server s;
  s.connection = dulo_create_server_connection(kServerName, in_log, out_log);
  if (s.connection == nullptr || !s.connection->doing_okay()) {
    std::fprintf(stderr, "Cannot open server connection\n");
    std::exit(-1);
  }
  s.sender = new dulo_Text_Sender(kServerDevice, s.connection);
  s.sender->init();
  s.receiver = new dulo_Text_Receiver(kClientDevice, s.connection);
  if (s.sender->sender_id < 0 || s.receiver->sender_id < 0) {
    std::fprintf(stderr, "Cannot create text server or client\n");
    std::exit(-3);
  }
  s.receiver->register_message_handler(nullptr, text_handler);
  return s;
}

// The server's connection alone for three whole seconds, then it is closed.
void close_server(Server &s) {
  std::printf("Waiting for connections to close\n");
  const time_t start = std::time(nullptr);
  while (std::time(nullptr) - start < 3) {
    s.connection->mainloop(nullptr);
    dulo_SleepMsecs(1);
  }
  delete s.receiver;
  delete s.sender;
  s.connection->removeReference();
  s = Server();
}

// One client run: messages both ways, once a second for three whole seconds.
// 0, or -1 without a client connection.
int run_client(Server &s, const char *local_in, const char *local_out, const char *remote_in,
               const char *remote_out) {
  dulo_Connection *c = dulo_get_connection_by_name(kClientName, local_in, local_out, remote_in,
                                                   remote_out, nullptr, false);
  if (c == nullptr) {
    std::fprintf(stderr, "Cannot open client connection\n");
    return -1;
  }
  dulo_Text_Receiver *receiver = new dulo_Text_Receiver(kServerDevice, c);
  receiver->register_message_handler(nullptr, text_handler);
  dulo_Text_Sender *sender = new dulo_Text_Sender(kClientDevice, c);

  const time_t start = std::time(nullptr);
  time_t last = start - 1;
  for (time_t now = start; now - start < 3; now = std::time(nullptr)) {
    if (now != last) {
      last = now;
      sender->send_message("Client message", dulo_TEXT_NORMAL, 0);
      s.sender->send_message("Server message", dulo_TEXT_NORMAL, 0);
    }
    s.connection->mainloop(nullptr);
    c->mainloop(nullptr);
    dulo_SleepMsecs(1);
  }
  delete receiver;
  delete sender;
  c->removeReference();
  return 0;
}

// Replays `device`@file://`file` for three whole seconds. True when a text
// message came out of it.
bool read_back(const char *device, const char *file) {
  const std::string name = std::string(device) + "@file://" + file;
  std::printf("Checking for logs in %s\n", name.c_str());
  received = false;
  dulo_Text_Receiver *receiver = new dulo_Text_Receiver(name.c_str());
  receiver->register_message_handler(nullptr, text_handler);
  const time_t start = std::time(nullptr);
  while (std::time(nullptr) - start < 3) {
    receiver->mainloop();
    dulo_SleepMsecs(1);
  }
  delete receiver;
  return received;
}

}  // namespace

int main(int argc, char *argv[]) {
  const bool help = dulo_help_requested(argc, argv);
  if (argc != 1 || help) {
    std::fprintf(stderr, "Usage: %s\n", argv[0]);
    return help ? 0 : -1;
  }
  // Progress lines are read through a pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  int result = 0;

  Server s = open_server(kServerIncoming, kServerOutgoing);
  std::printf("Sending messages to and from server with base logging only\n");
  if (run_client(s, nullptr, nullptr, nullptr, nullptr) != 0) {
    std::fprintf(stderr, "Could not test no-logging connection\n");
    result = -4;
  }
  std::printf("Sending messages to and from server with client-in\n");
  if (run_client(s, kClientClientIncoming, nullptr, nullptr, nullptr) != 0) {
    std::fprintf(stderr, "Could not test CLIENT_CLIENT_INCOMING_LOG connection\n");
    result = -4;
  }
  std::printf("Sending messages to and from server with client-out\n");
  if (run_client(s, nullptr, kClientClientOutgoing, nullptr, nullptr) != 0) {
    std::fprintf(stderr, "Could not test CLIENT_CLIENT_OUTGOING_LOG connection\n");
    result = -4;
  }
  std::printf("Sending messages to and from server with server-out\n");
  if (run_client(s, nullptr, nullptr, nullptr, kClientServerOutgoing) != 0) {
    std::fprintf(stderr, "Could not test CLIENT_SERVER_OUTGOING_LOG connection\n");
    result = -4;
  }
  close_server(s);

  s = open_server(nullptr, nullptr);
  std::printf("Sending messages to and from server with server-out\n");
  if (run_client(s, nullptr, nullptr, kClientServerIncoming, nullptr) != 0) {
    std::fprintf(stderr, "Could not test CLIENT_SERVER_INCOMING_LOG connection\n");
    result = -4;
  }
  // The local log exists by now: the connection must carry on without it.
  std::printf("Testing for crash when attempt to rewrite file with client-out\n");
  run_client(s, nullptr, kClientClientOutgoing, nullptr, nullptr);
  run_client(s, nullptr, kClientClientOutgoing, nullptr, nullptr);
  close_server(s);

  const std::string first_incoming = std::string(kServerIncoming) + "-1";
  const struct {
    const char *device;
    const char *file;
    const char *failure;
  } checks[] = {
      {kClientDevice, first_incoming.c_str(),
       "Failure when reading from server base incoming log file\n"},
      {kServerDevice, kServerOutgoing, "Failure when reading from server base outgoing log file\n"},
      {kServerDevice, kClientClientIncoming,
       "Failure when reading from client-side incoming log file\n"},
      {kClientDevice, kClientClientOutgoing,
       "Failure when reading from client-side outgoing log file\n"},
      {kClientDevice, kClientServerIncoming,
       "Failure when reading from server-side incoming log file\n"},
      {kServerDevice, kClientServerOutgoing,
       "Failure when reading from server-side outgoing log file\n"},
  };
  for (const auto &check : checks) {
    if (!read_back(check.device, check.file)) {
      std::fprintf(stderr, "%s", check.failure);
      result = -5;
    }
  }

  std::printf("Deleting log files\n");
  for (int i = 1; i <= 4; ++i) unlink((std::string(kServerIncoming) + "-" + std::to_string(i)).c_str());
  for (const char *file : {kServerOutgoing, kClientClientIncoming, kClientClientOutgoing,
                           kClientServerIncoming, kClientServerOutgoing}) {
    unlink(file);
  }
  unlink("/tmp/dulo_emergency_log");

  if (result != 0) {
    std::printf("Failure\n");
    return result;
  }
  std::printf("Success!\n");
  return 0;
}
