/*
 * Drives the replay of a log file behind a connection. replay() pulls records from the LogReader
 * one at a time. Name records build a map from the writer's ids to the owner's ids, and each
 * record that is due goes to the owner's deliver_replayed. ReplayPacer starts pacing at the first
 * non-zero time stamp and gives the wait until the next record. Steering requests are stored in
 * pending_ and applied at once, or, during a delivery, right after that record. Damage is reported
 * once and then treated as the end of the file.
 */
#include "foundation/diagnostics.h"
#include "core/file_connection.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/connection_impl.h"
#include "core/log_format.h"
#include "core/wire_format.h"
#include "foundation/time_seam.h"

// Both switches are read when a file connection is opened; with their defaults the whole file is
// read up front and kept in memory.
bool dulo_FILE_CONNECTIONS_SHOULD_PRELOAD = true;
bool dulo_FILE_CONNECTIONS_SHOULD_ACCUMULATE = true;

namespace lf = dulo::log_format;

namespace {

// The names under which the replay controller sends its requests.
const char *const kRateType = "dulo_File set_replay_rate";
const char *const kResetType = "dulo_File reset";
const char *const kPlayToType = "dulo_File play_to_time";

// Record time as one microsecond count, widened to 64 bits before the multiply; 100 s and 500000
// us give 100500000.
int64_t usec_of(const lf::RecordHeader &h) {
  return static_cast<int64_t>(h.seconds) * 1000000 + static_cast<int64_t>(h.microseconds);
}

timeval timeval_of(const lf::RecordHeader &h) {
  timeval t;
  t.tv_sec = static_cast<time_t>(h.seconds);
  t.tv_usec = static_cast<suseconds_t>(h.microseconds);
  return t;
}

}  // namespace

// Every writer id maps to -1 until its name record is read, so a record using an id the log never
// named is caught.
dulo_File_Connection::dulo_File_Connection(dulo_ConnectionImpl &owner,
                                           std::unique_ptr<dulo_core::LogReader> reader,
                                           std::string file_name)
    : owner_(owner),
      reader_(std::move(reader)),
      file_name_(std::move(file_name)),
      pacer_(dulo_deadline_now),
      senders_(static_cast<size_t>(dulo_wire::kMaxIds), -1),
      types_(static_cast<size_t>(dulo_wire::kMaxIds), -1) {
  // These are the names the controller registers, so both sides get the same type ids and
  // is_control can recognise the controller's packed messages.
  rate_type_ = owner_.register_message_type(kRateType);
  reset_type_ = owner_.register_message_type(kResetType);
  play_to_type_ = owner_.register_message_type(kPlayToType);
}

dulo_File_Connection::~dulo_File_Connection() = default;

// A new clock needs a new pacer, which starts empty. The rate and, when pacing had begun, the
// current playback time are read first and then carried over.
void dulo_File_Connection::set_clock(dulo_core::ReplayPacer::Clock clock) {
  const double rate = pacer_.rate();
  const bool started = pacer_.started();
  const timeval at = playback_time();
  pacer_ = dulo_core::ReplayPacer(std::move(clock));
  pacer_.set_rate(rate);
  if (started) pacer_.start_at(at);
}

// A pending play-to keeps this false even at the end of the file, until replay() settles it.
bool dulo_File_Connection::eof() const { return at_end_ && !playing_to_; }

// Before pacing starts, or at an infinite rate, the stamp of the last delivered record is used; it
// is 0:0 before any record.
timeval dulo_File_Connection::playback_time() const {
  if (!pacer_.started() || std::isinf(pacer_.rate())) {
    return dulo_core::ReplayPacer::timeval_of(last_usec_);
  }
  return pacer_.playback_time();
}

int dulo_File_Connection::set_replay_rate(double rate) {
  // NaN fails every comparison, so it needs its own test; 0 passes and pauses.
  if (std::isnan(rate) || rate < 0) {
    dulo_diagnostic("dulo_File_Connection: replay rate %g refused (0 pauses)\n", rate);
    return -1;
  }
  pending_.has_rate = true;
  pending_.rate = rate;
  pending_.any = true;
  // While replay() is inside deliver_replayed, the request waits in pending_ until that record is
  // done.
  if (!delivering_) apply_pending();
  return 0;
}

int dulo_File_Connection::reset() {
  pending_ = Pending();  // what came before the reset no longer matters
  // A rate or play-to requested after this and before it is applied still acts, because
  // apply_pending resets first.
  pending_.reset = true;
  pending_.any = true;
  if (!delivering_) apply_pending();
  return 0;
}

int dulo_File_Connection::play_to_time(timeval log_time) {
  pending_.has_play_to = true;
  pending_.play_to = log_time;
  pending_.any = true;
  if (!delivering_) apply_pending();
  return 0;
}

void dulo_File_Connection::control(dulo_int32 type, const char *payload, dulo_uint32 length) {
  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(payload);
  // The length checks keep an odd-sized payload from being read. The four bytes are copied into a
  // float bit for bit, so 2.0f arrives as 2.0.
  if (type == rate_type_ && length == 4) {
    const uint32_t bits = dulo_wire::get_u32(bytes);
    float rate;
    std::memcpy(&rate, &bits, sizeof rate);
    set_replay_rate(rate);
  } else if (type == reset_type_) {
    reset();
  } else if (type == play_to_type_ && length == 16) {
    // Two 64-bit host-order integers: seconds, microseconds.
    int64_t fields[2];
    // memcpy reads the two integers whatever the alignment of the payload buffer.
    std::memcpy(fields, bytes, sizeof fields);
    timeval t;
    t.tv_sec = static_cast<time_t>(fields[0]);
    t.tv_usec = static_cast<suseconds_t>(fields[1]);
    play_to_time(t);
  } else {
    // A rate or play-to payload of the wrong length also ends up here.
    dulo_diagnostic("dulo_File_Connection: a replay request of %u bytes ignored\n", length);
  }
}

// pending_ is copied and cleared before anything acts, so requests made meanwhile are kept. The
// order is reset, then rate, then play-to, so a reset followed by a seek plays from the first
// record up to the time.
void dulo_File_Connection::apply_pending() {
  if (!pending_.any) return;
  const Pending p = pending_;
  pending_ = Pending();
  if (p.reset) do_reset();
  if (p.has_rate) pacer_.set_rate(p.rate);
  if (p.has_play_to) do_play_to(dulo_core::ReplayPacer::usec_of(p.play_to));
}

// When the rewind fails, the replay stays at its end. Otherwise all maps, positions and counters
// return to their start, so the name records are read again. damage_reported_ is left set, so a
// damaged log complains only once.
void dulo_File_Connection::do_reset() {
  if (reader_->rewind() != 0) {
    report_damage(reader_->damage());
    finish();
    return;
  }
  std::fill(senders_.begin(), senders_.end(), -1);
  std::fill(types_.begin(), types_.end(), -1);
  have_record_ = false;
  at_end_ = false;
  playing_to_ = false;
  pacer_.stop();
  last_usec_ = 0;
  // Any first record exceeds INT64_MIN, so a play-to right after a reset never resets again.
  max_usec_ = INT64_MIN;
  delivered_ = 0;
}

void dulo_File_Connection::do_play_to(int64_t usec) {
  // After playing to 105 s, a play-to of 101 s gives 105000000 > 101000000, so the replay rewinds.
  // A time equal to the latest one played does not rewind.
  if (max_usec_ > usec) do_reset();  // a record after it was played: start again
  playing_to_ = true;
  play_to_usec_ = usec;
}

void dulo_File_Connection::report_damage(const std::string &why) {
  if (damage_reported_) return;
  damage_reported_ = true;
  dulo_diagnostic("dulo_File_Connection: the log '%s' is damaged: %s; replayed the %llu records "
               "before it\n",
               file_name_.c_str(), why.c_str(), static_cast<unsigned long long>(delivered_));
}

bool dulo_File_Connection::take_reserved() {
  const lf::RecordHeader &h = record_.header;
  const size_t length = static_cast<size_t>(h.payload_length);
  if (h.type == lf::kCookieType) {
    if (!lf::cookie_version_compatible(record_.payload, length)) {
      report_damage("its magic header names a version this program cannot read");
      return false;
    }
    return true;
  }
  if (h.type == lf::kSenderNameType || h.type == lf::kTypeNameType) {
    int32_t id = 0;
    const char *name = nullptr;
    // The id is bounds-checked here because it is used to index senders_ or types_ just below.
    if (lf::decode_name_payload(record_.payload, length, &id, &name) != 0 || id < 0 ||
        id >= dulo_wire::kMaxIds) {
      report_damage("a name record is malformed");
      return false;
    }
    const bool sender = h.type == lf::kSenderNameType;
    // Names are mapped by text, so the writer's ids never have to match this connection's.
    const dulo_int32 local = sender ? owner_.local_sender_for(name) : owner_.local_type_for(name);
    if (local < 0) {
      report_damage("a name record holds a name this connection cannot register");
      return false;
    }
    (sender ? senders_ : types_)[static_cast<size_t>(id)] = local;
    return true;
  }
  if (lf::is_reserved_type(h.type)) return true;  // a later kind: skipped
  report_damage("a record has the unknown type " + std::to_string(h.type));
  return false;
}

int dulo_File_Connection::replay(double *wait_ms) {
  *wait_ms = -1;
  apply_pending();
  int delivered = 0;
  delivering_ = true;
  int64_t now = pacer_.playback_usec();
  // Ends when the owner asks to be deleted, at the end of the file, or at a record that is not yet
  // due.
  while (!owner_.delete_requested) {
    if (!have_record_) {
      // have_record_ keeps a record that was read but not yet due across calls, so it is not read
      // twice.
      if (at_end_) break;
      const dulo_core::LogReader::Next next = reader_->next(&record_);
      if (next != dulo_core::LogReader::Next::kRecord) {
        if (next == dulo_core::LogReader::Next::kDamaged) report_damage(reader_->damage());
        finish();
        break;
      }
      have_record_ = true;
    }
    const lf::RecordHeader &h = record_.header;
    // Negative types are reserved records that steer the decoding and are never delivered.
    if (h.type < 0) {
      have_record_ = false;
      if (!take_reserved()) finish();
      continue;
    }
    // Ids that are out of range or not yet named become -1.
    const dulo_int32 type = h.type < dulo_wire::kMaxIds ? types_[static_cast<size_t>(h.type)] : -1;
    const dulo_int32 sender =
        h.sender >= 0 && h.sender < dulo_wire::kMaxIds ? senders_[static_cast<size_t>(h.sender)] : -1;
    if (type < dulo_ConnectionImpl::kSystemTypeCount || sender < 0) {
      have_record_ = false;
      report_damage(type >= 0 && sender >= 0 ? "a record claims to be a system message"
                                             : "a record uses an id that the log never named");
      finish();
      // finish() has set at_end_ and have_record_ is clear, so the next pass breaks.
      continue;
    }
    const int64_t t = usec_of(h);
    if (playing_to_) {
      // The first record later than the target ends the seek, and pacing restarts from the target.
      // At rate 2, after a play-to of 105 s, the record at 106 s waits 500 ms of the clock.
      if (t > play_to_usec_) {
        // Everything up to the time has played: pacing goes on from it.
        playing_to_ = false;
        pacer_.start_at(dulo_core::ReplayPacer::timeval_of(play_to_usec_));
        now = pacer_.playback_usec();
      }
    } else if (t != 0 && !pacer_.started()) {
      pacer_.start_at(timeval_of(h));
      now = pacer_.playback_usec();
    }
    // At rate 1, with pacing started at 100 s and the clock 499 ms on, now is 100.499 s, so a
    // record at 100.5 s waits 1 ms.
    if (!playing_to_ && t != 0 && t > now) {
      *wait_ms = pacer_.msecs_until(t);
      break;
    }
    have_record_ = false;
    if (t != 0) {
      last_usec_ = t;
      if (t > max_usec_) max_usec_ = t;
    }
    ++delivered_;
    ++delivered;
    owner_.deliver_replayed(type, sender, timeval_of(h), static_cast<dulo_uint32>(h.payload_length),
                            reinterpret_cast<const char *>(record_.payload));
    // A handler's request acts here, right after its record. now is read again because the rate or
    // the position may have changed.
    if (pending_.any) {
      delivering_ = false;
      apply_pending();
      delivering_ = true;
      now = pacer_.playback_usec();
    }
  }
  // A play-to past the last record sets the clock to the target; after a last record at 102 s, a
  // play-to of 200 s reads 200 s.
  if (at_end_ && playing_to_) {
    // Played to the end before reaching the time: the time is reached.
    pacer_.start_at(dulo_core::ReplayPacer::timeval_of(play_to_usec_));
    playing_to_ = false;
  }
  delivering_ = false;
  apply_pending();
  return delivered;
}
