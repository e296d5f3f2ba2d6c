// The shared device operations of a connection (connect, disconnect, link status, connected NSP,
// profiles, roaming partners, statistics) against the fake IPC service: what each sends, how
// each answer becomes the Common API's record, which states refuse the call before anything is
// sent, and the callbacks a connect and a disconnect produce.

#include "sdk/capi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "protocol/ipc/ipc_items.h"
#include "sdk/sdk_context.h"
#include "sdk/text.h"
#include "tests/sdk/fake_ipc_service.h"
#include "tests/support/eventually.h"

namespace wmx::sdk {
namespace {

using namespace protocol::ipc;
using testing::FakeIpcService;
using wmx::test::eventually;

// Same return-code names as the code under test; kHandle is the one modem the fake service lists.
constexpr WIMAX_API_RET kOk = WIMAX_API_RET_SUCCESS;
constexpr WIMAX_API_RET kFail = WIMAX_API_RET_FAILED;
constexpr uint16_t kHandle = 1;

// A callback as the Common API layer receives it: kind 1 (status, progress), 4 (connect
// result), 5 (disconnect result).
struct Event {
  // The callback kind (1, 4 or 5 as above); `a` and `b` are its first and second values, with `b`
  // defaulting to 0 so two-value events can be written as {kind, a}.
  uint32_t kind;
  uint32_t a;
  uint32_t b = 0;
  bool operator==(const Event&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Event& e) {
  return os << "{" << e.kind << "," << e.a << "," << e.b << "}";
}

std::vector<WIMAX_API_WCHAR> utf16(const std::string& text) {
  // UTF-8 never has fewer bytes than UTF-16 has units, so size + 1 always leaves room for the
  // terminator.
  std::vector<WIMAX_API_WCHAR> out(text.size() + 1);
  toUtf16(text, out.data(), out.size());
  return out;
}

class CapiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/wmx-capi-test-XXXXXX";
    // mkdtemp rewrites the X's in place, so `dir` holds the directory's real name afterwards.
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    ASSERT_NE(service_.start(), 0);
    ctx_ = std::make_unique<SdkContext>(
        SdkContext::Deliveries{[this](const CallbackItem& item) {
                                 // Kind-2 callbacks are dropped, so the expected event lists in
                                 // these tests contain only kinds 1, 4 and 5.
                                 if (item.kind == 2) return;
                                 // Callbacks arrive on another thread, so every access to events_
                                 // takes mutex_.
                                 std::lock_guard guard(mutex_);
                                 events_.push_back({item.kind, item.a, item.b});
                               },
                               nullptr});
    ASSERT_TRUE(ctx_->SDK_Init(dir_, service_.port()));
    ASSERT_TRUE(ctx_->IPC_ReqUpdateDeviceList());
    // Every test starts with kHandle open; CAPI functions that need an open handle would otherwise
    // fail before asking.
    ASSERT_TRUE(ctx_->IPC_ReqDeviceOpen(kHandle));
  }
  void TearDown() override {
    // The hook is cleared first because some hooks capture test locals. The context is then
    // destroyed while the service still runs, and the service stops last.
    service_.setHook(nullptr);
    ctx_.reset();
    service_.stop();
    std::system(("rm -rf " + dir_).c_str());
  }

  // Puts the modem's machines into `main_state` / `conn_state` and forgets earlier callbacks.
  void setStates(uint8_t main_state, uint8_t conn_state = C_INIT) {
    // Replaces the fake's device list with one modem in the given states. The next FSM query by
    // the code under test sees them.
    service_.setDevices({{kHandle, "modem one", main_state, conn_state}});
    std::lock_guard guard(mutex_);
    events_.clear();
  }
  std::vector<Event> events() {
    std::lock_guard guard(mutex_);
    return events_;
  }
  // Waits for `count` callbacks and returns them.
  std::vector<Event> awaitEvents(size_t count) {
    // Uses EXPECT, not ASSERT, so after a timeout the test still compares whatever events did
    // arrive and shows them.
    EXPECT_TRUE(eventually([&] { return events().size() >= count; })) << events().size();
    return events();
  }
  WIMAX_API_RET connect(const std::string& name, uint32_t profile = 0) {
    return CAPI_CmdConnectToNetwork(*ctx_, kHandle, utf16(name).data(), profile);
  }
  // Connects with the fake's default script and waits for its last callback.
  void connectFully() {
    setStates(M_OPEN_ON);
    ASSERT_EQ(connect(FakeIpcService::kNspName), kOk);
    // Six callbacks: four progress stages, the connected status and the connect result, as in the
    // "network entry completes" case below.
    awaitEvents(6);
  }
  // Answers get-information requests of `type` with `value` instead of the fake's own.
  void answerInformation(uint8_t type, std::vector<uint8_t> value) {
    service_.setHook([this, type, value](int client, const Message& m) {
      // Only get-information requests for `type` are intercepted; returning false lets every other
      // request reach the fake as usual.
      if (m.id != IPC_REQ_GET_INFORMATION || m.data.empty() || m.data[0] != type) return false;
      Item item{type, value};
      // The substitute value is wrapped as a single item in a data answer for the same request id
      // and handle, so the client takes it as the real answer.
      service_.send(client, *encodeDataAnswer(IPC_RSP_GET_INFORMATION, m.request_id,
                                              m.device_handle, *encodeItems(std::span(&item, 1))));
      return true;
    });
  }

  std::string dir_;
  // The fake starts with kHandle powered on and idle, the state SetUp's open expects.
  FakeIpcService service_{{{kHandle, "modem one", M_OPEN_ON, C_INIT}}};
  std::mutex mutex_;
  std::vector<Event> events_;
  std::unique_ptr<SdkContext> ctx_;
};

TEST_F(CapiTest, ConnectSendsTheSubscriptionNumberAndTheNameAsTheServiceReadsThem) {
  const std::string long_name(200, 'A');
  struct Case {
    const char* what;
    std::string name;
    uint32_t profile;
    ConnectParams sent;
    WIMAX_API_RET result;
  } cases[] = {
      {"no subscription", FakeIpcService::kNspName, 0, {0, FakeIpcService::kNspName}, kOk},
      {"a profile id of the list",
       FakeIpcService::kNspName,
       0x02010002u,
       {0x02010002u, FakeIpcService::kNspName},
       kOk},
      {"a name longer than the field is cut", long_name, 1, {1, std::string(128, 'A')}, kFail},
      {"UTF-16 is sent as UTF-8", "N\xC3\xA9t", 0, {0, "N\xC3\xA9t"}, kFail},
  };
  size_t sent = 0;
  for (const Case& c : cases) {
    setStates(M_OPEN_ON);
    EXPECT_EQ(connect(c.name, c.profile), c.result) << c.what;
    auto requests = service_.connectRequests();
    // Every case must add exactly one connect request, even those whose call fails.
    ASSERT_EQ(requests.size(), ++sent) << c.what;
    EXPECT_EQ(requests.back(), c.sent) << c.what;
  }
}

// Each operation that needs a state asks the service for it first and, in any other state,
// fails without its own request.
TEST_F(CapiTest, OperationsOutsideTheirStatesAreRefusedBeforeTheirRequest) {
  LinkStatusInfo link;
  ::ConnectedNspInfo nsp;
  ConnectionStatistics stats;
  struct Case {
    const char* what;
    uint8_t main_state;
    std::function<WIMAX_API_RET()> call;
    WIMAX_API_RET result;
    uint16_t request;  // the request that must not be sent
    uint8_t information = 0;
  } cases[] = {
      {"connect with the radio off", M_OPEN_OFF, [&] { return connect("x"); }, kFail,
       IPC_REQ_CONNECT},
      {"connect while connecting", M_CONNECTING, [&] { return connect("x"); }, kFail,
       IPC_REQ_CONNECT},
      {"connect while connected", M_CONNECTED, [&] { return connect("x"); }, kFail,
       IPC_REQ_CONNECT},
      {"disconnect when ready", M_OPEN_ON,
       [&] { return CAPI_CmdDisconnectFromNetwork(*ctx_, kHandle); }, kFail, IPC_REQ_DISCONNECT},
      {"link status when ready", M_OPEN_ON,
       [&] { return CAPI_GetLinkStatus(*ctx_, kHandle, &link); }, kFail, IPC_REQ_GET_INFORMATION,
       IPC_INFORM_LINK_STATUS},
      {"connected NSP while connecting", M_CONNECTING,
       [&] { return CAPI_GetConnectedNSP(*ctx_, kHandle, &nsp); }, WIMAX_API_RET_LINK_NOT_CONNECTED,
       IPC_REQ_GET_INFORMATION, IPC_INFORM_CONNECTED_NSP_INFORM},
      {"statistics while connecting", M_CONNECTING,
       [&] { return CAPI_GetStatistics(*ctx_, kHandle, &stats); }, kFail, IPC_REQ_GET_INFORMATION,
       IPC_INFORM_STATISTICS},
  };
  for (const Case& c : cases) {
    // Connecting states get a mid-connection state so the pair stays consistent; every other state
    // uses C_INIT.
    setStates(c.main_state, c.main_state == M_CONNECTING ? C_RNG : C_INIT);
    // Atomic because the hook runs on the fake service's thread.
    std::atomic<bool> asked = false;
    service_.setHook([&](int, const Message& m) {
      if (m.id == c.request && (c.information == 0 || m.data == std::vector{c.information})) {
        asked = true;
      }
      // Returning false leaves the fake to answer as normal, including the FSM query each call
      // makes first.
      return false;
    });
    EXPECT_EQ(c.call(), c.result) << c.what;
    EXPECT_FALSE(asked) << c.what;
    service_.setHook(nullptr);
  }
}

TEST_F(CapiTest, ConnectReportsEachStageThenTheResult) {
  struct Case {
    const char* what;
    FakeIpcService::ConnectScript script;
    std::vector<Event> events;
    uint32_t status;
  } cases[] = {
      {"network entry completes",
       {{0, 1, 3, 5}, 0},
       {{1, 6, 0}, {1, 6, 1}, {1, 6, 3}, {1, 6, 5}, {1, 7, 0}, {4, 0}},
       WIMAX_API_DEVICE_STATUS_Data_Connected},
      {"authentication fails",
       {{0, 1, 3}, 1},
       {{1, 6, 0}, {1, 6, 1}, {1, 6, 3}, {1, 4, 0}, {4, 1}},
       WIMAX_API_DEVICE_STATUS_Ready},
  };
  for (const Case& c : cases) {
    service_.setConnectScript(c.script);
    setStates(M_OPEN_ON);
    ASSERT_EQ(connect(FakeIpcService::kNspName), kOk) << c.what;
    EXPECT_EQ(awaitEvents(c.events.size()), c.events) << c.what;
    // The context also records the status from the callbacks, so it must agree with the final
    // event.
    EXPECT_EQ(ctx_->SDK_FindOpenWiMaxDevByDevHandle(kHandle)->device_status, c.status) << c.what;
  }
}

TEST_F(CapiTest, DisconnectReportsTheStatusThenTheResult) {
  connectFully();
  // Puts the fake back into the connected state explicitly and drops the connect's callbacks, so
  // only the disconnect's two events are counted.
  setStates(M_CONNECTED, C_CONNCOMPLETE);
  ASSERT_EQ(CAPI_CmdDisconnectFromNetwork(*ctx_, kHandle), kOk);
  EXPECT_EQ(awaitEvents(2), (std::vector<Event>{{1, 4, 0}, {5, 0}}));
  uint32_t status = 0, progress = 0;
  EXPECT_EQ(CAPI_GetDeviceStatus(*ctx_, kHandle, &status, &progress), kOk);
  EXPECT_EQ(status, WIMAX_API_DEVICE_STATUS_Ready);
}

TEST_F(CapiTest, ConnectedRecordsAreFilledFieldByField) {
  connectFully();
  LinkStatusInfo link;
  // Filling with 0xAB first shows any field the call failed to write.
  std::memset(&link, 0xAB, sizeof link);
  ASSERT_EQ(CAPI_GetLinkStatus(*ctx_, kHandle, &link), kOk);
  EXPECT_EQ(link.structureSize, sizeof(LinkStatusInfo));
  EXPECT_EQ(link.centerFrequency, 2593000u);
  EXPECT_EQ(link.RSSI, 68);
  EXPECT_EQ(link.CINR, 32);
  EXPECT_EQ(link.txPWR, 24);
  const uint8_t bs_id[] = {0x00, 0x00, 0x01, 0x00, 0x00, 0x01};
  EXPECT_EQ(std::memcmp(link.bsId, bs_id, 6), 0);

  ::ConnectedNspInfo nsp;
  std::memset(&nsp, 0xAB, sizeof nsp);
  ASSERT_EQ(CAPI_GetConnectedNSP(*ctx_, kHandle, &nsp), kOk);
  EXPECT_EQ(nsp.structureSize, sizeof(::ConnectedNspInfo));
  EXPECT_EQ(fromUtf16(nsp.NSPName, 129, 512), FakeIpcService::kNspName);
  EXPECT_EQ(fromUtf16(nsp.NSPRealm, 128, 512), "user@fake.test");
  EXPECT_EQ(nsp.NSPid, FakeIpcService::kNspId);
  // activated comes from a single byte and is sign-extended, so 0xFF appears as all ones.
  EXPECT_EQ(nsp.activated, 0xFFFFFFFFu);  // the byte 0xFF, sign-extended
  EXPECT_EQ(nsp.RSSI, 68);
  EXPECT_EQ(nsp.CINR, 32);
  EXPECT_EQ(nsp.networkType, 0u);

  ConnectionStatistics stats;
  // Zeroed rather than 0xAB-filled: CAPI_GetStatistics writes only the four counters and does not
  // clear the record first.
  std::memset(&stats, 0, sizeof stats);
  ASSERT_EQ(CAPI_GetStatistics(*ctx_, kHandle, &stats), kOk);
  EXPECT_EQ(stats.totalRxByte, 1000u);
  EXPECT_EQ(stats.totalTxByte, 2000u);
  EXPECT_EQ(stats.totalRxPackets, 10u);
  EXPECT_EQ(stats.totalTxPackets, 20u);
}

TEST_F(CapiTest, ProfilesAndRoamingPartnersFollowTheCountRules) {
  PROFILE_INFO profiles[2];
  uint32_t count = 1;
  // Two profiles with room for one: too small, and the count becomes the number needed.
  EXPECT_EQ(CAPI_GetSelectProfileList(*ctx_, kHandle, profiles, &count),
            WIMAX_API_RET_BUFFER_SIZE_TOO_SMALL);
  EXPECT_EQ(count, 2u);
  count = 0;
  // A zero capacity is rejected as an argument error, before any request.
  EXPECT_EQ(CAPI_GetSelectProfileList(*ctx_, kHandle, profiles, &count), kFail);
  count = 2;
  ASSERT_EQ(CAPI_GetSelectProfileList(*ctx_, kHandle, profiles, &count), kOk);
  ASSERT_EQ(count, 2u);
  for (uint32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(profiles[i].structureSize, sizeof(PROFILE_INFO));
    EXPECT_EQ(profiles[i].profileID & 0xFF, i + 1);  // the entry's first byte: its number
  }
  EXPECT_EQ(fromUtf16(profiles[0].profileName, 256, 512), "user@fake.test:Emulated Home NSP");
  EXPECT_EQ(fromUtf16(profiles[1].profileName, 256, 512), "other@fake.test:Other NSP");

  // The profile id goes back big-endian, so its number is the last byte the service reads.
  ASSERT_EQ(CAPI_SetSelectProfile(*ctx_, kHandle, profiles[1].profileID), kOk);
  auto items = service_.setItems();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].type, IPC_SET_SELECT_PROFILE);
  EXPECT_EQ(items[0].value, encodeBe32(profiles[1].profileID));
  EXPECT_EQ(items[0].value[3], 2);
  // The service knows only two subscriptions, so id 3 is refused by the service, not by the CAPI.
  EXPECT_EQ(CAPI_SetSelectProfile(*ctx_, kHandle, 3), kFail);  // past the two subscriptions

  RoamingInfo partners[2];
  count = 2;
  ASSERT_EQ(CAPI_GetRoamingList(*ctx_, kHandle, partners, &count), kOk);
  ASSERT_EQ(count, 2u);
  for (uint32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(partners[i].structureSize, sizeof(RoamingInfo));
    EXPECT_EQ(partners[i].roamingType, 1u);
    EXPECT_EQ(partners[i].index, i);
  }
  // Each partner's NSP id is its entry's first three bytes read big-endian.
  EXPECT_EQ(partners[0].nspId, 0x000203u);
  EXPECT_EQ(partners[1].nspId, 0x000304u);
}

// Answers shorter than their record are refused and leave the caller's record as it was; a list
// answer's partial trailing entry is ignored.
TEST_F(CapiTest, ShortAnswersNeverFillARecord) {
  // Connected first so the state checks pass and only the answer's size can make a call fail.
  connectFully();
  LinkStatusInfo link;
  ::ConnectedNspInfo nsp;
  ConnectionStatistics stats;
  PROFILE_INFO profiles[2];
  uint32_t count = 2;
  struct Case {
    const char* what;
    uint8_t type;
    size_t size;
    std::function<WIMAX_API_RET()> call;
    void* record;
    size_t record_size;
    WIMAX_API_RET result;
  } cases[] = {
      {"link status", IPC_INFORM_LINK_STATUS, kLinkStatusSize - 1,
       [&] { return CAPI_GetLinkStatus(*ctx_, kHandle, &link); }, &link, sizeof link, kFail},
      {"connected NSP", IPC_INFORM_CONNECTED_NSP_INFORM, kConnectedNspInfoSize - 1,
       [&] { return CAPI_GetConnectedNSP(*ctx_, kHandle, &nsp); }, &nsp, sizeof nsp, kFail},
      {"statistics", IPC_INFORM_STATISTICS, kStatisticsSize - 1,
       [&] { return CAPI_GetStatistics(*ctx_, kHandle, &stats); }, &stats, sizeof stats, kFail},
      {"profiles", IPC_INFORM_SUBSCRIPTION_LIST, kSubscriptionEntrySize - 1,
       [&] { return CAPI_GetSelectProfileList(*ctx_, kHandle, profiles, &count); }, profiles,
       sizeof profiles, kOk},
  };
  // Every answer is one byte short of its record or entry, filled with 0x11, so any byte written
  // would differ from the 0xAB fill.
  for (const Case& c : cases) {
    answerInformation(c.type, std::vector<uint8_t>(c.size, 0x11));
    std::memset(c.record, 0xAB, c.record_size);
    EXPECT_EQ(c.call(), c.result) << c.what;
    std::vector<uint8_t> untouched(c.record_size, 0xAB);
    EXPECT_EQ(std::memcmp(c.record, untouched.data(), c.record_size), 0) << c.what;
  }
  // A profile answer shorter than one entry holds zero entries: the call succeeds with the count
  // set to 0 and no record written.
  EXPECT_EQ(count, 0u);
}

}  // namespace
}  // namespace wmx::sdk
