/*
 * Runs findImage on arbitrary bytes, keyed by the first two bytes read little-endian, and builds
 * both part bodies when an image matches.
 */
#include <cstddef>
#include <cstdint>

#include "protocol/fwimage/fwimage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> file(data, size);
  uint16_t key = size >= 2 ? static_cast<uint16_t>(data[0] | (data[1] << 8)) : 0;
  auto found = wmx::protocol::fwimage::findImage(file, key);
  if (found) {
    wmx::protocol::fwimage::partBody(file, found->kernel);
    wmx::protocol::fwimage::partBody(file, found->rootfs);
  }
  return 0;
}
