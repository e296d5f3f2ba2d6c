// Network search: the visible-network list, scan requests and the scan mode, the auto-scan timer
// thread and the signal conversions.
#include "service/nic/nic_scan.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/registry/registry.h"
#include "protocol/oid/bytes.h"
#include "protocol/oid/channel.h"
#include "protocol/oid/oid_codes.h"
#include "protocol/oid/records.h"
#include "protocol/oid/requests.h"
#include "service/core/fsm_core.h"
#include "service/core/settings.h"
#include "service/core/trace.h"
#include "service/core/wmdev.h"
#include "service/nic/nic.h"
#include "service/nic/nic_channel.h"
#include "service/nic/nic_scan_internal.h"

namespace wmx::svc {

namespace oid = protocol::oid;

// Returns the device's scan hooks, or a static empty set when the record has no NIC area. Callers
// then test each hook for emptiness instead of testing for the area.
const NicScanOps& scanOps(StWMDev& dev) {
  static const NicScanOps kNone;
  return dev.nic ? dev.nic->hooks().scan : kNone;
}

namespace {

// Byte positions inside one NspEntry: the id is bytes 0-2 (see nspId), the name field takes 128
// bytes from 3 and so ends at 131 where the CINR byte sits, and RSSI is at 135. In the list
// buffer, each NAP entry is 267 bytes; its first u32 is its NSP count and the u32 at 263 is the
// offset of its NSP entries.
constexpr size_t kNameOffset = 3;
constexpr size_t kNameSize = 128;
constexpr size_t kCinrOffset = 131;
constexpr size_t kRssiOffset = 135;
constexpr size_t kNapEntrySize = 267;
constexpr size_t kNapNspOffsetField = 263;

// Marks the modem's scan asked for (true) or completed (false).
void setScanPending(StWMDev& dev, bool pending) {
  // The shared_ptr copy keeps the channel area alive while it is locked. A record without one is
  // left as it is.
  if (std::shared_ptr<NicChannelArea> channel = dev.nicChannel) {
    std::lock_guard lock(channel->scanMutex);
    channel->scanPending = pending ? 1 : 0;
  }
}

// Only the seven letters are compared, so any name beginning "Unknown" matches, whatever follows.
bool startsWithUnknown(const NspEntry& entry) {
  static constexpr char kUnknown[] = "Unknown";
  return std::memcmp(entry.data() + kNameOffset, kUnknown, sizeof(kUnknown) - 1) == 0;
}

// Six lowercase hex digits: the id 00 1a 2b gives "001a2b". Eight bytes hold the six digits and
// the terminator.
std::string hexId(const NspId& id) {
  char text[8];
  std::snprintf(text, sizeof(text), "%02x%02x%02x", id[0], id[1], id[2]);
  return text;
}

int32_t scanState(StWMDev& dev) { return dev.fsm(FsmMachine::kScan).curState.load(); }
int32_t mainState(StWMDev& dev) { return dev.fsm(FsmMachine::kMain).curState.load(); }

// An empty hook counts as not connecting.
bool connecting(StWMDev& dev) {
  auto& f = scanOps(dev).connecting;
  return f && f(dev);
}

// The subscriptions of the device information block read at discovery.
std::vector<oid::Subscription> subscriptionsOf(StWMDev& dev) {
  // A block that does not decode gives no subscriptions, and every NSP then ranks as type 3.
  std::optional<oid::DeviceInformation> info = oid::decodeDeviceInformation(SVC_DevInform(dev));
  if (!info) return {};
  return std::move(info->subscriptions);
}

// 0 when the id is any subscription's home NSP, which is checked across all subscriptions before
// any listed NSP, so home wins. 2 when it is listed, with `listed` pointing into `subscriptions`
// (valid only while that vector lives). 3 otherwise.
int networkType(const std::vector<oid::Subscription>& subscriptions, const NspId& id,
                const oid::ListedNsp** listed) {
  for (const oid::Subscription& s : subscriptions) {
    if (s.home_nsp_id == id) return 0;
  }
  for (const oid::Subscription& s : subscriptions) {
    for (const oid::ListedNsp& nsp : s.nsps) {
      if (nsp.id == id) {
        if (listed) *listed = &nsp;
        return 2;
      }
    }
  }
  return 3;
}

// Stops at the first zero, or takes all 128 bytes when there is none.
std::string boundedName(const std::array<uint8_t, kNameSize>& field) {
  const auto end = std::find(field.begin(), field.end(), 0);
  return std::string(field.begin(), end);
}

}  // namespace

// ----- Records -----------------------------------------------------------------------------

NspId nspId(const NspEntry& entry) { return {entry[0], entry[1], entry[2]}; }

// Reads at most the 128 name bytes: a name that fills the field with no zero is taken whole,
// without running into the CINR byte.
std::string nspName(const NspEntry& entry) {
  const auto begin = entry.begin() + kNameOffset;
  const auto end = std::find(begin, begin + kNameSize, 0);
  return std::string(begin, end);
}

// Both bytes are read as signed, so 0xF0 gives -16.
int nspRawCinr(const NspEntry& entry) { return static_cast<int8_t>(entry[kCinrOffset]); }
int nspRawRssi(const NspEntry& entry) { return static_cast<int8_t>(entry[kRssiOffset]); }

// Clears the whole field and copies at most 127 bytes, so the field always keeps a trailing zero;
// longer names are cut.
void setNspName(NspEntry& entry, std::string_view name) {
  uint8_t* field = entry.data() + kNameOffset;
  std::memset(field, 0, kNameSize);
  std::memcpy(field, name.data(), std::min(name.size(), kNameSize - 1));
}

// The buffer starts with a u32 NAP count, followed by the NAP entries; each NAP entry's NSP offset
// counts from the start of `data`. error is -1 for a short or malformed buffer, and -2 when the
// total NSP count exceeds `capacity` (with `total` kept for the caller's trace). Every block is
// checked with oid::fits before it is read.
VisibleNetworkParse parseVisibleNetworkList(std::span<const uint8_t> data, size_t capacity) {
  VisibleNetworkParse out;
  if (data.size() < 4) {
    out.error = -1;
    return out;
  }
  const uint32_t naps = oid::getU32(data, 0);
  if (!oid::fits(4, naps, kNapEntrySize, data.size())) {
    out.error = -1;
    return out;
  }
  for (uint32_t i = 0; i < naps; ++i) {
    // The total is summed before anything is copied, so an oversized list fails as a whole with -2
    // and no entries.
    out.total += oid::getU32(data, 4 + i * kNapEntrySize);
  }
  if (out.total > capacity) {
    out.error = -2;
    return out;
  }
  out.entries.reserve(out.total);
  for (uint32_t i = 0; i < naps; ++i) {
    const size_t at = 4 + i * kNapEntrySize;
    const uint32_t nsps = oid::getU32(data, at);
    const uint32_t offset = oid::getU32(data, at + kNapNspOffsetField);
    if (!oid::fits(offset, nsps, kNspEntrySize, data.size())) {
      // Entries already copied from earlier NAPs are dropped, so a parse gives the whole list or
      // nothing.
      out.entries.clear();
      out.error = -1;
      return out;
    }
    for (uint32_t n = 0; n < nsps; ++n) {
      NspEntry entry;
      std::memcpy(entry.data(), data.data() + offset + n * kNspEntrySize, kNspEntrySize);
      // An empty name, or one starting "Unknown", is replaced by the hex id, so each entry has a
      // name that can be searched.
      if (entry[kNameOffset] == 0 || startsWithUnknown(entry)) {
        setNspName(entry, hexId(nspId(entry)));
      }
      out.entries.push_back(entry);
    }
  }
  return out;
}

// ----- The device's search area ----------------------------------------------------------

NicScanArea::NicScanArea(platform::Clock& clock)
    : startEvent(platform::Event::Reset::kAuto, false, clock),
      stopEvent(platform::Event::Reset::kAuto, false, clock) {}

// The search area is made on first use, once per NIC area; call_once makes concurrent first
// callers share the same one. Null for a null device or a record without a NIC area.
std::shared_ptr<NicScanArea> NIC_ScanArea(StWMDev* dev) {
  if (dev == nullptr) return nullptr;
  std::shared_ptr<NicArea> nic = dev->nic;
  if (!nic) return nullptr;
  std::call_once(nic->scan_once, [&] { nic->scan = std::make_shared<NicScanArea>(dev->clock); });
  return nic->scan;
}

// ----- The network list ------------------------------------------------------------------

int NIC_GetVisibleNetworkList(StWMDev* dev) {
  std::shared_ptr<NicScanArea> area = NIC_ScanArea(dev);
  if (!area) {
    nicScanTrace("[NIC]NIC_GetVisibleNetworkList invalid device handle\n");
    return -1;
  }
  auto& query = scanOps(*dev).queryOid;
  std::vector<uint8_t> data;
  // An empty query hook counts as a failed query (-1).
  const int count = query ? query(*dev, oid::OID_WIMAX_ENUMERATE_VISIBLE_NETWORK_LIST,
                                  kVisibleNetworkQueryLength - kOidFieldSize, &data)
                          : -1;
  if (count < 0) {
    nicScanTrace("[NIC]NIC_GetVisibleNetworkList query fail [%d]\n", count);
    return -1;
  }
  // The driver's count and the bytes it gave must agree; only what both cover is read.
  const size_t length = std::min(static_cast<size_t>(count), data.size());
  VisibleNetworkParse parsed =
      parseVisibleNetworkList(std::span<const uint8_t>(data).first(length), area->capacity);
  if (parsed.error == -2) {
    nicScanTrace("[NIC]NIC_GetVisibleNetworkList pVNList->nListSize[%d] is too short[%d]\n",
                 static_cast<int>(area->capacity), static_cast<int>(parsed.total));
    return -1;
  }
  if (parsed.error < 0) {
    nicScanTrace("[NIC]NIC_GetVisibleNetworkList invalid list [%d bytes]\n",
                 static_cast<int>(length));
    return -1;
  }
  // The stored list is replaced only after a full parse; every failure above leaves the previous
  // list in place.
  std::lock_guard lock(area->listMutex);
  area->list = std::move(parsed.entries);
  return static_cast<int>(area->list.size());
}

// Unlike NIC_GetVisibleNetworkList, a failed read here empties the stored list, so later lookups
// find nothing rather than old entries.
int NIC_RefreshVNList(StWMDev* dev) {
  const int count = NIC_GetVisibleNetworkList(dev);
  if (count < 0) {
    if (std::shared_ptr<NicScanArea> area = NIC_ScanArea(dev)) {
      std::lock_guard lock(area->listMutex);
      area->list.clear();
    }
  }
  return count;
}

// Returns a copy taken under the lock, so the caller never shares the stored vector.
std::vector<NspEntry> NIC_NetworkList(StWMDev* dev) {
  std::shared_ptr<NicScanArea> area = NIC_ScanArea(dev);
  if (!area) return {};
  std::lock_guard lock(area->listMutex);
  return area->list;
}

std::optional<NspEntry> NIC_FindNspInfoByID(StWMDev* dev, const NspId& id) {
  std::shared_ptr<NicScanArea> area = NIC_ScanArea(dev);
  if (!area) return std::nullopt;
  std::lock_guard lock(area->listMutex);
  for (const NspEntry& entry : area->list) {
    // The first entry with that id wins when the list holds duplicates.
    if (nspId(entry) == id) return entry;
  }
  return std::nullopt;
}

std::optional<NspEntry> NIC_FindNspInfoByName(StWMDev* dev, std::string_view name) {
  std::shared_ptr<NicScanArea> area = NIC_ScanArea(dev);
  if (!area) return std::nullopt;
  std::lock_guard lock(area->listMutex);
  for (const NspEntry& entry : area->list) {
    if (nspName(entry) == name) return entry;
  }
  return std::nullopt;
}

// -1 for a null device; otherwise 0 home, 2 listed, 3 other, as decided by networkType.
int NIC_GetNetworkType(StWMDev* dev, const NspEntry& entry) {
  if (dev == nullptr) return -1;
  return networkType(subscriptionsOf(*dev), nspId(entry), nullptr);
}

// One kWideScanEntrySize record per list entry: bytes 0-2 the id, 3 RSSI, 4 CINR, 5 the network
// type, then the name from 6. For a listed NSP the stored entry's name is first replaced by the
// subscription's name, so later lookups by name see it too. The subscriptions are decoded before
// the list lock is taken.
std::vector<uint8_t> NIC_BuildWideScanResult(StWMDev* dev) {
  std::shared_ptr<NicScanArea> area = NIC_ScanArea(dev);
  if (!area) return {};
  const std::vector<oid::Subscription> subscriptions = subscriptionsOf(*dev);
  std::lock_guard lock(area->listMutex);
  // The buffer starts as all zeros, so name bytes beyond the copied text stay zero.
  std::vector<uint8_t> result(area->list.size() * kWideScanEntrySize, 0);
  for (size_t i = 0; i < area->list.size(); ++i) {
    NspEntry& entry = area->list[i];
    const NspId id = nspId(entry);
    const oid::ListedNsp* listed = nullptr;
    const int type = networkType(subscriptions, id, &listed);
    if (type == 2 && listed != nullptr) setNspName(entry, boundedName(listed->name));
    uint8_t* out = result.data() + i * kWideScanEntrySize;
    std::memcpy(out, id.data(), id.size());
    out[3] = NIC_RSSIConvToAPI(nspRawRssi(entry));
    out[4] = NIC_CINRConvToAPI(nspRawCinr(entry));
    out[5] = static_cast<uint8_t>(type);
    // The name field always ends with a zero, whatever the driver sent.
    const std::string name = nspName(entry);
    std::memcpy(out + 6, name.data(), std::min(name.size(), kNameSize - 1));
  }
  return result;
}

// ----- Scanning --------------------------------------------------------------------------

int NIC_Scan(StWMDev* dev, int kind) {
  std::shared_ptr<NicScanArea> area = NIC_ScanArea(dev);
  if (!area) {
    nicScanTrace("[NIC]NIC_Scan invalid device handle\n");
    return -1;
  }
  oid::ScanRequest request;
  request.kind = static_cast<uint32_t>(kind);
  request.new_scan = 1;
  if (kind == kScanKindSubscription) {
    const int selected = dev->nSelSubscription.load();
    const std::vector<oid::Subscription> subscriptions = subscriptionsOf(*dev);
    if (selected < 0 || static_cast<size_t>(selected) >= subscriptions.size()) {
      nicScanTrace("[NIC]NIC_Scan invalid nSelSubscription\n");
      return -1;
    }
    request.subscription = oid::subscriptionSelector(subscriptions[selected]);
  }
  const std::vector<uint8_t> data = oid::encodeScanRequest(request);
  auto& set = scanOps(*dev).setOid;
  if (!set || set(*dev, oid::OID_WIMAX_SCAN, data) < 0) {
    nicScanTrace("[NIC]NIC_Scan fail\n");
    return -1;
  }
  setScanPending(*dev, true);
  return 0;
}

int NIC_ReqScan(StWMDev* dev, int kind) {
  if (dev == nullptr) return -1;
  // A subscription scan with no profile selected is sent as kScanKindNoProfile instead.
  if (kind == kScanKindSubscription && dev->selectFlag.load() == 0) {
    nicScanTrace("[NIC_ReqScan]Device[%x] is not setting the profile \n", dev->deviceHandle());
    kind = kScanKindNoProfile;
  }
  const int32_t main = mainState(*dev);
  const bool busy = connecting(*dev);
  const int32_t scan = scanState(*dev);
  // A scan goes out only while Main is M_OPEN_ON, no connect is running and the Scan machine is in
  // S_AUTO or S_MANUAL. In any other case, or when the send fails, NS_ScanComplete is posted at
  // once, so the Scan machine still receives a completion.
  if (main == M_OPEN_ON && !busy && (scan == S_AUTO || scan == S_MANUAL) &&
      NIC_Scan(dev, kind) == 0) {
    return 0;
  }
  nicScanTrace("[NIC_ReqScan]We try to send 'NS_ScanComplete' event to FSM[%d/%d/%d]\n", main,
               busy ? 1 : 0, scan);
  FSM_PutEvent(dev->fsm(FsmMachine::kScan), NS_ScanComplete);
  return -1;
}

// Clears the pending mark first. The list is refreshed and the wide-scan bytes are attached only
// in S_WIDE_SCANNING; in any other state, or after a failed refresh, the event carries no data.
void NIC_IndScanComplete(StWMDev* dev) {
  std::shared_ptr<NicScanArea> area = NIC_ScanArea(dev);
  if (!area) return;
  setScanPending(*dev, false);
  FsmEvent event{NS_ScanComplete, {}};
  if (scanState(*dev) == S_WIDE_SCANNING && NIC_RefreshVNList(dev) >= 0) {
    event.data = NIC_BuildWideScanResult(dev);
  }
  FSM_PutEvent(dev->fsm(FsmMachine::kScan), std::move(event));
}

int NIC_SetScanMode(StWMDev* dev, int mode) {
  if (dev == nullptr) return -1;
  const int32_t state = scanState(*dev);
  // Mode 1 in an auto state posts AS_ScanModeManual, and mode 0 in a manual or wide state posts
  // AS_ScanModeAuto. Asking for the mode already in force returns 0 with nothing posted; any other
  // scan state gives -1.
  switch (state) {
    case S_AUTO:
    case S_AUTO_SCANNING:
    case S_AUTO_SCANNING_STOP_PENDING:
    case S_AUTO_SCANNING_CHG_MODE:
      if (mode == 1) FSM_PutEvent(dev->fsm(FsmMachine::kScan), AS_ScanModeManual);
      return 0;
    case S_MANUAL:
    case S_WIDE_SCANNING:
      if (mode == 0) FSM_PutEvent(dev->fsm(FsmMachine::kScan), AS_ScanModeAuto);
      return 0;
    default:
      nicScanTrace("[NIC_SetScanMode]Unknown scan state[%d]\n", state);
      return -1;
  }
}

int NIC_SetScanInterval(StWMDev* dev, int32_t milliseconds) {
  if (dev == nullptr) return -1;
  // Zero or a negative value falls back to the default, so -5 stores kScanIntervalDefaultMs.
  dev->scanInterval = milliseconds <= 0 ? kScanIntervalDefaultMs : milliseconds;
  return 0;
}

// The interval is reset to the default first, so a missing key or value leaves the default in
// place; a key that cannot be created still returns 0. A stored 0 also ends as the default through
// NIC_SetScanInterval.
int NIC_SetConfigFromReg(StWMDev* dev, platform::Registry& registry) {
  if (dev == nullptr) return -1;
  NIC_SetScanInterval(dev, kScanIntervalDefaultMs);
  std::optional<oid::DeviceInformation> info = oid::decodeDeviceInformation(SVC_DevInform(*dev));
  if (!info) {
    nicScanTrace("[NIC_SetConfigFromReg]Unknown MAC address\n");
    return -1;
  }
  const std::string key = SVC_DevSettingKey(info->mac);
  if (registry.createKey(key) != platform::ERROR_SUCCESS) {
    nicScanTrace("[NIC_SetConfigFromReg]RegCreateKeyEx fail [%s]\n", key.c_str());
    return 0;
  }
  uint32_t value = 0;
  if (registry.queryDword(key, "ScanInterval", &value) == platform::ERROR_SUCCESS) {
    NIC_SetScanInterval(dev, static_cast<int32_t>(value));
  }
  return 0;
}

int NIC_SetConfigFromReg(StWMDev* dev) {
  platform::Registry registry;
  return NIC_SetConfigFromReg(dev, registry);
}

// Stores the interval unchecked, unlike NIC_SetScanInterval; the thread clamps a negative one to
// 0. killFlag is cleared before startEvent is set, so a kill from an earlier timer cannot cancel
// this one.
int NIC_SetScanTimer(StWMDev* dev, int32_t milliseconds) {
  std::shared_ptr<NicScanArea> area = NIC_ScanArea(dev);
  if (!area) return -1;
  dev->scanInterval = milliseconds;
  {
    std::lock_guard lock(area->scanMutex);
    area->killFlag = false;
  }
  area->startEvent.set();
  return 0;
}

// The flag is set before stopEvent: the thread wakes early from its interval, sees the flag,
// clears it and goes back to waiting for a start without posting.
int NIC_KillScanTimer(StWMDev* dev) {
  std::shared_ptr<NicScanArea> area = NIC_ScanArea(dev);
  if (!area) return -1;
  {
    std::lock_guard lock(area->scanMutex);
    area->killFlag = true;
  }
  area->stopEvent.set();
  return 0;
}

namespace {

// The device counts as stopped when it is either off or not opened.
bool deviceStopped(StWMDev& dev) { return dev.nIsOn.load() == 0 || dev.opened.load() == 0; }

// Runs the scan thread, keeping the record alive while it runs when a shared_ptr owns it (the
// record's destructor lets the thread go when that reference is the last).
void runScanThread(std::shared_ptr<StWMDev> keepAlive, StWMDev* dev) {
  NIC_ScanThread(dev);
  keepAlive.reset();
}

}  // namespace

// Each cycle waits up to kScanStartWait for a start; a timeout only loops, to look at the device
// state again. After a start, it waits out the interval (or a stop) and then posts
// MS_StartAutoScan, unless a kill came first. Example: NIC_SetScanTimer(dev, 3000) posts one
// MS_StartAutoScan after 3000 ms, then waits for the next start. The state is checked after every
// wait, so NIC_WakeScanThread ends the loop promptly.
void NIC_ScanThread(StWMDev* dev) {
  std::shared_ptr<NicScanArea> area = NIC_ScanArea(dev);
  if (area) {
    for (;;) {
      const bool started = area->startEvent.wait(kScanStartWait);
      if (deviceStopped(*dev)) break;
      if (!started) continue;
      const int32_t interval = std::max(dev->scanInterval.load(), 0);
      area->stopEvent.wait(std::chrono::milliseconds(interval));
      if (deviceStopped(*dev)) break;
      std::lock_guard lock(area->scanMutex);
      if (area->killFlag) {
        area->killFlag = false;
        continue;
      }
      FSM_PutEvent(dev->fsm(FsmMachine::kScan), MS_StartAutoScan);
    }
  }
  dev->scanThread.running = false;
  dev->deviceThreadExitEvent.set();
}

// The exchange makes a second start while the thread runs a no-op that returns 0. keepAlive is
// null when no shared_ptr owns the record.
int NIC_RunScanThread(StWMDev* dev) {
  if (!NIC_ScanArea(dev)) return -1;
  if (dev->scanThread.running.exchange(true)) return 0;
  // A thread of an earlier opening has ended; collect it before starting the next.
  if (dev->scanThread.thread.joinable()) dev->scanThread.thread.join();
  // The stop that ended it may still be set: it would cut the new opening's first interval short.
  if (std::shared_ptr<NicScanArea> area = NIC_ScanArea(dev)) {
    area->startEvent.reset();
    area->stopEvent.reset();
  }
  try {
    dev->scanThread.thread = std::thread(runScanThread, dev->weak_from_this().lock(), dev);
  } catch (const std::system_error& error) {
    dev->scanThread.running = false;
    nicScanTrace("[NIC_RunScanThread]CreateThread fail [%d]\n", error.code().value());
    return -1;
  }
  return 0;
}

void NIC_WakeScanThread(StWMDev* dev) {
  std::shared_ptr<NicScanArea> area = NIC_ScanArea(dev);
  if (!area) return;
  area->startEvent.set();
  area->stopEvent.set();
}

// Refuses while the device is still on and open, because the thread would simply keep looping. The
// join is skipped when the scan thread calls this itself, since a thread cannot join itself.
int NIC_StopScanThread(StWMDev* dev) {
  if (dev == nullptr) return -1;
  if (!deviceStopped(*dev)) {
    nicScanTrace("[NIC_StopScanThread]device is still running\n");
    return -1;
  }
  // The thread looks at the device state as soon as either event wakes it, so the join is short.
  NIC_WakeScanThread(dev);
  if (dev->scanThread.thread.joinable() &&
      dev->scanThread.thread.get_id() != std::this_thread::get_id()) {
    dev->scanThread.thread.join();
  }
  return 0;
}

// ----- Signal figures --------------------------------------------------------------------

uint8_t NIC_RSSIConvToAPI(int raw) { return raw <= -123 ? 0 : static_cast<uint8_t>(raw + 123); }

// -10 or lower gives 0; otherwise raw + 10, so 5 becomes 15.
uint8_t NIC_CINRConvToAPI(int raw) { return raw <= -10 ? 0 : static_cast<uint8_t>(raw + 10); }

// -168 or lower gives 0; otherwise (raw - 88) is kept mod 256: -100 gives -188, which becomes 68,
// and 100 gives 12.
uint8_t NIC_TxPowerConvToAPI(int raw) {
  return raw <= -168 ? 0 : static_cast<uint8_t>((raw - 88) & 0xFF);
}

// Returns the stronger value plus 0-3, depending on the gap d between the two. Older firmware adds
// 0 from a gap of 6, 1 from 3 and 2 from 1; otherwise the steps are 10, 4 and 2. Equal values add
// 3, and the sum is capped at 255. Example: 40 and 37 give 42, or 41 on older firmware.
uint8_t NIC_CombineAntennas(uint8_t a, uint8_t b, bool oldFirmware) {
  const int m = std::max(a, b);
  const int d = m - std::min(a, b);
  int add;
  if (oldFirmware) {
    add = d >= 6 ? 0 : d >= 3 ? 1 : d >= 1 ? 2 : 3;
  } else {
    add = d >= 10 ? 0 : d >= 4 ? 1 : d >= 2 ? 2 : 3;
  }
  return static_cast<uint8_t>(std::min(m + add, 0xFF));
}

}  // namespace wmx::svc
