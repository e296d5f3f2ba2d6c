#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock/clock.h"
#include "protocol/hci/builders.h"
#include "protocol/hci/message.h"
#include "protocol/ipc/ipc_codec.h"
#include "protocol/ipc/ipc_items.h"
#include "service/core/fsm_core.h"
#include "service/core/trace.h"
#include "service/ipc/ipc_ops.h"
#include "service/ipc/ipc_server.h"
#include "service/ipc/ipc_test_util.h"
#include "tests/support/eventually.h"

namespace wmx::svc {
namespace {

using wmx::test::eventually;

namespace ipc = protocol::ipc;
namespace hci = protocol::hci;
using testing::IpcFixture;
using testing::Peer;

// A fake device: machines' queues open without threads, so the test reads what the handlers
// posted; the modem operations are recorded instead of reaching a driver.
class HandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    IpcOps& ops = f.ops;
    // The last close of a device goes to its Main machine, as the modem-control layer does it.
    ops.checkDeviceClose = [](StWMDev& d) {
      if (!d.claimClose()) return;
      if (FSM_PutEvent(d.fsm(FsmMachine::kMain), AM_Close) != 0) d.finishClose();
    };
    ops.protOpenDevice = [this](StWMDev&) { return ++prot_opens, 0; };
    ops.protCloseDevice = [this](StWMDev&) { ++prot_closes; };
    ops.writeHci = [this](StWMDev&, std::span<const uint8_t> message) {
      std::lock_guard guard(mutex);
      written.emplace_back(message.begin(), message.end());
      return static_cast<int>(message.size() + 4);
    };
    ops.setScanInterval = [this](StWMDev&, uint32_t interval) {
      scan_interval = interval;
      return 0;
    };
    // Radio on and off as the Main machine answers them: power state, then device status.
    ops.setRFState = [](StWMDev& device, int off) {
      uint8_t power[] = {static_cast<uint8_t>(off)};
      IPC_IndDevice(&device, ipc::IPC_IND_POWER_STATE, power);
      uint8_t status[] = {static_cast<uint8_t>(off ? 3 : 4), 0};
      IPC_IndDevice(&device, ipc::IPC_IND_DEVICE_STATUS, status);
      return 0;
    };
    device = f.addDevice(kHandle, "WiMAX modem");
    for (FsmCore& core : device->fsms) FSM_InitFsmCore(core, 0);
    FSM_InitFsmCore(device->fsm(FsmMachine::kMain), M_INIT);
    FSM_InitFsmCore(device->fsm(FsmMachine::kConn), C_INIT);
    FSM_InitFsmCore(device->fsm(FsmMachine::kDM), D_INIT);
    FSM_InitFsmCore(device->fsm(FsmMachine::kScan), S_AUTO);
  }
  void TearDown() override {
    for (FsmCore& core : device->fsms) FSM_FinalFsmCore(core);
  }

  // The events queued for `machine`, oldest first.
  std::vector<int32_t> queued(FsmMachine machine) {
    FsmCore& core = device->fsm(machine);
    std::lock_guard guard(core.queueMutex);
    std::vector<int32_t> events;
    for (const FsmEvent& e : core.queue) events.push_back(e.event);
    return events;
  }

  void setState(FsmMachine machine, int32_t state) { device->fsm(machine).curState = state; }

  static std::vector<uint8_t> request(uint16_t id, uint8_t rid, uint16_t handle,
                                      std::vector<uint8_t> params = {}) {
    return *ipc::encodeRequest(id, rid, handle, params);
  }

  // Sends a request and returns the next message the service sends back.
  std::optional<ipc::Message> ask(Peer& peer, const std::vector<uint8_t>& bytes) {
    peer.send(bytes);
    return peer.readMessage();
  }

  // The result code of the 0x850D answering `bytes`, or -1.
  int result(Peer& peer, const std::vector<uint8_t>& bytes) {
    auto m = ask(peer, bytes);
    if (!m || m->id != ipc::IPC_REQ_ACK) return -1;
    return m->result;
  }

  // Opens the device; a second opener's 0x850C is read past.
  int openOk(Peer& peer) {
    auto m = ask(peer, request(ipc::IPC_REQ_DEVICE_OPEN, 1, kHandle));
    if (m && m->id == ipc::IPC_IND_DEVICE_FSM) m = peer.readMessage();
    return m && m->id == ipc::IPC_REQ_ACK ? m->result : -1;
  }

  static constexpr uint16_t kHandle = 0x0102;
  IpcFixture f;
  std::shared_ptr<StWMDev> device;
  std::mutex mutex;
  std::vector<std::vector<uint8_t>> written;
  std::atomic<uint32_t> scan_interval{0};
  std::atomic<int> prot_opens{0};
  std::atomic<int> prot_closes{0};
};

TEST_F(HandlerTest, ReadyCheckAndDebugLogAnswerWithoutDevice) {
  auto a = f.connect();
  // Two requests in one segment, then one split over two segments.
  auto both = ipc::encodeServiceCheck(7);
  auto log = ipc::encodeSetUseDebugLog(8, 0);
  log[5] = 0;  // value; a client may put anything at offsets 5 and 6
  both.insert(both.end(), log.begin(), log.end());
  a->send(both);
  auto first = a->readMessage(), second = a->readMessage();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->request_id, 7);
  EXPECT_EQ(second->request_id, 8);
  EXPECT_EQ(second->device_handle, 0);
  auto split = ipc::encodeServiceCheck(9);
  a->send({split.begin(), split.begin() + 2});
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  a->send({split.begin() + 2, split.end()});
  auto third = a->readMessage();
  ASSERT_TRUE(third);
  EXPECT_EQ(third->id, ipc::IPC_REQ_ACK);
  EXPECT_EQ(third->request_id, 9);
  EXPECT_EQ(third->result, 0);
}

TEST_F(HandlerTest, OpenByTwoClientsAndCloseByTheLast) {
  auto a = f.connect(), b = f.connect();
  EXPECT_EQ(openOk(*a), 0);
  EXPECT_EQ(queued(FsmMachine::kMain), std::vector<int32_t>{AM_Open});
  EXPECT_EQ(prot_opens.load(), 1);
  setState(FsmMachine::kMain, M_OPEN_ON);

  b->send(request(ipc::IPC_REQ_DEVICE_OPEN, 2, kHandle));
  auto states = b->readMessage();
  ASSERT_TRUE(states);
  EXPECT_EQ(states->id, ipc::IPC_IND_DEVICE_FSM);  // 0x850C before the 0x850D
  EXPECT_EQ(states->data, (std::vector<uint8_t>{M_OPEN_ON, C_INIT}));
  auto ok = b->readMessage();
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->id, ipc::IPC_REQ_ACK);
  EXPECT_EQ(ok->result, 0);
  EXPECT_EQ(prot_opens.load(), 1);  // the second open does not reopen the adapter

  EXPECT_EQ(result(*a, request(ipc::IPC_REQ_DEVICE_CLOSE, 3, kHandle)), 0);
  EXPECT_EQ(queued(FsmMachine::kMain), std::vector<int32_t>{AM_Open});  // still open
  EXPECT_EQ(result(*b, request(ipc::IPC_REQ_DEVICE_CLOSE, 4, kHandle)), 0);
  EXPECT_EQ(queued(FsmMachine::kMain), (std::vector<int32_t>{AM_Open, AM_Close}));
}

TEST_F(HandlerTest, OpenAndCloseFailures) {
  auto a = f.connect();
  EXPECT_EQ(result(*a, request(ipc::IPC_REQ_DEVICE_CLOSE, 1, kHandle)), 2);  // nothing open
  EXPECT_EQ(result(*a, request(ipc::IPC_REQ_DEVICE_OPEN, 1, 0x7777)), 1);    // unknown device
  EXPECT_EQ(openOk(*a), 0);
  EXPECT_EQ(openOk(*a), 1);  // already opened by this client
  EXPECT_EQ(result(*a, request(ipc::IPC_REQ_DEVICE_CLOSE, 1, 0x7777)), 2);
  // A device whose machines do not run: its open cannot be posted, so it fails and the adapter
  // binding it took is released.
  auto stopped = f.addDevice(0x0201, "machines stopped");
  const int opens = prot_opens;
  EXPECT_EQ(result(*a, request(ipc::IPC_REQ_DEVICE_OPEN, 1, 0x0201)), 1);
  EXPECT_EQ(prot_opens, opens + 1);
  EXPECT_EQ(prot_closes, 1);
  EXPECT_EQ(result(*a, request(ipc::IPC_REQ_DEVICE_CLOSE, 1, 0x0201)), 2);  // nothing was opened
  {
    std::lock_guard guard(stopped->openCountMutex);
    EXPECT_EQ(stopped->openCount, 0);
  }
  f.ops.protOpenDevice = [](StWMDev&) { return -1; };
  auto second = f.addDevice(0x0200, "other");
  EXPECT_EQ(result(*a, request(ipc::IPC_REQ_DEVICE_OPEN, 1, 0x0200)), 1);  // driver refused
  std::lock_guard guard(second->openCountMutex);
  EXPECT_EQ(second->openCount, 0);
}

TEST_F(HandlerTest, DisconnectingClientHasItsDevicesClosed) {
  auto a = f.connect(), b = f.connect();
  EXPECT_EQ(openOk(*a), 0);
  EXPECT_EQ(openOk(*b), 0);
  b->close();
  ASSERT_TRUE(eventually([&] { return f.clientCount() == 1; }));
  EXPECT_EQ(queued(FsmMachine::kMain), std::vector<int32_t>{AM_Open});  // a keeps it open
  a->close();
  ASSERT_TRUE(eventually([&] { return f.clientCount() == 0; }));
  EXPECT_EQ(queued(FsmMachine::kMain), (std::vector<int32_t>{AM_Open, AM_Close}));
  std::lock_guard guard(device->openCountMutex);
  EXPECT_EQ(device->openCount, 0);
}

// A client opens the device while the last opener's close is still queued for the Main
// machine. The open waits for that close to finish and then opens the device afresh, so the
// close never shuts the adapter under the new opener; a close that never finishes fails the
// open after a bounded wait.
TEST_F(HandlerTest, OpenWaitsForThePendingClose) {
  platform::SimulatedClock clock;
  auto racing = f.addDevice(0x0300, "racing", clock);
  FSM_InitFsmCore(racing->fsm(FsmMachine::kMain), M_INIT);
  auto queuedOn = [&] {
    FsmCore& core = racing->fsm(FsmMachine::kMain);
    std::lock_guard guard(core.queueMutex);
    std::vector<int32_t> events;
    for (const FsmEvent& e : core.queue) events.push_back(e.event);
    return events;
  };
  auto openCount = [&] {
    std::lock_guard guard(racing->openCountMutex);
    return racing->openCount;
  };
  auto a = f.connect(), b = f.connect();
  EXPECT_EQ(result(*a, request(ipc::IPC_REQ_DEVICE_OPEN, 1, 0x0300)), 0);
  EXPECT_EQ(result(*a, request(ipc::IPC_REQ_DEVICE_CLOSE, 2, 0x0300)), 0);
  EXPECT_EQ(queuedOn(), (std::vector<int32_t>{AM_Open, AM_Close}));

  b->send(request(ipc::IPC_REQ_DEVICE_OPEN, 3, 0x0300));
  ASSERT_TRUE(eventually([&] { return clock.waiterCount() == 1; }));
  EXPECT_EQ(prot_opens.load(), 1);  // the adapter is left alone while the close is pending
  racing->finishClose();            // the Main machine has stopped the device
  auto ok = b->readMessage();
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->id, ipc::IPC_REQ_ACK);  // a first open again: no 0x850C
  EXPECT_EQ(ok->result, 0);
  EXPECT_EQ(prot_opens.load(), 2);
  EXPECT_EQ(queuedOn(), (std::vector<int32_t>{AM_Open, AM_Close, AM_Open}));
  EXPECT_EQ(openCount(), 1);
  // A late close check while b holds the device posts nothing.
  f.ops.checkDeviceClose(*racing);
  EXPECT_EQ(queuedOn(), (std::vector<int32_t>{AM_Open, AM_Close, AM_Open}));

  // b's close is never finished: a's open gives up on the record's clock, untouched.
  EXPECT_EQ(result(*b, request(ipc::IPC_REQ_DEVICE_CLOSE, 4, 0x0300)), 0);
  f.ops.checkDeviceClose(*racing);  // a second check does not post a second close
  EXPECT_EQ(queuedOn(), (std::vector<int32_t>{AM_Open, AM_Close, AM_Open, AM_Close}));
  a->send(request(ipc::IPC_REQ_DEVICE_OPEN, 5, 0x0300));
  ASSERT_TRUE(eventually([&] { return clock.waiterCount() == 1; }));
  clock.advance(std::chrono::seconds(5));
  auto failed = a->readMessage();
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->result, ipc::IPC_RESULT_DEVICE_OPEN_FAIL);
  EXPECT_EQ(openCount(), 0);
  EXPECT_EQ(prot_opens.load(), 2);
  FSM_FinalFsmCore(racing->fsm(FsmMachine::kMain));
}

TEST_F(HandlerTest, WriteHciIsNeverAnswered) {
  auto a = f.connect();
  std::vector<uint8_t> packet{0x01, 0x05, 0x00, 0x00};
  // Not open: traced only. The next answer is the ready check's, so nothing came before it.
  a->send(*ipc::encodeWriteHci(kHandle, packet));
  auto m = ask(*a, ipc::encodeServiceCheck(5));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->id, ipc::IPC_REQ_ACK);
  EXPECT_EQ(m->request_id, 5);
  EXPECT_EQ(openOk(*a), 0);
  a->send(*ipc::encodeWriteHci(kHandle, packet));
  m = ask(*a, ipc::encodeServiceCheck(6));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->request_id, 6);
  std::lock_guard guard(mutex);
  EXPECT_EQ(written, std::vector<std::vector<uint8_t>>{packet});
}

TEST_F(HandlerTest, RadioOnAndOffIndicateToOpeners) {
  auto a = f.connect(), other = f.connect();
  EXPECT_EQ(openOk(*a), 0);
  setState(FsmMachine::kMain, M_OPEN_OFF);
  a->send(request(ipc::IPC_REQ_POWER_ON, 1, kHandle));
  struct Want {
    uint16_t id;
    std::vector<uint8_t> data;
  };
  auto expect = [&](std::vector<Want> wants) {
    for (const Want& want : wants) {
      auto m = a->readMessage();
      ASSERT_TRUE(m);
      EXPECT_EQ(m->id, want.id);
      if (m->id != ipc::IPC_REQ_ACK) {
        EXPECT_EQ(m->device_handle, kHandle);
        EXPECT_EQ(m->data, want.data);
      } else {
        EXPECT_EQ(m->result, 0);
      }
    }
  };
  expect({{ipc::IPC_IND_POWER_STATE, {0}},
          {ipc::IPC_IND_DEVICE_STATUS, {4, 0}},
          {ipc::IPC_REQ_ACK, {}}});
  EXPECT_EQ(device->lastSlideBarValue.load(), 0);
  setState(FsmMachine::kMain, M_OPEN_ON);
  a->send(request(ipc::IPC_REQ_POWER_OFF, 2, kHandle));
  expect({{ipc::IPC_IND_POWER_STATE, {1}},
          {ipc::IPC_IND_DEVICE_STATUS, {3, 0}},
          {ipc::IPC_REQ_ACK, {}}});
  EXPECT_EQ(device->lastSlideBarValue.load(), 1);
  // The client that did not open the device saw none of it.
  auto m = ask(*other, ipc::encodeServiceCheck(3));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->id, ipc::IPC_REQ_ACK);
}

TEST_F(HandlerTest, PowerRequestChecks) {
  auto a = f.connect();
  struct Case {
    uint16_t id;
    int32_t main;
    int hw_off;
    int want;
  } cases[] = {
      {ipc::IPC_REQ_POWER_ON, M_OPEN_OFF, 1, 3},  // hardware switch off: modem untouched
      {ipc::IPC_REQ_POWER_ON, M_OPEN_ON, 0, 3},
      {ipc::IPC_REQ_POWER_OFF, M_INIT, 0, 4},
      {ipc::IPC_REQ_RESET, M_INIT, 0, 4},
  };
  EXPECT_EQ(result(*a, request(ipc::IPC_REQ_POWER_ON, 1, kHandle)), 3);  // not open
  EXPECT_EQ(openOk(*a), 0);
  for (const Case& c : cases) {
    setState(FsmMachine::kMain, c.main);
    device->hwRadioOff = c.hw_off;
    EXPECT_EQ(result(*a, request(c.id, 1, kHandle)), c.want) << std::hex << c.id;
  }
}

TEST_F(HandlerTest, SetInformationAppliesEachItemAndRefusesMalformedOnes) {
  auto a = f.connect();
  EXPECT_EQ(openOk(*a), 0);
  auto items = [](std::vector<ipc::Item> list) { return *ipc::encodeItems(list); };
  // Running mode and scan interval, each with its own value.
  EXPECT_EQ(result(*a, request(ipc::IPC_REQ_SET_INFORMATION, 1, kHandle,
                               items({{19, {1}}, {20, ipc::encodeBe32(5000)}}))),
            0);
  EXPECT_EQ(device->runningMode.load(), 1);
  EXPECT_EQ(scan_interval.load(), 5000u);
  {
    std::lock_guard guard(mutex);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0], (std::vector<uint8_t>{0x00, 0x01, 0x00, 0x03, 0xB1, 0x01, 0x01}));
  }
  struct Case {
    const char* name;
    std::vector<uint8_t> params;
    int want;
  } cases[] = {
      {"no items", {}, 8},
      {"cut item", {19, 0x00, 0x05, 0x01}, 8},
      {"running mode size", items({{19, {0, 0}}}), 8},
      {"running mode value", items({{19, {2}}}), 8},
      {"scan interval size", items({{20, {1, 2}}}), 8},
      {"PIN of nine bytes", items({{24, {1, '1', '2', '3', '4', '5', '6', '7', '8', '9'}}}), 8},
      {"PIN without UICC module", items({{24, {1, '1', '2', '3', '4'}}}), 10},
      {"profile beyond subscriptions", items({{21, {0, 0, 0, 1}}}), 8},
      {"debug level ignored", items({{18, {0, 1}}}), 0},
      {"client trigger skipped", items({{45, {}}}), 0},
      {"reader name", items({{41, {'r', 'd', 'r'}}}), 0},
      {"reader name too long", items({{41, std::vector<uint8_t>(300, 'r')}}), 8},
      {"node value too long",
       items({{44, *ipc::encodeDmcNodeValue({"./a", std::string(200, 'v')})}}), 8},
      {"baseboard size", items({{51, std::vector<uint8_t>(127, 'm')}}), 8},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(result(*a, request(ipc::IPC_REQ_SET_INFORMATION, 2, kHandle, c.params)), c.want)
        << c.name;
  }
  EXPECT_EQ(device->runningMode.load(), 1);  // no malformed item changed it
  EXPECT_EQ(result(*a, request(ipc::IPC_REQ_SET_INFORMATION, 3, kHandle,
                               items({{51, ipc::encodeBaseBoardInfo({"Maker", "Model-9"})}}))),
            0);
  EXPECT_STREQ(device->baseboardManufacturer, "Maker");
  EXPECT_STREQ(device->baseboardModel, "Model-9");
  EXPECT_EQ(result(*a, request(ipc::IPC_REQ_SET_INFORMATION, 3, 0x7777, items({{19, {0}}}))), 8);
}

TEST_F(HandlerTest, GetInformation) {
  auto a = f.connect();
  auto get = [&](uint16_t handle, std::vector<uint8_t> types) {
    return ask(*a, request(ipc::IPC_REQ_GET_INFORMATION, 4, handle, types));
  };
  // Handle 0: the device list without any device open.
  auto m = get(0, {1});
  ASSERT_TRUE(m);
  ASSERT_EQ(m->id, ipc::IPC_RSP_GET_INFORMATION);
  auto items = ipc::decodeItems(m->data);
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ(*ipc::decodeDeviceList((*items)[0].value),
            (std::vector<ipc::DeviceListEntry>{{kHandle, "WiMAX modem"}}));
  EXPECT_EQ(get(0, {9})->result, 8);
  EXPECT_EQ(get(kHandle, {1})->result, 8);  // not open

  EXPECT_EQ(openOk(*a), 0);
  f.ops.infoItem = [](StWMDev&, uint8_t type, std::vector<uint8_t>* data) {
    data->assign(type == 7 ? 13 : type == 8 ? 102 : 3, type);
    return 0;
  };
  setState(FsmMachine::kMain, M_OPEN_ON);
  EXPECT_EQ(get(kHandle, {7, 8})->result, 8);
  setState(FsmMachine::kMain, M_CONNECTED);
  m = get(kHandle, {7, 2, 200, 8, 17});  // 2 is not implemented, 200 unknown: no items
  ASSERT_TRUE(m);
  ASSERT_EQ(m->id, ipc::IPC_RSP_GET_INFORMATION);
  items = ipc::decodeItems(m->data);
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 3u);
  EXPECT_EQ((*items)[0], (ipc::Item{7, std::vector<uint8_t>(13, 7)}));
  EXPECT_EQ((*items)[1], (ipc::Item{8, std::vector<uint8_t>(102, 8)}));
  EXPECT_EQ((*items)[2], (ipc::Item{17, {M_CONNECTED, C_INIT}}));
  // A layer handing over data of the wrong size fails the request.
  EXPECT_EQ(get(kHandle, {33})->result, 8);

  setState(FsmMachine::kMain, M_CONNECTING);
  setState(FsmMachine::kConn, C_AUTH);
  m = get(kHandle, {9});
  items = ipc::decodeItems(m->data);
  ASSERT_TRUE(items);
  EXPECT_EQ((*items)[0], (ipc::Item{9, {6, 3}}));
  setState(FsmMachine::kConn, D_READY);  // not a Conn state while connecting
  EXPECT_EQ(get(kHandle, {9})->result, 8);
}

TEST_F(HandlerTest, ScanAndProfileAndEapControl) {
  auto a = f.connect();
  EXPECT_EQ(openOk(*a), 0);
  setState(FsmMachine::kScan, S_AUTO);
  EXPECT_EQ(result(*a, request(ipc::IPC_REQ_SCAN, 1, kHandle, {2})), 7);
  setState(FsmMachine::kScan, S_MANUAL);
  EXPECT_EQ(result(*a, request(ipc::IPC_REQ_SCAN, 1, kHandle, {1})), 0);  // starts nothing
  EXPECT_TRUE(queued(FsmMachine::kScan).empty());
  EXPECT_EQ(result(*a, request(ipc::IPC_REQ_SCAN, 1, kHandle, {2})), 0);
  EXPECT_EQ(queued(FsmMachine::kScan), std::vector<int32_t>{AS_WideScan});
  EXPECT_EQ(result(*a, request(ipc::IPC_REQ_SCAN_CANCEL, 1, kHandle)), 14);

  f.ops.subscriptionCount = [](StWMDev&) { return 2; };
  f.ops.activatedFlag = [](StWMDev&, int index) {
    return std::optional<uint8_t>(index == 1 ? 1 : 0);
  };
  EXPECT_EQ(result(*a, request(ipc::IPC_REQ_IS_ACTIVATED_PROFILE, 1, kHandle, {0, 0, 0, 0})), 0);
  EXPECT_EQ(result(*a, request(ipc::IPC_REQ_IS_ACTIVATED_PROFILE, 1, kHandle, {0, 0, 0, 3})), 16);
  auto m = ask(*a, request(ipc::IPC_REQ_IS_ACTIVATED_PROFILE, 1, kHandle, {0, 0, 0, 2}));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->id, ipc::IPC_RSP_IS_ACTIVATED_PROFILE);
  EXPECT_EQ(m->data, std::vector<uint8_t>{1});

  // EAP control for a device that is not open gets no answer at all.
  auto eap = *ipc::encodeEapCtrlRequest({1, {0}});
  a->send(request(ipc::IPC_REQ_EAP_CTRL, 9, 0x7777, eap));
  m = ask(*a, ipc::encodeServiceCheck(10));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->request_id, 10);
  m = ask(*a, request(ipc::IPC_REQ_EAP_CTRL, 11, kHandle, *ipc::encodeEapCtrlRequest({9, {}})));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->id, ipc::IPC_RSP_EAP_CTRL);
  EXPECT_TRUE(m->data.empty());  // unknown sub-command: request id and handle only

  // Requests whose modules are absent answer their failure codes.
  std::vector<uint8_t> connect(ipc::kConnectParamsSize, 0);
  connect[4] = 'N';
  setState(FsmMachine::kMain, M_OPEN_ON);
  EXPECT_EQ(result(*a, request(ipc::IPC_REQ_CONNECT, 1, kHandle, connect)), 5);
  EXPECT_EQ(result(*a, request(ipc::IPC_REQ_DISCONNECT, 1, kHandle)), 6);
  EXPECT_EQ(result(*a, request(ipc::IPC_REQ_CONNECT_UICC_READER, 1, kHandle)), 10);
  EXPECT_EQ(result(*a, request(ipc::IPC_REQ_RESET_TO_DEFAULT_XML, 1, kHandle)), 24);
  EXPECT_EQ(result(*a, request(ipc::IPC_REQ_GET_CONFIG_INFO, 1, kHandle, {1})), 25);
  EXPECT_EQ(result(*a, request(ipc::IPC_REQ_EXT_CMD, 1, kHandle, {5})), 13);
  EXPECT_EQ(result(*a, request(ipc::IPC_REQ_EXT_CMD, 1, kHandle, {1})), 0);
  EXPECT_EQ(result(*a, request(ipc::IPC_REQ_NULL, 1, kHandle)), 0);
}

// Secrets never reach the hex dump: PIN values, OMA-DM values, EAP data and the bodies of
// secret-carrying modem messages are blanked.
TEST_F(HandlerTest, SecretsAreBlankedInTheDump) {
  std::mutex lines_mutex;
  std::string dump;
  SVC_SetTraceSink([&](std::string_view line) {
    std::lock_guard guard(lines_mutex);
    dump += line;
  });
  {
    auto a = f.connect();
    EXPECT_EQ(openOk(*a), 0);
    auto pin = *ipc::encodeItems(std::vector<ipc::Item>{{24, {1, 0x9A, 0x9B, 0x9C, 0x9D}}});
    EXPECT_EQ(result(*a, request(ipc::IPC_REQ_SET_INFORMATION, 1, kHandle, pin)), 10);
    auto node = *ipc::encodeItems(
        std::vector<ipc::Item>{{44, *ipc::encodeDmcNodeValue({"./x", "\xAB\xAC\xAD"})}});
    EXPECT_EQ(result(*a, request(ipc::IPC_REQ_SET_INFORMATION, 1, kHandle, node)), 0);
    auto eap = *ipc::encodeEapCtrlRequest({4, {0, 0, 1, 0, 0xEE, 0xEF, 0xE0}});
    auto m = ask(*a, request(ipc::IPC_REQ_EAP_CTRL, 1, kHandle, eap));
    ASSERT_TRUE(m);
    // Modem messages that carry a key or EAP data, written by the client and relayed to it.
    a->send(*ipc::encodeWriteHci(kHandle, *hci::buildSetMsk(std::vector<uint8_t>(16, 0xC7))));
    auto relayed = *hci::buildMessage(hci::CMD_EVT_EAP_PACKET_IND, std::vector<uint8_t>(16, 0xD5));
    ASSERT_EQ(IPC_IndHCIPacket(device.get(), relayed), 0);
    m = a->readMessage();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->data, relayed);  // the client gets it whole
  }
  f.context.nIsServiceOn = 0;
  IPC_FreeAllClient(&f.context);
  SVC_SetTraceSink(nullptr);
  EXPECT_NE(dump.find("IPC_RcvIPCMsg (Recv from SDK)"), std::string::npos);
  for (const char* secret :
       {"9A9B", "9a9b", "ABACAD", "abacad", "EEEF", "eeef", "c7c7c7c7", "d5d5d5d5"}) {
    EXPECT_EQ(dump.find(secret), std::string::npos) << secret;
  }
}

// A stored image goes to the client in pieces followed by the result; a tree comes from it in
// pieces that must follow each other. Neither text reaches the dump.
TEST_F(HandlerTest, StoredImagesTravelInPieces) {
  std::vector<uint8_t> tree(20000);
  for (size_t i = 0; i < tree.size(); ++i) tree[i] = i % 2 ? 0xD7 : 0xE3;
  std::mutex store_mutex;
  std::vector<uint8_t> written_tree;
  bool restart = false;
  f.ops.readStoredImage = [&](StWMDev&, uint16_t type, std::vector<uint8_t>* out) {
    if (type == 0x0103) return -1;
    *out = type == 0x0100 ? tree : std::vector<uint8_t>{1, 2, 3};
    return 0;
  };
  f.ops.writeStoredTree = [&](StWMDev&, std::span<const uint8_t> text, bool with_restart) {
    std::lock_guard guard(store_mutex);
    written_tree.assign(text.begin(), text.end());
    restart = with_restart;
    return 0;
  };
  std::mutex lines_mutex;
  std::string dump;
  SVC_SetTraceSink([&](std::string_view line) {
    std::lock_guard guard(lines_mutex);
    dump += line;
  });
  auto a = f.connect();
  EXPECT_EQ(result(*a, request(ipc::IPC_REQ_GET_STORED_IMAGE, 2, kHandle, {0x01, 0x00})), 26);
  EXPECT_EQ(openOk(*a), 0);

  a->send(
      request(ipc::IPC_REQ_GET_STORED_IMAGE, 3, kHandle, ipc::encodeStoredImageRequest(0x0100)));
  std::vector<uint8_t> pieces;
  int count = 0;
  std::optional<ipc::Message> m;
  while ((m = a->readMessage()) && m->id == ipc::IPC_RSP_STORED_IMAGE) {
    EXPECT_EQ(m->request_id, 3);
    pieces.insert(pieces.end(), m->data.begin(), m->data.end());
    ++count;
  }
  ASSERT_TRUE(m);
  EXPECT_EQ(m->id, ipc::IPC_REQ_ACK);
  EXPECT_EQ(m->result, 0);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(ipc::decodeStoredImagePieces(pieces), tree);
  const struct {
    const char* name;
    std::vector<uint8_t> params;
  } refused[] = {{"EAP parameters stay in the service", {0x01, 0x05}},
                 {"a store that cannot be read", {0x01, 0x03}},
                 {"not an image of the store", {0x00, 0x01}},
                 {"a type field cut short", {0x01}}};
  for (const auto& row : refused) {
    EXPECT_EQ(result(*a, request(ipc::IPC_REQ_GET_STORED_IMAGE, 4, kHandle, row.params)), 26)
        << row.name;
  }

  std::vector<uint8_t> text(17000, 'x');
  text[16999] = 'y';
  auto tree_pieces = ipc::encodeStoredTreePieces(text, ipc::kStoredTreeRestart);
  ASSERT_EQ(tree_pieces.size(), 3u);
  // A piece out of order starts over.
  EXPECT_EQ(result(*a, request(ipc::IPC_REQ_SET_STORED_TREE, 5, kHandle, tree_pieces[1])), 26);
  EXPECT_EQ(result(*a, request(ipc::IPC_REQ_SET_STORED_TREE, 5, kHandle, tree_pieces[0])), 0);
  EXPECT_EQ(result(*a, request(ipc::IPC_REQ_SET_STORED_TREE, 5, kHandle, tree_pieces[2])), 26);
  for (const auto& piece : tree_pieces) {
    EXPECT_EQ(result(*a, request(ipc::IPC_REQ_SET_STORED_TREE, 6, kHandle, piece)), 0);
  }
  {
    std::lock_guard guard(store_mutex);
    EXPECT_EQ(written_tree, text);
    EXPECT_TRUE(restart);
  }
  a.reset();
  f.context.nIsServiceOn = 0;
  IPC_FreeAllClient(&f.context);
  SVC_SetTraceSink(nullptr);
  EXPECT_EQ(dump.find("D7E3"), std::string::npos);
  EXPECT_EQ(dump.find("d7e3"), std::string::npos);
  EXPECT_EQ(dump.find("787878"), std::string::npos);
}

}  // namespace
}  // namespace wmx::svc
