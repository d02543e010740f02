// One peer of a connection: its socket, its input and output bytes, whether
// its greeting has come, and the tables that translate the peer's ids into
// the connection's own. The receive path (process_input) is independent of
// sockets, so tests and the fuzzer feed it bytes directly.
#ifndef DULO_CORE_ENDPOINT_H
#define DULO_CORE_ENDPOINT_H

#include <sys/time.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/byte_queue.h"
#include "core/udp_channel.h"

namespace dulo_core {

class Endpoint;
class LogWriter;

// What an endpoint needs from its connection while it reads.
class EndpointHost {
 public:
  virtual ~EndpointHost() = default;
  // The local id for a name the peer announced, registering it when new;
  // -1 when the local table is full.
  virtual int32_t local_sender_for(std::string_view name) = 0;
  virtual int32_t local_type_for(std::string_view name) = 0;
  // The local id for a name the peer announced, as a sender or a type. By
  // default local_sender_for / local_type_for. A host that bounds what one
  // peer may announce returns kNameNoRoom for a name it has no room for (the
  // peer's messages under that name are then skipped), or -1 after dropping
  // the peer itself or to have it dropped.
  static constexpr int32_t kNameNoRoom = -2;
  virtual int32_t name_from_peer(Endpoint &peer, bool sender, std::string_view name) {
    return sender ? local_sender_for(name) : local_type_for(name);
  }
  // True for the system message types, which never come from a peer.
  virtual bool is_system_type(int32_t local_type) const = 0;
  // True for the sender the connection's own control messages use, which a
  // peer may not announce.
  virtual bool is_control_sender(int32_t local_sender) const { return false; }
  // The peer's greeting has come: it is attached.
  virtual void attached(Endpoint &peer) = 0;
  // A message from the peer, in local ids. `payload` stays valid for the
  // call only.
  virtual void deliver(Endpoint &peer, int32_t type, int32_t sender, timeval time,
                       uint32_t length, const uint8_t *payload) = 0;
  // A control frame of a reserved type other than the name announcements
  // (log requests and replies). False when its payload is malformed: the
  // peer is then dropped.
  virtual bool control(Endpoint &peer, int32_t type, const uint8_t *payload, uint32_t length) {
    return true;
  }
};

class Endpoint {
 public:
  // `fd` may be -1 (no socket: bytes are fed by hand). `label` names the
  // peer in diagnostics ("127.0.0.1:5555"). Closes `fd` when destroyed.
  Endpoint(int fd, std::string label);
  ~Endpoint();
  Endpoint(const Endpoint &) = delete;
  Endpoint &operator=(const Endpoint &) = delete;

  int fd() const { return fd_; }
  const std::string &label() const { return label_; }
  bool greeted() const { return greeted_; }
  bool dead() const { return dead_; }
  bool connecting() const { return connecting_; }
  // True after the socket last refused output (it is full); cleared when a
  // flush makes progress.
  bool blocked() const { return blocked_; }
  void set_connecting(bool v) { connecting_ = v; }

  // Marks the peer for dropping; prints "dulo_Connection: peer <label>
  // <reason>" unless `reason` is null. Safe to call more than once. With
  // `discard_output` the socket is reset when closed, so that what the
  // system still holds for a peer that does not read is thrown away.
  void drop(const char *reason, bool discard_output = false);
  // Each first drop of this peer adds one to `*counter` (null: none), so
  // that its connection looks for dead peers only after a drop.
  void set_drop_counter(int *counter) { drop_counter_ = counter; }
  // Treats the greeting as received (for tests that start in mid-stream).
  void skip_greeting() { greeted_ = true; }

  // Reads what the socket holds (bounded per call) and passes complete
  // frames to `host`. 0, or -1 once the peer is dead (end of stream, error,
  // or a malformed frame).
  int read_and_process(EndpointHost &host);
  // Parses what `input()` holds: the greeting, then frames. Consumes every
  // complete frame. 0, or -1 when the peer is dropped (diagnostic printed).
  int process_input(EndpointHost &host);
  ByteQueue &input() { return in_; }

  // Output queued for the peer; flush() sends what the socket takes now.
  // 0, or -1 when the peer is dead.
  ByteQueue &output() { return out_; }
  const ByteQueue &output() const { return out_; }
  int flush();
  // Takes the result of a send of output() made elsewhere (a batch of
  // sends, batch_send.h): bytes taken, or minus the errno. 0, or -1 once the
  // peer is dead. Sets sent_in_batch: true, unless the send was interrupted.
  int take_send_result(long result);
  // Set by take_send_result; the connection clears it once it has looked.
  bool sent_in_batch = false;

  // The logs its connection keeps of this peer's traffic (null: none): a
  // server's incoming log, and the logs the peer asked the server to keep.
  // The peer's number among those its connection accepted (from 1).
  std::unique_ptr<LogWriter> in_log;
  std::unique_ptr<LogWriter> remote_in_log;
  std::unique_ptr<LogWriter> remote_out_log;
  int serial = 0;
  // The local ids of the names this peer announced and holds (kept by a
  // server, which lets go of them when the peer leaves).
  std::vector<int32_t> held_senders;
  std::vector<int32_t> held_types;
  // The most output that waited for the peer since the connection last
  // looked (it gives memory back after a burst).
  size_t output_high_water = 0;
  // Said once: a name found no room; the peer asked for remote logs.
  bool said_no_room = false;
  bool asked_for_logs = false;
  // Kept by the connection: the peer is on its list of peers with output
  // queued, and its readiness set asks for writability too.
  bool output_listed = false;
  bool watching_output = false;
  // When the greeting came (deadline clock), for a client's back-off.
  timeval attached_at{0, 0};
  // When the peer must have greeted, on the deadline clock; set by the
  // connection once the link is up (zero: no time-out).
  timeval greeting_deadline{0, 0};
  // The link's low-latency channel, while it has one (udp_channel.h), and
  // whether its connection lists it among the channels with work to do.
  std::unique_ptr<UdpChannel> udp;
  bool udp_listed = false;

  // The local ids of a message the peer sent under its own ids, as the
  // stream's announcements made them. False when either id was not
  // announced, names a system type, or found no room here.
  bool local_ids(int32_t remote_type, int32_t remote_sender, int32_t *type,
                 int32_t *sender) const;

 private:
  int handle_control(EndpointHost &host, int32_t type, const uint8_t *payload, uint32_t n);
  // Entries of the id tables besides local ids.
  static constexpr int32_t kUnknown = -1;     // not announced
  static constexpr int32_t kSystemType = -2;  // announced as a system type
  static constexpr int32_t kSkipped = -3;     // no room here: messages skipped
  static int32_t translate(const std::vector<int32_t> &table, int32_t remote_id);

  int fd_;
  std::string label_;
  bool greeted_ = false;
  bool dead_ = false;
  bool connecting_ = false;
  bool blocked_ = false;
  bool reset_on_close_ = false;
  int *drop_counter_ = nullptr;
  ByteQueue in_;
  ByteQueue out_;
  // Remote id -> local id (or kUnknown, kSystemType); grown on
  // announcement, at most dulo_wire::kMaxIds entries.
  std::vector<int32_t> senders_;
  std::vector<int32_t> types_;
};

}  // namespace dulo_core

#endif
