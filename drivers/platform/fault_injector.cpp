/*
 * Keeps named failure points under one mutex: failAlloc arms one, shouldFail spends its skip and
 * then its count, clear zeroes counts, and failures reads the tally.
 */
#include "drivers/platform/fault_injector.h"

namespace wmx::drivers {

void FaultInjector::failAlloc(std::string_view name, int count, int skip) {
  std::lock_guard guard(mutex_);
  // Re-arming overwrites skip and count but keeps the failed tally.
  Point& point = points_[std::string(name)];
  point.skip = skip;
  point.count = count;
}

void FaultInjector::clear(std::string_view name) {
  std::lock_guard guard(mutex_);
  if (name.empty()) {
    for (auto& [key, point] : points_) point.count = 0;
    return;
  }
  auto it = points_.find(name);
  if (it != points_.end()) it->second.count = 0;
}

bool FaultInjector::shouldFail(std::string_view name) {
  std::lock_guard guard(mutex_);
  auto it = points_.find(name);
  if (it == points_.end() || it->second.count == 0) return false;
  Point& point = it->second;
  if (point.skip > 0) {
    --point.skip;
    return false;
  }
  // A negative count such as kForever is never spent; count 2 with skip 1 gives pass, fail, fail,
  // pass.
  if (point.count > 0) --point.count;
  ++point.failed;
  return true;
}

int FaultInjector::failures(std::string_view name) const {
  std::lock_guard guard(mutex_);
  auto it = points_.find(name);
  return it == points_.end() ? 0 : it->second.failed;
}

}  // namespace wmx::drivers
