/*
 * A mutex-guarded count whose manual-reset event is set exactly while the count is zero.
 */
#include "drivers/platform/ref_count.h"

namespace wmx::drivers {

RefCount::RefCount(int initial, platform::Clock& clock)
    : count_(initial), zero_(platform::Event::Reset::kManual, initial == 0, clock) {}

int RefCount::acquire() {
  std::lock_guard guard(mutex_);
  // Leaving zero resets the event.
  if (count_++ == 0) zero_.reset();
  return count_;
}

int RefCount::release() {
  std::lock_guard guard(mutex_);
  // Releasing at zero changes nothing.
  if (count_ > 0 && --count_ == 0) zero_.set();
  return count_;
}

int RefCount::value() const {
  std::lock_guard guard(mutex_);
  return count_;
}

bool RefCount::waitForZero(std::optional<std::chrono::milliseconds> timeout) {
  return zero_.wait(timeout);
}

}  // namespace wmx::drivers
