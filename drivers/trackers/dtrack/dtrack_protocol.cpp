/*
 * Reads and writes the DTrack text frame format. dulo_dtrack_parse walks a datagram line by line
 * and fills a reusable dulo_DTrackState from the fr, ts, 6dcal, 3d, 6d, 6df, 6df2 and 6dmt lines;
 * bracketed blocks are read through bounded helpers. dulo_dtrack_encode writes the same line
 * forms, so its output parses back. The file also holds the pieces the driver uses on each frame:
 * rebuilding a full time from seconds of the day, the joystick ramp, and the fixed-numbering maps.
 */
#include "drivers/trackers/dtrack/dtrack_protocol.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool starts_with(const char *line, const char *prefix) {
  return std::strncmp(line, prefix, std::strlen(prefix)) == 0;
}

// An integer as C reads it (base from the prefix); false when no digits.
bool read_long(const char **p, long long *out) {
  char *end = nullptr;
  errno = 0;
  // Base 0 is used, so "0x10" reads 16 and "010" reads 8. errno is cleared first so that ERANGE
  // reflects only this call.
  const long long v = std::strtoll(*p, &end, 0);
  if (end == *p || errno == ERANGE) return false;
  *out = v;
  *p = end;
  return true;
}

bool read_count(const char **p, int bound, int *out) {
  long long v = 0;
  // The bound is inclusive: a count equal to it is accepted.
  if (!read_long(p, &v) || v < 0 || v > bound) return false;
  *out = static_cast<int>(v);
  return true;
}

// One "[...]" block of the line at *p: "f" reads a real, "i" an integer
// (button words may use all 32 bits). Values beyond the format are ignored.
bool read_block(const char **p, const char *format, long long *ints, float *floats) {
  // Searches from *p for the next block, skipping any text before the opening bracket; *p moves
  // past the closing bracket only on success.
  const char *open = std::strchr(*p, '[');
  if (open == nullptr) return false;
  const char *close = std::strchr(open + 1, ']');
  if (close == nullptr) return false;
  // The block's text, bounded: numbers never run past the ']'.
  char block[1024];
  const size_t n = static_cast<size_t>(close - open - 1);
  // Blocks of 1024 bytes or more are rejected.
  if (n >= sizeof block) return false;
  std::memcpy(block, open + 1, n);
  block[n] = '\0';
  const char *q = block;
  int ni = 0, nf = 0;
  for (const char *f = format; *f != '\0'; ++f) {
    if (*f == 'f') {
      char *end = nullptr;
      const double v = std::strtod(q, &end);
      if (end == q) return false;
      floats[nf++] = static_cast<float>(v);
      q = end;
    } else if (*f == 'i') {
      long long v = 0;
      // Integers may range from INT32_MIN to UINT32_MAX, so a 32-bit button word such as
      // 4294967295 passes; the caller narrows it.
      if (!read_long(&q, &v) || v < INT32_MIN || v > static_cast<long long>(UINT32_MAX)) {
        return false;
      }
      ints[ni++] = v;
    } else {
      return false;
    }
  }
  *p = close + 1;
  return true;
}

bool read_pose(const char **p, float loc[3], float rot[9]) {
  // The all-real formats never write the integer table.
  long long none[1];
  return read_block(p, "fff", none, loc) && read_block(p, "fffffffff", none, rot);
}

void reset_body(dulo_dtrack_body_type *b, int index) {
  *b = dulo_dtrack_body_type();
  b->id = index;
}

}  // namespace

// Rewrites text in place with a NUL at each line end, including at text[length] when the last line
// has no terminator, so the caller must provide that byte. The tables in s only grow, and a false
// return leaves s partly updated.
bool dulo_dtrack_parse(char *text, size_t length, dulo_DTrackState *s) {
  s->frame_number = 0;
  s->timestamp = -1;
  s->has_6dcal = false;
  int n_6dcal = 0, n_6df = 0, n_6dmt = 0;

  char *line = text;
  char *const end = text + length;
  while (line < end && *line != '\0') {
    // This line alone: its end becomes a NUL.
    char *eol = line;
    while (eol < end && *eol != '\0' && *eol != '\r' && *eol != '\n') ++eol;
    char *next = eol;
    while (next < end && (*next == '\r' || *next == '\n')) ++next;
    // Taken before the NUL is written, because the NUL hides whether the text ended here.
    const bool at_text_end = eol >= end || *eol == '\0';
    *eol = '\0';
    const char *p = line;
    long long ints[8];
    float floats[16];

    // Each prefix ends in a space, so "6d " does not match 6dcal, 6df or 6df2 lines; lines of any
    // other kind are skipped.
    if (starts_with(p, "fr ")) {
      p += 3;
      long long v = 0;
      if (!read_long(&p, &v)) {
        s->frame_number = 0;
        return false;
      }
      // Kept to 32 bits by the cast.
      s->frame_number = static_cast<uint32_t>(v);
    } else if (starts_with(p, "ts ")) {
      p += 3;
      char *e = nullptr;
      const double v = std::strtod(p, &e);
      if (e == p) {
        s->timestamp = -1;
        return false;
      }
      s->timestamp = v;
    } else if (starts_with(p, "6dcal ")) {
      s->has_6dcal = true;
      p += 6;
      // Only the count is kept here; flysticks and tools are subtracted after the loop.
      if (!read_count(&p, kDTrackMaxBodies + kDTrackMaxFlysticks, &n_6dcal)) return false;
    } else if (starts_with(p, "3d ")) {
      p += 3;
      int n = 0;
      if (!read_count(&p, kDTrackMaxMarkers, &n)) return false;
      // Markers are counted as they are read, so marker_count never exceeds the entries filled;
      // entries past it keep earlier data.
      s->marker_count = 0;
      if (s->markers.size() < static_cast<size_t>(n)) s->markers.resize(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) {
        dulo_dtrack_marker_type &m = s->markers[static_cast<size_t>(i)];
        if (!read_block(&p, "if", ints, floats)) return false;
        if (ints[0] < INT32_MIN || ints[0] > INT32_MAX) return false;
        m.id = static_cast<int32_t>(ints[0]);
        if (!read_block(&p, "fff", ints, m.loc)) return false;
        ++s->marker_count;
      }
    } else if (starts_with(p, "6d ")) {
      p += 3;
      int n = 0;
      if (!read_count(&p, kDTrackMaxBodies, &n)) return false;
      // All known bodies are reset each frame, so a body missing from this line keeps only its
      // default state.
      for (size_t i = 0; i < s->bodies.size(); ++i) reset_body(&s->bodies[i], static_cast<int>(i));
      for (int i = 0; i < n; ++i) {
        if (!read_block(&p, "if", ints, floats)) return false;
        if (ints[0] < 0 || ints[0] >= kDTrackMaxBodies) return false;
        const int id = static_cast<int>(ints[0]);
        // The table grows to id + 1 so that bodies are indexed by DTrack id; ids 0 and 5, for
        // example, give six entries.
        while (s->bodies.size() <= static_cast<size_t>(id)) {
          s->bodies.emplace_back();
          reset_body(&s->bodies.back(), static_cast<int>(s->bodies.size() - 1));
        }
        dulo_dtrack_body_type &b = s->bodies[static_cast<size_t>(id)];
        b.id = id;
        b.quality = floats[0];
        if (!read_pose(&p, b.loc, b.rot)) return false;
      }
    } else if (starts_with(p, "6df ")) {
      p += 4;
      s->flystick_format1 = true;
      int n = 0;
      if (!read_count(&p, kDTrackMaxFlysticks, &n)) return false;
      n_6df = n;
      if (s->flysticks.size() < static_cast<size_t>(n)) s->flysticks.resize(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) {
        // Format 1 flysticks must come with ids 0, 1, 2 ... in order.
        if (!read_block(&p, "ifi", ints, floats) || ints[0] != i) return false;
        dulo_dtrack_flystick_type &f = s->flysticks[static_cast<size_t>(i)];
        const uint32_t bits = static_cast<uint32_t>(ints[1]);
        f.id = i;
        f.quality = floats[0];
        f.num_button = 8;
        // Bits 0-7 are the eight buttons. Bits 4-7 also give the hat: bit 5 sets x = -1, bit 7 x =
        // +1, bit 4 y = -1, bit 6 y = +1. For example, 0x21 presses buttons 0 and 5 and sets x to
        // -1.
        for (int j = 0; j < 8; ++j) f.button[j] = (bits >> j) & 1u;
        f.num_joystick = 2;
        f.joystick[0] = (bits & 0x20u) ? -1.0f : (bits & 0x80u) ? 1.0f : 0.0f;
        f.joystick[1] = (bits & 0x10u) ? -1.0f : (bits & 0x40u) ? 1.0f : 0.0f;
        if (!read_pose(&p, f.loc, f.rot)) return false;
      }
    } else if (starts_with(p, "6df2 ")) {
      p += 5;
      s->flystick_format1 = false;
      int defined = 0, n = 0;
      // The first count sizes the table; the second is how many flysticks follow on this line.
      if (!read_count(&p, kDTrackMaxFlysticks, &defined)) return false;
      if (!read_count(&p, kDTrackMaxFlysticks, &n)) return false;
      if (s->flysticks.size() < static_cast<size_t>(defined)) {
        s->flysticks.resize(static_cast<size_t>(defined));
      }
      // More flysticks than the table holds: not a frame DTrack sends.
      if (static_cast<size_t>(n) > s->flysticks.size()) return false;
      for (int i = 0; i < n; ++i) {
        if (!read_block(&p, "ifii", ints, floats) || ints[0] != i) return false;
        const long long nb = ints[1], na = ints[2];
        if (nb < 0 || nb > kDTrackMaxFlystickButtons || na < 0 || na > kDTrackMaxFlystickAnalogs) {
          return false;
        }
        dulo_dtrack_flystick_type &f = s->flysticks[static_cast<size_t>(i)];
        f.id = i;
        f.quality = floats[0];
        f.num_button = static_cast<int32_t>(nb);
        f.num_joystick = static_cast<int32_t>(na);
        if (!read_pose(&p, f.loc, f.rot)) return false;
        char format[16];
        int k = 0;
        // One 32-bit word per 32 buttons, rounded up (8 buttons give 1 word, 40 give 2), then one
        // real per analog channel, all in one block.
        const int words = static_cast<int>((nb + 31) / 32);
        for (int w = 0; w < words; ++w) format[k++] = 'i';
        for (int a = 0; a < na; ++a) format[k++] = 'f';
        format[k] = '\0';
        if (!read_block(&p, format, ints, f.joystick)) return false;
        for (int j = 0; j < nb; ++j) {
          // Button j is bit j % 32 of word j / 32.
          f.button[j] = (static_cast<uint32_t>(ints[j / 32]) >> (j % 32)) & 1u;
        }
      }
    } else if (starts_with(p, "6dmt ")) {
      p += 5;
      // The tool count, used in the 6dcal subtraction.
      if (!read_count(&p, kDTrackMaxBodies, &n_6dmt)) return false;
    }
    if (at_text_end) break;
    line = next;
  }
  // Calibrated standard bodies are the 6dcal total less the 6df flysticks and the tools, not below
  // 0; for example, 5 - 2 - 1 gives 2.
  if (s->has_6dcal) {
    const int b = n_6dcal - n_6df - n_6dmt;
    s->calibrated_body_count = b < 0 ? 0 : b;
  }
  return true;
}

// Turns seconds since midnight into a timeval near now. The time is placed on now's UTC day, then
// moved a day back when it is 41400 s or more ahead, or a day forward when it is 45000 s or more
// behind. For example, now 100 s after midnight and a stamp of 86390 give a time 110 s before now.
timeval dulo_dtrack_time_stamp(double dtrack_seconds, const timeval &now) {
  const double whole = std::floor(dtrack_seconds);
  long long s = static_cast<long long>(whole) +
                (static_cast<long long>(now.tv_sec) / 86400) * 86400;
  if (s >= static_cast<long long>(now.tv_sec) + 41400) {
    s -= 86400;
  } else if (s <= static_cast<long long>(now.tv_sec) - 45000) {
    s += 86400;
  }
  timeval t;
  t.tv_sec = static_cast<time_t>(s);
  // The fraction becomes microseconds, so 12.25 s gives 250000.
  t.tv_usec = static_cast<suseconds_t>((dtrack_seconds - whole) * 1000000.0);
  return t;
}

// Smooths a joystick channel. A full deflection (beyond ±0.99) from rest starts a ramp that moves
// last by rate * dt toward ±1 on each call; reaching ±1 or releasing to 0 ends it, and otherwise
// the input passes through. With rate 2 and dt 0.1, the outputs are 0.2, 0.4, ... reaching 1 after
// about five calls.
float dulo_dtrack_ramp(float a, double rate, float dt, bool *running, float *last) {
  if (a == 0) {
    *running = false;
  } else if ((static_cast<double>(a) > 0.99 || static_cast<double>(a) < -0.99) && *last == 0) {
    *running = true;
  }
  float out = a;
  if (*running) {
    const double step = rate * dt;
    if (a > 0) {
      const double v = *last + step;
      if (v >= 1) {
        out = 1;
        *running = false;
      } else {
        out = static_cast<float>(v);
      }
    } else {
      const double v = *last - step;
      if (v <= -1) {
        out = -1;
        *running = false;
      } else {
        out = static_cast<float>(v);
      }
    }
  }
  *last = out;
  return out;
}

// Builds the fixed-numbering tables. The sensor of body or flystick i is ids[i], or i without ids.
// A flystick's group is its sensor less the number of body sensors below it. With ids {0, 2, 1},
// two bodies and one flystick, the flystick is sensor 1 and one body sensor is lower, so its group
// is 0.
void dulo_dtrack_fixed_maps(int bodies, int flysticks, const int *ids,
                            std::vector<int> *body_sensor_map,
                            std::vector<int> *flystick_index_map) {
  body_sensor_map->assign(static_cast<size_t>(bodies + flysticks), 0);
  flystick_index_map->assign(static_cast<size_t>(flysticks), 0);
  for (int i = 0; i < bodies + flysticks; ++i) (*body_sensor_map)[static_cast<size_t>(i)] = ids ? ids[i] : i;
  for (int j = 0; j < flysticks; ++j) {
    if (ids == nullptr) {
      (*flystick_index_map)[static_cast<size_t>(j)] = j;
      continue;
    }
    int k = ids[bodies + j];
    for (int i = 0; i < bodies; ++i) {
      // The k > 0 test keeps the group from going negative.
      if (ids[i] < ids[bodies + j] && k > 0) --k;
    }
    (*flystick_index_map)[static_cast<size_t>(j)] = k;
  }
}

namespace {

void append(std::string *out, const char *format, double v) {
  char buf[64];
  // Each number is formatted into at most 63 characters.
  std::snprintf(buf, sizeof buf, format, v);
  *out += buf;
}

void append_pose(std::string *out, const float loc[3], const float rot[9]) {
  *out += "[";
  for (int i = 0; i < 3; ++i) append(out, i ? " %.3f" : "%.3f", loc[i]);
  *out += "][";
  for (int i = 0; i < 9; ++i) append(out, i ? " %.6f" : "%.6f", rot[i]);
  *out += "]";
}

}  // namespace

// Writes a frame in the form the parser reads: fr, ts only when timestamp >= 0, 6dcal only when
// calibrated >= 0, a 6d line always, 6df2 with both counts equal to the flystick count, then 3d.
// Lines end in CR LF.
std::string dulo_dtrack_encode(uint32_t frame_number, double timestamp, int calibrated,
                               const std::vector<dulo_dtrack_body_type> &bodies,
                               const std::vector<dulo_dtrack_flystick_type> &flysticks,
                               const std::vector<dulo_dtrack_marker_type> &markers) {
  std::string out = "fr " + std::to_string(frame_number) + "\r\n";
  if (timestamp >= 0) {
    append(&out, "ts %.6f", timestamp);
    out += "\r\n";
  }
  if (calibrated >= 0) out += "6dcal " + std::to_string(calibrated) + "\r\n";
  out += "6d " + std::to_string(bodies.size());
  for (const dulo_dtrack_body_type &b : bodies) {
    out += " [" + std::to_string(b.id);
    append(&out, " %.3f]", b.quality);
    append_pose(&out, b.loc, b.rot);
  }
  out += "\r\n";
  if (!flysticks.empty()) {
    out += "6df2 " + std::to_string(flysticks.size()) + " " + std::to_string(flysticks.size());
    for (const dulo_dtrack_flystick_type &f : flysticks) {
      out += " [" + std::to_string(f.id);
      append(&out, " %.3f", f.quality);
      out += " " + std::to_string(f.num_button) + " " + std::to_string(f.num_joystick) + "]";
      append_pose(&out, f.loc, f.rot);
      out += "[";
      bool first = true;
      if (f.num_button > 0) {
        // Buttons 0 ... 31 go into one word, with bit j for button j.
        uint32_t word = 0;
        for (int j = 0; j < f.num_button && j < 32; ++j) {
          if (f.button[j]) word |= 1u << j;
        }
        out += std::to_string(word);
        first = false;
      }
      for (int a = 0; a < f.num_joystick; ++a) {
        append(&out, first ? "%.2f" : " %.2f", f.joystick[a]);
        first = false;
      }
      out += "]";
    }
    out += "\r\n";
  }
  if (!markers.empty()) {
    out += "3d " + std::to_string(markers.size());
    for (const dulo_dtrack_marker_type &m : markers) {
      // Every marker is written with quality 1.000.
      out += " [" + std::to_string(m.id) + " 1.000]";
      out += "[";
      for (int i = 0; i < 3; ++i) append(&out, i ? " %.3f" : "%.3f", m.loc[i]);
      out += "]";
    }
    out += "\r\n";
  }
  return out;
}
