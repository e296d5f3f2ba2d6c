#pragma once

#include <string>

#include "service/host/context.h"

namespace wmx::svc {

// SVC_ThreadStart()
//
// Starts the discovery thread unless it exists. Returns 0, or -1 when it cannot be created.
int SVC_ThreadStart(StContext* context);

// SVC_ThreadStop()
//
// Wakes the discovery thread so that it sees the service off and ends.
void SVC_ThreadStop(StContext* context);

// SVC_FindWiMaxDeviceThread()
//
// The discovery thread: opens the driver's control device, runs the first enumeration and
// signals the first-enumeration event, then re-enumerates at each adapter change until the
// service stops.
void SVC_FindWiMaxDeviceThread(StContext* context);

// SVC_FreeDevice()
//
// Takes a record out of service: clears nIsOn and stops its state machines. The caller has
// unlinked it and drops its reference after.
void SVC_FreeDevice(StContext* context, StWMDev& device);

// SVC_FreeAllDevice()
//
// Unlinks and frees every device record. Returns 0.
int SVC_FreeAllDevice(StContext* context);

// SVC_UpdateWiMAXDeviceCount()
//
// Writes the device count to the DWORD "DeviceCount" of "SOFTWARE\WiMax\". Failures are traced.
void SVC_UpdateWiMAXDeviceCount(int count);

// SVC_DisableProtocol()
//
// The one-time disabling of other protocol bindings of the modem's adapter.
void SVC_DisableProtocol(StContext* context);

// SVC_ProtDeviceSocketPath()
//
// The control-device socket for a device name such as "\\.\hlvWmPrt": `<run>/hlvWmPrt`.
std::string SVC_ProtDeviceSocketPath(const std::string& prot_device);

}  // namespace wmx::svc
