#pragma once

#include <cstdint>
#include <string_view>

namespace wmx::protocol::oid {

// WiMAX OIDs of the adapter, and the general OID the service reads the driver version with.
inline constexpr uint32_t OID_GEN_VENDOR_DRIVER_VERSION = 0x00010116;
inline constexpr uint32_t OID_WIMAX_QUERY_DEVICE_INFORMATION = 0x11010101;
inline constexpr uint32_t OID_WIMAX_SCAN = 0x11010102;
inline constexpr uint32_t OID_WIMAX_ENUMERATE_VISIBLE_NETWORK_LIST = 0x11010103;
inline constexpr uint32_t OID_WIMAX_CONNECT = 0x11010104;
inline constexpr uint32_t OID_WIMAX_DISCONNECT = 0x11010105;
inline constexpr uint32_t OID_WIMAX_RESET = 0x11010106;
inline constexpr uint32_t OID_WIMAX_POWER_MODE = 0x11010107;
inline constexpr uint32_t OID_WIMAX_RADIO_STATE = 0x11010108;
inline constexpr uint32_t OID_WIMAX_ENUMERATE_SUBSCRIPTION = 0x11010109;
inline constexpr uint32_t OID_WIMAX_SUBSCRIPTION = 0x1101010A;
inline constexpr uint32_t OID_WIMAX_IHV_EXTENSION = 0x1101010E;
inline constexpr uint32_t OID_WIMAX_SEND_SECURITY_PACKET = 0x1101010F;
inline constexpr uint32_t OID_WIMAX_AUTHENTICATION_COMPLETE = 0x11010110;
inline constexpr uint32_t OID_WIMAX_OS_SUPPORTED_CS_SET = 0x11010206;
inline constexpr uint32_t OID_WIMAX_STATISTICS = 0x11020111;
inline constexpr uint32_t OID_WIMAX_MAGIC_CODE = 0x110101F1;
inline constexpr uint32_t OID_WIMAX_DRIVER_DEBUG_LEVEL = 0x110201F0;

// NDIS status indications of the adapter's WiMAX side.
inline constexpr uint32_t NDIS_STATUS_WIMAX_SCAN_COMPLETE = 0x40050001;
inline constexpr uint32_t NDIS_STATUS_WIMAX_CONNECT_START = 0x40050002;
inline constexpr uint32_t NDIS_STATUS_WIMAX_CONNECT_COMPLETE = 0x40050003;
inline constexpr uint32_t NDIS_STATUS_WIMAX_ASSOCIATION_START = 0x40050004;
inline constexpr uint32_t NDIS_STATUS_WIMAX_ASSOCIATION_COMPLETE = 0x40050005;
inline constexpr uint32_t NDIS_STATUS_WIMAX_DISCONNECT_INDICATION = 0x40050006;
inline constexpr uint32_t NDIS_STATUS_WIMAX_HANDOVER_START = 0x40050007;
inline constexpr uint32_t NDIS_STATUS_WIMAX_HANDOVER_COMPLETE = 0x40050008;
inline constexpr uint32_t NDIS_STATUS_WIMAX_POWER_STATE_CHANGE_INDICATION = 0x4005000A;
inline constexpr uint32_t NDIS_STATUS_WIMAX_RADIO_STATE_CHANGE_INDICATION = 0x4005000B;
inline constexpr uint32_t NDIS_STATUS_WIMAX_SUBSCRIPTION_UPDATE_INDICATION = 0x4005000C;
inline constexpr uint32_t NDIS_STATUS_WIMAX_RANGING_START = 0x4005000D;
inline constexpr uint32_t NDIS_STATUS_WIMAX_RANGING_COMPLETE = 0x4005000E;
inline constexpr uint32_t NDIS_STATUS_WIMAX_AUTHENTICATION_START = 0x4005000F;
inline constexpr uint32_t NDIS_STATUS_WIMAX_AUTHENTICATION_COMPLETE = 0x40050010;
inline constexpr uint32_t NDIS_STATUS_WIMAX_REGISTRATION_START = 0x40050011;
inline constexpr uint32_t NDIS_STATUS_WIMAX_REGISTRATION_COMPLETE = 0x40050012;
inline constexpr uint32_t NDIS_STATUS_WIMAX_EAP_PACKET = 0x40050013;
inline constexpr uint32_t NDIS_STATUS_WIMAX_HCI_PENDING = 0x40050014;
inline constexpr uint32_t NDIS_STATUS_WIMAX_NETWORK_CHANGE_INDICATION = 0x40050015;
inline constexpr uint32_t NDIS_STATUS_WIMAX_SBC_START = 0x40050016;
inline constexpr uint32_t NDIS_STATUS_WIMAX_SBC_COMPLETE = 0x40050017;
inline constexpr uint32_t NDIS_STATUS_WIMAX_DSX_START = 0x40050018;
inline constexpr uint32_t NDIS_STATUS_WIMAX_DSX_COMPLETE = 0x40050019;
// The range of WiMAX indications the service reads.
inline constexpr uint32_t kFirstWimaxStatus = 0x40050001;
inline constexpr uint32_t kLastWimaxStatus = 0x40050019;
// Media connect and disconnect, indicated outside the WiMAX gate.
inline constexpr uint32_t NDIS_STATUS_MEDIA_CONNECT = 0x4001000B;
inline constexpr uint32_t NDIS_STATUS_MEDIA_DISCONNECT = 0x4001000C;

// Completion statuses of OID requests.
inline constexpr uint32_t NDIS_STATUS_SUCCESS = 0x00000000;
inline constexpr uint32_t NDIS_STATUS_PENDING = 0x00000103;
inline constexpr uint32_t NDIS_STATUS_NOT_COPIED = 0x00010002;
inline constexpr uint32_t NDIS_STATUS_BUFFER_OVERFLOW = 0x80000005;
inline constexpr uint32_t NDIS_STATUS_FAILURE = 0xC0000001;
inline constexpr uint32_t NDIS_STATUS_NOT_SUPPORTED = 0xC00000BB;
inline constexpr uint32_t NDIS_STATUS_INVALID_LENGTH = 0xC0010014;
inline constexpr uint32_t NDIS_STATUS_INVALID_DATA = 0xC0010015;
inline constexpr uint32_t NDIS_STATUS_INVALID_OID = 0xC0010017;
inline constexpr uint32_t STATUS_INVALID_DEVICE_REQUEST = 0xC0000010;
inline constexpr uint32_t STATUS_INSUFFICIENT_RESOURCES = 0xC000009A;

// oidName()
//
// The name of a WiMAX OID (or of OID_GEN_VENDOR_DRIVER_VERSION), "unknown" otherwise.
std::string_view oidName(uint32_t oid);

// ndisStatusName()
//
// The name of a WiMAX or media status indication, "unknown" otherwise.
std::string_view ndisStatusName(uint32_t status);

}  // namespace wmx::protocol::oid
