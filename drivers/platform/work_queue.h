#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "drivers/platform/fault_injector.h"

namespace wmx::drivers {

// WorkQueue
//
// Runs routines later on one worker thread of its own, in the order they were queued: what a
// kernel work item does for a completion routine that must not block. A routine may queue
// further routines. `stop()` (also run by the destructor) lets every routine already queued run
// and then ends the thread; routines queued after it are refused unless a running routine
// queues them.
class WorkQueue {
 public:
  // `faults` may fail the creation of a work item under the name "work_item".
  explicit WorkQueue(FaultInjector& faults);
  ~WorkQueue();
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  // queue()
  //
  // Queues `routine`. Returns false, without queueing, when the work item cannot be made
  // (injected fault "work_item") or the queue was stopped.
  bool queue(std::function<void()> routine);

  // stop()
  //
  // Runs what is queued, then ends the worker thread. Must not be called from a routine.
  void stop();

  // onWorkerThread()
  //
  // True when called from a routine of this queue.
  bool onWorkerThread() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  void run();

  FaultInjector& faults_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> routines_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace wmx::drivers
