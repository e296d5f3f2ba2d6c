#include "service/odm/odm.h"

#include "service/core/fsm_core.h"
#include "service/core/trace.h"
#include "service/core/wmdev.h"

namespace wmx::svc {

#define ODM_TRACE(...) SVC_TraceMask(TRACE_MODULE_ODM, kTraceLevel, __VA_ARGS__)

namespace {
// Written only at start and stop, while no other thread of the module runs.
StContext* g_context = nullptr;
std::mutex g_module_lock;
int g_command_status_count = 0;  // guarded by g_module_lock

// The device's area when its client instance is initiated; traces the refusal otherwise.
std::shared_ptr<OdmArea> initiated(StWMDev& device, const char* caller) {
  std::shared_ptr<OdmArea> odm = device.odm;
  if (odm && odm->dmcInitiated.load() != 0) return odm;
  ODM_TRACE("[%s] pStWMDev is null or DMC is not initiated[%d]\n", caller,
            odm ? odm->dmcInitiated.load() : 0);
  return nullptr;
}

// What a call into the client library gives until the library is part of the service.
int libraryMissing(const char* caller) {
  ODM_TRACE("[%s] client library not available\n", caller);
  return -1;
}

}  // namespace

OdmArea::OdmArea(platform::Clock& clock)
    : pollingEvent(platform::Event::Reset::kAuto, false, clock),
      listenerStopped(platform::Event::Reset::kAuto, false, clock),
      disconnectWait(platform::Event::Reset::kAuto, false, clock) {}

void ODM_ModInit(StContext* context) {
  g_context = context;
  std::lock_guard guard(g_module_lock);
  g_command_status_count = 0;
}

void ODM_ModFinal() { g_context = nullptr; }
StContext* ODM_Context() { return g_context; }
std::mutex& ODM_ModuleLock() { return g_module_lock; }

int ODM_Init(StWMDev& device) {
  device.odm = std::make_shared<OdmArea>(device.clock);
  // The client library's instance is made here once the library is part of the service.
  ODM_TRACE("[ODM_Init]DMC_Init fail %d %s\n", -1, "client library not available");
  return -1;
}

int ODM_Final(StWMDev& device) {
  std::shared_ptr<OdmArea> odm = device.odm;
  if (!odm) return -1;
  odm->dmcInitiated = 0;
  odm->nStopPolling = 1;
  // Nobody waits on the device's management any more.
  odm->pollingEvent.set();
  odm->listenerStopped.set();
  odm->disconnectWait.set();
  return 0;
}

int ODM_FSMInit(StWMDev& device) {
  std::shared_ptr<OdmArea> odm = device.odm;
  if (!odm || odm->dmcInitiated.load() == 0) {
    ODM_TRACE("[ODM_FSMInit] pStWMDev is null or DMC is not initiated[%d] nDMCIsReady[%d]\n",
              odm ? odm->dmcInitiated.load() : 0, odm ? odm->nDMCIsReady.load() : 0);
    return -1;
  }
  return libraryMissing("ODM_FSMInit");
}

int ODM_FSMFinal(StWMDev& device) {
  std::shared_ptr<OdmArea> odm = device.odm;
  if (!odm) return -1;
  odm->nDMCIsReady = 0;
  return 0;
}

int ODM_SetEMSK(StWMDev& device, std::span<const uint8_t> key) {
  std::shared_ptr<OdmArea> odm = device.odm;
  if (!odm) return -1;
  if (key.size() != kOdmKeySize) {
    ODM_TRACE("[ODM_SetEMSK]Invalid ESMK size [%d] \n", static_cast<int>(key.size()));
    return -1;
  }
  if (odm->emskValid.load() == 0) {
    ODM_TRACE("[ODM_SetEMSK]ESMK is not valid\n");
    return -1;
  }
  std::lock_guard guard(odm->mutex);
  std::copy(key.begin(), key.end(), odm->emsk.begin());
  return 0;
}

int ODM_SetBEKParam(StWMDev& device, std::span<const uint8_t> key) {
  if (!initiated(device, "ODM_SetBEKParam")) return -1;
  if (key.size() != kOdmKeySize) {
    ODM_TRACE("[ODM_SetBEKParam] invalid EMSK size [%d] \n", static_cast<int>(key.size()));
    return -1;
  }
  return libraryMissing("ODM_SetBEKParam");
}

int ODM_StartListener(StWMDev& device, int listener, int port) {
  if (!initiated(device, "ODM_StartListener")) return -1;
  ODM_TRACE("[ODM_StartListener] listener[%d] port[%d]\n", listener, port);
  return libraryMissing("ODM_StartListener");
}

int ODM_StopListener(StWMDev& device) {
  std::shared_ptr<OdmArea> odm = device.odm;
  if (!odm) return -1;
  // No listener runs without an initiated instance: it is stopped already.
  odm->listenerStopped.set();
  return 0;
}

int ODM_RefreshConfigFromXML(StWMDev& device, const std::string& node) {
  std::shared_ptr<OdmArea> odm = device.odm;
  if (!odm || node.empty()) return -1;
  if (!initiated(device, "ODM_RefreshConfigFromXML")) return -1;
  return libraryMissing("ODM_RefreshConfigFromXML");
}

int ODM_RunPollingThread(StWMDev& device) {
  if (!initiated(device, "ODM_RunPollingThread")) return -1;
  if (device.odmPollingThread.running) {
    ODM_TRACE("[ODM_RunPollingThread] thread already running\n");
    return -1;
  }
  return libraryMissing("ODM_RunPollingThread");
}

int ODM_StopPollingThread(StWMDev& device) {
  std::shared_ptr<OdmArea> odm = device.odm;
  if (!odm) return -1;
  if (!device.odmPollingThread.running) {
    ODM_TRACE("[ODM_StopPollingThread] thread is not running\n");
    return 0;
  }
  odm->nStopPolling = 1;
  odm->pollingEvent.set();
  return 0;
}

int ODM_SetWIBParam(StWMDev& device) {
  if (!initiated(device, "ODM_SetWIBParam")) return -1;
  return libraryMissing("ODM_SetWIBParam");
}

int ODM_TriggerNormal(StWMDev& device) {
  std::shared_ptr<OdmArea> odm = device.odm;
  if (!odm) return -1;
  const int32_t main = device.fsm(FsmMachine::kMain).curState.load();
  const int32_t dm = device.fsm(FsmMachine::kDM).curState.load();
  if (main == M_CONNECTED && dm == D_IPACQUISITION) {
    odm->sessionTriggered = 1;
    if (!initiated(device, "ODM_TriggerNormal")) return -1;
    return libraryMissing("ODM_TriggerNormal");
  }
  if (main == M_CONNECTED && dm == D_LISTEN) {
    odm->triggerPending = 1;
    ODM_TRACE(
        "[ODM_TriggerNormal]We could not call trigger normal function we will this function "
        "after IP acquistion \n");
    return 0;
  }
  ODM_TRACE("[ODM_TriggerNormal] main[%d] dm[%d]\n", main, dm);
  return 0;
}

int ODM_DownloadXML(StWMDev& device) {
  if (!initiated(device, "ODM_DownloadXML")) return -1;
  return libraryMissing("ODM_DownloadXML");
}

int ODM_ProvComplete(StWMDev& device, int changed) {
  if (!initiated(device, "ODM_ProvComplete")) return -1;
  if (changed == 0) return 0;
  return libraryMissing("ODM_ProvComplete");
}

void ODM_SignalDisconnectWait(StWMDev& device) {
  if (std::shared_ptr<OdmArea> odm = device.odm) {
    if (device.odmDisconnectThread.running) odm->disconnectWait.set();
  }
}

void ODM_WakeWaits(StWMDev& device) {
  if (std::shared_ptr<OdmArea> odm = device.odm) {
    odm->listenerStopped.set();
    odm->disconnectWait.set();
  }
}

void ODM_ResetListenerStopped(StWMDev& device) {
  if (std::shared_ptr<OdmArea> odm = device.odm) odm->listenerStopped.reset();
}

}  // namespace wmx::svc
