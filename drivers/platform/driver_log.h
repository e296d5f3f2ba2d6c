#pragma once

#include <array>
#include <atomic>
#include <cstdarg>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace wmx::drivers {

// DriverLog
//
// The driver-wide debug print: printf-style messages with a level, printed as
// "<prefix>: <text>" only when the level is at most the current debug level, and kept in a ring
// of the last 30 printed messages (each cut at 256 bytes). The level starts at 0, so nothing is
// printed until someone raises it. Thread-safe.
class DriverLog {
 public:
  // Sink
  //
  // Receives each printed line (without a trailing newline).
  using Sink = std::function<void(std::string_view line)>;

  static constexpr size_t kRingSlots = 30;
  static constexpr size_t kSlotBytes = 256;

  // A null `sink` writes to standard error.
  explicit DriverLog(std::string prefix, Sink sink = nullptr);

  // setLevel()
  //
  // Sets the debug level; messages of a higher level are not printed.
  void setLevel(int level) { level_ = level; }
  int level() const { return level_; }

  // print()
  //
  // Prints one message of `level`. Trailing newlines of the text are dropped.
  void print(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

  // recent()
  //
  // The printed messages still in the ring, oldest first.
  std::vector<std::string> recent() const;

 private:
  const std::string prefix_;
  Sink sink_;
  std::atomic<int> level_{0};
  mutable std::mutex mutex_;
  std::array<std::string, kRingSlots> ring_;
  size_t next_ = 0;
  size_t count_ = 0;
};

}  // namespace wmx::drivers
