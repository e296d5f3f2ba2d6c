// The information getters: versions, OMA-DM figures, realm, base-station vendor, the device
// information and RF records, statistics and the subscription list.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>

#include "protocol/hci/items.h"
#include "protocol/oid/bytes.h"
#include "protocol/oid/oid_codes.h"
#include "service/core/trace.h"
#include "service/core/wmdev.h"
#include "service/nic/nic.h"
#include "service/nic/nic_channel.h"
#include "service/nic/nic_scan.h"
#include "service/nic/nic_scan_internal.h"

namespace wmx::svc {

namespace hci = protocol::hci;
namespace oid = protocol::oid;

// Formats into a 1024-byte line, which vsnprintf cuts short when the text is longer. The result is
// then passed through "%s" so that no percent sign in it is read as a format again.
void nicScanTrace(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  SVC_TraceMask(TRACE_MODULE_NIC, kTraceLevel, "%s", line);
}

namespace {

// One information exchange; the request is unlinked from the pending list when it goes.
class Exchange {
 public:
  // The types are asked for in the order given, so slot i of the answer belongs to the i-th type.
  // Without a device or its nic part nothing is requested, request_ stays null and the exchange
  // tests false.
  Exchange(StWMDev* dev, std::initializer_list<uint8_t> types) : dev_(dev) {
    const std::vector<uint8_t> list(types);
    if (dev != nullptr && dev->nic) request_ = NIC_ReqGetInformation(dev, list);
  }
  // Unlinks the request from the pending list exactly once; copying is deleted so that two objects
  // never remove the same request.
  ~Exchange() {
    if (request_) NIC_RemoveGetInfoList(dev_, request_);
  }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  explicit operator bool() const { return request_ != nullptr; }

  // The value of slot `i` when it has `length` bytes (or up to `length` when `upTo`); otherwise
  // traces `text` with the received and expected lengths and returns an empty span.
  std::span<const uint8_t> slot(size_t i, size_t length, const char* text, bool upTo = false) {
    // at() throws std::out_of_range when `i` is past the slots the request holds.
    const InfoSlot& s = request_->slots.at(i);
    // With `upTo` a shorter value passes. For example, the realm asked for with 129 accepts 0 to
    // 129 bytes. A filled zero-length value then returns an empty span, which callers cannot tell
    // apart from a rejected one.
    const bool ok = s.filled && (upTo ? s.length <= length : s.length == length);
    if (!ok) {
      // The text's two %d take the received length first, then the expected one.
      nicScanTrace(text, static_cast<int>(s.length), static_cast<int>(length));
      return {};
    }
    return std::span<const uint8_t>(s.value.data(), s.length);
  }

 private:
  StWMDev* dev_;
  std::shared_ptr<InfoRequest> request_;
};

// Folds up to four bytes as big-endian. For example, bytes 01 02 give 0x0102 = 258. A longer span
// would push the first bytes out; every caller passes at most 4.
uint32_t beValue(std::span<const uint8_t> v) {
  uint32_t out = 0;
  for (uint8_t b : v) out = (out << 8) | b;
  return out;
}

// memcpy writes the value in host byte order at any alignment of `at`.
void putHost16(uint8_t* at, uint16_t v) { std::memcpy(at, &v, sizeof(v)); }
void putHost32(uint8_t* at, uint32_t v) { std::memcpy(at, &v, sizeof(v)); }

bool tooShort(const char* name, std::span<uint8_t> buffer, size_t need) {
  if (buffer.size() >= need) return false;
  nicScanTrace("[%s]Return buffer size is too short [%d]\n", name, static_cast<int>(buffer.size()));
  return true;
}

// A getter of one item copied into `buffer`: exactly `length` bytes, or up to it with `upTo`.
int getOneItem(StWMDev* dev, std::span<uint8_t> buffer, const char* name, uint8_t type, size_t need,
               size_t length, bool upTo, const char* wrongText) {
  // The size check comes before the exchange, so nothing is asked for a buffer that is too small.
  // In every caller `need` equals `length`, so any value the slot passes fits in `buffer`.
  if (tooShort(name, buffer, need)) return -1;
  Exchange exchange(dev, {type});
  if (!exchange) {
    nicScanTrace("[%s]NIC_ReqGetInformation fail \n", name);
    return -1;
  }
  std::span<const uint8_t> value = exchange.slot(0, length, wrongText, upTo);
  // A value of the wrong length is an empty span: the buffer is left as it was, yet the getter
  // still returns 0.
  std::copy(value.begin(), value.end(), buffer.begin());
  return 0;
}

}  // namespace

int NIC_GetFWBLVersion(StWMDev* dev, std::span<uint8_t> buffer) {
  // Four bytes are enough to ask; the boot-loader half is written only when 8 are there.
  if (tooShort("NIC_GetFWBLVersion", buffer, 4)) return -1;
  Exchange exchange(dev, {hci::kItemFirmwareVersion, hci::kItemBootloaderVersion});
  if (!exchange) {
    nicScanTrace("[NIC_GetFWBLVersion]NIC_ReqGetInformation fail \n");
    return -1;
  }
  std::span<const uint8_t> fw =
      exchange.slot(0, 4, "[NIC_GetFWBLVersion]Invalid FW version size [%d/%d]\n");
  // A missing or wrongly sized firmware value leaves bytes 0..3 untouched, and the call still
  // succeeds.
  if (!fw.empty()) {
    std::copy(fw.begin(), fw.end(), buffer.begin());
    nicScanTrace("[NIC_GetFWBLVersion] FW version %d.%d.%d.%d\n", fw[0], fw[1], fw[2], fw[3]);
  }
  std::span<const uint8_t> bl =
      exchange.slot(1, 4, "[NIC]NIC_GetFWBLVersion: Bootloader version [%d/%d]\n");
  // The boot-loader version goes behind the firmware version only when the buffer has room.
  if (!bl.empty() && buffer.size() >= 8) {
    std::copy(bl.begin(), bl.end(), buffer.begin() + 4);
    nicScanTrace("[NIC_GetFWBLVersion] Bootloader version %d.%d.%d.%d\n", bl[0], bl[1], bl[2],
                 bl[3]);
  }
  return 0;
}

int NIC_GetFwVersion(StWMDev* dev, std::span<uint8_t> buffer) {
  return getOneItem(dev, buffer, "NIC_GetFwVersion", hci::kItemFirmwareVersion, 4, 4, false,
                    "[NIC_GetFwVersion]Invalid FW version size [%d/%d]\n");
}

int NIC_GetBootloaderVersion(StWMDev* dev, std::span<uint8_t> buffer) {
  return getOneItem(dev, buffer, "NIC_GetBootloaderVersion", hci::kItemBootloaderVersion, 4, 4,
                    false, "[NIC]NIC_GetBootloaderVersion: Bootloader version [%d/%d]\n");
}

int NIC_GetOMADMTreeVersion(StWMDev* dev, std::span<uint8_t> buffer) {
  return getOneItem(dev, buffer, "NIC_GetOMADMTreeVersion", hci::kItemOmaDmTreeVersion, 4, 4, false,
                    "[NIC]NIC_GetOMADMTreeVersion: Oma DM Tree version [%d/%d]\n");
}

int NIC_GetPullServerAddress(StWMDev* dev, std::span<uint8_t> buffer) {
  return getOneItem(dev, buffer, "NIC_GetPullServerAddress", hci::kItemPullServerAddress, 1024,
                    1024, true, "[NIC]NIC_GetPullServerAddress: Pull Server Address [%d/%d]\n");
}

int NIC_GetPullServerPortNum(StWMDev* dev, std::span<uint8_t> buffer) {
  return getOneItem(dev, buffer, "NIC_GetPullServerPortNum", hci::kItemPullServerPort, 8, 8, true,
                    "[NIC]NIC_GetPullServerPortNum: Pull Server PortNum [%d/%d]\n");
}

int NIC_GetRealmInfo(StWMDev* dev, std::span<uint8_t> buffer) {
  if (tooShort("NIC_GetRealmInfo", buffer, 130)) return -1;
  Exchange exchange(dev, {hci::kItemNspRealm});
  if (!exchange) {
    nicScanTrace("[NIC_GetRealmInfo]NIC_ReqGetInformation fail \n");
    return -1;
  }
  std::span<const uint8_t> realm =
      exchange.slot(0, 129, "[NIC]NIC_GetRealmInfo: NSP Realm [%d/%d]\n", true);
  if (!realm.empty()) {
    std::copy(realm.begin(), realm.end(), buffer.begin());
    // The realm is at most 129 bytes, so the zero at realm.size() lands within the 130 bytes
    // checked above.
    buffer[realm.size()] = 0;
  }
  return 0;
}

int NIC_GetBSVendor(StWMDev* dev, std::span<uint8_t> buffer) {
  return getOneItem(dev, buffer, "NIC_GetBSVendor", hci::kItemBsVendor, 1, 1, false,
                    "[NIC_GetBSVendor]invalid BS Vendor size [%d/%d]\n");
}

int NIC_GetDeviceInformation(StWMDev* dev, DeviceInformationRecord* record) {
  // Zeroing first means every field whose value is missing reads as zero. A null `dev` gets no
  // request, so the call returns -1 at the exchange before `*dev` is used below.
  if (record == nullptr) return -1;
  record->fill(0);
  {
    // The inner scope ends the exchange, and so unlinks its request, before the driver query runs.
    Exchange exchange(dev,
                      {hci::kItemReleaseNumber, hci::kItemFirmwareVersion, hci::kItemPhyRevision});
    if (!exchange) {
      nicScanTrace("[NIC_GetDeviceInformation]NIC_ReqGetInformation fail \n");
      return -1;
    }
    std::span<const uint8_t> release =
        exchange.slot(0, 4, "[NIC]NIC_GetDeviceInformation: invalid Release Number [%d/%d]\n");
    // A rejected value is an empty span, so nothing is copied and bytes 100..103 stay zero.
    std::copy(release.begin(), release.end(), record->begin() + 100);
    std::span<const uint8_t> fw =
        exchange.slot(1, 4, "[NIC]NIC_GetDeviceInformation: invalid FW Revision Number [%d/%d]\n");
    std::copy(fw.begin(), fw.end(), record->begin() + 104);
    std::span<const uint8_t> phy =
        exchange.slot(2, 4, "[NIC]NIC_GetDeviceInformation: invalid PHY Revision Number [%d/%d]\n");
    // The same four PHY bytes fill all three revision fields.
    for (size_t at : {4, 36, 68}) std::copy(phy.begin(), phy.end(), record->begin() + at);
  }
  auto& query = scanOps(*dev).queryOid;
  std::vector<uint8_t> version;
  const int count = query ? query(*dev, oid::OID_GEN_VENDOR_DRIVER_VERSION,
                                  kDriverVersionQueryLength - kOidFieldSize, &version)
                          : -1;
  if (count < 0) {
    nicScanTrace("NIC_GetDeviceInformation query fail\n");
    return -1;
  }
  // Copies no more than the query reported, the vector holds, or 32 bytes. For example, a 40-byte
  // version gives bytes 132..163, ending just before the file version at 164.
  const size_t length = std::min({static_cast<size_t>(count), version.size(), size_t{32}});
  std::copy_n(version.begin(), length, record->begin() + 132);

  const std::function<std::string()> fileVersion =
      dev->nic ? dev->nic->hooks().fileVersion : nullptr;
  // Without the hook the text is "Unknown". sscanf then matches fewer than four numbers, and bytes
  // 164..171 stay zero.
  const std::string text = fileVersion ? fileVersion() : "Unknown";
  unsigned parts[4] = {0, 0, 0, 0};
  if (std::sscanf(text.c_str(), "%u.%u.%u.%u", &parts[0], &parts[1], &parts[2], &parts[3]) == 4) {
    for (int i = 0; i < 4; ++i) {
      putHost16(record->data() + 164 + 2 * i, static_cast<uint16_t>(parts[i]));
    }
  }
  return 0;
}

namespace {

// Selects how an item's bytes become record bytes: copied as they are, converted to an API value,
// or (for the frequency) masked to 24 bits.
enum class RfKind { kRaw, kRssi, kCinr, kTxPower, kFrequency };

// One RF item: its modem type, its exact expected length, and where it lands in the record.
// kRfItems must list the items in the same order as the types asked for in NIC_GetRFInform,
// because slot i is read with the length and offset of kRfItems[i].
struct RfItem {
  uint8_t type;
  size_t length;  // of the item
  size_t offset;  // in the record
  RfKind kind;
  const char* text;
};

// In the order the items are asked for.
constexpr RfItem kRfItems[] = {
    {0x6C, 1, 14, RfKind::kRaw, "[NIC]NIC_GetRFInform: invalid UL PermBase Size [%d/%d]\n"},
    {0x74, 4, 0, RfKind::kRaw, "[NIC]NIC_GetRFInform: Inform Rx Cnt [%d/%d]\n"},
    {0x75, 4, 4, RfKind::kRaw, "[NIC]NIC_GetRFInform: Inform Error Cnt [%d/%d]\n"},
    {0x6D, 1, 15, RfKind::kRaw, "[NIC]NIC_GetRFInform: invalid DL PermBase Size [%d/%d]\n"},
    {0x6E, 1, 16, RfKind::kRaw, "[NIC]NIC_GetRFInform: Inform Current Preamble [%d/%d]\n"},
    {0x6F, 1, 17, RfKind::kRaw, "[NIC]NIC_GetRFInform: Inform Previous Preamble [%d/%d]\n"},
    {0x7C, 2, 18, RfKind::kRaw, "[NIC]NIC_GetRFInform: Inform HO Cnt [%d/%d]\n"},
    {0x7D, 2, 20, RfKind::kRaw, "[NIC]NIC_GetRFInform: Inform HO Fail Cnt [%d/%d]\n"},
    {0x7E, 2, 22, RfKind::kRaw, "[NIC]NIC_GetRFInform: Inform Resync Cnt [%d/%d]\n"},
    {0x70, 2, 24, RfKind::kRaw, "[NIC]NIC_GetRFInform: Inform HO Latency [%d/%d]\n"},
    {0x61, 1, 26, RfKind::kCinr, "[NIC]NIC_GetRFInform: Inform CINR1 Size [%d/%d]\n"},
    {0x72, 1, 27, RfKind::kCinr, "[NIC]NIC_GetRFInform: Inform CINR2 Size [%d/%d]\n"},
    {0x60, 1, 28, RfKind::kRssi, "[NIC]NIC_GetRFInform: Inform RSSI1 Size [%d/%d]\n"},
    {0x71, 1, 29, RfKind::kRssi, "[NIC]NIC_GetRFInform: Inform RSSI2 Size [%d/%d]\n"},
    {0x6B, 2, 30, RfKind::kRaw, "[NIC]NIC_GetRFInform: Inform PER [%d/%d]\n"},
    {0x73, 1, 32, RfKind::kRaw, "[NIC]NIC_GetRFInform: Inform UL Power Control Mode [%d/%d]\n"},
    {0x6A, 1, 33, RfKind::kTxPower, "[NIC]NIC_GetRFInform: Inform Tx Power [%d/%d]\n"},
    {0x7A, 1, 34, RfKind::kTxPower, "[NIC]NIC_GetRFInform: Inform Max Tx Power [%d/%d]\n"},
    {0x76, 1, 35, RfKind::kRaw, "[NIC]NIC_GetRFInform: Inform UL Burst FEC [%d/%d]\n"},
    {0x77, 1, 36, RfKind::kRaw, "[NIC]NIC_GetRFInform: Inform DL Burst FEC [%d/%d]\n"},
    {0x78, 1, 37, RfKind::kRaw, "[NIC]NIC_GetRFInform: Inform UL Burst UIUC [%d/%d]\n"},
    {0x79, 1, 38, RfKind::kRaw, "[NIC]NIC_GetRFInform: Inform DL Burst DIUC [%d/%d]\n"},
    {0x7F, 4, 40, RfKind::kFrequency, "[NIC]NIC_GetRFInform: Inform Frequency [%d/%d]\n"},
};

}  // namespace

int NIC_GetRFInform(StWMDev* dev, RFInformRecord* record) {
  if (record == nullptr || dev == nullptr) return -1;
  record->fill(0);
  // Keep this list and kRfItems in step, entry by entry. A reordering would read each slot with
  // another item's length and offset.
  Exchange exchange(dev, {0x6C, 0x74, 0x75, 0x6D, 0x6E, 0x6F, 0x7C, 0x7D, 0x7E, 0x70, 0x61, 0x72,
                          0x60, 0x71, 0x6B, 0x73, 0x6A, 0x7A, 0x76, 0x77, 0x78, 0x79, 0x7F});
  if (!exchange) {
    nicScanTrace("[NIC_GetRFInform]NIC_ReqGetInformation fail \n");
    return -1;
  }
  uint8_t* out = record->data();
  for (size_t i = 0; i < std::size(kRfItems); ++i) {
    const RfItem& item = kRfItems[i];
    std::span<const uint8_t> v = exchange.slot(i, item.length, item.text);
    // A rejected item is skipped and its record bytes stay zero; the call still returns 0.
    if (v.empty()) continue;
    // Only the first byte matters for the one-byte signed figures. It is reinterpreted as signed
    // before the conversion, so 0xB0 arrives as -80.
    const int8_t raw = static_cast<int8_t>(v[0]);
    switch (item.kind) {
      case RfKind::kRssi:
        out[item.offset] = NIC_RSSIConvToAPI(raw);
        break;
      case RfKind::kCinr:
        out[item.offset] = NIC_CINRConvToAPI(raw);
        break;
      case RfKind::kTxPower:
        out[item.offset] = NIC_TxPowerConvToAPI(raw);
        break;
      case RfKind::kFrequency:
        // Keeps the low 24 bits of the big-endian value. For example, bytes 00 25 9C 80 store
        // 0x259C80.
        putHost32(out + item.offset, beValue(v) & 0xFFFFFF);
        break;
      case RfKind::kRaw:
        // Raw items are reassembled from big-endian by their length and stored in host order.
        if (item.length == 1) out[item.offset] = v[0];
        if (item.length == 2) putHost16(out + item.offset, static_cast<uint16_t>(beValue(v)));
        if (item.length == 4) putHost32(out + item.offset, beValue(v));
        break;
    }
  }
  // The base station the device is connected to (connect complete, then handovers).
  const ConnBsid bsid = dev->connInfo.bsid();
  // The BSID goes between the error count at 4..7 and the UL permutation base at 14.
  std::copy(bsid.begin(), bsid.end(), out + 8);
  const bool old = dev->oldBootLoader.load() != 0;
  // Combined from the converted per-antenna figures: CINR from 26 and 27, RSSI from 28 and 29. An
  // antenna whose value was rejected enters as 0.
  out[44] = NIC_CombineAntennas(out[26], out[27], old);
  out[45] = NIC_CombineAntennas(out[28], out[29], old);
  return 0;
}

int NIC_GetStatistics(StWMDev* dev, StatisticsRecord* record) {
  if (record == nullptr || dev == nullptr) return -1;
  record->fill(0);
  auto& query = scanOps(*dev).queryOid;
  std::vector<uint8_t> data;
  const int count =
      query ? query(*dev, oid::OID_WIMAX_STATISTICS, kStatisticsQueryLength - kOidFieldSize, &data)
            : -1;
  // Only the bytes both reported and present count. A failed query yields length 0.
  const size_t length = count < 0 ? 0 : std::min(static_cast<size_t>(count), data.size());
  // The last counter copied sits at 68..71, so at least 72 bytes are needed.
  if (count < 0 || length < 72) {
    nicScanTrace("NIC_GetStatistics query fail\n");
    return -1;
  }
  // Each 4-byte counter keeps the offset it has in the driver's answer, with no byte-order change.
  for (size_t at : {24, 28, 32, 36, 56, 60, 64, 68}) {
    std::copy_n(data.begin() + at, 4, record->begin() + at);
  }
  return 0;
}

int NIC_GetSubscription(StWMDev* dev, std::vector<uint8_t>* buffer) {
  if (dev == nullptr || buffer == nullptr) {
    nicScanTrace("[NIC_GetSubscription] invalid device handle\n");
    return -1;
  }
  auto& query = scanOps(*dev).queryOid;
  const int count = query ? query(*dev, oid::OID_WIMAX_ENUMERATE_SUBSCRIPTION,
                                  kSubscriptionQueryLength - kOidFieldSize, buffer)
                          : -1;
  if (count < 0) {
    nicScanTrace("[NIC_GetSubscription] query fail [%d]\n", count);
    return -1;
  }
  // Trims the vector to the reported count. The returned size is the smaller of the two, so it may
  // be less than `count` when the query filled fewer bytes.
  if (buffer->size() > static_cast<size_t>(count)) buffer->resize(count);
  return static_cast<int>(buffer->size());
}

}  // namespace wmx::svc
