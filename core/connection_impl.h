// The inside of a dulo_Connection: names, handlers, local delivery, peers and
// the readiness loop. Used by connection.cpp and by the core's own classes
// and tests; not a public interface.
//
// Cost of a pass: a server waits on an epoll set (its listening socket and
// every peer for reading; a peer for writing only while output waits for it
// and the socket refused some), and keeps a list of the peers with output
// queued, so that a pass in which nothing is ready or queued does a fixed
// amount of work however many peers are connected. Dead peers are looked
// for only after a drop, greeting time-outs only once the earliest is due.
#ifndef DULO_CORE_CONNECTION_IMPL_H
#define DULO_CORE_CONNECTION_IMPL_H

#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/time.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "core/batch_send.h"
#include "core/byte_queue.h"
#include "core/connection.h"
#include "core/endpoint.h"
#include "core/file_connection.h"
#include "core/handler_table.h"
#include "core/log_reader.h"
#include "core/log_writer.h"
#include "core/name_table.h"

class dulo_ConnectionImpl : public dulo_core::EndpointHost {
 public:
  enum class Kind { kLoopback, kServer, kClient, kFile };

  // Fixed local ids of the system message types and their sender, registered
  // first on every connection.
  enum : dulo_int32 {
    kGotFirstConnection = 0,
    kGotConnection = 1,
    kDroppedConnection = 2,
    kDroppedLastConnection = 3,
    kSystemTypeCount = 4,
  };
  static constexpr dulo_int32 kControlSender = 0;

  explicit dulo_ConnectionImpl(Kind kind);
  ~dulo_ConnectionImpl() override;
  dulo_ConnectionImpl(const dulo_ConnectionImpl &) = delete;
  dulo_ConnectionImpl &operator=(const dulo_ConnectionImpl &) = delete;

  // Set-up, used by the factory functions. Both print their own diagnostic
  // and leave the connection not doing okay on failure.
  void start_server(const sockaddr_in &addr, int port);
  void start_client(const sockaddr_in &server, const sockaddr_in *local);
  void start_file(std::unique_ptr<dulo_core::LogReader> reader, const std::string &file_name);
  // Local logs (see dulo_Connection). Files are created at their first record.
  void set_log_names(const char *local_in, const char *local_out);
  // A client's local logs written into `directory_fd` (owned from here on)
  // instead of the working directory; in place of set_log_names.
  void set_log_names_in(int directory_fd, const char *local_in, const char *local_out);
  // See dulo_dup_remote_log_directory and dulo_remote_logs_granted.
  int dup_remote_log_directory() const;
  int remote_logs_state() const;
  // A client's request for logs kept by the server (sent on every attach).
  void set_remote_log_names(const char *remote_in, const char *remote_out);
  // What the server last granted of the remote logs ("" refused or not
  // asked), and whether it has answered since the last attach.
  const std::string &remote_in_granted() const { return remote_in_granted_; }
  const std::string &remote_out_granted() const { return remote_out_granted_; }
  bool remote_logs_answered() const { return remote_answered_; }
  // Marks a server whose name could not be used as broken.
  void fail() { okay_ = false; }
  // The public object around an implementation (the factories' one way in).
  static dulo_Connection *wrap(std::unique_ptr<dulo_ConnectionImpl> impl);
  // The implementation inside a connection (the core's way back out).
  static dulo_ConnectionImpl *of(dulo_Connection *c) { return c->impl_.get(); }

  Kind kind() const { return kind_; }
  bool doing_okay() const { return okay_; }
  bool connected() const;
  int mainloop(const timeval *timeout);

  dulo_int32 register_sender(const char *name);
  dulo_int32 register_message_type(const char *name);
  const char *sender_name(dulo_int32 id) const { return senders_.name(id); }
  const char *message_type_name(dulo_int32 id) const { return types_.name(id); }
  int register_handler(dulo_int32 type, dulo_MESSAGEHANDLER handler, void *userdata,
                       dulo_int32 sender);
  int unregister_handler(dulo_int32 type, dulo_MESSAGEHANDLER handler, void *userdata,
                         dulo_int32 sender);
  int pack_message(dulo_uint32 len, timeval time, dulo_int32 type, dulo_int32 sender,
                   const char *buffer, dulo_uint32 class_of_service = dulo_CONNECTION_RELIABLE);
  int send_pending_reports();
  int register_log_filter(dulo_LOGFILTER filter, void *userdata);
  int save_log_so_far();
  void set_max_pending_bytes(size_t bytes) { max_pending_ = bytes; }
  dulo_File_Connection *file() { return file_.get(); }

  // A record of a replayed log, in local ids: logged as incoming, then
  // dispatched.
  void deliver_replayed(dulo_int32 type, dulo_int32 sender, timeval time, dulo_uint32 length,
                        const char *payload);

  // Reference count and deferred deletion (see dulo_Connection).
  std::atomic<int> references{1};
  std::string registry_key;  // non-empty while in the shared-client registry
  bool in_mainloop() const { return depth_ > 0; }
  bool delete_requested = false;

  // EndpointHost.
  dulo_int32 local_sender_for(std::string_view name) override;
  dulo_int32 local_type_for(std::string_view name) override;
  dulo_int32 name_from_peer(dulo_core::Endpoint &peer, bool sender,
                            std::string_view name) override;
  bool is_system_type(dulo_int32 type) const override {
    return type >= 0 && type < kSystemTypeCount;
  }
  bool is_control_sender(dulo_int32 sender) const override { return sender == kControlSender; }
  void attached(dulo_core::Endpoint &peer) override;
  void deliver(dulo_core::Endpoint &peer, dulo_int32 type, dulo_int32 sender, timeval time,
               dulo_uint32 length, const uint8_t *payload) override;
  bool control(dulo_core::Endpoint &peer, dulo_int32 type, const uint8_t *payload,
               dulo_uint32 length) override;

  // Number of peers attached now (greeting received, not dropped).
  int attached_peers() const { return attached_; }
  // Peers held now (attached or not), and the output waiting for them all.
  int peer_count() const { return static_cast<int>(peers_.size()); }
  size_t pending_output() const;
  // Whether this connection sends its peers' output together (batch_send.h).
  bool sends_together() const { return batch_ != nullptr; }
  // See dulo_Connection::delivering_peer.
  int delivering_peer() const { return delivering_peer_; }
  // The bounds of a server (taken from dulo_get_server_limits when created).
  const dulo_Server_Limits &limits() const { return limits_; }
  void set_limits(const dulo_Server_Limits &limits);
  // The low-latency channels (connection_udp.cpp). Redundant transmission
  // for the link of peer `serial` (delivering_peer): 0, or -1 when that
  // link has no channel. The counters of every link's channel added up, and
  // the number of links whose channel is up.
  int set_peer_redundancy(int serial, int count, double interval_ms);
  dulo_core::UdpCounters udp_counters() const;
  int udp_links_up() const;

  // The names tables (tests).
  const dulo_core::NameTable &senders() const { return senders_; }
  // Takes `peer` off the lists that hold plain pointers to it (output to
  // flush, a channel with work); done before a peer is destroyed.
  void unlist(dulo_core::Endpoint &peer);
  const dulo_core::NameTable &types() const { return types_; }

 private:
  struct LocalHeader {
    dulo_int32 type;
    dulo_int32 sender;
    timeval time;
    dulo_uint32 length;
  };
  struct LogFilter {
    dulo_LOGFILTER filter;
    void *userdata;
  };

  dulo_int32 register_name(dulo_core::NameTable &table, dulo_int32 kind, std::string_view name);
  // Sends the announcement of a local name to every peer that should have it.
  void announce_to_peers(dulo_int32 kind, dulo_int32 id, const char *name);
  // A name only peers held is used by this side: it becomes local and is
  // announced.
  void make_local(dulo_core::NameTable &table, dulo_int32 kind, dulo_int32 id);
  void announce_all(dulo_core::Endpoint &peer);
  // Why a new peer from `label` is refused (caps), or null.
  const char *refusal_for(const std::string &label, std::string *why);
  // Cannot accept for want of descriptors: says so once and sheds one
  // waiting peer, so that the listening socket does not stay ready.
  void accept_failed(int error);
  // Over the output budget, drops the peers with the most waiting first;
  // now and then gives back queue memory a burst left behind.
  void enforce_output_budget();
  void trim_queues();
  void queue_local(dulo_int32 type, dulo_int32 sender, timeval time, dulo_uint32 length,
                   const char *payload);
  void dispatch_system(dulo_int32 type);
  void deliver_local();
  // True when the log filters let `p` into the logs.
  bool keep_in_log(const dulo_HANDLERPARAM &p);
  void log_incoming(dulo_core::LogWriter *a, dulo_core::LogWriter *b, const dulo_HANDLERPARAM &p);
  void open_peer_logs(dulo_core::Endpoint &peer);
  void grant_remote_logs(dulo_core::Endpoint &peer, std::string_view in, std::string_view out);
  std::string grant_remote_log(dulo_core::Endpoint &peer, std::string_view name,
                               std::unique_ptr<dulo_core::LogWriter> *slot);
  void remote_logs_granted(std::string_view in, std::string_view out);
  void send_remote_log_request(dulo_core::Endpoint &peer);
  // A server takes the remote-log directory when it starts listening.
  void open_remote_log_directory();
  int file_mainloop(const timeval *timeout);
  // Appends `frame_head` + `payload` to `peer`; drops the peer when its
  // pending output would pass the bound.
  void append_to(dulo_core::Endpoint &peer, const uint8_t *head, size_t head_len,
                 const char *payload, size_t payload_len);
  // The two halves of append_to for a caller that writes the bytes itself:
  // room for `total` more bytes in `peer`'s output (null when the peer is
  // dead or was dropped for it), then the bookkeeping once they are written.
  uint8_t *output_room(dulo_core::Endpoint &peer, size_t total);
  void appended(dulo_core::Endpoint &peer, size_t total);
  void flush_all();
  // Low-latency channels (connection_udp.cpp): a client's offer with its
  // greeting; a peer's offer (answered by a server); whether a message goes
  // on a link's channel; the datagrams a pass reads and sends; how long the
  // poll may wait for them.
  void offer_udp(dulo_core::Endpoint &peer);
  bool take_udp_offer(dulo_core::Endpoint &peer, const uint8_t *payload, dulo_uint32 length);
  bool udp_carries(dulo_int32 type, dulo_uint32 class_of_service);
  void read_udp(dulo_core::Endpoint &peer);
  // A peer whose channel has something to send (or to wait for) goes on
  // the list flush_udp works through.
  void list_udp(dulo_core::Endpoint &peer);
  // Adds a server peer's channel to the readiness set, its pointer marked
  // by the low bit.
  void watch_udp(dulo_core::Endpoint &peer);
  void flush_udp();
  double udp_wait_ms() const;
  // Up channels prove their round trip (probes due, closing dead ones); a
  // peer's notice that it closed its channel closes ours. close_udp puts
  // what the channel had queued on the stream, then (`tell`) the notice.
  void keep_udp_alive();
  bool take_udp_closed(dulo_core::Endpoint &peer);
  void close_udp(dulo_core::Endpoint &peer, bool tell);
  // A peer with output queued goes on the list flush_all works through.
  void list_output(dulo_core::Endpoint &peer);
  // Asks the readiness set for the peer's writability, or stops asking.
  void watch_output(dulo_core::Endpoint &peer, bool on);
  void poll_once(const timeval *timeout);
  // The server's wait: epoll over the listening socket and the peers.
  void wait_server(double wait_ms);
  void serve_peer(dulo_core::Endpoint &peer, bool readable, bool writable);
  void accept_peers();
  void reap_dead();
  void reap_sweep();
  void client_tick();
  // `up_ms`: how long the link that was lost had been attached.
  void client_lost(bool was_attached, double up_ms = 0);
  timeval now() const;

  Kind kind_;
  bool okay_ = true;
  int depth_ = 0;
  int attached_ = 0;
  size_t max_pending_ = size_t{16} << 20;
  dulo_Server_Limits limits_;
  int delivering_peer_ = 0;
  std::vector<dulo_core::Endpoint *> order_;  // reused by enforce_output_budget
  timeval next_trim_{0, 0};
  // Accepting: a spare descriptor given up to shed a waiting peer when the
  // process has no more; whether the failure and the refusals were said.
  int spare_fd_ = -1;
  bool accept_failing_ = false;
  timeval accept_resume_{0, 0};
  bool said_peer_cap_ = false;
  bool said_address_cap_ = false;

  dulo_core::NameTable senders_;
  dulo_core::NameTable types_;
  dulo_core::HandlerTable handlers_;
  dulo_core::ByteQueue local_;
  dulo_core::ByteQueue delivering_;

  std::vector<std::unique_ptr<dulo_core::Endpoint>> peers_;
  std::vector<pollfd> pollfds_;
  std::vector<size_t> udp_polled_;  // reused by poll_once
  std::vector<dulo_core::Endpoint *> udp_ready_;  // reused by wait_server
  // Peers with output queued (each once: Endpoint::output_listed); dead
  // ones leave it when reaped.
  std::vector<dulo_core::Endpoint *> with_output_;
  // The sends of a pass in which many peers have output go out together
  // (batch_send.h): opened when first needed; null for good where the system
  // cannot batch or the batch failed once.
  std::unique_ptr<dulo_core::BatchSend> batch_;
  bool batch_tried_ = false;
  void send_batched();
  // Drops since the last reap (Endpoint::set_drop_counter), and the
  // earliest greeting deadline of a peer that has not greeted (0: none).
  int drops_ = 0;
  timeval next_greeting_due_{0, 0};
  // A server's readiness set and the events one wait returns; whether the
  // listening socket is in it now (it rests after a failed accept).
  int epoll_fd_ = -1;
  std::vector<epoll_event> events_;
  bool listen_watched_ = false;
  int listen_fd_ = -1;
  std::string listen_label_;

  // Client state: the server's address, when the next attempt may start, and
  // the wait before the attempt after that.
  sockaddr_in server_{};
  sockaddr_in local_addr_{};
  bool have_local_ = false;
  std::string server_label_;
  timeval next_attempt_{0, 0};
  double retry_ms_ = 0;
  bool reported_unreachable_ = false;

  // Logs: the local ones (a server's incoming log lives in each peer, named
  // local_in_log_ + "-" + the peer's number), the remote ones a client asks
  // for, and the directory a server writes remote logs into.
  std::string local_in_log_;
  std::string local_out_log_;
  std::unique_ptr<dulo_core::LogWriter> in_log_;
  std::unique_ptr<dulo_core::LogWriter> out_log_;
  int peers_accepted_ = 0;
  std::vector<LogFilter> log_filters_;
  std::string remote_in_log_;
  std::string remote_out_log_;
  std::string remote_in_granted_;
  std::string remote_out_granted_;
  bool remote_answered_ = false;
  int remote_dir_fd_ = -1;
  int remote_logs_created_ = 0;

  std::unique_ptr<dulo_File_Connection> file_;

  // Low-latency channels: whether links of this connection offer them,
  // whether a fall-back was said, and for each local type id whether it
  // may travel there (-1 not known yet, 0 no, 1 yes).
  bool udp_wanted_ = false;
  bool said_udp_fallback_ = false;
  bool said_udp_lost_ = false;
  // When keep_udp_alive is due next (UdpChannel::clock_ms); -1: no channel up.
  double udp_alive_due_ms_ = -1;
  std::vector<int8_t> udp_types_;
  // Peers whose channel has work (each once: Endpoint::udp_listed); dead
  // ones leave it when reaped.
  std::vector<dulo_core::Endpoint *> udp_due_;
};

#endif
