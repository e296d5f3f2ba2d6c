#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace wmx::platform {

// Control codes of the control device: METHOD_BUFFERED codes of device type FILE_DEVICE_NETWORK
// with read and write access, functions 0x200 to 0x208.
inline constexpr uint32_t IOCTL_NDISPROT_OPEN_DEVICE = 0x0012C800;
inline constexpr uint32_t IOCTL_NDISPROT_QUERY_OID_VALUE = 0x0012C804;
inline constexpr uint32_t IOCTL_NDISPROT_QUERY_BINDING = 0x0012C80C;
inline constexpr uint32_t IOCTL_NDISIO_BIND_WAIT = 0x0012C810;
inline constexpr uint32_t IOCTL_NDISPROT_SET_OID_VALUE = 0x0012C814;
inline constexpr uint32_t IOCTL_NDISPROT_INDICATE_STATUS = 0x0012C818;
inline constexpr uint32_t IOCTL_NDISPROT_SET_PNP_EVENT = 0x0012C81C;
inline constexpr uint32_t IOCTL_NDISPROT_CLOSE_DEVICE = 0x0012C820;

// Windows error codes as the control device reports them (the numeric values of the Windows
// system error codes, so callers can compare with the values they know).
inline constexpr uint32_t ERROR_SUCCESS = 0;
inline constexpr uint32_t ERROR_INVALID_FUNCTION = 1;
inline constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
inline constexpr uint32_t ERROR_ACCESS_DENIED = 5;
inline constexpr uint32_t ERROR_INVALID_HANDLE = 6;
inline constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr uint32_t ERROR_INVALID_DATA = 13;
inline constexpr uint32_t ERROR_NOT_READY = 21;
inline constexpr uint32_t ERROR_GEN_FAILURE = 31;
inline constexpr uint32_t ERROR_NOT_SUPPORTED = 50;
inline constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr uint32_t ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr uint32_t ERROR_BUSY = 170;
inline constexpr uint32_t ERROR_MORE_DATA = 234;
inline constexpr uint32_t ERROR_NO_MORE_ITEMS = 259;
inline constexpr uint32_t ERROR_OPERATION_ABORTED = 995;
inline constexpr uint32_t ERROR_IO_PENDING = 997;
inline constexpr uint32_t ERROR_DEVICE_NOT_CONNECTED = 1167;

// isOverlappedCode()
//
// True for the requests that may stay outstanding and be answered out of order: OID query, OID
// set and status wait. The others are answered before the handle reads its next request.
constexpr bool isOverlappedCode(uint32_t code) {
  return code == IOCTL_NDISPROT_QUERY_OID_VALUE || code == IOCTL_NDISPROT_SET_OID_VALUE ||
         code == IOCTL_NDISPROT_INDICATE_STATUS;
}

// IoResult
//
// The outcome of one control request: a Windows error code (ERROR_SUCCESS on success) and the
// output bytes, never more than the request's output capacity.
struct IoResult {
  uint32_t error = ERROR_SUCCESS;
  std::vector<uint8_t> output;
};

// controlCodeName()
//
// The name of a control code for logs, or "unknown".
std::string_view controlCodeName(uint32_t code);

}  // namespace wmx::platform
