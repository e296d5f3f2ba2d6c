#pragma once

// The stored form of the images kept in the modem's store (management tree, five certificates,
// EAP parameters), as the service reads them and as the emulated modem keeps them:
//
//   offset 0      4 bytes   payload length L, big-endian, signed, above 0
//   offset 4      L bytes   payload: gzip for the tree and the certificates, the EAP parameter
//                           items as they are
//   offset 4 + L  0..15     zero padding to a multiple of 16
//
// the whole enciphered block by block with the modem's ImageCipher. A stored tree may also be
// plain text (the old style), which reading returns as it is. No I/O.

#include <cstddef>
#include <cstdint>
#include <span>

#include "protocol/nvimage/cipher.h"

namespace wmx::protocol::nvimage {

// Image types of the store.
inline constexpr uint16_t kImageTree = 0x0100;
inline constexpr uint16_t CERT_TYPE_DEVICE = 0x0101;
inline constexpr uint16_t CERT_TYPE_CRT0 = 0x0102;
inline constexpr uint16_t CERT_TYPE_CRT1 = 0x0103;
inline constexpr uint16_t CERT_TYPE_CRT2 = 0x0104;
inline constexpr uint16_t kImageEapParams = 0x0105;
inline constexpr uint16_t CERT_TYPE_CRT_LARGE = 0x0106;

// The largest compressed tree reading accepts. Writing refuses a tree whose compressed form is
// longer, before anything reaches the modem.
inline constexpr size_t kMaxTreePayload = 4096;
// The largest tree text, decompressed or stored as plain text.
inline constexpr size_t kMaxTreeText = 131072;
// The largest compressed certificate reading accepts, and its largest content.
inline constexpr size_t kMaxCertPayload = 8192;
inline constexpr size_t kMaxCertContent = 20480;
// The largest EAP parameter item list.
inline constexpr size_t kMaxEapParamsPayload = 1024;
// Bytes in front of the payload.
inline constexpr size_t kLengthFieldSize = 4;

// ImageRules
//
// What the store holds for one image type and what reading it accepts.
struct ImageRules {
  uint16_t type;
  const char* name;
  bool compressed;     // payload is gzip
  size_t max_payload;  // largest L
  size_t max_content;  // largest content (decompressed, or the payload itself)
  size_t upload_size;  // the upload buffer; 0: the stored size + 1, asked of the modem first
};

// findImageRules()
//
// The row of `type` (0x0100..0x0106), or nullptr.
const ImageRules* findImageRules(uint16_t type);

// treePayloadFits()
//
// True when a compressed tree of `compressed_length` bytes is one reading accepts.
constexpr bool treePayloadFits(size_t compressed_length) {
  return compressed_length > 0 && compressed_length <= kMaxTreePayload;
}

enum class ImageError : uint8_t {
  kNone,
  kUnknownType,   // not 0x0100..0x0106
  kEmpty,         // nothing to write, or nothing stored
  kTooShort,      // a stored tree under 6 bytes
  kOldStyleTree,  // a stored tree that begins with "<Mgmt"
  kNotBlocks,     // stored size not a multiple of 16
  kBadLength,     // L not above 0, over the type's limit, or past the stored bytes
  kTooLarge,      // content whose stored form passes the type's limit
  kDecompress,    // payload that does not inflate within the type's content limit
  kCipher,        // the cipher library failed
};

// imageErrorName()
//
// A short English name of `error` for logs.
const char* imageErrorName(ImageError error);

// How a stored tree was kept: enciphered container, or plain text (old style).
enum class StoredForm : uint8_t { kEnciphered, kPlainText };

// StoredImage
//
// What an encoder makes: the stored bytes, or the reason there are none.
struct StoredImage {
  ImageError error = ImageError::kNone;
  Bytes stored;
  size_t payload_length = 0;  // L
};

// encodeStoredImage()
//
// The stored form of `content` as image `type`: compressed first for the tree and the
// certificates. Refused: an unknown type, empty content, content over the type's content limit
// (reading would refuse to inflate it), a payload over the type's L limit (for the tree
// kMaxTreePayload), or a stored form larger than the type's upload buffer.
StoredImage encodeStoredImage(uint16_t type, const ImageCipher& cipher,
                              std::span<const uint8_t> content);

// DecodedImage
//
// What reading a stored image gives: the content, how it was kept, or the reason.
struct DecodedImage {
  ImageError error = ImageError::kNone;
  StoredForm form = StoredForm::kEnciphered;
  Bytes content;
  int32_t payload_length = 0;  // L as read, also when refused for it
};

// decodeStoredImage()
//
// The content of the stored bytes of image `type`, by the rules of the type:
// - tree: under 6 bytes kTooShort; beginning with "<Mgmt" kOldStyleTree. When the first block's
//   L does not fit the stored size (L + 4 rounded up to 16 equals it) the stored bytes are plain
//   text and returned as they are (up to kMaxTreeText, else kTooLarge). Otherwise 0 < L <=
//   kMaxTreePayload and the payload inflates to at most kMaxTreeText bytes.
// - certificates: a multiple of 16 bytes; 0 < L <= kMaxCertPayload within the stored bytes; the
//   payload inflates to at most kMaxCertContent bytes.
// - EAP parameters: a multiple of 16 bytes; 0 < L <= kMaxEapParamsPayload within the stored
//   bytes; the payload is the content.
// Nothing stored gives kEmpty.
DecodedImage decodeStoredImage(uint16_t type, const ImageCipher& cipher,
                               std::span<const uint8_t> stored);

}  // namespace wmx::protocol::nvimage
