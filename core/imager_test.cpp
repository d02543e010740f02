// Imagers: golden description and region bytes, region decoding against the
// payload and the description (strides, inverted rows, edges, truncation),
// and a server and client exchanging frames over loopback and TCP.
#include "core/imager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/device_test_support.h"

using dulo_devtest::be32;
using dulo_devtest::Bench;
using dulo_devtest::ExactBytes;
using dulo_devtest::Transport;

namespace {

// Returns the two big-endian bytes of the low 16 bits of v, high byte first, so 0x0105 gives 0x01
// then 0x05; used for uint16 region values and the discarded-frames payload.
std::string be16(unsigned v) {
  return std::string{static_cast<char>((v >> 8) & 0xff), static_cast<char>(v & 0xff)};
}

// Builds the 28-byte region header as seven big-endian int32 in wire order (channel, cMin, cMax,
// rMin, rMax, dMin, dMax); depth defaults to the single slice 0..0.
std::string region_header(int chan, int cMin, int cMax, int rMin, int rMax, int dMin = 0,
                          int dMax = 0) {
  return be32(chan) + be32(cMin) + be32(cMax) + be32(rMin) + be32(rMax) + be32(dMin) + be32(dMax);
}

// Every test channel gets units "counts", range 0..255, scale 2 and offset 0.5, which the golden
// bytes below depend on; strcpy needs name shorter than dulo_IMAGER_NAME_LEN including its NUL.
dulo_Imager_Channel make_channel(const char *name, dulo_int32 type) {
  dulo_Imager_Channel ch;
  std::strcpy(ch.name, name);
  std::strcpy(ch.units, "counts");
  ch.minVal = 0;
  ch.maxVal = 255;
  ch.scale = 2;
  ch.offset = 0.5f;
  ch.d_compression = type;
  return ch;
}

TEST(ImagerWire, DescriptionBytes) {
  char buf[dulo_IMAGER_MAX_DESCRIPTION];
  const dulo_Imager_Channel ch = make_channel("Slope", dulo_IMAGER_VALTYPE_UINT8);
  const dulo_int32 len = dulo_encode_imager_description(buf, 256, 128, 1, 1, &ch);
  // A 16-byte header plus one 220-byte channel record.
  ASSERT_EQ(len, 16 + 220);
  // The first 36 bytes are the header and the record's five numeric fields; the name field starts
  // right after them.
  EXPECT_EQ(dulo_devtest::hex(buf, 36),
            "00 00 01 00 00 00 00 80 00 00 00 01 00 00 00 01 "  // 256 x 128 x 1, one channel
            "00 00 00 00 43 7f 00 00 40 00 00 00 3f 00 00 00 "  // 0, 255, 2, 0.5
            "00 00 00 01");                                     // unsigned8bit
  // The name field occupies bytes 36..135 and units start 100 bytes later at 136.
  EXPECT_EQ(std::string(buf + 36), "Slope");
  EXPECT_EQ(std::string(buf + 136), "counts");
  // The last byte of the 100-byte name field must be NUL padding.
  EXPECT_EQ(buf[36 + 99], '\0');

  dulo_int32 cols, rows, depth, count;
  dulo_Imager_Channel out[dulo_IMAGER_MAX_CHANNELS];
  ASSERT_EQ(dulo_decode_imager_description(buf, len, &cols, &rows, &depth, &count, out), 0);
  EXPECT_EQ(cols, 256);
  EXPECT_EQ(rows, 128);
  EXPECT_EQ(depth, 1);
  ASSERT_EQ(count, 1);
  EXPECT_STREQ(out[0].name, "Slope");
  EXPECT_STREQ(out[0].units, "counts");
  EXPECT_EQ(out[0].scale, 2.0f);
  EXPECT_EQ(out[0].d_compression, dulo_IMAGER_VALTYPE_UINT8);

  // A count of 65 and a negative column count are both refused with -1.
  EXPECT_EQ(dulo_encode_imager_description(buf, 1, 1, 1, dulo_IMAGER_MAX_CHANNELS + 1, &ch), -1);
  EXPECT_EQ(dulo_encode_imager_description(buf, -1, 1, 1, 0, &ch), -1);
}

TEST(ImagerWire, DescriptionDecoderRefusesWhatItCannotHold) {
  char buf[dulo_IMAGER_MAX_DESCRIPTION];
  const dulo_Imager_Channel ch = make_channel("a", dulo_IMAGER_VALTYPE_UINT16);
  const dulo_int32 len = dulo_encode_imager_description(buf, 4, 4, 1, 1, &ch);
  const std::string good(buf, static_cast<size_t>(len));
  struct Case {
    const char *what;
    std::string payload;
    bool ok;
  };
  // "header only, count 1" claims a channel record that is absent and must fail, while "count 0"
  // with only the 16-byte header is a complete description.
  const Case cases[] = {
      {"whole", good, true},
      {"one byte short", good.substr(0, good.size() - 1), false},
      {"header only, count 1", good.substr(0, 16), false},
      {"header short", good.substr(0, 15), false},
      {"count 65", be32(4) + be32(4) + be32(1) + be32(65), false},
      {"negative count", be32(4) + be32(4) + be32(1) + be32(-1), false},
      {"negative size", be32(-4) + be32(4) + be32(1) + be32(0), false},
      {"count 0", be32(4) + be32(4) + be32(1) + be32(0), true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const ExactBytes bytes(c.payload);
    dulo_int32 cols, rows, depth, count;
    dulo_Imager_Channel out[dulo_IMAGER_MAX_CHANNELS];
    EXPECT_EQ(dulo_decode_imager_description(bytes.data(), bytes.len(), &cols, &rows, &depth,
                                             &count, out) == 0,
              c.ok);
  }
}

TEST(ImagerWire, ChannelNamesWithoutNulAreCut) {
  // Header for a 1 x 1 x 1 image with one channel, then 20 zero bytes for the five numeric fields
  // of its record.
  std::string payload = be32(1) + be32(1) + be32(1) + be32(1) + std::string(20, '\0');
  payload += std::string(200, 'x');  // name and units with no NUL at all
  const ExactBytes bytes(payload);
  dulo_int32 cols, rows, depth, count;
  dulo_Imager_Channel out[dulo_IMAGER_MAX_CHANNELS];
  ASSERT_EQ(dulo_decode_imager_description(bytes.data(), bytes.len(), &cols, &rows, &depth,
                                           &count, out),
            0);
  // With 100 'x' bytes and no NUL, the decoder must keep 99 of them and terminate, so each string
  // ends up 99 characters long.
  EXPECT_EQ(std::strlen(out[0].name), 99u);
  EXPECT_EQ(std::strlen(out[0].units), 99u);
}

TEST(ImagerWire, SmallMessages) {
  char buf[dulo_IMAGER_FRAME_PAYLOAD];
  // Extent columns 0..255, rows 1..2, depth 0..0; the decoder then refuses one byte less than the
  // 24 it needs.
  ASSERT_EQ(dulo_encode_imager_frame(buf, {0, 255, 1, 2, 0, 0}), 24);
  EXPECT_EQ(std::string(buf, 24), be32(0) + be32(255) + be32(1) + be32(2) + be32(0) + be32(0));
  dulo_Imager_Extent e;
  EXPECT_EQ(dulo_decode_imager_frame(buf, 23, &e), -1);
  // 65535, the largest uint16, must round-trip through the 2-byte payload.
  ASSERT_EQ(dulo_encode_imager_discarded(buf, 65535), 2);
  EXPECT_EQ(std::string(buf, 2), be16(65535));
  dulo_uint16 count = 0;
  EXPECT_EQ(dulo_decode_imager_discarded(buf, 1, &count), -1);
  ASSERT_EQ(dulo_decode_imager_discarded(buf, 2, &count), 0);
  EXPECT_EQ(count, 65535);
  // Throttle -1 means no limit and is sent as a plain big-endian int32.
  ASSERT_EQ(dulo_encode_imager_throttle(buf, -1), 4);
  EXPECT_EQ(std::string(buf, 4), be32(-1));
}

TEST(ImagerRegion, DecoderChecksTheExtentAgainstThePayload) {
  struct Case {
    const char *what;
    std::string payload;
    dulo_int32 type;
    bool ok;
  };
  // Columns 1..2, rows 3..4, depth 0..0 give 2 * 2 * 1 = 4 values, so a valid payload is 28 + 4
  // bytes for u8, 28 + 8 for u16 and 28 + 16 for f32.
  const std::string two_by_two = region_header(0, 1, 2, 3, 4);
  // In "huge extent" each axis spans 0x7fffffff values; their product far exceeds both int32 and
  // the 2-byte payload, and the decoder is expected to refuse it rather than accept an overflowed
  // count.
  const Case cases[] = {
      {"2x2 u8", two_by_two + "abcd", dulo_IMAGER_VALTYPE_UINT8, true},
      {"2x2 u8, one value short", two_by_two + "abc", dulo_IMAGER_VALTYPE_UINT8, false},
      {"2x2 u8, one value over", two_by_two + "abcde", dulo_IMAGER_VALTYPE_UINT8, false},
      {"2x2 u16", two_by_two + std::string(8, 'x'), dulo_IMAGER_VALTYPE_UINT16, true},
      {"2x2 u16 with u8 bytes", two_by_two + "abcd", dulo_IMAGER_VALTYPE_UINT16, false},
      {"2x2 f32", two_by_two + std::string(16, 'x'), dulo_IMAGER_VALTYPE_FLOAT32, true},
      {"header short", two_by_two.substr(0, 27), dulo_IMAGER_VALTYPE_UINT8, false},
      {"min above max", region_header(0, 2, 1, 0, 0), dulo_IMAGER_VALTYPE_UINT8, false},
      {"negative column", region_header(0, -1, 0, 0, 0) + "ab", dulo_IMAGER_VALTYPE_UINT8, false},
      {"negative channel", region_header(-1, 0, 0, 0, 0) + "a", dulo_IMAGER_VALTYPE_UINT8, false},
      {"huge extent", region_header(0, 0, 0x7ffffffe, 0, 0x7ffffffe, 0, 0x7ffffffe) + "ab",
       dulo_IMAGER_VALTYPE_UINT8, false},
      {"unknown type", two_by_two + "abcd", dulo_IMAGER_VALTYPE_UNKNOWN, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const ExactBytes bytes(c.payload);
    dulo_Imager_Region r;
    EXPECT_EQ(dulo_decode_imager_region(bytes.data(), bytes.len(), c.type, &r) == 0, c.ok);
  }
}

TEST(ImagerRegion, FitsChecksChannelAndExtentAgainstTheDescription) {
  dulo_Imager_Region r;
  r.d_chanIndex = 0;
  r.d_cMin = 0;
  r.d_cMax = 255;
  r.d_rMin = 10;
  r.d_rMax = 127;
  r.d_dMin = r.d_dMax = 0;
  // Column 255 needs at least 256 columns, row 127 at least 128 rows, and depth 0 and channel 0
  // need at least one of each, so shrinking any one limit by one fails.
  EXPECT_TRUE(dulo_imager_region_fits(r, 256, 128, 1, 1));
  EXPECT_FALSE(dulo_imager_region_fits(r, 255, 128, 1, 1));  // last column outside
  EXPECT_FALSE(dulo_imager_region_fits(r, 256, 127, 1, 1));  // last row outside
  EXPECT_FALSE(dulo_imager_region_fits(r, 256, 128, 0, 1));  // no depth
  EXPECT_FALSE(dulo_imager_region_fits(r, 256, 128, 1, 0));  // no channel
}

TEST(ImagerRegion, PixelsAndStridedDecoding) {
  // A 3 x 2 region at columns 1..3, rows 4..5 of 16-bit values 0x0100 + i.
  std::string payload = region_header(0, 1, 3, 4, 5);
  for (unsigned i = 0; i < 6; ++i) payload += be16(0x100 + i);
  const ExactBytes bytes(payload);
  dulo_Imager_Region r;
  // Values are stored columns fastest, so (c, r) is at (r - 4) * 3 + (c - 1): (1, 4) is index 0
  // and (3, 5) is index 5, giving 0x100 and 0x105.
  ASSERT_EQ(dulo_decode_imager_region(bytes.data(), bytes.len(), dulo_IMAGER_VALTYPE_UINT16, &r),
            0);
  EXPECT_EQ(r.getNumValues(), 6);
  dulo_uint16 v = 0;
  ASSERT_TRUE(r.read_unscaled_pixel(1, 4, v));
  EXPECT_EQ(v, 0x100);
  ASSERT_TRUE(r.read_unscaled_pixel(3, 5, v));
  EXPECT_EQ(v, 0x105);
  EXPECT_FALSE(r.read_unscaled_pixel(0, 4, v));  // left of the region
  EXPECT_FALSE(r.read_unscaled_pixel(3, 6, v));  // below it
  dulo_uint8 small;
  // A 16-bit region cannot be read into an 8-bit destination.
  EXPECT_FALSE(r.read_unscaled_pixel(1, 4, small));  // another value type

  // Into an image 4 columns wide, 6 rows high, rows as given and inverted.
  std::vector<dulo_uint16> image(24, 0);
  // colStride 1, rowStride 4 and depthStride 0 put (c, r) at r * 4 + c: (1, 4) lands on 17 and (3,
  // 5) on 23, the last of 24 elements.
  ASSERT_TRUE(r.decode_unscaled_region_using_base_pointer(image.data(), 1, 4, 0, image.size()));
  EXPECT_EQ(image[4 * 4 + 1], 0x100);
  EXPECT_EQ(image[5 * 4 + 3], 0x105);
  std::vector<dulo_uint16> inverted(24, 0);
  // With nRows 6 and inverted rows, r' = 6 - 1 - r, so row 4 goes to row 1 and row 5 to row 0.
  ASSERT_TRUE(r.decode_unscaled_region_using_base_pointer(inverted.data(), 1, 4, 0,
                                                          inverted.size(), 6, true));
  EXPECT_EQ(inverted[1 * 4 + 1], 0x100);  // row 4 of 6 lands on row 1
  EXPECT_EQ(inverted[0 * 4 + 3], 0x105);

  // Column-major, stride 6 per column: the region's far corner is (3, 5).
  std::vector<dulo_uint16> columns(24, 0);
  // Column-major: (c, r) goes to c * 6 + r, so (3, 5) lands on 23.
  ASSERT_TRUE(r.decode_unscaled_region_using_base_pointer(columns.data(), 6, 1, 0,
                                                          columns.size()));
  EXPECT_EQ(columns[3 * 6 + 5], 0x105);

  // A destination one element too small is refused untouched.
  std::vector<dulo_uint16> small_image(23, 7);
  EXPECT_FALSE(r.decode_unscaled_region_using_base_pointer(small_image.data(), 1, 4, 0,
                                                           small_image.size()));
  EXPECT_EQ(small_image, std::vector<dulo_uint16>(23, 7));
  // Inverted rows need the image's row count to cover the region.
  EXPECT_FALSE(r.decode_unscaled_region_using_base_pointer(image.data(), 1, 4, 0, image.size(),
                                                           5, true));
}

// Collects what the client's handlers receive, for checks after the link has run.
struct Seen {
  int descriptions = 0;
  std::vector<std::vector<dulo_uint8>> rows;  // values of each region received
  std::vector<int> begins, ends;
  std::vector<dulo_uint16> discarded;
};

void on_description(void *u, const timeval) { ++static_cast<Seen *>(u)->descriptions; }
// Reads each pixel of the extent as uint8, rows outer and columns inner; failed reads are skipped,
// so a region of another value type yields an empty vector.
void on_region(void *u, const _dulo_IMAGERREGIONCB info) {
  std::vector<dulo_uint8> values;
  const dulo_Imager_Region *r = info.region;
  for (int row = r->d_rMin; row <= r->d_rMax; ++row) {
    for (int c = r->d_cMin; c <= r->d_cMax; ++c) {
      dulo_uint8 v;
      if (r->read_unscaled_pixel(c, row, v)) values.push_back(v);
    }
  }
  static_cast<Seen *>(u)->rows.push_back(values);
}
void on_begin(void *u, const _dulo_IMAGERBEGINFRAMECB info) {
  // Only rMax is kept, which is enough to tell frames of different heights apart.
  static_cast<Seen *>(u)->begins.push_back(info.rMax);
}
void on_end(void *u, const _dulo_IMAGERENDFRAMECB info) {
  static_cast<Seen *>(u)->ends.push_back(info.rMax);
}
void on_discarded(void *u, const _dulo_IMAGERDISCARDEDFRAMESCB info) {
  static_cast<Seen *>(u)->discarded.push_back(info.count);
}

// Runs the link test once per Transport listed in kTransports.
class ImagerLink : public ::testing::TestWithParam<Transport> {};

TEST_P(ImagerLink, ClientLearnsTheDescriptionAndReceivesFrames) {
  Bench bench(GetParam());
  // The server describes a 4 x 3 x 1 image and a single 8-bit channel, which is index 0.
  dulo_Imager_Server server("Cam0", bench.server(), 4, 3, 1);
  ASSERT_EQ(server.add_channel("Slope", "", dulo_IMAGER_VALTYPE_UINT8, 0, 255), 0);
  dulo_Imager_Remote client(bench.client_name("Cam0").c_str(), bench.client_connection());
  Seen seen;
  client.register_description_handler(&seen, on_description);
  client.register_region_handler(&seen, on_region);
  client.register_begin_frame_handler(&seen, on_begin);
  client.register_end_frame_handler(&seen, on_end);
  client.register_discarded_frames_handler(&seen, on_discarded);
  // The client's ping brings the description.
  ASSERT_TRUE(bench.run_until([&] { return seen.descriptions > 0; }, {&server, &client}));
  EXPECT_EQ(client.nCols(), 4);
  EXPECT_EQ(client.nRows(), 3);
  ASSERT_EQ(client.nChannels(), 1);
  EXPECT_STREQ(client.channel(0)->name, "Slope");

  // Every other value of a 2-strided source, rows 1..2.
  std::vector<dulo_uint8> source(2 * 4 * 3);
  // Source element i holds value i, so decoded values show which index was read.
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<dulo_uint8>(i);
  ASSERT_TRUE(server.send_begin_frame(0, 3, 0, 2));
  // colStride 2 and rowStride 8 read (c, r) at 2c + 8r: row 1 yields 8, 10, 12, 14 and row 2
  // yields 16, 18, 20, 22; the highest index, 22, fits within 24 elements.
  ASSERT_TRUE(server.send_region_using_base_pointer(0, 0, 3, 1, 2, source.data(), 2, 8));
  ASSERT_TRUE(server.send_discarded_frames(7));
  ASSERT_TRUE(server.send_end_frame(0, 3, 0, 2));
  // Waits only for the end frame; the checks after it expect the region and discarded messages,
  // sent earlier, to have arrived already.
  ASSERT_TRUE(bench.run_until([&] { return !seen.ends.empty(); }, {&server, &client}));
  ASSERT_EQ(seen.rows.size(), 1u);
  EXPECT_EQ(seen.rows[0], (std::vector<dulo_uint8>{8, 10, 12, 14, 16, 18, 20, 22}));
  EXPECT_EQ(seen.begins, std::vector<int>{2});
  EXPECT_EQ(seen.discarded, std::vector<dulo_uint16>{7});
}

INSTANTIATE_TEST_SUITE_P(Transports, ImagerLink, kTransports, dulo_devtest::transport_param_name);

TEST(ImagerServer, RefusesRegionsItCannotSend) {
  Bench bench(Transport::kLoopback);
  dulo_Imager_Server server("Cam0", bench.server(), 256, 256, 1);
  ASSERT_EQ(server.add_channel("Slope", "", dulo_IMAGER_VALTYPE_UINT8, 0, 255), 0);
  ASSERT_EQ(server.add_channel("Depth", "", dulo_IMAGER_VALTYPE_UINT16, 0, 65535), 1);
  std::vector<dulo_uint8> image(256 * 256);
  std::vector<dulo_uint16> wide(256 * 256);
  // 249 rows of 256 one-byte values (63,744 bytes) fit one message, while 250 rows (64,000) do
  // not, so dulo_IMAGER_MAX_REGION_BYTES lies between them.
  EXPECT_TRUE(server.send_region_using_base_pointer(0, 0, 255, 0, 248, image.data(), 1, 256));
  EXPECT_FALSE(server.send_region_using_base_pointer(0, 0, 255, 0, 249, image.data(), 1, 256))
      << "one value more than a message holds";
  EXPECT_FALSE(server.send_region_using_base_pointer(0, 0, 256, 0, 0, image.data(), 1, 256))
      << "a column outside the image";
  // Only channels 0 and 1 exist at this point.
  EXPECT_FALSE(server.send_region_using_base_pointer(2, 0, 1, 0, 0, image.data(), 1, 256))
      << "no such channel";
  // The channel's 16-bit type needs uint16 data; the same region sent from `wide` succeeds.
  EXPECT_FALSE(server.send_region_using_base_pointer(1, 0, 1, 0, 0, image.data(), 1, 256))
      << "8-bit values for a 16-bit channel";
  EXPECT_TRUE(server.send_region_using_base_pointer(1, 0, 1, 0, 0, wide.data(), 1, 256));
  // Fills channels 2..63, so 64 exist and the next add must fail.
  for (int i = 2; i < dulo_IMAGER_MAX_CHANNELS; ++i) {
    ASSERT_EQ(server.add_channel("c", "", dulo_IMAGER_VALTYPE_UINT8), i);
  }
  EXPECT_EQ(server.add_channel("one too many", "", dulo_IMAGER_VALTYPE_UINT8), -1);
  EXPECT_EQ(server.add_channel("unknown type", "", dulo_IMAGER_VALTYPE_UNKNOWN), -1);
}

TEST(ImagerRemote, DropsRegionsOutsideTheDescription) {
  Bench bench(Transport::kLoopback);
  dulo_Imager_Server server("Cam0", bench.server(), 2, 2, 1);
  ASSERT_EQ(server.add_channel("Slope", "", dulo_IMAGER_VALTYPE_UINT8, 0, 255), 0);
  // The client shares the server's connection, so its pings and the hand-packed messages below
  // reach it without another transport.
  dulo_Imager_Remote client("Cam0@localhost", bench.server());
  Seen seen;
  client.register_description_handler(&seen, on_description);
  client.register_region_handler(&seen, on_region);
  ASSERT_TRUE(bench.run_until([&] { return seen.descriptions > 0; }, {&server, &client}));
  // Hand-made regions: one inside, one past the last row, one of channel 1,
  // one whose payload is a byte short.
  const std::string inside = region_header(0, 0, 1, 1, 1) + "ab";
  const std::string below = region_header(0, 0, 1, 2, 2) + "ab";
  const std::string channel1 = region_header(1, 0, 1, 0, 0) + "ab";
  const std::string short_one = region_header(0, 0, 1, 0, 0) + "a";
  // pack_raw sends payloads without the server's checks, so the client's own filtering is what is
  // being exercised; the valid region goes last.
  for (const std::string *p : {&below, &channel1, &short_one, &inside}) {
    ASSERT_EQ(dulo_devtest::pack_raw(bench.server(), dulo_IMAGER_REGIONU8_NAME, "Cam0", *p), 0);
  }
  // Runs for a fixed span instead of a condition because dropped regions reach no handler.
  bench.run_for(50, {&server, &client});
  ASSERT_EQ(seen.rows.size(), 1u);
  // Row 1, columns 0..1 of `inside` carry 'a' and 'b'.
  EXPECT_EQ(seen.rows[0], (std::vector<dulo_uint8>{'a', 'b'}));
}

}  // namespace
