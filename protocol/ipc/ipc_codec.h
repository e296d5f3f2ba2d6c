#pragma once

// Decoding and encoding of whole IPC messages: the head and the fixed fields of each layout
// (request id, device handle, result code, value byte), with the payload kept as bytes. Typed
// payloads are in ipc_items.h.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "protocol/ipc/ipc_message.h"

namespace wmx::protocol::ipc {

// Message
//
// One decoded message. Fields that the layout does not carry stay 0.
struct Message {
  uint16_t id = 0;
  Layout layout = Layout::kRequest;
  uint8_t request_id = 0;      // requests and answers (not IPC_REQ_WRITE_HCI)
  uint16_t device_handle = 0;  // 0 where the layout has none
  uint16_t result = 0;         // IPC_REQ_ACK
  uint8_t value = 0;           // IPC_REQ_SET_USE_DEBUG_LOG, IPC_IND_DEVICE_INSERT_REMOVE
  std::vector<uint8_t> data;   // the bytes after the fixed fields (parameters, data, packet)

  bool operator==(const Message&) const = default;
};

// DecodeStatus
//
// The outcome of decodeMessage(). Only kOk and kBadSize fill the message; with kBadSize the
// fixed fields are valid (so a request can still be answered with its failure code) but the data
// breaks the identifier's size rule.
enum class DecodeStatus {
  kOk,
  kTruncated,          // fewer bytes than the head or its length announce
  kUnknownCategory,    // category other than 3, 5 or 6
  kUnknownIdentifier,  // not an identifier this side receives
  kTooShort,           // shorter than the layout's fixed fields: nothing can be read
  kBadSize,            // fixed fields read; data outside the identifier's size rule
};

// decodeStatusName()
//
// A short English name of a status for logs.
const char* decodeStatusName(DecodeStatus status);

// Decoded
//
// decodeMessage()'s result: the status, the head as read and the message.
struct Decoded {
  DecodeStatus status = DecodeStatus::kTruncated;
  Head head;
  Message message;
};

// decodeMessage()
//
// Decodes the one message at the start of `bytes` (bytes past head + length are ignored) as
// received by the side that `incoming` names: a service decodes Direction::kToService. Each
// identifier's minimum length is checked before any field is read.
Decoded decodeMessage(std::span<const uint8_t> bytes, Direction incoming);

// encodeMessage()
//
// Encodes `message` with the layout of its identifier (the message's `layout` field is ignored).
// Returns std::nullopt for an unknown identifier or data outside the identifier's size rule, so a
// caller can never put a message on the wire that the peer must reject.
std::optional<std::vector<uint8_t>> encodeMessage(const Message& message);

// encodeRequest()
//
// A request of the kRequest layout: request id, device handle, parameters.
std::optional<std::vector<uint8_t>> encodeRequest(uint16_t id, uint8_t request_id,
                                                  uint16_t device_handle,
                                                  std::span<const uint8_t> params = {});

// encodeWriteHci()
//
// IPC_REQ_WRITE_HCI: device handle and a modem control packet of at most kMaxWriteHciPacket
// bytes; std::nullopt for a longer packet.
std::optional<std::vector<uint8_t>> encodeWriteHci(uint16_t device_handle,
                                                   std::span<const uint8_t> packet);

// encodeServiceCheck()
//
// IPC_REQ_SERVICE_CHECK: the request id only.
std::vector<uint8_t> encodeServiceCheck(uint8_t request_id);

// encodeSetUseDebugLog()
//
// IPC_REQ_SET_USE_DEBUG_LOG: the request id and the value byte.
std::vector<uint8_t> encodeSetUseDebugLog(uint8_t request_id, uint8_t value);

// encodeResult()
//
// IPC_REQ_ACK, always 9 bytes.
std::vector<uint8_t> encodeResult(uint8_t request_id, uint16_t device_handle, uint16_t result);

// encodeDataAnswer()
//
// One of the data answers (IPC_RSP_GET_INFORMATION, IPC_RSP_EAP_CTRL,
// IPC_RSP_IS_ACTIVATED_PROFILE, IPC_RSP_GET_CONFIG_INFO).
std::optional<std::vector<uint8_t>> encodeDataAnswer(uint16_t id, uint8_t request_id,
                                                     uint16_t device_handle,
                                                     std::span<const uint8_t> data);

// encodeIndication()
//
// An indication with a device handle (every indication except IPC_IND_DEVICE_LIST and
// IPC_IND_DEVICE_INSERT_REMOVE). IPC_IND_HCI takes packets of at most kMaxIndHciPacket bytes.
std::optional<std::vector<uint8_t>> encodeIndication(uint16_t id, uint16_t device_handle,
                                                     std::span<const uint8_t> data = {});

// encodeDeviceListIndication()
//
// IPC_IND_DEVICE_LIST: no device handle; `entries` is a run of 259-byte entries.
std::optional<std::vector<uint8_t>> encodeDeviceListIndication(std::span<const uint8_t> entries);

// encodeInsertRemove()
//
// IPC_IND_DEVICE_INSERT_REMOVE: one value byte, no device handle.
std::vector<uint8_t> encodeInsertRemove(uint8_t value);

}  // namespace wmx::protocol::ipc
