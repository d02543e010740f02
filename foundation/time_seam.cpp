#include "foundation/time_seam.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace {

std::atomic<double> g_scale{1.0};
std::once_flag g_env_once;
std::mutex g_origin_mutex;
double g_origin_real = 0;     // real seconds when the scale was last set
// Set once a scale was ever set: until then the deadline clock is the real
// clock, read without the lock (the origins are touched only under it).
std::atomic<bool> g_scaled{false};
double g_origin_virtual = 0;  // deadline-clock seconds at that moment

double real_now_seconds() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6;
}

void set_scale_locked(double scale) {
  // Keep the deadline clock continuous across a change of scale.
  const double now = real_now_seconds();
  const double old = g_scale.load();
  g_origin_virtual = g_origin_virtual + (now - g_origin_real) / old;
  if (g_origin_real == 0) g_origin_virtual = now;
  g_origin_real = now;
  g_scale.store(scale);
  g_scaled.store(true, std::memory_order_release);
}

void read_environment() {
  std::call_once(g_env_once, [] {
    const char *text = std::getenv("DULO_TIME_SCALE");
    if (text == nullptr) return;
    char *end = nullptr;
    const double scale = std::strtod(text, &end);
    if (end != text && scale > 0.0 && scale <= 1.0) {
      std::lock_guard<std::mutex> lock(g_origin_mutex);
      set_scale_locked(scale);
    }
  });
}

}  // namespace

double dulo_time_scale() {
  read_environment();
  return g_scale.load();
}

void dulo_set_time_scale(double scale) {
  read_environment();
  if (!(scale > 0.0 && scale <= 1.0)) return;
  std::lock_guard<std::mutex> lock(g_origin_mutex);
  set_scale_locked(scale);
}

double dulo_scaled_msecs(double ms) { return ms * dulo_time_scale(); }

timeval dulo_deadline_now() {
  timeval tv;
  read_environment();
  if (!g_scaled.load(std::memory_order_acquire)) {
    gettimeofday(&tv, nullptr);
    return tv;
  }
  double virt;
  {
    std::lock_guard<std::mutex> lock(g_origin_mutex);
    virt = g_origin_virtual + (real_now_seconds() - g_origin_real) / g_scale.load();
  }
  tv.tv_sec = static_cast<time_t>(virt);
  tv.tv_usec = static_cast<suseconds_t>((virt - static_cast<double>(tv.tv_sec)) * 1e6);
  return tv;
}
