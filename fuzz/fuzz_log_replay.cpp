// Feeds arbitrary bytes as a log file to the replay of a file connection:
// the record reader, the magic header and name records, id translation and
// dispatch to handlers, then a reset and a second replay of the same bytes.
//
// The first input byte picks the source: bit 0 set reads the bytes through
// a file as needed (without keeping them), otherwise from memory.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "core/connection.h"
#include "core/connection_impl.h"
#include "core/file_connection.h"
#include "core/log_reader.h"

namespace {

int touch_message(void *userdata, dulo_HANDLERPARAM p) {
  // Touch every payload byte, so that a bad length shows up under ASan.
  unsigned sum = 0;
  for (dulo_int32 i = 0; i < p.payload_len; ++i) sum += static_cast<unsigned char>(p.buffer[i]);
  *static_cast<unsigned *>(userdata) += sum + 1;
  return 0;
}

std::unique_ptr<dulo_core::LogReader> reader_for(const uint8_t *data, size_t size, bool file) {
  if (!file) return dulo_core::LogReader::from_bytes(data, size);
  const int fd = memfd_create("fuzz_log", 0);
  if (fd < 0) return dulo_core::LogReader::from_bytes(data, size);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  std::string why;
  auto reader = dulo_core::LogReader::open_file("/proc/self/fd/" + std::to_string(fd), false,
                                                false, &why);
  close(fd);
  return reader != nullptr ? std::move(reader) : dulo_core::LogReader::from_bytes(data, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const bool through_file = (data[0] & 1) != 0;
  ++data;
  --size;
  auto impl = std::make_unique<dulo_ConnectionImpl>(dulo_ConnectionImpl::Kind::kFile);
  impl->start_file(reader_for(data, size, through_file), "fuzz");
  dulo_Connection *c = dulo_ConnectionImpl::wrap(std::move(impl));
  unsigned seen = 0;
  c->register_handler(dulo_ANY_TYPE, touch_message, &seen);
  c->register_message_type("Tracker Pos/Quat");
  c->register_sender("Tracker0");
  dulo_File_Connection *file = c->get_File_Connection();
  file->set_replay_rate(std::numeric_limits<double>::infinity());
  c->mainloop();
  file->reset();
  c->mainloop();
  file->play_to_time(timeval{0, 0});
  c->mainloop();
  c->removeReference();
  return 0;
}
