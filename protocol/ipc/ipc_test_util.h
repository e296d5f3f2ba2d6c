#pragma once

// Helpers for writing byte vectors by hand in the tests.

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace wmx::protocol::ipc::testing {

using Bytes = std::vector<uint8_t>;

// cat()
//
// Concatenates hand-written pieces.
inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// text()
//
// `s` in a field of `size` bytes, NUL-padded.
inline Bytes text(std::string_view s, size_t size) {
  Bytes out(s.begin(), s.end());
  out.resize(size, 0);
  return out;
}

// zeros()
inline Bytes zeros(size_t n) { return Bytes(n, 0); }

}  // namespace wmx::protocol::ipc::testing
