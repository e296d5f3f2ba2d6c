#pragma once

// Little-endian field access for the OID records. Readers take the position of a field that the
// caller has already checked to lie within the span.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wmx::protocol::oid {

inline uint32_t getU32(std::span<const uint8_t> in, size_t at) {
  return static_cast<uint32_t>(in[at]) | (static_cast<uint32_t>(in[at + 1]) << 8) |
         (static_cast<uint32_t>(in[at + 2]) << 16) | (static_cast<uint32_t>(in[at + 3]) << 24);
}

inline uint16_t getU16(std::span<const uint8_t> in, size_t at) {
  return static_cast<uint16_t>(in[at] | (in[at + 1] << 8));
}

inline uint64_t getU64(std::span<const uint8_t> in, size_t at) {
  return static_cast<uint64_t>(getU32(in, at)) | (static_cast<uint64_t>(getU32(in, at + 4)) << 32);
}

inline void putU32(std::span<uint8_t> out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

inline void putU16(std::span<uint8_t> out, size_t at, uint16_t v) {
  out[at] = static_cast<uint8_t>(v);
  out[at + 1] = static_cast<uint8_t>(v >> 8);
}

inline void putU64(std::span<uint8_t> out, size_t at, uint64_t v) {
  putU32(out, at, static_cast<uint32_t>(v));
  putU32(out, at + 4, static_cast<uint32_t>(v >> 32));
}

template <size_t N>
std::array<uint8_t, N> getArray(std::span<const uint8_t> in, size_t at) {
  std::array<uint8_t, N> out;
  std::memcpy(out.data(), in.data() + at, N);
  return out;
}

template <size_t N>
void putArray(std::span<uint8_t> out, size_t at, const std::array<uint8_t, N>& value) {
  std::memcpy(out.data() + at, value.data(), N);
}

// True when [offset, offset + count * size) lies within `total` bytes, without overflow.
inline bool fits(uint64_t offset, uint64_t count, uint64_t size, uint64_t total) {
  return offset <= total && count <= (total - offset) / (size == 0 ? 1 : size);
}

// fieldText()
//
// The text of a fixed-size, zero-filled field: its bytes up to the first zero, never beyond the
// field.
template <size_t N>
std::string fieldText(const std::array<uint8_t, N>& field) {
  size_t length = 0;
  while (length < N && field[length] != 0) ++length;
  return std::string(reinterpret_cast<const char*>(field.data()), length);
}

// terminatedText()
//
// The bytes of `field` before its terminating zero, or std::nullopt when the field holds no
// zero (the text would run past it).
inline std::optional<std::span<const uint8_t>> terminatedText(std::span<const uint8_t> field) {
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == 0) return field.first(i);
  }
  return std::nullopt;
}

// textField()
//
// A zero-filled field of N bytes holding `text`, cut to N - 1 bytes so it stays terminated.
template <size_t N>
std::array<uint8_t, N> textField(std::string_view text) {
  std::array<uint8_t, N> field{};
  std::memcpy(field.data(), text.data(), text.size() < N ? text.size() : N - 1);
  return field;
}

}  // namespace wmx::protocol::oid
