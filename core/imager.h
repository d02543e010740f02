// Imagers: devices that send images as regions of pixel values, in frames,
// with a description of their size and channels; the server, the client and
// the region a client reads pixels from.
//
// Wire forms (big-endian; every message goes with class of service
// dulo_CONNECTION_RELIABLE):
//   "dulo_Imager Description"       int32 columns, rows, depth, channel count,
//                                   then per channel a channel record:
//                                   float32 minimum, maximum, scale, offset,
//                                   int32 value-type code, name (100 bytes),
//                                   units (100 bytes), both NUL-padded  220 bytes each
//   "dulo_Imager Begin_Frame"       int32 cMin, cMax, rMin, rMax, dMin, dMax  24 bytes
//   "dulo_Imager End_Frame"         the same                                  24 bytes
//   "dulo_Imager Discarded_Frames"  uint16 frames skipped                      2 bytes
//   "dulo_Imager Regionu8"          region header, then uint8 values
//   "dulo_Imager Regionu12in16"     region header, then uint16 values (12 bits used)
//   "dulo_Imager Regionu16"         region header, then uint16 values
//   "dulo_Imager Regionf32"         region header, then float32 values
//   "dulo_Imager Throttle_Frames"   int32 n (client to server): n more frames,
//                                   below 0 no limit                           4 bytes
// A region header is int32 channel, cMin, cMax, rMin, rMax, dMin, dMax (28
// bytes); the values follow depth by depth, row by row, column by column
// (columns vary fastest), (cMax-cMin+1)*(rMax-rMin+1)*(dMax-dMin+1) of them.
// A region's extent must lie inside the described image and its channel
// must be described; a client drops any other region, and any whose payload
// length disagrees with its extent.
//
// A server answers a client's ping with its description, so a client that
// joins late learns the image at once.
#ifndef DULO_CORE_IMAGER_H
#define DULO_CORE_IMAGER_H

#include <sys/time.h>

#include <cstddef>

#include "core/base.h"
#include "core/callback_list.h"

// Value-type codes of a channel.
enum dulo_Imager_ValType : dulo_int32 {
  dulo_IMAGER_VALTYPE_UNKNOWN = 0,
  dulo_IMAGER_VALTYPE_UINT8 = 1,
  dulo_IMAGER_VALTYPE_INT8 = 2,
  dulo_IMAGER_VALTYPE_UINT12IN16 = 3,
  dulo_IMAGER_VALTYPE_UINT16 = 4,
  dulo_IMAGER_VALTYPE_INT16 = 5,
  dulo_IMAGER_VALTYPE_FLOAT32 = 6,
};
// The code of a type name ("unsigned8bit", "signed8bit", "unsigned12in16bit",
// "unsigned16bit", "signed16bit", "float32"), or dulo_IMAGER_VALTYPE_UNKNOWN.
dulo_Imager_ValType dulo_imager_valtype_from_name(const char *name);
// Bytes per value of a type on the wire (1, 2 or 4), 0 for an unknown code.
int dulo_imager_valtype_size(dulo_int32 code);

const int dulo_IMAGER_NAME_LEN = 100;  // channel name and units, NUL included
const int dulo_IMAGER_MAX_CHANNELS = 64;
const dulo_int32 dulo_IMAGER_CHANNEL_RECORD = 5 * 4 + 2 * dulo_IMAGER_NAME_LEN;
const dulo_int32 dulo_IMAGER_DESCRIPTION_HEADER = 16;
const dulo_int32 dulo_IMAGER_MAX_DESCRIPTION =
    dulo_IMAGER_DESCRIPTION_HEADER + dulo_IMAGER_MAX_CHANNELS * dulo_IMAGER_CHANNEL_RECORD;
const dulo_int32 dulo_IMAGER_FRAME_PAYLOAD = 24;
const dulo_int32 dulo_IMAGER_REGION_HEADER = 28;
// Most values one region message carries, by value size.
const dulo_int32 dulo_IMAGER_MAX_REGION_BYTES = dulo_MAX_PAYLOAD - dulo_IMAGER_REGION_HEADER;

// One channel of an image. Names are always NUL-terminated.
struct dulo_Imager_Channel {
  char name[dulo_IMAGER_NAME_LEN] = {};
  char units[dulo_IMAGER_NAME_LEN] = {};
  dulo_float32 minVal = 0;
  dulo_float32 maxVal = 0;
  dulo_float32 scale = 1;
  dulo_float32 offset = 0;
  dulo_int32 d_compression = dulo_IMAGER_VALTYPE_UNKNOWN;  // the value-type code
};

// ---- pure coders. Encoders write into a buffer of the stated size and
// return the length written, or -1 when the arguments cannot be encoded.
// Decoders never read past `len` and return 0, or -1 for a malformed payload.

// One channel record (dulo_IMAGER_CHANNEL_RECORD bytes) at *cursor, which
// advances; *left counts down. -1 when fewer bytes are left.
int dulo_encode_imager_channel(char **cursor, dulo_int32 *left, const dulo_Imager_Channel &ch);
int dulo_decode_imager_channel(const char **cursor, dulo_int32 *left, dulo_Imager_Channel *ch);

// A description: -1 for negative sizes or a count outside 0 .. 64.
// `buf` holds dulo_IMAGER_MAX_DESCRIPTION bytes.
dulo_int32 dulo_encode_imager_description(char *buf, dulo_int32 cols, dulo_int32 rows,
                                          dulo_int32 depth, dulo_int32 count,
                                          const dulo_Imager_Channel *channels);
// Fails on a short payload, negative sizes, a count outside 0 .. 64 or one
// the payload does not hold. `channels` holds 64 entries.
int dulo_decode_imager_description(const char *buf, dulo_int32 len, dulo_int32 *cols,
                                   dulo_int32 *rows, dulo_int32 *depth, dulo_int32 *count,
                                   dulo_Imager_Channel *channels);

// Begin and end of frame: the extent of the frame.
struct dulo_Imager_Extent {
  dulo_int32 cMin = 0, cMax = 0, rMin = 0, rMax = 0, dMin = 0, dMax = 0;
};
dulo_int32 dulo_encode_imager_frame(char *buf, const dulo_Imager_Extent &e);  // 24 bytes
int dulo_decode_imager_frame(const char *buf, dulo_int32 len, dulo_Imager_Extent *e);

dulo_int32 dulo_encode_imager_discarded(char *buf, dulo_uint16 count);  // 2 bytes
int dulo_decode_imager_discarded(const char *buf, dulo_int32 len, dulo_uint16 *count);

dulo_int32 dulo_encode_imager_throttle(char *buf, dulo_int32 n);  // 4 bytes
int dulo_decode_imager_throttle(const char *buf, dulo_int32 len, dulo_int32 *n);

// A region as received: its header and a view of its values, which stay
// valid while the payload does (inside the region handler). Pixels are
// addressed by image coordinates (column, row, depth).
class dulo_Imager_Region {
 public:
  dulo_int32 d_chanIndex = -1;
  dulo_int32 d_cMin = 0, d_cMax = -1, d_rMin = 0, d_rMax = -1, d_dMin = 0, d_dMax = -1;
  dulo_int32 d_valType = dulo_IMAGER_VALTYPE_UNKNOWN;  // from the message type
  const char *d_valBuf = nullptr;                       // big-endian values

  dulo_int32 getNumCols() const { return d_cMax - d_cMin + 1; }
  dulo_int32 getNumRows() const { return d_rMax - d_rMin + 1; }
  dulo_int32 getNumDepth() const { return d_dMax - d_dMin + 1; }
  long getNumValues() const;

  // Reads the value at (c, r, d). False, with a diagnostic, for a position
  // outside the region or a region without values, and for a value type the
  // destination cannot hold as it stands: 8-bit reads take 8-bit regions,
  // 16-bit reads the 16-bit codes 4 and 5, float reads float regions.
  bool read_unscaled_pixel(int c, int r, dulo_uint8 &val, int d = 0) const;
  bool read_unscaled_pixel(int c, int r, dulo_uint16 &val, int d = 0) const;
  bool read_unscaled_pixel(int c, int r, dulo_float32 &val, int d = 0) const;

  // Copies the region into `data`, value (c, r, d) going to
  // data[c * colStride + r' * rowStride + d * depthStride], where r' is r,
  // or nRows - 1 - r with invert_rows. `capacity` is the number of elements
  // `data` holds: a region that would write outside it, or of another value
  // type, is refused (false) and nothing is written.
  bool decode_unscaled_region_using_base_pointer(dulo_uint8 *data, size_t colStride,
                                                 size_t rowStride, size_t depthStride,
                                                 size_t capacity, int nRows = 0,
                                                 bool invert_rows = false) const;
  bool decode_unscaled_region_using_base_pointer(dulo_uint16 *data, size_t colStride,
                                                 size_t rowStride, size_t depthStride,
                                                 size_t capacity, int nRows = 0,
                                                 bool invert_rows = false) const;
  bool decode_unscaled_region_using_base_pointer(dulo_float32 *data, size_t colStride,
                                                 size_t rowStride, size_t depthStride,
                                                 size_t capacity, int nRows = 0,
                                                 bool invert_rows = false) const;

 private:
  // Offset of (c, r, d) in values, or -1 outside the region.
  long index_of(int c, int r, int d) const;
  template <class T>
  bool decode_into(T *data, size_t colStride, size_t rowStride, size_t depthStride,
                   size_t capacity, int nRows, bool invert_rows, bool type_ok) const;
};

// Decodes a region payload of the given value type (from its message type).
// Fails on a short payload, an unknown type, an extent with a negative
// coordinate or a minimum above its maximum, or a payload length other than
// the header plus the extent's values.
int dulo_decode_imager_region(const char *buf, dulo_int32 len, dulo_int32 value_type,
                              dulo_Imager_Region *out);
// True when the region's channel and extent lie inside an image of the
// given size and channel count.
bool dulo_imager_region_fits(const dulo_Imager_Region &r, dulo_int32 cols, dulo_int32 rows,
                             dulo_int32 depth, dulo_int32 channels);

// The message types of an imager, registered on one connection.
struct dulo_Imager_Types {
  dulo_int32 description = -1;
  dulo_int32 begin_frame = -1;
  dulo_int32 end_frame = -1;
  dulo_int32 discarded_frames = -1;
  dulo_int32 regionu8 = -1;
  dulo_int32 regionu12in16 = -1;
  dulo_int32 regionu16 = -1;
  dulo_int32 regionf32 = -1;
  dulo_int32 throttle_frames = -1;
  // 0, or -1 when a registration fails.
  int register_on(dulo_Connection *c);
  // The value type a region message type carries, or UNKNOWN for another type.
  dulo_int32 region_value_type(dulo_int32 type) const;
};

// Names of the imager's message types, in the order of dulo_Imager_Types.
extern const char *const dulo_IMAGER_DESCRIPTION_NAME;
extern const char *const dulo_IMAGER_BEGIN_FRAME_NAME;
extern const char *const dulo_IMAGER_END_FRAME_NAME;
extern const char *const dulo_IMAGER_DISCARDED_FRAMES_NAME;
extern const char *const dulo_IMAGER_REGIONU8_NAME;
extern const char *const dulo_IMAGER_REGIONU12IN16_NAME;
extern const char *const dulo_IMAGER_REGIONU16_NAME;
extern const char *const dulo_IMAGER_REGIONF32_NAME;
extern const char *const dulo_IMAGER_THROTTLE_NAME;

// What both ends of an imager share: the image's size and channels.
class dulo_Imager : public dulo_BaseClass {
 public:
  dulo_Imager(const char *name, dulo_Connection *c = nullptr);

  int register_types() override;

  dulo_int32 nCols() const { return d_nCols; }
  dulo_int32 nRows() const { return d_nRows; }
  dulo_int32 nDepth() const { return d_nDepth; }
  dulo_int32 nChannels() const { return d_nChannels; }
  // The channel, or null outside 0 .. nChannels() - 1.
  const dulo_Imager_Channel *channel(int i) const;

  dulo_Imager_Types imager_types;
  // clang-format off
  union { dulo_int32 description_m_id = -1; dulo_int32 description_type; };
  union { dulo_int32 throttle_frames_m_id = -1; dulo_int32 throttle_request_type; };
  // clang-format on

  dulo_int32 d_nCols = 0;
  dulo_int32 d_nRows = 0;
  dulo_int32 d_nDepth = 0;
  dulo_int32 d_nChannels = 0;
  dulo_Imager_Channel d_channels[dulo_IMAGER_MAX_CHANNELS];
};

// The device side. Regions must lie inside the image and be no larger than
// one message: a caller sends a large image as several regions.
class dulo_Imager_Server : public dulo_Imager {
 public:
  dulo_Imager_Server(const char *name, dulo_Connection *c, dulo_int32 nCols, dulo_int32 nRows,
                     dulo_int32 nDepth = 1);
  ~dulo_Imager_Server() override;

  // Adds a channel; returns its index, or -1 when 64 exist, the name is
  // missing or too long, or the value type is unknown. The description is
  // sent again to attached clients.
  int add_channel(const char *name, const char *units = "",
                  dulo_Imager_ValType type = dulo_IMAGER_VALTYPE_UINT8, dulo_float32 minVal = 0,
                  dulo_float32 maxVal = 0, dulo_float32 scale = 1, dulo_float32 offset = 0);

  // Sends the region [cMin, cMax] x [rMin, rMax] x [dMin, dMax] of channel
  // `chanIndex` from `data`, value (c, r, d) read at data[c * colStride +
  // r' * rowStride + d * depthStride] (r' as for decoding, with nRows and
  // invert_rows). The data type must suit the channel's value type (8-bit,
  // 16-bit or 12-in-16, float). False when it does not, when the region
  // does not lie inside the image or does not fit one message, or when the
  // message cannot be packed. A zero time stamps it now.
  bool send_region_using_base_pointer(int chanIndex, int cMin, int cMax, int rMin, int rMax,
                                      const dulo_uint8 *data, size_t colStride, size_t rowStride,
                                      int nRows = 0, bool invert_rows = false,
                                      size_t depthStride = 0, int dMin = 0, int dMax = 0,
                                      timeval time = dulo_zero_time());
  bool send_region_using_base_pointer(int chanIndex, int cMin, int cMax, int rMin, int rMax,
                                      const dulo_uint16 *data, size_t colStride, size_t rowStride,
                                      int nRows = 0, bool invert_rows = false,
                                      size_t depthStride = 0, int dMin = 0, int dMax = 0,
                                      timeval time = dulo_zero_time());
  bool send_region_using_base_pointer(int chanIndex, int cMin, int cMax, int rMin, int rMax,
                                      const dulo_float32 *data, size_t colStride,
                                      size_t rowStride, int nRows = 0, bool invert_rows = false,
                                      size_t depthStride = 0, int dMin = 0, int dMax = 0,
                                      timeval time = dulo_zero_time());

  bool send_begin_frame(int cMin, int cMax, int rMin, int rMax, int dMin = 0, int dMax = 0,
                        timeval time = dulo_zero_time());
  bool send_end_frame(int cMin, int cMax, int rMin, int rMax, int dMin = 0, int dMax = 0,
                      timeval time = dulo_zero_time());
  bool send_discarded_frames(dulo_uint16 count, timeval time = dulo_zero_time());
  // Sends the description (sizes and channels). False when it cannot be packed.
  bool send_description();

  // Sets the image's size (sent with the next description). False for a
  // negative size.
  bool set_resolution(dulo_int32 nCols, dulo_int32 nRows, dulo_int32 nDepth = 1);

  void mainloop() override { server_mainloop(); }

 private:
  static void ping_report(void *userdata);
  template <class T>
  bool send_region(dulo_int32 type, int value_size, int chanIndex, const dulo_Imager_Extent &e,
                   const T *data, size_t colStride, size_t rowStride, size_t depthStride,
                   int nRows, bool invert_rows, timeval time);
  bool pack(dulo_int32 type, const char *buf, dulo_int32 len, timeval time);
  char *region_buffer_ = nullptr;  // one message, allocated at the first region
};

// Records handed to the client's handlers.
struct _dulo_IMAGERREGIONCB {
  timeval msg_time;
  const dulo_Imager_Region *region;  // valid during the call
};
struct _dulo_IMAGERBEGINFRAMECB {
  timeval msg_time;
  dulo_int32 cMin, cMax, rMin, rMax, dMin, dMax;
};
typedef _dulo_IMAGERBEGINFRAMECB _dulo_IMAGERENDFRAMECB;
struct _dulo_IMAGERDISCARDEDFRAMESCB {
  timeval msg_time;
  dulo_uint16 count;
};
typedef void (*dulo_IMAGERREGIONHANDLER)(void *userdata, const _dulo_IMAGERREGIONCB info);
typedef void (*dulo_IMAGERBEGINFRAMEHANDLER)(void *userdata, const _dulo_IMAGERBEGINFRAMECB info);
typedef void (*dulo_IMAGERENDFRAMEHANDLER)(void *userdata, const _dulo_IMAGERENDFRAMECB info);
typedef void (*dulo_IMAGERDISCARDEDFRAMESHANDLER)(void *userdata,
                                                   const _dulo_IMAGERDISCARDEDFRAMESCB info);
// Called with the message time after a description has been stored.
typedef void (*dulo_IMAGERDESCRIPTIONHANDLER)(void *userdata, const timeval msg_time);

// The client. It learns the description from the messages it receives (and
// pings its device on connecting, so it gets one at once); regions that do
// not fit the description, or come before one, are dropped with one
// diagnostic per client.
class dulo_Imager_Remote : public dulo_Imager {
 public:
  dulo_Imager_Remote(const char *name, dulo_Connection *c = nullptr);

  // All return 0, or -1 (null handler, not registered, no such entry).
  int register_description_handler(void *userdata, dulo_IMAGERDESCRIPTIONHANDLER handler);
  int unregister_description_handler(void *userdata, dulo_IMAGERDESCRIPTIONHANDLER handler);
  int register_region_handler(void *userdata, dulo_IMAGERREGIONHANDLER handler);
  int unregister_region_handler(void *userdata, dulo_IMAGERREGIONHANDLER handler);
  int register_begin_frame_handler(void *userdata, dulo_IMAGERBEGINFRAMEHANDLER handler);
  int unregister_begin_frame_handler(void *userdata, dulo_IMAGERBEGINFRAMEHANDLER handler);
  int register_end_frame_handler(void *userdata, dulo_IMAGERENDFRAMEHANDLER handler);
  int unregister_end_frame_handler(void *userdata, dulo_IMAGERENDFRAMEHANDLER handler);
  int register_discarded_frames_handler(void *userdata, dulo_IMAGERDISCARDEDFRAMESHANDLER handler);
  int unregister_discarded_frames_handler(void *userdata,
                                          dulo_IMAGERDISCARDEDFRAMESHANDLER handler);

  // Asks the device to send n more frames (below 0: no limit). True when queued.
  bool throttle_sender(dulo_int32 n);

  void mainloop() override { client_mainloop(); }

 private:
  static int handle_description(void *userdata, dulo_HANDLERPARAM p);
  static int handle_region(void *userdata, dulo_HANDLERPARAM p);
  static int handle_begin_frame(void *userdata, dulo_HANDLERPARAM p);
  static int handle_end_frame(void *userdata, dulo_HANDLERPARAM p);
  static int handle_discarded(void *userdata, dulo_HANDLERPARAM p);
  void malformed(const char *what, dulo_int32 len);

  dulo_Callback_List<timeval> description_handlers_;
  dulo_Callback_List<_dulo_IMAGERREGIONCB> region_handlers_;
  dulo_Callback_List<_dulo_IMAGERBEGINFRAMECB> begin_frame_handlers_;
  dulo_Callback_List<_dulo_IMAGERENDFRAMECB> end_frame_handlers_;
  dulo_Callback_List<_dulo_IMAGERDISCARDEDFRAMESCB> discarded_handlers_;
  bool got_description_ = false;
  bool warned_malformed_ = false;
};

#endif
