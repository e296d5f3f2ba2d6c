/*
 * Implements the vendor API calls on top of the client calls: each entry point resolves the
 * caller's handle to its context through withContext, checks its arguments, and forwards to a
 * CAPI_ function, usually with the modem handle bound to that context (withDevice). A handle is
 * created by ZAPI_WiMaxOpenHandle and bound to a modem by ZAPI_WiMaxDeviceOpen. Callbacks stored
 * by setSlot live in per-context atomic slots. The delivery functions turn each CallbackItem from
 * the service into a call on the slot of the context bound to the item's modem. Modem control
 * messages coming back are first filtered by routePacket according to that context's open mode.
 */
#include "sdk/zapi.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "protocol/hci/message.h"
#include "protocol/hci/vendor.h"
#include "protocol/ipc/ipc_items.h"
#include "sdk/capi.h"
#include "sdk/capi_vendor.h"
#include "sdk/sdk_log.h"

namespace wmx::sdk {

namespace hci = protocol::hci;
namespace ipc = protocol::ipc;

namespace {

// Short local names for the three result codes the entry points return.
constexpr ZAPI_RET kOk = ZAPI_RET_SUCCESS;
constexpr ZAPI_RET kFail = ZAPI_RET_FAILED;
constexpr ZAPI_RET kTooSmall = ZAPI_RET_BUFFER_SIZE_TOO_SMALL;
// Open modes are compared numerically against this value: ZAPI_WiMaxOpenHandle and
// ZAPI_ChangeOpenMode refuse any mode above ZAPI_OPEN_MODE_TEST.
constexpr uint32_t kMaxOpenMode = ZAPI_OPEN_MODE_TEST;
// Texts handed to the service (reader names, decorations, node paths and values, session
// strings) are at most this long.
constexpr size_t kMaxText = 255;
// The EAP information block is built in this many bytes.
constexpr size_t kEapBlock = 1024;
// The callback buffers of session and node texts.
constexpr size_t kTextBuffer = 256;

// The codes each open mode passes on, sorted.
constexpr uint16_t kNormalCodes[] = {0x8317, 0x8333, 0x8334, 0x9300, 0x9301, 0x9303};
// Codes that normal mode drops without a log line. Like every list here, it must stay sorted,
// because listed() uses a binary search.
constexpr uint16_t kNormalSilent[] = {0x830B, 0x830D};
// Engineer and test mode share this list. It holds every normal-mode code, both silent codes, and
// 0x8115, 0x811A, 0x8311 and 0x8313. A code added out of order would be missed by the binary
// search without any warning.
constexpr uint16_t kEngineerCodes[] = {0x8115, 0x811A, 0x830B, 0x830D, 0x8311, 0x8313,
                                       0x8317, 0x8333, 0x8334, 0x9300, 0x9301, 0x9303};
// This code is passed on in engineer and test mode only, and then to the modem-report slot instead
// of the packet slot.
constexpr uint16_t kModemReportCode = hci::kModemReport8325;

// binary_search is only correct on a sorted range. An unsorted list returns wrong answers rather
// than failing.
bool listed(std::span<const uint16_t> codes, uint16_t code) {
  return std::binary_search(codes.begin(), codes.end(), code);
}

// Loads the slot's pointer atomically and casts it to the callback type Fn. The caller must name
// the same type that was stored for that slot. An empty slot comes back as a null Fn.
template <typename Fn>
Fn slotFunction(const ZelkContext& context, ZelkSlot slot) {
  return reinterpret_cast<Fn>(context.callbacks.slots[slot].load());
}

// A caller's text: up to `length` bytes or its first NUL; std::nullopt when longer than
// kMaxText.
std::optional<std::string_view> boundedText(const char* text, size_t length) {
  // A null pointer is accepted only with length 0, and then gives an empty view. A null pointer
  // with any other length is refused.
  if (text == nullptr) return length == 0 ? std::optional(std::string_view{}) : std::nullopt;
  // strnlen stops at the first NUL, so a buffer "ab\0cd" with length 5 gives "ab". A 300-byte
  // length whose text ends after 10 bytes is accepted as those 10 bytes.
  const size_t n = strnlen(text, length);
  // Only text that is really longer than kMaxText is refused: 300 bytes without a NUL gives n =
  // 300 and std::nullopt, while exactly 255 bytes passes.
  if (n > kMaxText) return std::nullopt;
  return std::string_view(text, n);
}

// A NUL-terminated text of at most kMaxText bytes; std::nullopt when null or longer.
std::optional<std::string_view> terminatedText(const char* text) {
  if (text == nullptr) return std::nullopt;
  // Scans at most 256 bytes, so an unterminated buffer is never read past that. A result of 256
  // means no NUL was found within the limit.
  const size_t n = strnlen(text, kMaxText + 1);
  if (n > kMaxText) return std::nullopt;
  return std::string_view(text, n);
}

// A caller's byte string of `length` bytes (null only when empty), at most kMaxText.
std::optional<std::string_view> boundedBytes(const uint8_t* bytes, uint32_t length) {
  // Bytes are taken as they are: embedded NULs stay, and no terminator is looked for. A null
  // pointer with length 0 gives an empty view.
  if (length > kMaxText || (bytes == nullptr && length != 0)) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(bytes), length);
}

// A PIN or PUK argument. Its length is checked before any byte is read.
std::optional<std::span<const uint8_t>> pinBytes(const uint8_t* pin, uint32_t length) {
  // Only a null pointer is refused here. The length goes into the span unchanged, and a non-null
  // pointer with length 0 gives an empty span.
  if (pin == nullptr) return std::nullopt;
  return std::span<const uint8_t>(pin, length);
}

// Copies up to kMaxText bytes of `text` into a zeroed buffer.
void fillBuffer(char (&buffer)[kTextBuffer], std::string_view text) {
  // Zeroing first keeps the buffer NUL-terminated. At most 255 bytes are copied into 256, so a
  // 300-byte text fills bytes 0 to 254 and byte 255 stays 0.
  std::memset(buffer, 0, sizeof buffer);
  std::memcpy(buffer, text.data(), std::min(text.size(), kMaxText));
}

}  // namespace

// Decides what happens to a message from the modem, from the context's open mode and the message
// code. For example, 0x830B is dropped silently in normal mode but passed on in engineer mode.
// 0x8311 is dropped with a log line in normal mode. Any unknown open mode drops every code with a
// log line.
PacketRoute routePacket(uint32_t open_mode, uint16_t code) {
  switch (open_mode) {
    case ZAPI_OPEN_MODE_NORMAL:
      if (listed(kNormalCodes, code)) return PacketRoute::kPacket;
      if (listed(kNormalSilent, code)) return PacketRoute::kDropSilently;
      return PacketRoute::kDropLogged;
    case ZAPI_OPEN_MODE_ENGINEER:
    case ZAPI_OPEN_MODE_TEST:
      if (listed(kEngineerCodes, code)) return PacketRoute::kPacket;
      // Checked after the list, so a code on both would go to the packet slot. Normal mode never
      // reaches this branch.
      if (code == kModemReportCode) return PacketRoute::kModemReport;
      return PacketRoute::kDropLogged;
    default:
      return PacketRoute::kDropLogged;
  }
}

VendorApi::VendorApi(SdkContext& ctx, platform::Clock& clock) : ctx_(ctx), contexts_(clock) {}

template <typename Op>
ZAPI_RET VendorApi::withContext(ZHANDLE h, const char* name, Op op) {
  // A false ref means ZAPI_CommonErrChk found no context for h. The operation then never runs, and
  // the call fails with kFail after a log line naming the entry point.
  ZelkRef ref(contexts_, contexts_.ZAPI_CommonErrChk(h));
  if (!ref) {
    SDK_Log("[%s] Common error check fail [%x]\n", name, h);
    return kFail;
  }
  return op(*ref.get());
}

template <typename Op>
ZAPI_RET VendorApi::withDevice(ZHANDLE h, const char* name, Op op) {
  // The bound modem handle is loaded once and passed by value, so the operation sees one
  // consistent value even if another thread rebinds the context meanwhile.
  return withContext(h, name, [&](ZelkContext& c) { return op(c.device_handle.load()); });
}

// ---- library and handles ---------------------------------------------------------------------

ZHANDLE VendorApi::ZAPI_WiMaxOpenHandle(uint32_t open_mode) {
  // Handles are only created while the service context is on. Zero is the failure value this
  // function returns.
  if (!ctx_.IsSDKOn()) {
    SDK_Log("[ZAPI_WiMaxOpenHandle]Invalid service context\n");
    return 0;
  }
  if (open_mode > kMaxOpenMode) {
    SDK_Log("[ZAPI_WiMaxOpenHandle]Invalid open mode [%u]\n", open_mode);
    return 0;
  }
  // After the counter wrapped, a number may still be open in this process: the next is taken.
  constexpr int kTries = 16;
  // The shared counter is tried up to 16 times. A number that ZAPI_AddNewZelkContext will not add
  // is skipped, and the loop ends at the first one it adds. If all 16 are refused, the call
  // returns 0.
  ZHANDLE handle = 0;
  for (int i = 0; i < kTries && handle == 0; ++i) {
    ZHANDLE next = ctx_.shared().nextHandle();
    if (contexts_.ZAPI_AddNewZelkContext(next, open_mode)) handle = next;
  }
  if (handle == 0) return 0;
  // The device list is refreshed only after a handle has really been added.
  ctx_.IPC_ReqUpdateDeviceList();
  return handle;
}

ZAPI_RET VendorApi::ZAPI_WiMaxCloseHandle(ZHANDLE h) {
  // The handle check runs first, so a bad handle is logged in the same way as in every other entry
  // point before removal is attempted.
  if (withContext(h, "ZAPI_WiMaxCloseHandle", [](ZelkContext&) { return kOk; }) != kOk) {
    return kFail;
  }
  return contexts_.ZAPI_RemoveZelkContext(h) ? kOk : kFail;
}

ZAPI_RET VendorApi::ZAPI_ChangeOpenMode(ZHANDLE h, uint32_t open_mode) {
  return withContext(h, "ZAPI_ChangeOpenMode", [&](ZelkContext& c) {
    // The mode is checked again here, because this path does not go through ZAPI_WiMaxOpenHandle.
    if (open_mode > kMaxOpenMode || !ctx_.IsSDKOn()) {
      SDK_Log("[ZAPI_ChangeOpenMode]Invalid open mode [%u]\n", open_mode);
      return kFail;
    }
    // The new mode is stored before any modem is touched. ZAPI_RcvHCIPacket reads it on the next
    // delivery, so routing changes at once even when no modem is bound.
    c.open_mode = open_mode;
    if (open_mode == ZAPI_OPEN_MODE_TEST) {
      SDK_Log("[ZAPI_ChangeOpenMode]Open mode is 'TEST MODE' we try set as this mode \n");
    }
    const uint16_t device = c.device_handle.load();
    // The setting's outcome is only logged: the mode is this handle's either way.
    if (device != kInvalidDeviceHandle) {
      // Running mode 1 is requested only for TEST, and 0 for normal and engineer. A context with
      // no bound modem only records the mode, and ZAPI_WiMaxDeviceOpen applies it later.
      CAPI_SetRunningMode(ctx_, device, open_mode == ZAPI_OPEN_MODE_TEST ? 1 : 0);
    }
    return kOk;
  });
}

ZAPI_RET VendorApi::ZAPI_SetDebugLevel(ZHANDLE h, uint32_t sdk_level, uint32_t driver_level) {
  return withDevice(h, "ZAPI_SetDebugLevel", [&](uint16_t device) {
    // Each level is cut to the range 0 to 3 and sent as one byte, so 7 becomes 3 and 2 stays 2.
    auto clamp = [](uint32_t level) { return static_cast<uint8_t>(std::min<uint32_t>(level, 3)); };
    if (CAPI_SetDebugLevel(ctx_, device, clamp(sdk_level), clamp(driver_level)) != kOk) {
      SDK_Log("[ZAPI]IPC_ReqSetDebugLevel failed\n");
      return kFail;
    }
    return kOk;
  });
}

// Needs no handle. The local log is opened or closed before the service is asked, so the local
// change stays even when the service answer fails or is missing.
ZAPI_RET VendorApi::ZAPI_SetUseDebugLog(uint32_t flag) {
  if (flag != 0) {
    SDK_LogOpen(true);
  } else {
    SDK_LogClose();
  }
  auto answer = ctx_.ipc().IPC_SetUseDebugLog(flag != 0 ? 1 : 0);
  if (!answer || answer->result != 0) {
    SDK_Log("[ZAPI]ZAPI_SetUseDebugLog failed\n");
    return kFail;
  }
  return kOk;
}

ZAPI_RET VendorApi::ZAPI_RefreshEAPConfig(ZHANDLE h) {
  return withDevice(h, "ZAPI_RefreshEAPConfig", [&](uint16_t device) {
    if (CAPI_RefreshEAPConfig(ctx_, device) != kOk) {
      SDK_Log("[ZAPI]EAP_RefreshEAPConfig failed\n");
      return kFail;
    }
    return kOk;
  });
}

// Closes every context this object holds.
void VendorApi::final() { contexts_.closeAll(); }

// ---- modems and networks ---------------------------------------------------------------------

ZAPI_RET VendorApi::ZAPI_GetListDevice(ZHANDLE h, HwDeviceId* list, uint32_t* count) {
  // Needs a valid handle but no bound modem, because it lists modems instead of addressing one.
  return withContext(h, "ZAPI_GetListDevice",
                     [&](ZelkContext&) { return CAPI_GetListDevice(ctx_, list, count); });
}

ZAPI_RET VendorApi::ZAPI_WiMaxDeviceOpen(ZHANDLE h, uint8_t device_index) {
  return withContext(h, "ZAPI_WiMaxDeviceOpen", [&](ZelkContext& c) {
    // The index is resolved to a modem handle before the open, so an unknown index fails without
    // calling CAPI_WiMaxDeviceOpen.
    const uint16_t device = ctx_.SDK_FindWiMaxDevListHandleByDevIdx(device_index);
    if (device == kInvalidDeviceHandle) {
      SDK_Log("[ZAPI_WiMaxDeviceOpen]Invalid device handel\n");
      return kFail;
    }
    ZAPI_RET ret = CAPI_WiMaxDeviceOpen(ctx_, device_index);
    if (ret == kOk) {
      // On success the context is bound to this modem, and the modem's running mode is set from
      // the context's open mode: 1 for TEST and 0 otherwise. The result of that setting does not
      // change ret.
      c.device_handle = device;
      const bool test = c.open_mode.load() == ZAPI_OPEN_MODE_TEST;
      if (test)
        SDK_Log("[ZAPI_WiMaxDeviceOpen]Open mode is 'TEST MODE' we try set as this mode \n");
      CAPI_SetRunningMode(ctx_, device, test ? 1 : 0);
    }
    // Logged on success and on failure alike.
    SDK_Log("[ZAPI_WiMaxDeviceOpen]return hapi[%x] device handle[%x] \n", h, device);
    return ret;
  });
}

ZAPI_RET VendorApi::ZAPI_WiMaxDeviceClose(ZHANDLE h, uint8_t device_index) {
  return withContext(h, "ZAPI_WiMaxDeviceClose", [&](ZelkContext& c) {
    const uint16_t device = ctx_.SDK_FindWiMaxDevListHandleByDevIdx(device_index);
    if (device == kInvalidDeviceHandle) {
      SDK_Log("[ZAPI_WiMaxDeviceClose]Invalid device handel\n");
      return kFail;
    }
    ZAPI_RET ret = CAPI_WiMaxDeviceClose(ctx_, device_index);
    if (ret == kOk) {
      // compare_exchange clears the binding only if the context is still bound to this modem. A
      // context rebound to another modem meanwhile keeps that binding.
      uint16_t bound = device;
      c.device_handle.compare_exchange_strong(bound, kInvalidDeviceHandle);
    }
    return ret;
  });
}

ZAPI_RET VendorApi::ZAPI_CmdControlPowerManagement(ZHANDLE h, uint32_t power_state) {
  return withDevice(h, "ZAPI_CmdControlPowerManagement", [&](uint16_t device) {
    return CAPI_CmdControlPowerManagement(ctx_, device, power_state);
  });
}

ZAPI_RET VendorApi::ZAPI_GetDeviceStatus(ZHANDLE h, uint32_t* status, uint32_t* progress) {
  return withDevice(h, "ZAPI_GetDeviceStatus", [&](uint16_t device) {
    ZAPI_RET ret = CAPI_GetDeviceStatus(ctx_, device, status, progress);
    // Null out-pointers are logged as 0. They are still passed to CAPI_GetDeviceStatus as they
    // are.
    SDK_Log("[ZAPI_GetDeviceStatus] ret[%u] [%u/%u] \n", ret, status ? *status : 0,
            progress ? *progress : 0);
    return ret;
  });
}

ZAPI_RET VendorApi::ZAPI_GetDeviceInformation(ZHANDLE h, DeviceInfo* info) {
  return withDevice(h, "ZAPI_GetDeviceInformation",
                    [&](uint16_t device) { return CAPI_GetDeviceInformation(ctx_, device, info); });
}

ZAPI_RET VendorApi::ZAPI_GetStatistics(ZHANDLE h, ConnectionStatistics* statistics) {
  return withDevice(h, "ZAPI_GetStatistics",
                    [&](uint16_t device) { return CAPI_GetStatistics(ctx_, device, statistics); });
}

ZAPI_RET VendorApi::ZAPI_GetRFInform(ZHANDLE h, RfInform* inform) {
  return withDevice(h, "ZAPI_GetRFInform",
                    [&](uint16_t device) { return CAPI_GetRFInform(ctx_, device, inform); });
}

ZAPI_RET VendorApi::ZAPI_GetBSVendor(ZHANDLE h, uint32_t* vendor) {
  return withDevice(h, "ZAPI_GetBSVendor",
                    [&](uint16_t device) { return CAPI_GetBSVendor(ctx_, device, vendor); });
}

ZAPI_RET VendorApi::ZAPI_GetFwVersion(ZHANDLE h, char* text, uint32_t size) {
  return withDevice(h, "ZAPI_GetFwVersion",
                    [&](uint16_t device) { return CAPI_GetFwVersion(ctx_, device, text, size); });
}

ZAPI_RET VendorApi::ZAPI_GetBootloaderVersion(ZHANDLE h, char* text, uint32_t size) {
  return withDevice(h, "ZAPI_GetBootloaderVersion", [&](uint16_t device) {
    return CAPI_GetBootloaderVersion(ctx_, device, text, size);
  });
}

ZAPI_RET VendorApi::ZAPI_GetOmaDmTreeVersion(ZHANDLE h, char* text, uint32_t size) {
  return withDevice(h, "ZAPI_GetOmaDmTreeVersion", [&](uint16_t device) {
    return CAPI_GetOmaDmTreeVersion(ctx_, device, text, size);
  });
}

ZAPI_RET VendorApi::ZAPI_GetPullServerAddress(ZHANDLE h, char* buffer, uint32_t* length) {
  return withDevice(h, "ZAPI_GetPullServerAddress", [&](uint16_t device) {
    return CAPI_GetPullServerAddress(ctx_, device, buffer, length);
  });
}

ZAPI_RET VendorApi::ZAPI_GetPullServerPortNum(ZHANDLE h, char* buffer, uint32_t* length) {
  return withDevice(h, "ZAPI_GetPullServerPortNum", [&](uint16_t device) {
    return CAPI_GetPullServerPortNum(ctx_, device, buffer, length);
  });
}

ZAPI_RET VendorApi::ZAPI_GetNetworkList(ZHANDLE h, NspInfo* list, uint32_t* count) {
  return withDevice(h, "ZAPI_GetNetworkList", [&](uint16_t device) {
    return CAPI_GetNetworkList(ctx_, device, list, count);
  });
}

ZAPI_RET VendorApi::ZAPI_CmdConnectToNetwork(ZHANDLE h, const WIMAX_API_WCHAR* nsp_name,
                                             uint32_t profile_id) {
  return withDevice(h, "ZAPI_CmdConnectToNetwork", [&](uint16_t device) {
    return CAPI_CmdConnectToNetwork(ctx_, device, nsp_name, profile_id);
  });
}

ZAPI_RET VendorApi::ZAPI_CmdDisconnectFromNetwork(ZHANDLE h) {
  return withDevice(h, "ZAPI_CmdDisconnectFromNetwork",
                    [&](uint16_t device) { return CAPI_CmdDisconnectFromNetwork(ctx_, device); });
}

ZAPI_RET VendorApi::ZAPI_GetSelectProfileList(ZHANDLE h, PROFILE_INFO* list, uint32_t* count) {
  return withDevice(h, "ZAPI_GetSelectProfileList", [&](uint16_t device) {
    return CAPI_GetSelectProfileList(ctx_, device, list, count);
  });
}

ZAPI_RET VendorApi::ZAPI_SetSelectProfile(ZHANDLE h, const PROFILE_INFO* profile) {
  return withDevice(h, "ZAPI_SetSelectProfile", [&](uint16_t device) {
    // A null profile selects profile id 0, and is not refused.
    return CAPI_SetSelectProfile(ctx_, device, profile != nullptr ? profile->profileID : 0);
  });
}

ZAPI_RET VendorApi::ZAPI_NetworkSearchSubscriptionScan(ZHANDLE h) {
  return withDevice(h, "ZAPI_NetworkSearchSubscriptionScan", [&](uint16_t device) {
    return CAPI_NetworkSearchSubscriptionScan(ctx_, device);
  });
}

ZAPI_RET VendorApi::ZAPI_IsActivatedProfile(ZHANDLE h, uint32_t profile_id, uint32_t* activated) {
  return withDevice(h, "ZAPI_IsActivatedProfile", [&](uint16_t device) {
    return CAPI_IsActivatedProfile(ctx_, device, profile_id, activated);
  });
}

ZAPI_RET VendorApi::ZAPI_SetExtCmd(ZHANDLE h, uint16_t command) {
  return withDevice(h, "ZAPI_SetExtCmd",
                    [&](uint16_t device) { return CAPI_SetExtCmd(ctx_, device, command); });
}

ZAPI_RET VendorApi::ZAPI_SetArmCapability(ZHANDLE h, uint32_t capability) {
  return withDevice(h, "ZAPI_SetArmCapability", [&](uint16_t device) {
    return CAPI_SetArmCapability(ctx_, device, capability);
  });
}

ZAPI_RET VendorApi::ZAPI_SetBaseBoardInfo(ZHANDLE h, const ZAPI_BASEBOARD_INFO* info) {
  return withDevice(h, "ZAPI_SetBaseBoardInfo", [&](uint16_t device) {
    // A null info fails here without calling the client.
    return info != nullptr ? CAPI_SetBaseBoardInfo(ctx_, device, *info) : kFail;
  });
}

ZAPI_RET VendorApi::ZAPI_ResetToDefaultXML(ZHANDLE h) {
  return withDevice(h, "ZAPI_ResetToDefaultXML",
                    [&](uint16_t device) { return CAPI_ResetToDefaultXML(ctx_, device); });
}

// Checks the handle and returns success. The frequency argument is never used.
ZAPI_RET VendorApi::ZAPI_SetFrequency(ZHANDLE h, uint32_t) {
  return withContext(h, "ZAPI_SetFrequency", [](ZelkContext&) { return kOk; });
}

// ---- modem control messages ------------------------------------------------------------------

ZAPI_RET VendorApi::ZAPI_WriteHCIPacket(ZHANDLE h, const uint8_t* packet, uint32_t length) {
  return withDevice(h, "ZAPI_WriteHCIPacket", [&](uint16_t device) {
    if (packet == nullptr) {
      SDK_Log("[ZAPI_WriteHCIPacket] Invalid buffer\n");
      return kFail;
    }
    // Messages shorter than a head are answered with kTooSmall, before any head field is read.
    if (length < hci::kHeadSize) {
      SDK_Log("[ZAPI_WriteHCIPacket] Invalid buffer size[%u]\n", length);
      return kTooSmall;
    }
    // Only the message the head states is sent, and only when the buffer holds all of it.
    const size_t stated = hci::kHeadSize + hci::be16(packet + 2);
    // The payload length is big-endian in head bytes 2 and 3. With a stated payload of 10 bytes,
    // the buffer needs at least kHeadSize + 10 bytes. Any bytes after those are ignored, and only
    // the stated message is written.
    if (stated > length) {
      SDK_Log("[ZAPI_WriteHCIPacket] Invalid buffer size[%u] for a message of %zu bytes\n", length,
              stated);
      return kTooSmall;
    }
    // The code is the big-endian first two bytes. clientMaySend decides which codes a caller may
    // write.
    const uint16_t code = hci::be16(packet);
    if (!hci::clientMaySend(code)) {
      SDK_Log("[ZAPI_WriteHCIPacket] Invalid cmd[%04x]\n", code);
      return kFail;
    }
    if (!IPC_ReqWriteHCI(ctx_, device, std::span(packet, stated))) {
      SDK_Log("[ZAPI_WriteHCIPacket] IPC_ReqWriteHCI fail\n");
      return kFail;
    }
    return kOk;
  });
}

ZAPI_RET VendorApi::ZAPI_ReqNbrInformation(ZHANDLE h) {
  // The neighbour request goes through the same checks as a caller's message, including
  // clientMaySend on its code.
  const std::vector<uint8_t> request = hci::buildReportRequest(hci::kItemNeighbourInfo);
  return ZAPI_WriteHCIPacket(h, request.data(), static_cast<uint32_t>(request.size()));
}

// Stores the callback atomically. A null pointer empties the slot, and deliveries to an empty slot
// are then dropped without a log line. name is used only for the log line on a bad handle.
ZAPI_RET VendorApi::setSlot(ZHANDLE h, ZelkSlot slot, void* callback, const char* name) {
  return withContext(h, name, [&](ZelkContext& c) {
    c.callbacks.slots[slot].store(callback);
    return kOk;
  });
}

// ---- smart card ------------------------------------------------------------------------------

ZAPI_RET VendorApi::ZAPI_GetUICCSubscriberID(ZHANDLE h, uint32_t* length, uint8_t* buffer) {
  return withDevice(h, "ZAPI_GetUICCSubscriberID", [&](uint16_t device) {
    return CAPI_GetUICCSubscriberID(ctx_, device, length, buffer);
  });
}

ZAPI_RET VendorApi::ZAPI_GetUICCStatus(ZHANDLE h, uint16_t* status) {
  return withDevice(h, "ZAPI_GetUICCStatus",
                    [&](uint16_t device) { return CAPI_GetUICCStatus(ctx_, device, status); });
}

ZAPI_RET VendorApi::ZAPI_SetUICCPINEnableDisable(ZHANDLE h, uint32_t enable, uint32_t pin_length,
                                                 const uint8_t* pin) {
  return withDevice(h, "ZAPI_SetUICCPINEnableDisable", [&](uint16_t device) {
    // A null PIN fails before the client is called. Each PIN argument in this group goes through
    // pinBytes in the same way.
    auto bytes = pinBytes(pin, pin_length);
    if (!bytes) return kFail;
    return CAPI_SetUICCPINEnableDisable(ctx_, device, enable != 0, *bytes);
  });
}

ZAPI_RET VendorApi::ZAPI_SetUICCPINChange(ZHANDLE h, uint32_t old_length, const uint8_t* old_pin,
                                          uint32_t new_length, const uint8_t* new_pin) {
  return withDevice(h, "ZAPI_SetUICCPINChange", [&](uint16_t device) {
    auto old_bytes = pinBytes(old_pin, old_length);
    auto new_bytes = pinBytes(new_pin, new_length);
    if (!old_bytes || !new_bytes) return kFail;
    return CAPI_SetUICCPINChange(ctx_, device, *old_bytes, *new_bytes);
  });
}

ZAPI_RET VendorApi::ZAPI_SetUICCPINVerification(ZHANDLE h, uint32_t* remaining, uint32_t pin_length,
                                                const uint8_t* pin) {
  return withDevice(h, "ZAPI_SetUICCPINVerification", [&](uint16_t device) {
    auto bytes = pinBytes(pin, pin_length);
    if (!bytes) return kFail;
    return CAPI_SetUICCPINVerification(ctx_, device, remaining, *bytes);
  });
}

ZAPI_RET VendorApi::ZAPI_SetUICCPUK(ZHANDLE h, uint32_t* remaining, uint32_t puk_length,
                                    const uint8_t* puk, uint32_t pin_length,
                                    const uint8_t* new_pin) {
  return withDevice(h, "ZAPI_SetUICCPUK", [&](uint16_t device) {
    auto puk_bytes = pinBytes(puk, puk_length);
    auto pin_bytes = pinBytes(new_pin, pin_length);
    if (!puk_bytes || !pin_bytes) return kFail;
    return CAPI_SetUICCPUK(ctx_, device, remaining, *puk_bytes, *pin_bytes);
  });
}

ZAPI_RET VendorApi::ZAPI_GetUICCReaderList(ZHANDLE h, char* buffer, uint32_t* length) {
  return withDevice(h, "ZAPI_GetUICCReaderList", [&](uint16_t device) {
    return CAPI_GetUICCReaderList(ctx_, device, buffer, length);
  });
}

ZAPI_RET VendorApi::ZAPI_SetUICCReader(ZHANDLE h, const char* reader) {
  return withDevice(h, "ZAPI_SetUICCReader", [&](uint16_t device) {
    // The reader name must end with a NUL within 256 bytes. A null pointer or a longer name fails
    // with a log line.
    auto text = terminatedText(reader);
    if (!text) {
      SDK_Log("[ZAPI_SetUICCReader]Invalid reader name\n");
      return kFail;
    }
    return CAPI_SetUICCReader(ctx_, device, *text);
  });
}

ZAPI_RET VendorApi::ZAPI_ConnectUICCReader(ZHANDLE h) {
  return withDevice(h, "ZAPI_ConnectUICCReader",
                    [&](uint16_t device) { return CAPI_ConnectUICCReader(ctx_, device); });
}

ZAPI_RET VendorApi::ZAPI_DisconnectUICCReader(ZHANDLE h) {
  return withDevice(h, "ZAPI_DisconnectUICCReader",
                    [&](uint16_t device) { return CAPI_DisconnectUICCReader(ctx_, device); });
}

ZAPI_RET VendorApi::ZAPI_GetUICCID(ZHANDLE h, uint32_t* length, uint8_t* buffer) {
  return withDevice(h, "ZAPI_GetUICCID",
                    [&](uint16_t device) { return CAPI_GetUICCID(ctx_, device, length, buffer); });
}

ZAPI_RET VendorApi::ZAPI_GetUICCRemainTimes(ZHANDLE h, int32_t* pin_remaining,
                                            uint32_t* puk_remaining) {
  return withDevice(h, "ZAPI_GetUICCRemainTimes", [&](uint16_t device) {
    return CAPI_GetUICCRemainTimes(ctx_, device, pin_remaining, puk_remaining);
  });
}

ZAPI_RET VendorApi::ZAPI_SetUICCNAIDecoration(ZHANDLE h, const char* decoration) {
  return withDevice(h, "ZAPI_SetUICCNAIDecoration", [&](uint16_t device) {
    auto text = terminatedText(decoration);
    if (!text) {
      SDK_Log("[ZAPI_SetUICCNAIDecoration]Invalid decoration\n");
      return kFail;
    }
    return CAPI_SetUICCNAIDecoration(ctx_, device, *text);
  });
}

// ---- EAP settings ----------------------------------------------------------------------------

ZAPI_RET VendorApi::ZAPI_ReqSetEAPInfo(ZHANDLE h, const ZAPI_EAP_INFO* info) {
  return withDevice(h, "ZAPI_ReqSetEAPInfo", [&](uint16_t device) {
    if (info == nullptr) return kFail;
    // The block starts with four bytes: kind, fieldHigh, fieldLow and flag. Each string selected
    // in stringMask follows as type, length and bytes. Five one-byte settings come last.
    std::vector<uint8_t> block{info->kind, info->fieldHigh, info->fieldLow, info->flag};
    struct Text {
      uint32_t bit;
      uint8_t type;
      // A reference to a fixed 255-byte field, so sizeof t.field is 255 and strnlen never reads
      // past it.
      const char (&field)[255];
    };
    // Identity and password can each appear twice, under types 1 and 101 and types 2 and 102. Both
    // copies come from the same field, each chosen by its own mask bit.
    const Text texts[] = {{ZAPI_EAP_INFO_IDENTITY, 1, info->identity},
                          {ZAPI_EAP_INFO_PASSWORD, 2, info->password},
                          {ZAPI_EAP_INFO_ANONYMOUS_ID, 3, info->anonymousId},
                          {ZAPI_EAP_INFO_PRIVATE_KEY_PASSWORD, 4, info->privateKeyPassword},
                          {ZAPI_EAP_INFO_IDENTITY_101, 101, info->identity},
                          {ZAPI_EAP_INFO_PASSWORD_102, 102, info->password}};
    for (const Text& t : texts) {
      if ((info->stringMask & t.bit) == 0) continue;
      // Each string is sent with its terminator, which must lie inside its field.
      const size_t n = strnlen(t.field, sizeof t.field);
      // n equal to 255 means the field holds no NUL. n is at most 254 otherwise, so n + 1 fits the
      // one-byte length.
      if (n == sizeof t.field) {
        SDK_Log("[ZAPI_ReqSetEAPInfo]string of item %u has no terminator\n", t.type);
        return kFail;
      }
      // For example, identity "ab" adds the bytes 1, 3, 'a', 'b', 0. The length counts the
      // terminator.
      block.push_back(t.type);
      block.push_back(static_cast<uint8_t>(n + 1));
      block.insert(block.end(), t.field, t.field + n + 1);
    }
    // Each setting is written as type, 1, value, in this order, with type 5 last. The five
    // settings add 15 bytes.
    const std::pair<uint8_t, uint8_t> settings[] = {{6, info->clientCertIsNull},
                                                    {7, info->caCertIsNull},
                                                    {8, info->nvParam},
                                                    {9, info->savePcap},
                                                    {5, info->cr801}};
    for (auto [type, value] : settings) block.insert(block.end(), {type, 1, value});
    // Strings can reach 4 + 6 × 257 + 15 = 1561 bytes, so a block over 1024 is refused and nothing
    // is sent.
    if (block.size() > kEapBlock) {
      SDK_Log("[ZAPI_ReqSetEAPInfo]EAP information of %zu bytes is larger than %zu\n", block.size(),
              kEapBlock);
      return kFail;
    }
    return CAPI_ReqSetEAPInfo(ctx_, device, block);
  });
}

ZAPI_RET VendorApi::ZAPI_SetEAPStatus(ZHANDLE h, uint8_t type, uint32_t value) {
  return withDevice(h, "ZAPI_SetEAPStatus",
                    [&](uint16_t device) { return CAPI_SetEAPStatus(ctx_, device, type, value); });
}

// ---- device management -----------------------------------------------------------------------

ZAPI_RET VendorApi::ZAPI_DMCSetNodeValue(ZHANDLE h, const char* path, uint32_t path_length,
                                         const char* value, uint32_t value_length) {
  return withDevice(h, "ZAPI_DMCSetNodeValue", [&](uint16_t device) {
    // path is checked for null separately, because boundedText accepts a null pointer with length
    // 0. A null value with value_length 0 is still sent as an empty value.
    auto uri = boundedText(path, path_length);
    auto text = boundedText(value, value_length);
    if (path == nullptr || !uri || !text) {
      SDK_Log("[ZAPI_DMCSetNodeValue]Invalid node path or value\n");
      return kFail;
    }
    return CAPI_DMCSetNodeValue(ctx_, device, *uri, *text);
  });
}

ZAPI_RET VendorApi::ZAPI_DMCAddNode(ZHANDLE h, const char* path, uint32_t path_length,
                                    const char* value, uint32_t value_length) {
  return withDevice(h, "ZAPI_DMCAddNode", [&](uint16_t device) {
    auto uri = boundedText(path, path_length);
    auto text = boundedText(value, value_length);
    if (path == nullptr || !uri || !text) {
      SDK_Log("[ZAPI_DMCAddNode]Invalid node path or value\n");
      return kFail;
    }
    return CAPI_DMCAddNode(ctx_, device, *uri, *text);
  });
}

ZAPI_RET VendorApi::ZAPI_DMCDrmdSetNode(ZHANDLE h, const char* path, uint32_t path_length,
                                        uint32_t value_type, const char* value,
                                        uint32_t value_length) {
  return withDevice(h, "ZAPI_DMCDrmdSetNode", [&](uint16_t device) {
    auto uri = boundedText(path, path_length);
    auto text = boundedText(value, value_length);
    // The value type is sent as one byte, so any type above 255 is refused instead of being
    // truncated.
    if (path == nullptr || !uri || !text || value_type > 0xFF) {
      SDK_Log("[ZAPI_DMCDrmdSetNode]Invalid node path, type or value\n");
      return kFail;
    }
    return CAPI_DMCDrmdSetNode(ctx_, device, *uri, static_cast<uint8_t>(value_type), *text);
  });
}

ZAPI_RET VendorApi::ZAPI_DMCTriggerDrmd(ZHANDLE h) {
  return withDevice(h, "ZAPI_DMCTriggerDrmd",
                    [&](uint16_t device) { return CAPI_DMCTriggerDrmd(ctx_, device); });
}

ZAPI_RET VendorApi::ZAPI_DMCTriggerNormal(ZHANDLE h) {
  return withDevice(h, "ZAPI_DMCTriggerNormal",
                    [&](uint16_t device) { return CAPI_DMCTriggerNormal(ctx_, device); });
}

ZAPI_RET VendorApi::ZAPI_DMCTriggerFwDlContinue(ZHANDLE h) {
  return withDevice(h, "ZAPI_DMCTriggerFwDlContinue",
                    [&](uint16_t device) { return CAPI_DMCTriggerFwDlContinue(ctx_, device); });
}

ZAPI_RET VendorApi::ZAPI_DMCTriggerFwUpdateResult(ZHANDLE h, const uint8_t* first,
                                                  uint32_t first_length, const uint8_t* second,
                                                  uint32_t second_length, uint16_t result) {
  return withDevice(h, "ZAPI_DMCTriggerFwUpdateResult", [&](uint16_t device) {
    // Both session strings are raw bytes of at most 255. Either may be null when its length is 0.
    auto a = boundedBytes(first, first_length);
    auto b = boundedBytes(second, second_length);
    if (!a || !b) {
      SDK_Log("[ZAPI_DMCTriggerFwUpdateResult]Invalid session strings\n");
      return kFail;
    }
    return CAPI_DMCTriggerFwUpdateResult(ctx_, device, *a, *b, result);
  });
}

// Validates the handle, logs that service flows are not ready, and always fails, even for a valid
// handle.
ZAPI_RET VendorApi::notReady(ZHANDLE h, const char* name) {
  return withContext(h, name, [&](ZelkContext&) {
    SDK_Log("[%s] service flows are not ready\n", name);
    return kFail;
  });
}

// ---- deliveries ------------------------------------------------------------------------------

template <typename Call>
void VendorApi::deliverTo(uint16_t device_handle, ZelkSlot slot, const char* name, Call call) {
  // The context is found through the modem handle, not through an API handle. With no context
  // bound, the event is logged and dropped. The call receives the raw slot pointer and the
  // context's API handle, and casts the pointer itself.
  ZelkRef ref(contexts_, contexts_.acquireBoundTo(device_handle));
  if (!ref) {
    SDK_Log("[%s]Can't find API handle by devhandle[%x] \n", name, device_handle);
    return;
  }
  // An empty slot drops the event without a word.
  if (void* fn = ref->callbacks.slots[slot].load()) call(fn, ref->api_handle);
}

// Delivers a modem message to the handle bound to its modem, through the slot chosen by
// routePacket.
void VendorApi::ZAPI_RcvHCIPacket(uint16_t device_handle, std::span<const uint8_t> packet) {
  ZelkRef ref(contexts_, contexts_.acquireBoundTo(device_handle));
  if (!ref) {
    SDK_Log("[ZAPI_RcvHCIPacket]Can't find API handle by devhandle[%x] \n", device_handle);
    return;
  }
  // Checked before the code is read from the first two bytes.
  if (packet.size() < hci::kHeadSize) {
    SDK_Log("[ZAPI_RcvHCI_Packet]packet of %zu bytes refused\n", packet.size());
    return;
  }
  const uint16_t code = hci::be16(packet.data());
  // The context's current open mode is used, so a ZAPI_ChangeOpenMode applies from the next
  // message onwards.
  const uint32_t mode = ref->open_mode.load();
  ZelkSlot slot;
  switch (routePacket(mode, code)) {
    case PacketRoute::kPacket:
      slot = kSlotRcvHciPacket;
      break;
    case PacketRoute::kModemReport:
      slot = kSlotModemReport;
      break;
    case PacketRoute::kDropSilently:
      return;
    case PacketRoute::kDropLogged:
    default:
      SDK_Log("[ZAPI_RcvHCI_Packet]Unknown OpenMode[%u] or CmdEvt[%04x]\n", mode, code);
      return;
  }
  // Both routed slots are called with the ZAPI_IndRcvHCIPacket signature: handle, bytes and
  // length.
  if (auto fn = slotFunction<ZAPI_IndRcvHCIPacket>(*ref.get(), slot)) {
    fn(ref->api_handle, packet.data(), static_cast<uint32_t>(packet.size()));
  }
}

// When item.a is nonzero, the handle passed is 0. Otherwise it is item.vendor_handle if that is
// set, or else the handle looked up from the modem handle. The handle is worked out once, and then
// every context's insert/remove slot receives it, not only the bound one.
void VendorApi::deliverInsertRemove(const CallbackItem& item) {
  // A removal carries the handle bound to the modem that went away.
  const ZHANDLE carried = item.a != 0 ? 0
                          : item.vendor_handle != 0
                              ? item.vendor_handle
                              : contexts_.ZAPI_FindZHANDLEByDevHandle(item.device_handle);
  // Each context from acquireAll is wrapped in its own ZelkRef for the time of its callback.
  for (ZelkContext* c : contexts_.acquireAll()) {
    ZelkRef ref(contexts_, c);
    if (auto fn = slotFunction<ZAPI_IndDeviceInsertRemove>(*c, kSlotInsertRemove)) {
      fn(carried, item.a);
    }
  }
}

// Handles the item kinds shared with the other API. Kinds not listed, including the vendor kinds,
// end at default without any delivery.
void VendorApi::deliverCommonKinds(const CallbackItem& item) {
  const uint16_t device = item.device_handle;
  switch (item.kind) {
    case 1:
      // The status callback receives item.a, a fixed 0 and item.b.
      return deliverTo(device, kSlotDeviceStatus, "ZAPI_IndDeviceStatusUpdateCall",
                       [&](void* fn, ZHANDLE h) {
                         reinterpret_cast<ZAPI_IndDeviceStatusUpdate>(fn)(h, item.a, 0, item.b);
                       });
    case 2:
      return deliverInsertRemove(item);
    case 3:  // slots without a registration function: the handle is looked up all the same
      // Kinds 3, 9 and 11 only look up the bound context, so a missing binding is still logged.
      // Their callbacks are never called.
      return deliverTo(device, kSlotPowerState, "ZAPI_IndControlPowerManagementCall",
                       [](void*, ZHANDLE) {});
    case 4:
      return deliverTo(
          device, kSlotConnect, "ZAPI_IndConnectToNetworkCall",
          [&](void* fn, ZHANDLE h) { reinterpret_cast<ZAPI_IndConnectToNetwork>(fn)(h, item.a); });
    case 5:
      return deliverTo(device, kSlotDisconnect, "ZAPI_IndDisconnectToNetworkCall",
                       [&](void* fn, ZHANDLE h) {
                         reinterpret_cast<ZAPI_IndDisconnectToNetwork>(fn)(h, item.a);
                       });
    case 9:
      return deliverTo(device, kSlotProvisioning, "ZAPI_IndProvisioningOperationCall",
                       [](void*, ZHANDLE) {});
    case 11:
      return deliverTo(device, kSlotWideScan, "ZAPI_IndNetworkSearchWideScanCall",
                       [](void*, ZHANDLE) {});
    case 12:
      // The notification passes item.a and item.b cut to one byte each, followed by the item's
      // data and its length.
      return deliverTo(device, kSlotNoti, "ZAPI_IndNoti", [&](void* fn, ZHANDLE h) {
        reinterpret_cast<ZAPI_IndNoti>(fn)(
            h, static_cast<uint8_t>(item.a), static_cast<uint8_t>(item.b),
            static_cast<uint32_t>(item.data.size()), item.data.data());
      });
    default:
      return;  // scan mode changes have no vendor delivery
  }
}

// Handles the vendor item kinds. tooShort logs and rejects any data below the minimum length a
// kind reads, so no kind reads past item.data.
void VendorApi::deliverVendor(const CallbackItem& item) {
  const uint16_t device = item.device_handle;
  std::span<const uint8_t> d = item.data;
  auto tooShort = [&](const char* name, size_t need) {
    if (d.size() >= need) return false;
    SDK_Log("[%s]invalid length [%zu/%zu] \n", name, d.size(), need);
    return true;
  };
  switch (item.kind) {
    case 6:
      // Kind 6 is a modem message and goes through routePacket like any other.
      return ZAPI_RcvHCIPacket(device, d);
    case 7:
      // Only the data pointer reaches the callback. The callback gets no length, so at least 2
      // bytes are required.
      if (tooShort("ZAPI_IndUICCStatus", 2)) return;
      return deliverTo(device, kSlotUiccStatus, "ZAPI_IndUICCStatus", [&](void* fn, ZHANDLE h) {
        reinterpret_cast<ZAPI_IndUICCStatus>(fn)(h, d.data());
      });
    case 8:
      if (tooShort("ZAPI_IndUICCEAP", 1)) return;
      return deliverTo(device, kSlotUiccEap, "ZAPI_IndUICCEAP", [&](void* fn, ZHANDLE h) {
        // The first byte is the type, and the rest is the payload. A 1-byte item gives a payload
        // of length 0.
        reinterpret_cast<ZAPI_IndUICCEAPNoti>(fn)(h, d[0], static_cast<uint32_t>(d.size() - 1),
                                                  d.data() + 1);
      });
    case 13:
      if (tooShort("ZAPI_IndPowerModeChange", 1)) return;
      return deliverTo(device, kSlotPowerMode, "ZAPI_IndPowerModeChange", [&](void* fn, ZHANDLE h) {
        reinterpret_cast<ZAPI_IndPowerModeChange>(fn)(h, d[0]);
      });
    case 14: {
      if (tooShort("ZAPI_IndArmCapabilityResult", 4)) return;
      // The 32-bit capability is read big-endian from the first four bytes.
      const uint32_t capability = hci::be32(d.data());
      return deliverTo(device, kSlotCapability, "ZAPI_IndArmCapabilityResult",
                       [&](void* fn, ZHANDLE h) {
                         reinterpret_cast<ZAPI_IndCapabilityResult>(fn)(h, capability);
                       });
    }
    case 15:
      return deliverTo(device, kSlotRunFwUpdate, "ZAPI_IndRunFwUpdate",
                       [](void* fn, ZHANDLE h) { reinterpret_cast<ZAPI_IndRunFwUpdate>(fn)(h); });
    case 16: {
      auto items = ipc::decodeSessionInf(d);
      if (!items) {
        SDK_Log("[ZAPI_IndDMCSetSessionInf]invalid session information [%zu]\n", d.size());
        return;
      }
      // A tag missing from the session information leaves its buffer empty. A tag that repeats is
      // overwritten by its last item, and any other tag is ignored.
      char first[kTextBuffer] = {}, second[kTextBuffer] = {};
      for (const auto& i : *items) {
        if (i.tag == 0) fillBuffer(first, i.text);
        if (i.tag == 1) fillBuffer(second, i.text);
      }
      return deliverTo(device, kSlotDmcSessionInf, "ZAPI_IndDMCSetSessionInf",
                       [&](void* fn, ZHANDLE h) {
                         reinterpret_cast<ZAPI_IndDMCSetSessionInf>(fn)(h, first, second);
                       });
    }
    case 17:
      return deliverTo(device, kSlotDmcReady, "ZAPI_IndDMCReady",
                       [](void* fn, ZHANDLE h) { reinterpret_cast<ZAPI_IndDMCReady>(fn)(h); });
    case 18: {
      if (tooShort("ZAPI_IndDMCDrmdStart", 2)) return;
      const uint16_t value = hci::be16(d.data());
      return deliverTo(device, kSlotDrmdStart, "ZAPI_IndDMCDrmdStart", [&](void* fn, ZHANDLE h) {
        reinterpret_cast<ZAPI_IndDMCDrmdStart>(fn)(h, value);
      });
    }
    case 19: {
      auto node = ipc::decodeDrmdSetNodeData(d);
      if (!node) {
        SDK_Log("[ZAPI_IndDMCDrmdSetNodeData]invalid node data [%zu]\n", d.size());
        return;
      }
      // These buffers are not initialised here, but fillBuffer zeroes each one before copying.
      char path[kTextBuffer], value[kTextBuffer];
      fillBuffer(path, node->path);
      fillBuffer(value, node->value);
      // The length given to the callback is capped at 255, the same cap fillBuffer applies, so it
      // matches the bytes actually copied.
      const uint32_t length = static_cast<uint32_t>(std::min(node->value.size(), kMaxText));
      return deliverTo(device, kSlotDrmdSetNodeData, "ZAPI_IndDMCDrmdSetNodeData",
                       [&](void* fn, ZHANDLE h) {
                         reinterpret_cast<ZAPI_IndDMCDrmdSetNodeData>(fn)(h, path, value, length);
                       });
    }
    case 20: {
      auto node = ipc::decodeDrmdGetNodeData(d);
      if (!node) {
        SDK_Log("[ZAPI_IndDMCDrmdGetNodeData]invalid node data [%zu]\n", d.size());
        return;
      }
      char path[kTextBuffer];
      fillBuffer(path, node->path);
      const uint32_t length = static_cast<uint32_t>(std::min(node->path.size(), kMaxText));
      return deliverTo(
          device, kSlotDrmdGetNodeData, "ZAPI_IndDMCDrmdGetNodeData", [&](void* fn, ZHANDLE h) {
            // node->flag is read from the decoded node when the callback runs, which is still
            // inside this scope.
            reinterpret_cast<ZAPI_IndDMCDrmdGetNodeData>(fn)(h, length, path, node->flag);
          });
    }
    case 21: {
      if (tooShort("ZAPI_IndDMCSetFwDlProgress", 8)) return;
      uint32_t first, second;
      // Both values are read in native byte order, while the other kinds here read big-endian.
      std::memcpy(&first, d.data(), 4);  // native order, as the service stores them
      std::memcpy(&second, d.data() + 4, 4);
      return deliverTo(device, kSlotFwDlProgress, "ZAPI_IndDMCSetFwDlProgress",
                       [&](void* fn, ZHANDLE h) {
                         reinterpret_cast<ZAPI_IndDMCSetFwDlProgress>(fn)(h, first, second);
                       });
    }
    case 22:
      // Kind 22 is only logged and delivers nothing.
      SDK_Log("[IPC_RcvIndDSxComplete]service flows are not ready, device[%d]\n", device);
      return;
    default:
      SDK_Log("[SDK_DoZCallBack]Unknown call back type [%u] \n", item.kind);
      return;
  }
}

}  // namespace wmx::sdk
