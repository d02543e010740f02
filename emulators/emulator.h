// The base of the device emulators: a transport that carries bytes between
// the device and its driver (by default a pseudo-terminal whose slave side a
// driver opens as its port; see transport.h for the others), a pump that
// reads what the driver wrote and answers it, and injectable faults.
//
// Threads: one thread drives step() (directly, or through EmulatorRunner);
// every other public call is safe from any thread, so a test can change the
// device's values and faults while the emulator runs. Emulators run in real
// time (steady clock); they do not follow the time seam's scale.
#ifndef DULO_EMULATORS_EMULATOR_H
#define DULO_EMULATORS_EMULATOR_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "emulators/transport.h"

namespace dulo_emu {

using Clock = std::chrono::steady_clock;

// What a frame is, for fault injection: answers reply to a request (status,
// identification, acknowledgement); data frames carry measurements (records,
// reports).
enum class FrameKind { kAnswer, kData };

class Emulator {
 public:
  virtual ~Emulator();
  Emulator(const Emulator &) = delete;
  Emulator &operator=(const Emulator &) = delete;

  // False when the transport could not be opened (a line is on stderr).
  bool ok() const { return transport_->ok(); }
  // What the driver opens: a path ("/dev/pts/7"), or where a network device
  // sends ("127.0.0.1:5000"); see Transport::device_path.
  const std::string &device_path() const { return transport_->device_path(); }
  Transport &transport() { return *transport_; }
  // The device name given at construction ("fastrak").
  const std::string &name() const { return name_; }

  // One turn of the device: waits up to `timeout_ms` for bytes from the
  // driver (less when output is due sooner), answers what came and sends
  // what is due. Returns 0, or -1 when the emulator is not ok(). One thread.
  int step(int timeout_ms);

  // --- Faults ---
  // `count` bytes of line noise (never the device's sync byte) before the
  // next data frame.
  void inject_garbage(int count);
  // Every frame written in two pieces, `pause_ms` apart.
  void set_split(bool on, int pause_ms = 50);
  // Each of the next `frames` data frames loses its middle byte.
  void drop_bytes(int frames);
  // Each of the next `count` answers is corrupted (see corrupt_answer).
  void corrupt_answers(int count);
  // Sends nothing while on (requests are still read and obeyed).
  void set_silent(bool on);
  // Falls silent `seconds` from now, for good.
  void silence_after(double seconds);

  // --- Observation ---
  // Every byte the driver wrote (the last 64 KiB).
  std::string received() const;
  // Frames sent of one kind (not counting those silenced).
  long frames_sent(FrameKind kind) const;

 protected:
  // `name` for messages; `sync_byte` is never used as garbage. A null
  // transport is a pseudo-terminal.
  Emulator(std::string name, uint8_t sync_byte, std::unique_ptr<Transport> transport = nullptr);

  // Called by step() with mu_ held, with the bytes the driver wrote.
  virtual void handle_input(const std::string &bytes) = 0;
  // Called by step() with mu_ held on every turn. Returns how many ms until
  // it wants to run again, or a negative number when nothing is scheduled.
  virtual double on_tick(Clock::time_point now) { return -1; }
  // A corrupted version of an answer; by default its first byte is changed.
  virtual std::string corrupt_answer(const std::string &answer);

  // Queues a frame, applying the faults. Call with mu_ held.
  void queue(FrameKind kind, std::string bytes);
  // Bytes written and not yet read by the driver. Thread-safe.
  size_t driver_backlog() const { return transport_->pending_for_driver(); }

  mutable std::mutex mu_;

 private:
  struct Frame {
    std::string bytes;
    bool split = false;
    int pause_ms = 0;
  };
  void write_out(std::deque<Frame> *frames);

  const std::string name_;
  const uint8_t sync_byte_;
  std::unique_ptr<Transport> transport_;
  // Guarded by mu_:
  std::deque<Frame> outbox_;
  std::string received_;
  int garbage_ = 0;
  bool split_ = false;
  int split_pause_ms_ = 50;
  int drops_ = 0;
  int corruptions_ = 0;
  bool silent_ = false;
  bool silence_scheduled_ = false;
  Clock::time_point silence_at_;
  long answers_sent_ = 0;
  long data_sent_ = 0;
};

// Runs an emulator's step() on a thread of its own from construction until
// destruction.
class EmulatorRunner {
 public:
  explicit EmulatorRunner(Emulator *emulator);
  ~EmulatorRunner();
  EmulatorRunner(const EmulatorRunner &) = delete;
  EmulatorRunner &operator=(const EmulatorRunner &) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace dulo_emu

#endif
