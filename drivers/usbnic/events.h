#pragma once

// The modem's own events (scan results, connection progress, handovers, radio and power
// changes, EAP packets), handled one at a time on the worker thread: each becomes an NDIS
// status indication with a fixed payload, updates the link state, or rebuilds the
// visible-network list that OID_WIMAX_ENUMERATE_VISIBLE_NETWORK_LIST returns.

#include <cstdint>
#include <optional>
#include <span>

#include "drivers/usbnic/wimax_adapter.h"

namespace wmx::usbnic {

// The wide-scan marker in a list's first home NSP identifier.
inline constexpr protocol::oid::NspId kWideScanHomeNspId = {0xFF, 0xFF, 0xFD};
// Association-complete status when the NSP's name is not in the visible-network list.
inline constexpr uint32_t kAssociationNoNspName = 16;

// BaseStationInfo
//
// Identifiers read from an event's items.
struct BaseStationInfo {
  protocol::oid::NspId home_nsp_id{};
  protocol::oid::NspId nsp_id{};
  protocol::oid::NspId nap_id{};
  protocol::oid::Bsid bsid{};
};

// ProcessCmdEvt()
//
// Handles one event (`message` as received, `length` its head's length field). Messages whose
// value is shorter than the head states or than the event's fields are dropped.
void ProcessCmdEvt(WimaxAdapter* adapter, uint16_t type, uint16_t length,
                   std::span<const uint8_t> message);

// Resp_Set_Scan()
//
// Rebuilds the visible-network list from one CMD_EVT_SCAN_RESULT. Takes the scan lock.
void Resp_Set_Scan(WimaxAdapter* adapter, std::span<const uint8_t> message, uint16_t length);

// ParseBaseStationInformation()
//
// The identifiers of the items of `message` from value byte `value_offset` on.
BaseStationInfo ParseBaseStationInformation(std::span<const uint8_t> message, size_t value_offset);

// ParseConnectionStage()
//
// The start and complete indications of one connection stage.
void ParseConnectionStage(WimaxAdapter* adapter, std::span<const uint8_t> message);

// FindNspNameFromScanResult()
//
// The 128-byte name of NSP `nsp_id` in the visible-network list.
std::optional<protocol::oid::Name> FindNspNameFromScanResult(WimaxAdapter* adapter,
                                                             const protocol::oid::NspId& nsp_id);

// ClearVisbleNetList()
//
// After a connect: forgets a list that is not a wide-scan result (keeping its size and held
// flag).
void ClearVisbleNetList(WimaxAdapter* adapter);

// ClearVisibleNetListAll()
//
// The driver-local clear command: list not held, zeroed, size 0.
void ClearVisibleNetListAll(WimaxAdapter* adapter);

// CopyVisibleNetworkList()
//
// The list as the OID returns it, read under the scan lock; std::nullopt when none is held.
std::optional<std::vector<uint8_t>> CopyVisibleNetworkList(WimaxAdapter* adapter);

}  // namespace wmx::usbnic
