#include "drivers/platform/driver_log.h"

#include <cstdio>

namespace wmx::drivers {

DriverLog::DriverLog(std::string prefix, Sink sink)
    : prefix_(std::move(prefix)), sink_(std::move(sink)) {
  if (!sink_) {
    sink_ = [](std::string_view line) {
      std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    };
  }
}

void DriverLog::print(int level, const char* format, ...) {
  if (level > level_.load()) return;
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  std::string message(text);
  while (!message.empty() && message.back() == '\n') message.pop_back();
  std::string line = prefix_ + ": " + message;
  {
    std::lock_guard guard(mutex_);
    ring_[next_] = message.substr(0, kSlotBytes);
    next_ = (next_ + 1) % kRingSlots;
    if (count_ < kRingSlots) ++count_;
  }
  sink_(line);
}

std::vector<std::string> DriverLog::recent() const {
  std::lock_guard guard(mutex_);
  std::vector<std::string> lines;
  size_t start = (next_ + kRingSlots - count_) % kRingSlots;
  for (size_t i = 0; i < count_; ++i) lines.push_back(ring_[(start + i) % kRingSlots]);
  return lines;
}

}  // namespace wmx::drivers
