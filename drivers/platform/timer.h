#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock/clock.h"

namespace wmx::drivers {

class Timer;

// TimerQueue
//
// The thread on which the routines of `Timer`s run, timed by a `Clock` so tests move time with
// a `SimulatedClock`. Every timer of a queue must be destroyed before the queue.
class TimerQueue {
 public:
  explicit TimerQueue(platform::Clock& clock);
  ~TimerQueue();
  TimerQueue(const TimerQueue&) = delete;
  TimerQueue& operator=(const TimerQueue&) = delete;

  platform::Clock& clock() { return clock_; }

 private:
  friend class Timer;
  void run();
  bool onThread() const { return std::this_thread::get_id() == thread_.get_id(); }

  platform::Clock& clock_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::condition_variable idle_cv_;
  std::vector<Timer*> timers_;
  bool changed_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

// Timer
//
// A one-shot or periodic timer whose routine runs on the `TimerQueue`'s thread. `cancel()`
// guarantees that the routine does not start afterwards (it may be running at that moment, as
// with a kernel timer); the destructor also waits for a running routine unless it is called by
// that routine itself.
class Timer {
 public:
  Timer(TimerQueue& queue, std::function<void()> routine);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // set()
  //
  // (Re)arms the timer to fire once after `delay`, or every `period` after that when `period`
  // is nonzero.
  void set(std::chrono::milliseconds delay,
           std::chrono::milliseconds period = std::chrono::milliseconds(0));

  // cancel()
  //
  // Disarms the timer. Returns true when it was armed.
  bool cancel();

  // isArmed()
  //
  // True while the timer waits to fire.
  bool isArmed() const;

 private:
  friend class TimerQueue;
  TimerQueue& queue_;
  std::function<void()> routine_;
  // Guarded by the queue's mutex.
  bool armed_ = false;
  bool running_ = false;
  platform::SteadyTime due_{};
  std::chrono::milliseconds period_{0};
};

}  // namespace wmx::drivers
