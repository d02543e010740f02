// The forwarder: lets a client have the server re-send a device's messages of
// one type on another port, where further clients can listen.
//
// A controller (on a client connection to the server) asks the server to open
// a port, then to forward "message type T of service S" to that port. The
// server opens a listening connection on the port and re-packs every matching
// message of its own connection there, with the same sender and type names,
// time stamp and payload. Each request is answered with a reply that every
// client of the server sees (forwarder_protocol.h).
//
// Only what the server's own devices pack is forwarded, never a message that
// a client sent to the server (even under a device's name). Ports and rules
// a client asked for belong to that client: they close when it leaves.
//
// Bounds: ports 1024 .. 65535 only, at most dulo_FORWARDER_MAX_PORTS ports
// and dulo_FORWARDER_MAX_RULES forwarding rules open at once; the ports
// listen on the same interface as the server when it was given one.
#ifndef DULO_SERVER_FORWARDER_H
#define DULO_SERVER_FORWARDER_H

#include <memory>
#include <string>
#include <vector>

#include "core/callback_list.h"
#include "core/connection.h"
#include "server/forwarder_protocol.h"

const int dulo_FORWARDER_MAX_PORTS = 8;
const int dulo_FORWARDER_MAX_RULES = 32;

class dulo_Forwarder_Server {
 public:
  // Serves the requests that reach `connection` (which must outlive this
  // object). `interface_name` (an address or host name; null or empty: every
  // interface) is where the forwarding ports listen.
  explicit dulo_Forwarder_Server(dulo_Connection *connection, const char *interface_name = nullptr);
  virtual ~dulo_Forwarder_Server();
  dulo_Forwarder_Server(const dulo_Forwarder_Server &) = delete;
  dulo_Forwarder_Server &operator=(const dulo_Forwarder_Server &) = delete;

  // One pass: services every forwarding port.
  virtual void mainloop();

  // Opens a forwarding port, or finds it open. 0, or -1 (with a message on
  // stderr) for a port outside 1024 .. 65535, too many ports, or a port that
  // cannot listen. `owner`: the number of the client it is opened for
  // (dulo_Connection::delivering_peer), 0 for the server itself.
  int open_port(int port, int owner = 0);
  // Forwards messages of `type` from `service` to an open port; a rule that
  // exists already is kept. 0, or -1 for a port that is not open, too many
  // rules, or names the connection refuses.
  int forward(int port, const char *service, const char *type, dulo_uint32 class_of_service,
              int owner = 0);
  // Closes the ports and rules that client `owner` asked for.
  void forget_client(int owner);

  int port_count() const { return static_cast<int>(ports_.size()); }
  int rule_count() const { return static_cast<int>(rules_.size()); }

 private:
  struct Port {
    int number;
    dulo_Connection *connection;
    int owner;
  };
  struct Rule {
    dulo_Forwarder_Server *server;
    Port *port;
    int owner;
    std::string service;
    std::string type;
    dulo_int32 source_type;
    dulo_int32 source_sender;
    dulo_int32 target_type;
    dulo_int32 target_sender;
    dulo_uint32 class_of_service;
  };
  static int handle_open(void *userdata, dulo_HANDLERPARAM p);
  static int handle_forward_request(void *userdata, dulo_HANDLERPARAM p);
  static int handle_message(void *userdata, dulo_HANDLERPARAM p);
  static int handle_dropped(void *userdata, dulo_HANDLERPARAM p);
  void remove_rule(size_t index);
  Port *find_port(int port);
  void reply(int request, int port, int result);

  dulo_Connection *connection_;
  std::string interface_;
  dulo_int32 open_type_ = -1;
  dulo_int32 forward_type_ = -1;
  dulo_int32 reply_type_ = -1;
  dulo_int32 dropped_type_ = -1;
  dulo_int32 sender_ = -1;
  std::vector<std::unique_ptr<Port>> ports_;
  std::vector<std::unique_ptr<Rule>> rules_;
};

// A reply as a controller's handler gets it.
struct dulo_FORWARDERREPLYCB {
  int request;  // dulo_FORWARDER_OPEN_REQUEST or dulo_FORWARDER_FORWARD_REQUEST
  int port;
  int result;   // 0 done, -1 refused
};
typedef void (*dulo_FORWARDERREPLYHANDLER)(void *userdata, const dulo_FORWARDERREPLYCB info);

class dulo_Forwarder_Controller {
 public:
  // Sends requests on `connection`, a client connection to the server (it
  // must outlive this object).
  explicit dulo_Forwarder_Controller(dulo_Connection *connection);
  ~dulo_Forwarder_Controller();
  dulo_Forwarder_Controller(const dulo_Forwarder_Controller &) = delete;
  dulo_Forwarder_Controller &operator=(const dulo_Forwarder_Controller &) = delete;

  // Asks the server to open `port`. 0 when the request was sent, else -1.
  int requestPortOpen(int port);
  // Asks the server to forward `message_type` of `service_name` to `port`.
  // -1 for names that are empty or longer than dulo_FORWARDER_MAX_NAME, or
  // when the request cannot be sent.
  int requestForwarding(int port, const char *service_name, const char *message_type,
                        dulo_uint32 class_of_service = dulo_CONNECTION_RELIABLE);

  // The server's replies arrive while the connection's mainloop runs.
  int register_reply_handler(void *userdata, dulo_FORWARDERREPLYHANDLER handler);
  int unregister_reply_handler(void *userdata, dulo_FORWARDERREPLYHANDLER handler);

  // Services the connection.
  void mainloop();

 private:
  static int handle_reply(void *userdata, dulo_HANDLERPARAM p);

  dulo_Connection *connection_;
  dulo_int32 sender_ = -1;
  dulo_int32 open_type_ = -1;
  dulo_int32 forward_type_ = -1;
  dulo_int32 reply_type_ = -1;
  dulo_Callback_List<dulo_FORWARDERREPLYCB> handlers_;
};

#endif
