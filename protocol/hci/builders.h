#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "protocol/hci/items.h"
#include "protocol/hci/message.h"

namespace wmx::protocol::hci {

// Builders of whole messages (head and payload) as owned buffers. Builders whose input can be
// too long return std::nullopt instead of a message the other side would misread.

// An owned message or payload.
using Bytes = std::vector<uint8_t>;
// A 3-byte NSP or home NSP identifier.
using NspId = std::array<uint8_t, 3>;

// InfoValue
//
// One item to send: its type and its value.
struct InfoValue {
  uint8_t type;
  std::span<const uint8_t> value;
};

// buildMessage()
//
// A message of `code` with `payload`; std::nullopt when the payload passes 65535 bytes.
std::optional<Bytes> buildMessage(uint16_t code, std::span<const uint8_t> payload);

// buildEmpty()
//
// A message with no payload: CMD_EVT_RADIO_OFF, CMD_EVT_RADIO_ON, CMD_EVT_RESET,
// CMD_EVT_DISCONNECT, the sleep and idle commands, CMD_EVT_SCAN_CANCEL.
Bytes buildEmpty(uint16_t code);

// buildItemsMessage()
//
// A message whose payload is a list of items (CMD_EVT_SET_INFORMATION,
// CMD_EVT_GET_INFORMATION_RESULT); std::nullopt when an item or the whole does not fit.
std::optional<Bytes> buildItemsMessage(uint16_t code, std::span<const InfoValue> items);

// buildSetInformation()
//
// CMD_EVT_SET_INFORMATION with `items`.
std::optional<Bytes> buildSetInformation(std::span<const InfoValue> items);

// buildGetInformation()
//
// CMD_EVT_GET_INFORMATION asking for `types` (one byte each); std::nullopt for an empty list or
// more than kMaxInfoTypes types.
std::optional<Bytes> buildGetInformation(std::span<const uint8_t> types);

// buildInformationResult()
//
// CMD_EVT_GET_INFORMATION_RESULT carrying `items` (the modem's answer).
std::optional<Bytes> buildInformationResult(std::span<const InfoValue> items);

// buildAuthModeChange()
//
// CMD_EVT_SET_INFORMATION with the PKM item 0xAF: 1 when PKM authentication is on.
Bytes buildAuthModeChange(bool pkm_on);

// buildRunningMode()
//
// CMD_EVT_SET_INFORMATION with the running-mode item 0xB1.
Bytes buildRunningMode(uint8_t mode);

// buildEapInit()
//
// CMD_EVT_SET_INFORMATION with one 4-byte item of `type` whose value is little-endian.
Bytes buildEapInit(uint8_t type, uint32_t value);

// buildSetMsk()
//
// CMD_EVT_SET_INFORMATION with the MSK item 0x02; std::nullopt for an empty or over-long key.
std::optional<Bytes> buildSetMsk(std::span<const uint8_t> key);

// buildSetCsType()
//
// CMD_EVT_SET_INFORMATION with INFORM_CS_TYPE_SUPPORTED, most significant byte first.
Bytes buildSetCsType(uint16_t cs_types);

// buildScan()
//
// CMD_EVT_SCAN. `flag` 0 scans for one subscription (byte 2, then items 0xD2 with `home_nsp`
// and 0xD4 with `name`, no terminating zero), 1 gives the byte 1, 2 the byte 0. std::nullopt
// for another flag or a name over 127 bytes.
std::optional<Bytes> buildScan(uint32_t flag, const NspId& home_nsp, std::string_view name);

// buildConnect()
//
// CMD_EVT_CONNECT: item 0xD2 with `home_nsp` and, when `name` is given, item 0xD4 with the name
// and its terminating zero; then item 0xD6 with `nsp`. std::nullopt for a name over 127 bytes.
std::optional<Bytes> buildConnect(const NspId& home_nsp, std::optional<std::string_view> name,
                                  const NspId& nsp);

// buildEapPacket()
//
// CMD_EVT_EAP_PACKET with one EAP packet; std::nullopt when empty or too long.
std::optional<Bytes> buildEapPacket(std::span<const uint8_t> packet);

// buildDataPacket()
//
// CMD_EVT_DATA_PACKET with one Ethernet frame.
std::optional<Bytes> buildDataPacket(std::span<const uint8_t> frame);

// Longest text `buildUartMessage()` accepts (the message as a whole is also bound by
// kMaxServiceMessage).
inline constexpr size_t kMaxUartText = 8196;

// buildUartMessage()
//
// CMD_EVT_UART_MESSAGE with `text` (no terminating zero); std::nullopt when the message would
// pass kMaxServiceMessage bytes.
std::optional<Bytes> buildUartMessage(std::span<const uint8_t> text);

// Image types of the transfers.
inline constexpr uint16_t kImageType0 = 0x0000;
inline constexpr uint16_t kImageType1 = 0x0001;
inline constexpr uint16_t kImageType4 = 0x0004;
inline constexpr uint16_t kImageTypeFirstUpload = 0x0100;
inline constexpr uint16_t kImageTypeLastUpload = 0x0106;
// Most data bytes in one CMD_EVT_DOWNLOAD_IMAGE.
inline constexpr size_t kMaxImageChunk = 1024;
// Offsets that end a transfer.
inline constexpr uint32_t kImageEndOffset = 0xFFFFFFFE;
inline constexpr uint32_t kImageEndOffset0100 = 0xFFFFFFFF;

// buildDownloadImage()
//
// CMD_EVT_DOWNLOAD_IMAGE with one chunk; std::nullopt over kMaxImageChunk bytes.
std::optional<Bytes> buildDownloadImage(uint16_t image_type, uint32_t offset,
                                        std::span<const uint8_t> data);

// buildDownloadImageEnd()
//
// The end marker of a download: offset 0xFFFFFFFE for image types 0, 1 and 4, 0xFFFFFFFF for
// 0x0100; std::nullopt for other types.
std::optional<Bytes> buildDownloadImageEnd(uint16_t image_type);

// buildUploadImageRequest()
//
// CMD_EVT_UPLOAD_IMAGE_REQUEST for an image type 0x0100..0x0106, offset 0.
std::optional<Bytes> buildUploadImageRequest(uint16_t image_type);

// buildUploadImageStatus()
//
// CMD_EVT_UPLOAD_IMAGE_STATUS acknowledging `offset` with `status` (0 = success).
Bytes buildUploadImageStatus(uint16_t image_type, uint32_t offset, int32_t status);

// Command of CMD_EVT_UPLOAD_IMAGE_CMD: report the stored size of an image.
inline constexpr uint16_t kUploadCmdReportSize = 0x0001;

// buildUploadImageCmd()
//
// CMD_EVT_UPLOAD_IMAGE_CMD.
Bytes buildUploadImageCmd(uint16_t command, uint16_t image_type);

// DriverClear
//
// What CMD_EVT_DRIVER_CLEAR asks the driver to forget.
enum class DriverClear : uint8_t { kHciQueue = 0, kNetworkList = 1 };

// buildDriverClear()
//
// CMD_EVT_DRIVER_CLEAR (consumed by the driver, never sent to the modem).
Bytes buildDriverClear(DriverClear what);

// buildUiccCmd()
//
// CMD_EVT_UICC_CMD: the SIM command type, then `items` (PIN 0xF2, new PIN 0xF3, PUK 0xF4).
std::optional<Bytes> buildUiccCmd(uint8_t command, std::span<const InfoValue> items);

// buildSetArmCapability()
//
// CMD_EVT_SET_ARM_CAPABILITY with the 32-bit capability bits.
Bytes buildSetArmCapability(uint32_t bits);

// buildDsxRequest()
//
// CMD_EVT_DSX_REQUEST with the client's payload.
std::optional<Bytes> buildDsxRequest(std::span<const uint8_t> payload);

// buildEapInfo()
//
// CMD_EVT_EAP_INFO: item type, value length (16-bit little-endian), one further byte, value.
std::optional<Bytes> buildEapInfo(uint8_t type, uint8_t extra, std::span<const uint8_t> value);

// buildReadFile()
//
// CMD_EVT_READ_FILE: offset, then the path on the modem with a terminating zero; std::nullopt
// for a path holding a zero byte or too long.
std::optional<Bytes> buildReadFile(uint32_t offset, std::string_view path);

// buildDisconnectionIndication()
//
// CMD_EVT_DISCONNECTION_INDICATION as the service relays it: reason and two further bytes.
Bytes buildDisconnectionIndication(uint8_t reason, uint8_t b1, uint8_t b2);

}  // namespace wmx::protocol::hci
