#include "protocol/nvimage/stored_image.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "protocol/nvimage/gzip.h"

namespace wmx::protocol::nvimage {
namespace {

constexpr ImageRules kRules[] = {
    {kImageTree, "management tree", true, kMaxTreePayload, kMaxTreeText, 0},
    {CERT_TYPE_DEVICE, "CERT_TYPE_DEVICE", true, kMaxCertPayload, kMaxCertContent, 4096},
    {CERT_TYPE_CRT0, "CERT_TYPE_CRT0", true, kMaxCertPayload, kMaxCertContent, 4096},
    {CERT_TYPE_CRT1, "CERT_TYPE_CRT1", true, kMaxCertPayload, kMaxCertContent, 4096},
    {CERT_TYPE_CRT2, "CERT_TYPE_CRT2", true, kMaxCertPayload, kMaxCertContent, 4096},
    {kImageEapParams, "EAP parameters", false, kMaxEapParamsPayload, kMaxEapParamsPayload, 4096},
    {CERT_TYPE_CRT_LARGE, "CERT_TYPE_CRT_LARGE", true, kMaxCertPayload, kMaxCertContent, 20480},
};

// A stored tree shorter than this is refused before anything else is looked at.
constexpr size_t kMinStoredTree = 6;
constexpr std::string_view kOldStyleHead = "<Mgmt";

int32_t readLength(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 24 |
                              static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
                              p[3]);
}

DecodedImage failed(ImageError error, int32_t length = 0) {
  DecodedImage out;
  out.error = error;
  out.payload_length = length;
  return out;
}

// Deciphers the container, checks L against the type's limit and the stored bytes, and returns
// the content (inflated when the type is compressed).
DecodedImage openContainer(const ImageRules& rules, const ImageCipher& cipher,
                           std::span<const uint8_t> stored) {
  Bytes plain = decipher(cipher, stored);
  if (plain.size() != roundUpToBlock(stored.size())) return failed(ImageError::kCipher);
  const int32_t length = readLength(plain.data());
  if (length <= 0 || static_cast<size_t>(length) > rules.max_payload ||
      static_cast<size_t>(length) > stored.size() - kLengthFieldSize) {
    return failed(ImageError::kBadLength, length);
  }
  std::span<const uint8_t> payload(plain.data() + kLengthFieldSize, static_cast<size_t>(length));
  DecodedImage out;
  out.payload_length = length;
  if (rules.compressed) {
    std::optional<Bytes> content = decompress(payload, rules.max_content);
    if (!content) return failed(ImageError::kDecompress, length);
    out.content = std::move(*content);
  } else {
    out.content.assign(payload.begin(), payload.end());
  }
  return out;
}

DecodedImage decodeTree(const ImageRules& rules, const ImageCipher& cipher,
                        std::span<const uint8_t> stored) {
  if (stored.size() < kMinStoredTree) return failed(ImageError::kTooShort);
  if (stored.size() >= kOldStyleHead.size() &&
      std::memcmp(stored.data(), kOldStyleHead.data(), kOldStyleHead.size()) == 0) {
    return failed(ImageError::kOldStyleTree);
  }
  // Only an enciphered container has a first block whose L fits the stored size exactly.
  uint8_t first[kCipherBlock];
  if (DecryptData(cipher, stored.first(std::min(stored.size(), kCipherBlock)), first) != 0) {
    return failed(ImageError::kCipher);
  }
  const int64_t length = readLength(first);
  const int64_t fitted = (length + static_cast<int64_t>(kLengthFieldSize) + 15) / 16 * 16;
  if (length + static_cast<int64_t>(kLengthFieldSize) <= 0 ||
      fitted != static_cast<int64_t>(stored.size())) {
    if (stored.size() > kMaxTreeText) return failed(ImageError::kTooLarge);
    DecodedImage out;
    out.form = StoredForm::kPlainText;
    out.content.assign(stored.begin(), stored.end());
    return out;
  }
  return openContainer(rules, cipher, stored);
}

}  // namespace

const ImageRules* findImageRules(uint16_t type) {
  for (const ImageRules& rules : kRules) {
    if (rules.type == type) return &rules;
  }
  return nullptr;
}

const char* imageErrorName(ImageError error) {
  switch (error) {
    case ImageError::kNone:
      return "none";
    case ImageError::kUnknownType:
      return "unknown image type";
    case ImageError::kEmpty:
      return "empty";
    case ImageError::kTooShort:
      return "too short";
    case ImageError::kOldStyleTree:
      return "old style tree";
    case ImageError::kNotBlocks:
      return "not whole cipher blocks";
    case ImageError::kBadLength:
      return "invalid payload length";
    case ImageError::kTooLarge:
      return "too large";
    case ImageError::kDecompress:
      return "payload does not decompress";
    case ImageError::kCipher:
      return "cipher failure";
  }
  return "?";
}

StoredImage encodeStoredImage(uint16_t type, const ImageCipher& cipher,
                              std::span<const uint8_t> content) {
  StoredImage out;
  const ImageRules* rules = findImageRules(type);
  if (rules == nullptr) {
    out.error = ImageError::kUnknownType;
    return out;
  }
  if (content.empty()) {
    out.error = ImageError::kEmpty;
    return out;
  }
  // Content that reading would refuse to inflate (and would treat as unreadable) is never stored.
  if (content.size() > rules->max_content) {
    out.error = ImageError::kTooLarge;
    return out;
  }
  Bytes plain(kLengthFieldSize + rules->max_payload);
  size_t length = 0;
  if (rules->compressed) {
    const int n = CompressData(content, std::span(plain).subspan(kLengthFieldSize));
    if (n <= 0) {
      out.error = ImageError::kTooLarge;
      return out;
    }
    length = static_cast<size_t>(n);
  } else {
    if (content.size() > rules->max_payload) {
      out.error = ImageError::kTooLarge;
      return out;
    }
    std::copy(content.begin(), content.end(), plain.begin() + kLengthFieldSize);
    length = content.size();
  }
  const size_t stored_size = roundUpToBlock(kLengthFieldSize + length);
  if (rules->upload_size != 0 && stored_size > rules->upload_size) {
    out.error = ImageError::kTooLarge;
    return out;
  }
  plain.resize(kLengthFieldSize + length);
  plain[0] = static_cast<uint8_t>(length >> 24);
  plain[1] = static_cast<uint8_t>(length >> 16);
  plain[2] = static_cast<uint8_t>(length >> 8);
  plain[3] = static_cast<uint8_t>(length);
  out.stored = encipher(cipher, plain);
  if (out.stored.size() != stored_size) {
    out.stored.clear();
    out.error = ImageError::kCipher;
    return out;
  }
  out.payload_length = length;
  return out;
}

DecodedImage decodeStoredImage(uint16_t type, const ImageCipher& cipher,
                               std::span<const uint8_t> stored) {
  const ImageRules* rules = findImageRules(type);
  if (rules == nullptr) return failed(ImageError::kUnknownType);
  if (stored.empty()) return failed(ImageError::kEmpty);
  if (type == kImageTree) return decodeTree(*rules, cipher, stored);
  if (stored.size() % kCipherBlock != 0) return failed(ImageError::kNotBlocks);
  return openContainer(*rules, cipher, stored);
}

}  // namespace wmx::protocol::nvimage
