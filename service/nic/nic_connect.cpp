/*
 * Builds the modem's connect request from a subscription entry and a visible NSP, then sends it
 * through the scan hooks' setOid. Two watchdog threads end a connect whose DSx-start or
 * connect-complete report does not come in time. The code also relays disconnect reports, applies
 * handover reports, reads the link figures in one information exchange, and serves subscription
 * values and connection items from the device information block. Watchdogs share the channel's
 * watchdogMutex and watchdogGeneration with NIC_StopConnectWatchdogs, so a stop cancels any thread
 * that wakes later. NIC_Connect records its target NSP and subscription number under targetMutex,
 * and connectedNspItem reads them back once the network list has lost that entry.
 */
#include "service/nic/nic_connect.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "protocol/hci/builders.h"
#include "protocol/hci/items.h"
#include "protocol/ipc/ipc_message.h"
#include "protocol/oid/oid_codes.h"
#include "protocol/oid/records.h"
#include "protocol/oid/requests.h"
#include "service/core/fsm_core.h"
#include "service/core/trace.h"
#include "service/core/wmdev.h"
#include "service/nic/nic.h"
#include "service/nic/nic_channel.h"
#include "service/nic/nic_scan.h"
#include "service/nic/nic_scan_internal.h"

namespace wmx::svc {

namespace oid = protocol::oid;
namespace hci = protocol::hci;
namespace ipc = protocol::ipc;

// Every trace in this file goes to the NIC module mask at kTraceLevel.
#define NIC_TRACE(...) SVC_TraceMask(TRACE_MODULE_NIC, kTraceLevel, __VA_ARGS__)

namespace {

// Markers in place of a subscription's home NSP ID.
constexpr oid::NspId kMarkerSfMode = {0xFF, 0xFF, 0xFE};
constexpr oid::NspId kMarkerWideScan = {0xFF, 0xFF, 0xFD};

// Decodes the raw block again on each call, with no caching; a block the decoder rejects gives
// std::nullopt to every caller below.
std::optional<oid::DeviceInformation> informationOf(StWMDev& dev) {
  return oid::decodeDeviceInformation(dev.pStDevInform);
}

// Reads three bytes as a big-endian number: {0x00, 0x00, 0x05} gives 5, {0x12, 0x34, 0x56} gives
// 0x123456.
uint32_t be24(const std::array<uint8_t, 3>& id) {
  return static_cast<uint32_t>(id[0]) << 16 | static_cast<uint32_t>(id[1]) << 8 | id[2];
}

// Takes the bytes up to the first zero, or the whole field when it has none; "Home" followed by
// zero padding gives "Home".
std::string fieldText(std::span<const uint8_t> field) {
  return std::string(field.begin(), std::find(field.begin(), field.end(), 0));
}

// Asks the modem to leave its network entry.
void disconnectModem(StWMDev& dev) {
  // A missing setOid and a negative result are both only traced; the caller carries on either way.
  auto& set = scanOps(dev).setOid;
  if (!set || set(dev, oid::OID_WIMAX_DISCONNECT, {}) < 0) NIC_TRACE("[NIC]NIC_Disconnect fail\n");
}

// One information exchange; the request leaves the pending list with this object.
class Exchange {
 public:
  // No request is made without the NIC area, so the object then tests false, as it does when
  // NIC_ReqGetInformation returns null.
  Exchange(StWMDev& dev, std::span<const uint8_t> types) : dev_(dev) {
    if (dev.nic) request_ = NIC_ReqGetInformation(&dev, types);
  }
  ~Exchange() {
    if (request_) NIC_RemoveGetInfoList(&dev_, request_);
  }
  // A copy would make two destructors remove the same request from the pending list.
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  explicit operator bool() const { return request_ != nullptr; }

  // The value of slot `i` when it has exactly `length` bytes; otherwise `text` is traced with
  // the received and expected lengths and the span is empty.
  std::span<const uint8_t> slot(size_t i, size_t length, const char* text) const {
    // at() throws std::out_of_range for an index past the slots; callers index the slots in the
    // order of the types they asked for.
    const InfoSlot& s = request_->slots.at(i);
    if (!s.filled || s.length != length) {
      // An unfilled slot is traced as 0 bytes received; a 2-byte RSSI value where 1 is expected
      // traces as [2/1].
      NIC_TRACE(text, static_cast<int>(s.filled ? s.length : 0), static_cast<int>(length));
      return {};
    }
    return std::span<const uint8_t>(s.value.data(), s.length);
  }

 private:
  StWMDev& dev_;
  std::shared_ptr<InfoRequest> request_;
};

// ---- Watchdogs ------------------------------------------------------------------------------

struct Watchdog {
  const char* name;
  // The bound of the wait, measured on the clock the channel's events use.
  std::chrono::milliseconds wait;
  // The event posted to the Conn machine when the wait runs out.
  int32_t timeoutEvent;
  const char* timeoutText;
  // Member pointers pick the device's worker slot and the channel's event, so one table entry
  // drives both watchdogThread and runWatchdog.
  WorkerThread StWMDev::*slot;
  platform::Event NicChannelArea::*event;
};

constexpr Watchdog kDsxStartWatchdog = {
    "NIC_RunDsxStartWaitThread",
    kDsxStartWait,
    CC_DsxStartTimeout,
    "[NIC_DsxStartWaitThread]We will disconnect to this connection caused we don't received "
    "DsxStart during [%d]msecs \n",
    &StWMDev::dsxStartWaitThread,
    &NicChannelArea::dsxStartEvent};

constexpr Watchdog kConnCompleteWatchdog = {
    "NIC_RunConnCompleteWaitThread",
    kConnCompleteWait,
    CC_ConnectCompleteTimeout,
    "[NIC_ConnCompleteWaitThread]We will disconnect to this connection caused we don't received "
    "ConnComplete during [%d]msecs \n",
    &StWMDev::connCompleteWaitThread,
    &NicChannelArea::connectCompleteEvent};

// The shared pointers keep the device and the channel alive for the thread's whole run, and `kind`
// points at one of the two namespace-scope constants. `generation` is the value read when the
// watchdog was started.
void watchdogThread(std::shared_ptr<StWMDev> dev, std::shared_ptr<NicChannelArea> channel,
                    const Watchdog* kind, uint64_t generation) {
  WorkerThread& slot = (*dev).*(kind->slot);
  // A report or a stop sets the event, so the wait returns true and the thread only clears its
  // flag; false means the bound passed with no event.
  if (!((*channel).*(kind->event)).wait(kind->wait)) {
    bool fired = false;
    {
      std::lock_guard guard(channel->watchdogMutex);
      // These checks run under watchdogMutex, the lock a stop takes to bump the generation. Either
      // the stop comes first and nothing is posted, or the post ends before the stop returns. A
      // closed device or one that is not on also posts nothing.
      if (generation == channel->watchdogGeneration && dev->nIsOn.load() != 0 &&
          dev->opened.load() != 0) {
        NIC_TRACE(kind->timeoutText, static_cast<int>(kind->wait.count()));
        channel->nIsConnecting = 0;
        FSM_PutEvent(dev->fsm(FsmMachine::kConn), kind->timeoutEvent);
        fired = true;
      }
    }
    // The modem is still in its entry: it is asked to leave it, outside the lock so that a stop
    // never waits for the driver.
    if (fired) disconnectModem(*dev);
  }
  // The flag is cleared on every path; runWatchdog relies on a clear flag before it joins the old
  // thread and reuses the slot.
  slot.running = false;
  dev->deviceThreadExitEvent.set();
}

// Returns -1 without a channel, while a watchdog of this kind still runs, or when no thread can be
// started; 0 otherwise.
int runWatchdog(StWMDev& dev, const Watchdog& kind) {
  std::shared_ptr<NicChannelArea> channel = dev.nicChannel;
  if (!channel) return -1;
  WorkerThread& slot = dev.*(kind.slot);
  if (slot.running) {
    NIC_TRACE("[%s] thread already running\n", kind.name);
    return -1;
  }
  // The slot's earlier thread has ended (its flag is clear): it is joined before reuse.
  if (slot.thread.joinable()) slot.thread.join();
  // Read under the lock. A stop that came before this start has already bumped the value, so only
  // stops that come after it cancel this thread.
  uint64_t generation;
  {
    std::lock_guard guard(channel->watchdogMutex);
    generation = channel->watchdogGeneration;
  }
  // A report left over from an earlier connection never satisfies this wait. The report itself
  // arrives on the thread that starts the watchdog, so it cannot come in between.
  ((*channel).*(kind.event)).reset();
  // Set before the thread exists, so this store can never overwrite the clear the thread makes
  // when it ends.
  slot.running = true;
  try {
    // shared_from_this needs the device to be owned by a std::shared_ptr. std::thread reports a
    // failed start by throwing std::system_error, which the catch below handles.
    slot.thread = std::thread(watchdogThread, dev.shared_from_this(), channel, &kind, generation);
  } catch (const std::exception&) {
    slot.running = false;
    NIC_TRACE("[%s] thread create fail\n", kind.name);
    return -1;
  }
  return 0;
}

// ---- Items ----------------------------------------------------------------------------------

int subscriptionsItem(StWMDev& dev, std::vector<uint8_t>* data) {
  // One entry per subscription, numbered from 1 in table order; the text joins the text field and
  // the home NSP name, such as "home-text:Home".
  std::optional<oid::DeviceInformation> info = informationOf(dev);
  if (!info) return -1;
  std::vector<ipc::SubscriptionEntry> entries;
  for (size_t i = 0; i < info->subscriptions.size(); ++i) {
    const oid::Subscription& s = info->subscriptions[i];
    ipc::SubscriptionEntry& e = entries.emplace_back();
    // The index is one byte, so the 255th entry and every entry after it all get 255.
    e.index = static_cast<uint8_t>(std::min<size_t>(i + 1, 0xFF));
    e.nsp_id = be24(s.home_nsp_id);
    e.text = fieldText(s.text) + ":" + fieldText(s.home_nsp_name);
  }
  *data = ipc::encodeSubscriptions(entries);
  return 0;
}

// Flattens the NSP lists of all subscriptions in table order, keeping any duplicates; an empty
// list still encodes an item with no entries.
int roamingItem(StWMDev& dev, std::vector<uint8_t>* data) {
  std::optional<oid::DeviceInformation> info = informationOf(dev);
  if (!info) return -1;
  std::vector<ipc::RoamingEntry> entries;
  for (const oid::Subscription& s : info->subscriptions) {
    for (const oid::ListedNsp& nsp : s.nsps) entries.push_back({be24(nsp.id), fieldText(nsp.name)});
  }
  *data = ipc::encodeRoamingPartners(entries);
  return 0;
}

int linkStatusItem(StWMDev& dev, std::vector<uint8_t>* data) {
  ipc::LinkStatus status;
  if (NIC_GetLinkStatus(dev, &status) < 0) return -1;
  *data = ipc::encodeLinkStatus(status);
  return 0;
}

// The connected NSP ID comes from the connection-information record, and the entry is looked up in
// the current network list. The subscription number is the one recorded by the last NIC_Connect.
int connectedNspItem(StWMDev& dev, const std::string& identity, std::vector<uint8_t>* data) {
  const ConnNspId id = dev.connInfo.nspId();
  std::optional<NspEntry> entry = NIC_FindNspInfoByID(&dev, id);
  // 0 means the last connect used no subscription, so info_byte stays at its default.
  int subscription = 0;
  if (std::shared_ptr<NicChannelArea> channel = dev.nicChannel) {
    std::lock_guard guard(channel->targetMutex);
    // The network list may have been refreshed since the connect (the driver forgets its list
    // at connect complete): the entry the request was built from stands in for it.
    if (!entry && channel->connectTarget && nspId(*channel->connectTarget) == id) {
      entry = channel->connectTarget;
    }
    subscription = channel->connectSubscription;
  }
  if (!entry) {
    NIC_TRACE("[NICAPI]Can not find NSP information NSPID[%02x%02x%02x]\n", id[0], id[1], id[2]);
    return -1;
  }
  ipc::ConnectedNspInfo info;
  info.nsp_id = be24(id);
  // The recorded number is 1-based, hence the minus one; a number past the table gives 0.
  if (subscription > 0) info.info_byte = NIC_ActivatedFlag(dev, subscription - 1).value_or(0);
  info.rssi = NIC_RSSIConvToAPI(nspRawRssi(*entry));
  info.cinr = NIC_CINRConvToAPI(nspRawCinr(*entry));
  // A negative network type is clamped to 0 before it is narrowed to one byte.
  info.network_type = static_cast<uint8_t>(std::max(0, NIC_GetNetworkType(&dev, *entry)));
  info.nsp_name = nspName(*entry);
  info.identity = identity;
  *data = ipc::encodeConnectedNspInfo(info);
  return 0;
}

}  // namespace

// ---- Connect --------------------------------------------------------------------------------

int NIC_Connect(StWMDev& dev, const std::string& nsp_name, uint32_t subscription) {
  // The local shared_ptr copies keep both areas alive for the whole call.
  std::shared_ptr<NicArea> nic = dev.nic;
  std::shared_ptr<NicChannelArea> channel = dev.nicChannel;
  if (!nic || !channel) {
    NIC_TRACE("[NIC_Connect] invalid device handle\n");
    return -1;
  }
  // The IP is released before the DHCP check, so a connect refused for a running DHCP procedure
  // has still released it.
  NIC_InitDhcpIP(dev);
  NIC_TRACE("[NIC_Connect] call NIC_InitDhcpIP() to release IP\n");
  if (dev.dhcpThreadRunning.load() != 0) {
    NIC_TRACE("[NIC_Connect]DHCP procedure is working now we can not try to connect \n");
    return -1;
  }
  // Without embedded EAP the visited realm is cleared for each connect.
  if (dev.embeddedEap.load() == 0) nic->setVisitedRealm({});

  oid::ConnectRequest request;
  // Only the low byte counts: 0x7F01 gives subscription 1.
  const int n = static_cast<int>(subscription & 0xFF);
  if (n > 0) {
    // The number is checked against the table in every mode, so no entry past it is read.
    std::optional<std::vector<uint8_t>> entry = NIC_SubscriptionEntry(dev, n - 1);
    if (!entry) {
      NIC_TRACE("[NIC]NIC_Connect: invalid subscription number[%d] \n", n);
      return -1;
    }
    if (nic->nUseOMADM.load() != 0 && nic->hooks().eapRefreshFromSubscription) {
      nic->hooks().eapRefreshFromSubscription(*entry);
    }
    // The entry holds the home NSP ID in bytes 0 to 2, the name in bytes 3 to 130 and the text in
    // bytes 131 to 258, which is the 259-byte selector.
    std::copy_n(entry->begin(), 3, request.home_nsp_id.begin());
    std::copy_n(entry->begin() + 3, 128, request.home_nsp_name.begin());
    std::copy_n(entry->begin() + 131, 128, request.text.begin());
    const FsmCore& scan = dev.fsm(FsmMachine::kScan);
    const int32_t state = scan.curState.load();
    // Service-flow mode 1 is checked first, so it beats a running wide scan.
    if (nic->sfMode() == 1) {
      request.home_nsp_id = kMarkerSfMode;
    } else if (state == S_WIDE_SCANNING ||
               (state == S_MANUAL && scan.prevState.load() == S_WIDE_SCANNING)) {
      request.home_nsp_id = kMarkerWideScan;
    }
  } else if (nsp_name.empty()) {
    NIC_TRACE("[NIC]NSP name is empty when no subscription\n");
    return -1;
  }
  std::optional<NspEntry> target = NIC_FindNspInfoByName(&dev, nsp_name);
  if (!target) {
    NIC_TRACE("[NIC]Can not find NSPID by NSP name[%s]\n", nsp_name.c_str());
    return -1;
  }
  // The NSP entry starts with its 3-byte ID followed by its 128-byte name.
  std::copy_n(target->begin(), 3, request.nsp_id.begin());
  std::copy_n(target->begin() + 3, 128, request.nsp_name.begin());
  {
    // The target is recorded before the set and stays recorded even when the set fails.
    std::lock_guard guard(channel->targetMutex);
    channel->connectTarget = target;
    channel->connectSubscription = n;
  }

  // The flag goes up before EAP is prepared and before the set, so the driver sees it raised while
  // it handles the request.
  channel->nIsConnecting = 1;
  if (nic->hooks().eapInitParameter) nic->hooks().eapInitParameter();
  auto& set = scanOps(dev).setOid;
  if (!set || set(dev, oid::OID_WIMAX_CONNECT, oid::encodeConnectRequest(request)) < 0) {
    channel->nIsConnecting = 0;
    NIC_TRACE("[NIC]NIC_Connect SetOID fail\n");
    return -1;
  }
  return 0;
}

// ---- Link status ----------------------------------------------------------------------------

int NIC_GetLinkStatus(StWMDev& dev, ipc::LinkStatus* out) {
  // A null output fails before any exchange is made.
  if (out == nullptr) return -1;
  *out = {};
  // The slot indexes below follow this order: 0 and 1 are RSSI, 2 and 3 are CINR, 4 is transmit
  // power and 5 is frequency.
  const uint8_t types[] = {hci::kItemRssi1, hci::kItemRssi2,   hci::kItemCinr1,
                           hci::kItemCinr2, hci::kItemTxPower, hci::kItemFrequency};
  Exchange exchange(dev, types);
  if (!exchange) {
    NIC_TRACE("[NIC_GetLinkStatus]NIC_ReqGetInformation fail \n");
    return -1;
  }
  const bool old = dev.oldBootLoader.load() != 0;
  // Antenna 2 falls back on antenna 1 when the modem leaves it out.
  auto combined = [&](size_t first, const char* text1, const char* text2, auto convert) {
    std::span<const uint8_t> a = exchange.slot(first, 1, text1);
    std::span<const uint8_t> b = exchange.slot(first + 1, 1, text2);
    // The byte is signed: 0xCE is read as -50. A missing antenna-1 value gives 0 without calling
    // the conversion.
    const uint8_t one = a.empty() ? 0 : convert(static_cast<int8_t>(a[0]));
    const uint8_t two = b.empty() ? one : convert(static_cast<int8_t>(b[0]));
    return NIC_CombineAntennas(one, two, old);
  };
  out->rssi = combined(0, "[NIC]NIC_GetLinkStatus: invalid RSSI size [%d/%d]\n",
                       "[NIC]NIC_GetRFInform: Inform RSSI2 Size [%d/%d]\n", NIC_RSSIConvToAPI);
  out->cinr = combined(2, "[NIC]NIC_GetLinkStatus: invalid CINR size [%d/%d]\n",
                       "[NIC]NIC_GetRFInform: Inform CINR2 Size [%d/%d]\n", NIC_CINRConvToAPI);
  std::span<const uint8_t> tx =
      exchange.slot(4, 1, "[NIC]NIC_GetLinkStatus: invalid Tx power size [%d/%d]\n");
  if (!tx.empty()) out->tx_power = NIC_TxPowerConvToAPI(static_cast<int8_t>(tx[0]));
  std::span<const uint8_t> frequency =
      exchange.slot(5, 4, "[NIC]NIC_GetLinkStatus: invalid frequency size [%d/%d]\n");
  if (!frequency.empty()) {
    // The first frequency byte is dropped: {0xAA, 0x27, 0x90, 0x10} gives 0x279010.
    out->centre_frequency = static_cast<uint32_t>(frequency[1]) << 16 |
                            static_cast<uint32_t>(frequency[2]) << 8 | frequency[3];
  }
  // The base station comes from the stored connection record, not from the exchange.
  out->bs_id = dev.connInfo.bsid();
  return 0;
}

// ---- Reports --------------------------------------------------------------------------------

int NIC_IndDisconnect(StWMDev& dev, std::span<const uint8_t> data) {
  std::shared_ptr<NicArea> nic = dev.nic;
  // Without a client that has the device open, the report is not relayed.
  if (!nic || nic->openCount() <= 0) {
    NIC_TRACE("NIC_IndDisconnect: pStWMDev is null or pStWMDev->nOpenCnt is null \n");
    return -1;
  }
  if (data.size() < oid::kDisconnectSize) return -1;
  if (nic->hooks().relayToClients) {
    // Only the report's first three bytes go into the indication.
    nic->hooks().relayToClients(hci::buildDisconnectionIndication(data[0], data[1], data[2]));
  }
  return 0;
}

int NIC_IndHandoverComplete(StWMDev& dev, std::span<const uint8_t> data) {
  std::optional<uint32_t> status = oid::decodeU32Payload(data);
  // A missing status, a nonzero status and a report shorter than kHandoverCompleteSize are all
  // rejected before the record is touched.
  if (!status || *status != 0 || data.size() < oid::kHandoverCompleteSize) {
    // Traces -1 when the payload held no status.
    NIC_TRACE("[NIC]Handover complete status fail [%d] \n", static_cast<int>(status.value_or(-1)));
    return -1;
  }
  ConnBsid bsid;
  // The new base station ID is bytes 138 to 143 of the report.
  std::copy_n(data.begin() + 138, 6, bsid.begin());
  dev.connInfo.handover(bsid);
  NIC_TRACE("[NIC]Handover complete indication [%d][%02x:%02x:%02x:%02x:%02x:%02x]\n",
            static_cast<int>(*status), bsid[0], bsid[1], bsid[2], bsid[3], bsid[4], bsid[5]);
  return 0;
}

// ---- Watchdogs ------------------------------------------------------------------------------

int NIC_RunDsxStartWaitThread(StWMDev& dev) { return runWatchdog(dev, kDsxStartWatchdog); }

int NIC_RunConnCompleteWaitThread(StWMDev& dev) { return runWatchdog(dev, kConnCompleteWatchdog); }

// Does not join the threads: a running thread is joined by the next start of its kind or by the
// owner.
void NIC_StopConnectWatchdogs(StWMDev& dev) {
  std::shared_ptr<NicChannelArea> channel = dev.nicChannel;
  if (!channel) return;
  {
    std::lock_guard guard(channel->watchdogMutex);
    ++channel->watchdogGeneration;
  }
  // Only running watchdogs get their event set, so no set is left over for a later wait;
  // runWatchdog resets the event anyway.
  if (dev.dsxStartWaitThread.running) channel->dsxStartEvent.set();
  if (dev.connCompleteWaitThread.running) channel->connectCompleteEvent.set();
}

// ---- EMSK -----------------------------------------------------------------------------------

std::optional<std::array<uint8_t, 64>> NIC_GetEMSK(StWMDev& dev) {
  const uint8_t types[] = {hci::kItemEmsk};
  Exchange exchange(dev, types);
  if (!exchange) {
    NIC_TRACE("[NIC_GetEMSK]NIC_ReqGetInformation fail \n");
    return std::nullopt;
  }
  // The EMSK must be exactly 64 bytes; any other length, or no value, gives std::nullopt.
  std::span<const uint8_t> value =
      exchange.slot(0, 64, "[NIC]NIC_GetEMSK: Invalid EMSK type length[%d/%d]\n");
  if (value.empty()) return std::nullopt;
  std::array<uint8_t, 64> emsk;
  std::copy(value.begin(), value.end(), emsk.begin());
  NIC_TRACE("[NIC]NIC_GetEMSK: Sueccss\n");
  return emsk;
}

// ---- Subscriptions --------------------------------------------------------------------------

int NIC_SubscriptionCount(StWMDev& dev) {
  std::optional<oid::DeviceInformation> info = informationOf(dev);
  // An unreadable block counts as no subscriptions, the same as an empty table.
  return info ? static_cast<int>(info->subscriptions.size()) : 0;
}

std::optional<std::vector<uint8_t>> NIC_SubscriptionEntry(StWMDev& dev, int index) {
  // The decoder checks that every counted entry lies within the block.
  std::optional<oid::DeviceInformation> info = informationOf(dev);
  if (!info || index < 0 || static_cast<size_t>(index) >= info->subscriptions.size()) {
    return std::nullopt;
  }
  // Entries are laid out back to back: index 1 starts kSubscriptionEntrySize (273) bytes after the
  // block offset.
  const size_t at =
      oid::kSubscriptionBlockOffset + static_cast<size_t>(index) * kSubscriptionEntrySize;
  // The copy is also checked against the raw block's own size.
  if (at + kSubscriptionEntrySize > dev.pStDevInform.size()) return std::nullopt;
  return std::vector<uint8_t>(dev.pStDevInform.begin() + at,
                              dev.pStDevInform.begin() + at + kSubscriptionEntrySize);
}

std::optional<uint32_t> NIC_SubscriptionNspId(StWMDev& dev, int index) {
  std::optional<std::vector<uint8_t>> entry = NIC_SubscriptionEntry(dev, index);
  if (!entry) return std::nullopt;
  return be24({(*entry)[0], (*entry)[1], (*entry)[2]});
}

std::optional<uint8_t> NIC_ActivatedFlag(StWMDev& dev, int index) {
  std::optional<std::vector<uint8_t>> entry = NIC_SubscriptionEntry(dev, index);
  if (!entry) return std::nullopt;
  // The activated flag lies within the 273-byte entry, so this read never leaves it.
  return (*entry)[kActivatedFlagOffset];
}

std::optional<std::array<uint8_t, 6>> NIC_MacAddress(StWMDev& dev) {
  std::optional<oid::DeviceInformation> info = informationOf(dev);
  if (!info) return std::nullopt;
  return info->mac;
}

// ---- Items ----------------------------------------------------------------------------------

int NIC_ConnectInfoItem(StWMDev& dev, uint8_t type, const std::string& identity,
                        std::vector<uint8_t>* data) {
  // Cleared first: the item builders write only on success, so a -1 or a 1 leaves the data empty.
  data->clear();
  switch (type) {
    case ipc::IPC_INFORM_SUBSCRIPTION_LIST:
      return subscriptionsItem(dev, data);
    case ipc::IPC_INFORM_LINK_STATUS:
      return linkStatusItem(dev, data);
    case ipc::IPC_INFORM_CONNECTED_NSP_INFORM:
      return connectedNspItem(dev, identity, data);
    case ipc::IPC_INFORM_ROAMING_PARTNERS:
      return roamingItem(dev, data);
    default:
      return 1;
  }
}

}  // namespace wmx::svc
