#pragma once

// The device cipher: how the modem's stored images (certificates, enciphered XML, the EAP
// parameter image) and the credentials in Config.ini are enciphered. AES-192 with the key
// SHA-1(MAC) followed by four zero bytes; every 16-byte block on its own, as CBC of one block
// with a fixed vector: E = AES(key, P xor IV), P = AES^-1(key, E) xor IV; a last partial block is
// zero-padded. It is the stored-image cipher of protocol/nvimage, the one the service and the
// emulated modem use, with the same default vector.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/nvimage/cipher.h"

namespace wmx::gui {

using MacAddress = protocol::nvimage::MacAddress;
using CipherVector = protocol::nvimage::ImageIv;

// kDeviceCipherVector: the stored images' vector when the setting names none.
inline constexpr CipherVector kDeviceCipherVector = protocol::nvimage::kDefaultImageIv;
inline constexpr size_t kCipherBlock = protocol::nvimage::kCipherBlock;

// DeviceCipher
//
// The cipher of one modem, keyed by its MAC address.
class DeviceCipher {
 public:
  explicit DeviceCipher(const MacAddress& mac, const CipherVector& vector = kDeviceCipherVector);

  // encipher()
  //
  // `plain` zero-padded to a multiple of 16 and enciphered block by block.
  std::vector<uint8_t> encipher(std::span<const uint8_t> plain) const;

  // decipher()
  //
  // `data` deciphered block by block; std::nullopt unless its length is a multiple of 16.
  std::optional<std::vector<uint8_t>> decipher(std::span<const uint8_t> data) const;

 private:
  protocol::nvimage::ImageCipher cipher_;
};

// paddedLength()
//
// `length` rounded up to a multiple of 16.
constexpr size_t paddedLength(size_t length) {
  return (length + kCipherBlock - 1) / kCipherBlock * kCipherBlock;
}

// credentialText()
//
// The text form of an enciphered credential in Config.ini: upper-case hexadecimal, two digits
// per byte, nothing else (the enciphered bytes hold zeros and line ends a plain value could not
// carry).
std::string credentialText(std::span<const uint8_t> enciphered);

// parseCredentialText()
//
// The bytes of a credential's text form; std::nullopt for an odd length or a non-hex digit.
std::optional<std::vector<uint8_t>> parseCredentialText(std::string_view text);

}  // namespace wmx::gui
