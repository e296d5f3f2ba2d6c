#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace wmx::platform {

using SteadyTime = std::chrono::steady_clock::time_point;

// Clock
//
// The time source of everything that waits with a bound. Production code uses `systemClock()`;
// tests pass a `SimulatedClock` so that a 4-second time-out is reached by `advance()`, not by
// sleeping.
class Clock {
 public:
  virtual ~Clock() = default;

  // now()
  //
  // The current time of this clock.
  virtual SteadyTime now() const = 0;

  // waitUntil()
  //
  // Blocks on `cv` (with `lock` held on entry and on return) until `done()` is true or the
  // clock reaches `deadline`. Returns the last value of `done()`. Whoever makes `done()` true
  // must notify `cv` while holding, or after releasing, the mutex of `lock`.
  virtual bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                         SteadyTime deadline, const std::function<bool()>& done) = 0;

  // sleepFor()
  //
  // Waits for `duration` of this clock's time.
  void sleepFor(std::chrono::milliseconds duration);
};

// systemClock()
//
// The process's steady clock.
Clock& systemClock();

// SimulatedClock
//
// A clock that moves only when a test calls `advance()`. Threads blocked in `waitUntil()` look
// at the time again at least every millisecond of real time, so they see a passed deadline
// promptly without the clock having to reach into their mutexes.
class SimulatedClock : public Clock {
 public:
  SimulatedClock();

  SteadyTime now() const override;
  bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                 SteadyTime deadline, const std::function<bool()>& done) override;

  // advance()
  //
  // Moves the time forward by `duration`.
  void advance(std::chrono::milliseconds duration);

  // waiterCount()
  //
  // How many threads are blocked in `waitUntil()` now: lets a test advance the clock only
  // after the thread under test has started its wait.
  int waiterCount() const;

 private:
  mutable std::mutex mutex_;
  SteadyTime now_;
  int waiters_ = 0;
};

}  // namespace wmx::platform
