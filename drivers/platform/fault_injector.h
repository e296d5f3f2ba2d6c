#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace wmx::drivers {

// FaultInjector
//
// Named failure points of the kernel substitutes. Every allocation, pool take and work-item
// creation asks `shouldFail()` with its name first, so a test can make exactly the operation it
// is interested in fail ("rx_pool", "io_context", "work_item", ...). Production code passes an
// injector on which nothing was armed. Thread-safe.
class FaultInjector {
 public:
  // kForever
  //
  // The count that keeps a failure point failing until `clear()`.
  static constexpr int kForever = -1;

  // failAlloc()
  //
  // Arms `name`: after `skip` further successful calls, the next `count` calls fail.
  void failAlloc(std::string_view name, int count = 1, int skip = 0);

  // clear()
  //
  // Disarms `name` (or every point when `name` is empty).
  void clear(std::string_view name = {});

  // shouldFail()
  //
  // Asked by an operation named `name` before it acts; true means "fail this one".
  bool shouldFail(std::string_view name);

  // failures()
  //
  // How many calls of `name` were made to fail so far.
  int failures(std::string_view name) const;

 private:
  struct Point {
    int skip = 0;
    int count = 0;
    int failed = 0;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Point, std::less<>> points_;
};

}  // namespace wmx::drivers
