#include "platform/sync/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace wmx::platform {
namespace {

using std::chrono::milliseconds;

TEST(EventTest, AutoResetSetReleasesExactlyOneWaiter) {
  Event event(Event::Reset::kAuto);
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      if (event.wait(milliseconds(30000))) ++released;
    });
  }
  event.set();
  while (released.load() == 0) std::this_thread::yield();
  std::this_thread::sleep_for(milliseconds(50));  // room for a wrong second release to show
  EXPECT_EQ(released.load(), 1);
  EXPECT_FALSE(event.isSet());
  event.set();
  event.set();  // the second set finds the event already set: nothing more to release
  while (released.load() < 2) std::this_thread::yield();
  event.set();
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(released.load(), 3);
}

TEST(EventTest, AutoResetSetWithoutWaiterStaysPendingForOneWait) {
  Event event(Event::Reset::kAuto);
  event.set();
  EXPECT_TRUE(event.wait(milliseconds(0)));
  EXPECT_FALSE(event.wait(milliseconds(0)));
}

TEST(EventTest, ManualResetReleasesEveryWaiterUntilReset) {
  Event event(Event::Reset::kManual);
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      event.wait();
      ++released;
    });
  }
  event.set();
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(released.load(), 3);
  EXPECT_TRUE(event.wait(milliseconds(0)));
  event.reset();
  EXPECT_FALSE(event.wait(milliseconds(0)));
}

TEST(EventTest, TimedWaitEndsAtTheDeadlineOfASimulatedClock) {
  SimulatedClock clock;
  Event event(Event::Reset::kAuto, false, clock);
  std::atomic<bool> done{false};
  bool result = true;
  std::thread waiter([&] {
    result = event.wait(milliseconds(10000));
    done = true;
  });
  while (clock.waiterCount() == 0) std::this_thread::yield();
  clock.advance(milliseconds(9999));
  EXPECT_FALSE(done.load());
  clock.advance(milliseconds(1));
  waiter.join();
  EXPECT_FALSE(result);
}

}  // namespace
}  // namespace wmx::platform
