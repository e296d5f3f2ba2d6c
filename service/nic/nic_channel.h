#pragma once

// The driver channel: the service's handles on the driver's control device, the OID requests of
// a device, its status indications and the per-device indication thread.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/ctldev/control_device.h"
#include "platform/sync/event.h"
#include "service/core/wmdev.h"
#include "service/nic/nic.h"
#include "service/nic/nic_scan.h"

namespace wmx::svc {

struct StWMDev;
struct DevEnumEntry;

// Sizes of the channel's buffers.
inline constexpr size_t kNicOidBufferSize = 8192;
inline constexpr size_t kNicIhvQueryBufferSize = 16384;
inline constexpr uint32_t kNicIhvQueryLength = 16380;
inline constexpr uint32_t kNicDevInformQueryLength = 8188;
inline constexpr size_t kNicStatusDataSize = 8192;

// NicChannelArea
//
// The channel's part of a device record: what the status indications update and the status
// wait in flight (so that teardown can end the indication thread).
struct NicChannelArea {
  explicit NicChannelArea(platform::Clock& clock);

  // A connect is under way (set by the connect request, cleared by its outcome).
  std::atomic<int> nIsConnecting{0};
  // Set when the modem's scan was asked for, cleared by its completion; guarded by scanMutex.
  std::mutex scanMutex;
  int scanPending = 0;
  // Auto-reset: DSx start seen; connect complete seen. Each is cleared when its watchdog starts.
  platform::Event dsxStartEvent;
  platform::Event connectCompleteEvent;
  // A stop of the watchdogs raises the generation; a watchdog posts only while the generation
  // it started under is current. Guarded by watchdogMutex.
  std::mutex watchdogMutex;
  uint64_t watchdogGeneration = 0;
  // The NSP entry and subscription number of the last connect request, so the connected NSP is
  // known after the network list moved on. Guarded by targetMutex.
  std::mutex targetMutex;
  std::optional<NspEntry> connectTarget;
  int connectSubscription = 0;
  // Set by teardown: the indication thread ends at its next look.
  std::atomic<bool> indicationStop{false};
  // The status wait in flight; guarded by ioMutex.
  std::mutex ioMutex;
  std::shared_ptr<platform::PendingIo> statusWait;
};

// NicIndication
//
// One status indication as the indication thread reads it.
struct NicIndication {
  uint32_t status = 0;
  uint32_t length = 0;
  std::vector<uint8_t> data;
};

// NIC_ProtOpenHandle()
//
// Opens the control device `name` ("\\.\NAME") through `opener` (the service's socket opener,
// <run>/NAME, or a test's), waits for the driver to bind its adapters and, when `pnp_event` is
// given, registers it to be set at every change of the bindings and when the handle's
// connection ends. Returns the handle, or nullptr when any step fails.
ProtHandle NIC_ProtOpenHandle(platform::ControlDeviceOpener& opener, const std::string& name,
                              platform::Event* pnp_event);

// NIC_ProtCloseHandle()
//
// Drops the handle (closing it once no thread uses it).
void NIC_ProtCloseHandle(ProtHandle& handle);

// What NIC_EnumerateDevices returns when its handle is no longer usable: the driver host that
// served it has gone.
inline constexpr int kEnumHandleLost = -7;

// NIC_EnumerateDevices()
//
// Reads the bindings 0 .. `max` - 1 into `entries` (names and descriptions clamped to 255 bytes
// and terminated) until the driver has no more. Returns the number filled; -1 without a handle
// or when a binding could not be read (the list would be incomplete); kEnumHandleLost when the
// handle's connection has ended. Each request is bounded as the OID requests are.
int NIC_EnumerateDevices(platform::ControlDevice* handle, DevEnumEntry* entries, int max);

// NIC_ProtOpenDevice(), NIC_ProtCloseDevice()
//
// Binds `handle` to the adapter named in `entry`, or releases it. Nonzero on success, 0 on
// failure (also when the driver does not answer within the OID requests' bound).
int NIC_ProtOpenDevice(platform::ControlDevice* handle, const DevEnumEntry& entry);
int NIC_ProtCloseDevice(platform::ControlDevice* handle, const DevEnumEntry& entry);

// NIC_Handle(), NIC_SetHandle()
//
// The device's own handle (a copy that stays valid while used), and its replacement.
ProtHandle NIC_Handle(StWMDev& dev);
void NIC_SetHandle(StWMDev& dev, ProtHandle handle);

// NIC_QueryOID()
//
// Queries the OID in the first 4 bytes of `buffer` with the buffer's size as input and output
// length; the answer replaces the buffer's start. Returns the byte count (OID field included),
// -1 without a handle, -7 for an invalid or aborted handle, -12 for other failures.
int NIC_QueryOID(StWMDev& dev, std::vector<uint8_t>& buffer);

// NIC_SetOID()
//
// Sets the OID in the first 4 bytes of `buffer` (OID field and data: the stated length); the
// input given to the driver is 4 zero bytes longer. Returns the byte count returned (0), -1
// without a handle, -7 for an invalid handle, -11 for other failures (a general failure also
// posts NM_Remove to the Main machine).
int NIC_SetOID(StWMDev& dev, std::span<const uint8_t> buffer);

// NIC_Indication()
//
// Waits for the next status indication. Returns its data length (with `out` filled; a status
// outside the WiMAX range leaves `out.status` 0), -7 for an invalid or aborted handle, -10 for
// other failures.
int NIC_Indication(StWMDev& dev, NicIndication& out);

// NIC_DispatchIndication()
//
// The status table: turns one indication into the events and handling it stands for.
void NIC_DispatchIndication(StWMDev& dev, const NicIndication& indication);

// NIC_QueryIHV()
//
// Reads the modem messages the driver queued until its queue is empty and hands them to the
// message dispatch. Returns 0, or the failing result.
int NIC_QueryIHV(StWMDev& dev);

// NIC_WriteOidHCI()
//
// The transport of NIC_WriteHCI: one message in OID_WIMAX_IHV_EXTENSION. Returns the message
// length + 4, or -1.
int NIC_WriteOidHCI(StWMDev& dev, std::span<const uint8_t> message);

// NIC_SetRFState(), NIC_GetRFState()
//
// Switch the radio (0 on, 1 off) and read its state (0, 1, or 2 when the hardware switch is
// off). 0 / the state, or -1.
int NIC_SetRFState(StWMDev& dev, int state);
int NIC_GetRFState(StWMDev& dev);

// NIC_Disconnect()
//
// Asks the modem to leave the network. 0 or -1.
int NIC_Disconnect(StWMDev& dev);

// NIC_SendEAP(), NIC_SetMSK()
//
// One EAP packet to the modem; the key at the end of authentication. Lengths of 8189 or more
// are refused. The length, or -1.
int NIC_SendEAP(StWMDev& dev, std::span<const uint8_t> packet);
int NIC_SetMSK(StWMDev& dev, std::span<const uint8_t> key);

// NIC_SetDriverDebugLevel()
//
// 0 or -1.
int NIC_SetDriverDebugLevel(StWMDev& dev, uint32_t level);

// NIC_GetDevInform()
//
// Queries the device information block into `out` (the data after the OID field) and checks
// its subscription and NSP counts and offsets against what was received. Returns its length,
// or -1.
int NIC_GetDevInform(StWMDev& dev, std::vector<uint8_t>& out);

// NIC_RunIndicationThread()
//
// Starts the device's indication thread unless it runs. 0, or -1 when it cannot be created.
int NIC_RunIndicationThread(StWMDev& dev);

// NIC_IndicationThread()
//
// Reads status indications while the device has a handle and dispatches them.
void NIC_IndicationThread(std::shared_ptr<StWMDev> dev);

// NIC_Init()
//
// Creates the device's channel and modem-control areas, the latter with `hooks` (what the layer
// calls in the rest of the service, NicHooks), and reads the device's settings. 0.
int NIC_Init(StWMDev& dev, NicHooks hooks);

// NIC_StopDevice()
//
// Ends the modem-layer activity of a closed device: resets it and the channel's connect and scan
// marks to the closed state, wakes its worker threads and releases the adapter binding, then
// lets the modem layer settle for 2 s (cut short once the device is being taken down).
void NIC_StopDevice(StWMDev& dev);

// NIC_Final()
//
// Wakes every pending request, ends the indication thread's wait and drops the device's handle.
void NIC_Final(StWMDev& dev);

// NIC_IncDevOpenCnt(), NIC_DecDevOpenCnt()
//
// Count one more or one less client that opened the device.
void NIC_IncDevOpenCnt(StWMDev& dev);
void NIC_DecDevOpenCnt(StWMDev& dev);

// NIC_CheckDeviceClose()
//
// When no client has the device open any more, closes it (AM_Close to the Main machine).
void NIC_CheckDeviceClose(StWMDev& dev);

}  // namespace wmx::svc
