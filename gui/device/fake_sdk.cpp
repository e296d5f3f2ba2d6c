#include "gui/device/fake_sdk.h"

#include <cstring>

#include "gui/device/device.h"
#include "protocol/hci/message.h"

namespace wmx::gui::testing {

namespace hci = protocol::hci;

namespace {

std::mutex g_fake_mutex;
FakeSdk* g_fake = nullptr;

// Records the call and returns the scripted result (1 unless set).
uint32_t call(const char* name) {
  FakeSdk* f = currentFake();
  if (f == nullptr) return 2;
  f->record(name);
  return f->resultOf(name);
}

void putName(WIMAX_API_WCHAR* out, size_t capacity, const std::string& text) {
  size_t n = std::min(text.size(), capacity - 1);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(text[i]);
  out[n] = 0;
}

// ---- Common API.

WIMAX_API_RET fSDKInit() { return call("SDKInit"); }

WIMAX_API_RET fWiMaxAPIOpen(DeviceId* id) {
  FakeSdk* f = currentFake();
  uint32_t rtn = call("WiMaxAPIOpen");
  if (rtn != 1) return rtn;
  {
    std::lock_guard guard(f->mutex);
    if (id->privilege == WIMAX_API_PRIVILEGE_READ_WRITE && f->deny_read_write) {
      return WIMAX_API_RET_PERMISSON_DENIED;
    }
  }
  id->structureSize = sizeof(DeviceId);
  id->sdkHandle = 5;
  id->apiVersion = WIMAX_API_VERSION;
  id->deviceIndex = 0;
  return 1;
}

WIMAX_API_RET fWiMaxAPIClose(DeviceId*) { return call("WiMaxAPIClose"); }

WIMAX_API_RET fGetListDevice(DeviceId*, HwDeviceId* list, uint32_t* count) {
  FakeSdk* f = currentFake();
  uint32_t rtn = call("GetListDevice");
  if (rtn != 1) return rtn;
  std::lock_guard guard(f->mutex);
  if (*count < f->device_indexes.size()) {
    *count = static_cast<uint32_t>(f->device_indexes.size());
    return 3;
  }
  for (size_t i = 0; i < f->device_indexes.size(); ++i) {
    std::memset(&list[i], 0, sizeof(HwDeviceId));
    list[i].structureSize = sizeof(HwDeviceId);
    list[i].deviceIndex = f->device_indexes[i];
    putName(list[i].deviceName, 256, "wmx" + std::to_string(i));
  }
  *count = static_cast<uint32_t>(f->device_indexes.size());
  return 1;
}

WIMAX_API_RET fWiMaxDeviceOpen(DeviceId*) { return call("WiMaxDeviceOpen"); }
WIMAX_API_RET fWiMaxDeviceClose(DeviceId*) { return call("WiMaxDeviceClose"); }

WIMAX_API_RET fGetDeviceStatus(DeviceId*, uint32_t* status, uint32_t* progress) {
  FakeSdk* f = currentFake();
  uint32_t rtn = call("GetDeviceStatus");
  std::lock_guard guard(f->mutex);
  *status = f->device_status;
  *progress = 0;
  return rtn;
}

WIMAX_API_RET fGetConnectedNSP(DeviceId*, ConnectedNspInfo*) { return call("GetConnectedNSP"); }
WIMAX_API_RET fGetContactInformation(DeviceId*, const WIMAX_API_WCHAR*, void*, uint32_t*) {
  return call("GetContactInformation");
}
WIMAX_API_RET fCmdControlPowerManagement(DeviceId*, uint32_t) {
  return call("CmdControlPowerManagement");
}
WIMAX_API_RET fCmdConnectToNetwork(DeviceId*, const WIMAX_API_WCHAR*, uint32_t) {
  return call("CmdConnectToNetwork");
}
WIMAX_API_RET fSetCR801Connect(DeviceId*, uint32_t) { return call("SetCR801Connect"); }
WIMAX_API_RET fSetScanInterval(DeviceId*, uint32_t) { return call("SetScanInterval"); }
WIMAX_API_RET fCmdDisconnectFromNetwork(DeviceId*) { return call("CmdDisconnectFromNetwork"); }
WIMAX_API_RET fCmdNetworkSearchWideScan(DeviceId*) { return call("CmdNetworkSearchWideScan"); }
WIMAX_API_RET fGetRoamingList(DeviceId*, uint32_t, RoamingInfo*, uint32_t* count) {
  *count = 0;
  return call("GetRoamingList");
}

WIMAX_API_RET fGetSelectProfileList(DeviceId*, PROFILE_INFO* list, uint32_t* count) {
  FakeSdk* f = currentFake();
  uint32_t rtn = call("GetSelectProfileList");
  std::lock_guard guard(f->mutex);
  size_t n = std::min<size_t>(*count, f->profiles.size());
  for (size_t i = 0; i < n; ++i) list[i] = f->profiles[i];
  *count = static_cast<uint32_t>(f->profiles.size());
  return rtn;
}

WIMAX_API_RET fGetNetworkList(DeviceId*, NspInfo* list, uint32_t* count) {
  FakeSdk* f = currentFake();
  uint32_t rtn = call("GetNetworkList");
  std::lock_guard guard(f->mutex);
  size_t n = std::min<size_t>(*count, f->networks.size());
  for (size_t i = 0; i < n; ++i) list[i] = f->networks[i];
  *count = static_cast<uint32_t>(f->networks.size());
  return rtn;
}

WIMAX_API_RET fGetDeviceInformation(DeviceId*, DeviceInfo* info) {
  FakeSdk* f = currentFake();
  uint32_t rtn = call("GetDeviceInformation");
  std::lock_guard guard(f->mutex);
  std::memcpy(info->macAddress, f->mac, 6);
  putName(info->swVersion.version, 256,
          "FW(" + f->firmware_version + " : 0.0.0.0), Driver(1.0.0.0), ServiceD(1.0.0.0), SDK(1)");
  return rtn;
}

WIMAX_API_RET fGetStatistics(DeviceId*, ConnectionStatistics*) { return call("GetStatistics"); }
WIMAX_API_RET fGetLinkStatus(DeviceId*, LinkStatusInfo*) { return call("GetLinkStatus"); }
WIMAX_API_RET fSetSelectProfile(DeviceId*, const PROFILE_INFO*) { return call("SetSelectProfile"); }
WIMAX_API_RET fCmdCancelWideScan(DeviceId*) { return call("CmdCancelWideScan"); }
WIMAX_API_RET fSetScanMode(DeviceId*, uint32_t mode) {
  FakeSdk* f = currentFake();
  uint32_t rtn = call("SetScanMode");
  std::lock_guard guard(f->mutex);
  if (rtn == 1) f->scan_mode = mode;
  return rtn;
}
WIMAX_API_RET fGetScanMode(DeviceId*, uint32_t* mode) {
  FakeSdk* f = currentFake();
  uint32_t rtn = call("GetScanMode");
  std::lock_guard guard(f->mutex);
  *mode = f->scan_mode;
  return rtn;
}

#define FAKE_SUBSCRIBE(Name, Type, member)          \
  WIMAX_API_RET f##Name(DeviceId*, Type callback) { \
    FakeSdk* f = currentFake();                     \
    uint32_t rtn = call(#Name);                     \
    std::lock_guard guard(f->mutex);                \
    if (rtn == 1) f->member = callback;             \
    return rtn;                                     \
  }                                                 \
  WIMAX_API_RET fUn##Name(DeviceId*) {              \
    FakeSdk* f = currentFake();                     \
    uint32_t rtn = call("Un" #Name);                \
    std::lock_guard guard(f->mutex);                \
    f->member = nullptr;                            \
    return rtn;                                     \
  }

FAKE_SUBSCRIBE(SubscribeConnectToNetwork, IndConnectToNetwork, on_connect)
FAKE_SUBSCRIBE(SubscribeControlPowerManagement, IndControlPowerManagement, on_power)
FAKE_SUBSCRIBE(SubscribeDeviceInsertRemove, IndDeviceInsertRemove, on_insert_remove)
FAKE_SUBSCRIBE(SubscribeDeviceStatusChange, IndDeviceStatusUpdate, on_status)
FAKE_SUBSCRIBE(SubscribeDisconnectToNetwork, IndDisconnectToNetwork, on_disconnect)
FAKE_SUBSCRIBE(SubscribeScanModeChange, IndScanModeChange, on_scan_mode)
FAKE_SUBSCRIBE(SubscribeNetworkSearchWideScan, IndNetworkSearchWideScan, on_wide_scan)
FAKE_SUBSCRIBE(SubscribeProvisioningOperation, IndProvisioningOperation, on_provisioning)
#undef FAKE_SUBSCRIBE

// ---- Vendor API.

ZHANDLE fOpenHandle(uint32_t) {
  FakeSdk* f = currentFake();
  uint32_t rtn = call("ZAPI_WiMaxOpenHandle");
  if (rtn != 1) return 0;
  std::lock_guard guard(f->mutex);
  return f->next_handle++;
}

ZAPI_RET fWriteHci(ZHANDLE handle, const uint8_t* packet, uint32_t length) {
  FakeSdk* f = currentFake();
  uint32_t rtn = call("ZAPI_WriteHCIPacket");
  std::vector<uint8_t> bytes(packet, packet + length);
  {
    std::lock_guard guard(f->mutex);
    f->written.push_back(bytes);
  }
  if (rtn == 1) f->modemReceive(handle, bytes);
  return rtn;
}

ZAPI_RET fGetRFInform(ZHANDLE, RfInform* rf) {
  std::memset(rf, 0, sizeof(*rf));
  return call("ZAPI_GetRFInform");
}

ZAPI_RET fGetVersion(ZHANDLE, char* text, uint32_t size) {
  std::snprintf(text, size, "1.0.0.1");
  return call("ZAPI_GetBootloaderVersion");
}

ZAPI_RET fGetTreeVersion(ZHANDLE, char* text, uint32_t size) {
  std::snprintf(text, size, "2.0.0.0");
  return call("ZAPI_GetOmaDmTreeVersion");
}

ZAPI_RET fReqSetEAPInfo(ZHANDLE, const ZAPI_EAP_INFO* info) {
  FakeSdk* f = currentFake();
  uint32_t rtn = call("ZAPI_ReqSetEAPInfo");
  ZapiEapInfo bytes;
  std::memcpy(bytes.bytes, info, sizeof bytes.bytes);
  std::lock_guard guard(f->mutex);
  f->eap_infos.push_back(bytes);
  return rtn;
}

ZAPI_RET fSetEAPStatus(ZHANDLE, uint8_t type, uint32_t value) {
  FakeSdk* f = currentFake();
  uint32_t rtn = call("ZAPI_SetEAPStatus");
  std::lock_guard guard(f->mutex);
  f->eap_status.push_back({type, value});
  return rtn;
}

ZAPI_RET fNodeValue(ZHANDLE, const char* path, uint32_t path_length, const char* value,
                    uint32_t value_length) {
  FakeSdk* f = currentFake();
  uint32_t rtn = call("ZAPI_DMCSetNodeValue");
  std::lock_guard guard(f->mutex);
  f->dmc_nodes.push_back({std::string(path, path_length), std::string(value, value_length)});
  return rtn;
}

ZAPI_RET fAddNode(ZHANDLE, const char* path, uint32_t path_length, const char* value,
                  uint32_t value_length) {
  FakeSdk* f = currentFake();
  uint32_t rtn = call("ZAPI_DMCAddNode");
  std::lock_guard guard(f->mutex);
  f->dmc_nodes.push_back({std::string(path, path_length), std::string(value, value_length)});
  return rtn;
}

ZAPI_RET fFwUpdateResult(ZHANDLE, const uint8_t*, uint32_t, const uint8_t*, uint32_t,
                         uint16_t result) {
  FakeSdk* f = currentFake();
  uint32_t rtn = call("ZAPI_DMCTriggerFwUpdateResult");
  std::lock_guard guard(f->mutex);
  f->fw_update_results.push_back(result);
  return rtn;
}

ZAPI_RET fDrmdSetNode(ZHANDLE, const char*, uint32_t, uint32_t, const char*, uint32_t) {
  return call("ZAPI_DMCDrmdSetNode");
}

#define FAKE_PLAIN(fn, name, ...) \
  ZAPI_RET fn(__VA_ARGS__) { return call(name); }
FAKE_PLAIN(fCloseHandle, "ZAPI_WiMaxCloseHandle", ZHANDLE)
FAKE_PLAIN(fChangeOpenMode, "ZAPI_ChangeOpenMode", ZHANDLE, uint32_t)
FAKE_PLAIN(fSetExtCmd, "ZAPI_SetExtCmd", ZHANDLE, uint16_t)
FAKE_PLAIN(fDeviceOpen, "ZAPI_WiMaxDeviceOpen", ZHANDLE, uint8_t)
FAKE_PLAIN(fDeviceClose, "ZAPI_WiMaxDeviceClose", ZHANDLE, uint8_t)
FAKE_PLAIN(fSetDebugLevel, "ZAPI_SetDebugLevel", ZHANDLE, uint32_t, uint32_t)
FAKE_PLAIN(fRefreshEAPConfig, "ZAPI_RefreshEAPConfig", ZHANDLE)
FAKE_PLAIN(fSetUseDebugLog, "ZAPI_SetUseDebugLog", uint32_t)
FAKE_PLAIN(fFwDlContinue, "ZAPI_DMCTriggerFwDlContinue", ZHANDLE)
FAKE_PLAIN(fReqNbr, "ZAPI_ReqNbrInformation", ZHANDLE)
FAKE_PLAIN(fPullAddress, "ZAPI_GetPullServerAddress", ZHANDLE, char*, uint32_t*)
FAKE_PLAIN(fPullPort, "ZAPI_GetPullServerPortNum", ZHANDLE, char*, uint32_t*)
FAKE_PLAIN(fSubscriptionScan, "ZAPI_NetworkSearchSubscriptionScan", ZHANDLE)
FAKE_PLAIN(fReaderList, "ZAPI_GetUICCReaderList", ZHANDLE, char*, uint32_t*)
FAKE_PLAIN(fSetReader, "ZAPI_SetUICCReader", ZHANDLE, const char*)
FAKE_PLAIN(fConnectReader, "ZAPI_ConnectUICCReader", ZHANDLE)
FAKE_PLAIN(fDisconnectReader, "ZAPI_DisconnectUICCReader", ZHANDLE)
FAKE_PLAIN(fUiccId, "ZAPI_GetUICCID", ZHANDLE, uint32_t*, uint8_t*)
FAKE_PLAIN(fRemainTimes, "ZAPI_GetUICCRemainTimes", ZHANDLE, int32_t*, uint32_t*)
FAKE_PLAIN(fSubscriberId, "ZAPI_GetUICCSubscriberID", ZHANDLE, uint32_t*, uint8_t*)
FAKE_PLAIN(fUiccStatus, "ZAPI_GetUICCStatus", ZHANDLE, uint16_t*)
FAKE_PLAIN(fPinVerify, "ZAPI_SetUICCPINVerification", ZHANDLE, uint32_t*, uint32_t, const uint8_t*)
FAKE_PLAIN(fPinEnable, "ZAPI_SetUICCPINEnableDisable", ZHANDLE, uint32_t, uint32_t, const uint8_t*)
FAKE_PLAIN(fPinChange, "ZAPI_SetUICCPINChange", ZHANDLE, uint32_t, const uint8_t*, uint32_t,
           const uint8_t*)
FAKE_PLAIN(fPuk, "ZAPI_SetUICCPUK", ZHANDLE, uint32_t*, uint32_t, const uint8_t*, uint32_t,
           const uint8_t*)
FAKE_PLAIN(fArmCapability, "ZAPI_SetArmCapability", ZHANDLE, uint32_t)
FAKE_PLAIN(fNaiDecoration, "ZAPI_SetUICCNAIDecoration", ZHANDLE, const char*)
FAKE_PLAIN(fBaseBoard, "ZAPI_SetBaseBoardInfo", ZHANDLE, const ZAPI_BASEBOARD_INFO*)
FAKE_PLAIN(fResetXml, "ZAPI_ResetToDefaultXML", ZHANDLE)
FAKE_PLAIN(fIsActivated, "ZAPI_IsActivatedProfile", ZHANDLE, uint32_t, uint32_t*)
FAKE_PLAIN(fTriggerNormal, "ZAPI_DMCTriggerNormal", ZHANDLE)
FAKE_PLAIN(fTriggerDrmd, "ZAPI_DMCTriggerDrmd", ZHANDLE)
#undef FAKE_PLAIN

#define FAKE_REG(fn, name, Type, member)               \
  ZAPI_RET fn(ZHANDLE handle, Type callback) {         \
    FakeSdk* f = currentFake();                        \
    uint32_t rtn = call(name);                         \
    std::lock_guard guard(f->mutex);                   \
    if (rtn == 1) f->vendor[handle].member = callback; \
    return rtn;                                        \
  }
FAKE_REG(fRegPacket, "ZAPI_RegRcvHCIPacketFunc", ZapiRcvHciPacketFunc, packet)
FAKE_REG(fRegUiccStatus, "ZAPI_SubscribeUICCStatus", ZapiUiccStatusFunc, uicc_status)
FAKE_REG(fRegUiccEap, "ZAPI_SubscribeUICCEAPNoti", ZapiUiccEapNotiFunc, uicc_eap)
FAKE_REG(fRegReport, "ZAPI_RegRcvNbrInfoFunc", ZapiRcvHciPacketFunc, report)
FAKE_REG(fRegPowerMode, "ZAPI_RegPowerModeChange", ZapiPowerModeFunc, power_mode)
FAKE_REG(fRegCapability, "ZAPI_RegRcvCapabilityResultFunc", ZapiCapabilityFunc, capability)
FAKE_REG(fRegNoti, "ZAPI_SubscribeNoti", ZapiNotiFunc, noti)
FAKE_REG(fRegRunFw, "ZAPI_RegRunFwUpdate", ZapiRunFwUpdateFunc, run_fw_update)
FAKE_REG(fRegSession, "ZAPI_RegDMCSetSessionInf", ZapiSessionInfFunc, session)
FAKE_REG(fRegProgress, "ZAPI_RegDMCSetFwDlProgress", ZapiFwDlProgressFunc, progress)
FAKE_REG(fRegDmcReady, "ZAPI_RegDMCReady", ZapiDmcReadyFunc, dmc_ready)
FAKE_REG(fRegDrmdStart, "ZAPI_RegDMCDrmdStart", ZapiDrmdStartFunc, drmd_start)
FAKE_REG(fRegDrmdSet, "ZAPI_RegDMCDrmdSetNodeData", ZapiDrmdSetNodeDataFunc, drmd_set)
FAKE_REG(fRegDrmdGet, "ZAPI_RegDMCDrmdGetNodeData", ZapiDrmdGetNodeDataFunc, drmd_get)
#undef FAKE_REG

#define FAKE_DEREG(fn, name, member)    \
  ZAPI_RET fn(ZHANDLE handle) {         \
    FakeSdk* f = currentFake();         \
    uint32_t rtn = call(name);          \
    std::lock_guard guard(f->mutex);    \
    f->vendor[handle].member = nullptr; \
    return rtn;                         \
  }
FAKE_DEREG(fDeRegPacket, "ZAPI_DeRegRcvHCIPacketFunc", packet)
FAKE_DEREG(fDeRegUiccStatus, "ZAPI_UnsubscribeUICCStatus", uicc_status)
FAKE_DEREG(fDeRegUiccEap, "ZAPI_UnsubscribeUICCEAPNoti", uicc_eap)
FAKE_DEREG(fDeRegReport, "ZAPI_DeRegRcvModemReportFunc", report)
FAKE_DEREG(fDeRegPowerMode, "ZAPI_DeRegPowerModeChange", power_mode)
#undef FAKE_DEREG

const std::map<std::string, void*>& exportTable() {
  static const std::map<std::string, void*> kTable = {
      {"SDKInit", reinterpret_cast<void*>(fSDKInit)},
      {"WiMaxAPIOpen", reinterpret_cast<void*>(fWiMaxAPIOpen)},
      {"WiMaxAPIClose", reinterpret_cast<void*>(fWiMaxAPIClose)},
      {"GetListDevice", reinterpret_cast<void*>(fGetListDevice)},
      {"WiMaxDeviceOpen", reinterpret_cast<void*>(fWiMaxDeviceOpen)},
      {"WiMaxDeviceClose", reinterpret_cast<void*>(fWiMaxDeviceClose)},
      {"GetDeviceStatus", reinterpret_cast<void*>(fGetDeviceStatus)},
      {"GetConnectedNSP", reinterpret_cast<void*>(fGetConnectedNSP)},
      {"GetContactInformation", reinterpret_cast<void*>(fGetContactInformation)},
      {"CmdControlPowerManagement", reinterpret_cast<void*>(fCmdControlPowerManagement)},
      {"CmdConnectToNetwork", reinterpret_cast<void*>(fCmdConnectToNetwork)},
      {"SetCR801Connect", reinterpret_cast<void*>(fSetCR801Connect)},
      {"SetScanInterval", reinterpret_cast<void*>(fSetScanInterval)},
      {"CmdDisconnectFromNetwork", reinterpret_cast<void*>(fCmdDisconnectFromNetwork)},
      {"CmdNetworkSearchWideScan", reinterpret_cast<void*>(fCmdNetworkSearchWideScan)},
      {"GetRoamingList", reinterpret_cast<void*>(fGetRoamingList)},
      {"GetSelectProfileList", reinterpret_cast<void*>(fGetSelectProfileList)},
      {"GetNetworkList", reinterpret_cast<void*>(fGetNetworkList)},
      {"GetDeviceInformation", reinterpret_cast<void*>(fGetDeviceInformation)},
      {"GetStatistics", reinterpret_cast<void*>(fGetStatistics)},
      {"GetLinkStatus", reinterpret_cast<void*>(fGetLinkStatus)},
      {"SetSelectProfile", reinterpret_cast<void*>(fSetSelectProfile)},
      {"CmdCancelWideScan", reinterpret_cast<void*>(fCmdCancelWideScan)},
      {"SetScanMode", reinterpret_cast<void*>(fSetScanMode)},
      {"GetScanMode", reinterpret_cast<void*>(fGetScanMode)},
      {"SubscribeConnectToNetwork", reinterpret_cast<void*>(fSubscribeConnectToNetwork)},
      {"SubscribeControlPowerManagement",
       reinterpret_cast<void*>(fSubscribeControlPowerManagement)},
      {"SubscribeDeviceInsertRemove", reinterpret_cast<void*>(fSubscribeDeviceInsertRemove)},
      {"SubscribeDeviceStatusChange", reinterpret_cast<void*>(fSubscribeDeviceStatusChange)},
      {"SubscribeDisconnectToNetwork", reinterpret_cast<void*>(fSubscribeDisconnectToNetwork)},
      {"SubscribeScanModeChange", reinterpret_cast<void*>(fSubscribeScanModeChange)},
      {"SubscribeNetworkSearchWideScan", reinterpret_cast<void*>(fSubscribeNetworkSearchWideScan)},
      {"SubscribeProvisioningOperation", reinterpret_cast<void*>(fSubscribeProvisioningOperation)},
      {"UnsubscribeConnectToNetwork", reinterpret_cast<void*>(fUnSubscribeConnectToNetwork)},
      {"UnsubscribeControlPowerManagement",
       reinterpret_cast<void*>(fUnSubscribeControlPowerManagement)},
      {"UnsubscribeDeviceInsertRemove", reinterpret_cast<void*>(fUnSubscribeDeviceInsertRemove)},
      {"UnsubscribeDeviceStatusChange", reinterpret_cast<void*>(fUnSubscribeDeviceStatusChange)},
      {"UnsubscribeDisconnectToNetwork", reinterpret_cast<void*>(fUnSubscribeDisconnectToNetwork)},
      {"UnsubscribeScanModeChange", reinterpret_cast<void*>(fUnSubscribeScanModeChange)},
      {"UnsubscribeNetworkSearchWideScan",
       reinterpret_cast<void*>(fUnSubscribeNetworkSearchWideScan)},
      {"UnsubscribeProvisioningOperation",
       reinterpret_cast<void*>(fUnSubscribeProvisioningOperation)},
      {"ZAPI_WiMaxOpenHandle", reinterpret_cast<void*>(fOpenHandle)},
      {"ZAPI_WiMaxCloseHandle", reinterpret_cast<void*>(fCloseHandle)},
      {"ZAPI_ChangeOpenMode", reinterpret_cast<void*>(fChangeOpenMode)},
      {"ZAPI_SetExtCmd", reinterpret_cast<void*>(fSetExtCmd)},
      {"ZAPI_WiMaxDeviceOpen", reinterpret_cast<void*>(fDeviceOpen)},
      {"ZAPI_WiMaxDeviceClose", reinterpret_cast<void*>(fDeviceClose)},
      {"ZAPI_SetDebugLevel", reinterpret_cast<void*>(fSetDebugLevel)},
      {"ZAPI_RefreshEAPConfig", reinterpret_cast<void*>(fRefreshEAPConfig)},
      {"ZAPI_SetUseDebugLog", reinterpret_cast<void*>(fSetUseDebugLog)},
      {"ZAPI_DMCTriggerFwUpdateResult", reinterpret_cast<void*>(fFwUpdateResult)},
      {"ZAPI_DMCTriggerFwDlContinue", reinterpret_cast<void*>(fFwDlContinue)},
      {"ZAPI_ReqNbrInformation", reinterpret_cast<void*>(fReqNbr)},
      {"ZAPI_WriteHCIPacket", reinterpret_cast<void*>(fWriteHci)},
      {"ZAPI_GetRFInform", reinterpret_cast<void*>(fGetRFInform)},
      {"ZAPI_GetBootloaderVersion", reinterpret_cast<void*>(fGetVersion)},
      {"ZAPI_GetOmaDmTreeVersion", reinterpret_cast<void*>(fGetTreeVersion)},
      {"ZAPI_GetPullServerAddress", reinterpret_cast<void*>(fPullAddress)},
      {"ZAPI_GetPullServerPortNum", reinterpret_cast<void*>(fPullPort)},
      {"ZAPI_NetworkSearchSubscriptionScan", reinterpret_cast<void*>(fSubscriptionScan)},
      {"ZAPI_GetUICCReaderList", reinterpret_cast<void*>(fReaderList)},
      {"ZAPI_SetUICCReader", reinterpret_cast<void*>(fSetReader)},
      {"ZAPI_ConnectUICCReader", reinterpret_cast<void*>(fConnectReader)},
      {"ZAPI_DisconnectUICCReader", reinterpret_cast<void*>(fDisconnectReader)},
      {"ZAPI_GetUICCID", reinterpret_cast<void*>(fUiccId)},
      {"ZAPI_GetUICCRemainTimes", reinterpret_cast<void*>(fRemainTimes)},
      {"ZAPI_GetUICCSubscriberID", reinterpret_cast<void*>(fSubscriberId)},
      {"ZAPI_GetUICCStatus", reinterpret_cast<void*>(fUiccStatus)},
      {"ZAPI_SetUICCPINVerification", reinterpret_cast<void*>(fPinVerify)},
      {"ZAPI_SetUICCPINEnableDisable", reinterpret_cast<void*>(fPinEnable)},
      {"ZAPI_SetUICCPINChange", reinterpret_cast<void*>(fPinChange)},
      {"ZAPI_SetUICCPUK", reinterpret_cast<void*>(fPuk)},
      {"ZAPI_ReqSetEAPInfo", reinterpret_cast<void*>(fReqSetEAPInfo)},
      {"ZAPI_SetEAPStatus", reinterpret_cast<void*>(fSetEAPStatus)},
      {"ZAPI_SetArmCapability", reinterpret_cast<void*>(fArmCapability)},
      {"ZAPI_SetUICCNAIDecoration", reinterpret_cast<void*>(fNaiDecoration)},
      {"ZAPI_SetBaseBoardInfo", reinterpret_cast<void*>(fBaseBoard)},
      {"ZAPI_ResetToDefaultXML", reinterpret_cast<void*>(fResetXml)},
      {"ZAPI_IsActivatedProfile", reinterpret_cast<void*>(fIsActivated)},
      {"ZAPI_DMCSetNodeValue", reinterpret_cast<void*>(fNodeValue)},
      {"ZAPI_DMCTriggerNormal", reinterpret_cast<void*>(fTriggerNormal)},
      {"ZAPI_DMCAddNode", reinterpret_cast<void*>(fAddNode)},
      {"ZAPI_DMCDrmdSetNode", reinterpret_cast<void*>(fDrmdSetNode)},
      {"ZAPI_DMCTriggerDrmd", reinterpret_cast<void*>(fTriggerDrmd)},
      {"ZAPI_RegRcvHCIPacketFunc", reinterpret_cast<void*>(fRegPacket)},
      {"ZAPI_SubscribeUICCStatus", reinterpret_cast<void*>(fRegUiccStatus)},
      {"ZAPI_SubscribeUICCEAPNoti", reinterpret_cast<void*>(fRegUiccEap)},
      {"ZAPI_RegRcvNbrInfoFunc", reinterpret_cast<void*>(fRegReport)},
      {"ZAPI_RegPowerModeChange", reinterpret_cast<void*>(fRegPowerMode)},
      {"ZAPI_RegRcvCapabilityResultFunc", reinterpret_cast<void*>(fRegCapability)},
      {"ZAPI_SubscribeNoti", reinterpret_cast<void*>(fRegNoti)},
      {"ZAPI_RegRunFwUpdate", reinterpret_cast<void*>(fRegRunFw)},
      {"ZAPI_RegDMCSetSessionInf", reinterpret_cast<void*>(fRegSession)},
      {"ZAPI_RegDMCSetFwDlProgress", reinterpret_cast<void*>(fRegProgress)},
      {"ZAPI_RegDMCReady", reinterpret_cast<void*>(fRegDmcReady)},
      {"ZAPI_RegDMCDrmdStart", reinterpret_cast<void*>(fRegDrmdStart)},
      {"ZAPI_RegDMCDrmdSetNodeData", reinterpret_cast<void*>(fRegDrmdSet)},
      {"ZAPI_RegDMCDrmdGetNodeData", reinterpret_cast<void*>(fRegDrmdGet)},
      {"ZAPI_DeRegRcvHCIPacketFunc", reinterpret_cast<void*>(fDeRegPacket)},
      {"ZAPI_UnsubscribeUICCStatus", reinterpret_cast<void*>(fDeRegUiccStatus)},
      {"ZAPI_UnsubscribeUICCEAPNoti", reinterpret_cast<void*>(fDeRegUiccEap)},
      {"ZAPI_DeRegRcvModemReportFunc", reinterpret_cast<void*>(fDeRegReport)},
      {"ZAPI_DeRegPowerModeChange", reinterpret_cast<void*>(fDeRegPowerMode)},
  };
  return kTable;
}

}  // namespace

FakeSdk* currentFake() {
  std::lock_guard guard(g_fake_mutex);
  return g_fake;
}

FakeSdk::FakeSdk() {
  std::lock_guard guard(g_fake_mutex);
  g_fake = this;
}

FakeSdk::~FakeSdk() {
  std::lock_guard guard(g_fake_mutex);
  if (g_fake == this) g_fake = nullptr;
}

std::unique_ptr<SymbolSource> FakeSdk::library(const std::set<std::string>& without) const {
  auto source = std::make_unique<NameTableSymbolSource>();
  for (const auto& [name, address] : exportTable()) {
    if (without.count(name) == 0) source->set(name, address);
  }
  return source;
}

std::vector<std::string> FakeSdk::exportNames() {
  std::vector<std::string> names;
  for (const auto& [name, address] : exportTable()) names.push_back(name);
  return names;
}

void FakeSdk::record(const std::string& name) {
  std::lock_guard guard(mutex);
  calls.push_back(name);
}

uint32_t FakeSdk::resultOf(const std::string& name) {
  std::lock_guard guard(mutex);
  auto it = results.find(name);
  return it == results.end() ? 1 : it->second;
}

int FakeSdk::callCount(const std::string& name) const {
  std::lock_guard guard(mutex);
  return static_cast<int>(std::count(calls.begin(), calls.end(), name));
}

FakeSdk::Vendor FakeSdk::vendorOf(ZHANDLE handle) {
  std::lock_guard guard(mutex);
  return vendor[handle];
}

void FakeSdk::deliverPacket(ZHANDLE handle, const std::vector<uint8_t>& packet) {
  ZapiRcvHciPacketFunc fn = vendorOf(handle).packet;
  if (fn != nullptr) fn(handle, packet.data(), static_cast<uint32_t>(packet.size()));
}

void FakeSdk::deliverReport(ZHANDLE handle, const std::vector<uint8_t>& packet) {
  ZapiRcvHciPacketFunc fn = vendorOf(handle).report;
  if (fn != nullptr) fn(handle, packet.data(), static_cast<uint32_t>(packet.size()));
}

namespace {
DeviceId eventId(uint8_t index) {
  DeviceId id{};
  id.structureSize = sizeof(DeviceId);
  id.sdkHandle = 5;
  id.deviceIndex = index;
  return id;
}
}  // namespace

void FakeSdk::deliverStatus(uint8_t index, uint32_t status, uint32_t progress) {
  IndDeviceStatusUpdate fn;
  {
    std::lock_guard guard(mutex);
    fn = on_status;
    device_status = status;
  }
  DeviceId id = eventId(index);
  if (fn != nullptr) fn(&id, status, 0, progress);
}

void FakeSdk::deliverPower(uint8_t index, uint32_t state) {
  IndControlPowerManagement fn;
  {
    std::lock_guard guard(mutex);
    fn = on_power;
  }
  DeviceId id = eventId(index);
  if (fn != nullptr) fn(&id, state);
}

void FakeSdk::deliverConnect(uint8_t index, uint32_t result) {
  IndConnectToNetwork fn;
  {
    std::lock_guard guard(mutex);
    fn = on_connect;
  }
  DeviceId id = eventId(index);
  if (fn != nullptr) fn(&id, result);
}

// ---- The modem.

namespace {

std::vector<uint8_t> be16(uint16_t v) {
  return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<uint8_t> be32(uint32_t v) {
  return cat({be16(static_cast<uint16_t>(v >> 16)), be16(static_cast<uint16_t>(v))});
}

}  // namespace

std::vector<uint8_t> message(uint16_t code, const std::vector<uint8_t>& payload) {
  return cat({be16(code), be16(static_cast<uint16_t>(payload.size())), payload});
}

void FakeSdk::modemReceive(ZHANDLE handle, const std::vector<uint8_t>& packet) {
  if (packet.size() < 4) return;
  const uint16_t code = hci::be16(&packet[0]);
  const uint16_t length = hci::be16(&packet[2]);
  if (packet.size() < 4u + length) return;
  const uint8_t* p = packet.data() + 4;
  std::vector<std::vector<uint8_t>> answers;
  {
    std::lock_guard guard(mutex);
    FakeModem& m = modem;
    if (code == hci::CMD_EVT_UART_MESSAGE) {
      m.console.emplace_back(reinterpret_cast<const char*>(p), length);
      return;
    }
    if (length < 4) return;
    const uint16_t type = hci::be16(p);
    auto status = [&](uint32_t offset, uint32_t value) {
      return message(hci::CMD_EVT_DOWNLOAD_IMAGE_STATUS,
                     cat({be16(type), be32(offset), be32(value)}));
    };
    if (code == hci::CMD_EVT_DOWNLOAD_IMAGE && length >= 6) {
      const uint32_t offset = hci::be32(p + 2);
      std::vector<uint8_t> data(p + 6, p + length);
      if (type == 2) {
        m.blocks[offset] = data;
        if (!m.withhold.count(code)) answers.push_back(status(offset, m.config_write_status));
      } else if (offset == 0xFFFFFFFF) {
        ++m.block_end_markers[type];
        m.block_sizes[type].push_back(m.bytes_since_marker);
        m.bytes_since_marker = 0;
        if (!m.withhold.count(code)) answers.push_back(status(offset, 0));
      } else if (offset == 0xFFFFFFFE) {
        bool ok = true;
        if (type == 0 || type == 1) {
          uint32_t crc = length >= 10 ? hci::be32(p + 6) : 0;
          ok = length == 10 && crc == crc32Update(0, m.downloaded[type]);
        }
        m.end_accepted[type] = ok;
        if (m.bytes_since_marker > 0) m.block_sizes[type].push_back(m.bytes_since_marker);
        m.bytes_since_marker = 0;
        if (!m.withhold.count(code)) answers.push_back(status(offset, ok ? 0 : 1));
      } else {
        std::vector<uint8_t>& image = m.downloaded[type];
        uint32_t value = offset == image.size() && offset != m.reject_offset ? 0 : 1;
        if (value == 0) {
          image.insert(image.end(), data.begin(), data.end());
          m.crc[type] = crc32Update(m.crc[type], data);
          m.bytes_since_marker += data.size();
        }
        if (!m.withhold.count(code)) answers.push_back(status(offset, value));
      }
    } else if (code == hci::CMD_EVT_UPLOAD_IMAGE_REQUEST && length >= 6) {
      const uint32_t offset = hci::be32(p + 2);
      if (type == 2) {
        auto it = m.blocks.find(offset);
        if (it != m.blocks.end() && !m.withhold.count(code)) {
          answers.push_back(
              message(hci::CMD_EVT_UPLOAD_IMAGE_RESULT, cat({be16(2), be32(offset), it->second})));
        }
      } else {
        m.upload_type = type;
        m.upload_offset = 0;
      }
    } else if (code == hci::CMD_EVT_UPLOAD_IMAGE_STATUS && length >= 10) {
      const int32_t value = static_cast<int32_t>(hci::be32(p + 6));
      if (value != 0) m.upload_type = -1;
    } else if (code == hci::CMD_EVT_UPLOAD_IMAGE_CMD) {
      const uint16_t command = hci::be16(p);
      const uint16_t cmd_type = hci::be16(p + 2);
      if (!m.withhold.count(code)) {
        uint32_t checksum = m.checksum_override.value_or(m.crc[cmd_type]);
        std::vector<uint8_t> payload = cat({be16(command), be16(cmd_type), be32(0)});
        if (command == 2) payload = cat({payload, be32(checksum)});
        answers.push_back(message(hci::CMD_EVT_UPLOAD_IMAGE_CMD_STATUS, payload));
      }
    }
    // An upload in progress sends its next piece after the request or each status.
    if ((code == hci::CMD_EVT_UPLOAD_IMAGE_REQUEST || code == hci::CMD_EVT_UPLOAD_IMAGE_STATUS) &&
        m.upload_type >= 0 && !m.withhold.count(hci::CMD_EVT_UPLOAD_IMAGE_RESULT)) {
      const std::vector<uint8_t>& image = m.uploads[m.upload_type];
      uint16_t sent_type = m.upload_type_override.value_or(static_cast<uint16_t>(m.upload_type));
      if (m.upload_offset >= image.size()) {
        answers.push_back(
            message(hci::CMD_EVT_UPLOAD_IMAGE_RESULT, cat({be16(sent_type), be32(0xFFFFFFFF)})));
        m.upload_type = -1;
      } else {
        size_t n = std::min(m.upload_piece, image.size() - m.upload_offset);
        std::vector<uint8_t> piece(image.begin() + static_cast<long>(m.upload_offset),
                                   image.begin() + static_cast<long>(m.upload_offset + n));
        answers.push_back(
            message(hci::CMD_EVT_UPLOAD_IMAGE_RESULT,
                    cat({be16(sent_type), be32(static_cast<uint32_t>(m.upload_offset)), piece})));
        m.upload_offset += n;
      }
    }
  }
  for (const auto& answer : answers) deliverPacket(handle, answer);
}

// ---- The window, boxes, texts, log.

RecordingSink::RecordingSink(bool own_thread) : own_thread_(own_thread) {
  if (own_thread_) {
    thread_ = std::thread([this] { loop(); });
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return window_thread_ != std::thread::id(); });
  } else {
    window_thread_ = std::this_thread::get_id();
  }
}

RecordingSink::~RecordingSink() {
  close();
  if (thread_.joinable()) {
    {
      std::lock_guard guard(mutex_);
      stop_ = true;
      cv_.notify_all();
    }
    thread_.join();
  }
}

void RecordingSink::loop() {
  std::unique_lock lock(mutex_);
  window_thread_ = std::this_thread::get_id();
  cv_.notify_all();
  while (true) {
    cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
    if (queue_.empty() && stop_) return;
    std::shared_ptr<Pending> item = queue_.front();
    queue_.pop_front();
    if (item->dropped) continue;
    lock.unlock();
    intptr_t result = 0;
    if (item->fn) {
      item->fn();
    } else {
      result = handle(item->msg);
    }
    lock.lock();
    item->result = result;
    item->done = true;
    cv_.notify_all();
  }
}

intptr_t RecordingSink::handle(const Msg& msg) {
  if (msg.msg == kWmDeviceTask && msg.posted && own_thread_) {
    if (auto* task = dynamic_cast<TaskPayload*>(msg.payload.get())) task->run();
  }
  return handler ? handler(msg) : 0;
}

intptr_t RecordingSink::SendMsg(uint32_t msg, uintptr_t wparam, intptr_t lparam,
                                std::unique_ptr<MsgPayload> payload) {
  Msg m{msg, wparam, lparam, false, std::shared_ptr<MsgPayload>(std::move(payload))};
  std::unique_lock lock(mutex_);
  messages_.push_back(m);
  if (closed_) return 0;
  if (!own_thread_ || std::this_thread::get_id() == window_thread_) {
    lock.unlock();
    return handle(m);
  }
  if (blocking_ > 0) return 0;
  auto item = std::make_shared<Pending>();
  item->msg = m;
  queue_.push_back(item);
  cv_.notify_all();
  cv_.wait(lock, [&] { return item->done || blocking_ > 0 || closed_; });
  if (!item->done) item->dropped = true;
  return item->done ? item->result : 0;
}

void RecordingSink::PostMsg(uint32_t msg, uintptr_t wparam, intptr_t lparam,
                            std::unique_ptr<MsgPayload> payload) {
  Msg m{msg, wparam, lparam, true, std::shared_ptr<MsgPayload>(std::move(payload))};
  std::lock_guard guard(mutex_);
  messages_.push_back(m);
  if (closed_ || !own_thread_) return;
  auto item = std::make_shared<Pending>();
  item->msg = m;
  queue_.push_back(item);
  cv_.notify_all();
}

bool RecordingSink::isWindowThread() const {
  std::lock_guard guard(mutex_);
  return std::this_thread::get_id() == window_thread_;
}

void RecordingSink::beginBlockingWait() {
  ++blocking_waits;
  std::lock_guard guard(mutex_);
  ++blocking_;
  cv_.notify_all();
}

void RecordingSink::endBlockingWait() {
  std::lock_guard guard(mutex_);
  --blocking_;
}

void RecordingSink::close() {
  std::lock_guard guard(mutex_);
  closed_ = true;
  for (auto& item : queue_) item->dropped = true;
  cv_.notify_all();
}

int RecordingSink::runPostedTasks() {
  std::vector<std::shared_ptr<MsgPayload>> tasks;
  {
    std::lock_guard guard(mutex_);
    for (Msg& m : messages_) {
      if (m.posted && m.msg == kWmDeviceTask && m.payload) {
        tasks.push_back(m.payload);
        m.payload.reset();
      }
    }
  }
  for (auto& payload : tasks) {
    if (auto* task = dynamic_cast<TaskPayload*>(payload.get())) task->run();
  }
  return static_cast<int>(tasks.size());
}

void RecordingSink::runOnWindow(const std::function<void()>& fn) {
  auto item = std::make_shared<Pending>();
  item->fn = fn;
  std::unique_lock lock(mutex_);
  queue_.push_back(item);
  cv_.notify_all();
  cv_.wait(lock, [&] { return item->done; });
}

std::vector<RecordingSink::Msg> RecordingSink::messages() const {
  std::lock_guard guard(mutex_);
  return messages_;
}

int RecordingSink::count(uint32_t msg) const {
  std::lock_guard guard(mutex_);
  return static_cast<int>(std::count_if(messages_.begin(), messages_.end(),
                                        [&](const Msg& m) { return m.msg == msg; }));
}

int RecordingPopup::next(bool yes_no) {
  if (!answers_.empty()) {
    int answer = answers_.front();
    answers_.pop_front();
    return answer;
  }
  return yes_no ? default_yes_no : default_answer;
}

int RecordingPopup::info(const std::string& text) {
  std::lock_guard guard(mutex_);
  texts_.push_back(text);
  cv_.notify_all();
  return next(false);
}

int RecordingPopup::yesNo(const std::string& text) {
  std::lock_guard guard(mutex_);
  texts_.push_back(text);
  cv_.notify_all();
  return next(true);
}

std::vector<std::string> RecordingPopup::texts() const {
  std::lock_guard guard(mutex_);
  return texts_;
}

bool RecordingPopup::waitForBoxes(size_t n) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return texts_.size() >= n; });
}

void RecordingPopup::answer(int result) {
  std::lock_guard guard(mutex_);
  answers_.push_back(result);
}

std::string KeyTexts::text(std::string_view key) const {
  auto it = texts.find(std::string(key));
  return it == texts.end() ? std::string(key) : it->second;
}

void RecordingLog::write(std::string_view line) {
  std::lock_guard guard(mutex_);
  lines_.emplace_back(line);
}

std::vector<std::string> RecordingLog::lines() const {
  std::lock_guard guard(mutex_);
  return lines_;
}

bool RecordingLog::contains(std::string_view text) const {
  std::lock_guard guard(mutex_);
  for (const std::string& line : lines_) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

std::string RecordingLog::all() const {
  std::lock_guard guard(mutex_);
  std::string text;
  for (const std::string& line : lines_) text += line + "\n";
  return text;
}

}  // namespace wmx::gui::testing
