#include "platform/sync/event.h"

namespace wmx::platform {

Event::Event(Reset mode, bool initially_set, Clock& clock)
    : mode_(mode), clock_(clock), signalled_(initially_set) {}

void Event::set() {
  {
    std::lock_guard guard(mutex_);
    signalled_ = true;
  }
  if (mode_ == Reset::kManual) {
    cv_.notify_all();
  } else {
    cv_.notify_one();
  }
}

void Event::reset() {
  std::lock_guard guard(mutex_);
  signalled_ = false;
}

bool Event::wait(std::optional<std::chrono::milliseconds> timeout) {
  std::unique_lock lock(mutex_);
  auto signalled = [this] { return signalled_; };
  bool ok;
  if (timeout) {
    ok = clock_.waitUntil(lock, cv_, clock_.now() + *timeout, signalled);
  } else {
    cv_.wait(lock, signalled);
    ok = true;
  }
  if (ok && mode_ == Reset::kAuto) signalled_ = false;
  return ok;
}

bool Event::isSet() const {
  std::lock_guard guard(mutex_);
  return signalled_;
}

}  // namespace wmx::platform
