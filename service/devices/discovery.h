#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "service/core/context.h"
#include "service/core/wmdev.h"

namespace wmx::platform {
class ControlDevice;
class Event;
}  // namespace wmx::platform

namespace wmx::svc {

// DiscoveryOps
//
// What discovery calls in the other modules: the driver channel (handles of the control device,
// the bindings, the information block), the modules' life on a device record, and the clients.
// The service's wiring fills them in (service/host/wiring.cpp); every member must be set.
struct DiscoveryOps {
  // The control device's name ("\\.\NAME").
  std::string protDevice;
  // A handle of the control device (nullptr on failure); `pnp_event`, when given, is set at every
  // change of the bindings. Dropping a handle closes it once no thread uses it.
  std::function<ProtHandle(const std::string& name, platform::Event* pnp_event)> openHandle;
  std::function<void(ProtHandle& handle)> closeHandle;
  // The bindings 0 .. `max` - 1 into `entries`: the number filled; -1 when the whole list could
  // not be read; kEnumerateHandleLost when the handle's driver host has gone.
  std::function<int(platform::ControlDevice* handle, DevEnumEntry* entries, int max)> enumerate;
  // Binds `handle` to the adapter of `entry` or releases it: nonzero on success.
  std::function<int(platform::ControlDevice* handle, const DevEnumEntry& entry)> openDevice;
  std::function<int(platform::ControlDevice* handle, const DevEnumEntry& entry)> closeDevice;
  // The record's own handle.
  std::function<void(StWMDev& device, ProtHandle handle)> setHandle;
  // The device information block (its length, or -1).
  std::function<int(StWMDev& device, std::vector<uint8_t>& out)> getDevInform;
  // The modules' areas of a new record, before its machines start.
  std::function<void(StWMDev& device)> initDevice;
  // The modules' part of taking a record out of service, once its machines have stopped: the
  // device's modem-layer activity ends and its areas let every waiter go.
  std::function<void(StWMDev& device)> finalDevice;
  // Radio on (0) or off (1): 0 or -1.
  std::function<int(StWMDev& device, int state)> setRFState;
  // Drops every client's entries of a device that is going away.
  std::function<void(StContext* context, StWMDev* device)> cleanOpenedDevice;
  // Sends the device list to every client.
  std::function<void(StContext* context)> indDeviceList;
};

// Handles run 1 .. kMaxDeviceHandle + 1 and start again at 1.
inline constexpr uint16_t kMaxDeviceHandle = 5000;
// How long a removed adapter's machines get to return to their initial states before the record
// is taken down anyway.
inline constexpr std::chrono::milliseconds kRemovalWait{10000};
// Most adapters one enumeration handles.
inline constexpr int kMaxEnumDevices = 16;
// Bound of the wait for a device's worker threads at its teardown.
inline constexpr std::chrono::milliseconds kDeviceStopWait{10000};
// How often discovery tries again to open the control device while no driver serves it (or to
// list the bindings after a failed list): first after kRetryFirstInterval, then twice as long
// each time up to kReopenInterval.
inline constexpr std::chrono::milliseconds kReopenInterval{2000};
inline constexpr std::chrono::milliseconds kRetryFirstInterval{100};
// What DiscoveryOps::enumerate returns when the driver host behind the handle has gone.
inline constexpr int kEnumerateHandleLost = -7;

// SVC_ThreadStart()
//
// Starts the discovery thread unless it exists; it calls the other modules through `ops`, which
// must outlive it. Returns 0, or -1 when it cannot be created.
int SVC_ThreadStart(StContext* context, const DiscoveryOps& ops);

// SVC_ThreadStop()
//
// Wakes the discovery thread so that it sees the service off and ends.
void SVC_ThreadStop(StContext* context);

// SVC_FindWiMaxDeviceThread()
//
// The discovery thread: opens the driver's control device, runs the first enumeration and
// signals the first-enumeration event, then re-enumerates at each adapter change until the
// service stops. A failure never ends it: while no driver serves the control device it tries to
// open it again (kRetryFirstInterval, doubling up to kReopenInterval); a list that could not be
// read whole is never used to remove devices and is tried again the same way; when the driver
// host goes away (the handle's connection ended) every record is taken down, the clients are
// told, and the control device is opened again; an adapter that fails to come up is tried again
// at the next change.
void SVC_FindWiMaxDeviceThread(StContext* context, const DiscoveryOps& ops);

// SVC_FindWiMaxDevice()
//
// Adds the adapters of one whole enumeration (`entries`, `count`) that have no record yet,
// through `enum_handle`, and takes down the records of those that went away. A record is listed
// only once its machines run. Returns the number of devices added, or -1 without a handle.
int SVC_FindWiMaxDevice(StContext* context, const DiscoveryOps& ops,
                        platform::ControlDevice* enum_handle, const DevEnumEntry* entries,
                        int count);

// SVC_FindWiMaxDevByDevName(), SVC_FindWiMaxDevByDevHandle()
//
// The record of the device named `name` / with handle `handle`, or nullptr.
std::shared_ptr<StWMDev> SVC_FindWiMaxDevByDevName(StContext* context, const std::string& name);
std::shared_ptr<StWMDev> SVC_FindWiMaxDevByDevHandle(StContext* context, uint16_t handle);

// SVC_ResetDeviceListValidFlag()
//
// Clears every record's valid flag before an enumeration.
void SVC_ResetDeviceListValidFlag(StContext* context);

// SVC_AddNewWiMaxDevice()
//
// Links a record (after the older ones) and gives it the next free handle. -1 when a record of
// the same device name exists.
int SVC_AddNewWiMaxDevice(StContext* context, const std::shared_ptr<StWMDev>& device);

// SVC_RemoveWiMaxDevice()
//
// Unlinks a record. 0.
int SVC_RemoveWiMaxDevice(StContext* context, StWMDev& device);

// SVC_IncDevThreadRefCnt(), SVC_DecDevThreadRefCnt()
//
// A thread starts / stops using the record; the count changes under the record's own lock and
// reaching 0 wakes a waiting teardown.
void SVC_IncDevThreadRefCnt(StWMDev& device);
void SVC_DecDevThreadRefCnt(StWMDev& device);

// SVC_ValidDeviceCheck()
//
// Takes down the records the last enumeration did not see, once their machines are back in
// their initial states (NM_Remove asks them to; bounded by kRemovalWait). Does not hold the
// device-list mutex while it waits. Returns 1 when a device was removed, else 0.
int SVC_ValidDeviceCheck(StContext* context, const DiscoveryOps& ops);

// SVC_FreeDevice()
//
// Takes an unlinked record out of service: waits until no thread holds a reference, stops its
// machines and modules and waits (bounded) for its worker threads.
void SVC_FreeDevice(StContext* context, const DiscoveryOps& ops, StWMDev& device);

// SVC_FreeAllDevice()
//
// Unlinks and frees every device record. Returns 0.
int SVC_FreeAllDevice(StContext* context, const DiscoveryOps& ops);

// SVC_UpdateWiMAXDeviceCount()
//
// Writes the device count to the DWORD "DeviceCount" of "SOFTWARE\WiMax\". Failures are traced.
void SVC_UpdateWiMAXDeviceCount(int count);

// SVC_DisableProtocol()
//
// The one-time disabling of other protocol bindings of the modem's adapter.
void SVC_DisableProtocol(StContext* context);

}  // namespace wmx::svc
