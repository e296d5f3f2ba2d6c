/*
 * Converts between Frame and its record, little-endian, in the head layout of frame.h. Encoding
 * writes the five head fields in order and then the data. Decoding checks the size bounds, kind
 * range, reserved field and length before copying anything.
 */
#include "platform/ctldev/frame.h"

#include <cassert>

namespace wmx::platform::ctldev {
namespace {

// Low byte first, as for every field of the record.
void putU16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void putU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The caller guarantees in[at + 1] exists; decodeFrame calls this only after checking that the
// record holds a whole head.
uint16_t getU16(std::span<const uint8_t> in, size_t at) {
  return static_cast<uint16_t>(in[at] | (in[at + 1] << 8));
}

uint32_t getU32(std::span<const uint8_t> in, size_t at) {
  return static_cast<uint32_t>(in[at]) | (static_cast<uint32_t>(in[at + 1]) << 8) |
         (static_cast<uint32_t>(in[at + 2]) << 16) | (static_cast<uint32_t>(in[at + 3]) << 24);
}

}  // namespace

std::vector<uint8_t> encodeFrame(const Frame& frame) {
  // Checked only when assertions are enabled.
  assert(frame.data.size() <= kMaxFrameData);
  std::vector<uint8_t> out;
  out.reserve(kFrameHeadSize + frame.data.size());
  putU16(out, static_cast<uint16_t>(frame.kind));
  // The reserved field is always zero, which decodeFrame requires.
  putU16(out, 0);
  putU32(out, frame.sequence);
  putU32(out, frame.code);
  putU32(out, frame.value);
  putU32(out, static_cast<uint32_t>(frame.data.size()));
  out.insert(out.end(), frame.data.begin(), frame.data.end());
  return out;
}

std::optional<Frame> decodeFrame(std::span<const uint8_t> record) {
  // Checking the size first keeps every fixed offset below inside the record.
  if (record.size() < kFrameHeadSize || record.size() > kMaxFrameSize) return std::nullopt;
  const uint16_t kind = getU16(record, 0);
  if (kind < static_cast<uint16_t>(FrameKind::kRequest) ||
      kind > static_cast<uint16_t>(FrameKind::kPnpChange) || getU16(record, 2) != 0) {
    return std::nullopt;
  }
  const uint32_t length = getU32(record, 16);
  // For example, a 24-byte record must give 4. The size is at least 20 here, so the subtraction
  // cannot wrap.
  if (length != record.size() - kFrameHeadSize) return std::nullopt;
  Frame frame;
  frame.kind = static_cast<FrameKind>(kind);
  frame.sequence = getU32(record, 4);
  frame.code = getU32(record, 8);
  frame.value = getU32(record, 12);
  frame.data.assign(record.begin() + kFrameHeadSize, record.end());
  return frame;
}

}  // namespace wmx::platform::ctldev
