/*
 * Encodes and decodes the imager payloads (description, frame begin and end, discarded count,
 * throttle request and regions) with dulo_buffer and dulo_unbuffer, and builds a server and a
 * client on them. The server registers the nine message types and keeps a resolution and a channel
 * list. It packs descriptions, frame markers and regions as reliable messages, and resends its
 * description whenever its ping reporter runs. The remote registers connection handlers for its
 * sender id and checks each payload. It stores the latest description and passes regions to its
 * own callback lists only after a description has arrived and only if the region fits it. A
 * decoded region points into the received buffer instead of copying values.
 */
#include "core/imager.h"

#include <sys/time.h>

#include <cstdlib>
#include <cstring>

#include "foundation/buffer.h"
#include "foundation/diagnostics.h"

// register_on registers each of these names as a message type, in this order.
const char *const dulo_IMAGER_DESCRIPTION_NAME = "dulo_Imager Description";
const char *const dulo_IMAGER_BEGIN_FRAME_NAME = "dulo_Imager Begin_Frame";
const char *const dulo_IMAGER_END_FRAME_NAME = "dulo_Imager End_Frame";
const char *const dulo_IMAGER_DISCARDED_FRAMES_NAME = "dulo_Imager Discarded_Frames";
const char *const dulo_IMAGER_REGIONU8_NAME = "dulo_Imager Regionu8";
const char *const dulo_IMAGER_REGIONU12IN16_NAME = "dulo_Imager Regionu12in16";
const char *const dulo_IMAGER_REGIONU16_NAME = "dulo_Imager Regionu16";
const char *const dulo_IMAGER_REGIONF32_NAME = "dulo_Imager Regionf32";
const char *const dulo_IMAGER_THROTTLE_NAME = "dulo_Imager Throttle_Frames";

namespace {

// Current wall-clock time, used when a caller passes a zero timestamp, and for descriptions and
// throttle requests.
timeval now() {
  timeval t;
  gettimeofday(&t, nullptr);
  return t;
}

// Copies `text` into a fixed name field, cut to fit and NUL-padded.
void set_name(char (&field)[dulo_IMAGER_NAME_LEN], const char *text) {
  // Cleared first so every byte after the copied text is NUL and a null text yields an empty
  // field.
  std::memset(field, 0, sizeof field);
  if (text == nullptr) return;
  // strnlen stops one short of the field, so the last byte always stays NUL; with a field of N
  // bytes a longer text keeps its first N-1 characters.
  const size_t n = strnlen(text, sizeof field - 1);
  std::memcpy(field, text, n);
}

// Requires non-negative minimums and min <= max on each axis; maximums are not compared with any
// image size here, which is left to dulo_imager_region_fits.
bool extent_ok(const dulo_Imager_Extent &e) {
  return e.cMin >= 0 && e.rMin >= 0 && e.dMin >= 0 && e.cMin <= e.cMax && e.rMin <= e.rMax &&
         e.dMin <= e.dMax;
}

// The first factor is widened to long so the products are taken in long; an extent of columns
// 0..99, rows 0..49 and depth 0..0 gives 5000.
long extent_values(const dulo_Imager_Extent &e) {
  return static_cast<long>(e.cMax - e.cMin + 1) * (e.rMax - e.rMin + 1) * (e.dMax - e.dMin + 1);
}

// Six 32-bit values in the order cMin, cMax, rMin, rMax, dMin, dMax; take_extent reads them back
// in the same order.
void put_extent(char **cursor, dulo_int32 *left, const dulo_Imager_Extent &e) {
  for (dulo_int32 v : {e.cMin, e.cMax, e.rMin, e.rMax, e.dMin, e.dMax}) dulo_buffer(cursor, left, v);
}

void take_extent(const char **cursor, dulo_Imager_Extent *e) {
  for (dulo_int32 *v : {&e->cMin, &e->cMax, &e->rMin, &e->rMax, &e->dMin, &e->dMax}) {
    dulo_unbuffer(cursor, v);
  }
}

// Values on the wire, by element type.
void put_value(char *at, dulo_uint8 v) { *reinterpret_cast<unsigned char *>(at) = v; }
// `left` is local because the caller has already reserved the space and moves its own cursor by
// the element size afterwards.
void put_value(char *at, dulo_uint16 v) {
  dulo_int32 left = 2;
  dulo_buffer(&at, &left, v);
}
void put_value(char *at, dulo_float32 v) {
  dulo_int32 left = 4;
  dulo_buffer(&at, &left, v);
}
// Reads one value through a copy of the pointer, so the caller's position is untouched and the
// caller advances it.
template <class T>
T get_value(const char *at) {
  T v;
  dulo_unbuffer(&at, &v);
  return v;
}
// 8-bit values are read as a single raw byte, matching the uint8 put_value.
template <>
dulo_uint8 get_value<dulo_uint8>(const char *at) {
  return *reinterpret_cast<const unsigned char *>(at);
}

}  // namespace

// ---- value types

dulo_Imager_ValType dulo_imager_valtype_from_name(const char *name) {
  // Exact, case-sensitive names matched with strcmp; any name not in this table, like a null one,
  // yields UNKNOWN.
  static const struct {
    const char *name;
    dulo_Imager_ValType code;
  } kNames[] = {{"unsigned8bit", dulo_IMAGER_VALTYPE_UINT8},
                {"signed8bit", dulo_IMAGER_VALTYPE_INT8},
                {"unsigned12in16bit", dulo_IMAGER_VALTYPE_UINT12IN16},
                {"unsigned16bit", dulo_IMAGER_VALTYPE_UINT16},
                {"signed16bit", dulo_IMAGER_VALTYPE_INT16},
                {"float32", dulo_IMAGER_VALTYPE_FLOAT32}};
  if (name == nullptr) return dulo_IMAGER_VALTYPE_UNKNOWN;
  for (const auto &n : kNames) {
    if (std::strcmp(n.name, name) == 0) return n.code;
  }
  return dulo_IMAGER_VALTYPE_UNKNOWN;
}

// Bytes per value; 0 marks an unknown code, and add_channel and dulo_decode_imager_region refuse a
// type whose size is 0. The 12-in-16 type takes two bytes like the other 16-bit types.
int dulo_imager_valtype_size(dulo_int32 code) {
  switch (code) {
    case dulo_IMAGER_VALTYPE_UINT8:
    case dulo_IMAGER_VALTYPE_INT8:
      return 1;
    case dulo_IMAGER_VALTYPE_UINT12IN16:
    case dulo_IMAGER_VALTYPE_UINT16:
    case dulo_IMAGER_VALTYPE_INT16:
      return 2;
    case dulo_IMAGER_VALTYPE_FLOAT32:
      return 4;
    default:
      return 0;
  }
}

// ---- pure coders

int dulo_encode_imager_channel(char **cursor, dulo_int32 *left, const dulo_Imager_Channel &ch) {
  // Room for the whole record is checked once up front and the fields are then written unchecked,
  // in the order minVal, maxVal, scale, offset, compression, name field, units field.
  if (*left < dulo_IMAGER_CHANNEL_RECORD) return -1;
  dulo_buffer(cursor, left, ch.minVal);
  dulo_buffer(cursor, left, ch.maxVal);
  dulo_buffer(cursor, left, ch.scale);
  dulo_buffer(cursor, left, ch.offset);
  dulo_buffer(cursor, left, ch.d_compression);
  // Name and units go through a fixed field so the record always has the same size and is
  // NUL-padded whatever the text length.
  char field[dulo_IMAGER_NAME_LEN];
  set_name(field, ch.name);
  dulo_buffer(cursor, left, field, dulo_IMAGER_NAME_LEN);
  set_name(field, ch.units);
  dulo_buffer(cursor, left, field, dulo_IMAGER_NAME_LEN);
  return 0;
}

int dulo_decode_imager_channel(const char **cursor, dulo_int32 *left, dulo_Imager_Channel *ch) {
  // Reads the fields in the encoder's order; since dulo_unbuffer takes no length, `left` is only
  // checked here and lowered by one record at the end.
  if (*left < dulo_IMAGER_CHANNEL_RECORD) return -1;
  dulo_unbuffer(cursor, &ch->minVal);
  dulo_unbuffer(cursor, &ch->maxVal);
  dulo_unbuffer(cursor, &ch->scale);
  dulo_unbuffer(cursor, &ch->offset);
  dulo_unbuffer(cursor, &ch->d_compression);
  dulo_unbuffer(cursor, ch->name, dulo_IMAGER_NAME_LEN);
  dulo_unbuffer(cursor, ch->units, dulo_IMAGER_NAME_LEN);
  // Forces termination even when the sender filled a field to its last byte.
  ch->name[dulo_IMAGER_NAME_LEN - 1] = '\0';
  ch->units[dulo_IMAGER_NAME_LEN - 1] = '\0';
  *left -= dulo_IMAGER_CHANNEL_RECORD;
  return 0;
}

dulo_int32 dulo_encode_imager_description(char *buf, dulo_int32 cols, dulo_int32 rows,
                                          dulo_int32 depth, dulo_int32 count,
                                          const dulo_Imager_Channel *channels) {
  // Counts beyond dulo_IMAGER_MAX_CHANNELS are refused, which keeps the channel records within the
  // description buffer.
  if (cols < 0 || rows < 0 || depth < 0 || count < 0 || count > dulo_IMAGER_MAX_CHANNELS) {
    return -1;
  }
  char *cursor = buf;
  // `buf` must hold dulo_IMAGER_MAX_DESCRIPTION bytes; the length returned is how far `left` fell
  // from that budget, that is, the four-int header plus one record per channel.
  dulo_int32 left = dulo_IMAGER_MAX_DESCRIPTION;
  dulo_buffer(&cursor, &left, cols);
  dulo_buffer(&cursor, &left, rows);
  dulo_buffer(&cursor, &left, depth);
  dulo_buffer(&cursor, &left, count);
  // Room was bounded by the count check above, so the channel encoder's result is not consulted.
  for (dulo_int32 i = 0; i < count; ++i) dulo_encode_imager_channel(&cursor, &left, channels[i]);
  return dulo_IMAGER_MAX_DESCRIPTION - left;
}

int dulo_decode_imager_description(const char *buf, dulo_int32 len, dulo_int32 *cols,
                                   dulo_int32 *rows, dulo_int32 *depth, dulo_int32 *count,
                                   dulo_Imager_Channel *channels) {
  // The header is four ints: cols, rows, depth and channel count.
  if (buf == nullptr || len < dulo_IMAGER_DESCRIPTION_HEADER) return -1;
  const char *cursor = buf;
  dulo_int32 c, r, d, n;
  dulo_unbuffer(&cursor, &c);
  dulo_unbuffer(&cursor, &r);
  dulo_unbuffer(&cursor, &d);
  dulo_unbuffer(&cursor, &n);
  // Negative sizes and counts beyond the channel array are refused before the loop writes
  // channels[i].
  if (c < 0 || r < 0 || d < 0 || n < 0 || n > dulo_IMAGER_MAX_CHANNELS) return -1;
  dulo_int32 left = len - dulo_IMAGER_DESCRIPTION_HEADER;
  // Division avoids overflowing n times the record size; if the bytes after the header hold 2.5
  // records, this yields 2, so n = 3 fails.
  if (left / dulo_IMAGER_CHANNEL_RECORD < n) return -1;
  // This loop cannot fail after the size check, so the out parameters below are written only on
  // success.
  for (dulo_int32 i = 0; i < n; ++i) dulo_decode_imager_channel(&cursor, &left, &channels[i]);
  *cols = c;
  *rows = r;
  *depth = d;
  *count = n;
  return 0;
}

// The payload is just the extent; the fixed dulo_IMAGER_FRAME_PAYLOAD length is returned, and
// `buf` must hold that many bytes.
dulo_int32 dulo_encode_imager_frame(char *buf, const dulo_Imager_Extent &e) {
  char *cursor = buf;
  dulo_int32 left = dulo_IMAGER_FRAME_PAYLOAD;
  put_extent(&cursor, &left, e);
  return dulo_IMAGER_FRAME_PAYLOAD;
}

int dulo_decode_imager_frame(const char *buf, dulo_int32 len, dulo_Imager_Extent *e) {
  // Only a short payload is refused; trailing bytes beyond the extent are ignored.
  if (buf == nullptr || len < dulo_IMAGER_FRAME_PAYLOAD) return -1;
  const char *cursor = buf;
  take_extent(&cursor, e);
  return 0;
}

// Fixed two-byte payload holding the 16-bit count.
dulo_int32 dulo_encode_imager_discarded(char *buf, dulo_uint16 count) {
  char *cursor = buf;
  dulo_int32 left = 2;
  dulo_buffer(&cursor, &left, count);
  return 2;
}

int dulo_decode_imager_discarded(const char *buf, dulo_int32 len, dulo_uint16 *count) {
  // Two-byte count; any extra bytes are ignored.
  if (buf == nullptr || len < 2) return -1;
  const char *cursor = buf;
  dulo_unbuffer(&cursor, count);
  return 0;
}

// Fixed four-byte payload holding the requested value.
dulo_int32 dulo_encode_imager_throttle(char *buf, dulo_int32 n) {
  char *cursor = buf;
  dulo_int32 left = 4;
  dulo_buffer(&cursor, &left, n);
  return 4;
}

int dulo_decode_imager_throttle(const char *buf, dulo_int32 len, dulo_int32 *n) {
  // Four-byte value; any extra bytes are ignored.
  if (buf == nullptr || len < 4) return -1;
  const char *cursor = buf;
  dulo_unbuffer(&cursor, n);
  return 0;
}

int dulo_decode_imager_region(const char *buf, dulo_int32 len, dulo_int32 value_type,
                              dulo_Imager_Region *out) {
  // The value type comes from which region message arrived, not from the payload; an unknown one
  // has size 0 and is refused.
  const int size = dulo_imager_valtype_size(value_type);
  if (buf == nullptr || size == 0 || len < dulo_IMAGER_REGION_HEADER) return -1;
  const char *cursor = buf;
  dulo_int32 chan;
  dulo_Imager_Extent e;
  dulo_unbuffer(&cursor, &chan);
  take_extent(&cursor, &e);
  // Channel index and extent are checked for sign and order only; their fit to the described image
  // is checked by dulo_imager_region_fits.
  if (chan < 0 || !extent_ok(e)) return -1;
  // In 64-bit arithmetic: three extents of up to 2^31 each would overflow.
  const long double values = static_cast<long double>(e.cMax - e.cMin + 1.0L) *
                             (e.rMax - e.rMin + 1.0L) * (e.dMax - e.dMin + 1.0L);
  // The bytes after the header must be exactly values times size; a region of 10 columns, 4 rows
  // and 1 depth of 16-bit values needs 80 bytes, no more and no fewer.
  if (values * size != static_cast<long double>(len - dulo_IMAGER_REGION_HEADER)) return -1;
  out->d_chanIndex = chan;
  out->d_cMin = e.cMin;
  out->d_cMax = e.cMax;
  out->d_rMin = e.rMin;
  out->d_rMax = e.rMax;
  out->d_dMin = e.dMin;
  out->d_dMax = e.dMax;
  out->d_valType = value_type;
  // Values are not copied: the region points into `buf` and is usable only as long as `buf` is.
  out->d_valBuf = buf + dulo_IMAGER_REGION_HEADER;
  return 0;
}

bool dulo_imager_region_fits(const dulo_Imager_Region &r, dulo_int32 cols, dulo_int32 rows,
                             dulo_int32 depth, dulo_int32 channels) {
  // The channel index must be below `channels` and each max below its image size, with min between
  // 0 and max; a region with rMax equal to rows fails.
  return r.d_chanIndex >= 0 && r.d_chanIndex < channels && r.d_cMin >= 0 && r.d_cMax < cols &&
         r.d_rMin >= 0 && r.d_rMax < rows && r.d_dMin >= 0 && r.d_dMax < depth &&
         r.d_cMin <= r.d_cMax && r.d_rMin <= r.d_rMax && r.d_dMin <= r.d_dMax;
}

// ---- the region

long dulo_Imager_Region::getNumValues() const {
  // An inverted extent counts as empty instead of giving a negative product.
  if (d_cMax < d_cMin || d_rMax < d_rMin || d_dMax < d_dMin) return 0;
  return static_cast<long>(getNumCols()) * getNumRows() * getNumDepth();
}

long dulo_Imager_Region::index_of(int c, int r, int d) const {
  // -1 for a region with no value buffer or for a point outside its extent.
  if (d_valBuf == nullptr || c < d_cMin || c > d_cMax || r < d_rMin || r > d_rMax || d < d_dMin ||
      d > d_dMax) {
    return -1;
  }
  // Columns vary fastest, then rows, then depth, the order in which send_region writes values; in
  // a region of columns 2..5 and rows 0..3 with 4 columns and 4 rows, point (3,1,0) is (0*4+1)*4+1
  // = 5.
  return (static_cast<long>(d - d_dMin) * getNumRows() + (r - d_rMin)) * getNumCols() +
         (c - d_cMin);
}

namespace {

// Shared by the three readers: a bad index or a reader whose element type differs from the stored
// one prints a diagnostic and fails, leaving `val` unchanged.
bool read_pixel_check(long index, bool type_ok) {
  if (index < 0) {
    dulo_diagnostic("dulo_Imager_Region::read_unscaled_pixel(): Invalid region or out of range\n");
    return false;
  }
  if (!type_ok) {
    dulo_diagnostic("XXX dulo_Imager_Region::read_unscaled_pixel(): Transcoding not implemented yet\n");
    return false;
  }
  return true;
}

}  // namespace

bool dulo_Imager_Region::read_unscaled_pixel(int c, int r, dulo_uint8 &val, int d) const {
  const long i = index_of(c, r, d);
  // Accepts both 1-byte types, signed or unsigned.
  if (!read_pixel_check(i, dulo_imager_valtype_size(d_valType) == 1)) return false;
  val = get_value<dulo_uint8>(d_valBuf + i);
  return true;
}

bool dulo_Imager_Region::read_unscaled_pixel(int c, int r, dulo_uint16 &val, int d) const {
  const long i = index_of(c, r, d);
  // Only UINT16 and INT16 regions are read here; a 12-in-16 region is refused, while the 16-bit
  // base-pointer decoder accepts any 2-byte type.
  if (!read_pixel_check(i, d_valType == dulo_IMAGER_VALTYPE_UINT16 ||
                               d_valType == dulo_IMAGER_VALTYPE_INT16)) {
    return false;
  }
  // `i` counts values, so the byte offset is twice it.
  val = get_value<dulo_uint16>(d_valBuf + 2 * i);
  return true;
}

bool dulo_Imager_Region::read_unscaled_pixel(int c, int r, dulo_float32 &val, int d) const {
  const long i = index_of(c, r, d);
  if (!read_pixel_check(i, d_valType == dulo_IMAGER_VALTYPE_FLOAT32)) return false;
  // `i` counts values, so the byte offset is four times it.
  val = get_value<dulo_float32>(d_valBuf + 4 * i);
  return true;
}

template <class T>
bool dulo_Imager_Region::decode_into(T *data, size_t colStride, size_t rowStride,
                                     size_t depthStride, size_t capacity, int nRows,
                                     bool invert_rows, bool type_ok) const {
  // Fails before writing anything for a null target, a region without values, a type mismatch or
  // an empty extent.
  if (data == nullptr || d_valBuf == nullptr || !type_ok || getNumValues() == 0) return false;
  // Inverted rows map row r to nRows-1-r, so nRows must exceed every row in the region; with nRows
  // 480 and rMax 479 the last row lands at 0.
  if (invert_rows && (nRows <= d_rMax)) return false;
  // The largest index written is at the region's far corner; with inverted
  // rows the row part is largest at the region's first row.
  const size_t last_row = invert_rows ? static_cast<size_t>(nRows - 1 - d_rMin)
                                      : static_cast<size_t>(d_rMax);
  const long double far = static_cast<long double>(d_cMax) * colStride +
                          static_cast<long double>(last_row) * rowStride +
                          static_cast<long double>(d_dMax) * depthStride;
  // `capacity` is counted in elements of T. The product is taken in long double so that large
  // strides cannot wrap before the comparison.
  if (far >= static_cast<long double>(capacity)) return false;
  const char *src = d_valBuf;
  for (int d = d_dMin; d <= d_dMax; ++d) {
    for (int r = d_rMin; r <= d_rMax; ++r) {
      // With nRows 480, region row 10 is written to target row 469.
      const size_t row = invert_rows ? static_cast<size_t>(nRows - 1 - r) : static_cast<size_t>(r);
      for (int c = d_cMin; c <= d_cMax; ++c) {
        data[static_cast<size_t>(c) * colStride + row * rowStride +
             static_cast<size_t>(d) * depthStride] = get_value<T>(src);
        // The source holds values packed column-fastest, the order of these loops, so `src` simply
        // steps forward one element at a time.
        src += sizeof(T);
      }
    }
  }
  return true;
}

bool dulo_Imager_Region::decode_unscaled_region_using_base_pointer(
    dulo_uint8 *data, size_t colStride, size_t rowStride, size_t depthStride, size_t capacity,
    int nRows, bool invert_rows) const {
  // Any 1-byte value type is accepted; bytes are copied raw.
  return decode_into(data, colStride, rowStride, depthStride, capacity, nRows, invert_rows,
                     dulo_imager_valtype_size(d_valType) == 1);
}

bool dulo_Imager_Region::decode_unscaled_region_using_base_pointer(
    dulo_uint16 *data, size_t colStride, size_t rowStride, size_t depthStride, size_t capacity,
    int nRows, bool invert_rows) const {
  // Any 2-byte type is accepted, including 12-in-16; values are copied raw without applying scale
  // or offset.
  return decode_into(data, colStride, rowStride, depthStride, capacity, nRows, invert_rows,
                     dulo_imager_valtype_size(d_valType) == 2);
}

bool dulo_Imager_Region::decode_unscaled_region_using_base_pointer(
    dulo_float32 *data, size_t colStride, size_t rowStride, size_t depthStride, size_t capacity,
    int nRows, bool invert_rows) const {
  // Only float32 regions are accepted.
  return decode_into(data, colStride, rowStride, depthStride, capacity, nRows, invert_rows,
                     d_valType == dulo_IMAGER_VALTYPE_FLOAT32);
}

// ---- types

int dulo_Imager_Types::register_on(dulo_Connection *c) {
  // Each name is registered and its id kept even if another fails; any negative id makes the whole
  // call fail.
  if (c == nullptr) return -1;
  description = c->register_message_type(dulo_IMAGER_DESCRIPTION_NAME);
  begin_frame = c->register_message_type(dulo_IMAGER_BEGIN_FRAME_NAME);
  end_frame = c->register_message_type(dulo_IMAGER_END_FRAME_NAME);
  discarded_frames = c->register_message_type(dulo_IMAGER_DISCARDED_FRAMES_NAME);
  regionu8 = c->register_message_type(dulo_IMAGER_REGIONU8_NAME);
  regionu12in16 = c->register_message_type(dulo_IMAGER_REGIONU12IN16_NAME);
  regionu16 = c->register_message_type(dulo_IMAGER_REGIONU16_NAME);
  regionf32 = c->register_message_type(dulo_IMAGER_REGIONF32_NAME);
  throttle_frames = c->register_message_type(dulo_IMAGER_THROTTLE_NAME);
  for (dulo_int32 t : {description, begin_frame, end_frame, discarded_frames, regionu8,
                       regionu12in16, regionu16, regionf32, throttle_frames}) {
    if (t < 0) return -1;
  }
  return 0;
}

// The negative check keeps a negative `type` from matching a field whose registration failed and
// holds a negative id.
dulo_int32 dulo_Imager_Types::region_value_type(dulo_int32 type) const {
  if (type < 0) return dulo_IMAGER_VALTYPE_UNKNOWN;
  if (type == regionu8) return dulo_IMAGER_VALTYPE_UINT8;
  if (type == regionu12in16) return dulo_IMAGER_VALTYPE_UINT12IN16;
  if (type == regionu16) return dulo_IMAGER_VALTYPE_UINT16;
  if (type == regionf32) return dulo_IMAGER_VALTYPE_FLOAT32;
  return dulo_IMAGER_VALTYPE_UNKNOWN;
}

// ---- the common imager base

dulo_Imager::dulo_Imager(const char *name, dulo_Connection *c) : dulo_BaseClass(name, c) {
  init();
}

int dulo_Imager::register_types() {
  // On failure description_type and throttle_request_type keep their previous values.
  if (imager_types.register_on(connection) != 0) return -1;
  description_type = imager_types.description;
  throttle_request_type = imager_types.throttle_frames;
  return 0;
}

const dulo_Imager_Channel *dulo_Imager::channel(int i) const {
  // Null for any index outside the current channel count.
  return i >= 0 && i < d_nChannels ? &d_channels[i] : nullptr;
}

// ---- the server

dulo_Imager_Server::dulo_Imager_Server(const char *name, dulo_Connection *c, dulo_int32 nCols,
                                       dulo_int32 nRows, dulo_int32 nDepth)
    : dulo_Imager(name, c) {
  // Negative sizes are refused here without any report, leaving the resolution unchanged.
  set_resolution(nCols, nRows, nDepth);
  // Each time the reporter runs, ping_report resends the description; the destructor removes the
  // same pair.
  add_ping_reporter(ping_report, this);
}

dulo_Imager_Server::~dulo_Imager_Server() {
  // Unhooked before freeing so no later report reaches a destroyed server.
  remove_ping_reporter(ping_report, this);
  std::free(region_buffer_);
}

void dulo_Imager_Server::ping_report(void *userdata) {
  static_cast<dulo_Imager_Server *>(userdata)->send_description();
}

bool dulo_Imager_Server::set_resolution(dulo_int32 nCols, dulo_int32 nRows, dulo_int32 nDepth) {
  if (nCols < 0 || nRows < 0 || nDepth < 0) return false;
  d_nCols = nCols;
  d_nRows = nRows;
  d_nDepth = nDepth;
  return true;
}

int dulo_Imager_Server::add_channel(const char *name, const char *units, dulo_Imager_ValType type,
                                    dulo_float32 minVal, dulo_float32 maxVal, dulo_float32 scale,
                                    dulo_float32 offset) {
  // Name and units must fit with their terminating NUL, units may be null (giving an empty field),
  // and the value type must have a known size; the channel limit is also enforced.
  if (d_nChannels >= dulo_IMAGER_MAX_CHANNELS || name == nullptr ||
      std::strlen(name) >= static_cast<size_t>(dulo_IMAGER_NAME_LEN) ||
      (units != nullptr && std::strlen(units) >= static_cast<size_t>(dulo_IMAGER_NAME_LEN)) ||
      dulo_imager_valtype_size(type) == 0) {
    return -1;
  }
  dulo_Imager_Channel &ch = d_channels[d_nChannels];
  set_name(ch.name, name);
  set_name(ch.units, units);
  ch.minVal = minVal;
  ch.maxVal = maxVal;
  ch.scale = scale;
  ch.offset = offset;
  // The value type is kept in d_compression; the send_region_using_base_pointer overloads check it
  // against the element type of the data they are given.
  ch.d_compression = type;
  // Returns the new channel's index, 0 for the first one added.
  const int index = d_nChannels++;
  // A connected client receives the new channel list at once; otherwise it goes out the next time
  // ping_report runs.
  if (connection != nullptr && connection->connected()) send_description();
  return index;
}

bool dulo_Imager_Server::pack(dulo_int32 type, const char *buf, dulo_int32 len, timeval time) {
  if (connection == nullptr || type < 0) return false;
  // A zero timestamp means the current time.
  if (dulo_is_zero_time(time)) time = now();
  // Every server message is sent reliably under this object's sender id.
  return connection->pack_message(static_cast<dulo_uint32>(len), time, type, sender_id, buf,
                                  dulo_CONNECTION_RELIABLE) == 0;
}

bool dulo_Imager_Server::send_description() {
  // Sized for the largest description, the budget the encoder assumes.
  char buf[dulo_IMAGER_MAX_DESCRIPTION];
  const dulo_int32 len =
      dulo_encode_imager_description(buf, d_nCols, d_nRows, d_nDepth, d_nChannels, d_channels);
  // The encoder returns a negative length only for negative sizes or a count out of range.
  return len >= 0 && pack(imager_types.description, buf, len, now());
}

bool dulo_Imager_Server::send_begin_frame(int cMin, int cMax, int rMin, int rMax, int dMin,
                                          int dMax, timeval time) {
  char buf[dulo_IMAGER_FRAME_PAYLOAD];
  // The extent is sent as given, without checking it against the resolution.
  const dulo_Imager_Extent e{cMin, cMax, rMin, rMax, dMin, dMax};
  return pack(imager_types.begin_frame, buf, dulo_encode_imager_frame(buf, e), time);
}

bool dulo_Imager_Server::send_end_frame(int cMin, int cMax, int rMin, int rMax, int dMin, int dMax,
                                        timeval time) {
  char buf[dulo_IMAGER_FRAME_PAYLOAD];
  // Same payload as begin_frame, only the message type differs.
  const dulo_Imager_Extent e{cMin, cMax, rMin, rMax, dMin, dMax};
  return pack(imager_types.end_frame, buf, dulo_encode_imager_frame(buf, e), time);
}

bool dulo_Imager_Server::send_discarded_frames(dulo_uint16 count, timeval time) {
  char buf[2];
  // Encoded into a two-byte buffer, the exact payload size.
  return pack(imager_types.discarded_frames, buf, dulo_encode_imager_discarded(buf, count), time);
}

template <class T>
bool dulo_Imager_Server::send_region(dulo_int32 type, int value_size, int chanIndex,
                                     const dulo_Imager_Extent &e, const T *data,
                                     size_t colStride, size_t rowStride, size_t depthStride,
                                     int nRows, bool invert_rows, timeval time) {
  dulo_Imager_Region r;
  r.d_chanIndex = chanIndex;
  r.d_cMin = e.cMin;
  r.d_cMax = e.cMax;
  r.d_rMin = e.rMin;
  r.d_rMax = e.rMax;
  r.d_dMin = e.dMin;
  r.d_dMax = e.dMax;
  // Channel and extent are checked against the server's own resolution and channel count before
  // `data` is read.
  if (data == nullptr || !dulo_imager_region_fits(r, d_nCols, d_nRows, d_nDepth, d_nChannels)) {
    return false;
  }
  // Same rule as decode_into: with inverted rows, nRows must exceed every row read.
  if (invert_rows && nRows <= e.rMax) return false;
  const long values = extent_values(e);
  // Division keeps the check from overflowing; with 2-byte values the region may hold at most half
  // of dulo_IMAGER_MAX_REGION_BYTES values.
  if (values > dulo_IMAGER_MAX_REGION_BYTES / value_size) return false;
  // Allocated at dulo_MAX_PAYLOAD bytes on first use, then reused by every later region and freed
  // in the destructor.
  if (region_buffer_ == nullptr) {
    region_buffer_ = static_cast<char *>(std::malloc(dulo_MAX_PAYLOAD));
    if (region_buffer_ == nullptr) return false;
  }
  char *cursor = region_buffer_;
  dulo_int32 left = dulo_MAX_PAYLOAD;
  // Channel index and then extent, the header layout dulo_decode_imager_region reads.
  dulo_buffer(&cursor, &left, static_cast<dulo_int32>(chanIndex));
  put_extent(&cursor, &left, e);
  for (int d = e.dMin; d <= e.dMax; ++d) {
    for (int row = e.rMin; row <= e.rMax; ++row) {
      // The message keeps the region's own row numbers while the source is read from row
      // nRows-1-row, so a receiver that inverts with the same nRows restores the original layout.
      const size_t rr = invert_rows ? static_cast<size_t>(nRows - 1 - row) : static_cast<size_t>(row);
      for (int c = e.cMin; c <= e.cMax; ++c) {
        put_value(cursor, data[static_cast<size_t>(c) * colStride + rr * rowStride +
                               static_cast<size_t>(d) * depthStride]);
        // put_value does not move `cursor`, so it is advanced here by the element size.
        cursor += value_size;
      }
    }
  }
  // Header plus values times value_size, e.g. a header plus 80 bytes for 40 16-bit values.
  const dulo_int32 len = static_cast<dulo_int32>(cursor - region_buffer_);
  return pack(type, region_buffer_, len, time);
}

bool dulo_Imager_Server::send_region_using_base_pointer(int chanIndex, int cMin, int cMax,
                                                        int rMin, int rMax, const dulo_uint8 *data,
                                                        size_t colStride, size_t rowStride,
                                                        int nRows, bool invert_rows,
                                                        size_t depthStride, int dMin, int dMax,
                                                        timeval time) {
  const dulo_Imager_Channel *ch = channel(chanIndex);
  // Needs a channel of either 1-byte type; both are sent as regionu8.
  if (ch == nullptr || dulo_imager_valtype_size(ch->d_compression) != 1) return false;
  return send_region(imager_types.regionu8, 1, chanIndex, {cMin, cMax, rMin, rMax, dMin, dMax},
                     data, colStride, rowStride, depthStride, nRows, invert_rows, time);
}

bool dulo_Imager_Server::send_region_using_base_pointer(int chanIndex, int cMin, int cMax,
                                                        int rMin, int rMax,
                                                        const dulo_uint16 *data, size_t colStride,
                                                        size_t rowStride, int nRows,
                                                        bool invert_rows, size_t depthStride,
                                                        int dMin, int dMax, timeval time) {
  const dulo_Imager_Channel *ch = channel(chanIndex);
  if (ch == nullptr || dulo_imager_valtype_size(ch->d_compression) != 2) return false;
  // 12-in-16 channels use their own message type, so region_value_type on the receiving side
  // reports UINT12IN16; every other 2-byte type, signed included, is sent as regionu16.
  const dulo_int32 type = ch->d_compression == dulo_IMAGER_VALTYPE_UINT12IN16
                              ? imager_types.regionu12in16
                              : imager_types.regionu16;
  return send_region(type, 2, chanIndex, {cMin, cMax, rMin, rMax, dMin, dMax}, data, colStride,
                     rowStride, depthStride, nRows, invert_rows, time);
}

bool dulo_Imager_Server::send_region_using_base_pointer(int chanIndex, int cMin, int cMax,
                                                        int rMin, int rMax,
                                                        const dulo_float32 *data, size_t colStride,
                                                        size_t rowStride, int nRows,
                                                        bool invert_rows, size_t depthStride,
                                                        int dMin, int dMax, timeval time) {
  const dulo_Imager_Channel *ch = channel(chanIndex);
  // Only a float32 channel can carry float data.
  if (ch == nullptr || ch->d_compression != dulo_IMAGER_VALTYPE_FLOAT32) return false;
  return send_region(imager_types.regionf32, 4, chanIndex, {cMin, cMax, rMin, rMax, dMin, dMax},
                     data, colStride, rowStride, depthStride, nRows, invert_rows, time);
}

// ---- the client

dulo_Imager_Remote::dulo_Imager_Remote(const char *name, dulo_Connection *c)
    : dulo_Imager(name, c) {
  // With no connection or a negative description_type, no handler is registered and the object
  // receives nothing.
  if (connection == nullptr || description_type < 0) return;
  // Each handler is registered for this object's sender id only.
  register_autodeleted_handler(imager_types.description, handle_description, this, sender_id);
  // All four region types share handle_region, which tells them apart by p.type.
  for (dulo_int32 t : {imager_types.regionu8, imager_types.regionu12in16, imager_types.regionu16,
                       imager_types.regionf32}) {
    register_autodeleted_handler(t, handle_region, this, sender_id);
  }
  register_autodeleted_handler(imager_types.begin_frame, handle_begin_frame, this, sender_id);
  register_autodeleted_handler(imager_types.end_frame, handle_end_frame, this, sender_id);
  register_autodeleted_handler(imager_types.discarded_frames, handle_discarded, this, sender_id);
  ping_on_connect();
}

void dulo_Imager_Remote::malformed(const char *what, dulo_int32 len) {
  // Warns once per object; later malformed payloads are still dropped, but without output.
  if (warned_malformed_) return;
  warned_malformed_ = true;
  dulo_diagnostic("dulo_Imager_Remote: dropped a malformed %s from %s (%d bytes); further ones "
                  "are dropped silently\n",
                  what, device_name(), len);
}

int dulo_Imager_Remote::handle_description(void *userdata, dulo_HANDLERPARAM p) {
  auto *self = static_cast<dulo_Imager_Remote *>(userdata);
  dulo_int32 cols, rows, depth, count;
  // Decoded aside first, so that a malformed description changes nothing.
  static thread_local dulo_Imager_Channel channels[dulo_IMAGER_MAX_CHANNELS];
  // The scratch array is thread_local, so all remotes on a thread share it; it holds data only
  // during this call.
  if (dulo_decode_imager_description(p.buffer, p.payload_len, &cols, &rows, &depth, &count,
                                     channels) != 0) {
    self->malformed("description", p.payload_len);
    // Returns 0 even for a malformed payload, so the connection's handler table adds no complaint
    // of its own.
    return 0;
  }
  self->d_nCols = cols;
  self->d_nRows = rows;
  self->d_nDepth = depth;
  self->d_nChannels = count;
  // Channels past the new count keep older contents but lie outside d_nChannels and are not
  // reachable through channel().
  for (dulo_int32 i = 0; i < count; ++i) self->d_channels[i] = channels[i];
  // From here on incoming regions are checked against these sizes and forwarded.
  self->got_description_ = true;
  // The callbacks run after the state is updated, so they see the new sizes and channels.
  self->description_handlers_.call_handlers(p.msg_time);
  return 0;
}

int dulo_Imager_Remote::handle_region(void *userdata, dulo_HANDLERPARAM p) {
  auto *self = static_cast<dulo_Imager_Remote *>(userdata);
  dulo_Imager_Region region;
  // The value type is derived from which of the four region messages arrived.
  if (dulo_decode_imager_region(p.buffer, p.payload_len,
                                self->imager_types.region_value_type(p.type), &region) != 0) {
    self->malformed("region", p.payload_len);
    return 0;
  }
  // Regions that arrive before any description are dropped without a warning.
  if (!self->got_description_) return 0;  // sizes unknown yet: nothing to check it against
  if (!dulo_imager_region_fits(region, self->d_nCols, self->d_nRows, self->d_nDepth,
                               self->d_nChannels)) {
    self->malformed("region (outside the described image)", p.payload_len);
    return 0;
  }
  // The callback data points to a local region, valid only while the callbacks run.
  self->region_handlers_.call_handlers(_dulo_IMAGERREGIONCB{p.msg_time, &region});
  return 0;
}

int dulo_Imager_Remote::handle_begin_frame(void *userdata, dulo_HANDLERPARAM p) {
  auto *self = static_cast<dulo_Imager_Remote *>(userdata);
  dulo_Imager_Extent e;
  if (dulo_decode_imager_frame(p.buffer, p.payload_len, &e) != 0) {
    self->malformed("begin of frame", p.payload_len);
    return 0;
  }
  // The frame extent is passed on without being checked against the described image.
  self->begin_frame_handlers_.call_handlers(
      _dulo_IMAGERBEGINFRAMECB{p.msg_time, e.cMin, e.cMax, e.rMin, e.rMax, e.dMin, e.dMax});
  return 0;
}

int dulo_Imager_Remote::handle_end_frame(void *userdata, dulo_HANDLERPARAM p) {
  auto *self = static_cast<dulo_Imager_Remote *>(userdata);
  dulo_Imager_Extent e;
  if (dulo_decode_imager_frame(p.buffer, p.payload_len, &e) != 0) {
    self->malformed("end of frame", p.payload_len);
    return 0;
  }
  // As with begin of frame, the extent is passed on unchecked.
  self->end_frame_handlers_.call_handlers(
      _dulo_IMAGERENDFRAMECB{p.msg_time, e.cMin, e.cMax, e.rMin, e.rMax, e.dMin, e.dMax});
  return 0;
}

int dulo_Imager_Remote::handle_discarded(void *userdata, dulo_HANDLERPARAM p) {
  auto *self = static_cast<dulo_Imager_Remote *>(userdata);
  dulo_uint16 count;
  if (dulo_decode_imager_discarded(p.buffer, p.payload_len, &count) != 0) {
    self->malformed("discarded-frames count", p.payload_len);
    return 0;
  }
  // The count is passed on as decoded; any extra payload bytes are ignored.
  self->discarded_handlers_.call_handlers(_dulo_IMAGERDISCARDEDFRAMESCB{p.msg_time, count});
  return 0;
}

bool dulo_Imager_Remote::throttle_sender(dulo_int32 n) {
  // Fails without a connection or when the throttle type did not register.
  if (connection == nullptr || throttle_request_type < 0) return false;
  char buf[4];
  dulo_encode_imager_throttle(buf, n);
  // Sent reliably under this object's sender id as a four-byte value.
  return connection->pack_message(sizeof buf, now(), throttle_request_type, sender_id, buf,
                                  dulo_CONNECTION_RELIABLE) == 0;
}

// Generates a register and an unregister method for each callback list, forwarding userdata and
// handler unchanged to that list.
#define DULO_IMAGER_HANDLER_PAIR(what, list, type)                                          \
  int dulo_Imager_Remote::register_##what##_handler(void *userdata, type handler) {        \
    return list.register_handler(userdata, handler);                                        \
  }                                                                                         \
  int dulo_Imager_Remote::unregister_##what##_handler(void *userdata, type handler) {      \
    return list.unregister_handler(userdata, handler);                                      \
  }
DULO_IMAGER_HANDLER_PAIR(description, description_handlers_, dulo_IMAGERDESCRIPTIONHANDLER)
DULO_IMAGER_HANDLER_PAIR(region, region_handlers_, dulo_IMAGERREGIONHANDLER)
DULO_IMAGER_HANDLER_PAIR(begin_frame, begin_frame_handlers_, dulo_IMAGERBEGINFRAMEHANDLER)
DULO_IMAGER_HANDLER_PAIR(end_frame, end_frame_handlers_, dulo_IMAGERENDFRAMEHANDLER)
DULO_IMAGER_HANDLER_PAIR(discarded_frames, discarded_handlers_, dulo_IMAGERDISCARDEDFRAMESHANDLER)
#undef DULO_IMAGER_HANDLER_PAIR
