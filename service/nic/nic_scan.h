#pragma once

// Network search: the visible-network list of a device, scan requests, the scan mode, the
// auto-scan timer thread, the signal conversions, and the information getters that read the
// modem's versions, radio figures and statistics.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/sync/event.h"
#include "protocol/ipc/ipc_items.h"
#include "protocol/oid/requests.h"

namespace wmx::platform {
class Registry;
}  // namespace wmx::platform

namespace wmx::svc {

struct StWMDev;

// ----- Records -----------------------------------------------------------------------------

// The size of one NSP entry of the visible-network list, in the driver's answer and ours.
inline constexpr size_t kNspEntrySize = 147;
// How many NSP entries a device's network list holds.
inline constexpr size_t kNetworkListCapacity = 20;
// The size of one wide-scan result entry (the layout of the scan-result indication).
inline constexpr size_t kWideScanEntrySize = protocol::ipc::kScanResultEntrySize;
// The lengths of the driver queries, the 4-byte OID field included: the data asked for is 4
// bytes less.
inline constexpr size_t kOidFieldSize = 4;
inline constexpr size_t kVisibleNetworkQueryLength = 8188;
inline constexpr size_t kSubscriptionQueryLength = 8188;
inline constexpr size_t kDriverVersionQueryLength = 252;
inline constexpr size_t kStatisticsQueryLength = 156;
// How long the scan thread waits for its start event before it looks at the device again.
inline constexpr std::chrono::milliseconds kScanStartWait{5000};
// The scan interval used when none (or one of 0 or less) is given.
inline constexpr int kScanIntervalDefaultMs = 3000;
// The firmware version, as one big-endian number, from which the finer antenna combining holds.
inline constexpr uint32_t kNewCombiningFirmware = 0x01090104;

// NspEntry
//
// One 147-byte NSP entry: ID (3), name (128, not necessarily terminated), CINR (4; low byte
// signed), RSSI (4; low byte signed), 8 bytes of the driver's copied unread.
using NspEntry = std::array<uint8_t, kNspEntrySize>;
using NspId = std::array<uint8_t, 3>;

// nspId(), nspName(), nspRawCinr(), nspRawRssi()
//
// The fields of an entry. The name stops at its first zero and never reads past its 128 bytes.
NspId nspId(const NspEntry& entry);
std::string nspName(const NspEntry& entry);
int nspRawCinr(const NspEntry& entry);
int nspRawRssi(const NspEntry& entry);

// setNspName()
//
// Writes `name` into the entry's 128-byte name field, zero-filled; a longer name is cut to 127
// bytes so the field always ends with a zero.
void setNspName(NspEntry& entry, std::string_view name);

// VisibleNetworkParse
//
// The outcome of reading a visible-network answer: the entries in order, or an error text.
struct VisibleNetworkParse {
  std::vector<NspEntry> entries;
  // -1 for a malformed answer, -2 when it lists more NSPs than `capacity`.
  int error = 0;
  // The number of NSPs the answer counts (valid for error -2 too).
  uint64_t total = 0;
};

// parseVisibleNetworkList()
//
// Reads the data of an OID_WIMAX_ENUMERATE_VISIBLE_NETWORK_LIST answer: the NAP count, each
// NAP's NSP count and NSP offset (from the start of the data), and the 147-byte NSP entries,
// with every count and offset checked against the data. A name that is empty or begins with
// "Unknown" is replaced by the ID in six lower-case hex digits. Refuses (error -2) an answer
// whose NSPs would not fit in `capacity` entries.
VisibleNetworkParse parseVisibleNetworkList(std::span<const uint8_t> data, size_t capacity);

// ----- The device's search area ----------------------------------------------------------

// NicScanArea
//
// The network-search state of one device: the network list with its own lock, and the auto-scan
// timer (its two auto-reset events, and the mutex of its kill flag). The scan-pending flag and
// the connecting flag live in the driver channel's area.
struct NicScanArea {
  explicit NicScanArea(platform::Clock& clock);

  // The network list, guarded by listMutex. Never holds more than `capacity` entries.
  std::mutex listMutex;
  size_t capacity = kNetworkListCapacity;
  std::vector<NspEntry> list;

  // The timer's mutex.
  std::mutex scanMutex;
  // Set by NIC_KillScanTimer; the timer then expires without effect. Guarded by scanMutex.
  bool killFlag = false;

  // Auto-reset; NIC_SetScanTimer arms the timer with `startEvent`, NIC_KillScanTimer cuts the
  // running interval short with `stopEvent`.
  platform::Event startEvent;
  platform::Event stopEvent;
};

// NIC_ScanArea()
//
// The device's search area, created on first use. nullptr without a device or a modem-control
// area.
std::shared_ptr<NicScanArea> NIC_ScanArea(StWMDev* dev);

// What network search needs of the driver channel is NicScanOps (nic.h), part of the device's
// modem-control hooks.

// ----- The network list ------------------------------------------------------------------

// NIC_GetVisibleNetworkList()
//
// Queries the driver's visible-network list and replaces the device's list with it. Returns the
// entry count, or -1 when the query fails or the answer is malformed or too long (the list is
// then left as it was).
int NIC_GetVisibleNetworkList(StWMDev* dev);

// NIC_RefreshVNList()
//
// As NIC_GetVisibleNetworkList, but a failure empties the list.
int NIC_RefreshVNList(StWMDev* dev);

// NIC_NetworkList()
//
// A copy of the device's network list, taken under its lock.
std::vector<NspEntry> NIC_NetworkList(StWMDev* dev);

// NIC_FindNspInfoByID(), NIC_FindNspInfoByName()
//
// A copy of the first list entry with that ID, or whose name equals `name`; std::nullopt when
// there is none.
std::optional<NspEntry> NIC_FindNspInfoByID(StWMDev* dev, const NspId& id);
std::optional<NspEntry> NIC_FindNspInfoByName(StWMDev* dev, std::string_view name);

// NIC_GetNetworkType()
//
// 0 when the entry's ID is a subscription's home NSP ID, 2 when a subscription lists it, 3
// otherwise; -1 without a device.
int NIC_GetNetworkType(StWMDev* dev, const NspEntry& entry);

// NIC_BuildWideScanResult()
//
// The wide-scan result of the current list, one 134-byte entry per NSP in list order: ID, RSSI
// and CINR as API values, the network type and the name (always terminated). An NSP that a
// subscription lists (type 2) is renamed, in the list too, to the name under which the
// subscription lists it.
std::vector<uint8_t> NIC_BuildWideScanResult(StWMDev* dev);

// ----- Scanning --------------------------------------------------------------------------

// Scan kinds of OID_WIMAX_SCAN.
using protocol::oid::kScanKindNoProfile;
using protocol::oid::kScanKindSubscription;
using protocol::oid::kScanKindWide;

// NIC_Scan()
//
// Sets OID_WIMAX_SCAN for a new scan of `kind`; kind 0 carries the selected subscription and is
// refused when none is selected. Marks the scan pending. Returns 0 or -1.
int NIC_Scan(StWMDev* dev, int kind);

// NIC_ReqScan()
//
// Starts a scan of `kind` when the device is open with its radio on, no connect is under way
// and the Scan machine is idle (S_AUTO or S_MANUAL); a subscription scan without a profile goes
// out as kind 1. When the scan cannot be started, posts NS_ScanComplete without data so that
// the Scan machine never waits for it. Returns 0, or -1 when no scan was started.
int NIC_ReqScan(StWMDev* dev, int kind);

// NIC_IndScanComplete()
//
// The driver's scan-complete indication: clears the scan-pending flag; during a wide scan
// refreshes the list and attaches the wide-scan result; posts NS_ScanComplete. Runs on the
// indication thread.
void NIC_IndScanComplete(StWMDev* dev);

// NIC_SetScanMode()
//
// A client's scan mode (0 automatic, 1 manual): posts AS_ScanModeManual or AS_ScanModeAuto when
// the mode changes the machine's mode, nothing otherwise. -1 (nothing posted) while the Scan
// machine is in S_SUBSCRIPTION_SCANNING or an unknown state, else 0.
int NIC_SetScanMode(StWMDev* dev, int mode);

// NIC_SetScanInterval()
//
// Stores the scan interval; 0 or less stores 3000 ms.
int NIC_SetScanInterval(StWMDev* dev, int32_t milliseconds);

// NIC_SetConfigFromReg()
//
// Reads the scan interval from the DWORD "ScanInterval" of the device's Setting key (created
// when missing); 3000 ms when the value is absent. Returns 0, or -1 when the device's MAC
// address is unknown (the interval is then 3000 ms).
int NIC_SetConfigFromReg(StWMDev* dev, platform::Registry& registry);
int NIC_SetConfigFromReg(StWMDev* dev);

// NIC_SetScanTimer()
//
// Stores `milliseconds` as the scan interval and arms the timer: after the interval the scan
// thread posts MS_StartAutoScan unless NIC_KillScanTimer came first.
int NIC_SetScanTimer(StWMDev* dev, int32_t milliseconds);

// NIC_KillScanTimer()
//
// Disarms the timer.
int NIC_KillScanTimer(StWMDev* dev);

// NIC_RunScanThread()
//
// Starts the device's scan thread unless it runs. 0, or -1 when it could not be started.
int NIC_RunScanThread(StWMDev* dev);

// NIC_WakeScanThread()
//
// Signals both timer events so that the scan thread looks at the device state at once (used
// when the device is stopped).
void NIC_WakeScanThread(StWMDev* dev);

// NIC_StopScanThread()
//
// For a device that is off or stopped (`nIsOn` or `opened` 0): wakes the scan thread and joins
// it. -1 (nothing done) while the device still runs.
int NIC_StopScanThread(StWMDev* dev);

// NIC_ScanThread()
//
// The scan thread's body.
void NIC_ScanThread(StWMDev* dev);

// ----- Signal figures --------------------------------------------------------------------

// NIC_RSSIConvToAPI(), NIC_CINRConvToAPI(), NIC_TxPowerConvToAPI()
//
// The modem's raw signed figures as the API's unsigned values.
uint8_t NIC_RSSIConvToAPI(int raw);
uint8_t NIC_CINRConvToAPI(int raw);
uint8_t NIC_TxPowerConvToAPI(int raw);

// NIC_CombineAntennas()
//
// Two antennas' API values combined into one; `oldFirmware` selects the coarser steps of
// firmware before 1.9.1.4.
uint8_t NIC_CombineAntennas(uint8_t a, uint8_t b, bool oldFirmware);

// ----- Information getters ---------------------------------------------------------------

// Each asks the modem with one information exchange (at most 4000 ms) and returns 0, or -1 when
// the buffer is too small (nothing asked) or the exchange fails. A value of the wrong length is
// traced and skipped.

// NIC_GetFWBLVersion()
//
// Firmware version at 0 and boot-loader version at 4 (4 bytes each); `buffer` holds at least 4.
int NIC_GetFWBLVersion(StWMDev* dev, std::span<uint8_t> buffer);
int NIC_GetFwVersion(StWMDev* dev, std::span<uint8_t> buffer);
int NIC_GetBootloaderVersion(StWMDev* dev, std::span<uint8_t> buffer);
int NIC_GetOMADMTreeVersion(StWMDev* dev, std::span<uint8_t> buffer);
// At least 1024 bytes; the address is copied as received.
int NIC_GetPullServerAddress(StWMDev* dev, std::span<uint8_t> buffer);
// At least 8 bytes.
int NIC_GetPullServerPortNum(StWMDev* dev, std::span<uint8_t> buffer);
// At least 130 bytes; at most 129 bytes of realm, then a zero.
int NIC_GetRealmInfo(StWMDev* dev, std::span<uint8_t> buffer);
// At least 1 byte.
int NIC_GetBSVendor(StWMDev* dev, std::span<uint8_t> buffer);

// The device information record for clients.
inline constexpr size_t kDeviceInformationRecordSize = 208;
using DeviceInformationRecord = std::array<uint8_t, kDeviceInformationRecordSize>;

// NIC_GetDeviceInformation()
//
// PHY revision at 4, 36 and 68, release number at 100, firmware revision at 104 (the modem's
// bytes), the first 32 bytes of the driver's vendor version at 132, the service's file version
// as four 16-bit numbers at 164. -1 when the exchange or the driver query fails.
int NIC_GetDeviceInformation(StWMDev* dev, DeviceInformationRecord* record);

// The RF information record.
inline constexpr size_t kRFInformRecordSize = 46;
using RFInformRecord = std::array<uint8_t, kRFInformRecordSize>;

// NIC_GetRFInform()
//
// Counters, permutation bases, preambles, handover figures, per-antenna CINR and RSSI (API
// values), PER, power figures (API values), burst profiles, centre frequency and the combined
// CINR and RSSI, in host byte order.
int NIC_GetRFInform(StWMDev* dev, RFInformRecord* record);

// The statistics record for clients: the driver's eight counters at their own offsets.
inline constexpr size_t kStatisticsRecordSize = 152;
using StatisticsRecord = std::array<uint8_t, kStatisticsRecordSize>;

// NIC_GetStatistics()
//
// Queries OID_WIMAX_STATISTICS and copies its eight counters. -1 when the query fails or the
// answer is short.
int NIC_GetStatistics(StWMDev* dev, StatisticsRecord* record);

// NIC_GetSubscription()
//
// Queries OID_WIMAX_ENUMERATE_SUBSCRIPTION into `buffer`. Returns the data length or -1.
int NIC_GetSubscription(StWMDev* dev, std::vector<uint8_t>* buffer);

}  // namespace wmx::svc
