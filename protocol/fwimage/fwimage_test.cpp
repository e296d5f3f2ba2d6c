/*
 * Checks findImage, partBody and the download header on files made by buildImageFile, and on
 * copies of a good file with single fields overwritten. The damage cases write little-endian words
 * at fixed byte offsets, and each failure is matched by a substring of its reason.
 */
#include "protocol/fwimage/fwimage.h"

#include <gtest/gtest.h>

namespace wmx::protocol::fwimage {
namespace {

// Deterministic filler whose bytes step by 7 from `seed`, so parts built with different seeds
// differ byte for byte.
std::vector<uint8_t> bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(seed + i * 7);
  return out;
}

ImageSpec spec(uint16_t key, std::vector<uint8_t> kernel, std::vector<uint8_t> rootfs = {}) {
  ImageSpec s;
  s.device_key = key;
  s.kernel = std::move(kernel);
  s.rootfs = std::move(rootfs);
  return s;
}

void putLe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Two images share key 0x0200, so index 1 must win over index 2. The kernel of exactly 1024 bytes
// is sent as 1024, and the 1025-byte rootfs rounds up to 2048.
TEST(FwImageTest, FindsTheFirstImageForTheDeviceAndRoundsItsParts) {
  std::vector<uint8_t> file =
      buildImageFile({spec(0x0100, bytes(10, 1)), spec(0x0200, bytes(1024, 2), bytes(1025, 3)),
                      spec(0x0200, bytes(5, 4))});
  std::string error;
  auto found = findImage(file, 0x0200, &error);
  ASSERT_TRUE(found) << error;
  EXPECT_EQ(found->index, 1u);
  EXPECT_EQ(found->info.builder, "wmx");
  EXPECT_EQ(found->kernel.magic, kKernelMagic);
  EXPECT_EQ(found->kernel.sent_length, 1024u);
  EXPECT_EQ(found->rootfs.magic, kRootfsMagic);
  EXPECT_EQ(found->rootfs.sent_length, 2048u);
  // The rounding of the last part runs past the end of the file: those bytes are zeros.
  std::vector<uint8_t> body = partBody(file, found->rootfs);
  ASSERT_EQ(body.size(), 2048u);
  EXPECT_EQ(std::vector<uint8_t>(body.begin(), body.begin() + 1025), bytes(1025, 3));
  EXPECT_EQ(body[1025], 0);
  // A zero-length part announces 0 and has no body.
  EXPECT_EQ(findImage(file, 0x0100)->rootfs.sent_length, 0u);
}

TEST(FwImageTest, RefusesBadFilesWithAReason) {
  std::vector<uint8_t> good = buildImageFile({spec(7, bytes(100, 1))});
  struct Case {
    const char* name;
    void (*mutate)(std::vector<uint8_t>&);
    const char* reason;
  };
  // Offsets used here: img_cnt at byte 4, total_len at 8, the first img_offset at 12, and the
  // first information block at 140, where +8 and +16 reach its kernel length and kernel offset.
  const Case cases[] = {
      {"img_cnt 17", [](auto& f) { putLe32(f, 4, 17); }, "Invalid img_cnt(17)"},
      {"img_cnt 0", [](auto& f) { putLe32(f, 4, 0); }, "Cannot find any matched PID"},
      {"offset above total_len", [](auto& f) { putLe32(f, 12, 0xFFFF0000); }, "Invalid img_offset"},
      {"info past the end",
       [](auto& f) {
         // total_len is raised to its maximum so that the offset check passes, while an offset ten
         // bytes before the end leaves too little room for the 240-byte block.
         putLe32(f, 8, 0xFFFFFFFF);
         putLe32(f, 12, static_cast<uint32_t>(f.size() - 10));
       },
       "runs past the file"},
      {"kernel outside", [](auto& f) { putLe32(f, 140 + 16, 0xFFFFFFF0); }, "lies outside"},
      {"kernel length huge", [](auto& f) { putLe32(f, 140 + 8, 0xFFFFFFFF); }, "lies outside"},
      {"short header", [](auto& f) { f.resize(100); }, "shorter than its header"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> file = good;
    c.mutate(file);
    std::string error;
    EXPECT_FALSE(findImage(file, 7, &error)) << c.name;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
  }
}

TEST(FwImageTest, DownloadHeaderIsBigEndian) {
  auto header = encodeDownloadHeader(kRootfsMagic, 2048);
  // 0x10760002 and 2048 = 0x00000800, each written most significant byte first.
  EXPECT_EQ(header, (std::array<uint8_t, 8>{0x10, 0x76, 0x00, 0x02, 0x00, 0x00, 0x08, 0x00}));
  auto parsed = parseDownloadHeader(header);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->magic, kRootfsMagic);
  EXPECT_EQ(parsed->length, 2048u);
  // Seven bytes are one short of a header.
  EXPECT_FALSE(parseDownloadHeader(std::span(header).first(7)));
}

}  // namespace
}  // namespace wmx::protocol::fwimage
