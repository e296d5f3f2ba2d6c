// The general, Ethernet and power-management OIDs the adapter answers itself.

#include <cstring>
#include <string>
#include <vector>

#include "drivers/usbnic/miniport.h"

namespace wmx::usbnic {

using namespace wmx::drivers;

namespace {

constexpr uint32_t OID_GEN_SUPPORTED_LIST = 0x00010101;
constexpr uint32_t OID_GEN_HARDWARE_STATUS = 0x00010102;
constexpr uint32_t OID_GEN_MAXIMUM_LOOKAHEAD = 0x00010105;
constexpr uint32_t OID_GEN_MAXIMUM_FRAME_SIZE = 0x00010106;
constexpr uint32_t OID_GEN_LINK_SPEED = 0x00010107;
constexpr uint32_t OID_GEN_RECEIVE_BUFFER_SPACE = 0x00010109;
constexpr uint32_t OID_GEN_VENDOR_DESCRIPTION = 0x0001010D;
constexpr uint32_t OID_GEN_CURRENT_PACKET_FILTER = 0x0001010E;
constexpr uint32_t OID_GEN_CURRENT_LOOKAHEAD = 0x0001010F;
constexpr uint32_t OID_GEN_MAXIMUM_TOTAL_SIZE = 0x00010111;
constexpr uint32_t OID_GEN_PROTOCOL_OPTIONS = 0x00010112;
constexpr uint32_t OID_GEN_MAC_OPTIONS = 0x00010113;
constexpr uint32_t OID_GEN_MEDIA_CONNECT_STATUS = 0x00010114;
constexpr uint32_t OID_GEN_MAXIMUM_SEND_PACKETS = 0x00010115;
constexpr uint32_t OID_GEN_VENDOR_DRIVER_VERSION = 0x00010116;
constexpr uint32_t OID_GEN_SUPPORTED_GUIDS = 0x00010117;
constexpr uint32_t OID_GEN_NETWORK_LAYER_ADDRESSES = 0x00010118;
constexpr uint32_t OID_GEN_TRANSPORT_HEADER_OFFSET = 0x00010119;
constexpr uint32_t OID_GEN_XMIT_OK = 0x00020101;
constexpr uint32_t OID_GEN_RCV_OK = 0x00020102;
constexpr uint32_t OID_GEN_XMIT_ERROR = 0x00020103;
constexpr uint32_t OID_GEN_RCV_ERROR = 0x00020104;
constexpr uint32_t OID_GEN_RCV_NO_BUFFER = 0x00020105;
constexpr uint32_t OID_802_3_PERMANENT_ADDRESS = 0x01010101;
constexpr uint32_t OID_802_3_CURRENT_ADDRESS = 0x01010102;
constexpr uint32_t OID_802_3_MULTICAST_LIST = 0x01010103;
constexpr uint32_t OID_802_3_MAXIMUM_LIST_SIZE = 0x01010104;
constexpr uint32_t OID_PNP_CAPABILITIES = 0xFD010100;
constexpr uint32_t OID_PNP_SET_POWER = 0xFD010101;
constexpr uint32_t OID_PNP_QUERY_POWER = 0xFD010102;

struct NotImplemented {
  uint32_t oid;
  const char* name;
};

constexpr NotImplemented kQueryNotImplemented[] = {
    {0x00010103, "OID_GEN_MEDIA_SUPPORTED"},       {0x00010104, "OID_GEN_MEDIA_IN_USE"},
    {0x00010108, "OID_GEN_TRANSMIT_BUFFER_SPACE"}, {0x0001010A, "OID_GEN_TRANSMIT_BLOCK_SIZE"},
    {0x0001010B, "OID_GEN_RECEIVE_BLOCK_SIZE"},    {0x0001010C, "OID_GEN_VENDOR_ID"},
    {0x0001010F, "OID_GEN_CURRENT_LOOKAHEAD"},     {0x00010110, "OID_GEN_DRIVER_VERSION"},
    {0x01010103, "OID_802_3_MULTICAST_LIST"},      {0x01020101, "OID_802_3_RCV_ERROR_ALIGNMENT"},
    {0x01020102, "OID_802_3_XMIT_ONE_COLLISION"},  {0x01020103, "OID_802_3_XMIT_MORE_COLLISIONS"},
    {0xFD010105, "OID_PNP_WAKE_UP_PATTERN_LIST"},  {0xFD010106, "OID_PNP_ENABLE_WAKE_UP"},
};

constexpr NotImplemented kSetNotImplemented[] = {
    {0x00010112, "OID_GEN_PROTOCOL_OPTIONS"},
    {0xFD010103, "OID_PNP_ADD_WAKE_UP_PATTERN"},
    {0xFD010104, "OID_PNP_REMOVE_WAKE_UP_PATTERN"},
    {0xFD010106, "OID_PNP_ENABLE_WAKE_UP"},
};

std::vector<uint32_t> supportedList() {
  std::vector<uint32_t> list;
  auto range = [&](uint32_t first, uint32_t last) {
    for (uint32_t oid = first; oid <= last; ++oid) list.push_back(oid);
  };
  range(0x00010101, 0x0001010D);
  list.push_back(0x00010116);
  range(0x0001010E, 0x00010115);
  range(0x00010117, 0x00010119);
  range(0x00020101, 0x00020105);
  range(0x01010101, 0x01010104);
  range(0x01020101, 0x01020103);
  for (uint32_t oid : {0xFD010103u, 0xFD010100u, 0xFD010106u, 0xFD010102u, 0xFD010104u, 0xFD010101u,
                       0xFD010105u}) {
    list.push_back(oid);
  }
  range(0x11010101, 0x11010106);
  range(0x11010201, 0x11010205);
  for (uint32_t oid : {0x11010107u, 0x11010108u, 0x11010206u}) list.push_back(oid);
  range(0x11010109, 0x1101010C);
  for (uint32_t oid : {0x1102010Du, 0x1101010Eu, 0x1101010Fu, 0x11010110u, 0x11020111u, 0x110201F0u,
                       0x110101F1u}) {
    list.push_back(oid);
  }
  return list;
}

bool isWimaxOid(uint32_t oid) { return (oid >> 16) == 0x1101 || (oid >> 16) == 0x1102; }

const char* findName(std::span<const NotImplemented> table, uint32_t oid) {
  for (const auto& entry : table) {
    if (entry.oid == oid) return entry.name;
  }
  return nullptr;
}

uint32_t readU32(std::span<const uint8_t> buffer) {
  uint32_t value;
  std::memcpy(&value, buffer.data(), 4);
  return value;
}

NtStatus Enter_Suspend_Mode(Adapter* adapter) {
  const uint8_t radio_off[] = {CMD_EVT_RADIO_OFF >> 8, CMD_EVT_RADIO_OFF & 0xFF, 0, 0};
  NtStatus status = SendCmd(adapter->transport.get(), radio_off);
  if (status == STATUS_INSUFFICIENT_RESOURCES) {
    adapter->env.log.print(1, "Enter_Suspend_Mode - fail to alloc buffer[%08x]\n", status);
    return status;
  }
  ProcessIndLinkStatus(adapter, kMediaDisconnected, 0);
  adapter->radio_state = 1;
  uint32_t radio_state = 1;
  IndicateStatus(adapter, NDIS_STATUS_WIMAX_RADIO_STATE_CHANGE_INDICATION,
                 std::span(reinterpret_cast<const uint8_t*>(&radio_state), 4));
  return isSuccess(status) ? NDIS_STATUS_SUCCESS : status;
}

}  // namespace

NtStatus WiMax_QueryInformation(Adapter* adapter, uint32_t oid, std::span<uint8_t> buffer,
                                uint32_t* bytes_written, uint32_t* bytes_needed) {
  DriverLog& log = adapter->env.log;
  *bytes_written = 0;
  *bytes_needed = 0;
  if (!adapter->lower_ready) {
    log.print(1, "lower is not ready in QueryInfo [0x%x]", oid);
    return NDIS_STATUS_NOT_SUPPORTED;
  }
  if (isWimaxOid(oid)) {
    return adapter->parts.query(*adapter, oid, buffer, bytes_written, bytes_needed);
  }
  if (const char* name = findName(kQueryNotImplemented, oid)) {
    log.print(1, " Query %s is Not implemented", name);
    return NDIS_STATUS_NOT_SUPPORTED;
  }

  std::vector<uint8_t> answer;
  auto u32 = [&answer](uint32_t value) {
    answer.resize(4);
    std::memcpy(answer.data(), &value, 4);
  };
  NtStatus status = NDIS_STATUS_SUCCESS;
  switch (oid) {
    case OID_GEN_SUPPORTED_LIST: {
      auto list = supportedList();
      answer.resize(list.size() * 4);
      std::memcpy(answer.data(), list.data(), answer.size());
      break;
    }
    case OID_GEN_HARDWARE_STATUS:
      // A running adapter is ready; one still being built reports initializing.
      u32(adapter->init_state >= kInitRunning ? 0 : 1);
      break;
    case OID_GEN_MAXIMUM_LOOKAHEAD:
    case OID_GEN_MAXIMUM_FRAME_SIZE:
      u32(1400);
      break;
    case OID_GEN_LINK_SPEED:
      u32(adapter->media_state == kMediaConnected ? 1000000 : 0);
      break;
    case OID_GEN_RECEIVE_BUFFER_SPACE:
      u32(819200);
      break;
    case OID_GEN_VENDOR_DESCRIPTION: {
      const char text[] = "USB WiMax Adapter.";
      answer.assign(20, 0);
      std::memcpy(answer.data(), text, sizeof(text) - 1);
      break;
    }
    case OID_GEN_CURRENT_PACKET_FILTER:
      u32(adapter->packet_filter);
      break;
    case OID_GEN_MAXIMUM_TOTAL_SIZE:
      u32(1600);
      break;
    case OID_GEN_MAC_OPTIONS:
      u32(13);
      break;
    case OID_GEN_MEDIA_CONNECT_STATUS:
      u32(adapter->media_state);
      break;
    case OID_GEN_MAXIMUM_SEND_PACKETS:
      u32(16);
      break;
    case OID_GEN_VENDOR_DRIVER_VERSION:
      answer = {0x01, 0x00, 0x01, 0x01};
      break;
    case OID_GEN_SUPPORTED_GUIDS:
      log.print(1, " Query for OID_GEN_SUPPORTED_GUIDS: No Additional GUIDS");
      return NDIS_STATUS_NOT_SUPPORTED;
    case OID_GEN_XMIT_OK:
      u32(adapter->frames_sent);
      break;
    case OID_GEN_RCV_OK:
      u32(adapter->frames_received);
      break;
    case OID_GEN_XMIT_ERROR:
      u32(adapter->send_errors);
      break;
    case OID_GEN_RCV_ERROR:
      u32(adapter->receive_errors);
      break;
    case OID_GEN_RCV_NO_BUFFER:
      u32(adapter->receive_no_buffer);
      break;
    case OID_802_3_PERMANENT_ADDRESS:
    case OID_802_3_CURRENT_ADDRESS: {
      std::lock_guard guard(adapter->mac_lock);
      answer.assign(adapter->mac_address.begin(), adapter->mac_address.end());
      break;
    }
    case OID_802_3_MAXIMUM_LIST_SIZE:
      u32(16);
      break;
    case OID_PNP_CAPABILITIES:
      // Flags, then the magic-packet, pattern and link-change wake-up minimums: no wake-up.
      answer.assign(16, 0);
      break;
    case OID_PNP_QUERY_POWER: {
      if (buffer.size() < 4) {
        *bytes_needed = 4;
        return NDIS_STATUS_INVALID_LENGTH;
      }
      uint32_t state = readU32(buffer);
      if (state == kPowerD3) status = Enter_Suspend_Mode(adapter);
      adapter->power_management = true;
      SetLowerPowerState(adapter->transport.get(), state);
      log.print(2, " Query OID_PNP_QUERY_POWER %d", state);
      *bytes_written = 4;
      return status;
    }
    default:
      log.print(1, " Unknown Query OID 0x%08X", oid);
      return NDIS_STATUS_INVALID_OID;
  }
  if (buffer.size() < answer.size()) {
    *bytes_needed = static_cast<uint32_t>(answer.size());
    return NDIS_STATUS_INVALID_LENGTH;
  }
  std::memcpy(buffer.data(), answer.data(), answer.size());
  *bytes_written = static_cast<uint32_t>(answer.size());
  if (oid == OID_GEN_SUPPORTED_LIST) adapter->init_state = kInitComplete;
  return status;
}

NtStatus WiMax_SetInformation(Adapter* adapter, uint32_t oid, std::span<const uint8_t> buffer,
                              uint32_t* bytes_read, uint32_t* bytes_needed) {
  DriverLog& log = adapter->env.log;
  *bytes_read = 0;
  *bytes_needed = 0;
  if (!adapter->lower_ready) {
    log.print(1, " lower is not ready in SetInfo [0x%x]", oid);
    return NDIS_STATUS_NOT_SUPPORTED;
  }
  if (isWimaxOid(oid)) return adapter->parts.set(*adapter, oid, buffer, bytes_read, bytes_needed);
  if (const char* name = findName(kSetNotImplemented, oid)) {
    log.print(1, " Set %s is Not implemented", name);
    return NDIS_STATUS_NOT_SUPPORTED;
  }
  auto need4 = [&]() {
    if (buffer.size() >= 4) return true;
    *bytes_needed = 4;
    return false;
  };
  switch (oid) {
    case OID_GEN_CURRENT_PACKET_FILTER: {
      if (!need4()) return NDIS_STATUS_INVALID_LENGTH;
      uint32_t filter = readU32(buffer);
      adapter->packet_filter = filter;
      log.print(2, " Set for OID_GEN_CURRENT_PACKET_FILTER");
      const char* names[] = {"DIRECTED",  "MULTICAST",      "ALL_MULTICAST",
                             "BROADCAST", "SOURCE_ROUTING", "PROMISCUOUS",
                             "ALL_LOCAL", "FUNCTIONAL",     "MAC_FRAME"};
      // NDIS_PACKET_TYPE_* bits: 0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x80, 0x4000, 0x8000.
      const uint32_t bits[] = {0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x80, 0x4000, 0x8000};
      for (size_t i = 0; i < std::size(bits); ++i) {
        if (filter & bits[i]) log.print(2, "%s", names[i]);
      }
      *bytes_read = 4;
      return NDIS_STATUS_SUCCESS;
    }
    case OID_GEN_CURRENT_LOOKAHEAD:
      if (!need4()) return NDIS_STATUS_INVALID_LENGTH;
      log.print(2, " Set for OID_GEN_CURRENT_LOOKAHEAD: Val=%d", readU32(buffer));
      *bytes_read = 4;
      return NDIS_STATUS_SUCCESS;
    case OID_GEN_NETWORK_LAYER_ADDRESSES: {
      // NETWORK_ADDRESS_LIST: count (4), type (2), then {length (2), type (2), bytes}; walked
      // only as far as the buffer holds.
      size_t offset = 8;
      while (offset + 4 <= buffer.size()) {
        uint16_t length = static_cast<uint16_t>(buffer[offset] | (buffer[offset + 1] << 8));
        uint16_t type = static_cast<uint16_t>(buffer[offset + 2] | (buffer[offset + 3] << 8));
        log.print(2, "%s", type == 2 ? "TcpIp" : type == 7 ? "NetBIOS" : "Default");
        offset += 4 + length;
      }
      *bytes_read = static_cast<uint32_t>(buffer.size());
      return NDIS_STATUS_SUCCESS;
    }
    case OID_GEN_TRANSPORT_HEADER_OFFSET: {
      if (!need4()) return NDIS_STATUS_INVALID_LENGTH;
      uint16_t type = static_cast<uint16_t>(buffer[0] | (buffer[1] << 8));
      uint16_t offset = static_cast<uint16_t>(buffer[2] | (buffer[3] << 8));
      log.print(2, " Set for OID_GEN_TRANSPORT_HEADER_OFFSET: type=%d, ofs=%d", type, offset);
      *bytes_read = 4;
      return NDIS_STATUS_SUCCESS;
    }
    case OID_802_3_MULTICAST_LIST:
      log.print(1, " Set OID_802_3_MULTICAST_LIST: Cnt=%d, but not implemented!!!",
                static_cast<int>(buffer.size() / 6));
      *bytes_read = static_cast<uint32_t>(buffer.size());
      return NDIS_STATUS_SUCCESS;
    case OID_PNP_SET_POWER: {
      if (!need4()) return NDIS_STATUS_INVALID_LENGTH;
      uint32_t state = readU32(buffer);
      SetLowerPowerState(adapter->transport.get(), state);
      if (state == kPowerD0) adapter->power_management = false;
      if (state == kPowerD3) adapter->power_management = true;
      *bytes_read = 4;
      return NDIS_STATUS_SUCCESS;
    }
    default:
      log.print(1, " Unknown Set OID 0x%08X", oid);
      return NDIS_STATUS_INVALID_OID;
  }
}

}  // namespace wmx::usbnic
