#pragma once

// The firmware image file: a header listing up to 16 images, each with an information block
// naming the device it is for (matched against the device descriptor's bcdDevice) and where
// its kernel and root-file-system parts lie. Pure parsing; no I/O.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace wmx::protocol::fwimage {

inline constexpr size_t kImgHdrSize = 140;
inline constexpr size_t kImgInfoSize = 240;
inline constexpr uint32_t kMaxImages = 16;

// Download header magics, one per part.
inline constexpr uint32_t kKernelMagic = 0x10760001;
inline constexpr uint32_t kRootfsMagic = 0x10760002;
// Parts go down in bodies of exactly this many bytes, the length rounded up to it.
inline constexpr uint32_t kBlockSize = 1024;
// The download header: magic and length, both most significant byte first.
inline constexpr size_t kDownloadHeaderSize = 8;

// imgHdr
//
// The file header (140 bytes at offset 0, little-endian).
struct imgHdr {
  uint32_t img_cnt = 0;
  uint32_t total_len = 0;
  std::array<uint32_t, kMaxImages> img_offset{};
};

// imgInfo
//
// One image's information block (240 bytes at img_offset[i], little-endian).
struct imgInfo {
  uint16_t device_key = 0;
  uint32_t total_length = 0;
  uint32_t kernel_length = 0;
  uint32_t rootfs_length = 0;
  uint32_t kernel_offset = 0;  // relative to the image's img_offset
  uint32_t rootfs_offset = 0;
  uint32_t fw_version = 0;
  uint32_t mac_version = 0;
  std::string build_host;  // 32 bytes on file, zero-terminated
  std::string builder;     // 16 bytes
  std::string build_time;  // 160 bytes
};

// ImagePart
//
// One part as it goes down the pipe.
struct ImagePart {
  uint32_t magic = 0;
  uint64_t file_offset = 0;  // absolute
  uint32_t length = 0;       // the part's own bytes
  uint32_t sent_length = 0;  // length rounded up to kBlockSize, what the header announces
};

// FoundImage
//
// The image chosen for a device.
struct FoundImage {
  uint32_t index = 0;
  uint32_t img_offset = 0;
  imgInfo info;
  ImagePart kernel;
  ImagePart rootfs;
};

// parseImgHdr()
//
// Reads the header; std::nullopt (reason in `error`) when the file is shorter than 140 bytes
// or img_cnt is above 16.
std::optional<imgHdr> parseImgHdr(std::span<const uint8_t> file, std::string* error = nullptr);

// parseImgInfo()
//
// Reads an information block from its first 240 bytes; std::nullopt when fewer are given.
std::optional<imgInfo> parseImgInfo(std::span<const uint8_t> bytes);

// roundUpToBlock()
//
// `length` rounded up to a multiple of kBlockSize; std::nullopt when that passes 32 bits.
std::optional<uint32_t> roundUpToBlock(uint32_t length);

// findImage()
//
// The first image whose device key equals `bcd_device`. Fails (reason in `error`) on a bad
// header, an img_offset above total_len or whose block runs past the file, a part that does
// not lie inside the file (only the rounding of its last block may run past the end), or when
// no image matches ("Cannot find any matched PID").
std::optional<FoundImage> findImage(std::span<const uint8_t> file, uint16_t bcd_device,
                                    std::string* error = nullptr);

// partBody()
//
// The `sent_length` bytes that go down for `part`: the file from the part's offset on, with
// zeros where the file ends first (those bytes carry no meaning for the modem).
std::vector<uint8_t> partBody(std::span<const uint8_t> file, const ImagePart& part);

// encodeDownloadHeader() / parseDownloadHeader()
//
// The 8-byte header sent before each part's body.
std::array<uint8_t, kDownloadHeaderSize> encodeDownloadHeader(uint32_t magic, uint32_t length);
struct DownloadHeader {
  uint32_t magic = 0;
  uint32_t length = 0;
};
std::optional<DownloadHeader> parseDownloadHeader(std::span<const uint8_t> bytes);

// ImageSpec / buildImageFile()
//
// Writes an image file: for tests and for the emulator's default firmware.
struct ImageSpec {
  uint16_t device_key = 0;
  std::vector<uint8_t> kernel;
  std::vector<uint8_t> rootfs;
  uint32_t fw_version = 0;
  uint32_t mac_version = 0;
  std::string build_host = "emu";
  std::string builder = "wmx";
  std::string build_time = "";
};
std::vector<uint8_t> buildImageFile(const std::vector<ImageSpec>& images);

}  // namespace wmx::protocol::fwimage
