#pragma once

#include <cstdint>

namespace wmx::drivers {

// NtStatus
//
// The status codes the driver routines return and pass between each other. The values are the
// ones the modem's drivers have always used, so that logs and tests read the same everywhere.
using NtStatus = uint32_t;

inline constexpr NtStatus STATUS_SUCCESS = 0x00000000;
inline constexpr NtStatus STATUS_PENDING = 0x00000103;
inline constexpr NtStatus STATUS_MORE_PROCESSING_REQUIRED = 0xC0000016;
inline constexpr NtStatus STATUS_UNSUCCESSFUL = 0xC0000001;
inline constexpr NtStatus STATUS_NO_SUCH_DEVICE = 0xC000000E;
inline constexpr NtStatus STATUS_INSUFFICIENT_RESOURCES = 0xC000009A;
inline constexpr NtStatus STATUS_DEVICE_NOT_CONNECTED = 0xC000009D;
inline constexpr NtStatus STATUS_CANCELLED = 0xC0000120;
inline constexpr NtStatus STATUS_DEVICE_REMOVED = 0xC00002B6;
inline constexpr NtStatus STATUS_INVALID_PARAMETER = 0xC000000D;
inline constexpr NtStatus STATUS_OBJECT_NAME_NOT_FOUND = 0xC0000034;
inline constexpr NtStatus STATUS_NO_SUCH_FILE = 0xC000000F;
inline constexpr NtStatus STATUS_IO_TIMEOUT = 0xC00000B5;
inline constexpr NtStatus STATUS_END_OF_FILE = 0xC0000011;
inline constexpr NtStatus STATUS_BUFFER_OVERFLOW = 0x80000005;

// USB status codes carried next to a request's own status.
inline constexpr NtStatus USBD_STATUS_SUCCESS = 0x00000000;
inline constexpr NtStatus USBD_STATUS_INVALID_PARAMETER = 0x80000300;
inline constexpr NtStatus USBD_STATUS_DEV_NOT_RESPONDING = 0xC0000005;
inline constexpr NtStatus USBD_STATUS_XACT_ERROR = 0xC0000011;
inline constexpr NtStatus USBD_STATUS_STALL_PID = 0xC0000004;
inline constexpr NtStatus USBD_STATUS_DEVICE_GONE = 0xC0007000;
inline constexpr NtStatus USBD_STATUS_CANCELED = 0xC0010000;
inline constexpr NtStatus USBD_STATUS_BABBLE_DETECTED = 0xC0000012;
inline constexpr NtStatus USBD_STATUS_REQUEST_FAILED = 0x80000500;

// NDIS status codes of the miniport boundary.
inline constexpr NtStatus NDIS_STATUS_SUCCESS = 0x00000000;
inline constexpr NtStatus NDIS_STATUS_FAILURE = 0xC0000001;
inline constexpr NtStatus NDIS_STATUS_RESOURCES = 0xC000009A;
inline constexpr NtStatus NDIS_STATUS_NOT_SUPPORTED = 0xC00000BB;
inline constexpr NtStatus NDIS_STATUS_INVALID_LENGTH = 0xC0010014;
inline constexpr NtStatus NDIS_STATUS_INVALID_OID = 0xC0010017;
inline constexpr NtStatus NDIS_STATUS_UNSUPPORTED_MEDIA = 0xC0010019;
inline constexpr NtStatus NDIS_STATUS_MEDIA_CONNECT = 0x4001000B;
inline constexpr NtStatus NDIS_STATUS_MEDIA_DISCONNECT = 0x4001000C;

// isSuccess()
//
// True for the success and informational ranges (the two top bits clear or 01).
constexpr bool isSuccess(NtStatus status) { return (status >> 31) == 0; }

}  // namespace wmx::drivers
