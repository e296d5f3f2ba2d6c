/*
 * Assembles each message as a head holding the code and the payload length, both most significant
 * byte first, followed by the payload. Fixed-size messages write their final length at once.
 * Variable ones start with a zero length, append fields or items, then pass through finish, which
 * measures the payload, refuses it over kMaxPayload and patches the length in. Items are encoded
 * by appendItem, and its failure becomes std::nullopt.
 */
#include "protocol/hci/builders.h"

namespace wmx::protocol::hci {
namespace {

// Writes only the head. The length is cast to 16 bits, so callers either pass an exact small
// length or 0 as a placeholder that finish later overwrites.
Bytes head(uint16_t code, size_t length) {
  Bytes out;
  out.reserve(kHeadSize + length);
  putBe16(out, code);
  putBe16(out, static_cast<uint16_t>(length));
  return out;
}

// Writes the payload length into a message built with a placeholder head.
std::optional<Bytes> finish(Bytes out) {
  // Payload length is everything after the head. Bytes 2 and 3 of the head hold it, high byte
  // first; for example, 300 bytes gives 0x01 0x2C.
  const size_t length = out.size() - kHeadSize;
  if (length > kMaxPayload) return std::nullopt;
  out[2] = static_cast<uint8_t>(length >> 8);
  out[3] = static_cast<uint8_t>(length);
  return out;
}

// A CMD_EVT_SET_INFORMATION carrying one item. The result of finish is taken without a check,
// which relies on callers passing short values.
Bytes oneItem(uint8_t type, std::span<const uint8_t> value) {
  Bytes out = head(CMD_EVT_SET_INFORMATION, 0);
  appendItem(out, type, value);
  return *finish(std::move(out));
}

// Views the characters as bytes without copying and without a terminating zero.
std::span<const uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Longest NSP name without its terminating zero in a 128-byte field.
constexpr size_t kMaxNspName = 127;

}  // namespace

std::optional<Bytes> buildMessage(uint16_t code, std::span<const uint8_t> payload) {
  if (payload.size() > kMaxPayload) return std::nullopt;
  Bytes out = head(code, payload.size());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Bytes buildEmpty(uint16_t code) { return head(code, 0); }

// Stops at the first item appendItem rejects. finish then checks that the items together fit
// kMaxPayload.
std::optional<Bytes> buildItemsMessage(uint16_t code, std::span<const InfoValue> items) {
  Bytes out = head(code, 0);
  for (const InfoValue& item : items) {
    if (!appendItem(out, item.type, item.value)) return std::nullopt;
  }
  return finish(std::move(out));
}

std::optional<Bytes> buildSetInformation(std::span<const InfoValue> items) {
  // Empty lists are refused here, while buildInformationResult accepts them.
  if (items.empty()) return std::nullopt;
  return buildItemsMessage(CMD_EVT_SET_INFORMATION, items);
}

std::optional<Bytes> buildGetInformation(std::span<const uint8_t> types) {
  if (types.empty() || types.size() > kMaxInfoTypes) return std::nullopt;
  return buildMessage(CMD_EVT_GET_INFORMATION, types);
}

std::optional<Bytes> buildInformationResult(std::span<const InfoValue> items) {
  return buildItemsMessage(CMD_EVT_GET_INFORMATION_RESULT, items);
}

Bytes buildAuthModeChange(bool pkm_on) {
  const uint8_t value = pkm_on ? 1 : 0;
  return oneItem(kItemPkmAuth, {&value, 1});
}

Bytes buildRunningMode(uint8_t mode) { return oneItem(kItemRunningMode, {&mode, 1}); }

Bytes buildEapInit(uint8_t type, uint32_t value) {
  // Least significant byte first, for example 0x01020304 becomes 04 03 02 01.
  const uint8_t le[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                         static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return oneItem(type, le);
}

std::optional<Bytes> buildSetMsk(std::span<const uint8_t> key) {
  if (key.empty() || key.size() > 0xFF) return std::nullopt;
  return oneItem(kItemMsk, key);
}

Bytes buildSetCsType(uint16_t cs_types) {
  // Most significant byte first, for example 0x0102 becomes 01 02.
  const uint8_t be[2] = {static_cast<uint8_t>(cs_types >> 8), static_cast<uint8_t>(cs_types)};
  return oneItem(INFORM_CS_TYPE_SUPPORTED, be);
}

std::optional<Bytes> buildScan(uint32_t flag, const NspId& home_nsp, std::string_view name) {
  Bytes out = head(CMD_EVT_SCAN, 0);
  // The scan kind byte is not the flag itself: flag 0 writes 2, 1 writes 1, and 2 writes 0.
  switch (flag) {
    case 0:
      if (name.size() > kMaxNspName) return std::nullopt;
      out.push_back(2);
      appendItem(out, INFORM_SUBSCRIPTION_HOME_NSP_ID, home_nsp);
      // The name goes without a terminating zero here, unlike in buildConnect.
      appendItem(out, kItemSubscriptionText, bytesOf(name));
      break;
    case 1:
      out.push_back(1);
      break;
    case 2:
      out.push_back(0);
      break;
    default:
      return std::nullopt;
  }
  return finish(std::move(out));
}

std::optional<Bytes> buildConnect(const NspId& home_nsp, std::optional<std::string_view> name,
                                  const NspId& nsp) {
  Bytes out = head(CMD_EVT_CONNECT, 0);
  appendItem(out, INFORM_SUBSCRIPTION_HOME_NSP_ID, home_nsp);
  if (name) {
    if (name->size() > kMaxNspName) return std::nullopt;
    // The copy gains a terminating zero, so a name of at most 127 bytes stays within 128.
    Bytes text(name->begin(), name->end());
    text.push_back(0);
    appendItem(out, kItemSubscriptionText, text);
  }
  appendItem(out, INFORM_SUBSCRIPTION_NSP_ID, nsp);
  return finish(std::move(out));
}

std::optional<Bytes> buildEapPacket(std::span<const uint8_t> packet) {
  if (packet.empty()) return std::nullopt;
  return buildMessage(CMD_EVT_EAP_PACKET, packet);
}

std::optional<Bytes> buildDataPacket(std::span<const uint8_t> frame) {
  return buildMessage(CMD_EVT_DATA_PACKET, frame);
}

std::optional<Bytes> buildUartMessage(std::span<const uint8_t> text) {
  // Both bounds apply; the text limit and the head plus text against kMaxServiceMessage.
  if (text.size() > kMaxUartText || kHeadSize + text.size() > kMaxServiceMessage) {
    return std::nullopt;
  }
  return buildMessage(CMD_EVT_UART_MESSAGE, text);
}

std::optional<Bytes> buildDownloadImage(uint16_t image_type, uint32_t offset,
                                        std::span<const uint8_t> data) {
  if (data.size() > kMaxImageChunk) return std::nullopt;
  // Length is 6 (2 bytes of type, 4 of offset) plus the chunk, so at most 1030 with the chunk
  // limit.
  Bytes out = head(CMD_EVT_DOWNLOAD_IMAGE, 6 + data.size());
  putBe16(out, image_type);
  putBe32(out, offset);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

std::optional<Bytes> buildDownloadImageEnd(uint16_t image_type) {
  uint32_t offset;
  // Types 0, 1 and 4 end at 0xFFFFFFFE, 0x0100 at 0xFFFFFFFF, and any other type has no end
  // marker.
  if (image_type == kImageType0 || image_type == kImageType1 || image_type == kImageType4) {
    offset = kImageEndOffset;
  } else if (image_type == kImageTypeFirstUpload) {
    offset = kImageEndOffset0100;
  } else {
    return std::nullopt;
  }
  return buildDownloadImage(image_type, offset, {});
}

std::optional<Bytes> buildUploadImageRequest(uint16_t image_type) {
  // Only types 0x0100 through 0x0106 inclusive can be requested.
  if (image_type < kImageTypeFirstUpload || image_type > kImageTypeLastUpload) {
    return std::nullopt;
  }
  Bytes out = head(CMD_EVT_UPLOAD_IMAGE_REQUEST, 6);
  putBe16(out, image_type);
  putBe32(out, 0);
  return out;
}

Bytes buildUploadImageStatus(uint16_t image_type, uint32_t offset, int32_t status) {
  Bytes out = head(CMD_EVT_UPLOAD_IMAGE_STATUS, 10);
  putBe16(out, image_type);
  putBe32(out, offset);
  // The cast keeps the two's-complement bits, so a status of -1 goes out as FF FF FF FF.
  putBe32(out, static_cast<uint32_t>(status));
  return out;
}

Bytes buildUploadImageCmd(uint16_t command, uint16_t image_type) {
  Bytes out = head(CMD_EVT_UPLOAD_IMAGE_CMD, 4);
  putBe16(out, command);
  putBe16(out, image_type);
  return out;
}

Bytes buildDriverClear(DriverClear what) {
  Bytes out = head(CMD_EVT_DRIVER_CLEAR, 1);
  out.push_back(static_cast<uint8_t>(what));
  return out;
}

std::optional<Bytes> buildUiccCmd(uint8_t command, std::span<const InfoValue> items) {
  Bytes out = head(CMD_EVT_UICC_CMD, 0);
  // The command byte precedes the items, so the payload is never empty.
  out.push_back(command);
  for (const InfoValue& item : items) {
    if (!appendItem(out, item.type, item.value)) return std::nullopt;
  }
  return finish(std::move(out));
}

Bytes buildSetArmCapability(uint32_t bits) {
  Bytes out = head(CMD_EVT_SET_ARM_CAPABILITY, 4);
  putBe32(out, bits);
  return out;
}

std::optional<Bytes> buildDsxRequest(std::span<const uint8_t> payload) {
  return buildMessage(CMD_EVT_DSX_REQUEST, payload);
}

std::optional<Bytes> buildEapInfo(uint8_t type, uint8_t extra, std::span<const uint8_t> value) {
  // The length field is 16 bits, so values over 65535 are refused here; finish still checks the
  // whole payload.
  if (value.size() > 0xFFFF) return std::nullopt;
  Bytes out = head(CMD_EVT_EAP_INFO, 0);
  out.push_back(type);
  // Value length least significant byte first, unlike the head; 300 gives 0x2C 0x01.
  out.push_back(static_cast<uint8_t>(value.size()));
  out.push_back(static_cast<uint8_t>(value.size() >> 8));
  out.push_back(extra);
  out.insert(out.end(), value.begin(), value.end());
  return finish(std::move(out));
}

std::optional<Bytes> buildReadFile(uint32_t offset, std::string_view path) {
  // The path is sent zero-terminated, so an inner zero byte is refused.
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  // Head, 4-byte offset, path and its zero; a 10-byte path gives kHeadSize + 19.
  if (kHeadSize + 4 + path.size() + 1 > kMaxServiceMessage) return std::nullopt;
  Bytes out = head(CMD_EVT_READ_FILE, 4 + path.size() + 1);
  putBe32(out, offset);
  out.insert(out.end(), path.begin(), path.end());
  out.push_back(0);
  return out;
}

Bytes buildDisconnectionIndication(uint8_t reason, uint8_t b1, uint8_t b2) {
  Bytes out = head(CMD_EVT_DISCONNECTION_INDICATION, 3);
  out.push_back(reason);
  out.push_back(b1);
  out.push_back(b2);
  return out;
}

}  // namespace wmx::protocol::hci
