#include "service/core/wmdev.h"

namespace wmx::svc {

using platform::Event;

StWMDev::StWMDev(StContext* context_in, platform::Clock& clock_in)
    : clock(clock_in),
      refZeroEvent(Event::Reset::kAuto, false, clock_in),
      context(context_in),
      fsms{FsmCore(*this, FsmMachine::kMain, clock_in), FsmCore(*this, FsmMachine::kConn, clock_in),
           FsmCore(*this, FsmMachine::kDM, clock_in), FsmCore(*this, FsmMachine::kScan, clock_in)},
      uiccResultEvent(Event::Reset::kAuto, false, clock_in),
      slideBarChangeEvent(Event::Reset::kManual, false, clock_in),
      deviceThreadExitEvent(Event::Reset::kAuto, false, clock_in) {}

StWMDev::~StWMDev() {
  // Machines still running here means their owner skipped teardown; stop them before their
  // blocks go away.
  for (FsmCore& core : fsms) {
    if (core.thread.joinable()) {
      FSM_StopDevFsm(*this);
      break;
    }
  }
  // A worker thread that outlived teardown holds the record; when it drops the last reference
  // the record ends on that very thread, which must not join itself.
  for (WorkerThread* worker : workerThreads()) {
    if (!worker->thread.joinable()) continue;
    if (worker->thread.get_id() == std::this_thread::get_id()) {
      worker->thread.detach();
    } else {
      worker->thread.join();
    }
  }
}

std::array<WorkerThread*, 10> StWMDev::workerThreads() {
  return {&indicationThread,       &scanThread,          &imageTransferThread, &ipCheckThread,
          &odmPollingThread,       &odmDisconnectThread, &slideBarThread,      &dsxStartWaitThread,
          &connCompleteWaitThread, &dhcpThread};
}

std::shared_ptr<StWMDev> StWMDev::create(StContext* context, platform::Clock& clock) {
  return std::make_shared<StWMDev>(context, clock);
}

bool StWMDev::claimClose() {
  std::lock_guard guard(openCountMutex);
  if (openCount != 0 || closePending) return false;
  closePending = true;
  return true;
}

void StWMDev::finishClose() {
  {
    std::lock_guard guard(openCountMutex);
    closePending = false;
  }
  closeDone.notify_all();
}

std::vector<uint8_t> SVC_DevInform(const StWMDev& device) {
  std::lock_guard lock(device.devInformMutex);
  return device.pStDevInform;
}

void SVC_SetDevInform(StWMDev& device, std::vector<uint8_t> block) {
  std::lock_guard lock(device.devInformMutex);
  device.pStDevInform = std::move(block);
}

void SVC_ResetDevStructToCloseState(StWMDev& device) {
  device.opened = 0;
  device.runningMode = 0;
  device.scanInterval = kDefaultScanIntervalMs;
  device.nSelSubscription = -1;
  device.selectFlag = 0;
  for (auto& flag : device.uiccCmdFlags) flag = 0;
}

}  // namespace wmx::svc
