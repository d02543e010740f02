// Replay of a log file behind a connection.
//
// dulo_get_connection_by_name("Device@file://path") (or "file:path",
// "file://path") gives a connection that delivers the records of the log,
// inside mainloop(), to the handlers registered on it, as if they arrived
// from a peer: with their original spacing in time, scaled by the replay
// rate, under the connection's own ids (the log's name records map the
// writer's ids onto them). Handlers, client objects, local logs and log
// filters work as on any connection; what is packed on it is delivered
// locally only.
//
// Steering. The replay rate starts at 1 (real time); 2 plays twice as fast,
// 0 pauses, +infinity plays every record at once. The controller messages
// of dulo_File_Controller ("dulo_File set_replay_rate", "dulo_File reset",
// "dulo_File play_to_time", from the sender "dulo File Controller") packed
// on the connection are taken by the replay itself: they act at once (or,
// when packed by a handler during the replay, right after that handler's
// record) and are neither delivered to handlers nor logged. The member
// functions below do the same directly.
//   - reset(): starts again from the first record; the first record plays
//     at once.
//   - play_to_time(t): delivers at once every record up to the log time t
//     and makes t the playback time; the replay goes on from there at the
//     current rate. A t before a record already played starts again from
//     the first record (a seek backwards).
//
// Time stamps. Pacing starts at the first record whose time stamp is not
// zero. Records stamped 0:0, and records earlier than the playback time,
// are due at once. The pacing clock is the deadline clock of the time seam
// (foundation/time_seam.h), so tests that speed time up speed replays up.
//
// End of file. When every record has been delivered, eof() is true; the
// connection stays doing_okay, connected and quiet (reset() or a seek
// backwards plays again). A log that is damaged (cut short, or holding a
// record that cannot be read) replays every whole record before the damage;
// the damage is reported once on stderr and then counts as the end of the
// file. A file that cannot be opened gives a connection that is not
// doing_okay and has no file connection.
//
// Loading. dulo_FILE_CONNECTIONS_SHOULD_PRELOAD (default true) reads the
// whole file when the connection is opened; otherwise it is read as the
// replay goes. dulo_FILE_CONNECTIONS_SHOULD_ACCUMULATE (default true) keeps
// what was read in memory, so that a reset reads nothing again; without
// either the memory used stays that of one read block. Both are read when a
// file connection is opened.
#ifndef DULO_CORE_FILE_CONNECTION_H
#define DULO_CORE_FILE_CONNECTION_H

#include <sys/time.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/connection.h"
#include "core/log_reader.h"
#include "core/replay_pacer.h"

// The switches (declared in core/connection.h).
extern bool dulo_FILE_CONNECTIONS_SHOULD_PRELOAD;
extern bool dulo_FILE_CONNECTIONS_SHOULD_ACCUMULATE;

class dulo_ConnectionImpl;

class dulo_File_Connection {
 public:
  // The replay behind `c`, or null when `c` is null or not a file connection.
  static dulo_File_Connection *of(dulo_Connection *c) {
    return c != nullptr ? c->get_File_Connection() : nullptr;
  }

  // True once every record has been delivered (or the replay stopped at
  // damage in the file).
  bool eof() const;
  // The log time the replay has reached: the pacing clock's, or, when the
  // replay is unpaced, the time stamp of the last record delivered. 0:0
  // before the first record.
  timeval playback_time() const;
  double replay_rate() const { return pacer_.rate(); }
  // 0, or -1 for a negative or NaN rate (nothing changes).
  int set_replay_rate(double rate);
  int reset();
  int play_to_time(timeval log_time);

  const std::string &file_name() const { return file_name_; }
  // Records delivered since the start or the last reset.
  uint64_t records_delivered() const { return delivered_; }
  // True once damage in the file was found (and reported).
  bool damaged() const { return damage_reported_; }

  // The clock that paces the replay (tests); by default dulo_deadline_now.
  void set_clock(dulo_core::ReplayPacer::Clock clock);

  // For the connection that owns the replay.
  dulo_File_Connection(dulo_ConnectionImpl &owner, std::unique_ptr<dulo_core::LogReader> reader,
                       std::string file_name);
  ~dulo_File_Connection();
  dulo_File_Connection(const dulo_File_Connection &) = delete;
  dulo_File_Connection &operator=(const dulo_File_Connection &) = delete;
  // True for the controller's message types, which the replay takes.
  bool is_control(dulo_int32 type) const {
    return type == rate_type_ || type == reset_type_ || type == play_to_type_;
  }
  void control(dulo_int32 type, const char *payload, dulo_uint32 length);
  // Delivers every record that is due. Returns the records delivered;
  // *wait_ms gets the pacing clock's milliseconds until the next record is
  // due (-1: none is waiting).
  int replay(double *wait_ms);

 private:
  struct Pending {
    bool any = false;
    bool reset = false;
    bool has_rate = false;
    double rate = 1.0;
    bool has_play_to = false;
    timeval play_to{0, 0};
  };
  void apply_pending();
  void do_reset();
  void do_play_to(int64_t usec);
  // Handles a record of a reserved type. False on damage.
  bool take_reserved();
  void report_damage(const std::string &why);
  void finish() { at_end_ = true; }

  dulo_ConnectionImpl &owner_;
  std::unique_ptr<dulo_core::LogReader> reader_;
  std::string file_name_;
  dulo_core::ReplayPacer pacer_;
  dulo_int32 rate_type_ = -1;
  dulo_int32 reset_type_ = -1;
  dulo_int32 play_to_type_ = -1;

  // The log's ids -> this connection's ids (-1: not named yet).
  std::vector<dulo_int32> senders_;
  std::vector<dulo_int32> types_;
  dulo_core::LogReader::Record record_;
  bool have_record_ = false;
  bool at_end_ = false;
  bool delivering_ = false;
  bool playing_to_ = false;
  int64_t play_to_usec_ = 0;
  int64_t last_usec_ = 0;                 // time of the last record delivered
  int64_t max_usec_ = INT64_MIN;          // latest time delivered
  uint64_t delivered_ = 0;
  bool damage_reported_ = false;
  Pending pending_;
};

#endif
