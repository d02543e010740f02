/*
 * Base of the emulators, driven by step. Under mu_, step runs on_tick and takes the queued frames,
 * then writes them outside the lock. It waits for driver bytes up to the time-out or until the
 * next tick is due. Back under the lock, it keeps the bytes, hands them to handle_input, ticks
 * again and writes what that queued. Subclasses queue frames through queue, which applies the
 * fault settings made by the locked setters: timed silence, corrupted answers, a dropped byte,
 * leading noise and split writes. EmulatorRunner calls step on its own thread until it is
 * destroyed.
 */
#include "emulators/emulator.h"

#include <cmath>
#include <utility>

namespace dulo_emu {

namespace {

// received_ may grow to twice this before it is trimmed, so the trimming runs rarely.
constexpr size_t kReceivedKept = 64 * 1024;  // bytes of driver output kept
// Line noise: printable and not, none of them a sync byte of the emulated
// devices unless it is this device's (then skipped).
constexpr uint8_t kNoise[] = {'#', 'Z', 0xA5, '%', '~', 0xFE, 'q', 0x07};

}  // namespace

Emulator::Emulator(std::string name, uint8_t sync_byte, std::unique_ptr<Transport> transport)
    : name_(std::move(name)),
      sync_byte_(sync_byte),
      transport_(transport != nullptr ? std::move(transport) : make_pty_transport()) {}

Emulator::~Emulator() = default;

int Emulator::step(int timeout_ms) {
  if (!ok()) return -1;
  std::deque<Frame> out;
  double due_ms;
  {
    std::lock_guard<std::mutex> lock(mu_);
    due_ms = on_tick(Clock::now());
    // The swap lets writes and split pauses happen without the lock, so setters on other threads
    // are not held up.
    out.swap(outbox_);
  }
  write_out(&out);

  int wait = timeout_ms;
  // A negative due_ms means no tick is waiting. With a time-out of 50 and due_ms 12.3, the wait is
  // 13, rounded up so the tick is not woken early.
  if (due_ms >= 0 && due_ms < wait) wait = static_cast<int>(std::ceil(due_ms));
  if (wait < 0) wait = 0;
  std::string bytes;
  if (transport_->wait_for_bytes(wait)) bytes = transport_->read_available();
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!bytes.empty()) {
      received_ += bytes;
      // Past 128 KiB, only the last 64 KiB are kept.
      if (received_.size() > 2 * kReceivedKept) {
        received_.erase(0, received_.size() - kReceivedKept);
      }
      handle_input(bytes);
    }
    // The due time of this second tick is not used.
    on_tick(Clock::now());
    out.swap(outbox_);
  }
  write_out(&out);
  return 0;
}

void Emulator::write_out(std::deque<Frame> *frames) {
  for (const Frame &f : *frames) {
    // A frame under two bytes is written whole. A 5-byte frame goes as 2 bytes, then a pause, then
    // 3 bytes.
    if (f.split && f.bytes.size() >= 2) {
      const size_t half = f.bytes.size() / 2;
      transport_->write(f.bytes.substr(0, half));
      std::this_thread::sleep_for(std::chrono::milliseconds(f.pause_ms));
      transport_->write(f.bytes.substr(half));
    } else {
      transport_->write(f.bytes);
    }
  }
  frames->clear();
}

void Emulator::queue(FrameKind kind, std::string bytes) {
  // Once the silence time has passed, silent_ stays set, and queue drops every later frame.
  if (silence_scheduled_ && Clock::now() >= silence_at_) silent_ = true;
  if (silent_) return;
  if (kind == FrameKind::kAnswer) {
    // Each answer uses up one corruption. The byte drop and the noise apply only to data frames.
    if (corruptions_ > 0) {
      --corruptions_;
      bytes = corrupt_answer(bytes);
    }
    ++answers_sent_;
  } else {
    if (drops_ > 0 && !bytes.empty()) {
      --drops_;
      // Removes the middle byte: a 20-byte frame loses index 10.
      bytes.erase(bytes.size() / 2, 1);
    }
    if (garbage_ > 0) {
      std::string noise;
      // Cycles through the table, skipping this device's sync byte, until garbage_ bytes are
      // gathered. garbage_ is then zeroed, so only the first data frame gets noise.
      for (size_t i = 0; noise.size() < static_cast<size_t>(garbage_); ++i) {
        const uint8_t b = kNoise[i % sizeof kNoise];
        if (b != sync_byte_) noise.push_back(static_cast<char>(b));
      }
      bytes = noise + bytes;
      garbage_ = 0;
    }
    ++data_sent_;
  }
  // The split settings are taken at queue time, not at write time.
  outbox_.push_back(Frame{std::move(bytes), split_, split_pause_ms_});
}

std::string Emulator::corrupt_answer(const std::string &answer) {
  std::string bad = answer;
  // By default the low bit of the first byte is flipped. A subclass may override this, as the
  // CerealBox does.
  if (!bad.empty()) bad[0] = static_cast<char>(bad[0] ^ 0x01);
  return bad;
}

void Emulator::inject_garbage(int count) {
  std::lock_guard<std::mutex> lock(mu_);
  // A negative count becomes 0, as in the other setters.
  garbage_ = count > 0 ? count : 0;
}

void Emulator::set_split(bool on, int pause_ms) {
  std::lock_guard<std::mutex> lock(mu_);
  split_ = on;
  split_pause_ms_ = pause_ms > 0 ? pause_ms : 0;
}

void Emulator::drop_bytes(int frames) {
  std::lock_guard<std::mutex> lock(mu_);
  drops_ = frames > 0 ? frames : 0;
}

void Emulator::corrupt_answers(int count) {
  std::lock_guard<std::mutex> lock(mu_);
  corruptions_ = count > 0 ? count : 0;
}

void Emulator::set_silent(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  silent_ = on;
  // Turning silence on or off by hand cancels any scheduled silence.
  silence_scheduled_ = false;
}

void Emulator::silence_after(double seconds) {
  std::lock_guard<std::mutex> lock(mu_);
  silence_scheduled_ = true;
  // Zero or negative seconds silence the next frame queued.
  silence_at_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(seconds > 0 ? seconds : 0));
}

std::string Emulator::received() const {
  std::lock_guard<std::mutex> lock(mu_);
  // At most the last kReceivedKept bytes are returned, even when more are stored.
  return received_.size() > kReceivedKept ? received_.substr(received_.size() - kReceivedKept)
                                          : received_;
}

long Emulator::frames_sent(FrameKind kind) const {
  std::lock_guard<std::mutex> lock(mu_);
  return kind == FrameKind::kAnswer ? answers_sent_ : data_sent_;
}

EmulatorRunner::EmulatorRunner(Emulator *emulator)
    : thread_([this, emulator] {
        while (!stop_.load()) {
          // A failing step, one that is not ok, is retried every 20 ms instead of spinning.
          if (emulator->step(20) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      }) {}

EmulatorRunner::~EmulatorRunner() {
  // The thread is joined here, so the emulator must outlive the runner.
  stop_.store(true);
  thread_.join();
}

}  // namespace dulo_emu
