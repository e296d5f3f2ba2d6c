/*
 * Converts text between the service's byte strings and the Common API's UTF-16 fields.
 * nextCodePoint decodes UTF-8 one character at a time and falls back to the single byte for
 * anything malformed. toUtf16 feeds those code points into a terminated UTF-16 buffer, and
 * fromUtf16 goes the other way with a byte limit. toNspInfo builds a network record on top of
 * toUtf16.
 */
#include "sdk/text.h"

#include <cstring>

namespace wmx::sdk {
namespace {

// Decodes one character at `i`, advancing it; invalid sequences give the byte as Latin-1.
uint32_t nextCodePoint(std::string_view s, size_t& i) {
  auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t b0 = byte(i);
  // The sequence length comes from the lead byte: 110xxxxx gives 2, 1110xxxx gives 3 and 11110xxx
  // gives 4. A continuation byte or 0xF8 and above gives 0, which goes to the fallback.
  size_t len = b0 < 0x80           ? 1
               : (b0 >> 5) == 0x6  ? 2
               : (b0 >> 4) == 0xE  ? 3
               : (b0 >> 3) == 0x1E ? 4
                                   : 0;
  if (len <= 1 || i + len > s.size()) {
    ++i;
    return b0;
  }
  // Keeps the payload bits of the lead byte. For len 3 the mask is 0x7F >> 3 = 0x0F.
  uint32_t cp = b0 & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return b0;
    }
    cp = cp << 6 | (byte(i + k) & 0x3F);
  }
  static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  // Overlong forms (for example C0 80 for U+0000), values past U+10FFFF and encoded surrogates are
  // each taken as one Latin-1 byte.
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return b0;
  }
  i += len;
  return cp;
}

}  // namespace

size_t toUtf16(std::string_view text, WIMAX_API_WCHAR* out, size_t capacity) {
  if (capacity == 0 || out == nullptr) return 0;
  text = text.substr(0, text.find('\0'));
  size_t n = 0;
  size_t i = 0;
  while (i < text.size()) {
    uint32_t cp = nextCodePoint(text, i);
    if (cp >= 0x10000) {
      // One unit of `capacity` is always left for the terminator. A pair that would not fit ends
      // the text, so no half pair is written.
      if (n + 2 > capacity - 1) break;
      cp -= 0x10000;
      // U+1F600 becomes 0xF600 after the subtraction, and then 0xD83D followed by 0xDE00.
      out[n++] = static_cast<WIMAX_API_WCHAR>(0xD800 | (cp >> 10));
      out[n++] = static_cast<WIMAX_API_WCHAR>(0xDC00 | (cp & 0x3FF));
    } else {
      if (n + 1 > capacity - 1) break;
      out[n++] = static_cast<WIMAX_API_WCHAR>(cp);
    }
  }
  out[n] = 0;
  return n;
}

std::string fromUtf16(const WIMAX_API_WCHAR* text, size_t max_units, size_t max_bytes) {
  std::string out;
  if (text == nullptr) return out;
  for (size_t i = 0; i < max_units && text[i] != 0; ++i) {
    uint32_t cp = text[i];
    // A pair is joined only when both halves lie within `max_units`. A lone surrogate becomes '?'.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < max_units && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = '?';
    }
    char buf[4];
    size_t len;
    if (cp < 0x80) {
      buf[0] = static_cast<char>(cp);
      len = 1;
    } else if (cp < 0x800) {
      buf[0] = static_cast<char>(0xC0 | cp >> 6);
      buf[1] = static_cast<char>(0x80 | (cp & 0x3F));
      len = 2;
    } else if (cp < 0x10000) {
      buf[0] = static_cast<char>(0xE0 | cp >> 12);
      buf[1] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      buf[2] = static_cast<char>(0x80 | (cp & 0x3F));
      len = 3;
    } else {
      buf[0] = static_cast<char>(0xF0 | cp >> 18);
      buf[1] = static_cast<char>(0x80 | (cp >> 12 & 0x3F));
      buf[2] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      buf[3] = static_cast<char>(0x80 | (cp & 0x3F));
      len = 4;
    }
    // Stops before a character that would pass `max_bytes`, so the result is never cut inside a
    // sequence.
    if (out.size() + len > max_bytes) break;
    out.append(buf, len);
  }
  return out;
}

std::string_view fieldText(std::span<const uint8_t> field) {
  std::string_view s(reinterpret_cast<const char*>(field.data()), field.size());
  return s.substr(0, s.find('\0'));
}

NspInfo toNspInfo(const protocol::ipc::NetworkEntry& entry) {
  NspInfo info;
  std::memset(&info, 0, sizeof info);
  info.structureSize = sizeof(NspInfo);
  toUtf16(entry.name, info.NSPName, 130);
  info.NSPid = entry.nsp_id;
  info.RSSI = entry.rssi;
  info.CINR = entry.cinr;
  info.networkType =
      static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(entry.network_type)));
  return info;
}

}  // namespace wmx::sdk
