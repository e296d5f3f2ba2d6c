/*
 * Checks that frames added to a Batch come back in order through viewFrame, forEachInBatch and the
 * body views, that a lone frame is sent without a batch around it, that add() stops at kMaxFrame,
 * and that reading a damaged batch stops at its first bad entry.
 */
#include "platform/usb/emu_wire.h"

#include <gtest/gtest.h>

#include <vector>

namespace wmx::platform::emuwire {
namespace {

// Splits a datagram the way a receiver would; `ok` is written only for a kBatch datagram, so
// callers set it first.
std::vector<FrameView> split(std::span<const uint8_t> datagram, bool* ok = nullptr) {
  std::vector<FrameView> frames;
  auto frame = viewFrame(datagram);
  if (!frame) return frames;
  if (frame->op != Op::kBatch) {
    frames.push_back(*frame);
    return frames;
  }
  bool whole = forEachInBatch(frame->body, [&](const FrameView& f) { frames.push_back(f); });
  if (ok) *ok = whole;
  return frames;
}

TEST(EmuWireTest, BatchCarriesFramesInOrderAndOneFrameGoesAlone) {
  const std::vector<uint8_t> data = {1, 2, 3, 4, 5};
  Batch batch;
  ASSERT_TRUE(batch.add(outBulk(7, 11, 0x02, 0, data)));
  // A single frame is sent as it stands, with no batch around it.
  auto alone = split(batch.datagram());
  ASSERT_EQ(alone.size(), 1u);
  EXPECT_EQ(alone[0].op, Op::kBulk);
  ASSERT_TRUE(batch.add(outComplete(7, 12, UsbStatus::kStall, 9, {})));
  ASSERT_TRUE(batch.add(outFrame(Op::kCancel, 7, 13, {})));
  bool ok = false;
  auto frames = split(batch.datagram(), &ok);
  EXPECT_TRUE(ok);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].tag, 11u);
  auto bulk = viewBulk(frames[0].body);
  ASSERT_TRUE(bulk);
  EXPECT_EQ(bulk->endpoint, 0x02);
  EXPECT_EQ(std::vector<uint8_t>(bulk->data.begin(), bulk->data.end()), data);
  auto complete = viewComplete(frames[1].body);
  ASSERT_TRUE(complete);
  EXPECT_EQ(complete->status, UsbStatus::kStall);
  EXPECT_EQ(complete->actual_length, 9u);
  EXPECT_EQ(frames[2].op, Op::kCancel);
  EXPECT_EQ(frames[2].device, 7u);
  // Never more than one datagram's worth.
  std::vector<uint8_t> big(kMaxData);
  // Three frames take 16 + (4 + 29) + (4 + 24) + (4 + 16) = 97 bytes, and 97 + 4 + 65560 = 65661
  // exceeds 65616; after clear() the same frame needs only 16 + 4 + 65560 = 65580.
  EXPECT_FALSE(batch.add(outBulk(7, 14, 0x02, 0, big)));
  batch.clear();
  EXPECT_TRUE(batch.empty());
  EXPECT_TRUE(batch.add(outBulk(7, 14, 0x02, 0, big)));
}

TEST(EmuWireTest, MalformedBatchStopsAtTheBadEntry) {
  Batch batch;
  ASSERT_TRUE(batch.add(outFrame(Op::kCancel, 1, 1, {})));
  ASSERT_TRUE(batch.add(outFrame(Op::kCancel, 1, 2, {})));
  const std::vector<uint8_t> good(batch.datagram().begin(), batch.datagram().end());
  // 16 for the batch head, 4 for the first entry's length, 16 for the first kCancel frame: offset
  // 36.
  const size_t second = kHeadSize + 4 + kHeadSize;  // where the second entry's length starts
  struct Case {
    const char* name;
    std::vector<uint8_t> datagram;
    size_t frames;
  };
  std::vector<Case> cases;
  auto edited = [&](auto edit) {
    std::vector<uint8_t> d = good;
    edit(d);
    return d;
  };
  // 200 exceeds the 16 bytes left; 8 is shorter than a head; a 2-byte length is torn; offset
  // second + 4 is the low byte of the second frame's op. In every case the first entry has already
  // been handed over, so one frame comes back.
  cases.push_back({"length beyond the end", edited([&](auto& d) { d[second] = 200; }), 1});
  cases.push_back({"entry shorter than a head", edited([&](auto& d) { d[second] = 8; }), 1});
  cases.push_back({"torn length", edited([&](auto& d) { d.resize(second + 2); }), 1});
  cases.push_back(
      {"batch inside a batch", edited([&](auto& d) { d[second + 4] = uint8_t(Op::kBatch); }), 1});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool ok = true;
    EXPECT_EQ(split(c.datagram, &ok).size(), c.frames);
    EXPECT_FALSE(ok);
  }
}

}  // namespace
}  // namespace wmx::platform::emuwire
