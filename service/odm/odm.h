#pragma once

// The OMA-DM module: the per-device management context and the entry points the DM and Conn
// machines call. The client library is not wired yet: a device's instance is never initiated,
// so every operation that needs it refuses ("DMC is not initiated") and the listener, which
// never ran, counts as stopped at once. That keeps a disconnection from waiting on a listener
// that never ran.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>

#include "platform/sync/event.h"

namespace wmx::svc {

struct StContext;
struct StWMDev;

// Bootstrap states.
inline constexpr int BOOTSTRAP_STATE_FAIL = 0;
inline constexpr int BOOTSTRAP_STATE_ONGOING = 1;
inline constexpr int BOOTSTRAP_STATE_SUCCESS = 2;

inline constexpr size_t kOdmKeySize = 64;

// OdmArea
//
// The management context of one device, created by ODM_Init. Flags other threads read are
// atomic; the key and the texts are guarded by `mutex`.
struct OdmArea {
  explicit OdmArea(platform::Clock& clock);

  // 1 once the client library's instance for the device is initiated.
  std::atomic<int> dmcInitiated{0};
  // 1 once the tree is loaded and the device nodes are written.
  std::atomic<int> nDMCIsReady{0};
  std::atomic<int32_t> nPollingInterval{-1};
  std::atomic<int> nStopPolling{0};
  std::atomic<int> nBootStrapState{BOOTSTRAP_STATE_FAIL};
  std::atomic<int> sessionTriggered{0};
  std::atomic<int> triggerPending{0};
  std::atomic<uint32_t> sessionFlags{0};
  std::atomic<int> emskValid{0};
  // Auto-reset: wakes the polling thread; the listener stopped; the disconnect thread's wait.
  platform::Event pollingEvent;
  platform::Event listenerStopped;
  platform::Event disconnectWait;

  mutable std::mutex mutex;
  std::array<uint8_t, kOdmKeySize> emsk{};
  // The operator node <X> of "./WiMAXSupp/Operator/<X>" in use.
  std::string operatorNodeName = "orsac";
};

// ODM_ModInit()
//
// Keeps the service context for the OMA-DM module and resets its command-status counter.
void ODM_ModInit(StContext* context);

// ODM_ModFinal()
//
// Forgets the service context.
void ODM_ModFinal();

// ODM_Context()
//
// The kept context (null outside the module's life).
StContext* ODM_Context();

// ODM_ModuleLock()
//
// The module lock that guards the module's shared counters.
std::mutex& ODM_ModuleLock();

// ODM_Init(), ODM_Final()
//
// Create the device's management context at discovery (no key, no polling interval, operator
// node "orsac") and end it at teardown (every wait of the area let go). ODM_Init returns -1:
// the device's client instance cannot be initiated yet.
int ODM_Init(StWMDev& device);
int ODM_Final(StWMDev& device);

// ODM_FSMInit(), ODM_FSMFinal()
//
// The management part of a device open (refused without an initiated instance) and of its
// close (clears nDMCIsReady). 0 or -1.
int ODM_FSMInit(StWMDev& device);
int ODM_FSMFinal(StWMDev& device);

// ODM_SetEMSK()
//
// Keeps `key` as the device's EMSK when it is 64 bytes long and marked valid. 0 or -1.
int ODM_SetEMSK(StWMDev& device, std::span<const uint8_t> key);

// ODM_SetBEKParam()
//
// Hands `key` (64 bytes) to the client library for the bootstrap. 0 or -1.
int ODM_SetBEKParam(StWMDev& device, std::span<const uint8_t> key);

// ODM_StartListener(), ODM_StopListener()
//
// The listener for the management server's notifications. Stopping a listener that is not
// running succeeds; every successful stop sets the listener-stopped signal.
int ODM_StartListener(StWMDev& device, int listener, int port);
int ODM_StopListener(StWMDev& device);

// ODM_RefreshConfigFromXML()
//
// The polling interval and bootstrap state from the tree under operator node `node`. 0 or -1.
int ODM_RefreshConfigFromXML(StWMDev& device, const std::string& node);

// ODM_RunPollingThread(), ODM_StopPollingThread()
//
// The polling thread (refused without an initiated instance); its stop. 0 or -1.
int ODM_RunPollingThread(StWMDev& device);
int ODM_StopPollingThread(StWMDev& device);

// ODM_SetWIBParam(), ODM_TriggerNormal(), ODM_DownloadXML(), ODM_ProvComplete()
//
// Bootstrap parameters, a client-initiated session, the tree written back into the modem and
// the end-of-session processing. 0 or -1.
int ODM_SetWIBParam(StWMDev& device);
int ODM_TriggerNormal(StWMDev& device);
int ODM_DownloadXML(StWMDev& device);
int ODM_ProvComplete(StWMDev& device, int changed);

// ODM_SignalDisconnectWait()
//
// Ends the disconnect thread's wait (at the end of a connection).
void ODM_SignalDisconnectWait(StWMDev& device);

// ODM_WakeWaits()
//
// Sets the listener-stopped and disconnect-wait signals, as stopping the device does, so that
// nothing waits on the device's management any more.
void ODM_WakeWaits(StWMDev& device);

// ODM_ResetListenerStopped()
//
// Clears a listener-stopped signal nobody waited for, before a disconnection waits for it.
void ODM_ResetListenerStopped(StWMDev& device);

}  // namespace wmx::svc
