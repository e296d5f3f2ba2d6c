#include "gui/device/device_cipher.h"

namespace wmx::gui {

namespace nv = protocol::nvimage;

DeviceCipher::DeviceCipher(const MacAddress& mac, const CipherVector& vector)
    : cipher_(mac, vector) {}

std::vector<uint8_t> DeviceCipher::encipher(std::span<const uint8_t> plain) const {
  return nv::encipher(cipher_, plain);
}

std::optional<std::vector<uint8_t>> DeviceCipher::decipher(std::span<const uint8_t> data) const {
  if (data.size() % kCipherBlock != 0) return std::nullopt;
  std::vector<uint8_t> plain = nv::decipher(cipher_, data);
  if (plain.size() != data.size()) return std::nullopt;  // the cipher library failed
  return plain;
}

std::string credentialText(std::span<const uint8_t> enciphered) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(enciphered.size() * 2);
  for (uint8_t b : enciphered) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0F];
  }
  return text;
}

std::optional<std::vector<uint8_t>> parseCredentialText(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = digit(text[i]);
    int lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return bytes;
}

}  // namespace wmx::gui
