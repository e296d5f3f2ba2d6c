/*
 * Tests the connect request, its refusals, the watchdogs, the reports, the link status and the
 * subscription items against a device whose driver and modem are fakes. The fixture's hooks record
 * every set OID together with the connecting flag at that moment. Information requests are
 * answered at once from `items_`, and a SimulatedClock drives the watchdogs' waits. Table tests
 * call TearDown and SetUp for each case, so every case starts on a fresh device with no thread
 * left over. Events posted to the Conn machine are read by draining its queue.
 */
#include "service/nic/nic_connect.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock/clock.h"
#include "protocol/hci/items.h"
#include "protocol/ipc/ipc_message.h"
#include "protocol/oid/bytes.h"
#include "protocol/oid/oid_codes.h"
#include "protocol/oid/records.h"
#include "protocol/oid/requests.h"
#include "service/core/wmdev.h"
#include "service/nic/nic.h"
#include "service/nic/nic_channel.h"
#include "service/nic/nic_scan.h"
#include "tests/support/eventually.h"

namespace wmx::svc {
namespace {

using std::chrono::milliseconds;
using wmx::test::eventually;

namespace oid = protocol::oid;
namespace ipc = protocol::ipc;
using Bytes = std::vector<uint8_t>;

// The string's bytes without a terminator.
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// An NSP with ID 00:00:`id`; negative CINR and RSSI are stored as their 32-bit two's-complement
// values.
oid::VisibleNsp visible(uint8_t id, std::string_view name, int cinr, int rssi) {
  oid::VisibleNsp nsp;
  nsp.id = {0, 0, id};
  nsp.name = oid::textField<128>(name);
  nsp.cinr = static_cast<uint32_t>(cinr);
  nsp.rssi = static_cast<uint32_t>(rssi);
  return nsp;
}

// A device with two subscriptions (home NSPs 00:00:01 "Home" and 00:00:05 "Fifth"; the first
// lists 00:00:02 and is activated) and the networks 00:00:01 "Home" and 00:00:02 "Partner" on
// the air. The driver channel is a fake that records every set; the modem answers information
// requests from `items_`.
class NicConnectTest : public ::testing::Test {
 public:
  // Every recorder is reset because the table tests call SetUp again for each case.
  void SetUp() override {
    sets_.clear();
    items_.clear();
    relayed_.clear();
    set_result_ = 0;
    connecting_at_set_ = -1;
    eap_inits_ = 0;
    dev_ = StWMDev::create(nullptr, clock_);
    dev_->devEnumEntry.devHandle = 3;
    NicHooks hooks;
    // Each write answers with every item in `items_` before it returns, so an exchange is filled
    // by the time the write comes back.
    hooks.writeHci = [this](std::span<const uint8_t> m) {
      for (const auto& [type, value] : items_) NIC_RcvGetInformResult(dev_.get(), type, value);
      return static_cast<int>(m.size() + 4);
    };
    // Only the visible-network-list query succeeds, and it reports one subscription with the
    // networks Home and Partner.
    hooks.scan.queryOid = [this](StWMDev&, uint32_t code, size_t, Bytes* data) {
      if (code != oid::OID_WIMAX_ENUMERATE_VISIBLE_NETWORK_LIST) return -1;
      oid::VisibleSubscription nap;
      nap.nsps = {visible(1, "Home", 20, -50), visible(2, "Partner", -3, -80)};
      *data = *oid::encodeVisibleNetworkList(std::vector<oid::VisibleSubscription>{nap});
      return static_cast<int>(data->size());
    };
    hooks.scan.setOid = [this](StWMDev&, uint32_t code, std::span<const uint8_t> data) {
      std::lock_guard guard(mutex_);
      // The whole OID buffer as the driver receives it: the OID field, then the data.
      Bytes buffer(4);
      oid::putU32(buffer, 0, code);
      buffer.insert(buffer.end(), data.begin(), data.end());
      sets_.push_back(buffer);
      // A snapshot of the connecting flag as the driver receives the request.
      connecting_at_set_ = dev_->nicChannel->nIsConnecting.load();
      return set_result_;
    };
    hooks.openCount = [] { return 1; };
    hooks.relayToClients = [this](std::span<const uint8_t> m) {
      relayed_.emplace_back(m.begin(), m.end());
    };
    hooks.eapInitParameter = [this] { eap_inits_++; };
    NIC_CreateArea(*dev_, hooks);
    // A fresh channel on the simulated clock, so the watchdogs wait on time the test controls.
    dev_->nicChannel = std::make_shared<NicChannelArea>(clock_);

    oid::DeviceInformation info;
    info.mac = {0x00, 0x1e, 0x31, 0x00, 0x00, 0x07};
    oid::Subscription home;
    home.home_nsp_id = {0, 0, 1};
    home.home_nsp_name = oid::textField<128>("Home");
    home.text = oid::textField<128>("home-text");
    home.flags = {1, 0, 0, 0, 0, 1};
    home.nsps.push_back({{0, 0, 2}, oid::textField<128>("000002")});
    oid::Subscription fifth;
    fifth.home_nsp_id = {0, 0, 5};
    fifth.home_nsp_name = oid::textField<128>("Fifth");
    fifth.text = oid::textField<128>("fifth-text");
    info.subscriptions = {home, fifth};
    dev_->pStDevInform = oid::encodeDeviceInformation(info);
    // The refresh must find both networks, otherwise no connect by name could succeed.
    ASSERT_EQ(NIC_RefreshVNList(dev_.get()), 2);

    for (FsmMachine m : {FsmMachine::kConn, FsmMachine::kScan}) {
      FSM_InitFsmCore(dev_->fsm(m), m == FsmMachine::kConn ? C_INIT : S_AUTO);
    }
    // Marks the device open, because a watchdog posts nothing on a closed device.
    dev_->opened = 1;
  }

  void TearDown() override {
    // The stop wakes any waiting watchdog, so the joins below return without the clock moving.
    NIC_StopConnectWatchdogs(*dev_);
    for (WorkerThread* w : {&dev_->dsxStartWaitThread, &dev_->connCompleteWaitThread}) {
      if (w->thread.joinable()) w->thread.join();
    }
  }

  // Drains the queue, so each call returns only the events posted since the previous call.
  std::vector<int32_t> connPosted() {
    FsmCore& conn = dev_->fsm(FsmMachine::kConn);
    std::lock_guard lock(conn.queueMutex);
    std::vector<int32_t> out;
    for (const FsmEvent& e : conn.queue) out.push_back(e.event);
    conn.queue.clear();
    return out;
  }

  std::vector<Bytes> sets() {
    std::lock_guard guard(mutex_);
    return sets_;
  }

  // Delivers the report the way the driver would, through the NIC's dispatcher.
  void indicate(uint32_t status, Bytes data) {
    NicIndication indication{status, static_cast<uint32_t>(data.size()), data};
    NIC_DispatchIndication(*dev_, indication);
  }

  platform::SimulatedClock clock_;
  std::shared_ptr<StWMDev> dev_;
  std::mutex mutex_;
  std::vector<Bytes> sets_;
  std::map<uint8_t, Bytes> items_;
  std::vector<Bytes> relayed_;
  int set_result_ = 0;
  int connecting_at_set_ = -1;
  int eap_inits_ = 0;
};

// The 399 bytes of OID_WIMAX_CONNECT: zero but for `patches` (offset, bytes).
Bytes connectOid(std::vector<std::pair<size_t, Bytes>> patches) {
  Bytes out(399, 0);
  oid::putU32(out, 0, oid::OID_WIMAX_CONNECT);
  for (const auto& [at, bytes] : patches) std::copy(bytes.begin(), bytes.end(), out.begin() + at);
  return out;
}

TEST_F(NicConnectTest, ConnectRequestsAndTheirRefusals) {
  struct Case {
    const char* name;
    std::function<void(NicConnectTest&)> before;
    std::string nsp;
    uint32_t subscription;
    int result;
    Bytes oid;    // what the driver receives (none when refused)
    Bytes items;  // what the driver sends the modem: items 0xD2, 0xD4, 0xD6
  };
  const Bytes kPartner = {0, 0, 2};
  const Bytes kSubscription = {0, 0, 1};
  // The request with subscription 1's fields and the Partner network; `id` is the home NSP ID
  // field or a marker in its place.
  auto home = [&](Bytes id) {
    return connectOid({{4, id},
                       {7, text("Home")},
                       {135, text("home-text")},
                       {263, kPartner},
                       {266, text("Partner")}});
  };
  // The items as lengths and values: three ID bytes, then "home-text" with its terminator (10
  // bytes), then Partner's three ID bytes.
  auto items = [&](Bytes id) {
    Bytes out = {0xD2, 3};
    out.insert(out.end(), id.begin(), id.end());
    out.insert(out.end(), {0xD4, 10});
    Bytes t = text("home-text");
    out.insert(out.end(), t.begin(), t.end());
    out.insert(out.end(), {0, 0xD6, 3, 0, 0, 2});
    return out;
  };
  // Puts the Scan machine in `state` with `previous` as its prior state, the two values
  // NIC_Connect checks.
  auto scanIn = [](int32_t state, int32_t previous) {
    return [state, previous](NicConnectTest& t) {
      t.dev_->fsm(FsmMachine::kScan).curState = state;
      t.dev_->fsm(FsmMachine::kScan).prevState = previous;
    };
  };
  const std::vector<Case> cases = {
      {"without a subscription: three zero bytes and no 0xD4",
       nullptr,
       "Partner",
       0,
       0,
       connectOid({{263, kPartner}, {266, text("Partner")}}),
       {0xD2, 3, 0, 0, 0, 0xD6, 3, 0, 0, 2}},
      {"subscription 1", nullptr, "Partner", 1, 0, home(kSubscription), items(kSubscription)},
      {"only the low byte of the number counts", nullptr, "Partner", 0x7F01, 0, home(kSubscription),
       items(kSubscription)},
      {"during a wide scan", scanIn(S_WIDE_SCANNING, S_AUTO), "Partner", 1, 0,
       home({0xFF, 0xFF, 0xFD}), items({0xFF, 0xFF, 0xFD})},
      {"manual mode right after a wide scan", scanIn(S_MANUAL, S_WIDE_SCANNING), "Partner", 1, 0,
       home({0xFF, 0xFF, 0xFD}), items({0xFF, 0xFF, 0xFD})},
      {"manual mode after anything else", scanIn(S_MANUAL, S_AUTO), "Partner", 1, 0,
       home(kSubscription), items(kSubscription)},
      {"service-flow mode 1", [](NicConnectTest& t) { t.dev_->nic->setSfMode(1); }, "Partner", 1, 0,
       home({0xFF, 0xFF, 0xFE}), items({0xFF, 0xFF, 0xFE})},
      {"service-flow mode 1 before a wide scan",
       [&](NicConnectTest& t) {
         t.dev_->nic->setSfMode(1);
         scanIn(S_WIDE_SCANNING, S_AUTO)(t);
       },
       "Partner", 1, 0, home({0xFF, 0xFF, 0xFE}), items({0xFF, 0xFF, 0xFE})},
      {"an NSP not in the network list", nullptr, "Elsewhere", 1, -1, {}, {}},
      {"an empty name without a subscription", nullptr, "", 0, -1, {}, {}},
      {"a DHCP procedure still running",
       [](NicConnectTest& t) { t.dev_->dhcpThreadRunning = 1; },
       "Partner",
       0,
       -1,
       {},
       {}},
      {"a subscription number past the table", nullptr, "Partner", 3, -1, {}, {}},
      {"a subscription number past the table in service-flow mode 1",
       [](NicConnectTest& t) { t.dev_->nic->setSfMode(1); },
       "Partner",
       3,
       -1,
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh device for each case, so one case's flag, sets and EAP count never leak into the
    // next.
    TearDown();
    SetUp();
    if (c.before) c.before(*this);
    EXPECT_EQ(NIC_Connect(*dev_, c.nsp, c.subscription), c.result);
    const std::vector<Bytes> sent = sets();
    // A refusal sends nothing, leaves the flag down and never prepares EAP.
    if (c.result < 0) {
      EXPECT_TRUE(sent.empty());
      EXPECT_EQ(dev_->nicChannel->nIsConnecting, 0);
      EXPECT_EQ(eap_inits_, 0);
      continue;
    }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], c.oid);
    // The connecting flag is up when the request goes, EAP was prepared just before it.
    EXPECT_EQ(connecting_at_set_, 1);
    EXPECT_EQ(eap_inits_, 1);
    // The driver's modem message for these bytes.
    // The driver's input: the data and the 4 zero bytes behind it.
    Bytes input(sent[0].begin() + 4, sent[0].end());
    input.resize(oid::kConnectSetLength, 0);
    // The bytes must decode back into a request that turns into the expected modem items.
    auto request = oid::decodeConnectRequest(input);
    ASSERT_TRUE(request);
    auto value = oid::connectCommandValue(*request);
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, c.items);
  }
}

TEST_F(NicConnectTest, ARefusedSetClearsTheConnectingFlag) {
  // The fake driver refuses the set, and the flag must be seen up during it and down afterwards.
  set_result_ = -1;
  EXPECT_EQ(NIC_Connect(*dev_, "Partner", 0), -1);
  EXPECT_EQ(connecting_at_set_, 1);
  EXPECT_EQ(dev_->nicChannel->nIsConnecting, 0);
  // The connect-complete report clears it too, success or failure.
  set_result_ = 0;
  ASSERT_EQ(NIC_Connect(*dev_, "Partner", 0), 0);
  // A connect complete with status 3 is a failure: it clears the flag and posts NC_ConnectFailed.
  indicate(oid::NDIS_STATUS_WIMAX_CONNECT_COMPLETE, oid::encodeU32Payload(3));
  EXPECT_EQ(dev_->nicChannel->nIsConnecting, 0);
  EXPECT_EQ(connPosted(), std::vector<int32_t>{NC_ConnectFailed});
}

TEST_F(NicConnectTest, EachWatchdogFiresAtItsBoundAndNotBefore) {
  struct Kind {
    const char* name;
    uint32_t starter;  // the status that starts it
    int32_t started_event;
    int32_t timeout;
    WorkerThread StWMDev::*slot;
  };
  const Kind kinds[] = {
      {"DSx start", oid::NDIS_STATUS_WIMAX_REGISTRATION_COMPLETE, NC_RegCoplete, CC_DsxStartTimeout,
       &StWMDev::dsxStartWaitThread},
      {"connect complete", oid::NDIS_STATUS_WIMAX_DSX_COMPLETE, -1, CC_ConnectCompleteTimeout,
       &StWMDev::connCompleteWaitThread},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    TearDown();
    SetUp();
    dev_->nicChannel->nIsConnecting = 1;
    WorkerThread& slot = (*dev_).*(k.slot);
    // A baseline count of clock waiters; the thread has started waiting once the count rises.
    const int waiting = clock_.waiterCount();
    indicate(k.starter, oid::encodeU32Payload(0));
    ASSERT_TRUE(slot.running);
    // Time is advanced only after the thread waits on the clock, otherwise the advance could come
    // before the wait begins.
    ASSERT_TRUE(eventually([&] { return clock_.waiterCount() > waiting; }));
    // Registration complete also posts NC_RegCoplete; DSx complete posts nothing of its own, hence
    // -1.
    if (k.started_event >= 0) {
      EXPECT_EQ(connPosted(), std::vector<int32_t>{k.started_event});
    }
    // Never two of a kind.
    indicate(k.starter, oid::encodeU32Payload(0));
    connPosted();
    // 1 ms short of the 5000 ms bound nothing fires, and the last millisecond below reaches it.
    clock_.advance(milliseconds(4999));
    EXPECT_TRUE(connPosted().empty());
    EXPECT_TRUE(slot.running);
    clock_.advance(milliseconds(1));
    ASSERT_TRUE(eventually([&] { return !slot.running; }));
    EXPECT_EQ(connPosted(), std::vector<int32_t>{k.timeout});
    EXPECT_EQ(dev_->nicChannel->nIsConnecting, 0);
    // The modem is asked to leave the entry.
    ASSERT_EQ(sets().size(), 1u);
    EXPECT_EQ(oid::getU32(sets()[0], 0), oid::OID_WIMAX_DISCONNECT);
  }
}

TEST_F(NicConnectTest, NoWatchdogFiresAfterItsReportRadioOffOrClose) {
  struct Case {
    const char* name;
    std::function<void(NicConnectTest&)> during;
  };
  const std::vector<Case> cases = {
      {"the DSx start arrives",
       [](NicConnectTest& t) { t.indicate(oid::NDIS_STATUS_WIMAX_DSX_START, {}); }},
      {"the radio goes off",
       [](NicConnectTest& t) {
         FSM_InitFsmCore(t.dev_->fsm(FsmMachine::kMain), M_CONNECTING);
         t.indicate(oid::NDIS_STATUS_WIMAX_RADIO_STATE_CHANGE_INDICATION, oid::encodeU32Payload(1));
       }},
      {"the hardware switch goes off",
       [](NicConnectTest& t) {
         FSM_InitFsmCore(t.dev_->fsm(FsmMachine::kMain), M_CONNECTING);
         t.indicate(oid::NDIS_STATUS_WIMAX_RADIO_STATE_CHANGE_INDICATION, oid::encodeU32Payload(2));
       }},
      {"the device is stopped", [](NicConnectTest& t) { NIC_StopConnectWatchdogs(*t.dev_); }},
      {"the device was closed meanwhile", [](NicConnectTest& t) { t.dev_->opened = 0; }},
      {"the device went out of service", [](NicConnectTest& t) { t.dev_->nIsOn = 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // Each case runs while the DSx-start watchdog waits, then time passes the bound; the thread
    // must end having posted and sent nothing.
    const int waiting = clock_.waiterCount();
    ASSERT_EQ(NIC_RunDsxStartWaitThread(*dev_), 0);
    ASSERT_TRUE(eventually([&] { return clock_.waiterCount() > waiting; }));
    c.during(*this);
    clock_.advance(milliseconds(5000));
    ASSERT_TRUE(eventually([&] { return !dev_->dsxStartWaitThread.running; }));
    EXPECT_TRUE(connPosted().empty());
    EXPECT_TRUE(sets().empty());
  }
}

TEST_F(NicConnectTest, AStaleReportNeverSatisfiesANewWait) {
  // A DSx start of an earlier connection, nobody waiting for it.
  indicate(oid::NDIS_STATUS_WIMAX_DSX_START, {});
  const int waiting = clock_.waiterCount();
  ASSERT_EQ(NIC_RunDsxStartWaitThread(*dev_), 0);
  ASSERT_TRUE(eventually([&] { return clock_.waiterCount() > waiting; }));
  clock_.advance(milliseconds(5000));
  ASSERT_TRUE(eventually([&] { return !dev_->dsxStartWaitThread.running; }));
  EXPECT_EQ(connPosted(), std::vector<int32_t>{CC_DsxStartTimeout});
}

TEST_F(NicConnectTest, ReportsAreCheckedForTheirLength) {
  // Disconnect: 3 bytes or more go to the machine and the clients; less is dropped.
  indicate(oid::NDIS_STATUS_WIMAX_DISCONNECT_INDICATION, {0, 0});
  EXPECT_TRUE(connPosted().empty());
  EXPECT_TRUE(relayed_.empty());
  indicate(oid::NDIS_STATUS_WIMAX_DISCONNECT_INDICATION, {1, 0, 11});
  EXPECT_EQ(connPosted(), std::vector<int32_t>{NC_Disconnected});
  ASSERT_EQ(relayed_.size(), 1u);
  // The report's three bytes follow the four leading bytes of the indication.
  EXPECT_EQ(relayed_[0], (Bytes{0x81, 0x15, 0x00, 0x03, 1, 0, 11}));

  // Handover: a whole successful report moves the record to the new base station.
  Bytes connect(kConnInfoSize, 0);
  connect[kConnInfoNspIdOffset + 2] = 2;
  for (size_t i = 0; i < 6; ++i) connect[kConnInfoBsidOffset + i] = static_cast<uint8_t>(0xB0 + i);
  ASSERT_TRUE(dev_->connInfo.store(connect));
  auto handover = [](uint32_t status, size_t size) {
    Bytes data(size, 0);
    oid::putU32(data, 0, status);
    if (size >= 144) std::copy_n(Bytes{0, 0, 9, 0, 0, 0x99}.begin(), 6, data.begin() + 138);
    return data;
  };
  // A failed status and a 143-byte report both leave the base station as it was.
  indicate(oid::NDIS_STATUS_WIMAX_HANDOVER_COMPLETE, handover(1, 144));
  indicate(oid::NDIS_STATUS_WIMAX_HANDOVER_COMPLETE, handover(0, 143));
  EXPECT_EQ(dev_->connInfo.bsid(), (ConnBsid{0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5}));
  indicate(oid::NDIS_STATUS_WIMAX_HANDOVER_COMPLETE, handover(0, 144));
  EXPECT_EQ(dev_->connInfo.bsid(), (ConnBsid{0, 0, 9, 0, 0, 0x99}));
  // The NAP ID follows the new base station's first three bytes, while the NSP ID stays at
  // 00:00:02.
  EXPECT_EQ(dev_->connInfo.napId(), (ConnNspId{0, 0, 9}));
  EXPECT_EQ(dev_->connInfo.nspId(), (ConnNspId{0, 0, 2}));
}

TEST_F(NicConnectTest, LinkStatusCombinesTheAntennas) {
  struct Case {
    const char* name;
    std::map<uint8_t, Bytes> items;
    ipc::LinkStatus want;
  };
  const ConnBsid bs = {1, 2, 3, 4, 5, 6};
  // Each case maps item types to the modem's answer bytes; an empty value makes a filled slot of
  // length 0, which counts as missing.
  const std::vector<Case> cases = {
      {"both antennas",
       {{0x60, {0xCE}},
        {0x71, {0xD3}},
        {0x61, {20}},
        {0x72, {16}},
        {0x6A, {10}},
        {0x7F, {0xAA, 0x27, 0x90, 0x10}}},
       {0x279010, 79, 31, 178, bs}},
      {"antenna 2 without a value: antenna 1 with itself",
       {{0x60, {0xCE}},
        {0x71, {}},
        {0x61, {30}},
        {0x72, {}},
        {0x6A, {10}},
        {0x7F, {0, 0x27, 0x90, 0x10}}},
       {0x279010, 76, 43, 178, bs}},
      {"wrong lengths stay 0",
       {{0x60, {0xCE, 0}},
        {0x71, {}},
        {0x61, {}},
        {0x72, {1, 2}},
        {0x6A, {1, 2}},
        {0x7F, {0x27, 0x90, 0x10}}},
       {0, 3, 3, 0, bs}},
  };
  Bytes connect(kConnInfoSize, 0);
  std::copy(bs.begin(), bs.end(), connect.begin() + kConnInfoBsidOffset);
  ASSERT_TRUE(dev_->connInfo.store(connect));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    items_ = c.items;
    ipc::LinkStatus status;
    ASSERT_EQ(NIC_GetLinkStatus(*dev_, &status), 0);
    EXPECT_EQ(status, c.want);
    Bytes item;
    // The item path must encode the same figures as the direct call.
    ASSERT_EQ(NIC_ConnectInfoItem(*dev_, ipc::IPC_INFORM_LINK_STATUS, "", &item), 0);
    EXPECT_EQ(item, ipc::encodeLinkStatus(c.want));
  }
}

TEST_F(NicConnectTest, SubscriptionItemsAndValues) {
  EXPECT_EQ(NIC_SubscriptionCount(*dev_), 2);
  EXPECT_EQ(NIC_SubscriptionNspId(*dev_, 1), 5u);
  EXPECT_EQ(NIC_ActivatedFlag(*dev_, 0), 1);
  EXPECT_EQ(NIC_ActivatedFlag(*dev_, 1), 0);
  // Index 2 is past the two-entry table, and -1 is rejected too.
  EXPECT_FALSE(NIC_ActivatedFlag(*dev_, 2));
  EXPECT_FALSE(NIC_SubscriptionNspId(*dev_, -1));
  EXPECT_EQ(NIC_MacAddress(*dev_), (std::array<uint8_t, 6>{0x00, 0x1e, 0x31, 0x00, 0x00, 0x07}));

  Bytes data;
  ASSERT_EQ(NIC_ConnectInfoItem(*dev_, ipc::IPC_INFORM_SUBSCRIPTION_LIST, "", &data), 0);
  EXPECT_EQ(
      ipc::decodeSubscriptions(data),
      (std::vector<ipc::SubscriptionEntry>{{1, 1, "home-text:Home"}, {2, 5, "fifth-text:Fifth"}}));
  ASSERT_EQ(NIC_ConnectInfoItem(*dev_, ipc::IPC_INFORM_ROAMING_PARTNERS, "", &data), 0);
  EXPECT_EQ(ipc::decodeRoamingPartners(data), (std::vector<ipc::RoamingEntry>{{2, "000002"}}));
  // The network list is not an item of this file, so the call returns 1.
  EXPECT_EQ(NIC_ConnectInfoItem(*dev_, ipc::IPC_INFORM_NETWORK_LIST, "", &data), 1);

  // A damaged block: no values, the items fail.
  dev_->pStDevInform.resize(600);
  EXPECT_EQ(NIC_SubscriptionCount(*dev_), 0);
  EXPECT_FALSE(NIC_MacAddress(*dev_));
  EXPECT_EQ(NIC_ConnectInfoItem(*dev_, ipc::IPC_INFORM_SUBSCRIPTION_LIST, "", &data), -1);
}

TEST_F(NicConnectTest, TheConnectedNspOutlivesTheNetworkList) {
  ASSERT_EQ(NIC_Connect(*dev_, "Partner", 1), 0);
  Bytes connect(kConnInfoSize, 0);
  connect[kConnInfoNspIdOffset + 2] = 2;
  ASSERT_TRUE(dev_->connInfo.store(connect));
  // NSP 2, the activated flag of subscription 1, the converted signal figures, the network type,
  // Partner's name and the identity passed in.
  const ipc::ConnectedNspInfo want{2, 1, 43, 7, 2, "Partner", "outer@realm"};
  Bytes data;
  ASSERT_EQ(NIC_ConnectInfoItem(*dev_, ipc::IPC_INFORM_CONNECTED_NSP_INFORM, "outer@realm", &data),
            0);
  EXPECT_EQ(ipc::decodeConnectedNspInfo(data), want);

  // The driver forgets its list at connect complete; a refresh empties the service's.
  dev_->nic->hooks().scan.queryOid = [](StWMDev&, uint32_t, size_t, Bytes* d) {
    *d = {0, 0, 0, 0};
    return 4;
  };
  ASSERT_EQ(NIC_RefreshVNList(dev_.get()), 0);
  ASSERT_EQ(NIC_ConnectInfoItem(*dev_, ipc::IPC_INFORM_CONNECTED_NSP_INFORM, "outer@realm", &data),
            0);
  EXPECT_EQ(ipc::decodeConnectedNspInfo(data), want);

  // Another NSP than the one asked for: unknown.
  connect[kConnInfoNspIdOffset + 2] = 9;
  ASSERT_TRUE(dev_->connInfo.store(connect));
  EXPECT_EQ(NIC_ConnectInfoItem(*dev_, ipc::IPC_INFORM_CONNECTED_NSP_INFORM, "", &data), -1);
}

}  // namespace
}  // namespace wmx::svc
