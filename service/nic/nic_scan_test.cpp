#include "service/nic/nic_scan.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/clock/clock.h"
#include "platform/registry/registry.h"
#include "protocol/hci/items.h"
#include "protocol/oid/bytes.h"
#include "protocol/oid/oid_codes.h"
#include "protocol/oid/records.h"
#include "protocol/oid/requests.h"
#include "service/core/settings.h"
#include "service/core/wmdev.h"
#include "service/nic/nic.h"
#include "service/nic/nic_channel.h"
#include "tests/support/eventually.h"

namespace wmx::svc {
namespace {

using wmx::test::eventually;

namespace oid = protocol::oid;
namespace hci = protocol::hci;

oid::Name name(std::string_view text) {
  oid::Name out{};
  std::copy_n(text.begin(), std::min(text.size(), out.size()), out.begin());
  return out;
}

oid::VisibleNsp visible(uint8_t id, std::string_view text, int cinr, int rssi) {
  oid::VisibleNsp nsp;
  nsp.id = {0, 0, id};
  nsp.name = name(text);
  nsp.cinr = static_cast<uint32_t>(cinr);
  nsp.rssi = static_cast<uint32_t>(rssi);
  return nsp;
}

std::vector<uint8_t> visibleList(std::vector<oid::VisibleNsp> nsps) {
  oid::VisibleSubscription nap;
  nap.home_nsp_id = {0, 0, 1};
  nap.nsps = std::move(nsps);
  std::vector<oid::VisibleSubscription> naps{nap};
  return *oid::encodeVisibleNetworkList(naps);
}

constexpr std::array<uint8_t, 6> kMac = {0x00, 0x1e, 0x31, 0x0a, 0x0b, 0x0c};

// A device with one subscription: home NSP 00:00:01, listing NSP 00:00:02 as "PartnerListed".
// The driver channel and the modem are fakes; everything sent is recorded.
class NicScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dev_ = StWMDev::create(nullptr, clock_);
    dev_->devEnumEntry.devHandle = 7;
    NicHooks hooks;
    hooks.writeHci = [this](std::span<const uint8_t> m) {
      written_.emplace_back(m.begin(), m.end());
      // The modem answers at once: every known item (unasked ones are dropped by the layer).
      for (const auto& [type, value] : items_) NIC_RcvGetInformResult(dev_.get(), type, value);
      return static_cast<int>(m.size() + 4);
    };
    hooks.scan.queryOid = [this](StWMDev&, uint32_t code, size_t capacity,
                                 std::vector<uint8_t>* data) {
      queried_.push_back(code);
      capacities_[code] = capacity;
      auto it = answers_.find(code);
      if (it == answers_.end()) return -1;
      *data = it->second;
      data->resize(std::min(data->size(), capacity));
      return static_cast<int>(data->size());
    };
    hooks.scan.setOid = [this](StWMDev&, uint32_t code, std::span<const uint8_t> data) {
      sets_.emplace_back(code, std::vector<uint8_t>(data.begin(), data.end()));
      return set_result_;
    };
    hooks.scan.connecting = [this](StWMDev&) { return connecting_; };
    hooks.fileVersion = [] { return std::string("2.7.1.9"); };
    NIC_CreateArea(*dev_, hooks);

    oid::DeviceInformation info;
    info.mac = kMac;
    oid::Subscription home;
    home.home_nsp_id = {0, 0, 1};
    home.home_nsp_name = name("Home");
    home.text = name("home-text");
    home.nsps.push_back(oid::ListedNsp{{0, 0, 2}, name("PartnerListed")});
    info.subscriptions.push_back(home);
    dev_->pStDevInform = oid::encodeDeviceInformation(info);

    FSM_InitFsmCore(dev_->fsm(FsmMachine::kScan), S_AUTO);
  }

  void TearDown() override {
    dev_->opened = 0;
    NIC_StopScanThread(dev_.get());
  }

  // Takes what was posted to the Scan machine.
  std::vector<FsmEvent> posted() {
    FsmCore& scan = dev_->fsm(FsmMachine::kScan);
    std::lock_guard lock(scan.queueMutex);
    std::vector<FsmEvent> out(std::make_move_iterator(scan.queue.begin()),
                              std::make_move_iterator(scan.queue.end()));
    scan.queue.clear();
    return out;
  }

  std::vector<std::string> listNames() {
    std::vector<std::string> out;
    for (const NspEntry& e : NIC_NetworkList(dev_.get())) out.push_back(nspName(e));
    return out;
  }

  platform::SimulatedClock clock_;
  std::shared_ptr<StWMDev> dev_;
  std::map<uint32_t, std::vector<uint8_t>> answers_;
  std::map<uint8_t, std::vector<uint8_t>> items_;
  std::vector<uint32_t> queried_;
  std::map<uint32_t, size_t> capacities_;  // the data length each OID was last queried with
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> sets_;
  std::vector<std::vector<uint8_t>> written_;
  int set_result_ = 0;
  bool connecting_ = false;
};

TEST(NicScanConversionTest, ConversionAndCombiningTables) {
  struct Row {
    const char* what;
    int got;
    int want;
  };
  const Row rows[] = {
      {"RSSI -123", NIC_RSSIConvToAPI(-123), 0},
      {"RSSI -128", NIC_RSSIConvToAPI(-128), 0},
      {"RSSI -122", NIC_RSSIConvToAPI(-122), 1},
      {"RSSI -60", NIC_RSSIConvToAPI(-60), 63},
      {"CINR -10", NIC_CINRConvToAPI(-10), 0},
      {"CINR -9", NIC_CINRConvToAPI(-9), 1},
      {"CINR 25", NIC_CINRConvToAPI(25), 35},
      {"Tx -168", NIC_TxPowerConvToAPI(-168), 0},
      {"Tx -167", NIC_TxPowerConvToAPI(-167), 1},
      {"Tx 0", NIC_TxPowerConvToAPI(0), 168},
      {"Tx 100", NIC_TxPowerConvToAPI(100), 12},
      // Combining: new firmware (1.9.1.4 on), then old.
      {"40/40 new", NIC_CombineAntennas(40, 40, false), 43},
      {"40/41 new", NIC_CombineAntennas(40, 41, false), 44},
      {"40/42 new", NIC_CombineAntennas(40, 42, false), 44},
      {"40/43 new", NIC_CombineAntennas(43, 40, false), 45},
      {"40/44 new", NIC_CombineAntennas(40, 44, false), 45},
      {"40/45 new", NIC_CombineAntennas(40, 45, false), 46},
      {"40/46 new", NIC_CombineAntennas(40, 46, false), 47},
      {"40/49 new", NIC_CombineAntennas(40, 49, false), 50},
      {"40/50 new", NIC_CombineAntennas(40, 50, false), 50},
      {"40/40 old", NIC_CombineAntennas(40, 40, true), 43},
      {"40/41 old", NIC_CombineAntennas(40, 41, true), 43},
      {"40/42 old", NIC_CombineAntennas(42, 40, true), 44},
      {"40/43 old", NIC_CombineAntennas(40, 43, true), 44},
      {"40/45 old", NIC_CombineAntennas(40, 45, true), 46},
      {"40/46 old", NIC_CombineAntennas(40, 46, true), 46},
      {"0/0 new", NIC_CombineAntennas(0, 0, false), 3},
      {"255/255 never wraps", NIC_CombineAntennas(255, 255, false), 255},
  };
  for (const Row& row : rows) EXPECT_EQ(row.got, row.want) << row.what;
}

TEST(NicScanParseTest, ChecksEveryCountAndOffset) {
  const std::vector<uint8_t> good = visibleList({visible(1, "A", 0, 0), visible(2, "B", 0, 0)});
  ASSERT_EQ(parseVisibleNetworkList(good, 20).entries.size(), 2u);

  auto with = [&](size_t at, uint32_t value) {
    std::vector<uint8_t> bad = good;
    oid::putU32(bad, at, value);
    return bad;
  };
  struct Row {
    const char* what;
    std::vector<uint8_t> data;
    int error;
  };
  const Row rows[] = {
      {"empty", {}, -1},
      {"count cut short", {1, 0, 0}, -1},
      {"NAP count beyond the data", with(0, 3), -1},
      {"NAP count huge", with(0, 0xFFFFFFFF), -1},
      {"NSP count beyond the data", with(4, 3), -1},
      {"NSP count huge", with(4, 0xFFFFFFFF), -2},
      {"NSP offset beyond the data", with(4 + 263, static_cast<uint32_t>(good.size())), -1},
      {"NSP offset wraps", with(4 + 263, 0xFFFFFFF0), -1},
      {"answer cut inside an NSP", std::vector<uint8_t>(good.begin(), good.end() - 200), -1},
  };
  for (const Row& row : rows) {
    VisibleNetworkParse parsed = parseVisibleNetworkList(row.data, 20);
    EXPECT_EQ(parsed.error, row.error) << row.what;
    EXPECT_TRUE(parsed.entries.empty()) << row.what;
  }
}

TEST_F(NicScanTest, TwentyOneNspsAreRefusedAndTheListEmptied) {
  answers_[oid::OID_WIMAX_ENUMERATE_VISIBLE_NETWORK_LIST] =
      visibleList({visible(1, "Home", 0, 0), visible(3, "Other", 0, 0)});
  ASSERT_EQ(NIC_RefreshVNList(dev_.get()), 2);

  std::vector<oid::VisibleNsp> many;
  for (int i = 0; i < 21; ++i) many.push_back(visible(static_cast<uint8_t>(10 + i), "N", 0, 0));
  answers_[oid::OID_WIMAX_ENUMERATE_VISIBLE_NETWORK_LIST] = visibleList(many);
  EXPECT_EQ(NIC_GetVisibleNetworkList(dev_.get()), -1);
  EXPECT_EQ(NIC_NetworkList(dev_.get()).size(), 2u) << "a failed read alone keeps the list";
  EXPECT_EQ(NIC_RefreshVNList(dev_.get()), -1);
  EXPECT_TRUE(NIC_NetworkList(dev_.get()).empty());

  many.pop_back();
  answers_[oid::OID_WIMAX_ENUMERATE_VISIBLE_NETWORK_LIST] = visibleList(many);
  EXPECT_EQ(NIC_RefreshVNList(dev_.get()), 20);

  // A driver count shorter than the bytes it handed over: only what both cover is read.
  dev_->nic->hooks().scan.queryOid = [](StWMDev&, uint32_t, size_t, std::vector<uint8_t>* data) {
    *data = visibleList({visible(1, "Home", 0, 0)});
    return 100;
  };
  EXPECT_EQ(NIC_RefreshVNList(dev_.get()), -1);
  EXPECT_TRUE(NIC_NetworkList(dev_.get()).empty());
}

TEST_F(NicScanTest, UnknownAndEmptyNamesGetTheHexIdAndLookupsFindEntries) {
  answers_[oid::OID_WIMAX_ENUMERATE_VISIBLE_NETWORK_LIST] = visibleList({
      visible(0xA1, "Unknown", 0, 0),
      visible(0xA2, "UnknownNetwork", 0, 0),
      visible(0xA3, "", 0, 0),
      visible(0xA4, "Unknow", 0, 0),
      visible(0xA5, std::string(128, 'x'), 0, 0),
  });
  ASSERT_EQ(NIC_RefreshVNList(dev_.get()), 5);
  EXPECT_EQ(listNames(), (std::vector<std::string>{"0000a1", "0000a2", "0000a3", "Unknow",
                                                   std::string(128, 'x')}));

  EXPECT_EQ(nspId(*NIC_FindNspInfoByName(dev_.get(), "Unknow")), (NspId{0, 0, 0xA4}));
  EXPECT_EQ(nspName(*NIC_FindNspInfoByID(dev_.get(), {0, 0, 0xA3})), "0000a3");
  EXPECT_FALSE(NIC_FindNspInfoByID(dev_.get(), {0, 0, 0x99}));
  EXPECT_FALSE(NIC_FindNspInfoByName(dev_.get(), "Unknown"));
}

TEST_F(NicScanTest, NetworkTypesFollowTheSubscriptions) {
  NspEntry entry{};
  entry[2] = 1;
  EXPECT_EQ(NIC_GetNetworkType(dev_.get(), entry), 0);
  entry[2] = 2;
  EXPECT_EQ(NIC_GetNetworkType(dev_.get(), entry), 2);
  entry[2] = 3;
  EXPECT_EQ(NIC_GetNetworkType(dev_.get(), entry), 3);
  EXPECT_EQ(NIC_GetNetworkType(nullptr, entry), -1);
  // A damaged information block lists nothing.
  dev_->pStDevInform.resize(600);
  entry[2] = 1;
  EXPECT_EQ(NIC_GetNetworkType(dev_.get(), entry), 3);
}

TEST_F(NicScanTest, WideScanCompleteAttachesTheResultAndRenamesPartners) {
  answers_[oid::OID_WIMAX_ENUMERATE_VISIBLE_NETWORK_LIST] = visibleList({
      visible(1, "HomeNet", -5, -60),
      visible(2, "Roamer", 20, -122),
      visible(3, "Unknown", -10, -123),
  });
  dev_->fsm(FsmMachine::kScan).curState = S_WIDE_SCANNING;
  NIC_IndScanComplete(dev_.get());
  std::vector<FsmEvent> events = posted();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, NS_ScanComplete);
  const std::vector<uint8_t>& r = events[0].data;
  ASSERT_EQ(r.size(), 3 * kWideScanEntrySize);

  struct Want {
    uint8_t id, rssi, cinr, type;
    std::string name;
  };
  const Want want[] = {
      {1, 63, 5, 0, "HomeNet"},
      {2, 1, 30, 2, "PartnerListed"},
      {3, 0, 0, 3, "000003"},
  };
  for (size_t i = 0; i < 3; ++i) {
    const uint8_t* e = r.data() + i * kWideScanEntrySize;
    EXPECT_EQ(e[2], want[i].id);
    EXPECT_EQ(e[3], want[i].rssi) << i;
    EXPECT_EQ(e[4], want[i].cinr) << i;
    EXPECT_EQ(e[5], want[i].type) << i;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e + 6)), want[i].name);
    EXPECT_EQ(e[kWideScanEntrySize - 1], 0) << "the name field ends with a zero";
  }
  EXPECT_EQ(listNames(), (std::vector<std::string>{"HomeNet", "PartnerListed", "000003"}));

  // Outside a wide scan the completion carries nothing and the list is not read.
  queried_.clear();
  dev_->fsm(FsmMachine::kScan).curState = S_AUTO_SCANNING;
  NIC_IndScanComplete(dev_.get());
  events = posted();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].data.empty());
  EXPECT_TRUE(queried_.empty());

  // A wide scan whose list cannot be read completes without data and empties the list.
  answers_.clear();
  dev_->fsm(FsmMachine::kScan).curState = S_WIDE_SCANNING;
  NIC_IndScanComplete(dev_.get());
  events = posted();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].data.empty());
  EXPECT_TRUE(NIC_NetworkList(dev_.get()).empty());
}

TEST_F(NicScanTest, ReqScanSendsOnlyFromIdleAndOtherwiseCompletes) {
  struct Row {
    const char* what;
    int32_t main;
    bool connecting;
    int32_t scan;
    int select_flag;
    int selected;
    int set_result;
    int kind;
    int sent_kind;  // -1: nothing sent, NS_ScanComplete posted
  };
  const Row rows[] = {
      {"subscription scan", M_OPEN_ON, false, S_AUTO, 1, 0, 0, 0, 0},
      {"no profile goes out as kind 1", M_OPEN_ON, false, S_AUTO, 0, 0, 0, 0, 1},
      {"wide scan", M_OPEN_ON, false, S_MANUAL, 0, -1, 0, 2, 2},
      {"radio off", M_OPEN_OFF, false, S_AUTO, 1, 0, 0, 0, -1},
      {"connected", M_CONNECTED, false, S_AUTO, 1, 0, 0, 0, -1},
      {"connect under way", M_OPEN_ON, true, S_MANUAL, 0, -1, 0, 2, -1},
      {"already scanning", M_OPEN_ON, false, S_WIDE_SCANNING, 0, -1, 0, 2, -1},
      {"driver refuses", M_OPEN_ON, false, S_MANUAL, 0, -1, -1, 2, -1},
      {"profile but no subscription", M_OPEN_ON, false, S_AUTO, 1, -1, 0, 0, -1},
      {"subscription out of range", M_OPEN_ON, false, S_AUTO, 1, 1, 0, 0, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    sets_.clear();
    dev_->fsm(FsmMachine::kMain).curState = row.main;
    dev_->fsm(FsmMachine::kScan).curState = row.scan;
    dev_->selectFlag = row.select_flag;
    dev_->nSelSubscription = row.selected;
    connecting_ = row.connecting;
    set_result_ = row.set_result;

    const int result = NIC_ReqScan(dev_.get(), row.kind);
    std::vector<FsmEvent> events = posted();
    if (row.sent_kind < 0) {
      EXPECT_EQ(result, -1);
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].event, NS_ScanComplete);
      EXPECT_TRUE(events[0].data.empty());
      continue;
    }
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(events.empty());
    ASSERT_EQ(sets_.size(), 1u);
    EXPECT_EQ(sets_[0].first, oid::OID_WIMAX_SCAN);
    auto request = oid::decodeScanRequest(sets_[0].second);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->kind, static_cast<uint32_t>(row.sent_kind));
    EXPECT_EQ(request->new_scan, 1);
    const bool carries = std::any_of(request->subscription.begin(), request->subscription.end(),
                                     [](uint8_t b) { return b != 0; });
    EXPECT_EQ(carries, row.sent_kind == 0);
    if (row.sent_kind == 0) {
      EXPECT_EQ(request->subscription[2], 1);  // home NSP ID
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(&request->subscription[3])), "Home");
    }
  }
}

TEST_F(NicScanTest, ScanModePostsOnlyRealChanges) {
  struct Row {
    int32_t state;
    int mode;
    int result;
    int posted;  // -1: nothing
  };
  const Row rows[] = {
      {S_AUTO, 1, 0, AS_ScanModeManual},
      {S_AUTO_SCANNING, 1, 0, AS_ScanModeManual},
      {S_AUTO_SCANNING_STOP_PENDING, 1, 0, AS_ScanModeManual},
      {S_AUTO_SCANNING_CHG_MODE, 1, 0, AS_ScanModeManual},
      {S_AUTO, 0, 0, -1},
      {S_MANUAL, 0, 0, AS_ScanModeAuto},
      {S_WIDE_SCANNING, 0, 0, AS_ScanModeAuto},
      {S_MANUAL, 1, 0, -1},
      {S_MANUAL, 7, 0, -1},
      {S_SUBSCRIPTION_SCANNING, 0, -1, -1},
      {M_OPEN_ON, 0, -1, -1},
  };
  for (const Row& row : rows) {
    dev_->fsm(FsmMachine::kScan).curState = row.state;
    EXPECT_EQ(NIC_SetScanMode(dev_.get(), row.mode), row.result) << row.state << "/" << row.mode;
    std::vector<FsmEvent> events = posted();
    if (row.posted < 0) {
      EXPECT_TRUE(events.empty()) << row.state << "/" << row.mode;
    } else {
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].event, row.posted);
    }
  }
}

TEST_F(NicScanTest, IntervalOfZeroOrLessBecomes3000AlsoFromTheRegistry) {
  EXPECT_EQ(NIC_SetScanInterval(dev_.get(), 0), 0);
  EXPECT_EQ(dev_->scanInterval, 3000);
  NIC_SetScanInterval(dev_.get(), -20);
  EXPECT_EQ(dev_->scanInterval, 3000);
  NIC_SetScanInterval(dev_.get(), 4500);
  EXPECT_EQ(dev_->scanInterval, 4500);

  const std::string dir = ::testing::TempDir() + "nic_scan_reg_" + std::to_string(::getpid());
  std::filesystem::remove_all(dir);
  platform::Registry registry(dir);
  const std::string key = SVC_DevSettingKey(kMac);

  // Missing: the key is created and the interval is 3000.
  EXPECT_EQ(NIC_SetConfigFromReg(dev_.get(), registry), 0);
  EXPECT_EQ(dev_->scanInterval, 3000);
  EXPECT_EQ(registry.openKey(key), platform::ERROR_SUCCESS);

  registry.setDword(key, "ScanInterval", 0);
  dev_->scanInterval = 1;
  NIC_SetConfigFromReg(dev_.get(), registry);
  EXPECT_EQ(dev_->scanInterval, 3000);

  registry.setDword(key, "ScanInterval", 7000);
  NIC_SetConfigFromReg(dev_.get(), registry);
  EXPECT_EQ(dev_->scanInterval, 7000);

  // Without a readable MAC address there is no key to read.
  dev_->pStDevInform.clear();
  EXPECT_EQ(NIC_SetConfigFromReg(dev_.get(), registry), -1);
  EXPECT_EQ(dev_->scanInterval, 3000);
  std::filesystem::remove_all(dir);
}

TEST_F(NicScanTest, TimerPostsStartAutoScanAfterTheIntervalUnlessKilled) {
  dev_->opened = 1;
  ASSERT_EQ(NIC_RunScanThread(dev_.get()), 0);
  EXPECT_EQ(NIC_RunScanThread(dev_.get()), 0) << "a second start is a no-op";
  FsmCore& scan = dev_->fsm(FsmMachine::kScan);

  NIC_SetScanTimer(dev_.get(), 3000);
  EXPECT_EQ(dev_->scanInterval, 3000);
  // The thread has taken the start and now waits on the stop event for the interval (its
  // earlier wait for the start counts as a waiter too, so both must be seen).
  std::shared_ptr<NicScanArea> area = NIC_ScanArea(dev_.get());
  ASSERT_TRUE(eventually([&] { return !area->startEvent.isSet() && clock_.waiterCount() > 0; }));
  clock_.advance(std::chrono::milliseconds(2999));
  EXPECT_EQ(scan.count(), 0);
  clock_.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(eventually([&] { return scan.count() == 1; }));
  EXPECT_EQ(posted()[0].event, MS_StartAutoScan);

  // Killed while armed: the interval is cut short and nothing is posted.
  NIC_SetScanTimer(dev_.get(), 3000);
  NIC_KillScanTimer(dev_.get());
  ASSERT_TRUE(eventually([&] {
    std::shared_ptr<NicScanArea> area = NIC_ScanArea(dev_.get());
    std::lock_guard lock(area->scanMutex);
    return !area->killFlag;
  }));
  clock_.advance(std::chrono::milliseconds(6000));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(scan.count(), 0);

  EXPECT_EQ(NIC_StopScanThread(dev_.get()), -1) << "refused while the device runs";
  dev_->opened = 0;
  EXPECT_EQ(NIC_StopScanThread(dev_.get()), 0);
  EXPECT_FALSE(dev_->scanThread.running);
  EXPECT_FALSE(dev_->scanThread.thread.joinable());

  // It starts again for the next opening.
  dev_->opened = 1;
  ASSERT_EQ(NIC_RunScanThread(dev_.get()), 0);
  dev_->opened = 0;
  EXPECT_EQ(NIC_StopScanThread(dev_.get()), 0);

  // The stop that ended the last opening's thread does not cut the next one's first interval
  // short: the first automatic scan still comes after the whole interval.
  dev_->opened = 1;
  ASSERT_EQ(NIC_RunScanThread(dev_.get()), 0);
  NIC_SetScanTimer(dev_.get(), 3000);
  ASSERT_TRUE(eventually([&] { return !area->startEvent.isSet() && clock_.waiterCount() > 0; }));
  clock_.advance(std::chrono::milliseconds(2999));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(scan.count(), 0);
  clock_.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(eventually([&] { return scan.count() == 1; }));
  dev_->opened = 0;
  EXPECT_EQ(NIC_StopScanThread(dev_.get()), 0);
}

TEST_F(NicScanTest, GettersCheckBuffersAndSlotLengths) {
  items_[hci::kItemFirmwareVersion] = {1, 9, 1, 4};
  items_[hci::kItemBootloaderVersion] = {2, 0, 0, 1};
  items_[hci::kItemNspRealm] = std::vector<uint8_t>(128, 'r');
  items_[hci::kItemBsVendor] = {1, 2};  // wrong length
  items_[hci::kItemPullServerPort] = {'8', '0', '8', '0'};

  std::array<uint8_t, 8> fwbl{};
  EXPECT_EQ(NIC_GetFWBLVersion(dev_.get(), fwbl), 0);
  EXPECT_EQ(fwbl, (std::array<uint8_t, 8>{1, 9, 1, 4, 2, 0, 0, 1}));

  // A 4-byte buffer gets the firmware version and nothing behind it.
  std::array<uint8_t, 6> small{};
  EXPECT_EQ(NIC_GetFWBLVersion(dev_.get(), std::span<uint8_t>(small).first(4)), 0);
  EXPECT_EQ(small, (std::array<uint8_t, 6>{1, 9, 1, 4, 0, 0}));

  // Too small: refused before the modem is asked.
  written_.clear();
  std::array<uint8_t, 129> realm_small{};
  EXPECT_EQ(NIC_GetRealmInfo(dev_.get(), realm_small), -1);
  EXPECT_EQ(NIC_GetFWBLVersion(dev_.get(), std::span<uint8_t>(fwbl).first(3)), -1);
  EXPECT_EQ(NIC_GetPullServerAddress(dev_.get(), realm_small), -1);
  EXPECT_TRUE(written_.empty());

  std::array<uint8_t, 130> realm;
  realm.fill(0xEE);
  EXPECT_EQ(NIC_GetRealmInfo(dev_.get(), realm), 0);
  EXPECT_EQ(realm[127], 'r');
  EXPECT_EQ(realm[128], 0);

  // A value of the wrong length is skipped; the getter still succeeds.
  std::array<uint8_t, 1> vendor{0x55};
  EXPECT_EQ(NIC_GetBSVendor(dev_.get(), vendor), 0);
  EXPECT_EQ(vendor[0], 0x55);

  std::array<uint8_t, 8> port{};
  EXPECT_EQ(NIC_GetPullServerPortNum(dev_.get(), port), 0);
  EXPECT_EQ(std::string(port.begin(), port.begin() + 4), "8080");
}

TEST_F(NicScanTest, RFInformConvertsCombinesAndKeepsHostOrder) {
  items_ = {
      {0x6C, {3}},
      {0x74, {0, 0, 1, 2}},
      {0x75, {0, 0, 0, 9}},
      {0x6D, {4}},
      {0x6E, {5}},
      {0x6F, {6}},
      {0x7C, {1, 2}},
      {0x7D, {0, 3}},
      {0x7E, {0, 4}},
      {0x70, {0, 5}},
      {0x61, {30}},
      {0x72, {36}},
      {0x60, {0xC4}},
      {0x71, {0xC4}},
      {0x6B, {0, 7}},
      {0x73, {1}},
      {0x6A, {20}},
      {0x7A, {0x80}},
      {0x76, {8}},
      {0x77, {9}},
      {0x78, {10}},
      {0x79, {11, 12}},
      {0x7F, {0xAA, 0x26, 0x25, 0xA0}},
  };
  dev_->nicChannel = std::make_shared<NicChannelArea>(clock_);
  dev_->connInfo.handover({0xB5, 0, 0, 0, 0, 1});
  dev_->oldBootLoader = 0;
  RFInformRecord rf;
  rf.fill(0xEE);
  ASSERT_EQ(NIC_GetRFInform(dev_.get(), &rf), 0);
  auto u16 = [&](size_t at) { return static_cast<int>(rf[at] | (rf[at + 1] << 8)); };
  auto u32 = [&](size_t at) {
    return static_cast<uint32_t>(rf[at] | (rf[at + 1] << 8) | (rf[at + 2] << 16) |
                                 (rf[at + 3] << 24));
  };
  EXPECT_EQ(u32(0), 0x102u);
  EXPECT_EQ(u32(4), 9u);
  EXPECT_EQ(rf[8], 0xB5);
  EXPECT_EQ(rf[14], 3);
  EXPECT_EQ(rf[15], 4);
  EXPECT_EQ(u16(18), 0x102);
  EXPECT_EQ(u16(24), 5);
  EXPECT_EQ(rf[26], 40);  // CINR 30 + 10
  EXPECT_EQ(rf[27], 46);  // CINR 36 + 10
  EXPECT_EQ(rf[28], 63);  // RSSI -60 + 123
  EXPECT_EQ(rf[29], 63);
  EXPECT_EQ(u16(30), 7);
  EXPECT_EQ(rf[33], 188);  // tx 20 - 88, low byte
  EXPECT_EQ(rf[34], 40);   // tx -128: low byte of -216
  EXPECT_EQ(rf[38], 0) << "a wrong-length DIUC is skipped";
  EXPECT_EQ(u32(40), 0x2625A0u);
  EXPECT_EQ(rf[44], 47) << "40/46 combined, new firmware";
  EXPECT_EQ(rf[45], 66);

  dev_->oldBootLoader = 1;
  ASSERT_EQ(NIC_GetRFInform(dev_.get(), &rf), 0);
  EXPECT_EQ(rf[44], 46) << "40/46 combined, old firmware";
}

TEST_F(NicScanTest, DeviceInformationStatisticsAndSubscriptions) {
  items_[hci::kItemReleaseNumber] = {0, 0, 0, 3};
  items_[hci::kItemFirmwareVersion] = {1, 9, 1, 4};
  items_[hci::kItemPhyRevision] = {0, 0, 0, 2};
  std::vector<uint8_t> version(252, 0);
  for (size_t i = 0; i < 40; ++i) version[i] = static_cast<uint8_t>('a' + i % 26);
  answers_[oid::OID_GEN_VENDOR_DRIVER_VERSION] = version;

  DeviceInformationRecord record;
  ASSERT_EQ(NIC_GetDeviceInformation(dev_.get(), &record), 0);
  for (size_t at : {4, 36, 68}) EXPECT_EQ(record[at + 3], 2) << at;
  EXPECT_EQ(record[103], 3);
  EXPECT_EQ(record[105], 9);
  EXPECT_EQ(record[132], 'a');
  EXPECT_EQ(record[163], 'a' + 31 % 26);
  EXPECT_EQ(record[164 + 0], 2);
  EXPECT_EQ(record[164 + 2], 7);
  EXPECT_EQ(record[164 + 4], 1);
  EXPECT_EQ(record[164 + 6], 9);

  answers_.erase(oid::OID_GEN_VENDOR_DRIVER_VERSION);
  EXPECT_EQ(NIC_GetDeviceInformation(dev_.get(), &record), -1);

  std::vector<uint8_t> stats(152, 0);
  for (size_t i = 0; i < stats.size(); ++i) stats[i] = static_cast<uint8_t>(i);
  answers_[oid::OID_WIMAX_STATISTICS] = stats;
  StatisticsRecord s;
  ASSERT_EQ(NIC_GetStatistics(dev_.get(), &s), 0);
  for (size_t at : {24, 28, 32, 36, 56, 60, 64, 68}) EXPECT_EQ(s[at + 1], at + 1) << at;
  EXPECT_EQ(s[40], 0) << "only the eight counters are copied";
  answers_[oid::OID_WIMAX_STATISTICS].resize(60);
  EXPECT_EQ(NIC_GetStatistics(dev_.get(), &s), -1) << "a short answer is refused";

  answers_[oid::OID_WIMAX_ENUMERATE_SUBSCRIPTION] = {1, 2, 3};
  std::vector<uint8_t> subscriptions;
  EXPECT_EQ(NIC_GetSubscription(dev_.get(), &subscriptions), 3);
  answers_.clear();
  EXPECT_EQ(NIC_GetSubscription(dev_.get(), &subscriptions), -1);
}

// Each query asks the driver for the length its OID is documented with, the 4-byte OID field
// included.
TEST_F(NicScanTest, QueriesAskForTheDocumentedLengths) {
  items_[hci::kItemReleaseNumber] = {0, 0, 0, 3};
  items_[hci::kItemFirmwareVersion] = {1, 9, 1, 4};
  items_[hci::kItemPhyRevision] = {0, 0, 0, 2};
  answers_[oid::OID_GEN_VENDOR_DRIVER_VERSION] = std::vector<uint8_t>(248, 1);
  answers_[oid::OID_WIMAX_STATISTICS] = std::vector<uint8_t>(152, 0);
  answers_[oid::OID_WIMAX_ENUMERATE_SUBSCRIPTION] = {1, 2, 3};
  answers_[oid::OID_WIMAX_ENUMERATE_VISIBLE_NETWORK_LIST] = visibleList({visible(1, "H", 0, 0)});
  DeviceInformationRecord record;
  StatisticsRecord stats;
  std::vector<uint8_t> subscriptions;
  ASSERT_EQ(NIC_GetDeviceInformation(dev_.get(), &record), 0);
  ASSERT_EQ(NIC_GetStatistics(dev_.get(), &stats), 0);
  ASSERT_EQ(NIC_GetSubscription(dev_.get(), &subscriptions), 3);
  ASSERT_EQ(NIC_GetVisibleNetworkList(dev_.get()), 1);
  const struct {
    uint32_t oid;
    size_t length;
  } rows[] = {
      {oid::OID_GEN_VENDOR_DRIVER_VERSION, 252},
      {oid::OID_WIMAX_STATISTICS, 156},
      {oid::OID_WIMAX_ENUMERATE_SUBSCRIPTION, 8188},
      {oid::OID_WIMAX_ENUMERATE_VISIBLE_NETWORK_LIST, 8188},
  };
  for (const auto& row : rows) {
    ASSERT_TRUE(capacities_.contains(row.oid)) << std::hex << row.oid;
    EXPECT_EQ(capacities_[row.oid] + 4, row.length) << std::hex << row.oid;
  }
}

}  // namespace
}  // namespace wmx::svc
