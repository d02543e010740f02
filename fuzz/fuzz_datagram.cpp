// Feeds arbitrary datagrams to the receive path of a link's low-latency
// channel: the address and token checks, the datagram parser, the sequence
// window, and the delivery of each message in the peer's ids to a real
// connection's handlers (the peer announced a few names on its stream first).
//
// Input: one mode byte, then datagrams, each a 2-byte big-endian length and
// that many bytes (the last one takes what is left). Mode bit 0 writes the
// channel's own token into each datagram (the fuzzer cannot guess a random
// one); bit 1 sends every datagram from a foreign port; bit 2 also reads the
// first datagram as an offer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/connection.h"
#include "core/connection_impl.h"
#include "core/endpoint.h"
#include "core/udp_channel.h"
#include "core/udp_wire.h"
#include "foundation/diagnostics.h"

namespace {

int count_message(void *userdata, dulo_HANDLERPARAM p) {
  // Touch every payload byte, so that a bad length shows up under ASan.
  unsigned sum = 0;
  for (dulo_int32 i = 0; i < p.payload_len; ++i) sum += static_cast<unsigned char>(p.buffer[i]);
  *static_cast<unsigned *>(userdata) += sum + 1;
  return 0;
}

void no_diagnostics(void *, const char *) {}

struct Sink {
  dulo_ConnectionImpl *host;
  dulo_core::Endpoint *peer;
};

bool deliver(void *context, const dulo_udp::DatagramMessage &m) {
  Sink &s = *static_cast<Sink *>(context);
  int32_t type = 0, sender = 0;
  if (!s.peer->local_ids(m.header.type, m.header.sender, &type, &sender)) return false;
  s.host->deliver(*s.peer, type, sender, timeval{m.header.sec, m.header.usec},
                  m.header.payload_length, m.payload);
  return true;
}

// What the peer announced on its stream: types 0 ... 2 and sender 0.
std::vector<uint8_t> announcements() {
  std::vector<uint8_t> out;
  const char *const types[] = {"Tracker Pos/Quat", "Tracker Velocity", "Tracker Acceleration"};
  uint8_t frame[dulo_wire::announcement_size(dulo_wire::kMaxNameLength)];
  for (int i = 0; i < 3; ++i) {
    const size_t n = dulo_wire::encode_announcement(dulo_wire::kTypeName, i, types[i], frame);
    out.insert(out.end(), frame, frame + n);
  }
  const size_t n = dulo_wire::encode_announcement(dulo_wire::kSenderName, 0, "Tracker0", frame);
  out.insert(out.end(), frame, frame + n);
  return out;
}

// A socket on 127.0.0.1 that stands for the link's stream (the channel
// takes its local address from it).
int stream_stand_in() {
  static int fd = -1;
  if (fd >= 0) return fd;
  fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (std::getenv("DULO_FUZZ_VERBOSE") == nullptr) dulo_set_diagnostic_sink(no_diagnostics, nullptr);
  // A socket that reads coalesced datagrams for the whole run: the system
  // switches that path on with the first such socket and off with the last,
  // which is slow, and every input opens and closes a channel.
  const int keep = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  setsockopt(keep, SOL_UDP, UDP_GRO, &one, sizeof one);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  ++data;
  --size;
  dulo_Connection *c = dulo_create_server_connection("loopback:");
  unsigned seen = 0;
  c->register_handler(dulo_ANY_TYPE, count_message, &seen);
  dulo_ConnectionImpl *host = dulo_ConnectionImpl::of(c);
  {
    dulo_core::Endpoint peer(-1, "fuzz");
    peer.serial = 1;
    peer.skip_greeting();
    const std::vector<uint8_t> names = announcements();
    peer.input().append(names.data(), names.size());
    peer.process_input(*host);

    std::string why;
    std::unique_ptr<dulo_core::UdpChannel> channel =
        dulo_core::UdpChannel::open(stream_stand_in(), &why);
    if (channel != nullptr) {
      sockaddr_in from{};
      from.sin_family = AF_INET;
      from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      // The peer's port: one nobody listens on is fine (answers are lost).
      channel->set_peer(from, 9, 0x0123456789ABCDEFull);
      from.sin_port = htons((mode & 2) != 0 ? 10 : 9);
      Sink sink{host, &peer};
      size_t at = 0;
      bool first = true;
      std::vector<uint8_t> datagram;
      while (at < size) {
        size_t n = size - at;
        if (n >= 2) {
          const size_t length = static_cast<size_t>(data[at]) << 8 | data[at + 1];
          at += 2;
          n = length < size - at ? length : size - at;
        } else {
          at += n;
          n = 0;
        }
        datagram.assign(data + at, data + at + n);
        at += n;
        if ((mode & 4) != 0 && first) {
          uint16_t port = 0;
          uint64_t token = 0;
          const char *offer_why = nullptr;
          if (dulo_udp::decode_offer(datagram.data(), datagram.size(), &port, &token,
                                     &offer_why)) {
            seen += port + static_cast<unsigned>(token);
          }
        }
        first = false;
        if ((mode & 1) != 0 && datagram.size() >= 12) {
          uint8_t head[dulo_udp::kDatagramHeader];
          dulo_udp::encode_datagram_header(channel->token(), 0, head);
          std::copy(head + 4, head + 12, datagram.begin() + 4);
        }
        channel->take_datagram(datagram.data(), datagram.size(), from, deliver, &sink);
      }
    }
    // The connection forgets the peer before it goes (an answer may have
    // listed its output).
    host->unlist(peer);
  }
  c->mainloop();
  c->removeReference();
  (void)seen;
  return 0;
}
