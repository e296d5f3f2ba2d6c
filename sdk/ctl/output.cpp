/*
 * Formats wmxctl's output. It turns the Common API's UTF-16 fields into UTF-8, quotes text for
 * JSON, and turns status and progress numbers into words. It prints results and failures either as
 * human text or as one JSON object per line, chosen by one process-wide flag. In JSON mode,
 * failures go to stdout like every other line, so a reader of stdout sees them; in human mode they
 * go to stderr.
 */
#include "sdk/ctl/output.h"

#include <atomic>
#include <cstdio>

namespace wmx::ctl {

namespace {

// Atomic, so json() may read it on any thread while setJson() writes it.
std::atomic<bool> g_json{false};

}  // namespace

void setJson(bool on) { g_json = on; }

bool json() { return g_json; }

std::string utf8(const WIMAX_API_WCHAR* text, size_t max_units) {
  std::string out;
  for (size_t i = 0; i < max_units && text[i] != 0; ++i) {
    uint32_t cp = text[i];
    // A high surrogate followed by a low one inside the field becomes one code point: D83D DE00
    // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A surrogate without its partner falls
    // through and is encoded as a three-byte sequence of its own value.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < max_units && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    // One to four bytes by range: U+00E9 gives 0xC0|3 = C3, then 0x80|0x29 = A9.
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | cp >> 6);
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | cp >> 12);
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | cp >> 18);
      out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

std::string jsonString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

const char* statusName(uint32_t status) {
  static const char* const kNames[] = {"uninitialized",
                                       "radio off (hardware and software)",
                                       "radio off (hardware)",
                                       "radio off (software)",
                                       "ready",
                                       "scanning",
                                       "connecting",
                                       "connected"};
  // The index is the WIMAX_API_DEVICE_STATUS_ value itself; 8 and above read "unknown".
  return status < 8 ? kNames[status] : "unknown";
}

const char* progressName(uint32_t progress) {
  static const char* const kNames[] = {
      "ranging",         "capability negotiation", "device authentication", "user authentication",
      "3-way handshake", "registration",           "de-registration",       "registered"};
  return progress < 8 ? kNames[progress] : "unknown";
}

// Groups the eight progress values into stages: 2 to 4 are authentication, and 5 to 7
// (de-registration and registered included) are registration.
const char* stageName(uint32_t progress) {
  static const char* const kNames[] = {
      "ranging",        "SBC",          "authentication", "authentication",
      "authentication", "registration", "registration",   "registration"};
  return progress < 8 ? kNames[progress] : "unknown";
}

// Reads exactly six bytes from `m`.
std::string mac(const uint8_t* m) {
  char text[32];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4],
                m[5]);
  return text;
}

std::string nspText(uint32_t nsp_id) {
  char text[16];
  // Keeps only the low 24 bits, zero-padded: 0x1A2B prints "001a2b".
  std::snprintf(text, sizeof text, "%06x", nsp_id & 0xFFFFFF);
  return text;
}

int fail(const char* what, WIMAX_API_RET ret) {
  if (json()) {
    // The flush makes each JSON line reach a pipe as soon as it is printed.
    std::printf("{\"error\":%s,\"result\":%u}\n", jsonString(what).c_str(), ret);
    std::fflush(stdout);
  } else {
    std::fprintf(stderr, "wmxctl: %s failed (result %u)\n", what, ret);
  }
  return 1;
}

int refuse(const std::string& message) {
  if (json()) {
    std::printf("{\"error\":%s}\n", jsonString(message).c_str());
    std::fflush(stdout);
  } else {
    std::fprintf(stderr, "wmxctl: %s\n", message.c_str());
  }
  return 1;
}

void printLine(const std::string& human, const std::string& json_object) {
  std::printf("%s\n", json() ? json_object.c_str() : human.c_str());
  std::fflush(stdout);
}

}  // namespace wmx::ctl
