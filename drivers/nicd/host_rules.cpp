#include "drivers/nicd/host_rules.h"

#include <cstdio>

#include "platform/ctldev/control_codes.h"
#include "protocol/oid/oid_codes.h"

namespace wmx::nicd {

std::string bindingName(std::span<const uint8_t, 6> mac) {
  char text[64];
  std::snprintf(text, sizeof text, "\\DEVICE\\{5A1B0C3E-7D2F-4E61-9A80-%02X%02X%02X%02X%02X%02X}",
                mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return text;
}

OidAnswer oidAnswer(bool is_set, drivers::NtStatus status, uint32_t bytes_written) {
  namespace oid = protocol::oid;
  if (status == oid::NDIS_STATUS_NOT_COPIED) return {platform::ERROR_SUCCESS, 0};
  if (drivers::isSuccess(status)) {
    return {platform::ERROR_SUCCESS, is_set ? 0 : 4 + bytes_written};
  }
  switch (status) {
    case oid::NDIS_STATUS_NOT_SUPPORTED:
    case oid::NDIS_STATUS_INVALID_OID:
      return {platform::ERROR_NOT_SUPPORTED, 0};
    case oid::NDIS_STATUS_INVALID_LENGTH:
    case oid::NDIS_STATUS_BUFFER_OVERFLOW:
      return {platform::ERROR_INSUFFICIENT_BUFFER, 0};
    case oid::NDIS_STATUS_INVALID_DATA:
      return {platform::ERROR_INVALID_DATA, 0};
    case kAdapterGone:
      // The service removes a device whose set fails generally; a query only fails.
      return {is_set ? platform::ERROR_GEN_FAILURE : platform::ERROR_DEVICE_NOT_CONNECTED, 0};
    default:
      return {platform::ERROR_GEN_FAILURE, 0};
  }
}

}  // namespace wmx::nicd
