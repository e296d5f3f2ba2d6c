#pragma once

// The shared device operations that only the vendor API offers: versions, radio information,
// extension and capability commands, the smart card, EAP settings of the modem's own EAP,
// device management, and raw modem control messages. Like those of capi.h they take the
// service's device handle, check that this process has the modem open, make the request and
// convert the answer. Arguments come already bounded from the vendor API; each operation checks
// the sizes it sends once more.

#include <cstdint>
#include <span>
#include <string_view>

#include "sdk/include/wimax_api.h"
#include "sdk/sdk_context.h"

namespace wmx::sdk {

// Radio information and versions.
WIMAX_API_RET CAPI_GetRFInform(SdkContext& ctx, uint16_t handle, RfInform* out);
WIMAX_API_RET CAPI_GetBSVendor(SdkContext& ctx, uint16_t handle, uint32_t* vendor);
// "a.b.c.d" into `text` (`size` bytes, NUL-terminated); WIMAX_API_RET_BUFFER_SIZE_TOO_SMALL
// when it does not fit.
WIMAX_API_RET CAPI_GetFwVersion(SdkContext& ctx, uint16_t handle, char* text, uint32_t size);
WIMAX_API_RET CAPI_GetBootloaderVersion(SdkContext& ctx, uint16_t handle, char* text,
                                        uint32_t size);
WIMAX_API_RET CAPI_GetOmaDmTreeVersion(SdkContext& ctx, uint16_t handle, char* text, uint32_t size);
// The text into `buffer` (NUL-terminated); `*length` is the buffer's size in and the text's
// length out (the size needed with WIMAX_API_RET_BUFFER_SIZE_TOO_SMALL).
WIMAX_API_RET CAPI_GetPullServerAddress(SdkContext& ctx, uint16_t handle, char* buffer,
                                        uint32_t* length);
WIMAX_API_RET CAPI_GetPullServerPortNum(SdkContext& ctx, uint16_t handle, char* buffer,
                                        uint32_t* length);

// Commands and settings.
WIMAX_API_RET CAPI_SetExtCmd(SdkContext& ctx, uint16_t handle, uint16_t command);
WIMAX_API_RET CAPI_SetArmCapability(SdkContext& ctx, uint16_t handle, uint32_t capability);
WIMAX_API_RET CAPI_IsActivatedProfile(SdkContext& ctx, uint16_t handle, uint32_t profile_id,
                                      uint32_t* activated);
WIMAX_API_RET CAPI_SetBaseBoardInfo(SdkContext& ctx, uint16_t handle,
                                    const ZAPI_BASEBOARD_INFO& info);
WIMAX_API_RET CAPI_ResetToDefaultXML(SdkContext& ctx, uint16_t handle);
WIMAX_API_RET CAPI_SetRunningMode(SdkContext& ctx, uint16_t handle, uint8_t mode);
WIMAX_API_RET CAPI_SetDebugLevel(SdkContext& ctx, uint16_t handle, uint8_t sdk_level,
                                 uint8_t driver_level);
WIMAX_API_RET CAPI_RefreshEAPConfig(SdkContext& ctx, uint16_t handle);

// Smart card. PINs and PUKs are 1 to 8 bytes. Verification and unblocking report the tries
// left in `*remaining`.
WIMAX_API_RET CAPI_GetUICCSubscriberID(SdkContext& ctx, uint16_t handle, uint32_t* length,
                                       uint8_t* buffer);
WIMAX_API_RET CAPI_GetUICCStatus(SdkContext& ctx, uint16_t handle, uint16_t* status);
WIMAX_API_RET CAPI_SetUICCPINEnableDisable(SdkContext& ctx, uint16_t handle, bool enable,
                                           std::span<const uint8_t> pin);
WIMAX_API_RET CAPI_SetUICCPINChange(SdkContext& ctx, uint16_t handle,
                                    std::span<const uint8_t> old_pin,
                                    std::span<const uint8_t> new_pin);
WIMAX_API_RET CAPI_SetUICCPINVerification(SdkContext& ctx, uint16_t handle, uint32_t* remaining,
                                          std::span<const uint8_t> pin);
WIMAX_API_RET CAPI_SetUICCPUK(SdkContext& ctx, uint16_t handle, uint32_t* remaining,
                              std::span<const uint8_t> puk, std::span<const uint8_t> new_pin);
WIMAX_API_RET CAPI_GetUICCReaderList(SdkContext& ctx, uint16_t handle, char* buffer,
                                     uint32_t* length);
WIMAX_API_RET CAPI_SetUICCReader(SdkContext& ctx, uint16_t handle, std::string_view reader);
WIMAX_API_RET CAPI_ConnectUICCReader(SdkContext& ctx, uint16_t handle);
WIMAX_API_RET CAPI_DisconnectUICCReader(SdkContext& ctx, uint16_t handle);
WIMAX_API_RET CAPI_GetUICCID(SdkContext& ctx, uint16_t handle, uint32_t* length, uint8_t* buffer);
WIMAX_API_RET CAPI_GetUICCRemainTimes(SdkContext& ctx, uint16_t handle, int32_t* pin_remaining,
                                      uint32_t* puk_remaining);
WIMAX_API_RET CAPI_SetUICCNAIDecoration(SdkContext& ctx, uint16_t handle,
                                        std::string_view decoration);

// EAP settings: the block of the EAP information request; the status item of EAP init.
WIMAX_API_RET CAPI_ReqSetEAPInfo(SdkContext& ctx, uint16_t handle, std::span<const uint8_t> block);
WIMAX_API_RET CAPI_SetEAPStatus(SdkContext& ctx, uint16_t handle, uint8_t type, uint32_t value);

// Device management.
WIMAX_API_RET CAPI_DMCSetNodeValue(SdkContext& ctx, uint16_t handle, std::string_view uri,
                                   std::string_view value);
WIMAX_API_RET CAPI_DMCAddNode(SdkContext& ctx, uint16_t handle, std::string_view uri,
                              std::string_view value);
WIMAX_API_RET CAPI_DMCDrmdSetNode(SdkContext& ctx, uint16_t handle, std::string_view uri,
                                  uint8_t value_type, std::string_view value);
WIMAX_API_RET CAPI_DMCTriggerDrmd(SdkContext& ctx, uint16_t handle);
WIMAX_API_RET CAPI_DMCTriggerNormal(SdkContext& ctx, uint16_t handle);
// ZAPI_RET_BUSY when the service answers that a download is under way.
WIMAX_API_RET CAPI_DMCTriggerFwDlContinue(SdkContext& ctx, uint16_t handle);
WIMAX_API_RET CAPI_DMCTriggerFwUpdateResult(SdkContext& ctx, uint16_t handle,
                                            std::string_view first, std::string_view second,
                                            uint16_t result);

// IPC_ReqWriteHCI()
//
// Writes one modem control message for `handle` without waiting for anything. False when the
// modem is not open in this process, the message passes 8196 bytes or the write fails.
bool IPC_ReqWriteHCI(SdkContext& ctx, uint16_t handle, std::span<const uint8_t> packet);

}  // namespace wmx::sdk
