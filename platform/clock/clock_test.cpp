#include "platform/clock/clock.h"

#include <gtest/gtest.h>

#include <thread>

namespace wmx::platform {
namespace {

using std::chrono::milliseconds;

TEST(SimulatedClockTest, WaiterTimesOutOnlyWhenTheClockPassesItsDeadline) {
  SimulatedClock clock;
  std::mutex mutex;
  std::condition_variable cv;
  bool result = true;
  std::thread waiter([&] {
    std::unique_lock lock(mutex);
    result = clock.waitUntil(lock, cv, clock.now() + milliseconds(4000), [] { return false; });
  });
  while (clock.waiterCount() == 0) std::this_thread::yield();
  clock.advance(milliseconds(3999));
  EXPECT_EQ(clock.waiterCount(), 1);
  clock.advance(milliseconds(1));
  waiter.join();
  EXPECT_FALSE(result);
}

TEST(SimulatedClockTest, WaiterReturnsWhenSignalledBeforeTheDeadline) {
  SimulatedClock clock;
  std::mutex mutex;
  std::condition_variable cv;
  bool ready = false;
  bool result = false;
  std::thread waiter([&] {
    std::unique_lock lock(mutex);
    result = clock.waitUntil(lock, cv, clock.now() + milliseconds(10), [&] { return ready; });
  });
  while (clock.waiterCount() == 0) std::this_thread::yield();
  {
    std::lock_guard guard(mutex);
    ready = true;
  }
  cv.notify_all();
  waiter.join();
  EXPECT_TRUE(result);
}

}  // namespace
}  // namespace wmx::platform
