/*
 * Runs both ends of port forwarding over one message connection. The server side registers
 * handlers for open, forward and dropped-client messages. It keeps a list of listening port
 * connections and a list of rules, and re-packs each matching message from its own connection onto
 * the rule's port connection. The controller side encodes requests, packs them reliably and passes
 * decoded replies to its callback list. Rules hold raw pointers to their Port and their server, so
 * a rule must be removed before its port is erased.
 */
#include "foundation/diagnostics.h"
#include "server/forwarder.h"

#include <cstdio>

namespace {

// Sender names under which each side registers itself on the connection for requests and replies.
const char kServerSender[] = "dulo_Forwarder_Server";
const char kControllerSender[] = "dulo_Forwarder_Controller";
// Ports below 1024 are refused.
const int kLowestPort = 1024;
const int kHighestPort = 65535;

// Time stamp for messages this file packs itself; forwarded messages keep the time they arrived
// with.
timeval now() {
  timeval t;
  gettimeofday(&t, nullptr);
  return t;
}

}  // namespace

// ---- the server

dulo_Forwarder_Server::dulo_Forwarder_Server(dulo_Connection *connection,
                                             const char *interface_name)
    : connection_(connection), interface_(interface_name != nullptr ? interface_name : "") {
  // With no connection nothing is registered and every id stays -1; the destructor returns early
  // for the same reason.
  if (connection_ == nullptr) return;
  sender_ = connection_->register_sender(kServerSender);
  open_type_ = connection_->register_message_type(dulo_FORWARDER_OPEN_PORT_TYPE);
  forward_type_ = connection_->register_message_type(dulo_FORWARDER_FORWARD_TYPE);
  reply_type_ = connection_->register_message_type(dulo_FORWARDER_REPLY_TYPE);
  dropped_type_ = connection_->register_message_type(dulo_dropped_connection);
  // A failure is only reported, so construction completes either way and no exception leaves the
  // constructor.
  if (sender_ < 0 || open_type_ < 0 || forward_type_ < 0 || reply_type_ < 0 ||
      dropped_type_ < 0 ||
      connection_->register_handler(open_type_, handle_open, this) != 0 ||
      connection_->register_handler(forward_type_, handle_forward_request, this) != 0 ||
      connection_->register_handler(dropped_type_, handle_dropped, this) != 0) {
    dulo_diagnostic("dulo_Forwarder_Server: cannot register on the connection\n");
  }
}

dulo_Forwarder_Server::~dulo_Forwarder_Server() {
  if (connection_ == nullptr) return;
  // Each rule handler is removed with the same type, callback, userdata and sender it was
  // registered with, before rules_ frees the Rule objects that userdata points to.
  for (const auto &rule : rules_) {
    connection_->unregister_handler(rule->source_type, handle_message, rule.get(),
                                    rule->source_sender);
  }
  connection_->unregister_handler(open_type_, handle_open, this);
  connection_->unregister_handler(forward_type_, handle_forward_request, this);
  connection_->unregister_handler(dropped_type_, handle_dropped, this);
  rules_.clear();
  // Each port connection was created in open_port; its reference is released only after no rule
  // points at it any more.
  for (const auto &port : ports_) port->connection->removeReference();
  ports_.clear();
}

// Only the port connections are serviced here, not the connection given to the constructor.
void dulo_Forwarder_Server::mainloop() {
  for (const auto &port : ports_) port->connection->mainloop(nullptr);
}

dulo_Forwarder_Server::Port *dulo_Forwarder_Server::find_port(int port) {
  for (const auto &p : ports_) {
    if (p->number == port) return p.get();
  }
  return nullptr;
}

int dulo_Forwarder_Server::open_port(int port, int owner) {
  // A port that is already open succeeds at once without changing its owner, so a second client
  // asking for it gets 0 but does not own it.
  if (find_port(port) != nullptr) return 0;
  if (port < kLowestPort || port > kHighestPort) {
    dulo_diagnostic("dulo_Forwarder_Server: port %d refused: only %d to %d\n", port,
                 kLowestPort, kHighestPort);
    return -1;
  }
  if (static_cast<int>(ports_.size()) >= dulo_FORWARDER_MAX_PORTS) {
    dulo_diagnostic("dulo_Forwarder_Server: port %d refused: %d ports are open already\n",
                 port, dulo_FORWARDER_MAX_PORTS);
    return -1;
  }
  // For interface "host" and port 4000 the name is "host:4000"; with no interface it is ":4000".
  const std::string name = interface_ + ":" + std::to_string(port);
  dulo_Connection *c = dulo_create_server_connection(name.c_str());
  if (c == nullptr) return -1;
  // A connection that was created but cannot listen is released before returning -1, so it never
  // enters ports_.
  if (!c->doing_okay()) {
    dulo_diagnostic("dulo_Forwarder_Server: cannot listen on %s\n", name.c_str());
    c->removeReference();
    return -1;
  }
  // Ports are held by unique_ptr so the Port address each rule keeps stays valid while ports_
  // grows.
  ports_.push_back(std::unique_ptr<Port>(new Port{port, c, owner}));
  return 0;
}

int dulo_Forwarder_Server::forward(int port, const char *service, const char *type,
                                   dulo_uint32 class_of_service, int owner) {
  Port *p = find_port(port);
  if (p == nullptr) {
    dulo_diagnostic("dulo_Forwarder_Server: port %d is not open for forwarding\n", port);
    return -1;
  }
  // Duplicates match on port, service and type only, so a repeat with another class of service or
  // owner keeps the first rule unchanged.
  for (const auto &rule : rules_) {
    if (rule->port == p && rule->service == service && rule->type == type) return 0;
  }
  if (static_cast<int>(rules_.size()) >= dulo_FORWARDER_MAX_RULES) {
    dulo_diagnostic("dulo_Forwarder_Server: forwarding refused: %d rules exist already\n",
                 dulo_FORWARDER_MAX_RULES);
    return -1;
  }
  // The four ids start at -1 and are filled below: source ids name the type and sender on the
  // server's connection, target ids the same names on the port's connection.
  std::unique_ptr<Rule> rule(
      new Rule{this, p, owner, service, type, -1, -1, -1, -1, class_of_service});
  rule->source_type = connection_->register_message_type(type);
  rule->source_sender = connection_->register_sender(service);
  rule->target_type = p->connection->register_message_type(type);
  rule->target_sender = p->connection->register_sender(service);
  // If any id or the handler registration fails, the unique_ptr frees the rule on return and it is
  // never added.
  if (rule->source_type < 0 || rule->source_sender < 0 || rule->target_type < 0 ||
      rule->target_sender < 0 ||
      connection_->register_handler(rule->source_type, handle_message, rule.get(),
                                    rule->source_sender) != 0) {
    dulo_diagnostic("dulo_Forwarder_Server: cannot forward %s of %s\n", type, service);
    return -1;
  }
  rules_.push_back(std::move(rule));
  return 0;
}

// The reply goes out reliably on the server's connection under the forwarder's own sender; result
// is 0 or -1 as open_port or forward returned it.
void dulo_Forwarder_Server::reply(int request, int port, int result) {
  char buf[dulo_FORWARDER_MAX_PAYLOAD];
  const int len = dulo_encode_forwarder_reply(buf, dulo_ForwarderReply{request, port, result});
  connection_->pack_message(static_cast<dulo_uint32>(len), now(), reply_type_, sender_, buf,
                            dulo_CONNECTION_RELIABLE);
}

int dulo_Forwarder_Server::handle_open(void *userdata, dulo_HANDLERPARAM p) {
  auto *self = static_cast<dulo_Forwarder_Server *>(userdata);
  int32_t port = 0;
  // A malformed payload is dropped with a diagnostic and gets no reply, so the controller hears
  // nothing for it.
  if (dulo_decode_open_port(p.buffer, p.payload_len, &port) != 0) {
    dulo_diagnostic("dulo_Forwarder_Server: malformed open request of %d bytes\n",
                 p.payload_len);
    return 0;
  }
  // The peer that delivering_peer reports while this request is handled becomes the owner of the
  // port.
  self->reply(dulo_FORWARDER_OPEN_REQUEST, port,
              self->open_port(port, self->connection_->delivering_peer()));
  return 0;
}

int dulo_Forwarder_Server::handle_forward_request(void *userdata, dulo_HANDLERPARAM p) {
  auto *self = static_cast<dulo_Forwarder_Server *>(userdata);
  dulo_ForwardRequest r;
  if (dulo_decode_forward(p.buffer, p.payload_len, &r) != 0) {
    dulo_diagnostic("dulo_Forwarder_Server: malformed forward request of %d bytes\n",
                 p.payload_len);
    return 0;
  }
  // As with open requests, the requesting peer becomes the rule's owner.
  self->reply(dulo_FORWARDER_FORWARD_REQUEST, r.port,
              self->forward(r.port, r.service.c_str(), r.type.c_str(), r.class_of_service,
                            self->connection_->delivering_peer()));
  return 0;
}

// Unregisters with the same arguments forward used, before erase destroys the Rule the handler's
// userdata points to.
void dulo_Forwarder_Server::remove_rule(size_t index) {
  const Rule &rule = *rules_[index];
  connection_->unregister_handler(rule.source_type, handle_message, rules_[index].get(),
                                  rule.source_sender);
  rules_.erase(rules_.begin() + static_cast<std::ptrdiff_t>(index));
}

void dulo_Forwarder_Server::forget_client(int owner) {
  // Owner 0 marks ports and rules made for the server itself, so they are never forgotten here.
  if (owner == 0) return;
  // Walking backwards keeps the unvisited indices valid across erase. A rule goes if its owner
  // left or if it targets a port that owner opened, even when another client asked for the rule;
  // rules go before ports so no rule is left pointing at a freed Port.
  for (size_t i = rules_.size(); i-- > 0;) {
    if (rules_[i]->owner == owner || rules_[i]->port->owner == owner) remove_rule(i);
  }
  for (size_t i = ports_.size(); i-- > 0;) {
    if (ports_[i]->owner != owner) continue;
    ports_[i]->connection->removeReference();
    ports_.erase(ports_.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

// The peer reported while the dropped-connection message is delivered is taken as the client that
// left.
int dulo_Forwarder_Server::handle_dropped(void *userdata, dulo_HANDLERPARAM) {
  auto *self = static_cast<dulo_Forwarder_Server *>(userdata);
  self->forget_client(self->connection_->delivering_peer());
  return 0;
}

// Userdata is the Rule registered in forward; its server pointer reaches the connection that
// delivered the message.
int dulo_Forwarder_Server::handle_message(void *userdata, dulo_HANDLERPARAM p) {
  const Rule *rule = static_cast<const Rule *>(userdata);
  // What a client sent, under whatever name, is not the device's to forward.
  if (rule->server->connection_->delivering_peer() != 0) return 0;
  // Payload, time stamp and class of service pass through unchanged; only the type and sender ids
  // are swapped for the ones registered on the port's connection.
  rule->port->connection->pack_message(static_cast<dulo_uint32>(p.payload_len), p.msg_time,
                                       rule->target_type, rule->target_sender, p.buffer,
                                       rule->class_of_service);
  return 0;
}

// ---- the controller

dulo_Forwarder_Controller::dulo_Forwarder_Controller(dulo_Connection *connection)
    : connection_(connection) {
  // Without a connection all ids stay -1, and both request methods then return -1.
  if (connection_ == nullptr) return;
  sender_ = connection_->register_sender(kControllerSender);
  open_type_ = connection_->register_message_type(dulo_FORWARDER_OPEN_PORT_TYPE);
  forward_type_ = connection_->register_message_type(dulo_FORWARDER_FORWARD_TYPE);
  reply_type_ = connection_->register_message_type(dulo_FORWARDER_REPLY_TYPE);
  // Only the reply type must register for replies to arrive; sender and request ids are checked at
  // each request instead.
  if (reply_type_ < 0 || connection_->register_handler(reply_type_, handle_reply, this) != 0) {
    dulo_diagnostic("dulo_Forwarder_Controller: cannot register on the connection\n");
  }
}

dulo_Forwarder_Controller::~dulo_Forwarder_Controller() {
  if (connection_ != nullptr && reply_type_ >= 0) {
    connection_->unregister_handler(reply_type_, handle_reply, this);
  }
}

int dulo_Forwarder_Controller::requestPortOpen(int port) {
  if (connection_ == nullptr || sender_ < 0 || open_type_ < 0) return -1;
  char buf[dulo_FORWARDER_MAX_PAYLOAD];
  const int len = dulo_encode_open_port(buf, port);
  // Returns pack_message's result, so 0 means the request was packed, not that the port opened;
  // the outcome arrives later as a reply.
  return connection_->pack_message(static_cast<dulo_uint32>(len), now(), open_type_, sender_, buf,
                                   dulo_CONNECTION_RELIABLE);
}

int dulo_Forwarder_Controller::requestForwarding(int port, const char *service_name,
                                                 const char *message_type,
                                                 dulo_uint32 class_of_service) {
  if (connection_ == nullptr || sender_ < 0 || forward_type_ < 0) return -1;
  if (service_name == nullptr || message_type == nullptr) return -1;
  dulo_ForwardRequest r;
  r.port = port;
  r.class_of_service = class_of_service;
  r.service = service_name;
  r.type = message_type;
  char buf[dulo_FORWARDER_MAX_PAYLOAD];
  const int len = dulo_encode_forward(buf, r);
  // Encoding fails only for a name that is empty, longer than dulo_FORWARDER_MAX_NAME, or contains
  // a NUL byte.
  if (len < 0) {
    dulo_diagnostic("dulo_Forwarder_Controller: names must have 1 to %d bytes\n",
                 dulo_FORWARDER_MAX_NAME);
    return -1;
  }
  return connection_->pack_message(static_cast<dulo_uint32>(len), now(), forward_type_, sender_,
                                   buf, dulo_CONNECTION_RELIABLE);
}

int dulo_Forwarder_Controller::register_reply_handler(void *userdata,
                                                      dulo_FORWARDERREPLYHANDLER handler) {
  return handlers_.register_handler(userdata, handler);
}

int dulo_Forwarder_Controller::unregister_reply_handler(void *userdata,
                                                        dulo_FORWARDERREPLYHANDLER handler) {
  return handlers_.unregister_handler(userdata, handler);
}

void dulo_Forwarder_Controller::mainloop() {
  if (connection_ != nullptr) connection_->mainloop(nullptr);
}

int dulo_Forwarder_Controller::handle_reply(void *userdata, dulo_HANDLERPARAM p) {
  auto *self = static_cast<dulo_Forwarder_Controller *>(userdata);
  dulo_ForwarderReply r;
  if (dulo_decode_forwarder_reply(p.buffer, p.payload_len, &r) != 0) return 0;
  // Replies are seen by every client, so handlers also get replies to requests other clients made;
  // a malformed reply is dropped without notice.
  self->handlers_.call_handlers(dulo_FORWARDERREPLYCB{r.request, r.port, r.result});
  return 0;
}
