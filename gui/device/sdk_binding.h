#pragma once

// The SDK library's exports as the tray utility binds them by name (it never links the
// library). Every function type is the public header's declaration, so a binding cannot drift
// from the library; only the EAP record is also kept as bytes, tied to the header's layout.

#include <cstddef>
#include <cstdint>

#include "sdk/include/wimax_api.h"

namespace wmx::gui {

// The vendor API's handle and result, as the library's header declares them.
using ZHANDLE = ::ZHANDLE;
using ZAPI_RET = ::ZAPI_RET;
inline constexpr ZAPI_RET kZapiSuccess = ZAPI_RET_SUCCESS;
inline constexpr ZAPI_RET kZapiFailure = ZAPI_RET_FAILED;

// RfInform: the vendor API's RF record.
using RfInform = ::RfInform;

// ZapiEapInfo: the record of ZAPI_ReqSetEAPInfo (ZAPI_EAP_INFO, 1036 bytes) as bytes, filled by
// offset. Four leading setting bytes (0, 2, 3, 4), four zero-terminated strings of at most 255
// bytes with the terminator, five setting bytes and the 32-bit mask of present strings.
struct ZapiEapInfo {
  uint8_t bytes[1036];
};
inline constexpr size_t kEapInfoString1 = 5;    // mask 0x01 (and 0x10)
inline constexpr size_t kEapInfoString2 = 260;  // mask 0x02 (and 0x20)
inline constexpr size_t kEapInfoString3 = 515;  // mask 0x04
inline constexpr size_t kEapInfoString4 = 770;  // mask 0x08
inline constexpr size_t kEapInfoStringField = 255;
inline constexpr size_t kEapInfoNvParam = 1025;
inline constexpr size_t kEapInfoCr801 = 1026;
inline constexpr size_t kEapInfoClientCertIsNull = 1027;
inline constexpr size_t kEapInfoCaCertIsNull = 1028;
inline constexpr size_t kEapInfoSavePcap = 1029;
inline constexpr size_t kEapInfoMask = 1032;
static_assert(sizeof(ZapiEapInfo) == sizeof(ZAPI_EAP_INFO));
static_assert(kEapInfoString1 == offsetof(ZAPI_EAP_INFO, identity));
static_assert(kEapInfoString2 == offsetof(ZAPI_EAP_INFO, password));
static_assert(kEapInfoString3 == offsetof(ZAPI_EAP_INFO, anonymousId));
static_assert(kEapInfoString4 == offsetof(ZAPI_EAP_INFO, privateKeyPassword));
static_assert(kEapInfoStringField == sizeof(ZAPI_EAP_INFO::identity));
static_assert(kEapInfoNvParam == offsetof(ZAPI_EAP_INFO, nvParam));
static_assert(kEapInfoCr801 == offsetof(ZAPI_EAP_INFO, cr801));
static_assert(kEapInfoClientCertIsNull == offsetof(ZAPI_EAP_INFO, clientCertIsNull));
static_assert(kEapInfoCaCertIsNull == offsetof(ZAPI_EAP_INFO, caCertIsNull));
static_assert(kEapInfoSavePcap == offsetof(ZAPI_EAP_INFO, savePcap));
static_assert(kEapInfoMask == offsetof(ZAPI_EAP_INFO, stringMask));

// Vendor callbacks (the first argument is the API handle), as the header declares them.
using ZapiRcvHciPacketFunc = ::ZAPI_IndRcvHCIPacket;
using ZapiUiccStatusFunc = ::ZAPI_IndUICCStatus;
using ZapiUiccEapNotiFunc = ::ZAPI_IndUICCEAPNoti;
using ZapiNotiFunc = ::ZAPI_IndNoti;
using ZapiPowerModeFunc = ::ZAPI_IndPowerModeChange;
using ZapiCapabilityFunc = ::ZAPI_IndCapabilityResult;
using ZapiRunFwUpdateFunc = ::ZAPI_IndRunFwUpdate;
using ZapiSessionInfFunc = ::ZAPI_IndDMCSetSessionInf;
using ZapiDmcReadyFunc = ::ZAPI_IndDMCReady;
using ZapiDrmdStartFunc = ::ZAPI_IndDMCDrmdStart;
using ZapiDrmdSetNodeDataFunc = ::ZAPI_IndDMCDrmdSetNodeData;
using ZapiDrmdGetNodeDataFunc = ::ZAPI_IndDMCDrmdGetNodeData;
using ZapiFwDlProgressFunc = ::ZAPI_IndDMCSetFwDlProgress;

// Vendor exports bound by CDevice::LoadZelkApi, typed from the public header.
using PFN_ZAPI_WiMaxOpenHandle = decltype(&::ZAPI_WiMaxOpenHandle);
using PFN_ZAPI_WiMaxCloseHandle = decltype(&::ZAPI_WiMaxCloseHandle);
using PFN_ZAPI_ChangeOpenMode = decltype(&::ZAPI_ChangeOpenMode);
using PFN_ZAPI_SetExtCmd = decltype(&::ZAPI_SetExtCmd);
using PFN_ZAPI_WiMaxDeviceOpen = decltype(&::ZAPI_WiMaxDeviceOpen);
using PFN_ZAPI_WiMaxDeviceClose = decltype(&::ZAPI_WiMaxDeviceClose);
using PFN_ZAPI_SetDebugLevel = decltype(&::ZAPI_SetDebugLevel);
using PFN_ZAPI_RefreshEAPConfig = decltype(&::ZAPI_RefreshEAPConfig);
using PFN_ZAPI_SetUseDebugLog = decltype(&::ZAPI_SetUseDebugLog);
using PFN_ZAPI_DMCTriggerFwUpdateResult = decltype(&::ZAPI_DMCTriggerFwUpdateResult);
using PFN_ZAPI_DMCTriggerFwDlContinue = decltype(&::ZAPI_DMCTriggerFwDlContinue);
using PFN_ZAPI_ReqNbrInformation = decltype(&::ZAPI_ReqNbrInformation);
using PFN_ZAPI_WriteHCIPacket = decltype(&::ZAPI_WriteHCIPacket);
using PFN_ZAPI_GetRFInform = decltype(&::ZAPI_GetRFInform);
// Version texts "a.b.c.d" into a buffer of `size` bytes, zero-terminated.
using PFN_ZAPI_GetBootloaderVersion = decltype(&::ZAPI_GetBootloaderVersion);
using PFN_ZAPI_GetOmaDmTreeVersion = decltype(&::ZAPI_GetOmaDmTreeVersion);
// Buffer and in/out length.
using PFN_ZAPI_GetPullServerAddress = decltype(&::ZAPI_GetPullServerAddress);
using PFN_ZAPI_GetPullServerPortNum = decltype(&::ZAPI_GetPullServerPortNum);
using PFN_ZAPI_NetworkSearchSubscriptionScan = decltype(&::ZAPI_NetworkSearchSubscriptionScan);
using PFN_ZAPI_GetUICCReaderList = decltype(&::ZAPI_GetUICCReaderList);
using PFN_ZAPI_SetUICCReader = decltype(&::ZAPI_SetUICCReader);
using PFN_ZAPI_ConnectUICCReader = decltype(&::ZAPI_ConnectUICCReader);
using PFN_ZAPI_DisconnectUICCReader = decltype(&::ZAPI_DisconnectUICCReader);
using PFN_ZAPI_GetUICCID = decltype(&::ZAPI_GetUICCID);
using PFN_ZAPI_GetUICCRemainTimes = decltype(&::ZAPI_GetUICCRemainTimes);
using PFN_ZAPI_GetUICCSubscriberID = decltype(&::ZAPI_GetUICCSubscriberID);
using PFN_ZAPI_GetUICCStatus = decltype(&::ZAPI_GetUICCStatus);
using PFN_ZAPI_SetUICCPINVerification = decltype(&::ZAPI_SetUICCPINVerification);
using PFN_ZAPI_SetUICCPINEnableDisable = decltype(&::ZAPI_SetUICCPINEnableDisable);
using PFN_ZAPI_SetUICCPINChange = decltype(&::ZAPI_SetUICCPINChange);
using PFN_ZAPI_SetUICCPUK = decltype(&::ZAPI_SetUICCPUK);
using PFN_ZAPI_ReqSetEAPInfo = decltype(&::ZAPI_ReqSetEAPInfo);
using PFN_ZAPI_SetEAPStatus = decltype(&::ZAPI_SetEAPStatus);
using PFN_ZAPI_SetArmCapability = decltype(&::ZAPI_SetArmCapability);
using PFN_ZAPI_SetUICCNAIDecoration = decltype(&::ZAPI_SetUICCNAIDecoration);
using PFN_ZAPI_SetBaseBoardInfo = decltype(&::ZAPI_SetBaseBoardInfo);
using PFN_ZAPI_ResetToDefaultXML = decltype(&::ZAPI_ResetToDefaultXML);
using PFN_ZAPI_IsActivatedProfile = decltype(&::ZAPI_IsActivatedProfile);
using PFN_ZAPI_DMCSetNodeValue = decltype(&::ZAPI_DMCSetNodeValue);
using PFN_ZAPI_DMCTriggerNormal = decltype(&::ZAPI_DMCTriggerNormal);
using PFN_ZAPI_DMCAddNode = decltype(&::ZAPI_DMCAddNode);
using PFN_ZAPI_DMCDrmdSetNode = decltype(&::ZAPI_DMCDrmdSetNode);
using PFN_ZAPI_DMCTriggerDrmd = decltype(&::ZAPI_DMCTriggerDrmd);

// Vendor registrations bound by CZelkIndication::LoadAPI.
using PFN_ZAPI_RegRcvHCIPacketFunc = decltype(&::ZAPI_RegRcvHCIPacketFunc);
using PFN_ZAPI_SubscribeUICCStatus = decltype(&::ZAPI_SubscribeUICCStatus);
using PFN_ZAPI_SubscribeUICCEAPNoti = decltype(&::ZAPI_SubscribeUICCEAPNoti);
using PFN_ZAPI_RegRcvNbrInfoFunc = decltype(&::ZAPI_RegRcvNbrInfoFunc);
using PFN_ZAPI_RegPowerModeChange = decltype(&::ZAPI_RegPowerModeChange);
using PFN_ZAPI_RegRcvCapabilityResultFunc = decltype(&::ZAPI_RegRcvCapabilityResultFunc);
using PFN_ZAPI_SubscribeNoti = decltype(&::ZAPI_SubscribeNoti);
using PFN_ZAPI_RegRunFwUpdate = decltype(&::ZAPI_RegRunFwUpdate);
using PFN_ZAPI_RegDMCSetSessionInf = decltype(&::ZAPI_RegDMCSetSessionInf);
using PFN_ZAPI_RegDMCSetFwDlProgress = decltype(&::ZAPI_RegDMCSetFwDlProgress);
using PFN_ZAPI_RegDMCReady = decltype(&::ZAPI_RegDMCReady);
using PFN_ZAPI_RegDMCDrmdStart = decltype(&::ZAPI_RegDMCDrmdStart);
using PFN_ZAPI_RegDMCDrmdSetNodeData = decltype(&::ZAPI_RegDMCDrmdSetNodeData);
using PFN_ZAPI_RegDMCDrmdGetNodeData = decltype(&::ZAPI_RegDMCDrmdGetNodeData);
using PFN_ZAPI_DeRegFunc = decltype(&::ZAPI_DeRegRcvHCIPacketFunc);

// Common API exports, typed from the public header.
using PFN_SDKInit = decltype(&::SDKInit);
using PFN_WiMaxAPIOpen = decltype(&::WiMaxAPIOpen);
using PFN_WiMaxAPIClose = decltype(&::WiMaxAPIClose);
using PFN_GetListDevice = decltype(&::GetListDevice);
using PFN_WiMaxDeviceOpen = decltype(&::WiMaxDeviceOpen);
using PFN_WiMaxDeviceClose = decltype(&::WiMaxDeviceClose);
using PFN_GetDeviceStatus = decltype(&::GetDeviceStatus);
using PFN_GetConnectedNSP = decltype(&::GetConnectedNSP);
using PFN_GetContactInformation = decltype(&::GetContactInformation);
using PFN_CmdControlPowerManagement = decltype(&::CmdControlPowerManagement);
using PFN_CmdConnectToNetwork = decltype(&::CmdConnectToNetwork);
using PFN_SetCR801Connect = decltype(&::SetCR801Connect);
using PFN_SetScanInterval = decltype(&::SetScanInterval);
using PFN_CmdDisconnectFromNetwork = decltype(&::CmdDisconnectFromNetwork);
using PFN_CmdNetworkSearchWideScan = decltype(&::CmdNetworkSearchWideScan);
using PFN_GetRoamingList = decltype(&::GetRoamingList);
using PFN_GetSelectProfileList = decltype(&::GetSelectProfileList);
using PFN_GetNetworkList = decltype(&::GetNetworkList);
using PFN_GetDeviceInformation = decltype(&::GetDeviceInformation);
using PFN_GetStatistics = decltype(&::GetStatistics);
using PFN_GetLinkStatus = decltype(&::GetLinkStatus);
using PFN_SetSelectProfile = decltype(&::SetSelectProfile);
using PFN_CmdCancelWideScan = decltype(&::CmdCancelWideScan);
using PFN_SetScanMode = decltype(&::SetScanMode);
using PFN_GetScanMode = decltype(&::GetScanMode);

// Common API subscriptions bound by CZelkIndication::LoadAPI.
using PFN_SubscribeConnectToNetwork = decltype(&::SubscribeConnectToNetwork);
using PFN_SubscribeControlPowerManagement = decltype(&::SubscribeControlPowerManagement);
using PFN_SubscribeDeviceInsertRemove = decltype(&::SubscribeDeviceInsertRemove);
using PFN_SubscribeDeviceStatusChange = decltype(&::SubscribeDeviceStatusChange);
using PFN_SubscribeDisconnectToNetwork = decltype(&::SubscribeDisconnectToNetwork);
using PFN_SubscribeScanModeChange = decltype(&::SubscribeScanModeChange);
using PFN_SubscribeNetworkSearchWideScan = decltype(&::SubscribeNetworkSearchWideScan);
using PFN_SubscribeProvisioningOperation = decltype(&::SubscribeProvisioningOperation);
using PFN_Unsubscribe = WIMAX_API_RET (*)(DeviceId*);

}  // namespace wmx::gui
