#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "platform/clock/clock.h"

namespace wmx::platform {

// Event
//
// A Windows-style event. A manual-reset event stays set until `reset()` and releases every
// waiter; an auto-reset event releases exactly one waiter per `set()` and clears itself as it
// does (a `set()` with nobody waiting stays pending for the next wait).
class Event {
 public:
  enum class Reset { kAuto, kManual };

  explicit Event(Reset mode, bool initially_set = false, Clock& clock = systemClock());
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // set()
  //
  // Signals the event.
  void set();

  // reset()
  //
  // Clears the event.
  void reset();

  // wait()
  //
  // Blocks until the event is signalled or `timeout` passes on the event's clock (no timeout:
  // without limit). Returns true when signalled, false on time-out.
  bool wait(std::optional<std::chrono::milliseconds> timeout = std::nullopt);

  // isSet()
  //
  // The current signal state, without consuming it.
  bool isSet() const;

 private:
  const Reset mode_;
  Clock& clock_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool signalled_;
};

}  // namespace wmx::platform
