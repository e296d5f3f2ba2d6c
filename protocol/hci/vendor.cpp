/*
 * Turns the fixed-layout payloads of the vendor messages and a few others into structs, and builds
 * the modem's side of the same layouts. Each decoder checks that the payload is long enough before
 * reading a field and reads fields big-endian with be16/be32; decodeEapInfo's length is the one
 * little-endian field. Variable tails come back as spans into the caller's payload, valid only
 * while that buffer lives. Encoders append fields with putBe16/putBe32, then add the head through
 * buildMessage or withHead. Some return std::nullopt, passing on buildMessage's result or refusing
 * a message past kMaxModemMessage.
 */
#include "protocol/hci/vendor.h"

#include <algorithm>

namespace wmx::protocol::hci {
namespace {

// Unwraps buildMessage's result without a check. Each caller in this file passes either a
// fixed-size payload or one already checked against kMaxModemMessage.
Bytes withHead(uint16_t code, const Bytes& payload) { return *buildMessage(code, payload); }

}  // namespace

std::optional<DownloadImageStatus> decodeDownloadImageStatus(std::span<const uint8_t> p) {
  // Image type is at 0 (2 bytes), offset at 2 (4 bytes) and status at 6 (4 bytes), hence the
  // 10-byte minimum; extra bytes are ignored.
  if (p.size() < 10) return std::nullopt;
  return DownloadImageStatus{be16(&p[0]), be32(&p[2]), be32(&p[6])};
}

Bytes encodeDownloadImageStatus(const DownloadImageStatus& s) {
  Bytes payload;
  putBe16(payload, s.image_type);
  putBe32(payload, s.offset);
  putBe32(payload, s.status);
  return withHead(CMD_EVT_DOWNLOAD_IMAGE_STATUS, payload);
}

std::optional<DownloadImage> decodeDownloadImage(std::span<const uint8_t> p) {
  if (p.size() < 6) return std::nullopt;
  // The image data is whatever follows byte 6 and may be empty.
  return DownloadImage{be16(&p[0]), be32(&p[2]), p.subspan(6)};
}

std::optional<UploadImageRequest> decodeUploadImageRequest(std::span<const uint8_t> p) {
  if (p.size() < 6) return std::nullopt;
  return UploadImageRequest{be16(&p[0]), be32(&p[2])};
}

std::optional<UploadImageResult> decodeUploadImageResult(std::span<const uint8_t> p) {
  if (p.size() < 6) return std::nullopt;
  return UploadImageResult{be16(&p[0]), be32(&p[2]), p.subspan(6)};
}

std::optional<Bytes> encodeUploadImageResult(uint16_t image_type, uint32_t offset,
                                             std::span<const uint8_t> data) {
  Bytes payload;
  putBe16(payload, image_type);
  putBe32(payload, offset);
  // No size check is made here; buildMessage's result, std::nullopt included, is passed on as it
  // stands.
  payload.insert(payload.end(), data.begin(), data.end());
  return buildMessage(CMD_EVT_UPLOAD_IMAGE_RESULT, payload);
}

std::optional<UploadImageStatus> decodeUploadImageStatus(std::span<const uint8_t> p) {
  if (p.size() < 10) return std::nullopt;
  // The status word is read unsigned and then taken as int32_t, so FF FF FF FF becomes −1.
  return UploadImageStatus{be16(&p[0]), be32(&p[2]), static_cast<int32_t>(be32(&p[6]))};
}

std::optional<UploadImageCmd> decodeUploadImageCmd(std::span<const uint8_t> p) {
  if (p.size() < 4) return std::nullopt;
  return UploadImageCmd{be16(&p[0]), be16(&p[2])};
}

std::optional<UploadImageCmdStatus> decodeUploadImageCmdStatus(std::span<const uint8_t> p) {
  if (p.size() < 8) return std::nullopt;
  // Command is at 0, image type at 2 and value at 4.
  return UploadImageCmdStatus{be16(&p[0]), be16(&p[2]), be32(&p[4])};
}

Bytes encodeUploadImageCmdStatus(const UploadImageCmdStatus& s) {
  Bytes payload;
  putBe16(payload, s.command);
  putBe16(payload, s.image_type);
  putBe32(payload, s.value);
  return withHead(CMD_EVT_UPLOAD_IMAGE_CMD_STATUS, payload);
}

std::optional<UiccCmd> decodeUiccCmd(std::span<const uint8_t> p) {
  if (p.size() < 1) return std::nullopt;
  return UiccCmd{p[0], p.subspan(1)};
}

std::optional<UiccCmdResult> decodeUiccCmdResult(std::span<const uint8_t> p) {
  if (p.size() < 2) return std::nullopt;
  return UiccCmdResult{p[0], p[1], p.subspan(2)};
}

std::optional<Bytes> encodeUiccCmdResult(uint8_t command, uint8_t status,
                                         std::span<const InfoValue> items) {
  // The two fixed bytes come first, then each item in the given order.
  Bytes payload{command, status};
  for (const InfoValue& item : items) {
    // One item refused by appendItem fails the whole message; no partial payload is returned.
    if (!appendItem(payload, item.type, item.value)) return std::nullopt;
  }
  return buildMessage(CMD_EVT_UICC_CMD_RESULT, payload);
}

std::optional<UiccStatusIndication> decodeUiccStatusIndication(std::span<const uint8_t> p) {
  if (p.size() < 2) return std::nullopt;
  return UiccStatusIndication{{p[0], p[1]}};
}

Bytes encodeUiccStatusIndication(uint8_t first, uint8_t second) {
  return withHead(CMD_EVT_UICC_STATUS_INDICATION, Bytes{first, second});
}

std::optional<UiccEapIndication> decodeUiccEapIndication(std::span<const uint8_t> p) {
  if (p.size() < 1) return std::nullopt;
  return UiccEapIndication{p[0], p.subspan(1)};
}

std::optional<NotiIndication> decodeNotiIndication(std::span<const uint8_t> p) {
  if (p.size() < 2) return std::nullopt;
  NotiIndication noti{p[0], p[1], p.subspan(2), std::nullopt};
  // value16 is set only for code 0 with exactly two data bytes. Payload 01 00 12 34 gives value16
  // 0x1234; code 0 with three data bytes leaves it empty.
  if (noti.code == 0 && p.size() == 4) noti.value16 = be16(&p[2]);
  return noti;
}

std::optional<Bytes> encodeNotiIndication(uint8_t type, uint8_t code,
                                          std::span<const uint8_t> data) {
  Bytes payload{type, code};
  payload.insert(payload.end(), data.begin(), data.end());
  return buildMessage(CMD_EVT_NOTI_INDICATION, payload);
}

std::optional<uint32_t> decodeArmCapability(std::span<const uint8_t> p) {
  if (p.size() < 4) return std::nullopt;
  // Bytes past the first four are ignored.
  return be32(&p[0]);
}

Bytes encodeArmCapabilityResult(uint32_t bits) {
  Bytes payload;
  putBe32(payload, bits);
  return withHead(CMD_EVT_SET_ARM_CAPABILITY_RESULT, payload);
}

std::optional<uint8_t> decodeSfIndication(std::span<const uint8_t> p) {
  if (p.size() < 1) return std::nullopt;
  return p[0];
}

std::optional<EapInfo> decodeEapInfo(std::span<const uint8_t> p) {
  if (p.size() < 4) return std::nullopt;
  // Unlike the other fields, this length is little-endian: byte 1 = 0x10 and byte 2 = 0x00 give
  // 16. Type is byte 0, extra is byte 3, and the value starts at byte 4.
  const size_t length = static_cast<size_t>(p[1]) | static_cast<size_t>(p[2]) << 8;
  // p.size() is at least 4 here, so the subtraction cannot wrap. Bytes past 4 + length are
  // ignored.
  if (length > p.size() - 4) return std::nullopt;
  return EapInfo{p[0], p[3], p.subspan(4, length)};
}

std::optional<ReadFile> decodeReadFile(std::span<const uint8_t> p) {
  // At least one byte must follow the 4-byte offset: an empty path is just its zero.
  if (p.size() < 5) return std::nullopt;
  std::span<const uint8_t> rest = p.subspan(4);
  size_t n = 0;
  while (n < rest.size() && rest[n] != 0) ++n;
  if (n == rest.size()) return std::nullopt;  // no terminating zero
  // 00 00 00 10 41 42 00 gives offset 16 and a 2-byte path. Bytes after the zero are ignored.
  return ReadFile{be32(&p[0]), rest.first(n)};
}

std::optional<ReadFileResult> decodeReadFileResult(std::span<const uint8_t> p) {
  if (p.size() < 6) return std::nullopt;
  // Status is at 0 (4 bytes) and path length at 4 (2 bytes); the path starts at 6 and the data
  // runs to the end.
  const size_t path_length = be16(&p[4]);
  // A path length past the payload is refused. A 10-byte payload allows a path of at most 4 bytes,
  // which leaves the data empty.
  if (path_length > p.size() - 6) return std::nullopt;
  return ReadFileResult{static_cast<int32_t>(be32(&p[0])), p.subspan(6, path_length),
                        p.subspan(6 + path_length)};
}

std::optional<Bytes> encodeReadFileResult(int32_t status, std::span<const uint8_t> path,
                                          std::span<const uint8_t> data) {
  // The path length must fit its 16-bit field.
  if (path.size() > 0xFFFF) return std::nullopt;
  Bytes payload;
  // The signed status goes out as its two's-complement bits, which decodeReadFileResult turns back
  // into the same value.
  putBe32(payload, static_cast<uint32_t>(status));
  putBe16(payload, static_cast<uint16_t>(path.size()));
  payload.insert(payload.end(), path.begin(), path.end());
  payload.insert(payload.end(), data.begin(), data.end());
  return buildMessage(CMD_EVT_READ_FILE_RESULT, payload);
}

std::optional<DisconnectionIndication> decodeDisconnectionIndication(std::span<const uint8_t> p) {
  if (p.size() < 3) return std::nullopt;
  return DisconnectionIndication{p[0], p[1], p[2]};
}

std::span<const uint8_t> consoleText(std::span<const uint8_t> payload) {
  // A payload of exactly 8 bytes also gives empty text.
  if (payload.size() <= 8) return {};
  return payload.subspan(8);
}

std::optional<Bytes> buildConsoleText(std::span<const uint8_t> text) {
  // Head, the 8 leading bytes and the text must fit one modem message together, which leaves at
  // most 4084 text bytes.
  if (kHeadSize + 8 + text.size() > kMaxModemMessage) return std::nullopt;
  Bytes payload(8, 0);
  payload.insert(payload.end(), text.begin(), text.end());
  return withHead(kConsoleText830D, payload);
}

Bytes buildReportRequest(uint8_t type) {
  const Bytes payload{0, type};
  return withHead(kReportRequest, payload);
}

std::optional<uint8_t> decodeReportRequest(std::span<const uint8_t> p) {
  // Only a 2-byte body starting with 0 is a report request; a 4-byte capability body fails the
  // size test.
  if (p.size() != 2 || p[0] != 0) return std::nullopt;
  return p[1];
}

std::optional<Bytes> encodeNeighbours(std::span<const NeighbourEntry> entries) {
  // The count must fit its single byte.
  if (entries.size() > kMaxNeighbourEntries) return std::nullopt;
  Bytes value;
  value.reserve(1 + entries.size() * kNeighbourEntrySize);
  value.push_back(static_cast<uint8_t>(entries.size()));
  for (const NeighbourEntry& e : entries) {
    value.insert(value.end(), e.bsid.begin(), e.bsid.end());
    value.push_back(e.preamble);
    // Signed RSSI and CINR go out as their two's-complement bytes.
    value.push_back(static_cast<uint8_t>(e.rssi));
    value.push_back(static_cast<uint8_t>(e.cinr));
    value.push_back(e.flags);
  }
  return value;
}

std::optional<std::vector<NeighbourEntry>> decodeNeighbours(std::span<const uint8_t> value) {
  // An empty value has no count byte and is refused. A count of 0 gives an empty list and ignores
  // any further bytes.
  if (value.empty()) return std::nullopt;
  const size_t count = value[0];
  std::vector<NeighbourEntry> entries;
  if (count == 0) return entries;
  // Integer division spreads the bytes after the count over the entries. Count 2 in 25 bytes gives
  // stride 12, and the 2 extra bytes of each entry are skipped. Count 3 in 21 bytes gives stride 6
  // and is refused, as is any count larger than the bytes present, which gives stride 0.
  const size_t stride = (value.size() - 1) / count;
  if (stride < kNeighbourEntrySize) return std::nullopt;
  entries.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = value.data() + 1 + i * stride;
    NeighbourEntry e;
    // Only the first kNeighbourEntrySize bytes of each stride are read.
    std::copy(p, p + 6, e.bsid.begin());
    e.preamble = p[6];
    e.rssi = static_cast<int8_t>(p[7]);
    e.cinr = static_cast<int8_t>(p[8]);
    e.flags = p[9];
    entries.push_back(e);
  }
  return entries;
}

std::optional<Bytes> encodeNeighbourReport(std::span<const NeighbourEntry> entries) {
  auto value = encodeNeighbours(entries);
  if (!value) return std::nullopt;
  Bytes payload;
  // The neighbour value becomes the report's single item of type kItemNeighbourInfo; if appendItem
  // refuses it, the report fails.
  if (!appendItem(payload, kItemNeighbourInfo, *value)) return std::nullopt;
  // The whole report, head included, must fit kMaxModemMessage before withHead adds the head.
  if (kHeadSize + payload.size() > kMaxModemMessage) return std::nullopt;
  return withHead(kModemReport8325, payload);
}

std::optional<Bytes> buildTraceReport(std::span<const uint8_t> message) {
  // The traced message, head and all, becomes the report's whole payload.
  if (kHeadSize + message.size() > kMaxModemMessage) return std::nullopt;
  return buildMessage(kVendorReport830B, message);
}

std::optional<std::span<const uint8_t>> tracedMessage(std::span<const uint8_t> payload) {
  auto head = readHead(payload);
  // The payload must hold exactly one message: a stated length that leaves trailing bytes or runs
  // past the payload is refused. A 10-byte payload needs a stated length of 6.
  if (!head || kHeadSize + head->length != payload.size()) return std::nullopt;
  return payload;
}

}  // namespace wmx::protocol::hci
