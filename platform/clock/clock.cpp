#include "platform/clock/clock.h"


namespace wmx::platform {

namespace {

class SystemClock : public Clock {
 public:
  SteadyTime now() const override { return std::chrono::steady_clock::now(); }

  bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                 SteadyTime deadline, const std::function<bool()>& done) override {
    return cv.wait_until(lock, deadline, done);
  }
};

}  // namespace

void Clock::sleepFor(std::chrono::milliseconds duration) {
  std::mutex mutex;
  std::condition_variable cv;
  std::unique_lock lock(mutex);
  waitUntil(lock, cv, now() + duration, [] { return false; });
}

Clock& systemClock() {
  static SystemClock clock;
  return clock;
}

SimulatedClock::SimulatedClock() : now_(std::chrono::steady_clock::time_point{}) {}

SteadyTime SimulatedClock::now() const {
  std::lock_guard guard(mutex_);
  return now_;
}

bool SimulatedClock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                               SteadyTime deadline, const std::function<bool()>& done) {
  {
    std::lock_guard guard(mutex_);
    ++waiters_;
  }
  bool result = done();
  while (!result && now() < deadline) {
    cv.wait_for(lock, std::chrono::milliseconds(1));
    result = done();
  }
  std::lock_guard guard(mutex_);
  --waiters_;
  return result;
}

void SimulatedClock::advance(std::chrono::milliseconds duration) {
  std::lock_guard guard(mutex_);
  now_ += duration;
}

int SimulatedClock::waiterCount() const {
  std::lock_guard guard(mutex_);
  return waiters_;
}

}  // namespace wmx::platform
