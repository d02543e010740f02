/*
 * Implements one peer's side of a connection: a nonblocking socket read fills an input queue, then
 * a parser checks the greeting and walks the complete frames, and flush sends the output queue.
 * Announcement frames fill two tables that map remote ids to local ids. Later frames are
 * translated through those tables before the host's deliver is called. Unknown, system and skipped
 * entries are marked with negative values. Every error path goes through drop, which only marks
 * the peer dead. The destructor closes the socket, and resets it if drop asked to discard output.
 */
#include "foundation/diagnostics.h"
#include "core/endpoint.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/log_writer.h"
#include "core/wire_format.h"

namespace dulo_core {

namespace {

// Input is read into a queue of at least this much free room; a partial
// frame never exceeds kMaxFrame, so the queue stays below twice this size.
constexpr size_t kReadChunk = 128 * 1024;
// Reads per call, so that one busy peer does not starve the others.
constexpr int kReadsPerCall = 4;

}  // namespace

// The descriptor may be -1, and then the destructor leaves it alone.
Endpoint::Endpoint(int fd, std::string label) : fd_(fd), label_(std::move(label)) {}

Endpoint::~Endpoint() {
  if (fd_ < 0) return;
  // A linger of zero seconds makes close send a reset and throw away unsent data, so the system
  // does not keep holding it for a peer that does not read.
  if (reset_on_close_) {
    const linger abort_now{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort_now, sizeof abort_now);
  }
  close(fd_);
}

// Only the first drop prints, sets the reset flag and counts. Later calls only keep dead_ set,
// which is why repeated drops are harmless.
void Endpoint::drop(const char *reason, bool discard_output) {
  if (!dead_ && reason != nullptr) {
    dulo_diagnostic("dulo_Connection: peer %s %s\n", label_.c_str(), reason);
  }
  if (!dead_ && discard_output) reset_on_close_ = true;
  if (!dead_ && drop_counter_ != nullptr) ++*drop_counter_;
  dead_ = true;
}

int Endpoint::read_and_process(EndpointHost &host) {
  for (int i = 0; i < kReadsPerCall && !dead_; ++i) {
    // When less than a chunk is free at the tail, unread bytes are moved to the front first, so
    // reserve grows the queue only if compaction did not free enough.
    if (in_.tail_room() < kReadChunk) in_.compact();
    // Asks for the whole tail when it exceeds a chunk, otherwise exactly one chunk.
    const size_t room = in_.tail_room() < kReadChunk ? kReadChunk : in_.tail_room();
    uint8_t *space = in_.reserve(room);
    const ssize_t n = recv(fd_, space, room, MSG_DONTWAIT);
    if (n > 0) {
      in_.commit(static_cast<size_t>(n));
      if (process_input(host) != 0) return -1;
      // A short read means the socket holds nothing more for now, so the loop ends without another
      // recv.
      if (static_cast<size_t>(n) < room) break;
      continue;
    }
    // No data available, or an interrupted call, is not an error: the loop ends and the peer stays
    // alive.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
    // An end between frames is how peers leave: nothing to report.
    drop(in_.empty() ? nullptr : "closed the connection in the middle of a frame");
    return -1;
  }
  return dead_ ? -1 : 0;
}

// Negative ids and ids past the end of the table read as kUnknown; remote id 7 against a six-entry
// table gives kUnknown.
int32_t Endpoint::translate(const std::vector<int32_t> &table, int32_t remote_id) {
  if (remote_id < 0 || static_cast<size_t>(remote_id) >= table.size()) return kUnknown;
  return table[static_cast<size_t>(remote_id)];
}

bool Endpoint::local_ids(int32_t remote_type, int32_t remote_sender, int32_t *type,
                         int32_t *sender) const {
  *type = translate(types_, remote_type);
  *sender = translate(senders_, remote_sender);
  // Any negative entry (unknown, system type or skipped) makes the result false.
  return *type >= 0 && *sender >= 0;
}

int Endpoint::process_input(EndpointHost &host) {
  if (dead_) return -1;
  // No frame is parsed before the greeting is complete. An incomplete greeting returns 0 and
  // leaves its bytes queued for the next call.
  if (!greeted_) {
    const dulo_wire::Check g = dulo_wire::check_greeting(in_.data(), in_.size());
    if (g == dulo_wire::Check::kIncomplete) return 0;
    if (g == dulo_wire::Check::kBad) {
      char why[64];
      std::snprintf(why, sizeof why, "does not speak %s", dulo_wire::kVersionText);
      drop(why);
      return -1;
    }
    in_.consume(dulo_wire::kGreetingSize);
    greeted_ = true;
    // attached may drop the peer, so dead_ is checked again before any frame is read.
    host.attached(*this);
    if (dead_) return -1;
  }
  while (!dead_) {
    const uint8_t *p = in_.data();
    const size_t avail = in_.size();
    dulo_wire::FrameHeader h;
    const char *why = nullptr;
    const dulo_wire::Check c = dulo_wire::decode_header(p, avail, &h, &why);
    if (c == dulo_wire::Check::kBad) {
      char text[96];
      std::snprintf(text, sizeof text, "sent a malformed frame (%s); dropped", why);
      drop(text);
      return -1;
    }
    // A frame is taken only once all frame_length bytes are queued. Otherwise the partial frame
    // stays in the queue for a later call.
    if (c == dulo_wire::Check::kIncomplete || avail < h.frame_length) return 0;
    const uint8_t *payload = p + dulo_wire::kHeaderSize;
    // Negative types are control frames and are never translated.
    if (h.type < 0) {
      if (handle_control(host, h.type, payload, h.payload_length) != 0) return -1;
    } else {
      const int32_t type = translate(types_, h.type);
      const int32_t sender = translate(senders_, h.sender);
      // System types are refused here, on use; their announcement only marks the table entry.
      if (type == kSystemType) {
        drop("sent a system message; dropped");
        return -1;
      }
      if (type == kSkipped || sender == kSkipped) {
        // A name this side had no room for: nothing here can want it.
        in_.consume(h.frame_length);
        continue;
      }
      if (type < 0 || sender < 0) {
        char text[96];
        std::snprintf(text, sizeof text, "sent a message with unknown %s id %d; dropped",
                      type < 0 ? "type" : "sender", type < 0 ? h.type : h.sender);
        drop(text);
        return -1;
      }
      // The payload points into the input queue, so it is valid only until the consume below.
      host.deliver(*this, type, sender, timeval{h.sec, h.usec}, h.payload_length, payload);
    }
    in_.consume(h.frame_length);
  }
  // The loop ends only once the peer is dead.
  return -1;
}

int Endpoint::handle_control(EndpointHost &host, int32_t type, const uint8_t *payload,
                             uint32_t n) {
  // Name announcements are handled below. Any other control type must be at or above the lowest
  // control type and must not be -1.
  if (type != dulo_wire::kSenderName && type != dulo_wire::kTypeName) {
    if (type < dulo_wire::kLowestControlType || type == -1) {
      drop("sent a frame of an unknown control type; dropped");
      return -1;
    }
    // Log requests and replies go to the host; later kinds are skipped.
    if (!host.control(*this, type, payload, n)) {
      drop("sent a malformed control frame; dropped");
      return -1;
    }
    // The host's control handler may itself drop the peer, and this return reports that.
    return dead_ ? -1 : 0;
  }
  int32_t id = 0;
  std::string_view name;
  const char *why = nullptr;
  if (!dulo_wire::decode_announcement(payload, n, &id, &name, &why)) {
    char text[96];
    std::snprintf(text, sizeof text, "sent a malformed frame (%s); dropped", why);
    drop(text);
    return -1;
  }
  const bool is_sender = type == dulo_wire::kSenderName;
  std::vector<int32_t> &table = is_sender ? senders_ : types_;
  // The entry before this announcement, used below to refuse a different name for an id already
  // announced.
  const int32_t before = translate(table, id);
  int32_t local = host.name_from_peer(*this, is_sender, name);
  if (dead_) return -1;
  // No room keeps the stream alive: the id is marked skipped and its frames are consumed silently.
  // Any other negative result drops the peer.
  if (local == EndpointHost::kNameNoRoom) {
    local = kSkipped;
  } else if (local < 0) {
    drop("announced more names than this side can hold; dropped");
    return -1;
  }
  if (is_sender && local >= 0 && host.is_control_sender(local)) {
    drop("announced the connection's own control sender; dropped");
    return -1;
  }
  // A system type never comes from a peer: marked here, refused in frames.
  if (!is_sender && local >= 0 && host.is_system_type(local)) local = kSystemType;
  // Announcing the same name again yields the same local id and is accepted. Only a different
  // local id for a known remote id is refused.
  if (before != kUnknown && before != local) {
    drop("announced a second name for one id; dropped");
    return -1;
  }
  // Gaps are filled with kUnknown; announcing id 5 into an empty table gives six entries, five of
  // them unknown.
  if (static_cast<size_t>(id) >= table.size()) table.resize(static_cast<size_t>(id) + 1, kUnknown);
  table[static_cast<size_t>(id)] = local;
  return 0;
}

int Endpoint::flush() {
  if (dead_) return -1;
  // With no socket, or while a connect is pending, output simply stays queued.
  if (fd_ < 0 || connecting_) return 0;
  while (!out_.empty()) {
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; the send fails with an error instead.
    const ssize_t n = send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      out_.consume(static_cast<size_t>(n));
      blocked_ = false;
      continue;
    }
    // A full socket leaves the rest queued and marks the peer blocked, which is not an error.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      blocked_ = true;
      return 0;
    }
    if (n < 0 && errno == EINTR) continue;
    drop(nullptr);  // the peer went away; reading will see the same
    return -1;
  }
  return 0;
}

// result is either the bytes sent or a negated errno, so -EAGAIN means the socket was full. An
// interrupted send leaves sent_in_batch as it was.
int Endpoint::take_send_result(long result) {
  if (dead_) return -1;
  if (result > 0) {
    out_.consume(static_cast<size_t>(result));
    blocked_ = false;
    sent_in_batch = true;
    return 0;
  }
  if (result == -EAGAIN || result == -EWOULDBLOCK) {
    blocked_ = true;
    sent_in_batch = true;
    return 0;
  }
  if (result == -EINTR) return 0;
  drop(nullptr);  // the peer went away; reading will see the same
  return -1;
}

}  // namespace dulo_core
