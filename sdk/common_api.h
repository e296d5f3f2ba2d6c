#pragma once

// The process's library state: the context, the Common API's per-process state and the start
// and stop that the library's load and unload run. The vendor API builds on the same pieces.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "sdk/include/wimax_api.h"
#include "sdk/sdk_context.h"

namespace wmx::sdk {

// CommonApiState
//
// The Common API's state in this process. `privilege` is what WiMaxAPIOpen granted, which is
// what privileged operations check (the caller's DeviceId can be edited after the open).
struct CommonApiState {
  std::mutex mutex;  // guards everything but the callbacks
  bool api_opened = false;
  uint32_t sdk_handle = 0xFFFFFFFF;
  uint32_t privilege = WIMAX_API_PRIVILEGE_READ_ONLY;
  DeviceId stored{};
  // SCallBackFuncs: one slot per subscription kind.
  std::atomic<void*> callbacks[10] = {};
};

// The process's context and Common API state (null before load and after unload).
extern SdkContext* g_pStSContext;
CommonApiState& commonApiState();

// SDK_Load() / SDK_Unload()
//
// Run when the library is loaded and unloaded.
void SDK_Load();
void SDK_Unload();

// CAPI_DeliverCommon()
//
// Delivers one Common-API queue item to the subscribed callback, then to the vendor API. Runs on
// the callback thread.
void CAPI_DeliverCommon(const CallbackItem& item);

}  // namespace wmx::sdk
