#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "drivers/platform/driver_log.h"
#include "drivers/platform/fault_injector.h"
#include "drivers/platform/pool.h"
#include "drivers/platform/ref_count.h"
#include "drivers/platform/timer.h"
#include "drivers/platform/work_queue.h"
#include "platform/sync/event.h"

namespace wmx::drivers {
namespace {

using std::chrono::milliseconds;

TEST(FaultInjectorTest, FailsTheArmedCallsOnlyAfterTheSkippedOnes) {
  FaultInjector faults;
  faults.failAlloc("rx_pool", 2, 1);
  std::vector<bool> results;
  for (int i = 0; i < 5; ++i) results.push_back(faults.shouldFail("rx_pool"));
  EXPECT_EQ(results, (std::vector<bool>{false, true, true, false, false}));
  EXPECT_FALSE(faults.shouldFail("tx_pool"));
  EXPECT_EQ(faults.failures("rx_pool"), 2);

  faults.failAlloc("rx_pool", FaultInjector::kForever);
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(faults.shouldFail("rx_pool"));
  faults.clear();
  EXPECT_FALSE(faults.shouldFail("rx_pool"));
}

TEST(WorkQueueTest, RunsRoutinesInOrderOnItsThreadAndDrainsOnStop) {
  FaultInjector faults;
  WorkQueue queue(faults);
  std::vector<int> order;
  std::atomic<bool> on_worker{true};
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(queue.queue([&, i] {
      if (!queue.onWorkerThread()) on_worker = false;
      order.push_back(i);
      if (i == 49) queue.queue([&] { order.push_back(50); });  // queued from a routine
    }));
  }
  queue.stop();
  ASSERT_EQ(order.size(), 51u);
  for (int i = 0; i <= 50; ++i) EXPECT_EQ(order[i], i);
  EXPECT_TRUE(on_worker.load());
  EXPECT_FALSE(queue.queue([] {}));
}

TEST(WorkQueueTest, InjectedWorkItemFailureQueuesNothing) {
  FaultInjector faults;
  WorkQueue queue(faults);
  faults.failAlloc("work_item");
  bool ran = false;
  EXPECT_FALSE(queue.queue([&] { ran = true; }));
  queue.stop();
  EXPECT_FALSE(ran);
}

class TimerTest : public ::testing::Test {
 protected:
  // Advances the simulated clock and waits until the timer thread has caught up (fired what is
  // due), judged by `fired` reaching `expected`.
  void advanceUntil(milliseconds step, std::atomic<int>& fired, int expected) {
    clock_.advance(step);
    while (fired.load() < expected) std::this_thread::yield();
  }

  platform::SimulatedClock clock_;
  TimerQueue queue_{clock_};
};

TEST_F(TimerTest, OneShotFiresOnceAtItsDeadline) {
  std::atomic<int> fired{0};
  Timer timer(queue_, [&] { ++fired; });
  timer.set(milliseconds(1000));
  clock_.advance(milliseconds(999));
  std::this_thread::sleep_for(milliseconds(20));  // room for a wrong early firing to show
  EXPECT_EQ(fired.load(), 0);
  advanceUntil(milliseconds(1), fired, 1);
  EXPECT_FALSE(timer.isArmed());
  clock_.advance(milliseconds(5000));
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(fired.load(), 1);
}

TEST_F(TimerTest, PeriodicFiresEachPeriodUntilCancelled) {
  std::atomic<int> fired{0};
  Timer timer(queue_, [&] { ++fired; });
  timer.set(milliseconds(100), milliseconds(100));
  for (int i = 1; i <= 3; ++i) advanceUntil(milliseconds(100), fired, i);
  EXPECT_TRUE(timer.cancel());
  EXPECT_FALSE(timer.cancel());
  clock_.advance(milliseconds(1000));
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(fired.load(), 3);
}

TEST_F(TimerTest, DestructorWaitsForARunningRoutine) {
  platform::Event entered(platform::Event::Reset::kManual);
  std::atomic<bool> finished{false};
  auto timer = std::make_unique<Timer>(queue_, [&] {
    entered.set();
    std::this_thread::sleep_for(milliseconds(50));
    finished = true;
  });
  timer->set(milliseconds(0));
  entered.wait();
  timer.reset();
  EXPECT_TRUE(finished.load());
}

TEST(RefCountTest, WaitEndsWhenTheLastReferenceIsDropped) {
  RefCount refs(1);
  refs.acquire();
  EXPECT_FALSE(refs.waitForZero(milliseconds(0)));
  std::thread other([&] { refs.release(); });
  refs.release();
  EXPECT_TRUE(refs.waitForZero(milliseconds(30000)));
  other.join();
  EXPECT_EQ(refs.value(), 0);
  refs.acquire();
  EXPECT_FALSE(refs.waitForZero(milliseconds(0)));
}

TEST(PoolTest, PacketPoolExhaustsRecoversAndFailsByName) {
  FaultInjector faults;
  PacketPool pool(faults, "rx_pool", 2);
  Packet* a = pool.allocate();
  Packet* b = pool.allocate();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(pool.allocate(), nullptr);
  pool.free(a);
  Packet* c = pool.allocate();
  EXPECT_EQ(c, a);
  pool.free(c);
  faults.failAlloc("rx_pool");
  EXPECT_EQ(pool.allocate(), nullptr);
  EXPECT_NE(pool.allocate(), nullptr);
  EXPECT_EQ(pool.inUse(), 2u);
}

TEST(PoolTest, BufferPoolGivesZeroedBlocksOfItsSize) {
  FaultInjector faults;
  BufferPool pool(faults, "rx_buf", 1600, 1);
  auto block = pool.allocate();
  ASSERT_EQ(block.size(), 1600u);
  block[0] = 0xAA;
  EXPECT_TRUE(pool.allocate().empty());
  pool.free(block);
  auto again = pool.allocate();
  ASSERT_EQ(again.size(), 1600u);
  EXPECT_EQ(again[0], 0);
  Allocator allocator(faults);
  faults.failAlloc("io_context");
  EXPECT_FALSE(allocator.mayAllocate("io_context"));
  EXPECT_TRUE(allocator.mayAllocate("io_context"));
  EXPECT_NE(allocator.allocate("buf", 16), nullptr);
}

TEST(DriverLogTest, PrintsOnlyUpToTheLevelAndKeepsTheLastThirty) {
  std::vector<std::string> lines;
  DriverLog log("wmxusbnic", [&](std::string_view line) { lines.emplace_back(line); });
  log.print(1, "hidden");
  EXPECT_TRUE(lines.empty());
  log.setLevel(2);
  log.print(2, "+InitLower\n");
  log.print(3, "detail");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "wmxusbnic: +InitLower");
  for (int i = 0; i < 40; ++i) log.print(1, "line %d %s", i, std::string(300, 'x').c_str());
  auto recent = log.recent();
  ASSERT_EQ(recent.size(), DriverLog::kRingSlots);
  EXPECT_EQ(recent.front().substr(0, 8), "line 10 ");
  EXPECT_EQ(recent.back().size(), DriverLog::kSlotBytes);
}

}  // namespace
}  // namespace wmx::drivers
