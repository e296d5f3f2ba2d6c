#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "protocol/hci/items.h"
#include "protocol/hci/vendor.h"

namespace wmx::svc {

struct StWMDev;
struct NicScanArea;
struct NicImageArea;

// InfoSlot
//
// One item type asked for by an information request and, once filled, its value.
struct InfoSlot {
  uint8_t type = 0;
  bool filled = false;
  std::array<uint8_t, protocol::hci::kMaxInfoValue> value{};
  uint16_t length = 0;
};

// InfoRequest
//
// A pending information request: one slot per type asked, in the order asked. Shared between
// the requester and the device's pending list, so that neither a result nor `NIC_Final` can
// free it under a waiter.
struct InfoRequest {
  std::vector<InfoSlot> slots;
  // Set, under the area's mutex, when every slot is filled while the device is on.
  bool signalled = false;
};

// ImageTransferHooks
//
// The seam of the image-transfer module. `running()` tells whether a transfer runs; the three
// handlers receive the decoded messages of that transfer (they store and wake the transfer).
struct ImageTransferHooks {
  std::function<bool()> running;
  std::function<void(const protocol::hci::DownloadImageStatus&)> onDownloadStatus;
  std::function<void(const protocol::hci::UploadImageResult&)> onUploadResult;
  // The whole CMD_EVT_UPLOAD_IMAGE_CMD_STATUS payload.
  std::function<void(std::span<const uint8_t>)> onUploadCmdStatus;
};

// SimCommandHooks
//
// The seam of the SIM module. `pending()` tells whether a SIM command waits for its result;
// `onResult` receives the command type, the status and the result's items (0xF0, 0xF1, 0xF5,
// 0xF6; the module copies them into its SIM state: 0xF5 goes one byte further behind a leading
// 3 when bit 4 of the second byte of 0xF1 is set, else in place with 0x0A after its first byte)
// and signals the SIM command's event.
struct SimCommandHooks {
  std::function<bool()> pending;
  std::function<void(uint8_t command, uint8_t status, const protocol::hci::ItemList& items)>
      onResult;
};

// NicScanOps
//
// The driver channel and connection state network search relies on (nic_scan.h). Left empty,
// NIC_CreateArea fills them with the device's driver channel (NIC_QueryOID, NIC_SetOID, its
// connecting flag); tests pass fakes. Empty members make the operations that need them fail
// (queries and sets) or read as "not connecting".
struct NicScanOps {
  // Queries `oid` with room for `capacity` data bytes and puts the answer's data (after the OID
  // field) into `data`. Returns the data length or a negative driver error.
  std::function<int(StWMDev&, uint32_t oid, size_t capacity, std::vector<uint8_t>* data)> queryOid;
  // Sets `oid` with `data` (without the OID field). 0 or a negative driver error.
  std::function<int(StWMDev&, uint32_t oid, std::span<const uint8_t> data)> setOid;
  // True while a connect request is under way.
  std::function<bool(StWMDev&)> connecting;
};

// NicHooks
//
// What the modem-control layer of one device needs from the rest of the service, handed to
// NIC_Init by the service's wiring. Every member may be left empty: writes then fail, the device
// counts as on with no clients, indications go nowhere.
struct NicHooks {
  // NIC_WriteHCI's transport: sends one message to the driver channel and returns the byte
  // count written (message + 4-byte OID field) or a negative value.
  std::function<int(std::span<const uint8_t>)> writeHci;
  // The record's `nIsOn`.
  std::function<bool()> isOn;
  // The number of clients that have the device open.
  std::function<int()> openCount;
  // One trace line; empty: the service's trace under the NIC module mask.
  std::function<void(const std::string&)> trace;
  // Client indications (relayed whole messages, SIM status and EAP, notifications, capability
  // result, DSx result).
  std::function<void(std::span<const uint8_t> message)> relayToClients;
  std::function<void(const protocol::hci::UiccStatusIndication&)> indUiccStatus;
  std::function<void(const protocol::hci::UiccEapIndication&)> indUiccEap;
  std::function<void(const protocol::hci::NotiIndication&)> indNotification;
  std::function<void(uint32_t bits)> indArmCapability;
  std::function<void(std::span<const uint8_t> payload)> indDsx;
  // NDIS_STATUS_WIMAX_POWER_STATE_CHANGE_INDICATION: the modem's power mode.
  std::function<void(uint8_t mode)> indPowerModeChange;
  // The service's own file version, "a.b.c.d" ("Unknown" when empty).
  std::function<std::string()> fileVersion;
  // CMD_EVT_DHCP_RENEW_INDICATION: NIC_ReqFastIPRelease, then NIC_ReqIPRenew.
  std::function<void()> renewIp;
  // The EAP module's part of a connect: the preparation of one authentication just before the
  // request, and the configuration of the subscription the connect uses (its 273-byte entry)
  // when the device is managed by OMA-DM.
  std::function<void()> eapInitParameter;
  std::function<void(std::span<const uint8_t> entry)> eapRefreshFromSubscription;
  // The provisioning status to the device's clients (after the default tree was written).
  std::function<void(uint8_t status, uint8_t substatus)> indProvisioning;
  ImageTransferHooks image;
  SimCommandHooks sim;
  NicScanOps scan;
};

// ResultBox
//
// Keeps the last payload of one modem result that a requester waits for (EAP information,
// read-file and EAP-parameter results) and wakes that requester.
class ResultBox {
 public:
  explicit ResultBox(platform::Clock& clock) : clock_(clock) {}

  // arm()
  //
  // Forgets an earlier result; called before the request is sent.
  void arm();

  // post()
  //
  // Stores `payload` and wakes the waiter.
  void post(std::span<const uint8_t> payload);

  // wait()
  //
  // The posted payload, or std::nullopt after `timeout` or when `close()` was called.
  std::optional<std::vector<uint8_t>> wait(std::chrono::milliseconds timeout);

  // close()
  //
  // Wakes a waiter for good.
  void close();

 private:
  platform::Clock& clock_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<std::vector<uint8_t>> payload_;
  bool closed_ = false;
};

// NicArea
//
// The modem-control layer's area of one device record: the pending information requests, the
// values the modem reports on its own (visited realm, service-flow mode), the result boxes of
// the vendor exchanges and the hooks into the rest of the service. Owned through a shared_ptr
// by the record; a requester keeps it alive while it waits.
struct NicArea : std::enable_shared_from_this<NicArea> {
 public:
  // Bound of one information exchange.
  static constexpr std::chrono::milliseconds kInfoTimeout{4000};
  // Most requests kept pending beyond which new ones are not listed.
  static constexpr size_t kMaxPendingInfo = 1024;

  static std::shared_ptr<NicArea> create(NicHooks hooks,
                                         platform::Clock& clock = platform::systemClock());

  NicArea(const NicArea&) = delete;
  NicArea& operator=(const NicArea&) = delete;

  NicHooks& hooks() { return hooks_; }
  platform::Clock& clock() { return clock_; }

  // Hook helpers with the defaults of NicHooks.
  bool isOn() const;
  int openCount() const;
  void trace(const std::string& line) const;

  // visitedRealm()
  //
  // The last visited realm (item 0xDC), without its zero fill.
  std::string visitedRealm() const;

  // sfMode()
  //
  // The mode byte of the last CMD_EVT_WIMAX_SF_INDICATION.
  uint8_t sfMode() const { return sf_mode_.load(); }

  // setVisitedRealm(), setSfMode()
  //
  // Keep what the modem reported; the realm is cut to 255 bytes so its field stays terminated.
  void setVisitedRealm(std::span<const uint8_t> realm);
  void setSfMode(uint8_t mode) { sf_mode_.store(mode); }

  // nUseOMADM: bit 2 of the last capability set by a client.
  std::atomic<uint32_t> nUseOMADM{0};

  // Result boxes of CMD_EVT_EAP_INFO_RESULT, CMD_EVT_READ_FILE_RESULT and
  // CMD_EVT_GET_EAP_PARAM_RESULT.
  ResultBox eap_info_result;
  ResultBox read_file_result;
  ResultBox eap_param_result;

  // Pending information requests, used by the NIC_ functions.
  std::mutex info_mutex;
  std::condition_variable info_cv;
  std::list<std::shared_ptr<InfoRequest>> info_list;
  bool final = false;

  // The network-search area (nic_scan.h), created once on first use.
  std::once_flag scan_once;
  std::shared_ptr<NicScanArea> scan;

  // The image transfers and the certificate stores (nic_image.h), made with the area by
  // NIC_CreateArea.
  std::shared_ptr<NicImageArea> img;

 private:
  NicArea(NicHooks hooks, platform::Clock& clock);

  NicHooks hooks_;
  platform::Clock& clock_;
  mutable std::mutex realm_mutex_;
  std::array<uint8_t, protocol::hci::kVisitedRealmField> visited_realm_{};
  std::atomic<uint8_t> sf_mode_{0};
};

// NIC_RcvHCIPacket()
//
// Parses a buffer of back-to-back messages from the driver channel and dispatches each:
// information results to the pending requests, SIM, notification, capability and DSx reports
// to the clients, vendor results to their waiting requester, the rest to NIC_HCIProcess or the
// clients. Returns 0, or -1 when the buffer is refused or the parse ended early (unknown code,
// truncated message, no clients).
int NIC_RcvHCIPacket(NicArea& nic, std::span<const uint8_t> buffer);

// NIC_HCIProcess()
//
// Hands a message to the running image transfer or pending SIM command. Returns 0 when the
// message is consumed and must not be relayed, -1 otherwise.
int NIC_HCIProcess(std::span<const uint8_t> message, NicArea& nic);

// NIC_ReqGetInformation()
//
// Asks the modem for the values of `types` (1 to kMaxInfoTypes) and waits up to 4000 ms for
// them. Returns the filled request (slot i answers types[i]), to be given back with
// NIC_RemoveGetInfoList, or nullptr on failure, time-out or when the device went away.
std::shared_ptr<InfoRequest> NIC_ReqGetInformation(NicArea& nic, std::span<const uint8_t> types);

// NIC_RcvGetInformResult()
//
// Stores one received item into every pending request that asked for its type and wakes the
// requests it completes. A value over 128 bytes is refused for all requests. Returns 0, or -1
// for a refused value.
int NIC_RcvGetInformResult(NicArea& nic, uint8_t type, std::span<const uint8_t> value);

// NIC_RemoveGetInfoList()
//
// Unlinks `request` from the pending list (a no-op when it is not listed).
void NIC_RemoveGetInfoList(NicArea& nic, const std::shared_ptr<InfoRequest>& request);

// NIC_WakeAllGetInformResultWating()
//
// Wakes every pending request; used when the device goes away.
void NIC_WakeAllGetInformResultWating(NicArea& nic);

// NIC_Final()
//
// The modem-control layer's part of closing the device: wakes every waiter for good (their
// requests return nothing), empties the pending list and closes the result boxes. Safe to call
// while requesters still wait: they hold their own references.
void NIC_Final(NicArea& nic);

// NIC_WriteHCI()
//
// Sends one message to the modem through the driver channel. Refuses a message whose length +
// 4 passes 8192 or whose head does not match its size. Returns the byte count written (message
// + 4) or -1.
int NIC_WriteHCI(NicArea& nic, std::span<const uint8_t> message);

// NIC_WriteUARTMessage()
//
// Sends `text` to the modem's console (CMD_EVT_UART_MESSAGE). Returns NIC_WriteHCI's result,
// or -1 for a text over 8196 bytes or a message over 8188.
int NIC_WriteUARTMessage(NicArea& nic, std::span<const uint8_t> text);

// NIC_AuthModeChange()
//
// Tells the modem whether PKM authentication is on (item 0xAF: 1 when `use_pkm` > 0).
int NIC_AuthModeChange(NicArea& nic, int use_pkm);

// NIC_ClearHCIQueue()
//
// Asks the driver to drop the messages it keeps for the service.
int NIC_ClearHCIQueue(NicArea& nic);

// NIC_ClearNetworkList()
//
// Asks the driver to forget its visible-network list.
int NIC_ClearNetworkList(NicArea& nic);

// NIC_SetScanCancel()
//
// Sends CMD_EVT_SCAN_CANCEL.
int NIC_SetScanCancel(NicArea& nic);

// NIC_SetArmCapability()
//
// Sets nUseOMADM from bit 2 of `capability` and sends it in CMD_EVT_SET_ARM_CAPABILITY.
int NIC_SetArmCapability(NicArea& nic, uint32_t capability);

// NIC_SetEAPInit()
//
// Sends CMD_EVT_SET_INFORMATION with one 4-byte item of `type`, value little-endian.
int NIC_SetEAPInit(NicArea& nic, uint8_t type, uint32_t value);

}  // namespace wmx::svc

namespace wmx::svc {

// Entry points on the device record. Each works on the record's area (`dev->nic`) and refuses a
// missing record or area as the area's functions refuse bad input.

// NIC_CreateArea()
//
// Creates the record's modem-control area with `hooks` and the record's clock. Hooks left empty
// for the device's state follow the record: `isOn` reads `nIsOn`, `openCount` the open count,
// the scan operations go through the device's driver channel, and the image messages go to the
// area's transfers (nic_image.h). They hold the record (made by
// StWMDev::create()) weakly, so a waiter that outlives the record sees the device off.
std::shared_ptr<NicArea> NIC_CreateArea(StWMDev& dev, NicHooks hooks);

int NIC_RcvHCIPacket(StWMDev* dev, std::span<const uint8_t> buffer);
int NIC_HCIProcess(std::span<const uint8_t> message, StWMDev* dev);
std::shared_ptr<InfoRequest> NIC_ReqGetInformation(StWMDev* dev, std::span<const uint8_t> types);
int NIC_RcvGetInformResult(StWMDev* dev, uint8_t type, std::span<const uint8_t> value);
void NIC_RemoveGetInfoList(StWMDev* dev, const std::shared_ptr<InfoRequest>& request);
void NIC_WakeAllGetInformResultWating(StWMDev* dev);
// Leaves `dev->nic` in place (the record frees it), so that other threads may still read it.
void NIC_Final(StWMDev* dev);
int NIC_WriteHCI(StWMDev* dev, std::span<const uint8_t> message);
int NIC_WriteUARTMessage(StWMDev* dev, std::span<const uint8_t> text);
int NIC_AuthModeChange(StWMDev* dev, int use_pkm);
int NIC_ClearHCIQueue(StWMDev* dev);
int NIC_ClearNetworkList(StWMDev* dev);
int NIC_SetScanCancel(StWMDev* dev);
int NIC_SetArmCapability(StWMDev* dev, uint32_t capability);
int NIC_SetEAPInit(StWMDev* dev, uint8_t type, uint32_t value);

}  // namespace wmx::svc
