/*
 * Each TimerQueue thread scans its registered Timer pointers for the earliest armed due time,
 * sleeps on the clock until then or until a change, and runs due routines with the mutex released.
 * Timers register and unregister themselves, and set and cancel edit their fields under the
 * queue's mutex and set changed_ so the thread rescans.
 */
#include "drivers/platform/timer.h"

#include <algorithm>
#include <optional>

namespace wmx::drivers {

TimerQueue::TimerQueue(platform::Clock& clock) : clock_(clock), thread_([this] { run(); }) {}

TimerQueue::~TimerQueue() {
  {
    std::lock_guard guard(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void TimerQueue::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    std::optional<platform::SteadyTime> earliest;
    for (Timer* timer : timers_) {
      if (timer->armed_ && (!earliest || timer->due_ < *earliest)) earliest = timer->due_;
    }
    // Cleared before waiting, so only changes made after this scan wake the thread.
    changed_ = false;
    auto wake = [this] { return stopping_ || changed_; };
    if (!earliest) {
      cv_.wait(lock, wake);
      continue;
    }
    // Any wake leads to a rescan, since set or cancel may have moved the earliest due time.
    if (clock_.now() < *earliest) {
      clock_.waitUntil(lock, cv_, *earliest, wake);
      continue;
    }
    // Fire every timer that is due, one at a time, without the lock held.
    platform::SteadyTime now = clock_.now();
    for (size_t i = 0; i < timers_.size(); ++i) {
      Timer* timer = timers_[i];
      if (!timer->armed_ || timer->due_ > now) continue;
      if (timer->period_.count() > 0) {
        // Periodic timers advance from the old due time: due at 100 ms with a 50 ms period becomes
        // 150 ms even when fired at 120 ms.
        timer->due_ += timer->period_;
      } else {
        timer->armed_ = false;
      }
      timer->running_ = true;
      lock.unlock();
      timer->routine_();
      lock.lock();
      // The routine may have destroyed other timers; the vector may have changed.
      auto it = std::find(timers_.begin(), timers_.end(), timer);
      if (it != timers_.end()) timer->running_ = false;
      idle_cv_.notify_all();
      // Resumes after the fired timer's current position, because the routine may have added or
      // erased timers and shifted indices.
      i = it == timers_.end() ? 0 : static_cast<size_t>(it - timers_.begin());
    }
  }
}

Timer::Timer(TimerQueue& queue, std::function<void()> routine)
    : queue_(queue), routine_(std::move(routine)) {
  std::lock_guard guard(queue_.mutex_);
  queue_.timers_.push_back(this);
}

Timer::~Timer() {
  std::unique_lock lock(queue_.mutex_);
  armed_ = false;
  // The queue thread skips the wait, since a routine destroying its own timer would wait on
  // itself.
  if (!queue_.onThread()) queue_.idle_cv_.wait(lock, [this] { return !running_; });
  std::erase(queue_.timers_, this);
  queue_.changed_ = true;
  queue_.cv_.notify_all();
}

void Timer::set(std::chrono::milliseconds delay, std::chrono::milliseconds period) {
  {
    std::lock_guard guard(queue_.mutex_);
    armed_ = true;
    // The due time is counted from the queue clock's now; setting again replaces the previous due
    // time and period.
    due_ = queue_.clock_.now() + delay;
    period_ = period;
    queue_.changed_ = true;
  }
  queue_.cv_.notify_all();
}

bool Timer::cancel() {
  std::lock_guard guard(queue_.mutex_);
  bool was_armed = armed_;
  armed_ = false;
  queue_.changed_ = true;
  return was_armed;
}

bool Timer::isArmed() const {
  std::lock_guard guard(queue_.mutex_);
  return armed_;
}

}  // namespace wmx::drivers
