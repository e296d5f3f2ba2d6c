/*
 * One worker thread pops routines from a FIFO deque under the mutex and runs each with the lock
 * released; stop sets stopping_ and joins once the deque is drained.
 */
#include "drivers/platform/work_queue.h"

namespace wmx::drivers {

WorkQueue::WorkQueue(FaultInjector& faults) : faults_(faults), thread_([this] { run(); }) {}

WorkQueue::~WorkQueue() { stop(); }

bool WorkQueue::queue(std::function<void()> routine) {
  // Checked before the lock, so a failed work item leaves the queue untouched.
  if (faults_.shouldFail("work_item")) return false;
  {
    std::lock_guard guard(mutex_);
    if (stopping_ && !onWorkerThread()) return false;
    routines_.push_back(std::move(routine));
  }
  cv_.notify_one();
  return true;
}

void WorkQueue::stop() {
  {
    std::lock_guard guard(mutex_);
    stopping_ = true;
  }
  cv_.notify_one();
  // A second stop, such as the destructor's after an explicit one, finds nothing to join.
  if (thread_.joinable()) thread_.join();
}

void WorkQueue::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    cv_.wait(lock, [this] { return stopping_ || !routines_.empty(); });
    if (routines_.empty()) return;  // stopping, and nothing left to run
    std::function<void()> routine = std::move(routines_.front());
    routines_.pop_front();
    lock.unlock();
    routine();
    lock.lock();
  }
}

}  // namespace wmx::drivers
