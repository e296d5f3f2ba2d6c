/*
 * Implements each device operation on a modem the service knows by handle, and converts the
 * service's byte answers into the Common API's records. Most operations first check through
 * requireOpen that the handle is open. Those that depend on the modem's state then ask the service
 * for its two machine states, and refuse in any state they do not accept before sending their own
 * request. Answers are read at fixed byte offsets with small big- and little-endian helpers. List
 * answers go through fillList, which uses the capacity-in, count-out convention. The SdkContext is
 * the only shared state, and every call goes through it to the service.
 */
#include "sdk/capi.h"

#include <cstdio>
#include <cstring>
#include <optional>

#include "protocol/ipc/ipc_items.h"
#include "sdk/sdk_log.h"
#include "sdk/text.h"

namespace wmx::sdk {

using namespace protocol::ipc;

namespace {

// Short names for the three return codes these functions use most; other WIMAX_API_RET values are
// written out where they occur.
constexpr WIMAX_API_RET kOk = WIMAX_API_RET_SUCCESS;
constexpr WIMAX_API_RET kFail = WIMAX_API_RET_FAILED;
constexpr WIMAX_API_RET kTooSmall = WIMAX_API_RET_BUFFER_SIZE_TOO_SMALL;

// The service's two machine states for one modem. The connection state only matters while the main
// state is M_CONNECTING.
struct Fsm {
  uint32_t main_state;
  uint32_t conn_state;
};

// Open is decided by the context's own table, so an unopened handle fails here without any request
// reaching the service.
bool requireOpen(SdkContext& ctx, uint16_t handle, const char* name) {
  if (ctx.isOpen(handle)) return true;
  SDK_Log("[%s]request device[%d] is not opened\n", name, handle);
  return false;
}

// The service's machine states of the modem, asked fresh for every operation that depends on
// them.
std::optional<Fsm> IPC_ReqGetOpenDevFSM(SdkContext& ctx, uint16_t handle, const char* name) {
  // The answer must hold at least two values: the first is the main state and the second the
  // connection state. Anything shorter, or no answer at all, is reported as a failure under the
  // caller's name.
  auto data = ctx.IPC_ReqGetInformation(handle, IPC_INFORM_FSM_STATE, "IPC_ReqGetOpenDevFSM");
  if (!data || data->size() < 2) {
    SDK_Log("[%s]IPC_ReqGetOpenDevFSM fail \n", name);
    return std::nullopt;
  }
  return Fsm{(*data)[0], (*data)[1]};
}

std::string dotted(std::span<const uint8_t> d, size_t at) {
  char text[32];
  snprintf(text, sizeof text, "%d.%d.%d.%d", d[at], d[at + 1], d[at + 2], d[at + 3]);
  return text;
}

// Reads the byte as signed before widening, so 0x05 gives 5 and 0xFF gives 0xFFFFFFFF rather than
// 255.
uint32_t signExtend(uint8_t value) {
  return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(value)));
}

// Big-endian 24-bit value: bytes 0x00,0x02,0x03 give 0x000203.
uint32_t be24(std::span<const uint8_t> d, size_t at) {
  return static_cast<uint32_t>(d[at]) << 16 | static_cast<uint32_t>(d[at + 1]) << 8 | d[at + 2];
}

// Little-endian 64-bit value. The loop starts at the highest byte and shifts it up, so bytes E8 03
// 00 00 00 00 00 00 give 1000.
uint64_t le64(std::span<const uint8_t> d, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | d[at + i];
  return v;
}

// Little-endian 16-bit value: bytes 0x02,0x01 give 0x0102, which is 258.
uint16_t le16(std::span<const uint8_t> d, size_t at) {
  return static_cast<uint16_t>(d[at] | d[at + 1] << 8);
}

// A view of `size` bytes at `at`. It copies nothing, so it is only valid while the answer's vector
// lives.
std::span<const uint8_t> field(std::span<const uint8_t> d, size_t at, size_t size) {
  return d.subspan(at, size);
}

// A list answer of `entry_size`-byte entries into an array of `*count` records.
template <typename Record, typename Fill>
WIMAX_API_RET fillList(const std::vector<uint8_t>& data, size_t entry_size, Record* list,
                       uint32_t* count, const char* name, Fill fill) {
  // A partial trailing entry is ignored.
  size_t entries = data.size() / entry_size;
  // Example: 3 entries and a capacity of 2 log the shortfall, set `*count` to 3 and return
  // kTooSmall with the array untouched. Callers reject a zero capacity themselves, before asking.
  if (*count < entries) {
    SDK_Log("[%s]pArrayLength[%u] is too small [%zu]\n", name, *count, entries);
    *count = static_cast<uint32_t>(entries);
    return kTooSmall;
  }
  for (size_t i = 0; i < entries; ++i) {
    // Each record is zeroed before `fill` runs, so fields the lambda does not set read as zero.
    // `fill` also receives the entry's index.
    std::memset(&list[i], 0, sizeof(Record));
    fill(list[i], std::span(data).subspan(i * entry_size, entry_size), i);
  }
  *count = static_cast<uint32_t>(entries);
  return kOk;
}

}  // namespace

// WMX_FILE_VERSION is a build-time macro; the same text is appended to the software version in
// CAPI_GetDeviceInformation.
const char* SdkVersion() { return WMX_FILE_VERSION; }

WIMAX_API_RET CAPI_GetListDevice(SdkContext& ctx, HwDeviceId* list, uint32_t* count) {
  // Unlike the other list calls, a bad argument here also resets `*count` to 0 when the pointer
  // exists.
  if (count == nullptr || *count == 0 || list == nullptr) {
    SDK_Log("[CAPI_GetListDevice]Invalid arguments\n");
    if (count != nullptr) *count = 0;
    return kFail;
  }
  // Served from the context's own device list, with no request to the service.
  auto devices = ctx.deviceList();
  if (*count < devices.size()) {
    SDK_Log("[CAPI_GetListDevice] HwDeviceIdListSize[%u] is too small. [%zu] is required.\n",
            *count, devices.size());
    *count = static_cast<uint32_t>(devices.size());
    return kTooSmall;
  }
  for (size_t i = 0; i < devices.size(); ++i) {
    std::memset(&list[i], 0, sizeof(HwDeviceId));
    // Every record is zeroed and then filled, so the name stays terminated within its 256 UTF-16
    // units and deviceType always reads 0.
    list[i].structureSize = sizeof(HwDeviceId);
    list[i].deviceIndex = devices[i].device_index;
    toUtf16(devices[i].name, list[i].deviceName, 256);
    list[i].deviceType = 0;
  }
  *count = static_cast<uint32_t>(devices.size());
  return kOk;
}

WIMAX_API_RET CAPI_WiMaxDeviceOpen(SdkContext& ctx, uint8_t device_index) {
  // The index is translated to the service's handle through the context's device list; an index it
  // does not know yields kInvalidDeviceHandle.
  uint16_t handle = ctx.SDK_FindWiMaxDevListHandleByDevIdx(device_index);
  if (handle == kInvalidDeviceHandle) {
    SDK_Log("[CAPI_WiMaxDeviceOpen]Invalid device handle\n");
    return kFail;
  }
  // Opening twice is not an error: the second call succeeds without another request.
  if (ctx.isOpen(handle)) {
    SDK_Log("[CAPI_WiMaxDeviceOpen]request device[%d] is already opened\n", handle);
    return kOk;
  }
  return ctx.IPC_ReqDeviceOpen(handle) ? kOk : kFail;
}

WIMAX_API_RET CAPI_WiMaxDeviceClose(SdkContext& ctx, uint8_t device_index) {
  // There is no open check here; whether closing an unopened handle succeeds is up to
  // IPC_ReqDeviceClose.
  uint16_t handle = ctx.SDK_FindWiMaxDevListHandleByDevIdx(device_index);
  if (handle == kInvalidDeviceHandle) {
    SDK_Log("[CAPI_WiMaxDeviceClose]Invalid device handle\n");
    return kFail;
  }
  return ctx.IPC_ReqDeviceClose(handle) ? kOk : kFail;
}

WIMAX_API_RET CAPI_CmdControlPowerManagement(SdkContext& ctx, uint16_t handle, uint32_t state) {
  const char* name = "CAPI_CmdControlPowerManagement";
  if (!requireOpen(ctx, handle, name)) return kFail;
  auto fsm = IPC_ReqGetOpenDevFSM(ctx, handle, name);
  if (!fsm) return kFail;
  uint16_t request = 0;
  // Every main state up to and including M_OPEN_HW_OFF refuses power control.
  if (fsm->main_state <= M_OPEN_HW_OFF) {
    SDK_Log("[CAPI_CmdControlPowerManagement] Not available main fsm state [%u]\n",
            fsm->main_state);
    return kFail;
  }
  // From M_OPEN_OFF only RF_ON sends a request (power on). From any later state only RF_OFF sends
  // one (power off).
  if (fsm->main_state == M_OPEN_OFF) {
    if (state == WIMAX_API_RF_ON) request = IPC_REQ_POWER_ON;
  } else if (state == WIMAX_API_RF_OFF) {
    request = IPC_REQ_POWER_OFF;
  }
  // Asking for the state the radio is already in succeeds without a request.
  if (request == 0) return kOk;
  // The request carries no payload, only the handle.
  if (!ctx.IPC_ReqSimple(request, handle, "IPC_ReqPowerControl")) {
    SDK_Log("[CAPI_CmdControlPowerManagement] Fail NIC_SetRFState\n");
    return kFail;
  }
  return kOk;
}

WIMAX_API_RET CAPI_CmdResetWimaxDevice(SdkContext& ctx, uint16_t handle) {
  if (!requireOpen(ctx, handle, "CAPI_CmdResetWimaxDevice")) return kFail;
  // The outcome is only logged: the modem restarts either way.
  ctx.IPC_ReqSimple(IPC_REQ_RESET, handle, "IPC_ReqReset");
  return kOk;
}

WIMAX_API_RET CAPI_CmdConnectToNetwork(SdkContext& ctx, uint16_t handle,
                                       const WIMAX_API_WCHAR* nsp_name, uint32_t profile_id) {
  const char* name = "CAPI_CmdConnectToNetwork";
  if (!requireOpen(ctx, handle, name)) return kFail;
  auto fsm = IPC_ReqGetOpenDevFSM(ctx, handle, name);
  if (!fsm) return kFail;
  // Only M_OPEN_ON is accepted. The tests also check that connecting, connected and radio-off
  // states fail without sending IPC_REQ_CONNECT.
  if (fsm->main_state != M_OPEN_ON) {
    SDK_Log("[CAPI_CmdConnectToNetwork] Invalid main state [%u]\n", fsm->main_state);
    return kFail;
  }
  ConnectParams params;
  params.subscription = profile_id;
  // The wide name is read for up to 256 units and cut to 128 bytes of UTF-8; a 200-character name
  // reaches the service as 128 characters.
  params.nsp_name = fromUtf16(nsp_name, 256, 128);
  SDK_Log("[CAPI_CmdConnectToNetwork]Try to connect to [%s]\n", params.nsp_name.c_str());
  auto bytes = encodeConnectParams(params);
  // Success means the service accepted the request. Progress and the final result arrive later as
  // callbacks.
  return ctx.IPC_ReqSimple(IPC_REQ_CONNECT, handle, "IPC_ReqConnectToNetwork", bytes) ? kOk : kFail;
}

WIMAX_API_RET CAPI_CmdDisconnectFromNetwork(SdkContext& ctx, uint16_t handle) {
  const char* name = "CAPI_CmdDisconnectFromNetwork";
  if (!requireOpen(ctx, handle, name)) return kFail;
  auto fsm = IPC_ReqGetOpenDevFSM(ctx, handle, name);
  if (!fsm) return kFail;
  // Disconnecting is allowed both while the connection is still being set up and once it is
  // established.
  if (fsm->main_state != M_CONNECTING && fsm->main_state != M_CONNECTED) {
    SDK_Log("[CAPI_CmdDisconnectFromNetwork] Invalid main state [%u]\n", fsm->main_state);
    return kFail;
  }
  return ctx.IPC_ReqSimple(IPC_REQ_DISCONNECT, handle, "IPC_ReqDisConnectToNetwork") ? kOk : kFail;
}

// Both scan kinds share one request, told apart by a single payload byte holding `type`. No state
// check is made.
static WIMAX_API_RET scan(SdkContext& ctx, uint16_t handle, uint8_t type, const char* name) {
  if (!requireOpen(ctx, handle, name)) return kFail;
  uint8_t params[] = {type};
  return ctx.IPC_ReqSimple(IPC_REQ_SCAN, handle, "IPC_ReqScan", params) ? kOk : kFail;
}

WIMAX_API_RET CAPI_CmdNetworkSearchWideScan(SdkContext& ctx, uint16_t handle) {
  return scan(ctx, handle, IPC_SCAN_WIDE, "CAPI_CmdNetworkSearchWideScan");
}

WIMAX_API_RET CAPI_NetworkSearchSubscriptionScan(SdkContext& ctx, uint16_t handle) {
  return scan(ctx, handle, IPC_SCAN_SUBSCRIPTION, "CAPI_NetworkSearchSubscriptionScan");
}

WIMAX_API_RET CAPI_CmdScanCancel(SdkContext& ctx, uint16_t handle) {
  if (!requireOpen(ctx, handle, "CAPI_CmdScanCancel")) return kFail;
  return ctx.IPC_ReqSimple(IPC_REQ_SCAN_CANCEL, handle, "IPC_ReqCmdScanCancel") ? kOk : kFail;
}

WIMAX_API_RET CAPI_GetNetworkList(SdkContext& ctx, uint16_t handle, NspInfo* list,
                                  uint32_t* count) {
  const char* name = "CAPI_GetNetworkList";
  if (!requireOpen(ctx, handle, name)) return kFail;
  // Here the open check comes before the argument check, while the roaming and profile lists check
  // arguments first; either way the result is kFail.
  if (count == nullptr || *count == 0 || list == nullptr) {
    SDK_Log("[CAPI_GetNetworkList]Invalid parameter\n");
    return kFail;
  }
  auto data = ctx.IPC_ReqGetInformation(handle, IPC_INFORM_NETWORK_LIST, "IPC_ReqNetworkList");
  if (!data) return kFail;
  // Each entry holds a 24-bit NSP id at 0, RSSI at 3, CINR at 4, a signed network type at 5 and a
  // 129-byte name field starting at 6.
  return fillList(*data, kVisibleNetworkEntrySize, list, count, name,
                  [](NspInfo& r, std::span<const uint8_t> e, size_t) {
                    r.structureSize = sizeof(NspInfo);
                    r.NSPid = be24(e, 0);
                    r.RSSI = e[3];
                    r.CINR = e[4];
                    r.networkType = signExtend(e[5]);
                    toUtf16(fieldText(field(e, 6, 129)), r.NSPName, 130);
                  });
}

WIMAX_API_RET CAPI_GetRoamingList(SdkContext& ctx, uint16_t handle, RoamingInfo* list,
                                  uint32_t* count) {
  const char* name = "CAPI_GetRoamingList";
  if (count == nullptr || *count == 0 || list == nullptr) {
    SDK_Log("[CAPI_GetRoamingList]Invalid arguments\n");
    return kFail;
  }
  if (!requireOpen(ctx, handle, name)) return kFail;
  auto data = ctx.IPC_ReqGetInformation(handle, IPC_INFORM_ROAMING_PARTNERS, "IPC_ReqRoamingList");
  if (!data) return kFail;
  return fillList(*data, kRoamingEntrySize, list, count, name,
                  [](RoamingInfo& r, std::span<const uint8_t> e, size_t i) {
                    r.structureSize = sizeof(RoamingInfo);
                    // Every partner is reported with roamingType 1 and its position in the answer
                    // as index. Only the first three bytes of an entry, the big-endian NSP id, are
                    // read.
                    r.roamingType = 1;
                    r.index = static_cast<uint32_t>(i);
                    r.nspId = be24(e, 0);
                  });
}

WIMAX_API_RET CAPI_GetSelectProfileList(SdkContext& ctx, uint16_t handle, PROFILE_INFO* list,
                                        uint32_t* count) {
  const char* name = "CAPI_GetSelectProfileList";
  if (count == nullptr || *count == 0 || list == nullptr) {
    SDK_Log("[CAPI_GetSelectProfileList]Invalid arguments\n");
    return kFail;
  }
  if (!requireOpen(ctx, handle, name)) return kFail;
  auto data = ctx.IPC_ReqGetInformation(handle, IPC_INFORM_SUBSCRIPTION_LIST, "IPC_ReqProfileList");
  if (!data) return kFail;
  return fillList(*data, kSubscriptionEntrySize, list, count, name,
                  [](PROFILE_INFO& r, std::span<const uint8_t> e, size_t) {
                    r.structureSize = sizeof(PROFILE_INFO);
                    // The first four bytes are copied raw in host order, while
                    // CAPI_SetSelectProfile sends the id back through encodeBe32. The tests rely
                    // on this round trip returning the entry's number in the last byte sent.
                    std::memcpy(&r.profileID, e.data(), 4);
                    // The profile name follows the 4-byte id as a 129-byte field.
                    toUtf16(fieldText(field(e, 4, 129)), r.profileName, 130);
                  });
}

WIMAX_API_RET CAPI_SetSelectProfile(SdkContext& ctx, uint16_t handle, uint32_t profile_id) {
  if (!requireOpen(ctx, handle, "CAPI_SetSelectProfile")) return kFail;
  // The id goes out as four big-endian bytes. An id the service does not know fails there, not
  // here.
  return ctx.IPC_ReqSetInformation(handle, IPC_SET_SELECT_PROFILE, encodeBe32(profile_id),
                                   "IPC_ReqSetSelectProfile")
             ? kOk
             : kFail;
}

WIMAX_API_RET CAPI_GetLinkStatus(SdkContext& ctx, uint16_t handle, LinkStatusInfo* out) {
  const char* name = "CAPI_GetLinkStatus";
  if (!requireOpen(ctx, handle, name) || out == nullptr) return kFail;
  auto fsm = IPC_ReqGetOpenDevFSM(ctx, handle, name);
  if (!fsm) return kFail;
  // Outside connecting or connected, the link-status request is never sent.
  if (fsm->main_state != M_CONNECTING && fsm->main_state != M_CONNECTED) {
    SDK_Log("[CAPI_GetLinkStatus] Invalid main state [%u]\n", fsm->main_state);
    return kFail;
  }
  auto data = ctx.IPC_ReqGetInformation(handle, IPC_INFORM_LINK_STATUS, "IPC_ReqLinkStatus");
  // The size check comes before the memset, so a short answer leaves the caller's record exactly
  // as it was.
  if (!data || data->size() < kLinkStatusSize) return kFail;
  const auto& d = *data;
  std::memset(out, 0, sizeof *out);
  out->structureSize = sizeof(LinkStatusInfo);
  // Layout: frequency as raw 4 bytes at 0, RSSI at 4, CINR at 5, transmit power at 6, and a 6-byte
  // base-station id at 7 to 12.
  std::memcpy(&out->centerFrequency, d.data(), 4);
  out->RSSI = d[4];
  out->CINR = d[5];
  out->txPWR = d[6];
  std::memcpy(out->bsId, d.data() + 7, 6);
  return kOk;
}

WIMAX_API_RET CAPI_GetDeviceInformation(SdkContext& ctx, uint16_t handle, DeviceInfo* out) {
  const char* name = "CAPI_GetDeviceInformation";
  if (!requireOpen(ctx, handle, name) || out == nullptr) return kFail;
  auto fsm = IPC_ReqGetOpenDevFSM(ctx, handle, name);
  if (!fsm) return kFail;
  // Every state except M_INIT may read device information.
  if (fsm->main_state == M_INIT) {
    SDK_Log("[CAPI_GetDeviceInformation] Invalid main state [%u]\n", fsm->main_state);
    return kFail;
  }
  auto data =
      ctx.IPC_ReqGetInformation(handle, IPC_INFORM_DEVICE_INFORM, "IPC_ReqDeviceInformation");
  // The last field read is the MAC address at 96 to 101, so at least 96 + 6 = 102 bytes are
  // needed.
  constexpr size_t kDeviceInformSize = 102;
  if (!data || data->size() < kDeviceInformSize) {
    SDK_Log("[%s] short answer\n", name);
    return kFail;
  }
  std::span<const uint8_t> d = *data;
  out->structureSize = sizeof(DeviceInfo);
  // Hardware, ASIC and RF versions are dotted quads at offsets 0, 16 and 32 respectively.
  toUtf16(dotted(d, 0), out->hwVersion.version, 256);
  char sw[512];
  // Firmware is two dotted quads from bytes 48 to 55 and the driver one quad at 64. The service's
  // version is four little-endian 16-bit parts at 80 to 87, and the SDK's own version text ends
  // the string.
  snprintf(sw, sizeof sw,
           "FW(%d.%d.%d.%d : %d.%d.%d.%d), Driver(%d.%d.%d.%d), ServiceD(%d.%d.%d.%d), SDK(%s)",
           d[48], d[49], d[50], d[51], d[52], d[53], d[54], d[55], d[64], d[65], d[66], d[67],
           le16(d, 80), le16(d, 82), le16(d, 84), le16(d, 86), SdkVersion());
  toUtf16(sw, out->swVersion.version, 256);
  toUtf16(dotted(d, 32), out->rfVersion.version, 256);
  toUtf16(dotted(d, 16), out->asicVersion.version, 256);
  out->hwVersion.structureSize = out->swVersion.structureSize = out->rfVersion.structureSize =
      out->asicVersion.structureSize = 516;
  std::memcpy(out->macAddress, d.data() + 96, 6);
  toUtf16("Zelk Semiconductor", out->vendorName, 256);
  out->vendorSpecificInforIncl = 0;
  return kOk;
}

WIMAX_API_RET CAPI_GetConnectedNSP(SdkContext& ctx, uint16_t handle, ::ConnectedNspInfo* out) {
  const char* name = "CAPI_GetConnectedNSP";
  if (!requireOpen(ctx, handle, name) || out == nullptr) return kFail;
  auto fsm = IPC_ReqGetOpenDevFSM(ctx, handle, name);
  if (!fsm) return kFail;
  // This is the only check that reports a distinct code rather than kFail, so callers can tell
  // "not connected" apart from an error.
  if (fsm->main_state != M_CONNECTED) return WIMAX_API_RET_LINK_NOT_CONNECTED;
  auto data =
      ctx.IPC_ReqGetInformation(handle, IPC_INFORM_CONNECTED_NSP_INFORM, "IPC_ReqConnectedNSP");
  if (!data || data->size() < kConnectedNspInfoSize) return kFail;
  std::span<const uint8_t> d = *data;
  std::memset(out, 0, sizeof *out);
  out->structureSize = sizeof(::ConnectedNspInfo);
  // Offsets: the 24-bit id at 0, activated at 3, RSSI at 4, CINR at 5, signed network type at 6,
  // the name's 129-byte field at 7 and the realm's at 136, ending at byte 264.
  toUtf16(fieldText(field(d, 7, 129)), out->NSPName, 129);
  toUtf16(fieldText(field(d, 136, 129)), out->NSPRealm, 128);
  out->NSPid = be24(d, 0);
  // activated is sign-extended like the network type, so a byte of 0xFF reads as 0xFFFFFFFF.
  out->activated = signExtend(d[3]);
  out->RSSI = d[4];
  out->CINR = d[5];
  out->networkType = signExtend(d[6]);
  return kOk;
}

WIMAX_API_RET CAPI_GetStatistics(SdkContext& ctx, uint16_t handle, ConnectionStatistics* out) {
  const char* name = "CAPI_GetStatistics";
  if (!requireOpen(ctx, handle, name) || out == nullptr) return kFail;
  auto fsm = IPC_ReqGetOpenDevFSM(ctx, handle, name);
  if (!fsm) return kFail;
  if (fsm->main_state != M_CONNECTED) {
    SDK_Log("[CAPI_GetStatistics] Invalid main state [%u]\n", fsm->main_state);
    return kFail;
  }
  auto data = ctx.IPC_ReqGetInformation(handle, IPC_INFORM_STATISTICS, "IPC_ReqStatistics");
  // Only the answer's size is checked before writing; each counter is read from the first 8 bytes
  // of its own 64-byte slot.
  if (!data || data->size() < kStatisticsSize) return kFail;
  out->totalRxByte = le64(*data, 0);
  out->totalTxByte = le64(*data, 64);
  out->totalRxPackets = le64(*data, 128);
  out->totalTxPackets = le64(*data, 192);
  return kOk;
}

WIMAX_API_RET CAPI_GetIPInformation(SdkContext& ctx, uint16_t handle, IpInformation* out) {
  const char* name = "CAPI_GetIPInformation";
  if (!requireOpen(ctx, handle, name) || out == nullptr) return kFail;
  // Both requests are always sent, with no state check, and the call fails unless both answers
  // arrive and decode.
  auto address = ctx.IPC_ReqGetInformation(handle, IPC_INFORM_IP_ADDRESS, "IPC_ReqIpAddress");
  auto ip = address ? decodeIpAddressInform(*address) : std::nullopt;
  auto dns_data = ctx.IPC_ReqGetInformation(handle, IPC_INFORM_DNS, "IPC_ReqDnsInform");
  auto dns = dns_data ? decodeDnsInform(*dns_data) : std::nullopt;
  if (!ip || !dns) {
    SDK_Log("[%s] invalid answer\n", name);
    return kFail;
  }
  std::memset(out, 0, sizeof *out);
  out->structureSize = sizeof(IpInformation);
  // Writes the 32-bit value most significant byte first: 0xC0A80001 becomes C0 A8 00 01.
  auto put = [](uint8_t* to, uint32_t v) {
    for (int i = 0; i < 4; ++i) to[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  };
  put(out->ipAddress, ip->address);
  put(out->subnetMask, ip->mask);
  put(out->gateway, ip->gateway);
  out->leaseTime = ip->lease_seconds;
  out->leaseRemaining = ip->lease_remaining;
  put(out->dnsServer[0], dns->servers[0]);
  put(out->dnsServer[1], dns->servers[1]);
  // At most size-1 bytes are copied into the zeroed record, so the domain always stays terminated
  // and longer domains are cut.
  std::memcpy(out->domain, dns->domain.data(),
              std::min(dns->domain.size(), sizeof out->domain - 1));
  return kOk;
}

WIMAX_API_RET CAPI_GetDeviceStatus(SdkContext& ctx, uint16_t handle, uint32_t* status,
                                   uint32_t* progress) {
  const char* name = "CAPI_GetDeviceStatus";
  if (status == nullptr || progress == nullptr) return kFail;
  // A handle that is not open is not an error here: it reports UnInitialized with success and
  // leaves `*progress` as it was.
  if (!ctx.isOpen(handle)) {
    *status = WIMAX_API_DEVICE_STATUS_UnInitialized;
    return kOk;
  }
  auto fsm = IPC_ReqGetOpenDevFSM(ctx, handle, name);
  if (!fsm) return kFail;
  // The status is looked up by main state, so main state 0 reports 0 and state 2 reports 3.
  static constexpr uint32_t kStatus[] = {0, 1, 3, 4, 6, 7};
  // Any main state past M_CONNECTED would index beyond the table, so it is refused first.
  if (fsm->main_state > M_CONNECTED) {
    SDK_Log("[CAPI_GetDeviceStatus] Invalid main state [%u]\n", fsm->main_state);
    return kFail;
  }
  if (fsm->main_state == M_CONNECTING) {
    // Indexed by the connection state's distance from C_INIT: C_INIT + 4 gives 1 and C_INIT + 9
    // gives 7.
    static constexpr uint32_t kProgress[] = {0, 0, 0, 0, 1, 3, 5, 5, 7, 7};
    // `*progress` is only written while connecting; connection states outside C_INIT to
    // C_CONNCOMPLETE are refused because they would fall outside kProgress.
    if (fsm->conn_state < C_INIT || fsm->conn_state > C_CONNCOMPLETE) {
      SDK_Log("[CAPI_GetDeviceStatus] Invalid conn state [%u]\n", fsm->conn_state);
      return kFail;
    }
    *progress = kProgress[fsm->conn_state - C_INIT];
  }
  *status = kStatus[fsm->main_state];
  return kOk;
}

WIMAX_API_RET CAPI_SetScanInterval(SdkContext& ctx, uint16_t handle, uint32_t interval) {
  if (!requireOpen(ctx, handle, "CAPI_SetScanInterval")) return kFail;
  // The interval goes out as four big-endian bytes.
  return ctx.IPC_ReqSetInformation(handle, IPC_SET_SCAN_INTERVAL, encodeBe32(interval),
                                   "IPC_ReqSetScanInterval")
             ? kOk
             : kFail;
}

WIMAX_API_RET CAPI_SetScanMode(SdkContext& ctx, uint16_t handle, uint32_t mode) {
  if (!requireOpen(ctx, handle, "CAPI_SetScanMode")) return kFail;
  // Only the low byte of `mode` is sent, so 0x101 reaches the service as 1.
  uint8_t value[] = {static_cast<uint8_t>(mode)};
  return ctx.IPC_ReqSetInformation(handle, IPC_SET_SCAN_MODE, value, "IPC_ReqSetScanMode") ? kOk
                                                                                           : kFail;
}

WIMAX_API_RET CAPI_GetScanMode(SdkContext& ctx, uint16_t handle, uint32_t* mode) {
  if (!requireOpen(ctx, handle, "CAPI_GetScanMode") || mode == nullptr) return kFail;
  auto data = ctx.IPC_ReqGetInformation(handle, IPC_INFORM_SCAN_MODE, "IPC_ReqGetScanMode");
  if (!data || data->empty()) return kFail;
  *mode = (*data)[0];
  return kOk;
}

WIMAX_API_RET CAPI_SetCR801Connect(SdkContext& ctx, uint16_t handle, uint32_t flag) {
  if (!requireOpen(ctx, handle, "CAPI_SetCR801Connect")) return kFail;
  // As with the scan mode, only the flag's low byte is sent.
  uint8_t value[] = {static_cast<uint8_t>(flag)};
  return ctx.IPC_ReqSetInformation(handle, IPC_SET_CR801_CONNECT, value, "IPC_ReqSetCR801") ? kOk
                                                                                            : kFail;
}

}  // namespace wmx::sdk
