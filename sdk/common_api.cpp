// The exported Common API functions, their checks and the delivery of indications to the
// subscribed callbacks.

#include "sdk/common_api.h"

#include <cstring>

#include "platform/paths/paths.h"
#include "sdk/capi.h"
#include "sdk/sdk_log.h"
#include "sdk/text.h"
#include "sdk/zapi.h"

namespace wmx::sdk {

// The context of the process. SDK_Load sets it and SDK_Unload clears it before finalising it.
// Every entry point below either tests it for null first or runs only after errChk, whose
// contextOn() test covers it.
SdkContext* g_pStSContext = nullptr;

// The state is heap-allocated and never freed, so it has no destructor for the exit handlers to
// run. SDK_Unload or a late callback therefore still finds it at process exit.
CommonApiState& commonApiState() {
  static CommonApiState* state = new CommonApiState();  // lives as long as the process
  return *state;
}

namespace {

// Subscription slots.
enum Slot {
  // These values index CommonApiState::callbacks, which has 10 entries. The WMX_SUBSCRIPTION lines
  // at the end use the same numbers as plain ints, so both must change together.
  kDeviceStatus = 0,
  kInsertRemove = 1,
  kPower = 2,
  kConnect = 3,
  kDisconnect = 4,
  kWideScan = 5,
  kProvisioning = 6,
  kScanMode = 7,
  kPackageUpdate = 8,
  kNoti = 9,
};

// The steady clock of the library's context. A library loaded with dlopen() is stopped at
// process exit after the exit handlers have run the destructors of function-local statics (the
// platform's clock among them), so its context uses a clock that is never destroyed.
class LibraryClock : public platform::Clock {
 public:
  platform::SteadyTime now() const override { return std::chrono::steady_clock::now(); }
  // The caller must already hold `lock`. The result is the predicate's value on return: true once
  // done() holds, false if the deadline passed first.
  bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                 platform::SteadyTime deadline, const std::function<bool()>& done) override {
    return cv.wait_until(lock, deadline, done);
  }
};

// This follows the same never-destroyed pattern as commonApiState(), for the reason given on
// LibraryClock.
platform::Clock& libraryClock() {
  static LibraryClock* clock = new LibraryClock();  // lives as long as the process
  return *clock;
}

// This is true only when the library is loaded and the context reports itself on. SDKInit,
// SDKFinal and WiMaxAPIClose test only for a non-null context.
bool contextOn() { return g_pStSContext != nullptr && g_pStSContext->IsSDKOn(); }

// The caller's whole DeviceId becomes the template that deliverToCommonApi hands to callbacks,
// with the index and presence overridden per item. It is ignored once the API is closed. Callers
// pass a pointer that errChk has already accepted.
void rememberDeviceId(const DeviceId* id) {
  auto& s = commonApiState();
  std::lock_guard guard(s.mutex);
  if (s.api_opened) s.stored = *id;
}

// This quietly does nothing without a context, whereas the exported SDKInit reports that case as a
// failure.
void SDK_Init() {
  if (g_pStSContext == nullptr) return;
  g_pStSContext->SDK_Init(platform::paths::runDir());
}

}  // namespace

// The order matters. The log opens first so every later step can write to it. The state exists
// before the context, whose deliveries read it. The vendor API is loaded with the context before
// SDK_Init starts it.
void SDK_Load() {
  SDK_LogOpen();
  SDK_Log("\n\n\nDLL_PROCESS_ATTACH \n");
  SDK_Log("++++++++++++++++++++++++++++++++++++++\n");
  SDK_Log("Zelk SDK version [%s]\n", SdkVersion());
  SDK_Log("++++++++++++++++++++++++++++++++++++++\n");
  commonApiState();
  // The context gets two delivery functions, common and vendor, and the clock that is never
  // destroyed.
  g_pStSContext = new SdkContext({CAPI_DeliverCommon, ZAPI_DeliverVendor}, libraryClock());
  ZAPI_Load(*g_pStSContext, libraryClock());
  SDK_Init();
}

void SDK_Unload() {
  SDK_Log("DLL_PROCESS_DETACH \n");
  SdkContext* ctx = g_pStSContext;
  if (ctx != nullptr && ctx->isForkedChild()) {
    // Left in place on purpose (and still reachable): its threads and locks are the parent's.
    ctx->abandonAfterFork();
    SDK_LogClose();
    return;
  }
  // The global is cleared before SDK_Final. From then on, exported calls and deliveries entering
  // the library see null and return early.
  g_pStSContext = nullptr;
  if (ctx != nullptr && ctx->SDK_Final()) {
    ZAPI_Unload();  // the callback threads have ended
    delete ctx;
  }
  // Otherwise a callback still runs and may return into the context and the vendor API: both
  // are left in place.
  SDK_LogClose();
}

// The checks run in a fixed order: null DeviceId, running context, API opened, then the handle
// issued by WiMaxAPIOpen. After WiMaxAPIClose, a stale DeviceId fails at the opened check, since
// api_opened is false and sdk_handle is 0xFFFFFFFF. The prefix only labels log lines.
static WIMAX_API_RET errChk(DeviceId* id, const char* prefix) {
  if (id == nullptr) {
    SDK_Log("[%s]pDeviceId is NULL\n", prefix);
    return WIMAX_API_RET_FAILED;
  }
  if (!contextOn()) {
    SDK_Log("[%s]g_pStSContext is NULL\n", prefix);
    return WIMAX_API_RET_FAILED;
  }
  auto& s = commonApiState();
  std::lock_guard guard(s.mutex);
  if (!s.api_opened) {
    SDK_Log("[%s]API is not opened\n", prefix);
    return WIMAX_API_RET_FAILED;
  }
  if (id->sdkHandle != s.sdk_handle) {
    SDK_Log("[%s]SDK handle is mismatch [%u/%u]\n", prefix, id->sdkHandle, s.sdk_handle);
    return WIMAX_API_RET_FAILED;
  }
  return WIMAX_API_RET_SUCCESS;
}

// After errChk, the caller's deviceIndex is mapped to the context's device handle, and that device
// must be open. The handle is written out only on success and only when `handle` is non-null.
static WIMAX_API_RET errAndOpenChk(DeviceId* id, uint16_t* handle) {
  const char* prefix = "SAPI_CommonErrAndOpenChk";
  WIMAX_API_RET ret = errChk(id, prefix);
  if (ret != WIMAX_API_RET_SUCCESS) return ret;
  uint16_t h = g_pStSContext->SDK_FindWiMaxDevListHandleByDevIdx(id->deviceIndex);
  if (h == kInvalidDeviceHandle) {
    SDK_Log("[%s]Invalid device handle [%d]\n", prefix, id->deviceIndex);
    return WIMAX_API_RET_FAILED;
  }
  if (!g_pStSContext->isOpen(h)) {
    SDK_Log("[%s]Device is not opened [%d]\n", prefix, h);
    return WIMAX_API_RET_FAILED;
  }
  if (handle != nullptr) *handle = h;
  return WIMAX_API_RET_SUCCESS;
}

// Both conditions are needed: the privilege recorded at open (not the caller's editable field) and
// the shared read-write claim still being held. SDKFinal or WiMaxAPIClose releasing the claim
// therefore denies later commands.
static bool readWriteGranted() {
  auto& s = commonApiState();
  std::lock_guard guard(s.mutex);
  return s.privilege == WIMAX_API_PRIVILEGE_READ_WRITE && g_pStSContext->shared().holdsReadWrite();
}

// The Common API's subscriber of one item.
static void deliverToCommonApi(const CallbackItem& item) {
  // The global is read once; SDK_Unload may clear it while this runs.
  SdkContext* ctx = g_pStSContext;
  if (ctx == nullptr) return;
  auto& s = commonApiState();
  DeviceId id;
  bool opened;
  {
    std::lock_guard guard(s.mutex);
    // Kind 2 is a presence change. It updates the stored template so later indications of any kind
    // carry the new presence.
    if (item.kind == 2) s.stored.devicePresenceStatus = item.a;
    // The template is copied under the lock, and callbacks run after it is released. A callback
    // that calls back into the API, which takes this non-recursive mutex in errChk, therefore does
    // not deadlock.
    id = s.stored;
    opened = s.api_opened;
  }
  // An item that names its index (a presence change, the status of a modem the service took
  // away) keeps it: the modem may have left the device list by the time it is delivered.
  uint8_t index = item.kind == 2 || item.device_index != 0
                      ? item.device_index
                      : ctx->SDK_GetDevIdxFromDevHandle(item.device_handle);
  // Index 0 means no device: either the item named none and the handle lookup found none, or a
  // kind-2 item carried 0. Such items reach no subscriber.
  if (index == 0) {
    SDK_Log("[CAPI_Ind%u] invalid cDevID [%d] \n", item.kind, index);
    return;
  }
  id.deviceIndex = index;
  if (item.kind == 2) id.devicePresenceStatus = item.a;
  // When the API is not open, the stored presence is still updated above, but no callback runs.
  if (!opened) return;
  // Each slot is loaded once, so the pointer tested is the same one called even if an unsubscribe
  // races with the delivery.
  auto slot = [&](Slot n) { return s.callbacks[n].load(); };
  // Kinds 1–5 and 9–12 map to slots. Kinds 6–8, 0 and anything above 12 reach the default case and
  // are only logged.
  switch (item.kind) {
    case 1:
      if (auto cb = reinterpret_cast<IndDeviceStatusUpdate>(slot(kDeviceStatus))) {
        // The third argument is always 0; item.b is passed as the fourth.
        cb(&id, item.a, 0, item.b);
      }
      break;
    case 2:
      if (auto cb = reinterpret_cast<IndDeviceInsertRemove>(slot(kInsertRemove))) cb(&id, item.a);
      break;
    case 3:
      if (auto cb = reinterpret_cast<IndControlPowerManagement>(slot(kPower))) cb(&id, item.a);
      break;
    case 4:
      if (auto cb = reinterpret_cast<IndConnectToNetwork>(slot(kConnect))) cb(&id, item.a);
      break;
    case 5:
      if (auto cb = reinterpret_cast<IndDisconnectToNetwork>(slot(kDisconnect))) cb(&id, item.a);
      break;
    case 9:
      if (auto cb = reinterpret_cast<IndProvisioningOperation>(slot(kProvisioning))) {
        cb(&id, item.a, item.b);
      }
      break;
    case 10:
      if (auto cb = reinterpret_cast<IndScanModeChange>(slot(kScanMode))) cb(&id, item.a);
      break;
    case 11:
      if (auto cb = reinterpret_cast<IndNetworkSearchWideScan>(slot(kWideScan))) {
        std::vector<NspInfo> copy = item.networks;  // the callee may write into its argument
        cb(&id, copy.data(), static_cast<uint32_t>(copy.size()));
      }
      break;
    case 12:
      if (auto cb = reinterpret_cast<IndNoti>(slot(kNoti))) {
        // Both values are narrowed to uint8_t, so only their low byte reaches the callback.
        cb(&id, static_cast<uint8_t>(item.a), static_cast<uint8_t>(item.b), item.data.data(),
           static_cast<uint32_t>(item.data.size()));
      }
      break;
    default:
      SDK_Log("[SDK_DoSCallBack]Unknown call back type [%u] \n", item.kind);
  }
}

// The vendor side receives every item, including those the common side dropped because the API was
// closed or the index was 0.
void CAPI_DeliverCommon(const CallbackItem& item) {
  deliverToCommonApi(item);
  ZAPI_DeliverCommonKinds(item);
}

}  // namespace wmx::sdk

using namespace wmx::sdk;

// These run when the library is loaded and unloaded: at dlopen/dlclose, or at process start and
// exit when linked directly.
__attribute__((constructor)) static void wmxsdkLoad() { SDK_Load(); }
__attribute__((destructor)) static void wmxsdkUnload() { SDK_Unload(); }

// Runs `op` with the device handle after the open check; remembers the DeviceId on success.
template <typename Op>
static WIMAX_API_RET withOpenDevice(DeviceId* id, Op op) {
  // errAndOpenChk sets this handle. `op` takes the context and that handle, so CAPI functions with
  // that signature can be passed directly.
  uint16_t handle = 0;
  if (errAndOpenChk(id, &handle) != WIMAX_API_RET_SUCCESS) return WIMAX_API_RET_FAILED;
  WIMAX_API_RET ret = op(*g_pStSContext, handle);
  // Only successful calls refresh the callback template. A failed or denied command leaves the
  // earlier DeviceId in place.
  if (ret == WIMAX_API_RET_SUCCESS) rememberDeviceId(id);
  return ret;
}

extern "C" {

// Only a missing context is refused. The result reflects whether the context is on after the init
// attempt.
WIMAX_API_RET SDKInit(void) {
  if (g_pStSContext == nullptr) return WIMAX_API_RET_FAILED;
  g_pStSContext->SDK_Init(wmx::platform::paths::runDir());
  return g_pStSContext->IsSDKOn() ? WIMAX_API_RET_SUCCESS : WIMAX_API_RET_FAILED;
}

// The API is marked closed first, so deliveries stop calling subscribers before the read-write
// claim is released and the context and vendor API are finalised. The context stays allocated, and
// g_pStSContext stays set.
WIMAX_API_RET SDKFinal(void) {
  if (g_pStSContext == nullptr) return WIMAX_API_RET_FAILED;
  {
    auto& s = commonApiState();
    std::lock_guard guard(s.mutex);
    s.api_opened = false;
  }
  g_pStSContext->shared().releaseReadWrite();
  g_pStSContext->SDK_Final();
  ZAPI_Final();
  return WIMAX_API_RET_SUCCESS;
}

WIMAX_API_RET SAPI_CommonErrChk(DeviceId* pDeviceId) { return errChk(pDeviceId, "CommonErrChk"); }

WIMAX_API_RET SAPI_CommonErrAndOpenChk(DeviceId* pDeviceId, uint16_t* pDeviceHandle) {
  return errAndOpenChk(pDeviceId, pDeviceHandle);
}

// Every check and state change happens under one lock, so of two concurrent opens only one can see
// api_opened false and succeed. The already-opened check comes before the null check.
WIMAX_API_RET WiMaxAPIOpen(DeviceId* pDeviceId) {
  if (!contextOn()) {
    SDK_Log("[WiMaxAPIOpen]g_pStSContext is NULL\n");
    return WIMAX_API_RET_FAILED;
  }
  auto& s = commonApiState();
  {
    std::lock_guard guard(s.mutex);
    if (s.api_opened) {
      SDK_Log("[WiMaxAPIOpen]API is already opened\n");
      return WIMAX_API_RET_FAILED;
    }
    if (pDeviceId == nullptr) {
      SDK_Log("[WiMaxAPIOpen]pDeviceId is NULL\n");
      return WIMAX_API_RET_FAILED;
    }
    uint32_t privilege = pDeviceId->privilege;
    if (privilege == WIMAX_API_PRIVILEGE_READ_ONLY) {
      SDK_Log("WIMAX_API_PRIVILEGE_READ_ONLY\n");
    } else if (privilege == WIMAX_API_PRIVILEGE_READ_WRITE) {
      SDK_Log("WIMAX_API_PRIVILEGE_READ_WRITE\n");
      // When the claim is refused, the function returns before any state changes, and the API
      // stays closed.
      if (!g_pStSContext->shared().tryAcquireReadWrite()) {
        SDK_Log(" -> RW permission denied\n");
        return WIMAX_API_RET_PERMISSON_DENIED;
      }
      SDK_Log("RW permission allowed\n");
    } else {
      SDK_Log("invalid privilege\n");
      return WIMAX_API_RET_INVALID_PRIVILEGE;
    }
    s.api_opened = true;
    s.privilege = privilege;
    // This handle is what errChk compares with the caller's sdkHandle from now on.
    s.sdk_handle = g_pStSContext->shared().nextHandle();
    pDeviceId->structureSize = sizeof(DeviceId);
    pDeviceId->sdkHandle = s.sdk_handle;
    // Index 0 means no device is chosen yet. deliverToCommonApi overrides it per item anyway.
    pDeviceId->deviceIndex = 0;
    pDeviceId->apiVersion = WIMAX_API_VERSION;
    pDeviceId->devicePresenceStatus = 0;
    s.stored = *pDeviceId;
  }
  // The update is requested only after the opened state is published and the lock released.
  g_pStSContext->IPC_ReqUpdateDeviceList();
  return WIMAX_API_RET_SUCCESS;
}

WIMAX_API_RET WiMaxAPIClose(DeviceId* pDeviceId) {
  if (g_pStSContext == nullptr) return WIMAX_API_RET_FAILED;
  // Closing an API that is not open, or closing it with a mismatched handle, is still reported as
  // a success.
  if (errChk(pDeviceId, "WiMaxAPIClose") != WIMAX_API_RET_SUCCESS) return WIMAX_API_RET_SUCCESS;
  // Every step runs even when a modem refuses its close: the privilege and the API state must
  // not outlive the caller's close.
  for (uint16_t handle : g_pStSContext->openHandles()) {
    if (!g_pStSContext->IPC_ReqDeviceClose(handle)) {
      SDK_Log("[WiMaxAPIClose]IPC_ReqDeviceClose error[%d]\n", handle);
    }
  }
  auto& s = commonApiState();
  std::lock_guard guard(s.mutex);
  if (g_pStSContext->shared().holdsReadWrite()) {
    SDK_Log("[WiMaxAPIClose]RW privilege flag will set 0 \n");
    g_pStSContext->shared().releaseReadWrite();
  }
  s.stored = DeviceId{};
  s.api_opened = false;
  // These values match the CommonApiState initialisers, so after a close any old DeviceId fails
  // errChk exactly as it would before the first open.
  s.sdk_handle = 0xFFFFFFFF;
  s.privilege = WIMAX_API_PRIVILEGE_READ_ONLY;
  return WIMAX_API_RET_SUCCESS;
}

// Listing needs only the API checks, not an open device.
WIMAX_API_RET GetListDevice(DeviceId* pDeviceId, HwDeviceId* pHwDeviceIdList,
                            uint32_t* pHwDeviceIdListSize) {
  if (errChk(pDeviceId, "CommonErrChk") != WIMAX_API_RET_SUCCESS) {
    // On a failed check, a count pointer that was given is zeroed, so the caller does not read an
    // old count.
    if (pHwDeviceIdListSize != nullptr) *pHwDeviceIdListSize = 0;
    return WIMAX_API_RET_FAILED;
  }
  WIMAX_API_RET ret = CAPI_GetListDevice(*g_pStSContext, pHwDeviceIdList, pHwDeviceIdListSize);
  if (ret == WIMAX_API_RET_SUCCESS) rememberDeviceId(pDeviceId);
  return ret;
}

// The caller's own deviceIndex picks the device. On failure, both the index and the presence in
// the caller's struct are cleared. On success, presence becomes 1 and the struct is remembered.
WIMAX_API_RET WiMaxDeviceOpen(DeviceId* pDeviceId) {
  if (errChk(pDeviceId, "CommonErrChk") != WIMAX_API_RET_SUCCESS) return WIMAX_API_RET_FAILED;
  if (CAPI_WiMaxDeviceOpen(*g_pStSContext, pDeviceId->deviceIndex) != WIMAX_API_RET_SUCCESS) {
    pDeviceId->devicePresenceStatus = 0;
    pDeviceId->deviceIndex = 0;
    return WIMAX_API_RET_FAILED;
  }
  pDeviceId->devicePresenceStatus = 1;
  rememberDeviceId(pDeviceId);
  return WIMAX_API_RET_SUCCESS;
}

WIMAX_API_RET WiMaxDeviceClose(DeviceId* pDeviceId) {
  // The device is closed by index, so the handle found by the open check is not used.
  return withOpenDevice(pDeviceId, [&](SdkContext& ctx, uint16_t) {
    return CAPI_WiMaxDeviceClose(ctx, pDeviceId->deviceIndex);
  });
}

WIMAX_API_RET CmdControlPowerManagement(DeviceId* pDeviceId, uint32_t powerState) {
  return withOpenDevice(pDeviceId, [&](SdkContext& ctx, uint16_t h) {
    SDK_Log("[CmdControlPowerManagement] devidx[%d], nDevHandle[%d], powerState[%u]\n",
            pDeviceId->deviceIndex, h, powerState);
    return CAPI_CmdControlPowerManagement(ctx, h, powerState);
  });
}

WIMAX_API_RET CmdResetWimaxDevice(DeviceId* pDeviceId) {
  return withOpenDevice(pDeviceId, CAPI_CmdResetWimaxDevice);
}

WIMAX_API_RET CmdResetToFactorySettings(DeviceId* pDeviceId) {
  if (errAndOpenChk(pDeviceId, nullptr) != WIMAX_API_RET_SUCCESS) {
    SDK_Log("[CmdResetToFactorySettings]Invalid device handel\n");
    return WIMAX_API_RET_FAILED;
  }
  return WIMAX_API_RET_SUCCESS;
}

WIMAX_API_RET CmdConnectToNetwork(DeviceId* pDeviceId, const WIMAX_API_WCHAR* nspName,
                                  uint32_t profileId) {
  // The privilege check runs inside `op`, after the open checks. A device that is not open
  // therefore yields FAILED before the privilege is considered, and a denial is not remembered.
  return withOpenDevice(pDeviceId, [&](SdkContext& ctx, uint16_t h) -> WIMAX_API_RET {
    if (!readWriteGranted()) {
      SDK_Log("[CmdConnectToNetwork] Invalid privilege [%u]\n", pDeviceId->privilege);
      return WIMAX_API_RET_PERMISSON_DENIED;
    }
    return CAPI_CmdConnectToNetwork(ctx, h, nspName, profileId);
  });
}

WIMAX_API_RET CmdDisconnectFromNetwork(DeviceId* pDeviceId) {
  return withOpenDevice(pDeviceId, [&](SdkContext& ctx, uint16_t h) -> WIMAX_API_RET {
    if (!readWriteGranted()) {
      SDK_Log("[CmdDisconnectFromNetwork] Invalid privilege [%u]\n", pDeviceId->privilege);
      return WIMAX_API_RET_PERMISSON_DENIED;
    }
    return CAPI_CmdDisconnectFromNetwork(ctx, h);
  });
}

WIMAX_API_RET CmdNetworkSearchWideScan(DeviceId* pDeviceId) {
  return withOpenDevice(pDeviceId, CAPI_CmdNetworkSearchWideScan);
}

WIMAX_API_RET CmdCancelWideScan(DeviceId* pDeviceId) {
  return withOpenDevice(pDeviceId, CAPI_CmdScanCancel);
}

WIMAX_API_RET GetNetworkList(DeviceId* pDeviceId, NspInfo* pNspList, uint32_t* pListSize) {
  return withOpenDevice(pDeviceId, [&](SdkContext& ctx, uint16_t h) {
    return CAPI_GetNetworkList(ctx, h, pNspList, pListSize);
  });
}

WIMAX_API_RET GetRoamingList(DeviceId* pDeviceId, uint32_t, RoamingInfo* pRoamingList,
                             uint32_t* pListSize) {
  return withOpenDevice(pDeviceId, [&](SdkContext& ctx, uint16_t h) {
    return CAPI_GetRoamingList(ctx, h, pRoamingList, pListSize);
  });
}

WIMAX_API_RET GetSelectProfileList(DeviceId* pDeviceId, PROFILE_INFO* pProfileList,
                                   uint32_t* pListSize) {
  WIMAX_API_RET ret = withOpenDevice(pDeviceId, [&](SdkContext& ctx, uint16_t h) {
    return CAPI_GetSelectProfileList(ctx, h, pProfileList, pListSize);
  });
  // Only a FAILED result zeroes the count. Other results, such as a denial, leave *pListSize as
  // the call left it.
  if (ret == WIMAX_API_RET_FAILED && pListSize != nullptr) *pListSize = 0;
  return ret;
}

WIMAX_API_RET SetSelectProfile(DeviceId* pDeviceId, const PROFILE_INFO* pProfile) {
  return withOpenDevice(pDeviceId, [&](SdkContext& ctx, uint16_t h) {
    // A null profile sends profile id 0. The name is converted only for the log line; only the id
    // reaches the device.
    uint32_t id = pProfile != nullptr ? pProfile->profileID : 0;
    std::string name = pProfile != nullptr ? fromUtf16(pProfile->profileName, 256, 512) : "";
    SDK_Log("[SetSelectProfile] index:%u %s \n", id, name.c_str());
    return CAPI_SetSelectProfile(ctx, h, id);
  });
}

WIMAX_API_RET GetLinkStatus(DeviceId* pDeviceId, LinkStatusInfo* pLinkStatus) {
  return withOpenDevice(pDeviceId, [&](SdkContext& ctx, uint16_t h) {
    return CAPI_GetLinkStatus(ctx, h, pLinkStatus);
  });
}

WIMAX_API_RET GetDeviceInformation(DeviceId* pDeviceId, DeviceInfo* pDeviceInfo) {
  return withOpenDevice(pDeviceId, [&](SdkContext& ctx, uint16_t h) {
    return CAPI_GetDeviceInformation(ctx, h, pDeviceInfo);
  });
}

WIMAX_API_RET GetConnectedNSP(DeviceId* pDeviceId, ConnectedNspInfo* pConnectedNsp) {
  return withOpenDevice(pDeviceId, [&](SdkContext& ctx, uint16_t h) {
    return CAPI_GetConnectedNSP(ctx, h, pConnectedNsp);
  });
}

WIMAX_API_RET GetStatistics(DeviceId* pDeviceId, ConnectionStatistics* pStatistics) {
  return withOpenDevice(pDeviceId, [&](SdkContext& ctx, uint16_t h) {
    return CAPI_GetStatistics(ctx, h, pStatistics);
  });
}

WIMAX_API_RET GetDeviceStatus(DeviceId* pDeviceId, uint32_t* pDeviceStatus,
                              uint32_t* pConnectionProgress) {
  return withOpenDevice(pDeviceId, [&](SdkContext& ctx, uint16_t h) {
    WIMAX_API_RET ret = CAPI_GetDeviceStatus(ctx, h, pDeviceStatus, pConnectionProgress);
    // The outputs are logged only on success, when they hold values.
    if (ret == WIMAX_API_RET_SUCCESS) {
      SDK_Log("[GetDeviceStatus] pDeviceStatus[%u] pConnectionProgressInfo[%u] \n", *pDeviceStatus,
              *pConnectionProgress);
    }
    return ret;
  });
}

WIMAX_API_RET SetScanInterval(DeviceId* pDeviceId, uint32_t scanInterval) {
  return withOpenDevice(pDeviceId, [&](SdkContext& ctx, uint16_t h) {
    return CAPI_SetScanInterval(ctx, h, scanInterval);
  });
}

WIMAX_API_RET SetScanMode(DeviceId* pDeviceId, uint32_t scanMode) {
  return withOpenDevice(
      pDeviceId, [&](SdkContext& ctx, uint16_t h) { return CAPI_SetScanMode(ctx, h, scanMode); });
}

WIMAX_API_RET GetScanMode(DeviceId* pDeviceId, uint32_t* pScanMode) {
  return withOpenDevice(
      pDeviceId, [&](SdkContext& ctx, uint16_t h) { return CAPI_GetScanMode(ctx, h, pScanMode); });
}

WIMAX_API_RET SetCR801Connect(DeviceId* pDeviceId, uint32_t enable) {
  return withOpenDevice(
      pDeviceId, [&](SdkContext& ctx, uint16_t h) { return CAPI_SetCR801Connect(ctx, h, enable); });
}

WIMAX_API_RET GetErrorString(DeviceId* pDeviceId, WIMAX_API_RET, WIMAX_API_WCHAR*, uint32_t*) {
  return errChk(pDeviceId, "CommonErrChk");
}

WIMAX_API_RET GetIPInformation(DeviceId* pDeviceId, IpInformation* pIpInfo) {
  return withOpenDevice(pDeviceId, [&](SdkContext& ctx, uint16_t h) {
    return CAPI_GetIPInformation(ctx, h, pIpInfo);
  });
}

WIMAX_API_RET GetIPInterfaceIndex(DeviceId* pDeviceId, void*) {
  return errAndOpenChk(pDeviceId, nullptr);
}

WIMAX_API_RET SetRoamingMode(DeviceId* pDeviceId, uint32_t) {
  return errAndOpenChk(pDeviceId, nullptr);
}

WIMAX_API_RET GetRoamingMode(DeviceId* pDeviceId, uint32_t*) {
  return errAndOpenChk(pDeviceId, nullptr);
}

WIMAX_API_RET GetProvisioningStatus(DeviceId* pDeviceId, const WIMAX_API_WCHAR*, uint32_t*) {
  return errAndOpenChk(pDeviceId, nullptr);
}

WIMAX_API_RET GetPackageInformation(DeviceId* pDeviceId, void*) {
  return errAndOpenChk(pDeviceId, nullptr);
}

WIMAX_API_RET SetPackageUpdateState(DeviceId* pDeviceId, uint32_t) {
  return errAndOpenChk(pDeviceId, nullptr);
}

WIMAX_API_RET GetContactInformation(DeviceId* pDeviceId, const WIMAX_API_WCHAR*, void*, uint32_t*) {
  return errAndOpenChk(pDeviceId, nullptr) == WIMAX_API_RET_SUCCESS
             ? WIMAX_API_RET_NO_CONTACT_INFORMATION
             : WIMAX_API_RET_FAILED;
}

}  // extern "C"

// The slot is stored atomically, without the state mutex, and deliveries load it the same way.
// Storing null unsubscribes, because deliveries test the pointer before calling. Callers must pass
// 0–9, since the slot is not range-checked against the 10 entries.
static WIMAX_API_RET subscribe(DeviceId* id, int slot, void* callback) {
  if (errChk(id, "CommonErrChk") != WIMAX_API_RET_SUCCESS) return WIMAX_API_RET_FAILED;
  commonApiState().callbacks[slot].store(callback);
  return WIMAX_API_RET_SUCCESS;
}

// Each use defines a Subscribe/Unsubscribe pair of C exports. The callback passes through void*,
// and deliverToCommonApi casts it back, so Type must match the type cast for that slot there.
#define WMX_SUBSCRIPTION(Name, Type, Slot)                                 \
  extern "C" WIMAX_API_RET Subscribe##Name(DeviceId* pDeviceId, Type cb) { \
    return subscribe(pDeviceId, Slot, reinterpret_cast<void*>(cb));        \
  }                                                                        \
  extern "C" WIMAX_API_RET Unsubscribe##Name(DeviceId* pDeviceId) {        \
    return subscribe(pDeviceId, Slot, nullptr);                            \
  }

// These numbers equal the Slot enumerators of the same kind; for example, NetworkSearchWideScan
// uses 5, which is kWideScan.
WMX_SUBSCRIPTION(DeviceStatusChange, IndDeviceStatusUpdate, 0)
WMX_SUBSCRIPTION(DeviceInsertRemove, IndDeviceInsertRemove, 1)
WMX_SUBSCRIPTION(ControlPowerManagement, IndControlPowerManagement, 2)
WMX_SUBSCRIPTION(ConnectToNetwork, IndConnectToNetwork, 3)
WMX_SUBSCRIPTION(DisconnectToNetwork, IndDisconnectToNetwork, 4)
WMX_SUBSCRIPTION(NetworkSearchWideScan, IndNetworkSearchWideScan, 5)
WMX_SUBSCRIPTION(ProvisioningOperation, IndProvisioningOperation, 6)
WMX_SUBSCRIPTION(ScanModeChange, IndScanModeChange, 7)
WMX_SUBSCRIPTION(PackageUpdate, IndPackageUpdate, 8)
WMX_SUBSCRIPTION(Noti, IndNoti, 9)
