/*
 * Keeps the table of known message codes and reads the 4-byte big-endian head that starts each
 * message. findCode() binary-searches the table, and codeName() and carriesSecret() build on it.
 * carriesSecret() on a whole message also walks the items of the two information messages to look
 * for key items. MessageReader steps through back-to-back messages with readHead() and stops for
 * good at the first short head or truncated message; walkMessages() collects what it yields.
 * describe() joins these into one log line and dumps payload bytes only when carriesSecret()
 * allows it.
 */
#include "protocol/hci/message.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "protocol/hci/items.h"

namespace wmx::protocol::hci {
namespace {

// Short aliases so that each catalogue row fits on one line.
constexpr Direction kOut = Direction::kHostToModem;
constexpr Direction kIn = Direction::kModemToHost;

// Sorted by code so that findCode() can search it.
constexpr std::array kCatalogue = std::to_array<CodeInfo>({
    {CMD_EVT_SET_INFORMATION, "CMD_EVT_SET_INFORMATION", kOut, 2, false},
    {CMD_EVT_GET_INFORMATION, "CMD_EVT_GET_INFORMATION", kOut, 1, false},
    {CMD_EVT_RADIO_OFF, "CMD_EVT_RADIO_OFF", kOut, 0, false},
    {CMD_EVT_RADIO_ON, "CMD_EVT_RADIO_ON", kOut, 0, false},
    {CMD_EVT_RESET, "CMD_EVT_RESET", kOut, 0, false},
    {CMD_EVT_DISCONNECT, "CMD_EVT_DISCONNECT", kOut, 0, false},
    {CMD_EVT_SLEEP_MODE, "CMD_EVT_SLEEP_MODE", kOut, 0, false},
    {CMD_EVT_EXIT_SLEEP_MODE, "CMD_EVT_EXIT_SLEEP_MODE", kOut, 0, false},
    {CMD_EVT_IDLE_MODE, "CMD_EVT_IDLE_MODE", kOut, 0, false},
    {CMD_EVT_EXIT_IDLE_MODE, "CMD_EVT_EXIT_IDLE_MODE", kOut, 0, false},
    {CMD_EVT_SCAN, "CMD_EVT_SCAN", kOut, 1, false},
    {CMD_EVT_CONNECT, "CMD_EVT_CONNECT", kOut, 10, false},
    {CMD_EVT_SCAN_CANCEL, "CMD_EVT_SCAN_CANCEL", kOut, 0, false},
    {CMD_EVT_EAP_PACKET, "CMD_EVT_EAP_PACKET", kOut, 1, true},
    {CMD_EVT_DATA_PACKET, "CMD_EVT_DATA_PACKET", kOut, 0, false},
    {CMD_EVT_UART_MESSAGE, "CMD_EVT_UART_MESSAGE", kOut, 0, false},
    {CMD_EVT_DOWNLOAD_IMAGE, "CMD_EVT_DOWNLOAD_IMAGE", kOut, 6, true},
    {CMD_EVT_UPLOAD_IMAGE_REQUEST, "CMD_EVT_UPLOAD_IMAGE_REQUEST", kOut, 6, false},
    {CMD_EVT_UPLOAD_IMAGE_STATUS, "CMD_EVT_UPLOAD_IMAGE_STATUS", kOut, 10, false},
    {CMD_EVT_DRIVER_CLEAR, "CMD_EVT_DRIVER_CLEAR", kOut, 1, false},
    {CMD_EVT_UPLOAD_IMAGE_CMD, "CMD_EVT_UPLOAD_IMAGE_CMD", kOut, 4, false},
    {CMD_EVT_UICC_CMD, "CMD_EVT_UICC_CMD", kOut, 1, true},
    {CMD_EVT_SET_ARM_CAPABILITY, "CMD_EVT_SET_ARM_CAPABILITY", kOut, 4, false},
    {CMD_EVT_DSX_REQUEST, "CMD_EVT_DSX_REQUEST", kOut, 0, false},
    {CMD_EVT_EAP_INFO, "CMD_EVT_EAP_INFO", kOut, 4, true},
    {CMD_EVT_READ_FILE, "CMD_EVT_READ_FILE", kOut, 5, false},
    {CMD_EVT_GET_EAP_PARAM, "CMD_EVT_GET_EAP_PARAM", kOut, 0, false},
    {CMD_EVT_GET_INFORMATION_RESULT, "CMD_EVT_GET_INFORMATION_RESULT", kIn, 2, false},
    {CMD_EVT_POWER_STATE_CHANGE, "CMD_EVT_POWER_STATE_CHANGE", kIn, 4, false},
    {CMD_EVT_SCAN_COMPLETE, "CMD_EVT_SCAN_COMPLETE", kIn, 0, false},
    {CMD_EVT_SCAN_RESULT, "CMD_EVT_SCAN_RESULT", kIn, 0, false},
    {CMD_EVT_CONNECT_START, "CMD_EVT_CONNECT_START", kIn, 0, false},
    {CMD_EVT_CONNECT_COMPLETE, "CMD_EVT_CONNECT_COMPLETE", kIn, 1, false},
    {CMD_EVT_ASSOCIATION_START, "CMD_EVT_ASSOCIATION_START", kIn, 0, false},
    {CMD_EVT_ASSOCIATION_COMPLETE, "CMD_EVT_ASSOCIATION_COMPLETE", kIn, 1, false},
    {CMD_EVT_DISCONNECTION_INDICATION, "CMD_EVT_DISCONNECTION_INDICATION", kIn, 3, false},
    {CMD_EVT_CONNECTION_STAGE, "CMD_EVT_CONNECTION_STAGE", kIn, 3, false},
    {CMD_EVT_HANDOVER_START, "CMD_EVT_HANDOVER_START", kIn, 1, false},
    {CMD_EVT_HANDOVER_COMPLETE, "CMD_EVT_HANDOVER_COMPLETE", kIn, 1, false},
    {CMD_EVT_RADIO_STATE_INDICATION, "CMD_EVT_RADIO_STATE_INDICATION", kIn, 1, false},
    {CMD_EVT_DHCP_RENEW_INDICATION, "CMD_EVT_DHCP_RENEW_INDICATION", kIn, 0, false},
    {CMD_EVT_EAP_PACKET_IND, "CMD_EVT_EAP_PACKET", kIn, 0, true},
    {CMD_EVT_DATA_PACKET_IND, "CMD_EVT_DATA_PACKET", kIn, 0, false},
    {kVendorReport830B, nullptr, kIn, 0, false},
    {kConsoleText830D, nullptr, kIn, 8, false},
    {CMD_EVT_UPDATE_NVMEM, "CMD_EVT_UPDATE_NVMEM", kIn, 0, false},
    {CMD_EVT_DOWNLOAD_IMAGE_STATUS, "CMD_EVT_DOWNLOAD_IMAGE_STATUS", kIn, 10, false},
    {CMD_EVT_UPLOAD_IMAGE_RESULT, "CMD_EVT_UPLOAD_IMAGE_RESULT", kIn, 6, true},
    {CMD_EVT_UPLOAD_IMAGE_CMD_STATUS, "CMD_EVT_UPLOAD_IMAGE_CMD_STATUS", kIn, 8, false},
    {CMD_EVT_UICC_STATUS_INDICATION, "CMD_EVT_UICC_STATUS_INDICATION", kIn, 2, false},
    {CMD_EVT_UICC_EAP_INDICATION, "CMD_EVT_UICC_EAP_INDICATION", kIn, 1, true},
    {CMD_EVT_UICC_CMD_RESULT, "CMD_EVT_UICC_CMD_RESULT", kIn, 2, true},
    {CMD_EVT_NOTI_INDICATION, "CMD_EVT_NOTI_INDICATION", kIn, 2, false},
    {CMD_EVT_SET_ARM_CAPABILITY_RESULT, "CMD_EVT_SET_ARM_CAPABILITY_RESULT", kIn, 4, false},
    {CMD_EVT_DSX_RESULT, "CMD_EVT_DSX_RESULT", kIn, 0, false},
    {kModemReport8325, nullptr, kIn, 0, false},
    {kConsoleText8333, nullptr, kIn, 8, false},
    {CMD_EVT_WIMAX_SF_INDICATION, "CMD_EVT_WIMAX_SF_INDICATION", kIn, 1, false},
    {CMD_EVT_EAP_INFO_RESULT, "CMD_EVT_EAP_INFO_RESULT", kIn, 0, false},
    {CMD_EVT_READ_FILE_RESULT, "CMD_EVT_READ_FILE_RESULT", kIn, 6, true},
    {CMD_EVT_GET_EAP_PARAM_RESULT, "CMD_EVT_GET_EAP_PARAM_RESULT", kIn, 0, true},
});

// Runs at compile time and requires each code to be strictly greater than the one before it, so a
// duplicate code fails the build as well as an out-of-order one. Every host code is below 0x8000
// and every modem code is at or above it, so this one order covers both directions.
constexpr bool sortedByCode() {
  for (size_t i = 1; i < kCatalogue.size(); ++i) {
    if (kCatalogue[i - 1].code >= kCatalogue[i].code) return false;
  }
  return true;
}
static_assert(sortedByCode(), "the catalogue must stay sorted by code");

}  // namespace

// A view of the static table, valid for the whole life of the program.
std::span<const CodeInfo> catalogue() { return kCatalogue; }

const CodeInfo* findCode(uint16_t code) {
  // lower_bound finds the first row whose code is not below `code`. The equality test then rejects
  // a row that only follows a gap: 0x0005 lands on CMD_EVT_RADIO_ON (0x0006) and gives nullptr.
  auto it = std::lower_bound(kCatalogue.begin(), kCatalogue.end(), code,
                             [](const CodeInfo& row, uint16_t c) { return row.code < c; });
  return it != kCatalogue.end() && it->code == code ? &*it : nullptr;
}

const char* codeName(uint16_t code) {
  const CodeInfo* row = findCode(code);
  // Also nullptr for the vendor rows that have no name, so this alone does not tell an unknown
  // code from an unnamed one.
  return row ? row->name : nullptr;
}

bool isKnownCategory(uint16_t code) {
  // Bit 7, the modem side, is masked off before the compare. 0x8325 gives 0x83 & 0x7F = 0x03,
  // which is known; 0x0410 gives 0x04, which is not.
  const unsigned high = code >> 8;
  return (high & 0x7F) <= 0x03;
}

bool carriesSecret(uint16_t code) {
  const CodeInfo* row = findCode(code);
  // A code missing from the catalogue counts as not secret here.
  return row != nullptr && row->secret;
}

bool carriesSecret(std::span<const uint8_t> message) {
  std::optional<Head> head = readHead(message);
  if (!head) return false;
  if (carriesSecret(head->code)) return true;
  // Only these two codes are looked into item by item; any other code not marked secret may be
  // shown.
  if (head->code != CMD_EVT_SET_INFORMATION && head->code != CMD_EVT_GET_INFORMATION_RESULT) {
    return false;
  }
  // This cannot wrap, because readHead succeeded and so at least kHeadSize bytes are there.
  // Clipping to the bytes present keeps the item reader inside the span when the head states more
  // than was received.
  const size_t available = message.size() - kHeadSize;
  std::span<const uint8_t> payload =
      message.subspan(kHeadSize, std::min<size_t>(head->length, available));
  ItemReader reader(payload);
  while (std::optional<Item> item = reader.next()) {
    // The first secret item ends the scan.
    if (isSecretItem(item->type)) return true;
  }
  // Reached once the items run out. An item that could not be read makes the message count as
  // secret, so it is not dumped.
  return reader.error() != ItemError::kNone;
}

std::optional<Head> readHead(std::span<const uint8_t> bytes) {
  if (bytes.size() < kHeadSize) return std::nullopt;
  // Bytes 0-1 are the code and 2-3 the payload length: 03 20 00 02 reads as code 0x0320, length 2.
  // Nothing past the head is checked.
  return Head{be16(bytes.data()), be16(bytes.data() + 2)};
}

const char* walkErrorName(WalkError error) {
  switch (error) {
    case WalkError::kNone:
      return "none";
    case WalkError::kShortHead:
      return "short head";
    case WalkError::kTruncated:
      return "truncated message";
  }
  return "?";
}

std::optional<Message> MessageReader::next() {
  // An error is sticky. Once it is set, every later call returns nullopt and offset_ stays at the
  // start of the damaged message.
  if (error_ != WalkError::kNone || offset_ >= buffer_.size()) return std::nullopt;
  const size_t left = buffer_.size() - offset_;
  std::optional<Head> head = readHead(buffer_.subspan(offset_));
  if (!head) {
    error_ = WalkError::kShortHead;
    return std::nullopt;
  }
  // offset + 4 + length must lie within the buffer.
  if (head->length > left - kHeadSize) {
    // left is at least kHeadSize here, so left - kHeadSize cannot wrap. Take a 10-byte buffer
    // whose first head states 2: that message spans bytes 0..5. At offset 6, left is 4, and a
    // stated length of 1 exceeds 0, so the walk stops with kTruncated at offset 6.
    error_ = WalkError::kTruncated;
    return std::nullopt;
  }
  Message message;
  message.code = head->code;
  message.offset = offset_;
  // Both spans alias buffer_; subspan copies no bytes.
  message.bytes = buffer_.subspan(offset_, kHeadSize + head->length);
  message.payload = message.bytes.subspan(kHeadSize);
  // offset_ advances only on success, so it lands exactly on the next head.
  offset_ += kHeadSize + head->length;
  return message;
}

WalkResult walkMessages(std::span<const uint8_t> buffer) {
  WalkResult result;
  MessageReader reader(buffer);
  while (std::optional<Message> message = reader.next()) result.messages.push_back(*message);
  // error() tells a clean end (kNone, with stop_offset equal to the buffer size) from a damaged
  // one. Either way, messages holds every whole message before the stop.
  result.error = reader.error();
  result.stop_offset = reader.offset();
  return result;
}

std::string describe(std::span<const uint8_t> message, size_t max_dump) {
  std::optional<Head> head = readHead(message);
  // With fewer than 4 bytes, only the size can be reported.
  if (!head) return "HCI message of " + std::to_string(message.size()) + " bytes (no head)";
  char text[96];
  const char* name = codeName(head->code);
  // Unnamed and unknown codes print as HCI with their hex code, as in HCI(0x830B) len 12.
  std::snprintf(text, sizeof(text), "%s(0x%04X) len %u", name ? name : "HCI", head->code,
                head->length);
  std::string line = text;
  // The secret check comes before any payload byte is formatted, so a secret message gives only
  // name, code and length.
  if (carriesSecret(message)) return line + " [not shown]";
  const size_t available = message.size() - kHeadSize;
  // Bounded by the stated length, the bytes actually present and max_dump. With length 100, 50
  // bytes present and max_dump 64, 50 bytes are shown.
  const size_t shown = std::min({static_cast<size_t>(head->length), available, max_dump});
  if (shown > 0) line += ":";
  for (size_t i = 0; i < shown; ++i) {
    std::snprintf(text, sizeof(text), " %02X", message[kHeadSize + i]);
    line += text;
  }
  // Marks a cut payload, whether max_dump or missing bytes cut it.
  if (shown < head->length) line += " ...";
  return line;
}

}  // namespace wmx::protocol::hci
