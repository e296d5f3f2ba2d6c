#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "protocol/hci/builders.h"
#include "protocol/hci/message.h"

namespace wmx::protocol::hci {

// Decoders of the vendor payloads (and of the few other payloads with fixed fields). Each takes
// a message's payload, checks its length before reading a field and returns std::nullopt when
// it is too short. Spans view the caller's buffer. Encoders build the modem's side of the same
// layouts (used by the emulated modem).

// DownloadImageStatus: CMD_EVT_DOWNLOAD_IMAGE_STATUS.
struct DownloadImageStatus {
  uint16_t image_type;
  uint32_t offset;
  uint32_t status;  // 0 = success
};
std::optional<DownloadImageStatus> decodeDownloadImageStatus(std::span<const uint8_t> payload);
Bytes encodeDownloadImageStatus(const DownloadImageStatus& status);

// DownloadImage: CMD_EVT_DOWNLOAD_IMAGE, as the modem reads it.
struct DownloadImage {
  uint16_t image_type;
  uint32_t offset;
  std::span<const uint8_t> data;
};
std::optional<DownloadImage> decodeDownloadImage(std::span<const uint8_t> payload);

// UploadImageRequest: CMD_EVT_UPLOAD_IMAGE_REQUEST, as the modem reads it.
struct UploadImageRequest {
  uint16_t image_type;
  uint32_t offset;
};
std::optional<UploadImageRequest> decodeUploadImageRequest(std::span<const uint8_t> payload);

// UploadImageResult: CMD_EVT_UPLOAD_IMAGE_RESULT; offset 0xFFFFFFFF ends the upload.
struct UploadImageResult {
  uint16_t image_type;
  uint32_t offset;
  std::span<const uint8_t> data;
};
std::optional<UploadImageResult> decodeUploadImageResult(std::span<const uint8_t> payload);
std::optional<Bytes> encodeUploadImageResult(uint16_t image_type, uint32_t offset,
                                             std::span<const uint8_t> data);

// UploadImageStatus: CMD_EVT_UPLOAD_IMAGE_STATUS, as the modem reads it.
struct UploadImageStatus {
  uint16_t image_type;
  uint32_t offset;
  int32_t status;  // 0 = success
};
std::optional<UploadImageStatus> decodeUploadImageStatus(std::span<const uint8_t> payload);

// UploadImageCmd: CMD_EVT_UPLOAD_IMAGE_CMD, as the modem reads it.
struct UploadImageCmd {
  uint16_t command;
  uint16_t image_type;
};
std::optional<UploadImageCmd> decodeUploadImageCmd(std::span<const uint8_t> payload);

// UploadImageCmdStatus: CMD_EVT_UPLOAD_IMAGE_CMD_STATUS; `value` is the stored size or a status.
struct UploadImageCmdStatus {
  uint16_t command;
  uint16_t image_type;
  uint32_t value;
};
std::optional<UploadImageCmdStatus> decodeUploadImageCmdStatus(std::span<const uint8_t> payload);
Bytes encodeUploadImageCmdStatus(const UploadImageCmdStatus& status);

// UiccCmd: CMD_EVT_UICC_CMD, as the modem reads it; `items` holds the PIN and PUK items.
struct UiccCmd {
  uint8_t command;
  std::span<const uint8_t> items;
};
std::optional<UiccCmd> decodeUiccCmd(std::span<const uint8_t> payload);

// UiccCmdResult: CMD_EVT_UICC_CMD_RESULT; `items` holds items 0xF0, 0xF1, 0xF5, 0xF6.
struct UiccCmdResult {
  uint8_t command;
  uint8_t status;
  std::span<const uint8_t> items;
};
std::optional<UiccCmdResult> decodeUiccCmdResult(std::span<const uint8_t> payload);
std::optional<Bytes> encodeUiccCmdResult(uint8_t command, uint8_t status,
                                         std::span<const InfoValue> items);

// UiccStatusIndication: CMD_EVT_UICC_STATUS_INDICATION, two status bytes.
struct UiccStatusIndication {
  uint8_t status[2];
};
std::optional<UiccStatusIndication> decodeUiccStatusIndication(std::span<const uint8_t> payload);
Bytes encodeUiccStatusIndication(uint8_t first, uint8_t second);

// UiccEapIndication: CMD_EVT_UICC_EAP_INDICATION.
struct UiccEapIndication {
  uint8_t code;
  std::span<const uint8_t> data;
};
std::optional<UiccEapIndication> decodeUiccEapIndication(std::span<const uint8_t> payload);

// NotiIndication: CMD_EVT_NOTI_INDICATION. When the code is 0 and two data bytes follow,
// `value16` holds them as one big-endian number.
struct NotiIndication {
  uint8_t type;
  uint8_t code;
  std::span<const uint8_t> data;
  std::optional<uint16_t> value16;
};
std::optional<NotiIndication> decodeNotiIndication(std::span<const uint8_t> payload);
std::optional<Bytes> encodeNotiIndication(uint8_t type, uint8_t code,
                                          std::span<const uint8_t> data);

// decodeArmCapability()
//
// The capability bits of CMD_EVT_SET_ARM_CAPABILITY or CMD_EVT_SET_ARM_CAPABILITY_RESULT.
std::optional<uint32_t> decodeArmCapability(std::span<const uint8_t> payload);
Bytes encodeArmCapabilityResult(uint32_t bits);

// decodeSfIndication()
//
// The mode byte of CMD_EVT_WIMAX_SF_INDICATION.
std::optional<uint8_t> decodeSfIndication(std::span<const uint8_t> payload);

// EapInfo: CMD_EVT_EAP_INFO, as the modem reads it.
struct EapInfo {
  uint8_t type;
  uint8_t extra;
  std::span<const uint8_t> value;
};
std::optional<EapInfo> decodeEapInfo(std::span<const uint8_t> payload);

// ReadFile: CMD_EVT_READ_FILE, as the modem reads it (the path without its zero).
struct ReadFile {
  uint32_t offset;
  std::span<const uint8_t> path;
};
std::optional<ReadFile> decodeReadFile(std::span<const uint8_t> payload);

// ReadFileResult: CMD_EVT_READ_FILE_RESULT. `status` is −1 on failure, 0 at the end of the file,
// else the number of data bytes.
struct ReadFileResult {
  int32_t status;
  std::span<const uint8_t> path;
  std::span<const uint8_t> data;
};
std::optional<ReadFileResult> decodeReadFileResult(std::span<const uint8_t> payload);
std::optional<Bytes> encodeReadFileResult(int32_t status, std::span<const uint8_t> path,
                                          std::span<const uint8_t> data);

// DisconnectionIndication: CMD_EVT_DISCONNECTION_INDICATION.
struct DisconnectionIndication {
  uint8_t reason;
  uint8_t b1;
  uint8_t b2;
};
std::optional<DisconnectionIndication> decodeDisconnectionIndication(
    std::span<const uint8_t> payload);

// consoleText()
//
// The console text of 0x830D and 0x8333 messages (from payload byte 8); empty when shorter.
std::span<const uint8_t> consoleText(std::span<const uint8_t> payload);

}  // namespace wmx::protocol::hci
