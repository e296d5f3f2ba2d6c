#include "platform/sync/frame_writer.h"

#include <gtest/gtest.h>

#include <array>
#include <mutex>
#include <thread>
#include <vector>

namespace wmx::platform {
namespace {

TEST(FrameWriterTest, WritesEveryFrameInOrderThroughAFullRingAndDrainsOnStop) {
  std::mutex mutex;
  std::vector<std::vector<uint8_t>> written;
  std::mutex gate;  // held by the test to keep the sink from writing until the ring is full
  std::unique_lock hold(gate);
  FrameWriter writer([&](std::span<const uint8_t> frame) {
    std::lock_guard wait_for_gate(gate);
    std::lock_guard guard(mutex);
    written.emplace_back(frame.begin(), frame.end());
    return frame.size() != 3;  // the sink refuses 3-byte frames
  });
  constexpr int kFrames = 200;
  std::thread producer([&] {
    for (int i = 0; i < kFrames; ++i) {
      // Frames of varying length, some pushed as two pieces.
      std::vector<uint8_t> head(1 + i % 5, static_cast<uint8_t>(i));
      std::vector<uint8_t> tail(i % 2, 0xEE);
      ASSERT_TRUE(writer.pushPieces(
          std::array{std::span<const uint8_t>(head), std::span<const uint8_t>(tail)}));
    }
  });
  hold.unlock();
  producer.join();
  writer.stop();
  EXPECT_FALSE(writer.push(std::span<const uint8_t>()));
  std::lock_guard guard(mutex);
  ASSERT_EQ(written.size(), static_cast<size_t>(kFrames));
  uint64_t refused = 0;
  for (int i = 0; i < kFrames; ++i) {
    std::vector<uint8_t> expected(1 + i % 5, static_cast<uint8_t>(i));
    expected.insert(expected.end(), i % 2, 0xEE);
    EXPECT_EQ(written[i], expected) << "frame " << i;
    refused += expected.size() == 3;
  }
  EXPECT_EQ(writer.refused(), refused);
}

TEST(FrameWriterTest, StopReleasesAProducerWaitingForRoom) {
  std::mutex gate;
  std::unique_lock hold(gate);
  FrameWriter writer([&](std::span<const uint8_t>) {
    std::lock_guard wait_for_gate(gate);
    return true;
  });
  // The sink blocks on the first frame, which keeps its slot until written: the ring is full.
  std::vector<uint8_t> frame(8, 1);
  for (size_t i = 0; i < FrameWriter::kSlots; ++i) ASSERT_TRUE(writer.push(frame));
  bool pushed_late = true;
  std::thread producer([&] { pushed_late = writer.push(frame); });
  std::thread stopper([&] { writer.stop(); });
  producer.join();  // released by the stop while the sink still blocks
  EXPECT_FALSE(pushed_late);
  hold.unlock();
  stopper.join();
}

}  // namespace
}  // namespace wmx::platform
