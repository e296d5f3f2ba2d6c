#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace wmx::svc {

struct StWMDev;

// IpcEapInfo
//
// The EAP information a client sets through EAP control sub-command 4: a kind byte, a 16-bit
// field, a byte and the information bytes, copied out of the request.
struct IpcEapInfo {
  uint8_t kind = 0;
  uint16_t field = 0;
  uint8_t flag = 0;
  std::vector<uint8_t> info;
};

// Default bound of one whole send to a client. A client that does not take a message within it
// is dropped, so a stalled reader never holds up the service.
inline constexpr std::chrono::milliseconds kIpcSendTimeout{5000};

// IpcOps
//
// What the IPC server asks of the rest of the service: the driver channel and modem control,
// the EAP, UICC and OMA-DM modules, the service's settings. The service's wiring fills them in
// (service/host/wiring.cpp) and hands them to IPC_ServerRun; every client's reader uses them.
// An empty member makes its request fail with the request's failure code (or, for set items
// that the protocol answers with 0, be traced and skipped): a module still to come leaves its
// members empty.
struct IpcOps {
  // Driver channel: open the device's adapter on its driver handle (0, or -1 when refused), and
  // release it again when the open cannot go on.
  std::function<int(StWMDev&)> protOpenDevice;
  std::function<void(StWMDev&)> protCloseDevice;
  // Called after an opener went away: stops the device (AM_Close to Main) when it was the last.
  std::function<void(StWMDev&)> checkDeviceClose;
  // Radio: 0 on, 1 off. 0 or -1.
  std::function<int(StWMDev&, int off)> setRFState;
  // One modem control message to the modem. Byte count written, or -1.
  std::function<int(StWMDev&, std::span<const uint8_t> message)> writeHci;
  // Connect to `nsp_name` with subscription number `subscription`; disconnect. 0 or -1.
  std::function<int(StWMDev&, const std::string& nsp_name, uint32_t subscription)> connect;
  std::function<int(StWMDev&)> disconnect;
  std::function<int(StWMDev&, uint32_t interval_ms)> setScanInterval;
  std::function<int(StWMDev&, uint8_t mode)> setScanMode;
  std::function<int(StWMDev&, uint32_t capability)> setArmCapability;
  // EAP: status bytes of `kind` (at most 100); init parameter; set information (the request's
  // 32-bit result); refresh of the EAP configuration.
  std::function<int(StWMDev&, uint8_t kind, std::vector<uint8_t>* status)> getEapStatus;
  std::function<int(StWMDev&, uint8_t parameter, uint32_t value)> setEapInit;
  std::function<uint32_t(StWMDev&, const IpcEapInfo&)> setEapInfo;
  std::function<int(StWMDev&)> refreshEapConfig;
  // UICC: reader connect and disconnect (0 or -1); true when the card must be reached through a
  // reader and none is set; one PIN/PUK command (`kind` 0..4) answering 0, 10 or 11; reader
  // name and NAI decoration (std::nullopt for none).
  std::function<int(StWMDev&)> usimInit;
  std::function<int(StWMDev&)> usimExit;
  std::function<bool(StWMDev&)> uiccReaderMissing;
  std::function<int(StWMDev&, int kind, std::span<const uint8_t> data)> uiccCommand;
  std::function<void(StWMDev&, std::optional<std::string>)> setUiccReader;
  std::function<void(StWMDev&, std::optional<std::string>)> setUiccNaiDecoration;
  // OMA-DM: one node value of the client, the full write-back (0, -1, or 17 when the tree is not
  // readable afterwards), a plain node set, the refresh after a subscription choice, the reset to
  // the default tree (0 or -1).
  std::function<int(StWMDev&, const std::string& uri, const std::string& value)> dmcSetNodeValue;
  std::function<int(StWMDev&, const std::string& uri, const std::string& value)> odmSetNodeValue;
  std::function<void(StWMDev&)> selectProfileRefresh;
  std::function<int(StWMDev&)> recoveryToDefaultXml;
  // The modem's store: the content of stored image `type` (0x0100 the management tree read from
  // the modem now; 0x0101..0x0104 and 0x0106 the certificate stores filled at device open), and
  // the management tree written (the modem's firmware restarted afterwards when `restart`). 0
  // or -1.
  std::function<int(StWMDev&, uint16_t type, std::vector<uint8_t>* content)> readStoredImage;
  std::function<int(StWMDev&, std::span<const uint8_t> text, bool restart)> writeStoredTree;
  // Device information: the subscriptions, their NSP ids and activated flags (0-based index);
  // the MAC address.
  std::function<int(StWMDev&)> subscriptionCount;
  std::function<std::optional<uint32_t>(StWMDev&, int index)> subscriptionNspId;
  std::function<std::optional<uint8_t>(StWMDev&, int index)> activatedFlag;
  std::function<std::optional<std::array<uint8_t, 6>>(StWMDev&)> macAddress;
  // The data of one get-information item that the modem-control, EAP or UICC layer produces
  // (every type but 1, 9, 17 and 32), after the handler checked the item's condition. 0, or -1
  // when it cannot be produced.
  std::function<int(StWMDev&, uint8_t type, std::vector<uint8_t>* data)> infoItem;
  // The modem-control layer's values of a device: the mode byte of the last service-flow
  // indication, and whether a client set the OMA-DM capability.
  std::function<uint8_t(StWMDev&)> sfMode;
  std::function<bool(StWMDev&)> useOmadm;
  // The service's settings: a device's configuration items read and written (by the MAC address
  // of its information block; 1, or 0 when the key cannot be opened), the debug-log switch.
  std::function<int(const std::array<uint8_t, 6>& mac, std::span<const uint8_t> ids,
                    std::vector<uint8_t>* out)>
      getConfigInfo;
  std::function<int(const std::array<uint8_t, 6>& mac, std::span<const uint8_t> items)>
      setConfigInfo;
  std::function<int(int value)> setUseSaveDebugLog;
  // Where the server publishes its port (Config.ini).
  std::function<std::string()> configIniPath;
  // Bound of one whole send to a client.
  std::chrono::milliseconds sendTimeout = kIpcSendTimeout;
};

}  // namespace wmx::svc
