// A connect through the whole service (discovery, the four machines, the modem-control layer,
// the watchdogs) against a fake driver that plays the modem's network entry, and the modem
// leaving while connected or while connecting: the record is taken down and freed within the
// bounded waits, no watchdog fires afterwards. Run under TSan too.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/ctldev/server.h"
#include "platform/registry/registry.h"
#include "protocol/oid/oid_codes.h"
#include "service/core/settings.h"
#include "service/core/trace.h"
#include "service/core/wmdev.h"
#include "service/devices/discovery.h"
#include "service/host/wiring.h"
#include "service/nic/nic_channel.h"
#include "service/nic/nic_connect.h"
#include "service/nic/nic_scan.h"
#include "tests/support/entry_driver.h"
#include "tests/support/eventually.h"

namespace wmx::svc {
namespace {

using wmx::test::EntryDriver;
using wmx::test::eventually;
using wmx::test::kBase;
using wmx::test::PairOpener;

namespace oid = protocol::oid;
using platform::ControlDeviceServer;

// The service's discovery and machines with the real wiring, in a WMX_ROOT of the test's own.
class ConnectFlowTest : public ::testing::Test {
 protected:
  ConnectFlowTest() : server_(driver_), opener_(server_) {
    char root[] = "/tmp/wmx-connect-flow-XXXXXX";
    root_ = ::mkdtemp(root);
    ::setenv("WMX_ROOT", root_.c_str(), 1);
    driver_.setServer(&server_);
    context_.nIsServiceOn = 1;
    context_.thread_exit_event = std::make_unique<platform::Event>(platform::Event::Reset::kAuto);
    context_.first_enum_event = std::make_unique<platform::Event>(platform::Event::Reset::kAuto);
    // The modem's certificate reads and version exchange at open would only wait for answers
    // the fake does not give.
    MainFsmOps main = wiring::mainFsmOps();
    main.getCertificate = [](StWMDev&, int) { return -1; };
    main.getFwBlVersion = [](StWMDev&, std::span<uint8_t>) { return -1; };
    main_ = FSM_MainTable(main);
    context_.fsmTables.set(FsmMachine::kMain, main_.get());
    SVC_SetTraceSink([this](std::string_view line) {
      if (line.find("We will disconnect") != std::string_view::npos) fired_ = true;
    });
  }

  ~ConnectFlowTest() override {
    context_.nIsServiceOn = 0;
    SVC_ThreadStop(&context_);
    if (context_.discovery_thread.joinable()) context_.discovery_thread.join();
    SVC_FreeAllDevice(&context_, wiring_.discovery());
    server_.stop();
    SVC_SetTraceSink(nullptr);
    std::filesystem::remove_all(root_);
  }

  std::vector<std::shared_ptr<StWMDev>> devices() {
    std::lock_guard guard(context_.device_list_mutex);
    return {context_.device_list.begin(), context_.device_list.end()};
  }

  static int32_t state(StWMDev& d, FsmMachine m) { return d.fsm(m).curState.load(); }

  // Discovery finds the adapter; a client opens it and switches the radio on; the network list
  // is read. Returns the record.
  std::shared_ptr<StWMDev> openWithRadioOn() {
    EXPECT_EQ(SVC_ThreadStart(&context_, wiring_.discovery()), 0);
    EXPECT_TRUE(context_.first_enum_event->wait(test::kGenerousBound));
    std::vector<std::shared_ptr<StWMDev>> found = devices();
    if (found.size() != 1) return nullptr;
    std::shared_ptr<StWMDev> device = found[0];
    EXPECT_EQ(wiring_.ipc().protOpenDevice(*device), 0);
    NIC_IncDevOpenCnt(*device);
    FSM_PutEvent(device->fsm(FsmMachine::kMain), AM_Open);
    EXPECT_TRUE(eventually([&] { return state(*device, FsmMachine::kMain) == M_OPEN_OFF; }));
    EXPECT_EQ(NIC_SetRFState(*device, 0), 0);
    EXPECT_TRUE(eventually([&] { return state(*device, FsmMachine::kMain) == M_OPEN_ON; }));
    EXPECT_EQ(NIC_RefreshVNList(device.get()), 1);
    return device;
  }

  uint32_t registryDeviceCount() {
    uint32_t count = 999;
    platform::Registry().queryDword(kWiMaxKey, "DeviceCount", &count);
    return count;
  }

  // The adapter leaves: the record is taken down, its handle is gone and nothing holds it.
  void unplugAndExpectFreed(std::shared_ptr<StWMDev> device) {
    std::weak_ptr<StWMDev> weak = device;
    const uint16_t handle = device->deviceHandle();
    device.reset();
    driver_.setPresent(false);
    server_.notifyPnpChange();
    EXPECT_TRUE(eventually([&] { return devices().empty(); }));
    EXPECT_TRUE(eventually([&] { return registryDeviceCount() == 0; }));
    EXPECT_EQ(SVC_FindWiMaxDevByDevHandle(&context_, handle), nullptr);
    // Teardown joined every thread of the record, the watchdogs' included.
    EXPECT_TRUE(eventually([&] { return weak.expired(); }));
    EXPECT_FALSE(fired_);
  }

  std::string root_;
  EntryDriver driver_;
  ControlDeviceServer server_;
  PairOpener opener_;
  StContext context_;
  ServiceWiring wiring_{context_, {.opener = &opener_}};
  std::unique_ptr<MainFsmTable> main_;
  std::atomic<bool> fired_{false};
};

TEST_F(ConnectFlowTest, ConnectDisconnectAgainThenTheModemLeavesWhileConnected) {
  std::shared_ptr<StWMDev> device = openWithRadioOn();
  ASSERT_TRUE(device);
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(NIC_Connect(*device, "Home", 1), 0);
    ASSERT_TRUE(eventually([&] { return state(*device, FsmMachine::kMain) == M_CONNECTED; }));
    EXPECT_EQ(state(*device, FsmMachine::kConn), C_CONNCOMPLETE);
    EXPECT_TRUE(eventually([&] { return state(*device, FsmMachine::kDM) == D_LISTEN; }));
    EXPECT_EQ(device->connInfo.bsid(), kBase);
    EXPECT_TRUE(eventually([&] { return device->nicChannel->nIsConnecting == 0; }));
    if (round == 1) break;
    // The disconnection ends without waiting on a listener that never ran.
    ASSERT_EQ(NIC_Disconnect(*device), 0);
    ASSERT_TRUE(eventually([&] { return state(*device, FsmMachine::kMain) == M_OPEN_ON; }));
    EXPECT_TRUE(eventually([&] { return state(*device, FsmMachine::kDM) == D_READY; }));
  }
  unplugAndExpectFreed(std::move(device));
}

TEST_F(ConnectFlowTest, TheModemLeavesWhileConnecting) {
  // The entry stops after registration: the DSx-start watchdog runs when the modem leaves.
  driver_.stopAfter(oid::NDIS_STATUS_WIMAX_REGISTRATION_COMPLETE);
  std::shared_ptr<StWMDev> device = openWithRadioOn();
  ASSERT_TRUE(device);
  ASSERT_EQ(NIC_Connect(*device, "Home", 0), 0);
  ASSERT_TRUE(eventually([&] { return state(*device, FsmMachine::kConn) == C_REG; }));
  ASSERT_TRUE(eventually([&] { return device->dsxStartWaitThread.running.load(); }));
  EXPECT_EQ(state(*device, FsmMachine::kMain), M_CONNECTING);
  unplugAndExpectFreed(std::move(device));
}

}  // namespace
}  // namespace wmx::svc
