// The datagram format and the sequence window: golden bytes, a table of
// malformed datagrams, and the window's verdicts and loss count.
#include "core/udp_wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using dulo_udp::SequenceWindow;
using Verdict = SequenceWindow::Verdict;

// Only the 16-byte header; add_message appends messages after it.
std::vector<uint8_t> datagram(uint64_t token, uint8_t flags) {
  std::vector<uint8_t> d(dulo_udp::kDatagramHeader);
  dulo_udp::encode_datagram_header(token, flags, d.data());
  return d;
}

// Every message carries sec 7, usec 8 and sender 3, so the reading test can check they come back.
void add_message(std::vector<uint8_t> *d, uint32_t sequence, int32_t type,
                 const std::string &payload) {
  const size_t at = d->size();
  // Resizing first lets the head be encoded in place at the old end, with the payload copied after
  // the 28-byte overhead.
  d->resize(at + dulo_udp::message_size(payload.size()));
  dulo_udp::encode_message_head(sequence, 7, 8, 3, type, static_cast<uint32_t>(payload.size()),
                                d->data() + at);
  std::copy(payload.begin(), payload.end(), d->begin() + at + dulo_udp::kMessageOverhead);
}

TEST(UdpWire, DatagramHeaderAndOfferHaveTheirFixedBytes) {
  const std::vector<uint8_t> d = datagram(0x0102030405060708ull, dulo_udp::kProbe);
  // Magic, the token's bytes high to low, flags 1 for kProbe, then three zero bytes.
  const std::vector<uint8_t> expected = {'d', 'u', 'l', 'U', 1, 2, 3, 4, 5, 6, 7, 8, 1, 0, 0, 0};
  EXPECT_EQ(expected, d);

  uint8_t offer[dulo_udp::kOfferFrame];
  dulo_udp::encode_offer(3884, 0xA1B2C3D4E5F60718ull, offer);
  dulo_wire::FrameHeader h;
  const char *why = nullptr;
  // The offer must first read as an ordinary stream frame with the offer's type and a 12-byte
  // payload.
  ASSERT_EQ(dulo_wire::Check::kOk, dulo_wire::decode_header(offer, sizeof offer, &h, &why));
  EXPECT_EQ(dulo_udp::kUdpOffer, h.type);
  EXPECT_EQ(dulo_udp::kOfferPayload, h.payload_length);
  uint16_t port = 0;
  uint64_t token = 0;
  ASSERT_TRUE(dulo_udp::decode_offer(offer + dulo_wire::kHeaderSize, h.payload_length, &port,
                                     &token, &why));
  EXPECT_EQ(3884, port);
  EXPECT_EQ(0xA1B2C3D4E5F60718ull, token);

  // The closed notice: a bare header of its control type.
  uint8_t closed[dulo_udp::kClosedFrame];
  dulo_udp::encode_closed(closed);
  // Frame length 24 (header only), zero time and sender, type -7 as FFFFFFF9, payload length 0.
  const std::vector<uint8_t> closed_expected = {0, 0, 0, 24, 0, 0, 0, 0, 0,    0,    0,    0,
                                                0, 0, 0, 0,  0xFF, 0xFF, 0xFF, 0xF9, 0, 0, 0, 0};
  EXPECT_EQ(closed_expected, std::vector<uint8_t>(closed, closed + sizeof closed));
}

TEST(UdpWire, OffersOutOfRangeAreRefused) {
  uint8_t offer[dulo_udp::kOfferFrame];
  uint16_t port = 0;
  uint64_t token = 0;
  const char *why = nullptr;
  dulo_udp::encode_offer(1, 5, offer);
  uint8_t *payload = offer + dulo_wire::kHeaderSize;
  // One byte short of 12 is refused; ports 0 and 65536 below are refused because the field holds
  // 32 bits.
  EXPECT_FALSE(dulo_udp::decode_offer(payload, dulo_udp::kOfferPayload - 1, &port, &token, &why));
  dulo_wire::put_u32(payload, 0);
  EXPECT_FALSE(dulo_udp::decode_offer(payload, dulo_udp::kOfferPayload, &port, &token, &why));
  dulo_wire::put_u32(payload, 65536);
  EXPECT_FALSE(dulo_udp::decode_offer(payload, dulo_udp::kOfferPayload, &port, &token, &why));
  // A longer offer (a later version's) is read for what this one knows.
  dulo_wire::put_u32(payload, 65535);
  // Passing 20 bytes as the length: decode_offer reads only its first 12.
  EXPECT_TRUE(dulo_udp::decode_offer(payload, dulo_udp::kOfferPayload + 8, &port, &token, &why));
  EXPECT_EQ(65535, port);
}

TEST(UdpWire, MessagesAreReadBackInOrder) {
  std::vector<uint8_t> d = datagram(9, 0);
  add_message(&d, 41, 2, "pose-one");
  // An empty payload still makes a valid 28-byte message.
  add_message(&d, 42, 5, "");
  add_message(&d, 43, 2, std::string(200, 'x'));
  dulo_udp::DatagramHeader h;
  const char *why = nullptr;
  ASSERT_TRUE(dulo_udp::decode_datagram_header(d.data(), d.size(), &h, &why));
  EXPECT_EQ(9u, h.token);
  size_t at = dulo_udp::kDatagramHeader;
  dulo_udp::DatagramMessage m;
  std::vector<uint32_t> sequences;
  std::vector<std::string> payloads;
  // The loop stops at kIncomplete, and the offset equal to the size shows no byte was left unread.
  while (dulo_udp::next_message(d.data(), d.size(), &at, &m, &why) == dulo_wire::Check::kOk) {
    sequences.push_back(m.sequence);
    payloads.emplace_back(reinterpret_cast<const char *>(m.payload), m.header.payload_length);
    EXPECT_EQ(3, m.header.sender);
    EXPECT_EQ(7, m.header.sec);
  }
  EXPECT_EQ((std::vector<uint32_t>{41, 42, 43}), sequences);
  EXPECT_EQ((std::vector<std::string>{"pose-one", "", std::string(200, 'x')}), payloads);
  EXPECT_EQ(d.size(), at);
}

TEST(UdpWire, MalformedDatagramsAreRefusedWithoutReadingPastThem) {
  struct Case {
    const char *what;
    std::vector<uint8_t> bytes;
    // Cases whose header passes must then fail on a message, never by reading past the buffer.
    bool header_ok;  // the header passes; a message does not
  };
  std::vector<Case> cases;
  cases.push_back({"short", {'d', 'u', 'l', 'U', 0, 0}, false});
  std::vector<uint8_t> magic = datagram(1, 0);
  magic[3] = 'X';
  cases.push_back({"magic", magic, false});
  std::vector<uint8_t> flags = datagram(1, 0);
  flags[12] = 4;
  cases.push_back({"unknown flag", flags, false});
  std::vector<uint8_t> zero = datagram(1, 0);
  zero[14] = 1;
  cases.push_back({"reserved byte", zero, false});
  std::vector<uint8_t> probe = datagram(1, dulo_udp::kProbe);
  add_message(&probe, 1, 1, "x");
  cases.push_back({"probe with messages", probe, false});
  // 1201 bytes: refused on length before the magic is looked at.
  cases.push_back({"too long", std::vector<uint8_t>(dulo_udp::kMaxDatagram + 1, 0), false});
  std::vector<uint8_t> cut = datagram(1, 0);
  add_message(&cut, 1, 1, "abcdef");
  // Dropping the last payload byte leaves the frame length one past the end.
  cut.resize(cut.size() - 1);
  cases.push_back({"message cut", cut, true});
  std::vector<uint8_t> tail = datagram(1, 0);
  add_message(&tail, 1, 1, "abc");
  // One extra byte after a whole message is fewer than 28, so the next read reports the message
  // cut short.
  tail.push_back(0);
  cases.push_back({"stray byte", tail, true});
  std::vector<uint8_t> control = datagram(1, 0);
  // A stream control type, which a datagram must not carry.
  add_message(&control, 1, dulo_wire::kSenderName, "abcde");
  cases.push_back({"control frame", control, true});
  std::vector<uint8_t> lying = datagram(1, 0);
  add_message(&lying, 1, 1, "abc");
  // Datagram header 16, sequence 4 and header offset 20 reach the payload-length field; 4
  // disagrees with the 3 bytes the frame holds.
  dulo_wire::put_u32(lying.data() + dulo_udp::kDatagramHeader + 4 + 20, 4);  // payload length
  cases.push_back({"lengths disagree", lying, true});
  std::vector<uint8_t> huge = datagram(1, 0);
  add_message(&huge, 1, 1, "abc");
  // Both lengths agree with each other but claim 60000 payload bytes in a 47-byte datagram.
  dulo_wire::put_u32(huge.data() + dulo_udp::kDatagramHeader + 4, 24 + 60000);
  dulo_wire::put_u32(huge.data() + dulo_udp::kDatagramHeader + 4 + 20, 60000);
  cases.push_back({"frame past the end", huge, true});

  for (const Case &c : cases) {
    dulo_udp::DatagramHeader h;
    const char *why = nullptr;
    const bool ok = dulo_udp::decode_datagram_header(c.bytes.data(), c.bytes.size(), &h, &why);
    EXPECT_EQ(c.header_ok, ok) << c.what;
    if (!ok) {
      EXPECT_NE(nullptr, why) << c.what;
      continue;
    }
    size_t at = dulo_udp::kDatagramHeader;
    dulo_udp::DatagramMessage m;
    dulo_wire::Check last;
    // Each kOk payload must end inside the buffer, and the run must end in kBad, not kIncomplete.
    do {
      last = dulo_udp::next_message(c.bytes.data(), c.bytes.size(), &at, &m, &why);
      if (last == dulo_wire::Check::kOk) {
        EXPECT_LE(m.payload + m.header.payload_length, c.bytes.data() + c.bytes.size()) << c.what;
      }
    } while (last == dulo_wire::Check::kOk);
    EXPECT_EQ(dulo_wire::Check::kBad, last) << c.what;
  }
}

TEST(SequenceWindow, SortsNumbersIntoNewLateDuplicateAndStale) {
  struct Step {
    uint32_t sequence;
    Verdict verdict;
  };
  // After 1128 (104 + kWindow) arrives, the window holds 105 to 1128: 104 is stale, and 105, never
  // seen, is late.
  const std::vector<Step> steps = {
      {100, Verdict::kNew},       {101, Verdict::kNew},
      {101, Verdict::kDuplicate},  // an exact repeat
      {104, Verdict::kNew},        // 102 and 103 missing for now
      {102, Verdict::kLate},       // a reordered one, or a copy of a lost one
      {102, Verdict::kDuplicate},  // and its copy
      {99, Verdict::kStale},       // before the first number seen
      {104 + SequenceWindow::kWindow, Verdict::kNew},
      {104, Verdict::kStale},      // fell out of the window
      {105, Verdict::kLate},       // the oldest number the window still holds
  };
  SequenceWindow w;
  for (size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(steps[i].verdict, w.accept(steps[i].sequence)) << "step " << i;
  }
}

TEST(SequenceWindow, CountsAsLostWhatLeavesTheWindowUnseen) {
  SequenceWindow w;
  // Numbers ending in 3 never come; each 7 and 8 pair arrives swapped, which must count as late,
  // not lost.
  for (uint32_t s = 0; s < 3000; ++s) {
    if (s % 10 == 3) continue;  // every tenth lost
    if (s % 10 == 7) {
      w.accept(s + 1);  // and the one after 7 comes first
      w.accept(s);
      ++s;
      continue;
    }
    w.accept(s);
  }
  // Numbers up to 3000 - kWindow have left the window: one in ten of them.
  const uint64_t left = 3000 - SequenceWindow::kWindow;
  // 1976 numbers have left the window and about one in ten of them ended in 3; the tolerance of 1
  // covers where the count is cut.
  EXPECT_NEAR(static_cast<double>(left) / 10, static_cast<double>(w.lost()), 1.0);
  // A jump far ahead counts everything skipped.
  SequenceWindow jump;
  jump.accept(0);
  jump.accept(10 * SequenceWindow::kWindow);
  // 10239 numbers skipped, less the 1023 still inside the window, gives 9216 lost.
  EXPECT_EQ(10 * SequenceWindow::kWindow - 1 - (SequenceWindow::kWindow - 1), jump.lost());
}

TEST(SequenceWindow, WrapsAroundTheTopOfTheNumbers) {
  SequenceWindow w;
  // Across the wrap 0 is within the window and late, while 0xFFFFFFF0 comes before the first
  // number 0xFFFFFFFE and is stale.
  EXPECT_EQ(Verdict::kNew, w.accept(0xFFFFFFFEu));
  EXPECT_EQ(Verdict::kNew, w.accept(0xFFFFFFFFu));
  EXPECT_EQ(Verdict::kNew, w.accept(1));  // 0 skipped
  EXPECT_EQ(Verdict::kLate, w.accept(0));
  EXPECT_EQ(Verdict::kDuplicate, w.accept(0xFFFFFFFFu));
  EXPECT_EQ(Verdict::kStale, w.accept(0xFFFFFFF0u));
}

}  // namespace
