/*
 * Turns whole IPC messages into bytes and back. Each message is a head holding a 16-bit identifier
 * and a 16-bit body length, both big-endian, then the fixed fields of the identifier's layout,
 * then a payload kept as raw bytes. decodeMessage checks the head, the category, the identifier
 * table and the fixed length, in that order, before it reads any field; only then does it test the
 * payload against the identifier's size rule. encodeMessage writes the same fields in the same
 * order, so the two layout switches must mirror each other for a decoded message to encode back to
 * identical bytes. The typed encode helpers build a Message and pass it through encodeMessage.
 */
#include "protocol/ipc/ipc_codec.h"

namespace wmx::protocol::ipc {
namespace {

// Big-endian, high byte first, so 0x1234 is written as 0x12, 0x34.
void put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

// Reads the big-endian pair at `at` and `at + 1`; the caller must already know both bytes lie
// inside `b`.
uint16_t get16(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>(b[at] << 8 | b[at + 1]);
}

// True when `size` lies in the inclusive range [min_data, max_data] and, unless multiple_of is 0,
// is a whole multiple of it. With min 0, max 12 and multiple 4, sizes 0, 4, 8 and 12 pass and 6
// fails.
bool dataFits(const MessageInfo& info, size_t size) {
  if (size < info.min_data || size > info.max_data) return false;
  return info.multiple_of == 0 || size % info.multiple_of == 0;
}

}  // namespace

const char* decodeStatusName(DecodeStatus status) {
  switch (status) {
    case DecodeStatus::kOk:
      return "ok";
    case DecodeStatus::kTruncated:
      return "truncated";
    case DecodeStatus::kUnknownCategory:
      return "unknown category";
    case DecodeStatus::kUnknownIdentifier:
      return "unknown identifier";
    case DecodeStatus::kTooShort:
      return "too short";
    case DecodeStatus::kBadSize:
      return "bad size";
  }
  // Reached only for a value outside the enumeration.
  return "?";
}

Decoded decodeMessage(std::span<const uint8_t> bytes, Direction incoming) {
  // The default status is kTruncated, so every early return before a status is set reports
  // truncation.
  Decoded out;
  auto head = decodeHead(bytes);
  if (!head) return out;
  out.head = *head;
  // Fewer bytes than the head's length announces leaves the status at kTruncated; bytes past the
  // body are not looked at.
  if (bytes.size() - kHeadSize < head->length) return out;
  // The category is checked before the table lookup, so an identifier in a foreign category gets
  // its own status rather than kUnknownIdentifier.
  if (!isKnownCategory(categoryOf(head->id))) {
    out.status = DecodeStatus::kUnknownCategory;
    return out;
  }
  const MessageInfo* info = findMessage(head->id);
  // An identifier that only the other side receives counts as unknown, so a service does not
  // accept a message meant for a client.
  if (info == nullptr || info->direction != incoming) {
    out.status = DecodeStatus::kUnknownIdentifier;
    return out;
  }
  const size_t fixed = fixedLength(info->layout);
  // fixedLength must cover every index the switch below reads, for example bytes 0 to 4 for
  // kResult.
  if (head->length < fixed) {
    out.status = DecodeStatus::kTooShort;
    return out;
  }
  // Only now, with the fixed fields known to be present, are they read.
  auto body = bytes.subspan(kHeadSize, head->length);
  // Fields the layout does not carry keep their zero defaults.
  Message& m = out.message;
  m.id = head->id;
  m.layout = info->layout;
  switch (info->layout) {
    case Layout::kRequest:
    case Layout::kDataAnswer:
      m.request_id = body[0];
      m.device_handle = get16(body, 1);
      break;
    case Layout::kResult:
      m.request_id = body[0];
      m.device_handle = get16(body, 1);
      m.result = get16(body, 3);
      break;
    case Layout::kWriteHci:
    case Layout::kIndication:
      m.device_handle = get16(body, 0);
      break;
    case Layout::kServiceCheck:
      m.request_id = body[0];
      break;
    case Layout::kSetUseDebugLog:
      m.request_id = body[0];
      m.value = body[1];
      break;
    case Layout::kInsertRemove:
      m.value = body[0];
      break;
    case Layout::kDeviceList:
      break;
  }
  // Everything after the fixed fields, up to the head's length, is the payload.
  auto data = body.subspan(fixed);
  m.data.assign(data.begin(), data.end());
  // The message is filled before the size rule is checked, so a kBadSize result still carries the
  // request id and the handle.
  out.status = dataFits(*info, data.size()) ? DecodeStatus::kOk : DecodeStatus::kBadSize;
  return out;
}

std::optional<std::vector<uint8_t>> encodeMessage(const Message& m) {
  const MessageInfo* info = findMessage(m.id);
  // Data outside the size rule is refused here, which mirrors the kBadSize check on decode.
  if (info == nullptr || !dataFits(*info, m.data.size())) return std::nullopt;
  const size_t length = fixedLength(info->layout) + m.data.size();
  // The head's length field is 16 bits, so a longer body cannot be announced.
  if (length > 0xFFFF) return std::nullopt;
  std::vector<uint8_t> out;
  // Head plus body is the exact final size.
  out.reserve(kHeadSize + length);
  put16(out, m.id);
  put16(out, static_cast<uint16_t>(length));
  // Must write the same fields, in the same order, as the switch in decodeMessage.
  switch (info->layout) {
    case Layout::kRequest:
    case Layout::kDataAnswer:
      out.push_back(m.request_id);
      put16(out, m.device_handle);
      break;
    case Layout::kResult:
      out.push_back(m.request_id);
      put16(out, m.device_handle);
      put16(out, m.result);
      break;
    case Layout::kWriteHci:
    case Layout::kIndication:
      put16(out, m.device_handle);
      break;
    case Layout::kServiceCheck:
      out.push_back(m.request_id);
      break;
    case Layout::kSetUseDebugLog:
      out.push_back(m.request_id);
      out.push_back(m.value);
      break;
    case Layout::kInsertRemove:
      out.push_back(m.value);
      break;
    case Layout::kDeviceList:
      break;
  }
  out.insert(out.end(), m.data.begin(), m.data.end());
  return out;
}

namespace {

// Refuses an identifier whose table layout differs from the helper's, so encodeRequest cannot emit
// an indication, for instance.
std::optional<std::vector<uint8_t>> encodeAs(Layout layout, Message m) {
  const MessageInfo* info = findMessage(m.id);
  if (info == nullptr || info->layout != layout) return std::nullopt;
  return encodeMessage(m);
}

// result and value stay 0; callers that need them set them afterwards.
Message make(uint16_t id, uint8_t request_id, uint16_t handle, std::span<const uint8_t> data) {
  Message m;
  m.id = id;
  m.request_id = request_id;
  m.device_handle = handle;
  m.data.assign(data.begin(), data.end());
  return m;
}

}  // namespace

std::optional<std::vector<uint8_t>> encodeRequest(uint16_t id, uint8_t request_id,
                                                  uint16_t device_handle,
                                                  std::span<const uint8_t> params) {
  return encodeAs(Layout::kRequest, make(id, request_id, device_handle, params));
}

std::optional<std::vector<uint8_t>> encodeWriteHci(uint16_t device_handle,
                                                   std::span<const uint8_t> packet) {
  // request_id is given as 0 because the kWriteHci layout writes no request id; the packet limit
  // is enforced by the identifier's size rule in encodeMessage.
  return encodeAs(Layout::kWriteHci, make(IPC_REQ_WRITE_HCI, 0, device_handle, packet));
}

std::vector<uint8_t> encodeServiceCheck(uint8_t request_id) {
  // The result is dereferenced without a check, which relies on IPC_REQ_SERVICE_CHECK being in the
  // table and accepting empty data.
  return *encodeMessage(make(IPC_REQ_SERVICE_CHECK, request_id, 0, {}));
}

std::vector<uint8_t> encodeSetUseDebugLog(uint8_t request_id, uint8_t value) {
  Message m = make(IPC_REQ_SET_USE_DEBUG_LOG, request_id, 0, {});
  m.value = value;
  return *encodeMessage(m);
}

std::vector<uint8_t> encodeResult(uint8_t request_id, uint16_t device_handle, uint16_t result) {
  // The result code follows the request id and handle in the kResult layout.
  Message m = make(IPC_REQ_ACK, request_id, device_handle, {});
  m.result = result;
  return *encodeMessage(m);
}

std::optional<std::vector<uint8_t>> encodeDataAnswer(uint16_t id, uint8_t request_id,
                                                     uint16_t device_handle,
                                                     std::span<const uint8_t> data) {
  return encodeAs(Layout::kDataAnswer, make(id, request_id, device_handle, data));
}

std::optional<std::vector<uint8_t>> encodeIndication(uint16_t id, uint16_t device_handle,
                                                     std::span<const uint8_t> data) {
  return encodeAs(Layout::kIndication, make(id, 0, device_handle, data));
}

std::optional<std::vector<uint8_t>> encodeDeviceListIndication(std::span<const uint8_t> entries) {
  // A handle of 0 is passed, but the kDeviceList layout writes no handle.
  return encodeAs(Layout::kDeviceList, make(IPC_IND_DEVICE_LIST, 0, 0, entries));
}

std::vector<uint8_t> encodeInsertRemove(uint8_t value) {
  Message m = make(IPC_IND_DEVICE_INSERT_REMOVE, 0, 0, {});
  m.value = value;
  return *encodeMessage(m);
}

}  // namespace wmx::protocol::ipc
