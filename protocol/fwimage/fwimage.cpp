#include "protocol/fwimage/fwimage.h"

#include <algorithm>
#include <cstring>

namespace wmx::protocol::fwimage {

namespace {

uint32_t le32(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
         (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

void putLe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

std::string text(std::span<const uint8_t> b, size_t at, size_t size) {
  auto field = b.subspan(at, size);
  auto end = std::find(field.begin(), field.end(), 0);
  return std::string(field.begin(), end);
}

void putText(std::vector<uint8_t>& b, size_t at, size_t size, const std::string& s) {
  std::memcpy(&b[at], s.data(), std::min(s.size(), size - 1));
}

template <typename T>
std::optional<T> fail(std::string* error, std::string reason) {
  if (error) *error = std::move(reason);
  return std::nullopt;
}

}  // namespace

std::optional<imgHdr> parseImgHdr(std::span<const uint8_t> file, std::string* error) {
  if (file.size() < kImgHdrSize) return fail<imgHdr>(error, "file shorter than its header");
  imgHdr h;
  h.img_cnt = le32(file, 4);
  h.total_len = le32(file, 8);
  if (h.img_cnt > kMaxImages) {
    return fail<imgHdr>(error, "Invalid img_cnt(" + std::to_string(h.img_cnt) + ")");
  }
  for (uint32_t i = 0; i < kMaxImages; ++i) h.img_offset[i] = le32(file, 12 + 4 * i);
  return h;
}

std::optional<imgInfo> parseImgInfo(std::span<const uint8_t> b) {
  if (b.size() < kImgInfoSize) return std::nullopt;
  imgInfo info;
  info.device_key = static_cast<uint16_t>(b[0] | (b[1] << 8));
  info.total_length = le32(b, 4);
  info.kernel_length = le32(b, 8);
  info.rootfs_length = le32(b, 12);
  info.kernel_offset = le32(b, 16);
  info.rootfs_offset = le32(b, 20);
  info.fw_version = le32(b, 24);
  info.mac_version = le32(b, 28);
  info.build_host = text(b, 32, 32);
  info.builder = text(b, 64, 16);
  info.build_time = text(b, 80, 160);
  return info;
}

std::optional<uint32_t> roundUpToBlock(uint32_t length) {
  uint64_t rounded = (static_cast<uint64_t>(length) + kBlockSize - 1) / kBlockSize * kBlockSize;
  if (rounded > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(rounded);
}

std::optional<FoundImage> findImage(std::span<const uint8_t> file, uint16_t bcd_device,
                                    std::string* error) {
  auto header = parseImgHdr(file, error);
  if (!header) return std::nullopt;
  for (uint32_t i = 0; i < header->img_cnt; ++i) {
    uint32_t offset = header->img_offset[i];
    if (offset > header->total_len) {
      return fail<FoundImage>(error, "Invalid img_offset(" + std::to_string(offset) +
                                         "), total_len=" + std::to_string(header->total_len) +
                                         ", index=" + std::to_string(i));
    }
    if (offset > file.size() || file.size() - offset < kImgInfoSize) {
      return fail<FoundImage>(error, "image " + std::to_string(i) + " runs past the file");
    }
    auto info = parseImgInfo(file.subspan(offset));
    if (info->device_key != bcd_device) continue;
    FoundImage found;
    found.index = i;
    found.img_offset = offset;
    found.info = *info;
    auto part = [&](uint32_t magic, uint32_t relative, uint32_t length, ImagePart& out) -> bool {
      uint64_t start = static_cast<uint64_t>(offset) + relative;
      auto sent = roundUpToBlock(length);
      if (!sent || start > file.size() || file.size() - start < length) return false;
      out = ImagePart{.magic = magic, .file_offset = start, .length = length, .sent_length = *sent};
      return true;
    };
    if (!part(kKernelMagic, info->kernel_offset, info->kernel_length, found.kernel)) {
      return fail<FoundImage>(
          error, "kernel part of image " + std::to_string(i) + " lies outside the file");
    }
    if (!part(kRootfsMagic, info->rootfs_offset, info->rootfs_length, found.rootfs)) {
      return fail<FoundImage>(
          error, "rootfs part of image " + std::to_string(i) + " lies outside the file");
    }
    return found;
  }
  return fail<FoundImage>(error, "Cannot find any matched PID");
}

std::vector<uint8_t> partBody(std::span<const uint8_t> file, const ImagePart& part) {
  std::vector<uint8_t> body(part.sent_length, 0);
  if (part.file_offset < file.size()) {
    size_t available = std::min<uint64_t>(part.sent_length, file.size() - part.file_offset);
    std::memcpy(body.data(), file.data() + part.file_offset, available);
  }
  return body;
}

std::array<uint8_t, kDownloadHeaderSize> encodeDownloadHeader(uint32_t magic, uint32_t length) {
  std::array<uint8_t, kDownloadHeaderSize> out{};
  for (int i = 0; i < 4; ++i) {
    out[i] = static_cast<uint8_t>(magic >> (24 - 8 * i));
    out[4 + i] = static_cast<uint8_t>(length >> (24 - 8 * i));
  }
  return out;
}

std::optional<DownloadHeader> parseDownloadHeader(std::span<const uint8_t> b) {
  if (b.size() != kDownloadHeaderSize) return std::nullopt;
  auto be32 = [&](size_t at) {
    return (static_cast<uint32_t>(b[at]) << 24) | (static_cast<uint32_t>(b[at + 1]) << 16) |
           (static_cast<uint32_t>(b[at + 2]) << 8) | b[at + 3];
  };
  return DownloadHeader{.magic = be32(0), .length = be32(4)};
}

std::vector<uint8_t> buildImageFile(const std::vector<ImageSpec>& images) {
  std::vector<uint8_t> file(kImgHdrSize, 0);
  putLe32(file, 4, static_cast<uint32_t>(images.size()));
  for (size_t i = 0; i < images.size() && i < kMaxImages; ++i) {
    const ImageSpec& spec = images[i];
    size_t offset = file.size();
    putLe32(file, 12 + 4 * i, static_cast<uint32_t>(offset));
    file.resize(offset + kImgInfoSize, 0);
    file[offset] = static_cast<uint8_t>(spec.device_key & 0xFF);
    file[offset + 1] = static_cast<uint8_t>(spec.device_key >> 8);
    uint32_t kernel_offset = kImgInfoSize;
    uint32_t rootfs_offset = kernel_offset + static_cast<uint32_t>(spec.kernel.size());
    putLe32(file, offset + 4, rootfs_offset + static_cast<uint32_t>(spec.rootfs.size()));
    putLe32(file, offset + 8, static_cast<uint32_t>(spec.kernel.size()));
    putLe32(file, offset + 12, static_cast<uint32_t>(spec.rootfs.size()));
    putLe32(file, offset + 16, kernel_offset);
    putLe32(file, offset + 20, rootfs_offset);
    putLe32(file, offset + 24, spec.fw_version);
    putLe32(file, offset + 28, spec.mac_version);
    putText(file, offset + 32, 32, spec.build_host);
    putText(file, offset + 64, 16, spec.builder);
    putText(file, offset + 80, 160, spec.build_time);
    file.insert(file.end(), spec.kernel.begin(), spec.kernel.end());
    file.insert(file.end(), spec.rootfs.begin(), spec.rootfs.end());
  }
  putLe32(file, 8, static_cast<uint32_t>(file.size()));
  return file;
}

}  // namespace wmx::protocol::fwimage
