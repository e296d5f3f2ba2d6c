/*
 * Serves the host's WiMAX queries and sets for the USB NIC. A query is either answered at once
 * from adapter state, or it clears the caller's buffer, records it in a timed pending queue and
 * sends the modem a GET_INFORMATION message. A set checks and decodes the caller's buffer and
 * sends one modem command, or only updates adapter state. Parse_Information_Result later decodes
 * the modem's items under info_lock and completes the matching pending query through
 * Oid_RemoveQueue, while OidPendingTimerDpc and Oid_QueueRemoveAll fail records that get no
 * answer. subscription_state and the collection flags, both guarded by info_lock, decide which
 * query a received subscription list answers.
 */
#include "drivers/usbnic/oids.h"

#include <algorithm>
#include <cstring>

#include "drivers/usbnic/control_channel.h"
#include "drivers/usbnic/events.h"
#include "protocol/hci/information.h"
#include "protocol/hci/items.h"
#include "protocol/hci/message.h"
#include "protocol/oid/bytes.h"
#include "protocol/oid/oid_codes.h"
#include "protocol/oid/requests.h"

namespace wmx::usbnic {

namespace oid = protocol::oid;
namespace hci = protocol::hci;
using drivers::DriverLog;

namespace {

// Minimum buffers of the queries.
constexpr uint32_t kEnumerateSubscriptionMinimum = 277;

// A whole modem message: head, then `value`. Empty when the buffer cannot be had.
std::vector<uint8_t> makeMessage(WimaxAdapter* adapter, uint16_t type,
                                 std::span<const uint8_t> value) {
  // The allocation gate is checked before anything is built. An empty vector can only mean
  // failure, because every built message holds at least the 4 head bytes.
  if (!adapter->env.allocator.mayAllocate("cmd_buffer")) return {};
  // The head is the type, high byte first, then the value size, high byte first. For example, type
  // 0x1234 with a 5-byte value gives 12 34 00 05 followed by the 5 value bytes.
  std::vector<uint8_t> message = {static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type),
                                  static_cast<uint8_t>(value.size() >> 8),
                                  static_cast<uint8_t>(value.size())};
  message.insert(message.end(), value.begin(), value.end());
  return message;
}

// Builds and sends one message; the transport's result is not looked at (the caller's request
// stands; an unanswered one ends by time-out).
NtStatus sendMessage(WimaxAdapter* adapter, const char* routine, uint16_t type,
                     std::span<const uint8_t> value) {
  std::vector<uint8_t> message = makeMessage(adapter, type, value);
  // Nothing is sent when the buffer cannot be had, and the caller gets the resource status instead
  // of success.
  if (message.empty()) {
    adapter->env.log.print(1, "%s fail to alloc buffer[%08x]\n", routine,
                           drivers::STATUS_INSUFFICIENT_RESOURCES);
    return drivers::STATUS_INSUFFICIENT_RESOURCES;
  }
  (void)adapter->link.sendToModem(message);
  return oid::NDIS_STATUS_SUCCESS;
}

// The pending half of a query: clears the caller's buffer, records the request and asks the
// modem for `types`.
NtStatus pendForInformation(WimaxAdapter* adapter, const char* routine, uint32_t oid_number,
                            std::span<uint8_t> buffer, std::span<const uint8_t> types) {
  // The caller's buffer is zeroed before anything else, so it is zeroed even when the function
  // then fails. Any bytes past a later shorter answer also stay zero.
  std::fill(buffer.begin(), buffer.end(), 0);
  // The item type bytes in `types` become the message value, so one message can ask the modem for
  // several items.
  std::vector<uint8_t> message = makeMessage(adapter, hci::CMD_EVT_GET_INFORMATION, types);
  if (message.empty()) {
    adapter->env.log.print(1, "%s fail to alloc buffer[%08x]\n", routine,
                           drivers::STATUS_INSUFFICIENT_RESOURCES);
    return drivers::STATUS_INSUFFICIENT_RESOURCES;
  }
  // The record is queued before the message is sent, so an answer that comes back at once finds
  // its record in Oid_RemoveQueue. If it were sent first, the answer could arrive before the
  // record and fail to match.
  if (!Oid_InsertQueue(adapter, oid_number, buffer)) {
    adapter->env.log.print(1, "[Oid_InsertQueue] Memory Allocation Fail(Qu00)\n");
    return drivers::STATUS_INSUFFICIENT_RESOURCES;
  }
  (void)adapter->link.sendToModem(message);
  // PENDING tells the host that the result comes later, through queryComplete in respond or as a
  // failure from the timer or Oid_QueueRemoveAll.
  return oid::NDIS_STATUS_PENDING;
}

void complete(WimaxAdapter* adapter, const OidPendingRecord& record, NtStatus status,
              uint32_t written, uint32_t needed) {
  // Every completion of a pending query, whether success, overflow or failure, goes through here
  // to the host with the recorded buffer.
  adapter->host.queryComplete(record.buffer, status, written, needed);
}

// Answers the oldest pending query of `oid_number` with `answer`.
void respond(WimaxAdapter* adapter, const char* routine, uint32_t oid_number,
             std::span<const uint8_t> answer) {
  DriverLog& log = adapter->env.log;
  // Oid_RemoveQueue takes the first record of this OID in queue order, which is the oldest,
  // because records are only ever appended.
  std::optional<OidPendingRecord> record = Oid_RemoveQueue(adapter, oid_number);
  if (!record) {
    log.print(1, "[%s] Oid_RemoveQueue Fail\n", routine);
    return;
  }
  const uint32_t size = static_cast<uint32_t>(answer.size());
  // When the answer is longer than the caller's buffer, nothing is copied and the host gets
  // BUFFER_OVERFLOW with 0 written and the answer size as needed. For example, an 8-byte answer
  // for a 4-byte buffer gives needed = 8.
  if (answer.size() > record->buffer.size()) {
    log.print(1, "[%s] Application Buffer very short! (AppBufSize = %x, NeedSize = %x)\n", routine,
              unsigned(record->buffer.size()), size);
    log.print(1, "[%s] return Fail (NdisStatus = %.8X)\n", routine,
              oid::NDIS_STATUS_BUFFER_OVERFLOW);
    complete(adapter, *record, oid::NDIS_STATUS_BUFFER_OVERFLOW, 0, size);
    return;
  }
  // Only the answer's bytes are written, and the rest of the buffer keeps the zeros from
  // pendForInformation. An empty answer completes with success and 0 bytes written.
  std::memcpy(record->buffer.data(), answer.data(), answer.size());
  complete(adapter, *record, oid::NDIS_STATUS_SUCCESS, size, size);
}

// Returns a four-byte value in the byte order of oid::putU32, for the answers that carry one
// 32-bit number.
std::vector<uint8_t> u32Bytes(uint32_t value) {
  std::vector<uint8_t> out(4);
  oid::putU32(out, 0, value);
  return out;
}

bool hasPending(WimaxAdapter* adapter, uint32_t oid_number) {
  // The queue is only read under pending_lock. This lets a caller skip respond, and its
  // removal-failure log, when no query of this OID is waiting.
  std::lock_guard guard(adapter->pending_lock);
  return std::any_of(adapter->pending.begin(), adapter->pending.end(),
                     [oid_number](const OidPendingRecord& r) { return r.oid == oid_number; });
}

// Copies a text from the modem into a 128-byte field, cut so that it ends inside the field.
void copyName(oid::Name& field, std::span<const uint8_t> value) {
  // The field is zeroed and at most size - 1 bytes are copied, so its last byte always stays zero.
  // A 128-byte field therefore holds at most 127 text bytes.
  field.fill(0);
  hci::copyValue(std::span<uint8_t>(field).first(field.size() - 1), value);
}

uint32_t powerModeOf(uint32_t report, uint32_t current) {
  // Maps the last power report to a mode: 3 gives 2, 4 gives 0 and 5 gives 1. Any other report
  // keeps `current`, so report 7 with current mode 1 still gives 1.
  switch (report) {
    case 3:
      return 2;
    case 4:
      return 0;
    case 5:
      return 1;
    default:
      return current;
  }
}

// ----- Queries --------------------------------------------------------------------------------

NtStatus Cmd_Query_Device_Information(WimaxAdapter* adapter, std::span<uint8_t> buffer,
                                      uint32_t* bytes_needed) {
  // A buffer that cannot hold the whole device-information block is refused before any state
  // changes. bytes_needed tells the caller the size, and nothing is sent.
  if (buffer.size() < oid::kDeviceInformationSize) {
    *bytes_needed = oid::kDeviceInformationSize;
    adapter->env.log.print(1, "Cmd_Query_Device_Information - input Buffer Length too short!\n");
    return drivers::STATUS_INSUFFICIENT_RESOURCES;
  }
  {
    // Under info_lock, every collection flag is cleared and the state is set to device
    // information. From then on, Parse_Information_Result marks the arriving items, and a
    // subscription list counts toward this answer instead of answering a subscription query.
    std::lock_guard guard(adapter->info_lock);
    for (CollectionPair& pair : adapter->collection) pair.filled = false;
    adapter->subscription_state = kSubscriptionDeviceInformation;
  }
  return pendForInformation(adapter, "Cmd_Query_Device_Information",
                            oid::OID_WIMAX_QUERY_DEVICE_INFORMATION, buffer,
                            kDeviceInformationItems);
}

// Shared by the enumerate query and the single-subscription query. `state` records which kind of
// answer Parse_Information_Result must build when the list arrives.
NtStatus Cmd_Query_Subscriptions(WimaxAdapter* adapter, const char* routine, uint32_t oid_number,
                                 uint32_t state, std::span<uint8_t> buffer,
                                 uint32_t* bytes_needed) {
  // Both subscription queries need at least kEnumerateSubscriptionMinimum bytes. A smaller buffer
  // is refused with bytes_needed set and nothing sent.
  if (buffer.size() < kEnumerateSubscriptionMinimum) {
    *bytes_needed = kEnumerateSubscriptionMinimum;
    adapter->env.log.print(1, "[%s] Application Buffer very short[0x%08x]\n", routine,
                           unsigned(buffer.size()));
    return drivers::STATUS_INSUFFICIENT_RESOURCES;
  }
  {
    std::lock_guard guard(adapter->info_lock);
    // The kept list is cleared and the state overwritten together. Only the latest state counts,
    // so when two subscription queries of different kinds overlap, the list answers the later one,
    // and the earlier record waits for its time-out.
    adapter->subscriptions.clear();
    adapter->subscription_state = state;
  }
  const uint8_t types[] = {hci::INFORM_SUBSCRIPTION_INFO_LIST};
  return pendForInformation(adapter, routine, oid_number, buffer, types);
}

NtStatus Cmd_Query_Radio_State(WimaxAdapter* adapter, std::span<uint8_t> buffer,
                               uint32_t* bytes_needed) {
  // A radio-state answer is one 32-bit value, so at least 4 bytes are required.
  if (buffer.size() < 4) {
    *bytes_needed = 4;
    adapter->env.log.print(1, "[Cmd_Query_Radio_State] Application Buffer very short[0x%x]\n",
                           unsigned(buffer.size()));
    return drivers::STATUS_INSUFFICIENT_RESOURCES;
  }
  const uint8_t types[] = {hci::INFORM_RADIO_STATE};
  return pendForInformation(adapter, "Cmd_Query_Radio_State", oid::OID_WIMAX_RADIO_STATE, buffer,
                            types);
}

NtStatus Cmd_Query_OS_Supported_CS_Set(WimaxAdapter* adapter, std::span<uint8_t> buffer,
                                       uint32_t* bytes_needed) {
  // Unlike the radio-state query, a short buffer here returns INVALID_LENGTH and logs nothing.
  if (buffer.size() < 4) {
    *bytes_needed = 4;
    return oid::NDIS_STATUS_INVALID_LENGTH;
  }
  const uint8_t types[] = {hci::INFORM_CS_TYPE_SUPPORTED};
  return pendForInformation(adapter, "Cmd_Query_OS_Supported_CS_Set",
                            oid::OID_WIMAX_OS_SUPPORTED_CS_SET, buffer, types);
}

NtStatus Cmd_Query_Enumerate_Visible_Network_List(WimaxAdapter* adapter, std::span<uint8_t> buffer,
                                                  uint32_t* bytes_written, uint32_t* bytes_needed) {
  // Copied under the scan lock: a scan result arriving meanwhile rebuilds the list in place.
  std::lock_guard guard(adapter->scan_lock);
  const size_t size = adapter->visible_list_size;
  // The size is checked before whether a list is held, so a short buffer reports the current list
  // size as needed.
  if (buffer.size() < size) {
    *bytes_needed = static_cast<uint32_t>(size);
    adapter->env.log.print(1,
                           "[Cmd_Query_Enumerate_Visible_Network_List]Application Buffer very "
                           "short! (AppBufSize = %x, NeedSize = %x)\n",
                           unsigned(buffer.size()), unsigned(size));
    return drivers::STATUS_INSUFFICIENT_RESOURCES;
  }
  // Without a held list nothing is copied, and both byte counts stay 0 as the dispatcher set them.
  if (!adapter->visible_list_held) return oid::NDIS_STATUS_NOT_COPIED;
  std::memcpy(buffer.data(), adapter->visible_list.data(), size);
  *bytes_written = *bytes_needed = static_cast<uint32_t>(size);
  return oid::NDIS_STATUS_SUCCESS;
}

// Shared by the power-mode and magic-code queries. Only the status for a buffer under 4 bytes
// differs between them.
NtStatus queryU32(std::span<uint8_t> buffer, uint32_t value, NtStatus short_status,
                  uint32_t* bytes_written, uint32_t* bytes_needed) {
  if (buffer.size() < 4) {
    *bytes_needed = 4;
    return short_status;
  }
  oid::putU32(buffer, 0, value);
  *bytes_written = 4;
  return oid::NDIS_STATUS_SUCCESS;
}

NtStatus Cmd_Query_Statistics(WimaxAdapter* adapter, std::span<uint8_t> buffer,
                              uint32_t* bytes_written, uint32_t* bytes_needed) {
  *bytes_needed = oid::kStatisticsSize;
  // bytes_needed is set before the check, so it holds the block size on success as well as on
  // refusal.
  if (buffer.size() < oid::kStatisticsSize) return drivers::STATUS_INSUFFICIENT_RESOURCES;
  // The statistics are taken from the host at the time of the call and encoded into the fixed-size
  // block.
  const std::vector<uint8_t> block = oid::encodeStatistics(adapter->host.statistics());
  std::memcpy(buffer.data(), block.data(), block.size());
  *bytes_written = oid::kStatisticsSize;
  return oid::NDIS_STATUS_SUCCESS;
}

// ----- Sets -----------------------------------------------------------------------------------

// Records a set that is too short: bytes read := the length given, bytes needed := `needed`.
NtStatus tooShort(WimaxAdapter* adapter, const char* routine, std::span<const uint8_t> buffer,
                  uint32_t needed, uint32_t* bytes_read, uint32_t* bytes_needed) {
  *bytes_read = static_cast<uint32_t>(buffer.size());
  *bytes_needed = needed;
  // Every too-short set is logged, reports the given length as read, and returns INVALID_LENGTH.
  adapter->env.log.print(1, "[%s] Application Buffer very short! (AppBufSize = %x)\n", routine,
                         unsigned(buffer.size()));
  return oid::NDIS_STATUS_INVALID_LENGTH;
}

NtStatus requestErrorStatus(oid::DecodeError error) {
  // Only kBadValue maps to an invalid device request. Every other decode error is reported as a
  // length problem.
  return error == oid::DecodeError::kBadValue ? oid::STATUS_INVALID_DEVICE_REQUEST
                                              : oid::NDIS_STATUS_INVALID_LENGTH;
}

NtStatus Cmd_Set_Scan(WimaxAdapter* adapter, std::span<const uint8_t> buffer, uint32_t* bytes_read,
                      uint32_t* bytes_needed) {
  DriverLog& log = adapter->env.log;
  if (buffer.size() < oid::kScanRequestSize) {
    return tooShort(adapter, "Cmd_Set_Scan", buffer, oid::kScanRequestSize, bytes_read,
                    bytes_needed);
  }
  *bytes_read = oid::kScanRequestSize;
  // The request is decoded only after the size check, so the buffer holds at least a whole scan
  // request.
  const oid::ScanRequest request = *oid::decodeScanRequest(buffer);
  // A zero new_scan asks to reuse the previous scan list and sends nothing. It succeeds only while
  // a list is held, and otherwise returns INVALID_DEVICE_REQUEST.
  if (request.new_scan == 0) {
    std::lock_guard guard(adapter->scan_lock);
    if (adapter->visible_list_held) {
      log.print(2, "[Cmd_Set_Scan] Application select previous scan list\n");
      return oid::NDIS_STATUS_SUCCESS;
    }
    log.print(1, "[Cmd_Set_Scan] Driver does not have previous scan list\n");
    return oid::STATUS_INVALID_DEVICE_REQUEST;
  }
  // A kBadValue error comes from the scan kind flag, and the other errors from a name that does
  // not end within its field. Each case is logged separately before being mapped to a status.
  const oid::Decoded<std::vector<uint8_t>> value = oid::scanCommandValue(request);
  if (!value) {
    if (value.error == oid::DecodeError::kBadValue) {
      log.print(1, "[Cmd_Set_Scan] Scan Flag invalid (Flag = %x)\n", request.kind);
    } else {
      log.print(1, "[Cmd_Set_Scan] name does not end within its field\n");
    }
    return requestErrorStatus(value.error);
  }
  {
    // The flag is cleared under scan_lock before the command goes out, so any later setting of it
    // comes after this request.
    std::lock_guard guard(adapter->scan_lock);
    adapter->scan_result_flag = false;
  }
  return sendMessage(adapter, "Cmd_Set_Scan", hci::CMD_EVT_SCAN, value.value);
}

NtStatus Cmd_Set_Connect(WimaxAdapter* adapter, std::span<const uint8_t> buffer,
                         uint32_t* bytes_read, uint32_t* bytes_needed) {
  if (buffer.size() < oid::kConnectSetLength) {
    return tooShort(adapter, "Cmd_Set_Connect", buffer, oid::kConnectSetLength, bytes_read,
                    bytes_needed);
  }
  *bytes_read = oid::kConnectSetLength;
  // The request is decoded and turned into the command value in one step. Only the value builder's
  // error is examined.
  const oid::Decoded<std::vector<uint8_t>> value =
      oid::connectCommandValue(*oid::decodeConnectRequest(buffer));
  if (!value) {
    adapter->env.log.print(1, "[Cmd_Set_Connect] name does not end within its field\n");
    return requestErrorStatus(value.error);
  }
  return sendMessage(adapter, "Cmd_Set_Connect", hci::CMD_EVT_CONNECT, value.value);
}

NtStatus Cmd_Set_Radio_State(WimaxAdapter* adapter, std::span<const uint8_t> buffer,
                             uint32_t* bytes_read, uint32_t* bytes_needed) {
  if (buffer.size() < 4) {
    return tooShort(adapter, "Cmd_Set_Radio_State", buffer, 4, bytes_read, bytes_needed);
  }
  // Only 0 and 1 are accepted: 0 sends RADIO_ON and 1 sends RADIO_OFF. Any other value returns
  // INVALID_DEVICE_REQUEST with bytes_read still 0.
  const uint32_t state = oid::getU32(buffer, 0);
  uint16_t type;
  if (state == 0) {
    type = hci::CMD_EVT_RADIO_ON;
  } else if (state == 1) {
    type = hci::CMD_EVT_RADIO_OFF;
  } else {
    return oid::STATUS_INVALID_DEVICE_REQUEST;
  }
  *bytes_read = 4;
  // Both radio commands carry an empty value, so the message is only the 4 head bytes.
  return sendMessage(adapter, "Cmd_Set_Radio_State", type, {});
}

NtStatus Cmd_Set_Subscription(WimaxAdapter* adapter, std::span<const uint8_t> buffer,
                              uint32_t* bytes_read, uint32_t* bytes_needed) {
  // A short buffer sets only bytes_needed, so bytes_read stays 0 here, unlike the sets that use
  // tooShort.
  if (buffer.size() < oid::kSubscriptionSelectorSize) {
    *bytes_needed = oid::kSubscriptionSelectorSize;
    adapter->env.log.print(1,
                           "[Cmd_Set_Subscription] Application Buffer very short! (AppBufSize = "
                           "%x)\n",
                           unsigned(buffer.size()));
    return oid::NDIS_STATUS_INVALID_LENGTH;
  }
  // The selector is stored under info_lock and nothing is sent to the modem.
  // Parse_Information_Result later uses it to pick the one subscription for
  // OID_WIMAX_SUBSCRIPTION.
  std::lock_guard guard(adapter->info_lock);
  std::copy_n(buffer.begin(), oid::kSubscriptionSelectorSize,
              adapter->selected_subscription.begin());
  *bytes_read = oid::kSubscriptionSelectorSize;
  return oid::NDIS_STATUS_SUCCESS;
}

NtStatus Cmd_Set_Send_Security_Packet(WimaxAdapter* adapter, std::span<const uint8_t> buffer,
                                      uint32_t* bytes_read, uint32_t* bytes_needed) {
  // The decoder sorts the buffer into four cases: whole, shorter than the fixed part, a zero
  // packet length, or a length at offset 0 that runs past the buffer or the message.
  const oid::Decoded<std::span<const uint8_t>> packet = oid::decodeSecurityPacket(buffer);
  switch (packet.error) {
    case oid::DecodeError::kNone:
      break;
    case oid::DecodeError::kTooShort:
      return tooShort(adapter, "Cmd_Set_Send_Security_Packet", buffer, oid::kMinSecurityPacketSet,
                      bytes_read, bytes_needed);
    case oid::DecodeError::kZeroLength:
      adapter->env.log.print(1, "[Cmd_Set_Send_Security_Packet] Invaild length!!\n");
      return oid::NDIS_STATUS_INVALID_LENGTH;
    default:
      adapter->env.log.print(1,
                             "[Cmd_Set_Send_Security_Packet] length %u beyond the buffer or the "
                             "message\n",
                             oid::getU32(buffer, 0));
      return oid::NDIS_STATUS_INVALID_LENGTH;
  }
  *bytes_read = oid::kMinSecurityPacketSet;
  return sendMessage(adapter, "Cmd_Set_Send_Security_Packet", hci::CMD_EVT_EAP_PACKET,
                     packet.value);
}

NtStatus Cmd_Set_Authentication_complete(WimaxAdapter* adapter, std::span<const uint8_t> buffer,
                                         uint32_t* bytes_read, uint32_t* bytes_needed) {
  // Decoded the same way as a security packet, except that the key length sits at offset 4, which
  // is why that offset is logged.
  const oid::Decoded<std::span<const uint8_t>> key = oid::decodeAuthenticationComplete(buffer);
  switch (key.error) {
    case oid::DecodeError::kNone:
      break;
    case oid::DecodeError::kTooShort:
      return tooShort(adapter, "Cmd_Set_Authentication_complete", buffer,
                      oid::kMinAuthenticationCompleteSet, bytes_read, bytes_needed);
    case oid::DecodeError::kZeroLength:
      adapter->env.log.print(1, "[Cmd_Set_Authentication_complete] Invaild Length!!\n");
      return oid::NDIS_STATUS_INVALID_LENGTH;
    default:
      adapter->env.log.print(1,
                             "[Cmd_Set_Authentication_complete] key length %u beyond the buffer "
                             "or the item\n",
                             oid::getU32(buffer, 4));
      return oid::NDIS_STATUS_INVALID_LENGTH;
  }
  *bytes_read = oid::kMinAuthenticationCompleteSet;
  // The key is wrapped into an information item and sent as SET_INFORMATION.
  const std::vector<uint8_t> value = *oid::authenticationCompleteValue(key.value);
  return sendMessage(adapter, "Cmd_Set_Authentication_complete", hci::CMD_EVT_SET_INFORMATION,
                     value);
}

NtStatus Cmd_Set_OS_Supported_CS_Set(WimaxAdapter* adapter, std::span<const uint8_t> buffer,
                                     uint32_t* bytes_read, uint32_t* bytes_needed) {
  // 4 bytes are required, but only the 16-bit value at offset 0, read by oid::getU16, goes into
  // the command.
  if (buffer.size() < 4) {
    *bytes_read = static_cast<uint32_t>(buffer.size());
    *bytes_needed = 4;
    return oid::NDIS_STATUS_INVALID_LENGTH;
  }
  *bytes_read = 4;
  return sendMessage(adapter, "Cmd_Set_OS_Supported_CS_Set", hci::CMD_EVT_SET_INFORMATION,
                     oid::csSupportedValue(oid::getU16(buffer, 0)));
}

}  // namespace

// ----- Dispatch -------------------------------------------------------------------------------

NtStatus WimaxQueryInformation(WimaxAdapter* adapter, uint32_t oid_number,
                               std::span<uint8_t> buffer, uint32_t* bytes_written,
                               uint32_t* bytes_needed) {
  *bytes_written = 0;
  *bytes_needed = 0;
  // Both byte counts are zeroed first, so any path that does not set them reports 0 to the host.
  switch (oid_number) {
    case oid::OID_WIMAX_QUERY_DEVICE_INFORMATION:
      return Cmd_Query_Device_Information(adapter, buffer, bytes_needed);
    case oid::OID_WIMAX_ENUMERATE_VISIBLE_NETWORK_LIST:
      return Cmd_Query_Enumerate_Visible_Network_List(adapter, buffer, bytes_written, bytes_needed);
    case oid::OID_WIMAX_POWER_MODE: {
      // The mode is worked out from the last power report and stored back, so an unknown report
      // keeps answering the last known mode.
      const uint32_t mode = powerModeOf(adapter->power_report, adapter->power_mode);
      adapter->power_mode = mode;
      return queryU32(buffer, mode, drivers::STATUS_INSUFFICIENT_RESOURCES, bytes_written,
                      bytes_needed);
    }
    case oid::OID_WIMAX_RADIO_STATE:
      return Cmd_Query_Radio_State(adapter, buffer, bytes_needed);
    case oid::OID_WIMAX_ENUMERATE_SUBSCRIPTION:
      return Cmd_Query_Subscriptions(adapter, "Cmd_Query_Enumerate_Subscription",
                                     oid::OID_WIMAX_ENUMERATE_SUBSCRIPTION, kSubscriptionList,
                                     buffer, bytes_needed);
    case oid::OID_WIMAX_SUBSCRIPTION:
      return Cmd_Query_Subscriptions(adapter, "Cmd_Query_Subscription", oid::OID_WIMAX_SUBSCRIPTION,
                                     kSubscriptionOne, buffer, bytes_needed);
    case oid::OID_WIMAX_IHV_EXTENSION:
      return Cmd_Query_IHV_Extension(adapter, buffer, bytes_written, bytes_needed);
    // These OIDs are refused with NOT_SUPPORTED without looking at the buffer.
    case 0x11010201:
    case 0x11010205:
      return oid::NDIS_STATUS_NOT_SUPPORTED;
    case oid::OID_WIMAX_OS_SUPPORTED_CS_SET:
      return Cmd_Query_OS_Supported_CS_Set(adapter, buffer, bytes_needed);
    // The alias and the standard statistics OID share one handler.
    case kOidStatisticsAlias:
    case oid::OID_WIMAX_STATISTICS:
      return Cmd_Query_Statistics(adapter, buffer, bytes_written, bytes_needed);
    case oid::OID_WIMAX_MAGIC_CODE:
      return queryU32(buffer, adapter->host.magicCode(), oid::NDIS_STATUS_INVALID_LENGTH,
                      bytes_written, bytes_needed);
    default:
      return oid::NDIS_STATUS_INVALID_OID;
  }
}

NtStatus WimaxSetInformation(WimaxAdapter* adapter, uint32_t oid_number,
                             std::span<const uint8_t> buffer, uint32_t* bytes_read,
                             uint32_t* bytes_needed) {
  *bytes_read = 0;
  *bytes_needed = 0;
  switch (oid_number) {
    case oid::OID_WIMAX_SCAN:
      return Cmd_Set_Scan(adapter, buffer, bytes_read, bytes_needed);
    case oid::OID_WIMAX_CONNECT:
      return Cmd_Set_Connect(adapter, buffer, bytes_read, bytes_needed);
    case oid::OID_WIMAX_DISCONNECT:
      // The disconnect command carries no value and ignores the buffer, so bytes_read stays 0.
      return sendMessage(adapter, "Cmd_Set_Diconnect", hci::CMD_EVT_DISCONNECT, {});
    case oid::OID_WIMAX_RESET:
      // The media is reported as disconnected before the reset command is sent, and this happens
      // even when the send then fails.
      adapter->host.indicateMedia(false);
      return sendMessage(adapter, "Cmd_Set_Reset", hci::CMD_EVT_RESET, {});
    case oid::OID_WIMAX_RADIO_STATE:
      return Cmd_Set_Radio_State(adapter, buffer, bytes_read, bytes_needed);
    case oid::OID_WIMAX_SUBSCRIPTION:
      return Cmd_Set_Subscription(adapter, buffer, bytes_read, bytes_needed);
    // These set OIDs are refused without reading the buffer.
    case 0x1101010B:
    case 0x1101010C:
    case 0x11010202:
    case 0x11010203:
    case 0x11010204:
      return oid::NDIS_STATUS_NOT_SUPPORTED;
    case oid::OID_WIMAX_IHV_EXTENSION:
      return Cmd_Set_IHV_Extension(adapter, buffer, bytes_read, bytes_needed);
    case oid::OID_WIMAX_SEND_SECURITY_PACKET:
      return Cmd_Set_Send_Security_Packet(adapter, buffer, bytes_read, bytes_needed);
    case oid::OID_WIMAX_AUTHENTICATION_COMPLETE:
      return Cmd_Set_Authentication_complete(adapter, buffer, bytes_read, bytes_needed);
    case oid::OID_WIMAX_OS_SUPPORTED_CS_SET:
      return Cmd_Set_OS_Supported_CS_Set(adapter, buffer, bytes_read, bytes_needed);
    case oid::OID_WIMAX_DRIVER_DEBUG_LEVEL:
      if (buffer.size() < 4) {
        *bytes_needed = 4;
        return oid::NDIS_STATUS_INVALID_LENGTH;
      }
      // The new level takes effect first, then the notice is printed at level 0.
      adapter->env.log.setLevel(static_cast<int>(oid::getU32(buffer, 0)));
      adapter->env.log.print(0, "WiMax Device Driver Debug Print Enable!!!!\n");
      *bytes_read = 4;
      return oid::NDIS_STATUS_SUCCESS;
    default:
      return oid::NDIS_STATUS_INVALID_OID;
  }
}

// ----- Pending queue --------------------------------------------------------------------------

namespace {

// Arms the timer for the oldest record's deadline; pending_lock held.
void armForHead(WimaxAdapter* adapter) {
  // With no records left, the timer is cancelled, so an empty queue never has a timer running.
  if (adapter->pending.empty()) {
    adapter->pending_timer.cancel();
    return;
  }
  const auto left = adapter->pending.front().deadline - adapter->env.clock.now();
  // Waits out the head's remaining time, but never less than zero, so a deadline that has already
  // passed fires at once. For example, a deadline 250 ms ahead sets 250 ms, and one 10 ms past
  // sets 0.
  adapter->pending_timer.set(std::max(std::chrono::milliseconds(0),
                                      std::chrono::duration_cast<std::chrono::milliseconds>(left)));
}

}  // namespace

bool Oid_InsertQueue(WimaxAdapter* adapter, uint32_t oid_number, std::span<uint8_t> buffer) {
  // The allocation gate is checked before the lock is taken. Refusal returns false, and
  // pendForInformation turns that into a resource error.
  if (!adapter->env.allocator.mayAllocate("oid_pending")) return false;
  std::lock_guard guard(adapter->pending_lock);
  const bool first = adapter->pending.empty();
  // Every record gets the same timeout from a steady clock and is appended, so the queue stays
  // ordered by deadline. The timer only ever has to track the front record.
  adapter->pending.push_back(
      OidPendingRecord{oid_number, buffer, adapter->env.clock.now() + kOidPendingTimeout});
  // The timer is started only for the first record. A later record's deadline is never earlier
  // than the front's, and that timer is already running.
  if (first) adapter->pending_timer.set(kOidPendingTimeout);
  return true;
}

std::optional<OidPendingRecord> Oid_RemoveQueue(WimaxAdapter* adapter, uint32_t oid_number) {
  std::lock_guard guard(adapter->pending_lock);
  auto it = std::find_if(adapter->pending.begin(), adapter->pending.end(),
                         [oid_number](const OidPendingRecord& r) { return r.oid == oid_number; });
  if (it == adapter->pending.end()) return std::nullopt;
  OidPendingRecord record = *it;
  // Any record may be removed, not only the front, so the timer is re-armed for whatever record is
  // now first.
  adapter->pending.erase(it);
  // The records left keep waiting for their own time-out.
  armForHead(adapter);
  return record;
}

void Oid_QueueRemoveAll(WimaxAdapter* adapter) {
  std::deque<OidPendingRecord> records;
  {
    std::lock_guard guard(adapter->pending_lock);
    adapter->pending_timer.cancel();
    // The records are taken out by swap under the lock and completed after it is released, so host
    // callbacks never run while pending_lock is held.
    records.swap(adapter->pending);
  }
  for (const OidPendingRecord& record : records) {
    // Each discarded query is completed as a failure with 0 written and 0 needed.
    complete(adapter, record, oid::NDIS_STATUS_FAILURE, 0, 0);
  }
}

void OidPendingTimerDpc(WimaxAdapter* adapter) {
  DriverLog& log = adapter->env.log;
  log.print(3, "+OidPendingTimerDpc");
  std::vector<OidPendingRecord> expired;
  {
    std::lock_guard guard(adapter->pending_lock);
    const platform::SteadyTime now = adapter->env.clock.now();
    // Because the queue is in deadline order, popping stops at the first record whose deadline has
    // not come. Every expired record is taken in one pass.
    while (!adapter->pending.empty() && adapter->pending.front().deadline <= now) {
      expired.push_back(adapter->pending.front());
      adapter->pending.pop_front();
    }
    // The timer is re-armed only if records remain. An empty queue is left with no timer, since
    // this one has already fired.
    if (!adapter->pending.empty()) armForHead(adapter);
  }
  // The timer can fire with nothing expired, for example after respond has already removed the
  // front record. That case is only logged.
  if (expired.empty()) log.print(3, "[OidPendingTimerDpc] Oid_RemoveQueue Fail\n");
  for (const OidPendingRecord& record : expired) {
    // Expired queries are failed outside pending_lock, in queue order.
    complete(adapter, record, oid::NDIS_STATUS_FAILURE, 0, 0);
  }
}

// ----- Subscriptions --------------------------------------------------------------------------

void Subscription_QueueRemoveAll(WimaxAdapter* adapter) {
  // Under info_lock, the kept list is dropped, so the next subscription query starts empty.
  std::lock_guard guard(adapter->info_lock);
  adapter->subscriptions.clear();
}

std::vector<uint8_t> MakeSubscriptionInformation(
    std::span<const oid::Subscription> subscriptions, size_t base,
    const std::array<uint8_t, oid::kSubscriptionSelectorSize>* filter) {
  // Without a filter, every subscription is encoded, starting at `base`.
  if (filter == nullptr) return oid::encodeSubscriptionBlock(subscriptions, base);
  for (size_t i = 0; i < subscriptions.size(); ++i) {
    // With a filter, only the first subscription whose selector equals it is encoded, on its own.
    // No match gives an empty vector, which respond completes as success with 0 bytes.
    if (oid::subscriptionSelector(subscriptions[i]) == *filter) {
      return oid::encodeSubscriptionBlock(subscriptions.subspan(i, 1), base);
    }
  }
  return {};
}

bool Apply_SubscriptionList(WimaxAdapter* adapter, const hci::SubscriptionList& list,
                            std::vector<oid::Subscription>& out) {
  DriverLog& log = adapter->env.log;
  // The notes only report parse problems. They are logged and change nothing in `out`.
  for (const hci::SubscriptionListNote& note : list.notes) {
    switch (note.kind) {
      case hci::SubscriptionListNote::Kind::kHomeIdSize:
        log.print(1, "INFORM_SUBSCRIPTION_HOME_NSP_ID invalid information size[%d]",
                  int(note.size));
        break;
      case hci::SubscriptionListNote::Kind::kNameOutOfPlace:
        log.print(1, "INFORM_SUBSCRIPTION_NSP_NAME prase error size[%d]", int(note.size));
        break;
      case hci::SubscriptionListNote::Kind::kNspWithoutSubscription:
        log.print(1, "INFORM_SUBSCRIPTION_NSP_ID not list creation");
        break;
    }
  }
  // The NSP cap applies across all subscriptions, so NSPs already in `out` are counted before new
  // ones are added.
  size_t nsp_total = 0;
  for (const oid::Subscription& s : out) nsp_total += s.nsps.size();
  for (const hci::SubscriptionInfo& info : list.subscriptions) {
    // Once kMaxSubscriptions are kept, every further subscription is dropped and logged, and the
    // loop goes on so each drop is reported.
    if (out.size() >= oid::kMaxSubscriptions) {
      log.print(1, "INFORM_SUBSCRIPTION_INFO_LIST list full, subscription dropped");
      continue;
    }
    oid::Subscription& kept = out.emplace_back();
    kept.home_nsp_id = info.home_nsp_id;
    copyName(kept.home_nsp_name, info.home_nsp_name);
    copyName(kept.text, info.text);
    // The low six flag bits are spread into one byte each. For example, flags 0b100101 give
    // flags[0]=1, flags[1]=0, flags[2]=1 and flags[5]=1.
    for (int n = 0; n < 6; ++n) kept.flags[n] = (info.flags >> n) & 1;
    for (const hci::ListedNspInfo& nsp : info.nsps) {
      // When the shared NSP cap is reached, the remaining NSPs of this and every later
      // subscription are dropped, but the subscriptions themselves are still kept.
      if (nsp_total >= oid::kMaxListedNsps) {
        log.print(1, "INFORM_SUBSCRIPTION_NSP_ID list full, NSP dropped");
        continue;
      }
      oid::ListedNsp& listed = kept.nsps.emplace_back();
      listed.id = nsp.id;
      copyName(listed.name, nsp.name);
      ++nsp_total;
    }
  }
  // Returns true only when the list decoded without error. Entries kept before an error stay in
  // `out` even when the result is false.
  return list.error == hci::SubscriptionListError::kNone;
}

// ----- Answers --------------------------------------------------------------------------------

void Parse_Information_Result(WimaxAdapter* adapter, std::span<const uint8_t> message,
                              uint16_t length) {
  DriverLog& log = adapter->env.log;
  // `length` is the value length after the 4-byte head. A result with fewer than 2 value bytes is
  // ignored entirely.
  if (length < 2) {
    log.print(1, "Get Information Result cmd evt length less than 2, length[%d] \n", length);
    return;
  }
  // A message holding fewer bytes than its head claims is ignored. Trailing bytes beyond the
  // claimed length are cut off next.
  if (message.size() < 4 + size_t{length}) {
    log.print(1, "Get Information Result cut short: length[%d] size[%d]\n", length,
              int(message.size()));
    return;
  }
  message = message.first(4 + size_t{length});
  // A copy of the trimmed message is queued for the HCI reader, and the indication is sent even
  // when queuing fails.
  if (!HCI_InsertQueue(adapter, adapter->hci_queue, message)) {
    log.print(1, "[HCI_InsertQueue] Memory Allocation Fail(Qu04)\n");
  }
  WiMax_Indication(adapter, kStatusHciPending, {});

  // Results are gathered under info_lock and acted on after it is released. This keeps respond,
  // which takes pending_lock, and the host calls from running inside info_lock.
  std::optional<std::array<uint8_t, 6>> mac;
  std::optional<uint32_t> radio;
  std::optional<uint16_t> cs_type;
  bool list_received = false;
  std::vector<uint8_t> device_answer;
  std::vector<uint8_t> list_answer;
  std::optional<uint32_t> answer_state;  // the state a received list answers
  {
    std::lock_guard guard(adapter->info_lock);
    oid::DeviceInformation& info = adapter->device_information;
    auto mark = [&](uint8_t type) {
      // Items count toward the device-information answer only while that query is in progress.
      // Otherwise the stored values still change but no flag is set.
      if (adapter->subscription_state != kSubscriptionDeviceInformation) {
        log.print(1, "Subscription Status Error = %x\n", adapter->subscription_state);
        return;
      }
      for (CollectionPair& pair : adapter->collection) {
        if (pair.type == type) pair.filled = true;
      }
    };
    // An empty value reads as 0.
    auto byteOf = [](std::span<const uint8_t> v) -> uint8_t { return v.empty() ? 0 : v[0]; };
    auto checkSize = [&](const char* name, std::span<const uint8_t> v, size_t want) {
      // A wrong size is only logged, and the value is still stored through byteOf or copyValue.
      if (v.size() != want) log.print(1, "%s invalid information size[%d]", name, int(v.size()));
    };

    // Items are decoded from just after the 4-byte head.
    const hci::InformationResult result = hci::decodeInformationResult(message.subspan(4));
    for (const hci::InformationItem& item : result.items) {
      const std::span<const uint8_t> v = item.value;
      switch (item.type) {
        case hci::kItemMacAddress: {
          checkSize("INFORM_MAC_ADDRESS", v, 6);
          // Only a whole address becomes the adapter's: a padded or cut one is not an address.
          if (v.size() != 6) break;
          std::array<uint8_t, 6> value{};
          hci::copyValue(value, v);
          mac = value;
          break;
        }
        case hci::kItemCapabilities:
          // Capabilities are only checked and logged, and nothing is stored.
          if (v.size() != 4) {
            checkSize("INFORM_CAPABILITIES", v, 4);
          } else if (v[3] & 1) {
            log.print(2, " F/W support multi cs");
          }
          break;
        case hci::INFORM_MAX_SUBSCRIPTION_SUPPORTED:
          checkSize("INFORM_MAX_SUBSCRIPTION_SUPPORTED", v, 1);
          info.max_subscriptions = byteOf(v);
          mark(item.type);
          break;
        case hci::INFORM_MAX_SERVICE_FLOW_SUPPORTED:
          checkSize("INFORM_MAX_SERVICE_FLOW_SUPPORTED", v, 1);
          info.max_service_flows = byteOf(v);
          mark(item.type);
          break;
        case hci::INFORM_PHY_TYPE:
          checkSize("INFORM_PHY_TYPE", v, 1);
          info.phy_type = byteOf(v);
          mark(item.type);
          break;
        // This item is stored without a size check.
        case hci::kItemA4:
          info.item_a4 = byteOf(v);
          mark(item.type);
          break;
        case hci::INFORM_AUTH_POLICY_SUPPORTED:
          checkSize("INFORM_AUTH_POLICY_SUPPORTED", v, 1);
          info.auth_policy = byteOf(v);
          mark(item.type);
          break;
        case hci::INFORM_CS_TYPE_SUPPORTED: {
          checkSize("INFORM_CS_TYPE_SUPPORTED", v, 2);
          // `be` starts zeroed, and the two bytes are read high byte first. For example, bytes 01
          // 02 give cs_type 0x0102.
          uint8_t be[2] = {};
          hci::copyValue(be, v);
          info.cs_type = static_cast<uint16_t>(be[0] << 8 | be[1]);
          cs_type = info.cs_type;
          mark(item.type);
          break;
        }
        case hci::kItemA7:
          hci::copyValue(info.item_a7, v);
          mark(item.type);
          break;
        case hci::kItemA8:
          hci::copyValue(info.item_a8, v);
          mark(item.type);
          break;
        // The radio state is not marked in the collection. It answers the radio-state query on its
        // own.
        case hci::INFORM_RADIO_STATE:
          checkSize("INFORM_RADIO_STATE", v, 1);
          radio = byteOf(v);
          break;
        case hci::INFORM_SUBSCRIPTION_INFO_LIST: {
          // The kept list is replaced, not extended. Clearing first also makes
          // Apply_SubscriptionList count NSPs from zero.
          adapter->subscriptions.clear();
          if (Apply_SubscriptionList(adapter, *item.list, adapter->subscriptions)) {
            list_received = true;
            mark(item.type);
          } else {
            log.print(1, "INFORM_SUBSCRIPTION_INFO_LIST(0xD1) Recv Data Broken\n");
          }
          break;
        }
        default:
          break;
      }
    }
    // Items decoded before the faulty one have already been applied, and the rest of the message
    // is skipped.
    if (result.error != hci::ItemError::kNone) {
      log.print(1, "Get Information Result: item at %d %s, rest skipped\n",
                int(result.error_offset), hci::itemErrorName(result.error));
    }

    const bool all_filled = std::all_of(adapter->collection.begin(), adapter->collection.end(),
                                        [](const CollectionPair& pair) { return pair.filled; });
    // The device-information answer is built only once every collection flag is set. It takes the
    // MAC from this message if one came, otherwise the host's current address, along with the kept
    // subscriptions.
    if (adapter->subscription_state == kSubscriptionDeviceInformation && all_filled) {
      adapter->subscription_state = kSubscriptionIdle;
      log.print(2, "All data filled for OID_WIMAX_QUERY_DEVICE_INFORMATION");
      oid::DeviceInformation answer = info;
      answer.mac = mac ? *mac : adapter->host.macAddress();
      answer.subscriptions = adapter->subscriptions;
      device_answer = oid::encodeDeviceInformation(answer);
    } else if (list_received && adapter->subscription_state != kSubscriptionDeviceInformation) {
      answer_state = adapter->subscription_state;
      // kSubscriptionList sends the whole list, and kSubscriptionOne sends only the subscription
      // matching the stored selector. For any other state, answer_state is set but no answer is
      // built, which leads to the update indication below.
      if (*answer_state == kSubscriptionList) {
        log.print(2, "Received Enumerate Subscription list\n");
        list_answer = oid::encodeSubscriptionList(adapter->subscriptions);
      } else if (*answer_state == kSubscriptionOne) {
        log.print(2, "Received Query Subscription list\n");
        list_answer =
            MakeSubscriptionInformation(adapter->subscriptions, 0, &adapter->selected_subscription);
      }
      adapter->subscription_state = kSubscriptionIdle;
    }
  }

  // The MAC is handed to the host only for a whole 6-byte address from this message.
  if (mac) adapter->host.setMacAddress(*mac);
  if (radio) {
    adapter->radio_state = *radio;
    // A radio state always produces a response attempt. If no radio query is waiting, respond only
    // logs the removal failure.
    respond(adapter, "Resp_Query_Radio_State", oid::OID_WIMAX_RADIO_STATE, u32Bytes(*radio));
  }
  // The CS type is answered only when a query for it is pending, because this item also arrives as
  // part of device information.
  if (cs_type && hasPending(adapter, oid::OID_WIMAX_OS_SUPPORTED_CS_SET)) {
    respond(adapter, "Resp_Query_OS_Supported_CS_Set", oid::OID_WIMAX_OS_SUPPORTED_CS_SET,
            u32Bytes(*cs_type));
  }
  // A finished device-information answer takes the place of a subscription answer from the same
  // message.
  if (!device_answer.empty()) {
    respond(adapter, "Resp_Query_Device_Information", oid::OID_WIMAX_QUERY_DEVICE_INFORMATION,
            device_answer);
  } else if (answer_state) {
    switch (*answer_state) {
      case kSubscriptionList:
        respond(adapter, "Resp_Query_Enumerate_Subscription", oid::OID_WIMAX_ENUMERATE_SUBSCRIPTION,
                list_answer);
        break;
      case kSubscriptionOne:
        respond(adapter, "Resp_Query_Subscription", oid::OID_WIMAX_SUBSCRIPTION, list_answer);
        break;
      default:
        // A list that no subscription query was waiting for is reported to the host as a
        // subscription update instead.
        WiMax_Indication(adapter, oid::NDIS_STATUS_WIMAX_SUBSCRIPTION_UPDATE_INDICATION, {});
        break;
    }
  }
}

}  // namespace wmx::usbnic
