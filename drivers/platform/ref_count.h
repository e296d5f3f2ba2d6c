#pragma once

#include <chrono>
#include <mutex>
#include <optional>

#include "platform/clock/clock.h"
#include "platform/sync/event.h"

namespace wmx::drivers {

// RefCount
//
// A reference count with a reached-zero event: the owner holds the first reference, every
// outstanding user (an indicated packet, a queued work item) adds one, and teardown drops the
// owner's reference and waits for zero before it frees anything.
class RefCount {
 public:
  explicit RefCount(int initial = 1, platform::Clock& clock = platform::systemClock());

  // acquire()
  //
  // Adds one reference. Returns the new count.
  int acquire();

  // release()
  //
  // Drops one reference; reaching zero signals the event. Returns the new count.
  int release();

  // value()
  //
  // The current count.
  int value() const;

  // waitForZero()
  //
  // Blocks until the count is zero or `timeout` passes on the clock. True when zero.
  bool waitForZero(std::optional<std::chrono::milliseconds> timeout = std::nullopt);

 private:
  mutable std::mutex mutex_;
  int count_;
  platform::Event zero_;
};

}  // namespace wmx::drivers
