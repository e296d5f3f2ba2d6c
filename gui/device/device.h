#pragma once

// CDevice: the tray utility's object for one opened modem. It binds the SDK's exports into
// itself, opens the modem through the Common API and the vendor API, runs the status and list
// threads, wraps every bound export, walks the packets the modem sends, reads and writes the
// modem's configuration blocks and moves whole images in and out of the modem.
//
// Threads: the window's thread calls the wrappers and starts the workers; DevStatusThread and
// NetworkListThread run per open device; ParamDLoadThread, FirmwareDULoadThread and
// DMCDrmdStartThread run on demand; the SDK's callback threads deliver packets and update the
// status fields. Fields written by callback threads are atomics or guarded by `m_mutex`; answers
// of the modem are stored and their events set under `m_mutex`, and every wait is a bounded wait
// on `m_cv` through the device's clock that also ends when the waiter is asked to stop.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gui/device/binding_tables.h"
#include "gui/device/config_blocks.h"
#include "gui/device/device_cipher.h"
#include "gui/device/device_seams.h"
#include "gui/device/eap_config.h"
#include "gui/device/report_walk.h"
#include "gui/device/sdk_binding.h"
#include "gui/device/transfer_request.h"
#include "gui/device/worker_thread.h"

namespace wmx::gui {

class CSTDeviceManager;

// The validity marker of an opened device.
inline constexpr uint32_t kDeviceValidMarker = 0xEFBEADDE;
// Most networks and profiles kept.
inline constexpr size_t kMaxNetworks = 255;
inline constexpr size_t kMaxProfiles = 255;
// The collection buffer of enciphered and certificate uploads.
inline constexpr size_t kUploadCollection = 4096;
// The area inflated uploads go into.
inline constexpr size_t kInflateArea = 131072;
// A download is sent in blocks of this size.
inline constexpr uint32_t kDownloadBlock = 131072;
// The pieces of one block.
inline constexpr size_t kDownloadPiece = 1024;
// Offsets of the block-end marker and of the end of an image.
inline constexpr uint32_t kBlockEndOffset = 0xFFFFFFFF;
inline constexpr uint32_t kImageEndOffset = 0xFFFFFFFE;

// Waits, in milliseconds of the device's clock.
inline constexpr std::chrono::milliseconds kStatusPass{5000};
inline constexpr std::chrono::milliseconds kListPass{500};
inline constexpr std::chrono::milliseconds kThreadStopBound{10000};
inline constexpr std::chrono::milliseconds kAnswerWait{10000};
inline constexpr std::chrono::milliseconds kImageEndWait{20000};
inline constexpr std::chrono::milliseconds kEraseWait{30000};
inline constexpr std::chrono::milliseconds kConfigWriteWait{5000};
inline constexpr std::chrono::milliseconds kDrmdStep{1000};

// DevStore: what the status callback and the connect path keep about the device.
struct DevStore {
  std::atomic<int32_t> devStatus{0};
  std::atomic<int32_t> connectionProgress{-1};
};

// DownloadStatus, UploadResult, CommandStatus: the stored answers of image transfers.
struct DownloadStatus {
  uint16_t type = 0;
  uint32_t offset = 0;
  uint32_t status = 0;
};
struct UploadResult {
  uint16_t type = 0;
  uint32_t offset = 0;
  std::vector<uint8_t> data;
};
struct CommandStatus {
  uint16_t code = 0;
  uint16_t length = 0;
  uint16_t command = 0;
  uint16_t type = 0;
  uint32_t status = 0;
  uint32_t checksum = 0;
};

// DisconnectReason: the last CMD_EVT_DISCONNECTION_INDICATION.
struct DisconnectReason {
  uint16_t code = 0;
  uint16_t length = 0;
  uint8_t reason = 0;
  uint16_t value = 0;
};

// ConfigStore: the six configuration blocks in host order.
struct ConfigStore {
  std::array<uint8_t, 160> wb{};
  std::array<uint8_t, 64> bd{};
  std::array<uint8_t, 528> rf{};
  std::array<uint8_t, 2176> tc{};  // temperature block 1 (1152) then block 2 (1024)
  std::array<uint8_t, 52> ws{};
  // Loaded flags, set by the parameter window: WB_INFO, board, RF, temperature, wide scan.
  std::array<bool, 5> loaded{};
  // Write status of each of the six blocks (-1: none yet).
  std::array<int64_t, 6> write_status{-1, -1, -1, -1, -1, -1};
  int wb_write_count = 0;
};

// GetDrmdNodeValue's answer.
struct DrmdNodeValue {
  int type = 0;
  std::string text;
};

class CDevice {
 public:
  CDevice(const DeviceEnv& env, CSTDeviceManager& manager);
  ~CDevice();
  CDevice(const CDevice&) = delete;
  CDevice& operator=(const CDevice&) = delete;

  // ---- Binding.
  uint32_t LoadZelkApi(const SymbolSource* library);
  uint32_t LoadWimaxAPI(const SymbolSource* library);
  void UnLoadZelkApi();
  void UnLoadWimaxAPI();
  bool IsBound() const { return m_bBound; }

  // ---- Lifecycle.
  int Open(int deviceIndex, int bCallAPIopen, ZHANDLE zhandle);
  int Close(int bCallAPIclose);
  int Init(int bCallAPIopen, ZHANDLE zhandle);
  int GetDeviceInformation();
  int StartDeviceThread();
  void StopDeviceThread(bool bKill);
  void StopNetworkListThread(bool bKill);

  // ---- Common API wrappers.
  uint32_t WiMax_DeviceOpen();
  uint32_t WiMax_DeviceClose();
  uint32_t WiMax_GetDeviceStatus(uint32_t* status, uint32_t* progress);
  uint32_t WiMax_PowerControl(uint32_t state);
  uint32_t WiMax_ConnectToNetwork();
  uint32_t WiMax_DisconnectFromNetwork();
  uint32_t WiMax_SetCR801Connect(uint32_t enable);
  uint32_t WiMax_ScanInterval(uint32_t interval);
  int WiMax_GetNetworkList(bool* changed);
  int WiMax_GetProfileList(bool* changed);
  uint32_t WiMax_SetSelectProfile(const PROFILE_INFO* profile);
  uint32_t WiMax_SetScanMode(uint32_t mode);
  uint32_t WiMax_GetScanMode(uint32_t* mode);
  uint32_t WiMax_GetDeviceInformation(DeviceInfo* info);
  uint32_t WiMax_GetStatistics(ConnectionStatistics* statistics);
  uint32_t WiMax_GetConnectedNSP(ConnectedNspInfo* nsp);
  uint32_t WiMax_GetContactInformation(const WIMAX_API_WCHAR* nsp_name);
  uint32_t WiMax_NetworkSearchWideScan();
  uint32_t WiMax_GetRoamingList(std::vector<RoamingInfo>* list);
  uint32_t WiMax_GetLinkStatus(LinkStatusInfo* link);
  uint32_t WiMax_CancelWideScan();

  // ---- Vendor API wrappers.
  ZHANDLE Zelk_APIOpen(uint32_t open_mode);
  uint32_t Zelk_APIClose();
  uint32_t Zelk_ChangeOpenMode(uint32_t open_mode);
  uint32_t Zelk_SetExtCmd(uint16_t command);
  uint32_t Zelk_DeviceOpen();
  uint32_t Zelk_DeviceClose();
  uint32_t Zelk_SetDebugLevel(uint32_t library_level, uint32_t driver_level);
  uint32_t Zelk_RefreshEAPConfig();
  uint32_t Zelk_SetUseDebugLog(uint32_t flag);
  uint32_t Zelk_DMCTriggerFwUpdateResult(const std::string& uri, const std::string& correlator,
                                         uint16_t result);
  uint32_t Zelk_DMCTriggerFwDlContinue();
  uint32_t Zelk_ReqNbrInformation();
  uint32_t Zelk_WriteHCIPacket(std::span<const uint8_t> packet);
  uint32_t Zelk_GetRFInform(RfInform* inform);
  uint32_t Zelk_GetBootloaderVersion(std::string* version);
  uint32_t Zelk_GetOmaDmTreeVersion(std::string* version);
  uint32_t Zelk_GetPullServerAddress(std::string* address);
  uint32_t Zelk_GetPullServerPortNum(std::string* port);
  uint32_t Zelk_NetworkSearchSubscriptionScan();
  uint32_t Zelk_GetUICCReaderList(std::string* list);
  uint32_t Zelk_SetUICCReader(const std::string& reader);
  uint32_t Zelk_ConnectUICCReader();
  uint32_t Zelk_DisconnectUICCReader();
  uint32_t Zelk_GetUICCID(std::vector<uint8_t>* id);
  uint32_t Zelk_GetUICCRemainTimes(int32_t* first, uint32_t* second);
  uint32_t Zelk_GetUICCSubscriberID(std::vector<uint8_t>* id);
  uint32_t Zelk_GetUICCStatus(uint16_t* status);
  uint32_t Zelk_SetUICCPINVerification(uint32_t* remaining, std::span<const uint8_t> pin);
  uint32_t Zelk_SetUICCPINEnableDisable(uint32_t enable, std::span<const uint8_t> pin);
  uint32_t Zelk_SetUICCPINChange(std::span<const uint8_t> old_pin,
                                 std::span<const uint8_t> new_pin);
  uint32_t Zelk_SetUICCPUK(uint32_t* remaining, std::span<const uint8_t> puk,
                           std::span<const uint8_t> new_pin);
  uint32_t Zelk_ReqSetEAPInfo(const ZapiEapInfo& info);
  uint32_t Zelk_SetEAPStatus(uint8_t type, uint32_t value);
  uint32_t Zelk_SetArmCapability(uint32_t capability);
  uint32_t Zelk_SetUICCNAIDecoration(const std::string& decoration);
  uint32_t Zelk_SetBaseBoardInfo(const ZAPI_BASEBOARD_INFO* info);
  uint32_t Zelk_ResetToDefaultXML();
  uint32_t Zelk_IsActivatedProfile(uint32_t profile_id, uint32_t* activated);
  uint32_t Zelk_DMCSetNodeValue(const std::string& path, const std::string& value);
  uint32_t Zelk_DMCTriggerNormal();
  uint32_t Zelk_DMCAddNode(const std::string& path, const std::string& type_name);
  uint32_t Zelk_DMCDrmdSetNode(const std::string& path, uint32_t value_type,
                               const std::string& value);
  uint32_t Zelk_DMCTriggerDrmd();

  // ---- Status and lists.
  std::string GetConnectProgressText() const;
  std::vector<NspInfo> Networks() const;
  int SelectedNetwork() const;
  std::vector<PROFILE_INFO> Profiles() const;
  int SelectedProfile() const;
  void SetSelectedProfile(int index);
  // Wide-scan records from the callback: copies changed fields; returns the previous count.
  void StoreWideScanResult(std::span<const NspInfo> records);
  void ClearNetworkTable();

  // ---- Configuration values.
  void LoadConfigValues();
  WimaxValues Values() const;
  void SaveScanIntervals();
  // Writes one [WIMAX_VALUE] key of Config.ini.
  void WriteConfigInt(const char* key, int value) const { WriteInt(key, value); }
  void WriteConfigText(const char* key, const std::string& value) const { WriteValue(key, value); }
  void ClearProfiles();

  // ---- Modem reports (packet callback thread).
  void ProcessRcvHCIPacket(const uint8_t* packet, uint32_t length);
  void ProcessRcvNbrInformation(const uint8_t* value, uint32_t length);
  void ParseConfigType(std::span<const uint8_t> message, uint32_t offset);
  void ParseConfigTypeDownloadStatus(uint32_t offset, uint32_t status);

  // ---- Configuration blocks.
  int ReqWBInform();
  int ReqBDInform();
  int ReqRFInform();
  int ReqTCInform(int selector);
  int ReqWSInform();
  int SaveWBInform();
  int SaveBDInform();
  int SaveRFInform();
  int SaveTC1Inform();
  int SaveTC2Inform();
  int SaveWSInform();
  ConfigStore ConfigStoreCopy() const;
  void SetConfigStore(const ConfigStore& store);
  // The parameter window opens (creates the configuration event) and closes.
  void CreateConfigEvent();
  void StartParamDLThread();
  void StopParamDLThread();
  int ParamDLoadThread();

  // ---- Console and device management.
  int WriteUARTMessage(std::string_view text);
  // The console log. Opening it reports failure in this design, so it stays closed and
  // WriteLog writes nothing; the line form is kept for when a place for it is chosen.
  bool OpenUartLog();
  void WriteLog(uint16_t code, std::string_view text);
  int StartDMCDrmdStartThread();
  int DMCDrmdStartThread();
  bool DrmdMeasure(int duration);
  int DMCReportDRMD();
  DrmdNodeValue GetDrmdNodeValue(std::string_view path, bool want_value) const;
  void ReadDmcSession(std::string* uri, std::string* correlator, size_t correlator_size) const;
  static void SetRegFWUpdateFlag(CDevice* device);
  // The modem began a firmware update: keep the flag and the version of the moment.
  void BeginFirmwareUpdate();
  // After device information: report a pending firmware update's result.
  void ReportFirmwareUpdateResult(const std::string& firmware_version);

  // ---- Image transfers.
  // The firmware download window opens (creates the transfer event) and closes.
  void CreateTransferEvent();
  int DownloadImage(const std::string& path, int type);
  int DownloadBuffer(std::span<const uint8_t> data, int type);
  int SendFwDownloadEof(int type);
  int FirmwareDownloadSplitForCert(const std::string& path, int type);
  int FirmwareDownloadSplitForCertData(std::span<const uint8_t> plain, int type);
  int ReqGetCheckSum(int type);
  int CertErase(int type);
  int NIC_ImgUpload(int type, const std::string& out_path);
  bool IsEncryptedImage(std::span<const uint8_t> collected) const;
  std::optional<std::vector<uint8_t>> UnzipImage(std::span<const uint8_t> data) const;
  int DownloadImageByType(int type, const std::string& path, std::span<const uint8_t> data = {});
  void DownloadCert(int slot, int type, TransferResults& results, const std::string& path,
                    std::span<const uint8_t> data = {});
  std::optional<std::vector<uint8_t>> MergeCert(const std::string& cert_path,
                                                const std::string& key_path);
  int DownloadEapParam(const std::string& outer_nai, const std::string& key_password,
                       const std::string& inner_nai, const std::string& inner_password);
  void SetTransferRequest(const TransferRequest& request);
  void StartFirmwareDULoadThread();
  void StopFirmwareDLThread();
  int FirmwareDULoadThread();
  uint32_t RunningCrc() const { return m_crc; }

  // ---- Device cipher and EAP settings.
  int EncodingParam(std::span<const uint8_t> value, std::vector<uint8_t>* out) const;
  int DecodingParam(std::span<const uint8_t> value, uint8_t* out, size_t out_capacity) const;
  void SetMacAddress(const MacAddress& mac);
  bool HasDeviceKey() const;
  void SetEAPSetting(const StEAPConfig& config);
  int ApplyEAPConfig(const StEAPConfig& config, int bShow);
  StEAPConfig EapConfig() const;

  // ---- State read by the window and the callbacks.
  int DeviceIndex() const { return m_deviceIndex.load(); }
  ZHANDLE ApiHandle() const { return m_hAPI.load(); }
  int RefCount() const;
  bool IsActive() const { return m_bActive.load(); }
  bool IsValid() const { return m_validity.load() == kDeviceValidMarker; }
  DevStore& Store() { return m_devStore; }
  std::atomic<int32_t>& WimaxStatus() { return m_WimaxStatus; }
  std::atomic<int32_t>& PowerMode() { return m_powerMode; }
  std::atomic<int32_t>& ScanMode() { return m_scanMode; }
  std::atomic<int32_t>& WideScanReason() { return m_wideScanReason; }
  std::atomic<bool>& RebootPending() { return m_bRebootPending; }
  std::atomic<bool>& Provisioning() { return m_bProvisioning; }
  std::atomic<int32_t>& ProvisioningOperation() { return m_provisioningOperation; }
  std::atomic<int32_t>& PrevWideScanCount() { return m_prevWideScanCount; }
  std::atomic<int32_t>& TtlsRetryCount() { return m_ttlsRetryCount; }
  std::atomic<int32_t>& EmbeddedEapCheck() { return m_bEmbeddedEAPCheck; }
  void ResetPassCounter() { m_passCounter = 0; }
  int PassCount() const { return m_passCounter.load(); }
  // Capability result: stored once per device. Returns false when already stored.
  bool StoreCapability(uint32_t bits);
  bool XmlEncryption() const { return m_bXmlEncryption.load(); }
  bool EmbeddedEap() const { return m_bEmbeddedEap.load(); }
  bool EmbeddedUicc() const { return m_bEmbeddedUicc.load(); }
  void SetPendingCapability(uint32_t embedded_eap, uint32_t embedded_aka);
  void StoreUiccStatus(const uint8_t status[2]);
  std::array<uint8_t, 2> UiccStatus() const;
  void StoreUiccEap(uint8_t type, std::span<const uint8_t> data);
  std::vector<uint8_t> UiccEapData(uint8_t* type) const;
  DisconnectReason LastDisconnectReason() const;
  int SfMode() const { return m_sfMode.load(); }
  std::vector<uint8_t> NeighbourTable(size_t* count) const;
  DownloadStatus LastDownloadStatus() const;
  CommandStatus LastCommandStatus() const;
  std::string ConnectedNspName() const;
  void SetConnectedNspName(const std::string& name, uint32_t nsp_id);
  void SetReferenceNsp(const std::string& name, uint32_t nsp_id);
  // Messages to the window, sent through the manager.
  intptr_t SendToWindow(uint32_t msg, uintptr_t wparam, intptr_t lparam,
                        std::unique_ptr<MsgPayload> payload = nullptr);
  void PostToWindow(uint32_t msg, uintptr_t wparam, intptr_t lparam,
                    std::unique_ptr<MsgPayload> payload = nullptr);
  const DeviceEnv& Env() const { return m_env; }
  std::string Text(std::string_view key) const;

 private:
  enum class WaitOutcome { kSignalled, kTimeout, kFailed };
  enum class Answer { kTransfer, kChecksum, kCommand, kConfig };

  // Waiting for the modem.
  void ClearAnswer(Answer which);
  WaitOutcome WaitAnswer(Answer which, std::chrono::milliseconds timeout,
                         const std::atomic<bool>* stop);
  bool* AnswerFlag(Answer which);
  bool AnswerExists(Answer which) const;
  void SetAnswer(Answer which);
  bool SleepFor(std::chrono::milliseconds duration, const std::atomic<bool>* stop);
  void WakeAll();

  // Threads.
  void DevStatusThread();
  void NetworkListThread();
  void StatusPass();
  void ConnectedPass();

  // Transfers.
  int DownloadFile(std::FILE* file, int type, uint32_t start, uint32_t end, bool block_end,
                   int first_percent, int last_percent);
  int SendPieces(std::span<const uint8_t> data, int type, bool crc_all);
  int SendBlockEnd(int type, std::span<const uint8_t> last_piece, bool zero_data,
                   bool timeout_is_wait_failure);
  void AddCrc(std::span<const uint8_t> bytes);
  int UploadCollected(int type, std::span<const uint8_t> collected, std::FILE* file);
  int ShowBox(const std::string& text);
  std::string TransferSummary(const TransferResults& results) const;
  friend std::string transferSummaryForTest(const CDevice& device, const TransferResults& r);

  // Configuration blocks.
  int RequestBlock(uint32_t offset);
  int SaveBlock(ConfigBlock block, const char* save_name);

  // Config.ini.
  std::string ReadCredential(const char* key) const;
  void WriteValue(const char* key, const std::string& value) const;
  void WriteInt(const char* key, int value) const;
  int ReadInt(const char* key, int def) const;
  std::string ReadText(const char* key, size_t max) const;

  // Wrapper helpers.
  DeviceId ApiDeviceId() const;
  template <typename Fn, typename... Args>
  uint32_t CallWimax(const char* method, const char* pointer_name, const char* export_name, Fn fn,
                     Args... args);
  template <typename Fn, typename... Args>
  uint32_t CallZelk(const char* method, const char* pointer_name, const char* export_name, Fn fn,
                    Args... args);

  const DeviceEnv m_env;
  CSTDeviceManager& m_manager;

  ZelkApi m_zelk;
  WimaxApi m_wimax;
  bool m_bBound = false;

  std::atomic<int> m_deviceIndex{0};
  std::atomic<ZHANDLE> m_hAPI{0};
  std::atomic<bool> m_bOpening{false};
  std::atomic<bool> m_bClosing{false};
  std::atomic<bool> m_bActive{false};
  std::atomic<uint32_t> m_validity{0};
  std::atomic<bool> m_bApiOpenedHere{false};
  int m_devRefCnt = 0;  // window's thread

  DevStore m_devStore;
  std::atomic<int32_t> m_WimaxStatus{-1};
  std::atomic<int32_t> m_powerMode{-1};
  std::atomic<int> m_passCounter{0};
  std::atomic<int32_t> m_scanMode{0};
  std::atomic<int32_t> m_wideScanReason{0};
  std::atomic<int32_t> m_prevWideScanCount{-1};
  std::atomic<bool> m_bRebootPending{false};
  std::atomic<bool> m_bProvisioning{false};
  std::atomic<int32_t> m_provisioningOperation{-1};
  std::atomic<int32_t> m_ttlsRetryCount{0};
  std::atomic<int32_t> m_bEmbeddedEAPCheck{0};
  std::atomic<bool> m_bInfoFetched{false};
  std::atomic<bool> m_bCapabilityStored{false};
  std::atomic<bool> m_bXmlEncryption{false};
  std::atomic<bool> m_bEmbeddedEap{false};
  std::atomic<bool> m_bEmbeddedUicc{false};
  std::atomic<bool> m_bCapabilityBit2{false};
  std::atomic<bool> m_bCapabilityPending{false};
  std::atomic<uint32_t> m_pendingEmbeddedEap{0};
  std::atomic<uint32_t> m_pendingEmbeddedAka{0};
  std::atomic<int> m_sfMode{-1};
  std::atomic<int> m_nbrElapsedMs{0};
  std::mutex m_uartLogMutex;
  std::FILE* m_uartLogFile = nullptr;

  // Guarded by m_mutex.
  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<NspInfo> m_networks;
  int m_selectedNsp = -1;
  std::vector<PROFILE_INFO> m_profiles;
  int m_selectedProfile = -1;
  WimaxValues m_values;
  std::optional<DeviceCipher> m_cipher;
  std::array<uint8_t, 2> m_uiccStatus{};
  uint8_t m_uiccEapType = 0;
  std::vector<uint8_t> m_uiccEapData;
  DisconnectReason m_disconnectReason;
  std::vector<uint8_t> m_nbrTable;
  size_t m_nbrCount = 0;
  ConfigStore m_config;
  DownloadStatus m_downloadStatus;
  UploadResult m_uploadResult;
  CommandStatus m_cmdStatus;
  bool m_transferEventOpen = false;
  bool m_configEventOpen = false;
  bool m_evTransfer = false;
  bool m_evChecksum = false;
  bool m_evCommand = false;
  bool m_evConfig = false;
  bool m_statusWake = false;
  bool m_listWake = false;
  TransferRequest m_request;
  std::string m_lastNspName;
  uint32_t m_lastNspId = 0;
  std::string m_referenceNspName;
  uint32_t m_referenceNspId = 0;
  std::string m_firmwareVersion;
  std::string m_bootloaderVersion;

  // Transfer state of the thread running a transfer (one transfer at a time).
  uint32_t m_crc = 0;
  const std::atomic<bool>* m_transferStop = nullptr;

  std::atomic<bool> m_abort{false};
  WorkerThread m_statusThread;
  WorkerThread m_listThread;
  WorkerThread m_paramThread;
  WorkerThread m_firmwareThread;
  WorkerThread m_drmdThread;
};

// ---- Wrapper pattern: an unbound export or a missing device index or handle is logged and
// answered with 2; otherwise the call and its result are logged.

template <typename Fn, typename... Args>
uint32_t CDevice::CallWimax(const char* method, const char* pointer_name, const char* export_name,
                            Fn fn, Args... args) {
  if (fn == nullptr) {
    logf(m_env.log, "[CDevice::%s] %s is NULL", method, pointer_name);
    return 2;
  }
  const int index = m_deviceIndex;
  if (index < 1) {
    logf(m_env.log, "[CDevice::%s] deviceindex < 1", method);
    return 2;
  }
  DeviceId id = ApiDeviceId();
  uint32_t rtn = fn(&id, args...);
  logf(m_env.log, "[CDevice::%s] %s(%d) return(%u)", method, export_name, index, rtn);
  return rtn;
}

template <typename Fn, typename... Args>
uint32_t CDevice::CallZelk(const char* method, const char* pointer_name, const char* export_name,
                           Fn fn, Args... args) {
  if (fn == nullptr) {
    logf(m_env.log, "[CDevice::%s] %s is NULL", method, pointer_name);
    return 2;
  }
  const ZHANDLE handle = m_hAPI;
  if (handle == 0) {
    logf(m_env.log, "[CDevice::%s] m_hAPI is 0", method);
    return 2;
  }
  uint32_t rtn = fn(handle, args...);
  logf(m_env.log, "[CDevice::%s] %s(%d) return(%u)", method, export_name, m_deviceIndex.load(),
       rtn);
  return rtn;
}

// crc32Update()
//
// The running CRC of downloads: the reflected CRC-32 table (0xEDB88320), register starting at 0,
// no final inversion.
uint32_t crc32Update(uint32_t crc, std::span<const uint8_t> bytes);

// consoleLogText()
//
// Console text as the console log keeps it: for 0x830D one trailing "\n" not preceded by "\r"
// is dropped; for 0x8333 every "\n" not preceded by "\r" becomes "\r\n".
std::string consoleLogText(uint16_t code, std::string_view text);

// latin1ToUtf16()
//
// Console text: each byte one code unit.
std::u16string latin1ToUtf16(std::span<const uint8_t> bytes);

}  // namespace wmx::gui
