#pragma once

// The shared device operations: one function per operation on a modem, addressed by the
// service's device handle. They check the modem and the service's machine state, make the
// request and convert the answer into the Common API's records. The exported Common API and the
// vendor API both call them.

#include <cstdint>

#include "sdk/include/wimax_api.h"
#include "sdk/sdk_context.h"

namespace wmx::sdk {

// The device list as HwDeviceId records; `*count` is the capacity in and the number out (or
// needed, with WIMAX_API_RET_BUFFER_SIZE_TOO_SMALL).
WIMAX_API_RET CAPI_GetListDevice(SdkContext& ctx, HwDeviceId* list, uint32_t* count);
WIMAX_API_RET CAPI_WiMaxDeviceOpen(SdkContext& ctx, uint8_t device_index);
WIMAX_API_RET CAPI_WiMaxDeviceClose(SdkContext& ctx, uint8_t device_index);
WIMAX_API_RET CAPI_CmdControlPowerManagement(SdkContext& ctx, uint16_t handle, uint32_t state);
WIMAX_API_RET CAPI_CmdResetWimaxDevice(SdkContext& ctx, uint16_t handle);
WIMAX_API_RET CAPI_CmdConnectToNetwork(SdkContext& ctx, uint16_t handle,
                                       const WIMAX_API_WCHAR* nsp_name, uint32_t profile_id);
WIMAX_API_RET CAPI_CmdDisconnectFromNetwork(SdkContext& ctx, uint16_t handle);
WIMAX_API_RET CAPI_CmdNetworkSearchWideScan(SdkContext& ctx, uint16_t handle);
WIMAX_API_RET CAPI_NetworkSearchSubscriptionScan(SdkContext& ctx, uint16_t handle);
WIMAX_API_RET CAPI_CmdScanCancel(SdkContext& ctx, uint16_t handle);
WIMAX_API_RET CAPI_GetNetworkList(SdkContext& ctx, uint16_t handle, NspInfo* list, uint32_t* count);
WIMAX_API_RET CAPI_GetRoamingList(SdkContext& ctx, uint16_t handle, RoamingInfo* list,
                                  uint32_t* count);
WIMAX_API_RET CAPI_GetSelectProfileList(SdkContext& ctx, uint16_t handle, PROFILE_INFO* list,
                                        uint32_t* count);
WIMAX_API_RET CAPI_SetSelectProfile(SdkContext& ctx, uint16_t handle, uint32_t profile_id);
WIMAX_API_RET CAPI_GetLinkStatus(SdkContext& ctx, uint16_t handle, LinkStatusInfo* out);
WIMAX_API_RET CAPI_GetDeviceInformation(SdkContext& ctx, uint16_t handle, DeviceInfo* out);
WIMAX_API_RET CAPI_GetConnectedNSP(SdkContext& ctx, uint16_t handle, ConnectedNspInfo* out);
WIMAX_API_RET CAPI_GetStatistics(SdkContext& ctx, uint16_t handle, ConnectionStatistics* out);
// The interface's address, mask, gateway, lease, DNS servers and domain, in any state.
WIMAX_API_RET CAPI_GetIPInformation(SdkContext& ctx, uint16_t handle, IpInformation* out);
WIMAX_API_RET CAPI_GetDeviceStatus(SdkContext& ctx, uint16_t handle, uint32_t* status,
                                   uint32_t* progress);
WIMAX_API_RET CAPI_SetScanInterval(SdkContext& ctx, uint16_t handle, uint32_t interval);
WIMAX_API_RET CAPI_SetScanMode(SdkContext& ctx, uint16_t handle, uint32_t mode);
WIMAX_API_RET CAPI_GetScanMode(SdkContext& ctx, uint16_t handle, uint32_t* mode);
WIMAX_API_RET CAPI_SetCR801Connect(SdkContext& ctx, uint16_t handle, uint32_t flag);

// SdkVersion()
//
// This library's version text.
const char* SdkVersion();

}  // namespace wmx::sdk
