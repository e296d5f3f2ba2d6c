#pragma once

#include <mutex>

namespace wmx::drivers {

// SpinLock
//
// The lock the driver routines take around short critical sections that completion routines
// share with the send path. In user space a blocking mutex does the job better than spinning;
// the name keeps the routines reading as they are meant (short sections, never held across a
// submission or an upcall). Usable with std::lock_guard and std::unique_lock.
class SpinLock {
 public:
  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }
  bool try_lock() { return mutex_.try_lock(); }

 private:
  std::mutex mutex_;
};

}  // namespace wmx::drivers
