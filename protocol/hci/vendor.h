#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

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

// buildConsoleText()
//
// A console report (0x830D) carrying `text` after its 8 leading bytes (zero); std::nullopt when
// the message would pass kMaxModemMessage.
std::optional<Bytes> buildConsoleText(std::span<const uint8_t> text);

// Report requests. CMD_EVT_SET_ARM_CAPABILITY's code with a 2-byte body (0, item type) asks the
// modem for one report item instead of setting capabilities (whose body is 4 bytes); the modem
// answers with a modem report (kModemReport8325) holding that item.
inline constexpr uint16_t kReportRequest = CMD_EVT_SET_ARM_CAPABILITY;

// buildReportRequest()
//
// The request for report item `type` (the neighbour request is 03 20 00 02 00 5C).
Bytes buildReportRequest(uint8_t type);

// decodeReportRequest()
//
// The item type a report request asks for; std::nullopt for any other body (a capability
// setting among them).
std::optional<uint8_t> decodeReportRequest(std::span<const uint8_t> payload);

// NeighbourEntry: one base station of a neighbour item (kItemNeighbourInfo). On the wire each
// entry takes kNeighbourEntrySize bytes: BSID (6), preamble index (1), RSSI (1, signed dBm),
// CINR (1, signed dB), flags (1, kNeighbourServing for the serving station).
struct NeighbourEntry {
  std::array<uint8_t, 6> bsid{};
  uint8_t preamble = 0;
  int8_t rssi = 0;
  int8_t cinr = 0;
  uint8_t flags = 0;
  bool operator==(const NeighbourEntry&) const = default;
};
inline constexpr size_t kNeighbourEntrySize = 10;
inline constexpr uint8_t kNeighbourServing = 0x01;
// At most this many entries in one item (the count is one byte).
inline constexpr size_t kMaxNeighbourEntries = 255;

// encodeNeighbours() / decodeNeighbours()
//
// The value of a neighbour item: the count N, then N entries. Readers take the entry stride as
// (value length - 1) / N, so a modem may append fields to each entry; a stride below
// kNeighbourEntrySize, or a value shorter than its count says, is refused. A count of 0 is an
// empty list.
std::optional<Bytes> encodeNeighbours(std::span<const NeighbourEntry> entries);
std::optional<std::vector<NeighbourEntry>> decodeNeighbours(std::span<const uint8_t> value);

// encodeNeighbourReport()
//
// A modem report (kModemReport8325) with one neighbour item.
std::optional<Bytes> encodeNeighbourReport(std::span<const NeighbourEntry> entries);

// Trace reports. In test mode (running mode 1, item kItemRunningMode) the modem copies every
// message of categories 0 to 2 that it receives or sends, secrets excepted, into the payload of
// a vendor report 0x830B, so that the host's applications see what the driver keeps to itself.

// buildTraceReport()
//
// The trace report of `message`; std::nullopt when it would pass kMaxModemMessage.
std::optional<Bytes> buildTraceReport(std::span<const uint8_t> message);

// tracedMessage()
//
// The message a 0x830B payload carries when it holds exactly one whole message; std::nullopt
// otherwise.
std::optional<std::span<const uint8_t>> tracedMessage(std::span<const uint8_t> payload);

}  // namespace wmx::protocol::hci
