#pragma once

// The few rules by which the driver host presents an adapter to the control device: the
// binding name a modem keeps, and how an OID request's NDIS status reads as the Windows error
// code of its answer.

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "drivers/platform/status.h"

namespace wmx::nicd {

// bindingName()
//
// "\DEVICE\{GUID}" for the modem with `mac`: the GUID is fixed but for its last 12 digits,
// which are the MAC address, so a modem keeps its name across plugs and restarts.
std::string bindingName(std::span<const uint8_t, 6> mac);

// OidAnswer
//
// The control device's answer to one OID request.
struct OidAnswer {
  uint32_t error = 0;
  // Query answers only: how many bytes of the OID buffer go back (the OID field included).
  uint32_t bytes = 0;
};

// oidAnswer()
//
// The answer to a query (`is_set` false) or set that the adapter finished with `status`,
// having written `bytes_written` data bytes. A query that had nothing to hand over
// (NDIS_STATUS_NOT_COPIED) answers success with no bytes, which ends a reader's loop; a
// successful query answers the OID field and the data written. Failures map to the Windows
// codes the service tells apart: not supported, a buffer too short, bad data, and a general
// failure for the rest.
OidAnswer oidAnswer(bool is_set, drivers::NtStatus status, uint32_t bytes_written);

// kAdapterGone
//
// The status a request gets when its adapter left before it ran.
inline constexpr drivers::NtStatus kAdapterGone = drivers::STATUS_DEVICE_NOT_CONNECTED;

}  // namespace wmx::nicd
