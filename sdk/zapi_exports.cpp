// The vendor API's exports: each forwards to the process's VendorApi, which the library makes
// when it is loaded. The service-flow functions are exported with their final signatures and
// answer that service flows are not ready.

#include <cstddef>

#include "sdk/common_api.h"
#include "sdk/zapi.h"

namespace wmx::sdk {

// Made after the context at load, released after the callback threads ended at unload.
static VendorApi* g_pVendorApi = nullptr;

void ZAPI_Load(SdkContext& ctx, platform::Clock& clock) {
  g_pVendorApi = new VendorApi(ctx, clock);
}

void ZAPI_Unload() {
  delete g_pVendorApi;
  g_pVendorApi = nullptr;
}

void ZAPI_Final() {
  if (g_pVendorApi != nullptr) g_pVendorApi->final();
}

void ZAPI_DeliverVendor(const CallbackItem& item) {
  if (g_pVendorApi != nullptr) g_pVendorApi->deliverVendor(item);
}

void ZAPI_DeliverCommonKinds(const CallbackItem& item) {
  if (g_pVendorApi != nullptr) g_pVendorApi->deliverCommonKinds(item);
}

}  // namespace wmx::sdk

using namespace wmx::sdk;

extern "C" {

ZAPI_RET ZAPI_SDKInit(void) { return SDKInit(); }

ZAPI_RET ZAPI_SDKFinal(void) { return SDKFinal(); }

ZHANDLE ZAPI_WiMaxOpenHandle(uint32_t openMode) {
  return g_pVendorApi ? g_pVendorApi->ZAPI_WiMaxOpenHandle(openMode) : 0;
}

ZAPI_RET ZAPI_WiMaxCloseHandle(ZHANDLE hApi) {
  return g_pVendorApi ? g_pVendorApi->ZAPI_WiMaxCloseHandle(hApi) : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_ChangeOpenMode(ZHANDLE hApi, uint32_t openMode) {
  return g_pVendorApi ? g_pVendorApi->ZAPI_ChangeOpenMode(hApi, openMode) : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_SetDebugLevel(ZHANDLE hApi, uint32_t sdkLevel, uint32_t driverLevel) {
  return g_pVendorApi ? g_pVendorApi->ZAPI_SetDebugLevel(hApi, sdkLevel, driverLevel)
                      : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_SetUseDebugLog(uint32_t flag) {
  return g_pVendorApi ? g_pVendorApi->ZAPI_SetUseDebugLog(flag) : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_RefreshEAPConfig(ZHANDLE hApi) {
  return g_pVendorApi ? g_pVendorApi->ZAPI_RefreshEAPConfig(hApi) : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_GetListDevice(ZHANDLE hApi, HwDeviceId* pHwDeviceIdList,
                            uint32_t* pHwDeviceIdListSize) {
  return g_pVendorApi ? g_pVendorApi->ZAPI_GetListDevice(hApi, pHwDeviceIdList, pHwDeviceIdListSize)
                      : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_WiMaxDeviceOpen(ZHANDLE hApi, uint8_t deviceIndex) {
  return g_pVendorApi ? g_pVendorApi->ZAPI_WiMaxDeviceOpen(hApi, deviceIndex) : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_WiMaxDeviceClose(ZHANDLE hApi, uint8_t deviceIndex) {
  return g_pVendorApi ? g_pVendorApi->ZAPI_WiMaxDeviceClose(hApi, deviceIndex) : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_CmdControlPowerManagement(ZHANDLE hApi, uint32_t powerState) {
  return g_pVendorApi ? g_pVendorApi->ZAPI_CmdControlPowerManagement(hApi, powerState)
                      : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_GetDeviceStatus(ZHANDLE hApi, uint32_t* pDeviceStatus,
                              uint32_t* pConnectionProgress) {
  return g_pVendorApi ? g_pVendorApi->ZAPI_GetDeviceStatus(hApi, pDeviceStatus, pConnectionProgress)
                      : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_GetDeviceInformation(ZHANDLE hApi, DeviceInfo* pDeviceInfo) {
  return g_pVendorApi ? g_pVendorApi->ZAPI_GetDeviceInformation(hApi, pDeviceInfo)
                      : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_GetStatistics(ZHANDLE hApi, ConnectionStatistics* pStatistics) {
  return g_pVendorApi ? g_pVendorApi->ZAPI_GetStatistics(hApi, pStatistics) : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_GetRFInform(ZHANDLE hApi, RfInform* pRfInform) {
  return g_pVendorApi ? g_pVendorApi->ZAPI_GetRFInform(hApi, pRfInform) : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_GetBSVendor(ZHANDLE hApi, uint32_t* pVendor) {
  return g_pVendorApi ? g_pVendorApi->ZAPI_GetBSVendor(hApi, pVendor) : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_GetFwVersion(ZHANDLE hApi, char* pVersion, uint32_t bufferSize) {
  return g_pVendorApi ? g_pVendorApi->ZAPI_GetFwVersion(hApi, pVersion, bufferSize)
                      : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_GetBootloaderVersion(ZHANDLE hApi, char* pVersion, uint32_t bufferSize) {
  return g_pVendorApi ? g_pVendorApi->ZAPI_GetBootloaderVersion(hApi, pVersion, bufferSize)
                      : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_GetOmaDmTreeVersion(ZHANDLE hApi, char* pVersion, uint32_t bufferSize) {
  return g_pVendorApi ? g_pVendorApi->ZAPI_GetOmaDmTreeVersion(hApi, pVersion, bufferSize)
                      : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_GetPullServerAddress(ZHANDLE hApi, char* pBuffer, uint32_t* pLength) {
  return g_pVendorApi ? g_pVendorApi->ZAPI_GetPullServerAddress(hApi, pBuffer, pLength)
                      : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_GetPullServerPortNum(ZHANDLE hApi, char* pBuffer, uint32_t* pLength) {
  return g_pVendorApi ? g_pVendorApi->ZAPI_GetPullServerPortNum(hApi, pBuffer, pLength)
                      : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_GetNetworkList(ZHANDLE hApi, NspInfo* pNspList, uint32_t* pListSize) {
  return g_pVendorApi ? g_pVendorApi->ZAPI_GetNetworkList(hApi, pNspList, pListSize)
                      : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_CmdConnectToNetwork(ZHANDLE hApi, const WIMAX_API_WCHAR* nspName,
                                  uint32_t profileId) {
  return g_pVendorApi ? g_pVendorApi->ZAPI_CmdConnectToNetwork(hApi, nspName, profileId)
                      : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_CmdDisconnectFromNetwork(ZHANDLE hApi) {
  return g_pVendorApi ? g_pVendorApi->ZAPI_CmdDisconnectFromNetwork(hApi) : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_GetSelectProfileList(ZHANDLE hApi, PROFILE_INFO* pProfileList, uint32_t* pListSize) {
  return g_pVendorApi ? g_pVendorApi->ZAPI_GetSelectProfileList(hApi, pProfileList, pListSize)
                      : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_SetSelectProfile(ZHANDLE hApi, const PROFILE_INFO* pProfile) {
  return g_pVendorApi ? g_pVendorApi->ZAPI_SetSelectProfile(hApi, pProfile) : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_NetworkSearchSubscriptionScan(ZHANDLE hApi) {
  return g_pVendorApi ? g_pVendorApi->ZAPI_NetworkSearchSubscriptionScan(hApi) : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_IsActivatedProfile(ZHANDLE hApi, uint32_t profileId, uint32_t* pActivated) {
  return g_pVendorApi ? g_pVendorApi->ZAPI_IsActivatedProfile(hApi, profileId, pActivated)
                      : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_SetExtCmd(ZHANDLE hApi, uint16_t command) {
  return g_pVendorApi ? g_pVendorApi->ZAPI_SetExtCmd(hApi, command) : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_SetArmCapability(ZHANDLE hApi, uint32_t capability) {
  return g_pVendorApi ? g_pVendorApi->ZAPI_SetArmCapability(hApi, capability) : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_SetBaseBoardInfo(ZHANDLE hApi, const ZAPI_BASEBOARD_INFO* pInfo) {
  return g_pVendorApi ? g_pVendorApi->ZAPI_SetBaseBoardInfo(hApi, pInfo) : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_ResetToDefaultXML(ZHANDLE hApi) {
  return g_pVendorApi ? g_pVendorApi->ZAPI_ResetToDefaultXML(hApi) : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_SetFrequency(ZHANDLE hApi, uint32_t frequency) {
  return g_pVendorApi ? g_pVendorApi->ZAPI_SetFrequency(hApi, frequency) : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_WriteHCIPacket(ZHANDLE hApi, const uint8_t* pPacket, uint32_t length) {
  return g_pVendorApi ? g_pVendorApi->ZAPI_WriteHCIPacket(hApi, pPacket, length) : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_ReqNbrInformation(ZHANDLE hApi) {
  return g_pVendorApi ? g_pVendorApi->ZAPI_ReqNbrInformation(hApi) : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_RegRcvHCIPacketFunc(ZHANDLE hApi, ZAPI_IndRcvHCIPacket callback) {
  return g_pVendorApi
             ? g_pVendorApi->setSlot(hApi, kSlotRcvHciPacket, reinterpret_cast<void*>(callback),
                                     "ZAPI_RegRcvHCIPacketFunc")
             : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_DeRegRcvHCIPacketFunc(ZHANDLE hApi) {
  return g_pVendorApi
             ? g_pVendorApi->setSlot(hApi, kSlotRcvHciPacket, nullptr, "ZAPI_DeRegRcvHCIPacketFunc")
             : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_RegRcvNbrInfoFunc(ZHANDLE hApi, ZAPI_IndRcvHCIPacket callback) {
  return g_pVendorApi
             ? g_pVendorApi->setSlot(hApi, kSlotModemReport, reinterpret_cast<void*>(callback),
                                     "ZAPI_RegRcvNbrInfoFunc")
             : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_DeRegRcvModemReportFunc(ZHANDLE hApi) {
  return g_pVendorApi ? g_pVendorApi->setSlot(hApi, kSlotModemReport, nullptr,
                                              "ZAPI_DeRegRcvModemReportFunc")
                      : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_RegPowerModeChange(ZHANDLE hApi, ZAPI_IndPowerModeChange callback) {
  return g_pVendorApi
             ? g_pVendorApi->setSlot(hApi, kSlotPowerMode, reinterpret_cast<void*>(callback),
                                     "ZAPI_RegPowerModeChange")
             : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_DeRegPowerModeChange(ZHANDLE hApi) {
  return g_pVendorApi
             ? g_pVendorApi->setSlot(hApi, kSlotPowerMode, nullptr, "ZAPI_DeRegPowerModeChange")
             : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_RegRcvCapabilityResultFunc(ZHANDLE hApi, ZAPI_IndCapabilityResult callback) {
  return g_pVendorApi
             ? g_pVendorApi->setSlot(hApi, kSlotCapability, reinterpret_cast<void*>(callback),
                                     "ZAPI_RegRcvCapabilityResultFunc")
             : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_DeRegRcvCapabilityResultFunc(ZHANDLE hApi) {
  return g_pVendorApi ? g_pVendorApi->setSlot(hApi, kSlotCapability, nullptr,
                                              "ZAPI_DeRegRcvCapabilityResultFunc")
                      : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_SubscribeDeviceStatusChange(ZHANDLE hApi, ZAPI_IndDeviceStatusUpdate callback) {
  return g_pVendorApi
             ? g_pVendorApi->setSlot(hApi, kSlotDeviceStatus, reinterpret_cast<void*>(callback),
                                     "ZAPI_SubscribeDeviceStatusChange")
             : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_UnsubscribeDeviceStatusChange(ZHANDLE hApi) {
  return g_pVendorApi ? g_pVendorApi->setSlot(hApi, kSlotDeviceStatus, nullptr,
                                              "ZAPI_UnsubscribeDeviceStatusChange")
                      : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_SubscribeDeviceInsertRemove(ZHANDLE hApi, ZAPI_IndDeviceInsertRemove callback) {
  return g_pVendorApi
             ? g_pVendorApi->setSlot(hApi, kSlotInsertRemove, reinterpret_cast<void*>(callback),
                                     "ZAPI_SubscribeDeviceInsertRemove")
             : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_UnsubscribeDeviceInsertRemove(ZHANDLE hApi) {
  return g_pVendorApi ? g_pVendorApi->setSlot(hApi, kSlotInsertRemove, nullptr,
                                              "ZAPI_UnsubscribeDeviceInsertRemove")
                      : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_SubscribeConnectToNetwork(ZHANDLE hApi, ZAPI_IndConnectToNetwork callback) {
  return g_pVendorApi ? g_pVendorApi->setSlot(hApi, kSlotConnect, reinterpret_cast<void*>(callback),
                                              "ZAPI_SubscribeConnectToNetwork")
                      : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_UnsubscribeConnectToNetwork(ZHANDLE hApi) {
  return g_pVendorApi ? g_pVendorApi->setSlot(hApi, kSlotConnect, nullptr,
                                              "ZAPI_UnsubscribeConnectToNetwork")
                      : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_SubscribeDisconnectToNetwork(ZHANDLE hApi, ZAPI_IndDisconnectToNetwork callback) {
  return g_pVendorApi
             ? g_pVendorApi->setSlot(hApi, kSlotDisconnect, reinterpret_cast<void*>(callback),
                                     "ZAPI_SubscribeDisconnectToNetwork")
             : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_UnsubscribeDisconnectToNetwork(ZHANDLE hApi) {
  return g_pVendorApi ? g_pVendorApi->setSlot(hApi, kSlotDisconnect, nullptr,
                                              "ZAPI_UnsubscribeDisconnectToNetwork")
                      : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_SubscribeNoti(ZHANDLE hApi, ZAPI_IndNoti callback) {
  return g_pVendorApi ? g_pVendorApi->setSlot(hApi, kSlotNoti, reinterpret_cast<void*>(callback),
                                              "ZAPI_SubscribeNoti")
                      : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_UnsubscribeNoti(ZHANDLE hApi) {
  return g_pVendorApi ? g_pVendorApi->setSlot(hApi, kSlotNoti, nullptr, "ZAPI_UnsubscribeNoti")
                      : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_SubscribeUICCStatus(ZHANDLE hApi, ZAPI_IndUICCStatus callback) {
  return g_pVendorApi
             ? g_pVendorApi->setSlot(hApi, kSlotUiccStatus, reinterpret_cast<void*>(callback),
                                     "ZAPI_SubscribeUICCStatus")
             : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_UnsubscribeUICCStatus(ZHANDLE hApi) {
  return g_pVendorApi
             ? g_pVendorApi->setSlot(hApi, kSlotUiccStatus, nullptr, "ZAPI_UnsubscribeUICCStatus")
             : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_SubscribeUICCEAPNoti(ZHANDLE hApi, ZAPI_IndUICCEAPNoti callback) {
  return g_pVendorApi ? g_pVendorApi->setSlot(hApi, kSlotUiccEap, reinterpret_cast<void*>(callback),
                                              "ZAPI_SubscribeUICCEAPNoti")
                      : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_UnsubscribeUICCEAPNoti(ZHANDLE hApi) {
  return g_pVendorApi
             ? g_pVendorApi->setSlot(hApi, kSlotUiccEap, nullptr, "ZAPI_UnsubscribeUICCEAPNoti")
             : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_GetUICCSubscriberID(ZHANDLE hApi, uint32_t* pLength, uint8_t* pBuffer) {
  return g_pVendorApi ? g_pVendorApi->ZAPI_GetUICCSubscriberID(hApi, pLength, pBuffer)
                      : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_GetUICCStatus(ZHANDLE hApi, uint16_t* pStatus) {
  return g_pVendorApi ? g_pVendorApi->ZAPI_GetUICCStatus(hApi, pStatus) : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_SetUICCPINEnableDisable(ZHANDLE hApi, uint32_t enable, uint32_t pinLength,
                                      const uint8_t* pPin) {
  return g_pVendorApi ? g_pVendorApi->ZAPI_SetUICCPINEnableDisable(hApi, enable, pinLength, pPin)
                      : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_SetUICCPINChange(ZHANDLE hApi, uint32_t oldPinLength, const uint8_t* pOldPin,
                               uint32_t newPinLength, const uint8_t* pNewPin) {
  return g_pVendorApi ? g_pVendorApi->ZAPI_SetUICCPINChange(hApi, oldPinLength, pOldPin,
                                                            newPinLength, pNewPin)
                      : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_SetUICCPINVerification(ZHANDLE hApi, uint32_t* pRemaining, uint32_t pinLength,
                                     const uint8_t* pPin) {
  return g_pVendorApi ? g_pVendorApi->ZAPI_SetUICCPINVerification(hApi, pRemaining, pinLength, pPin)
                      : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_SetUICCPUK(ZHANDLE hApi, uint32_t* pRemaining, uint32_t pukLength,
                         const uint8_t* pPuk, uint32_t newPinLength, const uint8_t* pNewPin) {
  return g_pVendorApi ? g_pVendorApi->ZAPI_SetUICCPUK(hApi, pRemaining, pukLength, pPuk,
                                                      newPinLength, pNewPin)
                      : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_GetUICCReaderList(ZHANDLE hApi, char* pBuffer, uint32_t* pLength) {
  return g_pVendorApi ? g_pVendorApi->ZAPI_GetUICCReaderList(hApi, pBuffer, pLength)
                      : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_SetUICCReader(ZHANDLE hApi, const char* pReader) {
  return g_pVendorApi ? g_pVendorApi->ZAPI_SetUICCReader(hApi, pReader) : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_ConnectUICCReader(ZHANDLE hApi) {
  return g_pVendorApi ? g_pVendorApi->ZAPI_ConnectUICCReader(hApi) : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_DisconnectUICCReader(ZHANDLE hApi) {
  return g_pVendorApi ? g_pVendorApi->ZAPI_DisconnectUICCReader(hApi) : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_GetUICCID(ZHANDLE hApi, uint32_t* pLength, uint8_t* pBuffer) {
  return g_pVendorApi ? g_pVendorApi->ZAPI_GetUICCID(hApi, pLength, pBuffer) : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_GetUICCRemainTimes(ZHANDLE hApi, int32_t* pPinRemaining, uint32_t* pPukRemaining) {
  return g_pVendorApi ? g_pVendorApi->ZAPI_GetUICCRemainTimes(hApi, pPinRemaining, pPukRemaining)
                      : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_SetUICCNAIDecoration(ZHANDLE hApi, const char* pDecoration) {
  return g_pVendorApi ? g_pVendorApi->ZAPI_SetUICCNAIDecoration(hApi, pDecoration)
                      : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_ReqSetEAPInfo(ZHANDLE hApi, const ZAPI_EAP_INFO* pInfo) {
  return g_pVendorApi ? g_pVendorApi->ZAPI_ReqSetEAPInfo(hApi, pInfo) : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_SetEAPStatus(ZHANDLE hApi, uint8_t type, uint32_t value) {
  return g_pVendorApi ? g_pVendorApi->ZAPI_SetEAPStatus(hApi, type, value) : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_DMCSetNodeValue(ZHANDLE hApi, const char* pPath, uint32_t pathLength,
                              const char* pValue, uint32_t valueLength) {
  return g_pVendorApi
             ? g_pVendorApi->ZAPI_DMCSetNodeValue(hApi, pPath, pathLength, pValue, valueLength)
             : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_DMCAddNode(ZHANDLE hApi, const char* pPath, uint32_t pathLength, const char* pValue,
                         uint32_t valueLength) {
  return g_pVendorApi ? g_pVendorApi->ZAPI_DMCAddNode(hApi, pPath, pathLength, pValue, valueLength)
                      : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_DMCDrmdSetNode(ZHANDLE hApi, const char* pPath, uint32_t pathLength,
                             uint32_t valueType, const char* pValue, uint32_t valueLength) {
  return g_pVendorApi ? g_pVendorApi->ZAPI_DMCDrmdSetNode(hApi, pPath, pathLength, valueType,
                                                          pValue, valueLength)
                      : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_DMCTriggerDrmd(ZHANDLE hApi) {
  return g_pVendorApi ? g_pVendorApi->ZAPI_DMCTriggerDrmd(hApi) : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_DMCTriggerNormal(ZHANDLE hApi) {
  return g_pVendorApi ? g_pVendorApi->ZAPI_DMCTriggerNormal(hApi) : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_DMCTriggerFwDlContinue(ZHANDLE hApi) {
  return g_pVendorApi ? g_pVendorApi->ZAPI_DMCTriggerFwDlContinue(hApi) : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_DMCTriggerFwUpdateResult(ZHANDLE hApi, const uint8_t* pFirst, uint32_t firstLength,
                                       const uint8_t* pSecond, uint32_t secondLength,
                                       uint16_t result) {
  return g_pVendorApi ? g_pVendorApi->ZAPI_DMCTriggerFwUpdateResult(hApi, pFirst, firstLength,
                                                                    pSecond, secondLength, result)
                      : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_RegRunFwUpdate(ZHANDLE hApi, ZAPI_IndRunFwUpdate callback) {
  return g_pVendorApi
             ? g_pVendorApi->setSlot(hApi, kSlotRunFwUpdate, reinterpret_cast<void*>(callback),
                                     "ZAPI_RegRunFwUpdate")
             : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_DeRegRunFwUpdate(ZHANDLE hApi) {
  return g_pVendorApi
             ? g_pVendorApi->setSlot(hApi, kSlotRunFwUpdate, nullptr, "ZAPI_DeRegRunFwUpdate")
             : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_RegDMCSetSessionInf(ZHANDLE hApi, ZAPI_IndDMCSetSessionInf callback) {
  return g_pVendorApi
             ? g_pVendorApi->setSlot(hApi, kSlotDmcSessionInf, reinterpret_cast<void*>(callback),
                                     "ZAPI_RegDMCSetSessionInf")
             : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_DeRegDMCSetSessionInf(ZHANDLE hApi) {
  return g_pVendorApi ? g_pVendorApi->setSlot(hApi, kSlotDmcSessionInf, nullptr,
                                              "ZAPI_DeRegDMCSetSessionInf")
                      : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_RegDMCReady(ZHANDLE hApi, ZAPI_IndDMCReady callback) {
  return g_pVendorApi ? g_pVendorApi->setSlot(hApi, kSlotDmcReady,
                                              reinterpret_cast<void*>(callback), "ZAPI_RegDMCReady")
                      : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_DeRegDMCReady(ZHANDLE hApi) {
  return g_pVendorApi ? g_pVendorApi->setSlot(hApi, kSlotDmcReady, nullptr, "ZAPI_DeRegDMCReady")
                      : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_RegDMCDrmdStart(ZHANDLE hApi, ZAPI_IndDMCDrmdStart callback) {
  return g_pVendorApi
             ? g_pVendorApi->setSlot(hApi, kSlotDrmdStart, reinterpret_cast<void*>(callback),
                                     "ZAPI_RegDMCDrmdStart")
             : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_DeRegDMCDrmdStart(ZHANDLE hApi) {
  return g_pVendorApi
             ? g_pVendorApi->setSlot(hApi, kSlotDrmdStart, nullptr, "ZAPI_DeRegDMCDrmdStart")
             : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_RegDMCDrmdSetNodeData(ZHANDLE hApi, ZAPI_IndDMCDrmdSetNodeData callback) {
  return g_pVendorApi
             ? g_pVendorApi->setSlot(hApi, kSlotDrmdSetNodeData, reinterpret_cast<void*>(callback),
                                     "ZAPI_RegDMCDrmdSetNodeData")
             : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_DeRegDMCDrmdSetNodeData(ZHANDLE hApi) {
  return g_pVendorApi ? g_pVendorApi->setSlot(hApi, kSlotDrmdSetNodeData, nullptr,
                                              "ZAPI_DeRegDMCDrmdSetNodeData")
                      : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_RegDMCDrmdGetNodeData(ZHANDLE hApi, ZAPI_IndDMCDrmdGetNodeData callback) {
  return g_pVendorApi
             ? g_pVendorApi->setSlot(hApi, kSlotDrmdGetNodeData, reinterpret_cast<void*>(callback),
                                     "ZAPI_RegDMCDrmdGetNodeData")
             : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_DeRegDMCDrmdGetNodeData(ZHANDLE hApi) {
  return g_pVendorApi ? g_pVendorApi->setSlot(hApi, kSlotDrmdGetNodeData, nullptr,
                                              "ZAPI_DeRegDMCDrmdGetNodeData")
                      : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_RegDMCSetFwDlProgress(ZHANDLE hApi, ZAPI_IndDMCSetFwDlProgress callback) {
  return g_pVendorApi
             ? g_pVendorApi->setSlot(hApi, kSlotFwDlProgress, reinterpret_cast<void*>(callback),
                                     "ZAPI_RegDMCSetFwDlProgress")
             : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_DeRegDMCSetFwDlProgress(ZHANDLE hApi) {
  return g_pVendorApi ? g_pVendorApi->setSlot(hApi, kSlotFwDlProgress, nullptr,
                                              "ZAPI_DeRegDMCSetFwDlProgress")
                      : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_BeginSFRead(ZHANDLE hApi) {
  return g_pVendorApi ? g_pVendorApi->notReady(hApi, "ZAPI_BeginSFRead") : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_EndSFRead(ZHANDLE hApi) {
  return g_pVendorApi ? g_pVendorApi->notReady(hApi, "ZAPI_EndSFRead") : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_GetNextSF(ZHANDLE hApi, const struct sf_slot_t* pPrevious, uint32_t direction,
                        const struct sf_slot_t** ppNext) {
  if (ppNext != nullptr) *ppNext = nullptr;
  (void)pPrevious;
  (void)direction;
  return g_pVendorApi ? g_pVendorApi->notReady(hApi, "ZAPI_GetNextSF") : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_GetServiceFlow(ZHANDLE hApi, uint32_t sfid, const struct sf_slot_t** ppSlot) {
  if (ppSlot != nullptr) *ppSlot = nullptr;
  (void)sfid;
  return g_pVendorApi ? g_pVendorApi->notReady(hApi, "ZAPI_GetServiceFlow") : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_GetNextClfrRule(ZHANDLE hApi, const struct sf_slot_t* pSlot,
                              const struct classifier_rule_t* pPrevious,
                              const struct classifier_rule_t** ppNext) {
  if (ppNext != nullptr) *ppNext = nullptr;
  (void)pSlot;
  (void)pPrevious;
  return g_pVendorApi ? g_pVendorApi->notReady(hApi, "ZAPI_GetNextClfrRule") : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_GetClfrRule(ZHANDLE hApi, const struct sf_slot_t* pSlot, uint16_t ruleIndex,
                          const struct classifier_rule_t** ppRule) {
  if (ppRule != nullptr) *ppRule = nullptr;
  (void)pSlot;
  (void)ruleIndex;
  return g_pVendorApi ? g_pVendorApi->notReady(hApi, "ZAPI_GetClfrRule") : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_GetNextPHSRule(ZHANDLE hApi, const struct sf_slot_t* pSlot,
                             const struct phs_rule_t* pPrevious, const struct phs_rule_t** ppNext) {
  if (ppNext != nullptr) *ppNext = nullptr;
  (void)pSlot;
  (void)pPrevious;
  return g_pVendorApi ? g_pVendorApi->notReady(hApi, "ZAPI_GetNextPHSRule") : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_GetPHSRule(ZHANDLE hApi, const struct sf_slot_t* pSlot, uint8_t phsi,
                         const struct phs_rule_t** ppRule) {
  if (ppRule != nullptr) *ppRule = nullptr;
  (void)pSlot;
  (void)phsi;
  return g_pVendorApi ? g_pVendorApi->notReady(hApi, "ZAPI_GetPHSRule") : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_CmdAddSF(ZHANDLE hApi, struct sf_param_t* pParams,
                       const struct classifier_rule_t* pClassifierRule,
                       const struct phs_rule_t* pPhsRule) {
  (void)pParams;
  (void)pClassifierRule;
  (void)pPhsRule;
  return g_pVendorApi ? g_pVendorApi->notReady(hApi, "ZAPI_CmdAddSF") : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_CmdChangeSF(ZHANDLE hApi, struct sf_param_t* pParams, uint32_t classifierAction,
                          const struct classifier_rule_t* pClassifierRule, uint32_t phsAction,
                          const struct phs_rule_t* pPhsRule) {
  (void)pParams;
  (void)classifierAction;
  (void)pClassifierRule;
  (void)phsAction;
  (void)pPhsRule;
  return g_pVendorApi ? g_pVendorApi->notReady(hApi, "ZAPI_CmdChangeSF") : ZAPI_RET_FAILED;
}

ZAPI_RET ZAPI_CmdDeleteSF(ZHANDLE hApi, struct sf_param_t* pParams) {
  (void)pParams;
  return g_pVendorApi ? g_pVendorApi->notReady(hApi, "ZAPI_CmdDeleteSF") : ZAPI_RET_FAILED;
}

}  // extern "C"
