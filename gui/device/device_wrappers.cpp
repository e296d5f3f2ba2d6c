// CDevice: one thin wrapper per bound export.
#include <cstring>

#include "gui/device/device.h"
#include "gui/device/device_manager.h"

namespace wmx::gui {

DeviceId CDevice::ApiDeviceId() const {
  // The atomic device index is read once and narrowed to 8 bits, so only its low byte reaches the
  // manager's lookup; for example, index 2 asks the manager for slot 2's id.
  return m_manager.ApiDeviceId(static_cast<uint8_t>(m_deviceIndex.load()));
}

// ---- Common API.

uint32_t CDevice::WiMax_DeviceOpen() {
  // Each CallWimax wrapper passes, in order, its own name, the name of the pointer member, the
  // library function name and the pointer itself, followed by the arguments forwarded unchanged;
  // those strings only label the call, and the pointer is what gets invoked.
  return CallWimax("WiMax_DeviceOpen", "pFuncWIMAX_DeviceOpen", "WiMaxDeviceOpen",
                   m_wimax.pFuncWIMAX_DeviceOpen);
}

uint32_t CDevice::WiMax_DeviceClose() {
  return CallWimax("WiMax_DeviceClose", "pFuncWIMAX_DeviceClose", "WiMaxDeviceClose",
                   m_wimax.pFuncWIMAX_DeviceClose);
}

// Both out-pointers are handed straight to the library, so the caller owns the storage and this
// wrapper neither checks nor clears them.
uint32_t CDevice::WiMax_GetDeviceStatus(uint32_t* status, uint32_t* progress) {
  return CallWimax("WiMax_GetDeviceStatus", "pFuncWIMAX_GetDeviceStatus", "GetDeviceStatus",
                   m_wimax.pFuncWIMAX_GetDeviceStatus, status, progress);
}

uint32_t CDevice::WiMax_DisconnectFromNetwork() {
  return CallWimax("WiMax_DisconnectFromNetwork", "pFuncWIMAX_DisConnectFromNetwork",
                   "CmdDisconnectFromNetwork", m_wimax.pFuncWIMAX_DisConnectFromNetwork);
}

uint32_t CDevice::WiMax_SetCR801Connect(uint32_t enable) {
  return CallWimax("WiMax_SetCR801Connect", "pFuncWIMAX_SetCR801_Connect", "SetCR801Connect",
                   m_wimax.pFuncWIMAX_SetCR801_Connect, enable);
}

uint32_t CDevice::WiMax_ScanInterval(uint32_t interval) {
  return CallWimax("WiMax_ScanInterval", "pFuncWIMAX_SetScanInterval", "SetScanInterval",
                   m_wimax.pFuncWIMAX_SetScanInterval, interval);
}

// The profile pointer is forwarded as is; a null profile reaches the library unchanged.
uint32_t CDevice::WiMax_SetSelectProfile(const PROFILE_INFO* profile) {
  return CallWimax("WiMax_SetSelectProfile", "pFuncWIMAX_SetSelectProfile", "SetSelectProfile",
                   m_wimax.pFuncWIMAX_SetSelectProfile, profile);
}

uint32_t CDevice::WiMax_SetScanMode(uint32_t mode) {
  return CallWimax("WiMax_SetScanMode", "pFuncWIMAX_SetScanMode", "SetScanMode",
                   m_wimax.pFuncWIMAX_SetScanMode, mode);
}

uint32_t CDevice::WiMax_GetScanMode(uint32_t* mode) {
  return CallWimax("WiMax_GetScanMode", "pFuncWIMAX_GetScanMode", "GetScanMode",
                   m_wimax.pFuncWIMAX_GetScanMode, mode);
}

// Caller-owned structures such as this one are filled by the library in place, and no copy or
// reset is made here before or after.
uint32_t CDevice::WiMax_GetDeviceInformation(DeviceInfo* info) {
  return CallWimax("WiMax_GetDeviceInformation", "pFuncWIMAX_GetDeviceInformation",
                   "GetDeviceInformation", m_wimax.pFuncWIMAX_GetDeviceInformation, info);
}

uint32_t CDevice::WiMax_GetStatistics(ConnectionStatistics* statistics) {
  return CallWimax("WiMax_GetStatistics", "pFuncWIMAX_GetStatistics", "GetStatistics",
                   m_wimax.pFuncWIMAX_GetStatistics, statistics);
}

uint32_t CDevice::WiMax_GetConnectedNSP(ConnectedNspInfo* nsp) {
  return CallWimax("WiMax_GetConnectedNSP", "pFuncWIMAX_GetConnected_NSP", "GetConnectedNSP",
                   m_wimax.pFuncWIMAX_GetConnected_NSP, nsp);
}

// This wrapper reports only the return code. The library receives a null buffer and a local count
// that is discarded, so any count it writes back never reaches the caller.
uint32_t CDevice::WiMax_GetContactInformation(const WIMAX_API_WCHAR* nsp_name) {
  // The count starts at 0 so that, alongside the null buffer, the library is offered no room.
  uint32_t count = 0;
  return CallWimax("WiMax_GetContactInformation", "pFuncWIMAX_ContactInfomation",
                   "GetContactInformation", m_wimax.pFuncWIMAX_ContactInfomation, nsp_name,
                   static_cast<void*>(nullptr), &count);
}

uint32_t CDevice::WiMax_NetworkSearchWideScan() {
  return CallWimax("WiMax_NetworkSearchWideScan", "pFuncWIMAX_NetworkSearchWideScan",
                   "CmdNetworkSearchWideScan", m_wimax.pFuncWIMAX_NetworkSearchWideScan);
}

uint32_t CDevice::WiMax_GetRoamingList(std::vector<RoamingInfo>* list) {
  // A full-capacity buffer is allocated before the call, so the library always sees kMaxNetworks
  // default-constructed entries it may overwrite.
  std::vector<RoamingInfo> buffer(kMaxNetworks);
  // The count is passed in and out: on entry it holds the capacity, and on return the library may
  // replace it with the number of entries it reports.
  uint32_t count = static_cast<uint32_t>(buffer.size());
  uint32_t rtn = CallWimax("WiMax_GetRoamingList", "pFuncWIMAX_GetRoamingList", "GetRoamingList",
                           m_wimax.pFuncWIMAX_GetRoamingList, uint32_t{0}, buffer.data(), &count);
  // Only a return value of 1 lets the result replace *list; on any other value *list keeps
  // whatever it held before.
  if (rtn == 1) {
    // The reported count is clamped to the capacity, so the vector can only shrink here and never
    // grows past the buffer the library had. With a capacity of 8, a reported 3 keeps 3 entries,
    // and a reported 10 keeps 8.
    buffer.resize(std::min<size_t>(count, buffer.size()));
    *list = std::move(buffer);
  }
  return rtn;
}

uint32_t CDevice::WiMax_GetLinkStatus(LinkStatusInfo* link) {
  return CallWimax("WiMax_GetLinkStatus", "pFuncWIMAX_GetLinkStatus", "GetLinkStatus",
                   m_wimax.pFuncWIMAX_GetLinkStatus, link);
}

uint32_t CDevice::WiMax_CancelWideScan() {
  return CallWimax("WiMax_CancelWideScan", "pFuncWIMAX_CancelWideScan", "CmdCancelWideScan",
                   m_wimax.pFuncWIMAX_CancelWideScan);
}

// ---- Vendor API.

ZHANDLE CDevice::Zelk_APIOpen(uint32_t open_mode) {
  // This wrapper is written out by hand rather than through CallZelk because it returns a handle,
  // not a status. A missing pointer is logged and yields handle 0 without any call.
  if (m_zelk.pFunZAPI_WiMaxAPIOpen == nullptr) {
    logf(m_env.log, "[CDevice::Zelk_APIOpen] pFunZAPI_WiMaxAPIOpen is NULL");
    return 0;
  }
  ZHANDLE handle = m_zelk.pFunZAPI_WiMaxAPIOpen(open_mode);
  // The handle is logged with %u, so it is printed as an unsigned number whatever it stands for.
  logf(m_env.log, "[CDevice::Zelk_APIOpen] ZAPI_WiMaxOpenHandle(%u) return(%u)", open_mode, handle);
  return handle;
}

uint32_t CDevice::Zelk_APIClose() {
  return CallZelk("Zelk_APIClose", "pFunZAPI_WiMaxAPIClose", "ZAPI_WiMaxCloseHandle",
                  m_zelk.pFunZAPI_WiMaxAPIClose);
}

uint32_t CDevice::Zelk_ChangeOpenMode(uint32_t open_mode) {
  return CallZelk("Zelk_ChangeOpenMode", "pFunZAPI_ChangeOpenMode", "ZAPI_ChangeOpenMode",
                  m_zelk.pFunZAPI_ChangeOpenMode, open_mode);
}

uint32_t CDevice::Zelk_SetExtCmd(uint16_t command) {
  return CallZelk("Zelk_SetExtCmd", "pFunZAPI_SetExtCmd", "ZAPI_SetExtCmd",
                  m_zelk.pFunZAPI_SetExtCmd, command);
}

// The device index is loaded and cut to 8 bits for the call, the same narrowing ApiDeviceId
// applies; open and close therefore address the same slot as long as the index does not change
// between them.
uint32_t CDevice::Zelk_DeviceOpen() {
  return CallZelk("Zelk_DeviceOpen", "pFunZAPI_WiMaxDeviceOpen", "ZAPI_WiMaxDeviceOpen",
                  m_zelk.pFunZAPI_WiMaxDeviceOpen, static_cast<uint8_t>(m_deviceIndex.load()));
}

uint32_t CDevice::Zelk_DeviceClose() {
  return CallZelk("Zelk_DeviceClose", "pFunZAPI_WiMaxDeviceClose", "ZAPI_WiMaxDeviceClose",
                  m_zelk.pFunZAPI_WiMaxDeviceClose, static_cast<uint8_t>(m_deviceIndex.load()));
}

// The two levels are forwarded in the order library level, then driver level, which must match the
// bound function's parameter order.
uint32_t CDevice::Zelk_SetDebugLevel(uint32_t library_level, uint32_t driver_level) {
  return CallZelk("Zelk_SetDebugLevel", "pFunZAPI_SetDebugLevel", "ZAPI_SetDebugLevel",
                  m_zelk.pFunZAPI_SetDebugLevel, library_level, driver_level);
}

uint32_t CDevice::Zelk_RefreshEAPConfig() {
  return CallZelk("Zelk_RefreshEAPConfig", "pFunZAPI_RefreshEAPConfig", "ZAPI_RefreshEAPConfig",
                  m_zelk.pFunZAPI_RefreshEAPConfig);
}

uint32_t CDevice::Zelk_SetUseDebugLog(uint32_t flag) {
  // This wrapper is also written out by hand. A missing pointer is logged and returns 2 without
  // calling anything, a different fallback from the 0 handle that Zelk_APIOpen returns.
  if (m_zelk.pFunZAPI_SetUseDebugLog == nullptr) {
    logf(m_env.log, "[CDevice::Zelk_SetUseDebugLog] pFunZAPI_SetUseDebugLog is NULL");
    return 2;
  }
  uint32_t rtn = m_zelk.pFunZAPI_SetUseDebugLog(flag);
  logf(m_env.log, "[CDevice::Zelk_SetUseDebugLog] ZAPI_SetUseDebugLog(%u) return(%u)", flag, rtn);
  return rtn;
}

uint32_t CDevice::Zelk_DMCTriggerFwUpdateResult(const std::string& uri,
                                                const std::string& correlator, uint16_t result) {
  // Both strings are passed as a byte pointer plus an explicit length, so the library is told
  // exactly uri.size() and correlator.size() bytes, and embedded NUL bytes are counted.
  return CallZelk("Zelk_DMCTriggerFwUpdateResult", "pFunZAPI_DMCTriggerFwUpdateResult",
                  "ZAPI_DMCTriggerFwUpdateResult", m_zelk.pFunZAPI_DMCTriggerFwUpdateResult,
                  reinterpret_cast<const uint8_t*>(uri.data()), static_cast<uint32_t>(uri.size()),
                  reinterpret_cast<const uint8_t*>(correlator.data()),
                  static_cast<uint32_t>(correlator.size()), result);
}

uint32_t CDevice::Zelk_DMCTriggerFwDlContinue() {
  return CallZelk("Zelk_DMCTriggerFwDlContinue", "pFunZAPI_DMCTriggerFwDlContinue",
                  "ZAPI_DMCTriggerFwDlContinue", m_zelk.pFunZAPI_DMCTriggerFwDlContinue);
}

uint32_t CDevice::Zelk_ReqNbrInformation() {
  return CallZelk("Zelk_ReqNbrInformation", "pFunZAPI_ReqNbrInform", "ZAPI_ReqNbrInformation",
                  m_zelk.pFunZAPI_ReqNbrInform);
}

// The span is split into pointer and length, with the size narrowed to 32 bits. An empty span
// passes length 0 along with whatever data() holds.
uint32_t CDevice::Zelk_WriteHCIPacket(std::span<const uint8_t> packet) {
  return CallZelk("Zelk_WriteHCIPacket", "pFunZAPI_WriteHCIPacket", "ZAPI_WriteHCIPacket",
                  m_zelk.pFunZAPI_WriteHCIPacket, packet.data(),
                  static_cast<uint32_t>(packet.size()));
}

uint32_t CDevice::Zelk_GetRFInform(RfInform* inform) {
  return CallZelk("Zelk_GetRFInform", "pFunZAPI_GetRFInform", "ZAPI_GetRFInform",
                  m_zelk.pFunZAPI_GetRFInform, inform);
}

namespace {

// A version or address text from a fixed buffer the library filled.
std::string bufferText(const char* buffer, size_t capacity) {
  // The scan stops at the first NUL or at the capacity, whichever comes first, so a buffer the
  // library filled completely without a terminator is never read past its end. For example, "1.2"
  // followed by a NUL in a 64-byte buffer gives a three-character string, and 64 non-NUL bytes
  // give all 64.
  size_t n = 0;
  while (n < capacity && buffer[n] != 0) ++n;
  return std::string(buffer, n);
}

}  // namespace

uint32_t CDevice::Zelk_GetBootloaderVersion(std::string* version) {
  // The buffer is zero-filled, so if the library writes nothing the extracted text is empty rather
  // than stack garbage.
  char buffer[64] = {};
  // The capacity goes in by value here, so the library cannot report back a length. The text is
  // recovered only by bufferText's NUL scan.
  uint32_t rtn = CallZelk("Zelk_GetBootloaderVersion", "pFunZAPI_GetBootloaderVersion",
                          "ZAPI_GetBootloaderVersion", m_zelk.pFunZAPI_GetBootloaderVersion, buffer,
                          static_cast<uint32_t>(sizeof(buffer)));
  // The output string changes only when the call returns 1; otherwise *version is left untouched.
  if (rtn == 1) *version = bufferText(buffer, sizeof(buffer));
  return rtn;
}

uint32_t CDevice::Zelk_GetOmaDmTreeVersion(std::string* version) {
  char buffer[64] = {};
  uint32_t rtn = CallZelk("Zelk_GetOmaDmTreeVersion", "pFunZAPI_GetOmaDmTreeVersion",
                          "ZAPI_GetOmaDmTreeVersion", m_zelk.pFunZAPI_GetOmaDmTreeVersion, buffer,
                          static_cast<uint32_t>(sizeof(buffer)));
  if (rtn == 1) *version = bufferText(buffer, sizeof(buffer));
  return rtn;
}

uint32_t CDevice::Zelk_GetPullServerAddress(std::string* address) {
  char buffer[256] = {};
  // Unlike the version getters, the length is passed by pointer: it holds 256 on entry and may be
  // rewritten by the library.
  uint32_t length = sizeof(buffer);
  uint32_t rtn =
      CallZelk("Zelk_GetPullServerAddress", "pFunZAPI_GetPullServerAddress",
               "ZAPI_GetPullServerAddress", m_zelk.pFunZAPI_GetPullServerAddress, buffer, &length);
  // The returned length is clamped to the buffer size and then cut at the first NUL. A reported
  // length of 300 is therefore treated as 256, and "host" followed by a NUL and a reported length
  // of 10 gives "host".
  if (rtn == 1) *address = bufferText(buffer, std::min<size_t>(length, sizeof(buffer)));
  return rtn;
}

uint32_t CDevice::Zelk_GetPullServerPortNum(std::string* port) {
  char buffer[32] = {};
  // The same in/out length pattern applies here with a 32-byte buffer, and the port comes back as
  // text rather than a number.
  uint32_t length = sizeof(buffer);
  uint32_t rtn =
      CallZelk("Zelk_GetPullServerPortNum", "pFunZAPI_GetPullServerPortNum",
               "ZAPI_GetPullServerPortNum", m_zelk.pFunZAPI_GetPullServerPortNum, buffer, &length);
  if (rtn == 1) *port = bufferText(buffer, std::min<size_t>(length, sizeof(buffer)));
  return rtn;
}

uint32_t CDevice::Zelk_NetworkSearchSubscriptionScan() {
  return CallZelk("Zelk_NetworkSearchSubscriptionScan", "pFunZAPI_NetworkSearchSubscriptionScan",
                  "ZAPI_NetworkSearchSubscriptionScan",
                  m_zelk.pFunZAPI_NetworkSearchSubscriptionScan);
}

uint32_t CDevice::Zelk_GetUICCReaderList(std::string* list) {
  // A 4096-byte zeroed buffer holds the reader list, and the length in/out pair works the same way
  // as for the pull server address.
  std::vector<char> buffer(4096, 0);
  uint32_t length = static_cast<uint32_t>(buffer.size());
  uint32_t rtn =
      CallZelk("Zelk_GetUICCReaderList", "pFunZAPI_GetUICCReaderList", "ZAPI_GetUICCReaderList",
               m_zelk.pFunZAPI_GetUICCReaderList, buffer.data(), &length);
  // assign copies the clamped length verbatim rather than stopping at a NUL. Any separators or
  // terminators inside the list therefore stay in the returned string, unlike the bufferText
  // results above.
  if (rtn == 1) list->assign(buffer.data(), std::min<size_t>(length, buffer.size()));
  return rtn;
}

uint32_t CDevice::Zelk_SetUICCReader(const std::string& reader) {
  return CallZelk("Zelk_SetUICCReader", "pFunZAPI_SetUICCReader", "ZAPI_SetUICCReader",
                  m_zelk.pFunZAPI_SetUICCReader, reader.c_str());
}

uint32_t CDevice::Zelk_ConnectUICCReader() {
  return CallZelk("Zelk_ConnectUICCReader", "pFunZAPI_ConnectUICCReader", "ZAPI_ConnectUICCReader",
                  m_zelk.pFunZAPI_ConnectUICCReader);
}

uint32_t CDevice::Zelk_DisconnectUICCReader() {
  return CallZelk("Zelk_DisconnectUICCReader", "pFunZAPI_DisconnectUICCReader",
                  "ZAPI_DisconnectUICCReader", m_zelk.pFunZAPI_DisconnectUICCReader);
}

uint32_t CDevice::Zelk_GetUICCID(std::vector<uint8_t>* id) {
  std::vector<uint8_t> buffer(256, 0);
  uint32_t length = static_cast<uint32_t>(buffer.size());
  // This library function takes the length pointer before the buffer, the reverse of the
  // reader-list call, so the argument order must follow each bound signature.
  uint32_t rtn = CallZelk("Zelk_GetUICCID", "pFunZAPI_GetUICCID", "ZAPI_GetUICCID",
                          m_zelk.pFunZAPI_GetUICCID, &length, buffer.data());
  if (rtn == 1) {
    // The vector is trimmed to the reported length, capped at 256, before being moved out. A
    // reported 10 yields 10 bytes.
    buffer.resize(std::min<size_t>(length, buffer.size()));
    *id = std::move(buffer);
  }
  return rtn;
}

uint32_t CDevice::Zelk_GetUICCRemainTimes(int32_t* first, uint32_t* second) {
  return CallZelk("Zelk_GetUICCRemainTimes", "pFunZAPI_GetUICCRemainTimes",
                  "ZAPI_GetUICCRemainTimes", m_zelk.pFunZAPI_GetUICCRemainTimes, first, second);
}

// This follows the same shape as Zelk_GetUICCID: a 256-byte buffer, length first, trimmed on a
// return of 1, with *id unchanged otherwise.
uint32_t CDevice::Zelk_GetUICCSubscriberID(std::vector<uint8_t>* id) {
  std::vector<uint8_t> buffer(256, 0);
  uint32_t length = static_cast<uint32_t>(buffer.size());
  uint32_t rtn = CallZelk("Zelk_GetUICCSubscriberID", "pFunZAPI_GetUICCSubscriberID",
                          "ZAPI_GetUICCSubscriberID", m_zelk.pFunZAPI_GetUICCSubscriberID, &length,
                          buffer.data());
  if (rtn == 1) {
    buffer.resize(std::min<size_t>(length, buffer.size()));
    *id = std::move(buffer);
  }
  return rtn;
}

uint32_t CDevice::Zelk_GetUICCStatus(uint16_t* status) {
  return CallZelk("Zelk_GetUICCStatus", "pFunZAPI_GetUICCStatus", "ZAPI_GetUICCStatus",
                  m_zelk.pFunZAPI_GetUICCStatus, status);
}

// The remaining-count pointer comes first and the PIN goes as length then data. The PIN bytes are
// passed raw, with no terminator added.
uint32_t CDevice::Zelk_SetUICCPINVerification(uint32_t* remaining, std::span<const uint8_t> pin) {
  return CallZelk("Zelk_SetUICCPINVerification", "pFunZAPI_SetUICCPPINVerification",
                  "ZAPI_SetUICCPINVerification", m_zelk.pFunZAPI_SetUICCPPINVerification, remaining,
                  static_cast<uint32_t>(pin.size()), pin.data());
}

uint32_t CDevice::Zelk_SetUICCPINEnableDisable(uint32_t enable, std::span<const uint8_t> pin) {
  return CallZelk("Zelk_SetUICCPINEnableDisable", "pFunZAPI_SetUICCPINEnableDisable",
                  "ZAPI_SetUICCPINEnableDisable", m_zelk.pFunZAPI_SetUICCPINEnableDisable, enable,
                  static_cast<uint32_t>(pin.size()), pin.data());
}

uint32_t CDevice::Zelk_SetUICCPINChange(std::span<const uint8_t> old_pin,
                                        std::span<const uint8_t> new_pin) {
  // Both PINs are passed as length/data pairs, old before new, and each is sized independently.
  return CallZelk("Zelk_SetUICCPINChange", "pFunZAPI_SetUICCPINChange", "ZAPI_SetUICCPINChange",
                  m_zelk.pFunZAPI_SetUICCPINChange, static_cast<uint32_t>(old_pin.size()),
                  old_pin.data(), static_cast<uint32_t>(new_pin.size()), new_pin.data());
}

uint32_t CDevice::Zelk_SetUICCPUK(uint32_t* remaining, std::span<const uint8_t> puk,
                                  std::span<const uint8_t> new_pin) {
  // This call combines an out-pointer with two length/data pairs, PUK first and then the
  // replacement PIN.
  return CallZelk("Zelk_SetUICCPUK", "pFunZAPI_SetUICCPUK", "ZAPI_SetUICCPUK",
                  m_zelk.pFunZAPI_SetUICCPUK, remaining, static_cast<uint32_t>(puk.size()),
                  puk.data(), static_cast<uint32_t>(new_pin.size()), new_pin.data());
}

uint32_t CDevice::Zelk_ReqSetEAPInfo(const ZapiEapInfo& info) {
  // The bytes were filled at the record's offsets (sdk_binding.h ties them to its layout).
  ZAPI_EAP_INFO record;
  // The record is left uninitialised because the memcpy overwrites all sizeof(ZAPI_EAP_INFO)
  // bytes. This requires info.bytes to hold at least that many bytes.
  std::memcpy(&record, info.bytes, sizeof record);
  // The library receives a pointer to this stack copy, which exists only for the duration of the
  // call.
  return CallZelk("Zelk_ReqSetEAPInfo", "pFunZAPI_ReqSetEAPInfo", "ZAPI_ReqSetEAPInfo",
                  m_zelk.pFunZAPI_ReqSetEAPInfo, &record);
}

uint32_t CDevice::Zelk_SetEAPStatus(uint8_t type, uint32_t value) {
  return CallZelk("Zelk_SetEAPStatus", "pFunZAPI_SetEAPStatus", "ZAPI_SetEAPStatus",
                  m_zelk.pFunZAPI_SetEAPStatus, type, value);
}

uint32_t CDevice::Zelk_SetArmCapability(uint32_t capability) {
  return CallZelk("Zelk_SetArmCapability", "pFunZAPI_SetArmCapability", "ZAPI_SetArmCapability",
                  m_zelk.pFunZAPI_SetArmCapability, capability);
}

// c_str() supplies a NUL-terminated string with no length, so the text is cut at any embedded NUL.
uint32_t CDevice::Zelk_SetUICCNAIDecoration(const std::string& decoration) {
  return CallZelk("Zelk_SetUICCNAIDecoration", "pFunZAPI_SetUICCNAIDecoration",
                  "ZAPI_SetUICCNAIDecoration", m_zelk.pFunZAPI_SetUICCNAIDecoration,
                  decoration.c_str());
}

uint32_t CDevice::Zelk_SetBaseBoardInfo(const ZAPI_BASEBOARD_INFO* info) {
  return CallZelk("Zelk_SetBaseBoardInfo", "pFunZAPI_SetBaseBoardInfo", "ZAPI_SetBaseBoardInfo",
                  m_zelk.pFunZAPI_SetBaseBoardInfo, info);
}

uint32_t CDevice::Zelk_ResetToDefaultXML() {
  return CallZelk("Zelk_ResetToDefaultXML", "pFunZAPI_ResetToDefaultXML", "ZAPI_ResetToDefaultXML",
                  m_zelk.pFunZAPI_ResetToDefaultXML);
}

// The activation flag is written through the caller's pointer; this wrapper adds no default value
// and no check.
uint32_t CDevice::Zelk_IsActivatedProfile(uint32_t profile_id, uint32_t* activated) {
  return CallZelk("Zelk_IsActivatedProfile", "pFunZAPI_IsActivatedProfile",
                  "ZAPI_IsActivatedProfile", m_zelk.pFunZAPI_IsActivatedProfile, profile_id,
                  activated);
}

uint32_t CDevice::Zelk_DMCSetNodeValue(const std::string& path, const std::string& value) {
  // Path and value each go as c_str() plus size(). The length excludes the terminator, so "a/b" is
  // sent with length 3 even though a NUL follows it.
  return CallZelk("Zelk_DMCSetNodeValue", "pFunZAPI_DMCSetNodeValue", "ZAPI_DMCSetNodeValue",
                  m_zelk.pFunZAPI_DMCSetNodeValue, path.c_str(), static_cast<uint32_t>(path.size()),
                  value.c_str(), static_cast<uint32_t>(value.size()));
}

uint32_t CDevice::Zelk_DMCTriggerNormal() {
  return CallZelk("Zelk_DMCTriggerNormal", "pFunZAPI_DMCTriggerNormal", "ZAPI_DMCTriggerNormal",
                  m_zelk.pFunZAPI_DMCTriggerNormal);
}

uint32_t CDevice::Zelk_DMCAddNode(const std::string& path, const std::string& type_name) {
  // This uses the same pointer-and-length pairing as the set-node call, with the node's type name
  // as the second string.
  return CallZelk("Zelk_DMCAddNode", "pFunZAPI_DMCAddNode", "ZAPI_DMCAddNode",
                  m_zelk.pFunZAPI_DMCAddNode, path.c_str(), static_cast<uint32_t>(path.size()),
                  type_name.c_str(), static_cast<uint32_t>(type_name.size()));
}

uint32_t CDevice::Zelk_DMCDrmdSetNode(const std::string& path, uint32_t value_type,
                                      const std::string& value) {
  // The value type sits between the path pair and the value pair, matching the bound function's
  // parameter order.
  return CallZelk("Zelk_DMCDrmdSetNode", "pFunZAPI_DMCDrmdSetNode", "ZAPI_DMCDrmdSetNode",
                  m_zelk.pFunZAPI_DMCDrmdSetNode, path.c_str(), static_cast<uint32_t>(path.size()),
                  value_type, value.c_str(), static_cast<uint32_t>(value.size()));
}

uint32_t CDevice::Zelk_DMCTriggerDrmd() {
  return CallZelk("Zelk_DMCTriggerDrmd", "pFunZAPI_DMCTriggerDrmd", "ZAPI_DMCTriggerDrmd",
                  m_zelk.pFunZAPI_DMCTriggerDrmd);
}

}  // namespace wmx::gui
