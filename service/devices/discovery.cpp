#include "service/devices/discovery.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/ctldev/control_device.h"
#include "platform/registry/registry.h"
#include "protocol/oid/bytes.h"
#include "protocol/oid/records.h"
#include "service/core/fsm_core.h"
#include "service/core/settings.h"
#include "service/core/trace.h"
#include "service/core/wmdev.h"

namespace wmx::svc {

namespace oid = protocol::oid;

namespace {

std::string entryName(const DevEnumEntry& entry) {
  return std::string(entry.deviceName, strnlen(entry.deviceName, sizeof entry.deviceName));
}

// The device name kept in a record, compared over the text it holds: the driver's stated
// length counts UTF-16 bytes and would reach past the ANSI name.
bool sameName(const StWMDev& device, const std::string& name) {
  return entryName(device.devEnumEntry) == name;
}

// Writes every listed NSP's ID as six lower-case hex digits into its name field. The block was
// checked when it was read.
void nameListedNspsById(std::vector<uint8_t>& block) {
  std::span<uint8_t> bytes(block);
  uint32_t subscriptions = oid::getU32(bytes, 0);
  for (uint32_t s = 0; s < subscriptions; ++s) {
    size_t record = oid::kSubscriptionBlockOffset + s * oid::kSubscriptionRecordSize;
    uint32_t count = oid::getU32(bytes, record + 265);
    uint32_t offset = oid::getU32(bytes, record + 269);
    if (!oid::fits(offset, count, oid::kNspRecordSize, bytes.size())) continue;
    for (uint32_t n = 0; n < count; ++n) {
      uint8_t* nsp = bytes.data() + offset + n * oid::kNspRecordSize;
      char text[7];
      std::snprintf(text, sizeof text, "%02x%02x%02x", nsp[0], nsp[1], nsp[2]);
      std::memset(nsp + 3, 0, oid::kNspRecordSize - 3);
      std::memcpy(nsp + 3, text, 6);
    }
  }
}

bool machinesInInit(StWMDev& device) {
  return device.fsm(FsmMachine::kMain).curState == M_INIT &&
         device.fsm(FsmMachine::kConn).curState == C_INIT &&
         device.fsm(FsmMachine::kDM).curState == D_INIT;
}

// Brings up one adapter that has no record yet. Returns 1 when it was added, 0 when it was
// left for the next change.
int addDevice(StContext* context, const DiscoveryOps& ops, const ProtHandle& enum_handle,
              const DevEnumEntry& entry) {
  const std::string name = entryName(entry);
  if (!ops.openDevice(enum_handle.get(), entry)) {
    SVC_Trace("EnumertateWiMaxDevice: Failed to access %s after device check \n", name.c_str());
    return 0;
  }
  SVC_Trace("Open [%s] device\n", name.c_str());
  std::shared_ptr<StWMDev> device = StWMDev::create(context);
  device->devEnumEntry = entry;
  device->devEnumEntry.devHandle = 0;
  ops.setHandle(*device, enum_handle);
  std::vector<uint8_t> inform;
  if (ops.getDevInform(*device, inform) < 0) {
    ops.closeDevice(enum_handle.get(), entry);
    return 0;
  }
  ops.setHandle(*device, nullptr);
  if (std::shared_ptr<StWMDev> known = SVC_FindWiMaxDevByDevName(context, name)) {
    known->valid = 1;
    ops.closeDevice(enum_handle.get(), entry);
    return 0;
  }
  nameListedNspsById(inform);
  device->pStDevInform = std::move(inform);
  ProtHandle own = ops.openHandle(ops.protDevice, nullptr);
  if (!own) {
    SVC_Trace("pNewDev open protocol driver handle fail\n");
    ops.closeDevice(enum_handle.get(), entry);
    return 0;
  }
  ops.setHandle(*device, own);
  device->nIsOn = 1;
  device->valid = 1;
  device->opened = 0;
  {
    std::lock_guard guard(device->refMutex);
    device->threadRefCount = 0;
  }
  SVC_ResetDevStructToCloseState(*device);
  SVC_Trace("New WiMax device[%s]\n", name.c_str());
  ops.initDevice(*device);
  if (FSM_StartAllFsm(*device) != 0) {
    SVC_Trace("SVC_FindWiMaxDevice: FSM_StartAllFsm failed\n");
    SVC_FreeDevice(context, ops, *device);
    ops.closeDevice(enum_handle.get(), entry);
    return 0;
  }

  // The radio starts off; the adapter is still bound on the enumeration handle.
  ops.setHandle(*device, enum_handle);
  int result = ops.setRFState(*device, 1);
  ops.setHandle(*device, own);
  if (result < 0) {
    SVC_Trace("SVC_FindWiMaxDevice: NIC_SetRFState failed\n");
    device->clock.sleepFor(std::chrono::milliseconds(500));
    SVC_FreeDevice(context, ops, *device);
    ops.closeDevice(enum_handle.get(), entry);
    return 0;
  }
  // Listed only now that its machines run: a client can find it, and open it, from here on.
  if (SVC_AddNewWiMaxDevice(context, device) < 0) {
    SVC_Trace("SVC_AddNewWiMaxDevice fail \n");
    SVC_FreeDevice(context, ops, *device);
    ops.closeDevice(enum_handle.get(), entry);
    return 0;
  }
  ops.closeDevice(enum_handle.get(), entry);
  return 1;
}

// The driver host that served `enum_handle` has gone: the adapters it bound went with it. Every
// record is taken down as an adapter that left would be.
void takeDownAllDevices(StContext* context, const DiscoveryOps& ops) {
  SVC_ResetDeviceListValidFlag(context);
  if (SVC_ValidDeviceCheck(context, ops) > 0) ops.indDeviceList(context);
}

}  // namespace

int SVC_ThreadStart(StContext* context, const DiscoveryOps& ops) {
  if (context->discovery_thread.joinable()) return 0;
  // The wake event exists before the thread, so a stop can never miss it.
  context->hChangePNPAdapter = std::make_unique<platform::Event>(platform::Event::Reset::kAuto);
  context->discovery_running = 1;
  try {
    context->discovery_thread = std::thread(SVC_FindWiMaxDeviceThread, context, std::cref(ops));
  } catch (const std::system_error& error) {
    context->discovery_running = 0;
    SVC_Trace("Find WiMax thread create fail [%d] \n", error.code().value());
    return -1;
  }
  return 0;
}

void SVC_ThreadStop(StContext* context) {
  if (context->discovery_thread.joinable() && context->hChangePNPAdapter) {
    context->hChangePNPAdapter->set();
  }
}

void SVC_FindWiMaxDeviceThread(StContext* context, const DiscoveryOps& ops) {
  const std::string& prot_device = ops.protDevice;
  ProtHandle enum_handle;
  std::vector<DevEnumEntry> entries(kMaxEnumDevices);
  bool first = true;
  std::chrono::milliseconds retry = kRetryFirstInterval;
  while (true) {
    if (!enum_handle) {
      enum_handle = ops.openHandle(prot_device, context->hChangePNPAdapter.get());
      if (!enum_handle) SVC_Trace("Failed to open %s", prot_device.c_str());
    }
    bool listed = false;
    if (enum_handle) {
      int count = ops.enumerate(enum_handle.get(), entries.data(), kMaxEnumDevices);
      if (count == kEnumerateHandleLost) {
        SVC_Trace("[SVC_FindWiMaxDeviceThread] %s is gone, its devices with it \n",
                  prot_device.c_str());
        ops.closeHandle(enum_handle);
        takeDownAllDevices(context, ops);
      } else if (count < 0) {
        // Only a whole list tells which adapters left; a partial one is tried again.
        SVC_Trace("Enumerate device error[%d/%d]", count, 0);
      } else {
        SVC_FindWiMaxDevice(context, ops, enum_handle.get(), entries.data(), count);
        listed = true;
      }
    }
    if (first) {
      context->first_enum_event->set();
      first = false;
    } else {
      SVC_DisableProtocol(context);
    }
    SVC_Trace("[SVC_FindWiMaxDeviceThread]hChangePNPAdapter binding wait.. \n");
    if (listed) {
      retry = kRetryFirstInterval;
      context->hChangePNPAdapter->wait();
    } else {
      // No driver serves the control device (no change can be signalled), or the bindings could
      // not be listed: look again, sooner after a driver host that just went away.
      context->hChangePNPAdapter->wait(retry);
      retry = std::min(retry * 2, kReopenInterval);
    }
    if (!context->nIsServiceOn) {
      SVC_Trace("[SVC_FindWiMaxDeviceThread]pStContext->nIsServiceOn[%d] \n",
                context->nIsServiceOn.load());
      break;
    }
  }
  ops.closeHandle(enum_handle);
  context->discovery_running = 0;
  context->thread_exit_event->set();
}

int SVC_FindWiMaxDevice(StContext* context, const DiscoveryOps& ops,
                        platform::ControlDevice* enum_handle, const DevEnumEntry* entries,
                        int count) {
  SVC_ResetDeviceListValidFlag(context);
  // The handle outlives this call; the records borrow it only while they are set up.
  ProtHandle borrowed(enum_handle, [](platform::ControlDevice*) {});
  int added = 0;
  for (int i = 0; i < count; ++i) {
    SVC_Trace("[SVC_FindWiMaxDevice] enum loop[%d] \n", i);
    if (enum_handle == nullptr) {
      SVC_Trace("EnumertateWiMaxDevice: invalid protocol driver handle \n");
      return -1;
    }
    const std::string name = entryName(entries[i]);
    if (std::shared_ptr<StWMDev> known = SVC_FindWiMaxDevByDevName(context, name)) {
      known->valid = 1;
      SVC_Trace("[%s]device is already keep the information \n", name.c_str());
      continue;
    }
    added += addDevice(context, ops, borrowed, entries[i]);
  }
  SVC_Trace("[SVC_FindWiMaxDevice] SVC_ValidDeviceCheck call \n");
  int removed = SVC_ValidDeviceCheck(context, ops);
  if (added > 0 || removed > 0) {
    SVC_Trace("SVC_FindWiMaxDevice: Device list is changed, we indicate lists to hosts [%x/%x]\n",
              added, removed);
    ops.indDeviceList(context);
  }
  return added;
}

std::shared_ptr<StWMDev> SVC_FindWiMaxDevByDevName(StContext* context, const std::string& name) {
  std::lock_guard guard(context->device_list_mutex);
  for (const auto& device : context->device_list) {
    if (sameName(*device, name)) return device;
  }
  return nullptr;
}

std::shared_ptr<StWMDev> SVC_FindWiMaxDevByDevHandle(StContext* context, uint16_t handle) {
  std::lock_guard guard(context->device_list_mutex);
  for (const auto& device : context->device_list) {
    if (device->deviceHandle() == handle) return device;
  }
  return nullptr;
}

void SVC_ResetDeviceListValidFlag(StContext* context) {
  std::lock_guard guard(context->device_list_mutex);
  for (const auto& device : context->device_list) device->valid = 0;
}

int SVC_AddNewWiMaxDevice(StContext* context, const std::shared_ptr<StWMDev>& device) {
  int count;
  {
    std::lock_guard guard(context->device_list_mutex);
    const std::string name = entryName(device->devEnumEntry);
    for (const auto& known : context->device_list) {
      if (sameName(*known, name)) {
        SVC_Trace("SVC_AddNewWiMaxDevice: [%s]device is already keep the information \n",
                  device->devEnumEntry.description);
        return -1;
      }
    }
    // The next handle after the last one given, skipping any still held by a record: after
    // the wrap an old device may still carry a low number.
    uint16_t handle = context->last_device_handle;
    for (int tries = 0; tries <= kMaxDeviceHandle + 1; ++tries) {
      handle = static_cast<uint16_t>(handle + 1);
      if (handle > kMaxDeviceHandle + 1) handle = 1;
      bool in_use = false;
      for (const auto& known : context->device_list) in_use |= known->deviceHandle() == handle;
      if (!in_use) break;
    }
    device->devEnumEntry.devHandle = handle;
    context->last_device_handle = handle > kMaxDeviceHandle ? 0 : handle;
    // Oldest first, the order in which clients list the devices.
    context->device_list.push_back(device);
    count = ++context->nWMDevListCnt;
  }
  SVC_UpdateWiMAXDeviceCount(count);
  return 0;
}

int SVC_RemoveWiMaxDevice(StContext* context, StWMDev& device) {
  int count;
  {
    std::lock_guard guard(context->device_list_mutex);
    size_t before = context->device_list.size();
    context->device_list.remove_if([&](const auto& known) { return known.get() == &device; });
    if (context->device_list.size() != before) --context->nWMDevListCnt;
    count = context->nWMDevListCnt;
  }
  SVC_UpdateWiMAXDeviceCount(count);
  return 0;
}

void SVC_IncDevThreadRefCnt(StWMDev& device) {
  std::lock_guard guard(device.refMutex);
  device.threadRefCount++;
}

void SVC_DecDevThreadRefCnt(StWMDev& device) {
  bool zero;
  {
    std::lock_guard guard(device.refMutex);
    device.threadRefCount--;
    zero = device.threadRefCount <= 0;
  }
  if (zero) device.refZeroEvent.set();
}

int SVC_ValidDeviceCheck(StContext* context, const DiscoveryOps& ops) {
  std::vector<std::shared_ptr<StWMDev>> gone;
  {
    std::lock_guard guard(context->device_list_mutex);
    for (const auto& device : context->device_list) {
      if (!device->valid) gone.push_back(device);
    }
  }
  int removed = 0;
  std::vector<std::shared_ptr<StWMDev>> kept;
  for (const auto& device : gone) {
    // The machines come back through their NM_Remove transitions; the device list stays free
    // meanwhile, so client requests go on.
    const auto deadline = device->clock.now() + kRemovalWait;
    int tries = 0;
    while (!machinesInInit(*device)) {
      auto state = [&](FsmMachine m) { return device->fsm(m).curState.load(); };
      SVC_Trace("[SVC_ValidDeviceCheck] M(%d/%s) C(%d/%s) D(%d/%s) cnt[%d]\n",
                state(FsmMachine::kMain), FSM_StateName(state(FsmMachine::kMain)),
                state(FsmMachine::kConn), FSM_StateName(state(FsmMachine::kConn)),
                state(FsmMachine::kDM), FSM_StateName(state(FsmMachine::kDM)), tries);
      if (tries == 0) {
        SVC_Trace("[SVC_ValidDeviceCheck]NM_Remove event will be generated in this function \n");
        FSM_PutEvent(device->fsm(FsmMachine::kMain), NM_Remove);
      }
      if (device->clock.now() >= deadline) {
        SVC_Trace("[SVC_ValidDeviceCheck] machines did not return to their initial states\n");
        break;
      }
      device->clock.sleepFor(std::chrono::milliseconds(100));
      ++tries;
    }
    SVC_Trace("[SVC_ValidDeviceCheck]pStContext->nIsServiceOn[%d] \n",
              context->nIsServiceOn.load());
    removed = 1;
    if (context->nIsServiceOn) {
      ops.cleanOpenedDevice(context, device.get());
      SVC_RemoveWiMaxDevice(context, *device);
      kept.push_back(device);
    }
  }
  for (const auto& device : kept) {
    SVC_Trace("[SVC_ValidDeviceCheck] SVC_FreeDevice[%d] \n", device->deviceHandle());
    SVC_FreeDevice(context, ops, *device);
  }
  return removed;
}

void SVC_FreeDevice(StContext* /*context*/, const DiscoveryOps& ops, StWMDev& device) {
  while (device.nIsOn) {
    {
      std::lock_guard guard(device.refMutex);
      if (device.threadRefCount <= 0) {
        device.nIsOn = 0;
        break;
      }
    }
    device.refZeroEvent.wait(std::chrono::milliseconds(500));
  }
  FSM_StopDevFsm(device);
  ops.finalDevice(device);
  device.slideBarChangeEvent.set();

  const auto workers = device.workerThreads();
  auto anyRunning = [&] {
    for (WorkerThread* worker : workers) {
      if (worker->running) return true;
    }
    return false;
  };
  while (anyRunning()) {
    if (!device.deviceThreadExitEvent.wait(kDeviceStopWait)) {
      SVC_Trace("Device thread wait time out!!! [%d/%d/%d/%d/%d]\n",
                device.indicationThread.running.load(), device.imageTransferThread.running.load(),
                device.odmPollingThread.running.load(), device.slideBarThread.running.load(),
                device.scanThread.running.load());
      break;
    }
  }
  // A thread that did not end holds its own reference to the record and is left to finish.
  for (WorkerThread* worker : workers) {
    if (!worker->thread.joinable()) continue;
    if (worker->running) {
      worker->thread.detach();
    } else {
      worker->thread.join();
    }
  }
}

int SVC_FreeAllDevice(StContext* context, const DiscoveryOps& ops) {
  std::vector<std::shared_ptr<StWMDev>> kept;
  {
    std::lock_guard guard(context->device_list_mutex);
    kept.assign(context->device_list.begin(), context->device_list.end());
    for (const auto& device : kept) ops.cleanOpenedDevice(context, device.get());
    context->device_list.clear();
    context->nWMDevListCnt = 0;
  }
  if (!kept.empty()) SVC_UpdateWiMAXDeviceCount(0);
  for (auto& device : kept) SVC_FreeDevice(context, ops, *device);
  return 0;
}

void SVC_UpdateWiMAXDeviceCount(int count) {
  platform::Registry registry;
  long status = registry.createKey(kWiMaxKey, platform::kKeyAllAccess | platform::kKeyWow64_64Key);
  if (status != platform::ERROR_SUCCESS) {
    SVC_Trace("[SVC_UpdateWiMAXDeviceCount] RegCreateKeyEx() Error!! [%lx]\n", status);
    return;
  }
  status = registry.setDword(kWiMaxKey, "DeviceCount", static_cast<uint32_t>(count));
  if (status != platform::ERROR_SUCCESS) {
    SVC_Trace("[SVC_UpdateWiMAXDeviceCount] RegSetValueEx Error!! [%lx]\n", status);
  }
}

void SVC_DisableProtocol(StContext* /*context*/) {
  // Other protocol bindings of the adapter are the system's own on Linux; nothing to disable.
}

}  // namespace wmx::svc
