#pragma once

// The vendor API (ZAPI_ functions): API handles with their open modes and callbacks, the
// operations on the bound modem, and the delivery of indications to the handles' callbacks.
// VendorApi holds the behaviour of every exported function; zapi_exports.cpp exports them from
// libwmxsdk.so over the process's one VendorApi.

#include <cstdint>
#include <span>

#include "platform/clock/clock.h"
#include "sdk/include/wimax_api.h"
#include "sdk/sdk_context.h"
#include "sdk/zelk_context.h"

namespace wmx::sdk {

// PacketRoute
//
// Where a relayed modem control message goes for a handle of a given open mode.
enum class PacketRoute {
  kPacket,        // the packet callback (slot 0)
  kModemReport,   // the modem-report callback (slot 12)
  kDropSilently,  // a code the mode ignores without a word
  kDropLogged,    // any other code, or a mode that takes no messages
};

// routePacket()
//
// The open-mode filter for the message code `code`.
PacketRoute routePacket(uint32_t open_mode, uint16_t code);

// VendorApi
//
// The vendor API over one SdkContext. Every function that takes a handle first looks its
// context up with a reference (the common check, ZAPI_RET_FAILED for an unknown handle) and gives
// the reference back when it returns.
class VendorApi {
 public:
  explicit VendorApi(SdkContext& ctx, platform::Clock& clock = platform::systemClock());
  VendorApi(const VendorApi&) = delete;
  VendorApi& operator=(const VendorApi&) = delete;

  ZelkContextList& contexts() { return contexts_; }

  // Library and handles.
  ZHANDLE ZAPI_WiMaxOpenHandle(uint32_t open_mode);
  ZAPI_RET ZAPI_WiMaxCloseHandle(ZHANDLE h);
  ZAPI_RET ZAPI_ChangeOpenMode(ZHANDLE h, uint32_t open_mode);
  ZAPI_RET ZAPI_SetDebugLevel(ZHANDLE h, uint32_t sdk_level, uint32_t driver_level);
  ZAPI_RET ZAPI_SetUseDebugLog(uint32_t flag);
  ZAPI_RET ZAPI_RefreshEAPConfig(ZHANDLE h);
  // final()
  //
  // Library stop: every handle is closed.
  void final();

  // Modems and networks.
  ZAPI_RET ZAPI_GetListDevice(ZHANDLE h, HwDeviceId* list, uint32_t* count);
  ZAPI_RET ZAPI_WiMaxDeviceOpen(ZHANDLE h, uint8_t device_index);
  ZAPI_RET ZAPI_WiMaxDeviceClose(ZHANDLE h, uint8_t device_index);
  ZAPI_RET ZAPI_CmdControlPowerManagement(ZHANDLE h, uint32_t power_state);
  ZAPI_RET ZAPI_GetDeviceStatus(ZHANDLE h, uint32_t* status, uint32_t* progress);
  ZAPI_RET ZAPI_GetDeviceInformation(ZHANDLE h, DeviceInfo* info);
  ZAPI_RET ZAPI_GetStatistics(ZHANDLE h, ConnectionStatistics* statistics);
  ZAPI_RET ZAPI_GetRFInform(ZHANDLE h, RfInform* inform);
  ZAPI_RET ZAPI_GetBSVendor(ZHANDLE h, uint32_t* vendor);
  ZAPI_RET ZAPI_GetFwVersion(ZHANDLE h, char* text, uint32_t size);
  ZAPI_RET ZAPI_GetBootloaderVersion(ZHANDLE h, char* text, uint32_t size);
  ZAPI_RET ZAPI_GetOmaDmTreeVersion(ZHANDLE h, char* text, uint32_t size);
  ZAPI_RET ZAPI_GetPullServerAddress(ZHANDLE h, char* buffer, uint32_t* length);
  ZAPI_RET ZAPI_GetPullServerPortNum(ZHANDLE h, char* buffer, uint32_t* length);
  ZAPI_RET ZAPI_GetNetworkList(ZHANDLE h, NspInfo* list, uint32_t* count);
  ZAPI_RET ZAPI_CmdConnectToNetwork(ZHANDLE h, const WIMAX_API_WCHAR* nsp_name,
                                    uint32_t profile_id);
  ZAPI_RET ZAPI_CmdDisconnectFromNetwork(ZHANDLE h);
  ZAPI_RET ZAPI_GetSelectProfileList(ZHANDLE h, PROFILE_INFO* list, uint32_t* count);
  ZAPI_RET ZAPI_SetSelectProfile(ZHANDLE h, const PROFILE_INFO* profile);
  ZAPI_RET ZAPI_NetworkSearchSubscriptionScan(ZHANDLE h);
  ZAPI_RET ZAPI_IsActivatedProfile(ZHANDLE h, uint32_t profile_id, uint32_t* activated);
  ZAPI_RET ZAPI_SetExtCmd(ZHANDLE h, uint16_t command);
  ZAPI_RET ZAPI_SetArmCapability(ZHANDLE h, uint32_t capability);
  ZAPI_RET ZAPI_SetBaseBoardInfo(ZHANDLE h, const ZAPI_BASEBOARD_INFO* info);
  ZAPI_RET ZAPI_ResetToDefaultXML(ZHANDLE h);
  ZAPI_RET ZAPI_SetFrequency(ZHANDLE h, uint32_t frequency);

  // Modem control messages.
  ZAPI_RET ZAPI_WriteHCIPacket(ZHANDLE h, const uint8_t* packet, uint32_t length);
  ZAPI_RET ZAPI_ReqNbrInformation(ZHANDLE h);

  // setSlot()
  //
  // Stores `callback` (nullptr clears) in slot `slot` of handle `h`; `name` is the exported
  // function's, for the log.
  ZAPI_RET setSlot(ZHANDLE h, ZelkSlot slot, void* callback, const char* name);

  // Smart card.
  ZAPI_RET ZAPI_GetUICCSubscriberID(ZHANDLE h, uint32_t* length, uint8_t* buffer);
  ZAPI_RET ZAPI_GetUICCStatus(ZHANDLE h, uint16_t* status);
  ZAPI_RET ZAPI_SetUICCPINEnableDisable(ZHANDLE h, uint32_t enable, uint32_t pin_length,
                                        const uint8_t* pin);
  ZAPI_RET ZAPI_SetUICCPINChange(ZHANDLE h, uint32_t old_length, const uint8_t* old_pin,
                                 uint32_t new_length, const uint8_t* new_pin);
  ZAPI_RET ZAPI_SetUICCPINVerification(ZHANDLE h, uint32_t* remaining, uint32_t pin_length,
                                       const uint8_t* pin);
  ZAPI_RET ZAPI_SetUICCPUK(ZHANDLE h, uint32_t* remaining, uint32_t puk_length, const uint8_t* puk,
                           uint32_t pin_length, const uint8_t* new_pin);
  ZAPI_RET ZAPI_GetUICCReaderList(ZHANDLE h, char* buffer, uint32_t* length);
  ZAPI_RET ZAPI_SetUICCReader(ZHANDLE h, const char* reader);
  ZAPI_RET ZAPI_ConnectUICCReader(ZHANDLE h);
  ZAPI_RET ZAPI_DisconnectUICCReader(ZHANDLE h);
  ZAPI_RET ZAPI_GetUICCID(ZHANDLE h, uint32_t* length, uint8_t* buffer);
  ZAPI_RET ZAPI_GetUICCRemainTimes(ZHANDLE h, int32_t* pin_remaining, uint32_t* puk_remaining);
  ZAPI_RET ZAPI_SetUICCNAIDecoration(ZHANDLE h, const char* decoration);

  // EAP settings.
  ZAPI_RET ZAPI_ReqSetEAPInfo(ZHANDLE h, const ZAPI_EAP_INFO* info);
  ZAPI_RET ZAPI_SetEAPStatus(ZHANDLE h, uint8_t type, uint32_t value);

  // Device management.
  ZAPI_RET ZAPI_DMCSetNodeValue(ZHANDLE h, const char* path, uint32_t path_length,
                                const char* value, uint32_t value_length);
  ZAPI_RET ZAPI_DMCAddNode(ZHANDLE h, const char* path, uint32_t path_length, const char* value,
                           uint32_t value_length);
  ZAPI_RET ZAPI_DMCDrmdSetNode(ZHANDLE h, const char* path, uint32_t path_length,
                               uint32_t value_type, const char* value, uint32_t value_length);
  ZAPI_RET ZAPI_DMCTriggerDrmd(ZHANDLE h);
  ZAPI_RET ZAPI_DMCTriggerNormal(ZHANDLE h);
  ZAPI_RET ZAPI_DMCTriggerFwDlContinue(ZHANDLE h);
  ZAPI_RET ZAPI_DMCTriggerFwUpdateResult(ZHANDLE h, const uint8_t* first, uint32_t first_length,
                                         const uint8_t* second, uint32_t second_length,
                                         uint16_t result);

  // notReady()
  //
  // The service-flow functions: the handle check, then ZAPI_RET_FAILED.
  ZAPI_RET notReady(ZHANDLE h, const char* name);

  // Deliveries, on the callback threads. deliverVendor() takes the vendor queue's items;
  // deliverCommonKinds() the Common API queue's, after the Common API's subscribers.
  void deliverVendor(const CallbackItem& item);
  void deliverCommonKinds(const CallbackItem& item);

 private:
  template <typename Op>
  ZAPI_RET withContext(ZHANDLE h, const char* name, Op op);
  template <typename Op>
  ZAPI_RET withDevice(ZHANDLE h, const char* name, Op op);
  template <typename Call>
  void deliverTo(uint16_t device_handle, ZelkSlot slot, const char* name, Call call);
  void ZAPI_RcvHCIPacket(uint16_t device_handle, std::span<const uint8_t> packet);
  void deliverInsertRemove(const CallbackItem& item);

  SdkContext& ctx_;
  ZelkContextList contexts_;
};

// The process's vendor API in libwmxsdk.so (zapi_exports.cpp): made when the library is loaded,
// closed with the library, and the deliveries of its two callback queues.
void ZAPI_Load(SdkContext& ctx, platform::Clock& clock);
void ZAPI_Unload();
void ZAPI_Final();
void ZAPI_DeliverVendor(const CallbackItem& item);
void ZAPI_DeliverCommonKinds(const CallbackItem& item);

}  // namespace wmx::sdk
