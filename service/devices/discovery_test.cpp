#include "service/devices/discovery.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ctldev/control_device.h"
#include "platform/ctldev/server.h"
#include "platform/registry/registry.h"
#include "protocol/oid/bytes.h"
#include "protocol/oid/channel.h"
#include "protocol/oid/oid_codes.h"
#include "protocol/oid/records.h"
#include "service/core/wmdev.h"
#include "service/fsm/main_fsm.h"
#include "service/host/svc.h"
#include "service/host/wiring.h"
#include "service/ipc/ipc_ops.h"
#include "service/nic/nic_channel.h"
#include "tests/support/eventually.h"

namespace wmx::svc {
namespace {

using wmx::test::eventually;

namespace oid = protocol::oid;
using platform::ControlDeviceServer;
using platform::HandleId;
using platform::IoResult;
using platform::ServerRequest;

// A bound far beyond any real wait, so a busy machine never fails a test; reaching it means
// the service is stuck.
constexpr auto kGenerous = std::chrono::seconds(60);

std::vector<uint8_t> withOid(uint32_t code, std::span<const uint8_t> data) {
  std::vector<uint8_t> out(4 + data.size());
  oid::putU32(out, 0, code);
  std::copy(data.begin(), data.end(), out.begin() + 4);
  return out;
}

// FakeDriver
//
// The driver host's side of the control device for a set of adapters: bindings, adapter
// binding per handle, device information, radio state (a set is reported back as a radio
// indication to the handles bound to the adapter, as the modem does) and the vendor OID.
class FakeDriver : public platform::ControlDeviceHandler {
 public:
  struct Adapter {
    std::string name;
    std::string description;
    uint32_t radio = 1;
    std::vector<uint32_t> radioSets;
    // Answer device-information queries with a block cut short of its subscription records.
    bool truncatedInformation = false;
  };

  void setServer(ControlDeviceServer* server) { server_ = server; }

  void plug(const std::string& name, const std::string& description) {
    std::lock_guard guard(mutex_);
    Adapter adapter;
    adapter.name = name;
    adapter.description = description;
    adapters_.push_back(adapter);
  }

  void unplug(const std::string& name) {
    std::lock_guard guard(mutex_);
    std::erase_if(adapters_, [&](const Adapter& a) { return a.name == name; });
  }

  void truncateInformation(const std::string& name, bool truncated) {
    std::lock_guard guard(mutex_);
    if (Adapter* a = find(name)) a->truncatedInformation = truncated;
  }

  std::vector<uint32_t> radioSets(const std::string& name) {
    std::lock_guard guard(mutex_);
    Adapter* a = find(name);
    return a ? a->radioSets : std::vector<uint32_t>{};
  }

  // The modem reports a radio state on its own (the hardware switch).
  void indicateRadio(const std::string& name, uint32_t state) {
    std::vector<HandleId> targets;
    {
      std::lock_guard guard(mutex_);
      if (Adapter* a = find(name)) a->radio = state;
      for (const auto& [handle, bound] : bound_) {
        if (bound == name) targets.push_back(handle);
      }
    }
    auto buffer = oid::encodeStatusBuffer(oid::NDIS_STATUS_WIMAX_RADIO_STATE_CHANGE_INDICATION,
                                          oid::encodeU32Payload(state));
    for (HandleId handle : targets) server_->indicateStatus(handle, *buffer);
  }

  // How many times the bindings have been listed to their end.
  int enumerations() const { return enumerations_; }

  uint32_t bindWait(HandleId) override { return platform::ERROR_SUCCESS; }

  // The binding at `index` cannot be read (-1: every binding can).
  void failBindingAt(int index) { fail_binding_at_ = index; }
  int failedBindings() const { return failed_bindings_; }

  IoResult queryBinding(HandleId, std::span<const uint8_t> input,
                        uint32_t output_capacity) override {
    std::lock_guard guard(mutex_);
    std::optional<uint32_t> index = oid::decodeBindingQuery(input);
    if (index && static_cast<int>(*index) == fail_binding_at_) {
      ++failed_bindings_;
      return {platform::ERROR_GEN_FAILURE, {}};
    }
    if (!index || *index >= adapters_.size()) {
      ++enumerations_;
      return {platform::ERROR_NO_MORE_ITEMS, {}};
    }
    const Adapter& a = adapters_[*index];
    auto answer = oid::encodeBindingAnswer(*index, {a.name, a.description}, output_capacity);
    if (!answer) return {platform::ERROR_INSUFFICIENT_BUFFER, {}};
    return {platform::ERROR_SUCCESS, *answer};
  }

  uint32_t openDevice(HandleId handle, std::span<const uint8_t> name) override {
    std::lock_guard guard(mutex_);
    std::optional<std::string> text = oid::decodeDeviceName(name);
    if (!text || find(*text) == nullptr) return platform::ERROR_FILE_NOT_FOUND;
    bound_[handle] = *text;
    return platform::ERROR_SUCCESS;
  }

  uint32_t closeDevice(HandleId handle, std::span<const uint8_t>) override {
    std::lock_guard guard(mutex_);
    bound_.erase(handle);
    return platform::ERROR_SUCCESS;
  }

  void queryOid(std::shared_ptr<ServerRequest> request) override {
    std::unique_lock lock(mutex_);
    std::optional<oid::OidBuffer> buffer = oid::decodeOidBuffer(request->input());
    Adapter* a = boundAdapter(request->handle());
    if (!buffer || a == nullptr) {
      lock.unlock();
      request->complete(platform::ERROR_INVALID_HANDLE);
      return;
    }
    std::vector<uint8_t> output;
    if (buffer->oid == oid::OID_WIMAX_QUERY_DEVICE_INFORMATION) {
      oid::DeviceInformation info;
      info.mac = {0x00, 0x1e, 0x31, 0x00, 0x00, static_cast<uint8_t>(a->name.size())};
      oid::Subscription home;
      home.home_nsp_id = {0x00, 0x00, 0x01};
      home.nsps.push_back({{0xab, 0xcd, 0xef}, oid::textField<128>("Roaming partner")});
      info.subscriptions.push_back(home);
      std::vector<uint8_t> block = oid::encodeDeviceInformation(info);
      // The count stays 1 while the subscription record is cut off.
      if (a->truncatedInformation) block.resize(oid::kSubscriptionBlockOffset + 100);
      output = withOid(buffer->oid, block);
    } else if (buffer->oid == oid::OID_WIMAX_RADIO_STATE) {
      output = withOid(buffer->oid, oid::encodeU32Payload(a->radio));
    } else if (buffer->oid == oid::OID_WIMAX_IHV_EXTENSION) {
      // Nothing queued.
    } else {
      lock.unlock();
      request->complete(platform::ERROR_NOT_SUPPORTED);
      return;
    }
    lock.unlock();
    request->complete(platform::ERROR_SUCCESS, output);
  }

  void setOid(std::shared_ptr<ServerRequest> request) override {
    std::unique_lock lock(mutex_);
    std::optional<oid::OidBuffer> buffer = oid::decodeOidBuffer(request->input());
    Adapter* a = boundAdapter(request->handle());
    if (!buffer || a == nullptr) {
      lock.unlock();
      request->complete(platform::ERROR_INVALID_HANDLE);
      return;
    }
    if (buffer->oid == oid::OID_WIMAX_RADIO_STATE && buffer->data.size() >= 4) {
      uint32_t state = oid::getU32(buffer->data, 0);
      a->radioSets.push_back(state);
      std::string name = a->name;
      lock.unlock();
      request->complete(platform::ERROR_SUCCESS);
      indicateRadio(name, state);
      return;
    }
    lock.unlock();
    request->complete(platform::ERROR_SUCCESS);
  }

  void onHandleClosed(HandleId handle) override {
    std::lock_guard guard(mutex_);
    bound_.erase(handle);
  }

 private:
  Adapter* find(const std::string& name) {
    for (Adapter& a : adapters_) {
      if (a.name == name) return &a;
    }
    return nullptr;
  }
  Adapter* boundAdapter(HandleId handle) {
    auto it = bound_.find(handle);
    return it == bound_.end() ? nullptr : find(it->second);
  }

  std::mutex mutex_;
  ControlDeviceServer* server_ = nullptr;
  std::vector<Adapter> adapters_;
  std::atomic<int> enumerations_{0};
  std::atomic<int> fail_binding_at_{-1};
  std::atomic<int> failed_bindings_{0};
  std::map<HandleId, std::string> bound_;
};

// Opens handles as socket pairs served by the test's server (or by the one that replaced it).
class PairOpener : public platform::ControlDeviceOpener {
 public:
  explicit PairOpener(ControlDeviceServer& server) : server_(&server) {}
  void use(ControlDeviceServer& server) { server_ = &server; }
  std::unique_ptr<platform::ControlDevice> open(std::string_view, uint32_t& error) override {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
      error = platform::ERROR_FILE_NOT_FOUND;
      return nullptr;
    }
    platform::PeerCredentials peer;
    peer.pid = ::getpid();
    peer.uid = ::getuid();
    peer.gid = ::getgid();
    if (server_.load()->adopt(fds[0], peer) == 0) {
      ::close(fds[1]);
      error = platform::ERROR_FILE_NOT_FOUND;
      return nullptr;
    }
    return platform::SocketControlDevice::adopt(fds[1]);
  }

 private:
  std::atomic<ControlDeviceServer*> server_;
};

// A service context running discovery against the fake driver, in its own WMX_ROOT.
class DiscoveryTest : public ::testing::Test {
 protected:
  DiscoveryTest() : server_(driver_), opener_(server_) {
    char root[] = "/tmp/wmx-discovery-XXXXXX";
    root_ = ::mkdtemp(root);
    ::setenv("WMX_ROOT", root_.c_str(), 1);
    driver_.setServer(&server_);
    context_.nIsServiceOn = 1;
    context_.thread_exit_event = std::make_unique<platform::Event>(platform::Event::Reset::kAuto);
    context_.first_enum_event = std::make_unique<platform::Event>(platform::Event::Reset::kAuto);
    // The modem's version and certificate exchanges are covered with the Main machine's table;
    // here they would only wait for answers the fake driver does not give.
    MainFsmOps main = wiring::mainFsmOps();
    main.getFwBlVersion = [](StWMDev&, std::span<uint8_t>) { return -1; };
    main.getCertificate = [](StWMDev&, int) { return -1; };
    main_ = FSM_MainTable(main);
    context_.fsmTables.set(FsmMachine::kMain, main_.get());
  }

  ~DiscoveryTest() override {
    context_.nIsServiceOn = 0;
    SVC_ThreadStop(&context_);
    if (context_.discovery_thread.joinable()) context_.discovery_thread.join();
    SVC_FreeAllDevice(&context_, wiring_.discovery());
    server_.stop();
    std::filesystem::remove_all(root_);
  }

  // Starts discovery with `ops` (the wiring's when none), which must outlive the fixture's
  // discovery thread.
  void start(const DiscoveryOps* ops = nullptr) {
    ASSERT_EQ(SVC_ThreadStart(&context_, ops ? *ops : wiring_.discovery()), 0);
    ASSERT_TRUE(context_.first_enum_event->wait(kGenerous));
  }

  std::vector<std::shared_ptr<StWMDev>> devices() {
    std::lock_guard guard(context_.device_list_mutex);
    return {context_.device_list.begin(), context_.device_list.end()};
  }

  uint32_t registryDeviceCount() {
    uint32_t count = 999;
    platform::Registry().queryDword(kWiMaxKey, "DeviceCount", &count);
    return count;
  }

  int32_t mainState(StWMDev& device) { return device.fsm(FsmMachine::kMain).curState; }

  std::string root_;
  FakeDriver driver_;
  ControlDeviceServer server_;
  PairOpener opener_;
  StContext context_;
  ServiceWiring wiring_{context_, {.opener = &opener_}};
  std::unique_ptr<MainFsmTable> main_;
  DiscoveryOps ops_;
};

TEST_F(DiscoveryTest, AddsKeepsAndRemovesAdaptersWithTheirHandles) {
  driver_.plug("\\DEVICE\\{A}", "modem A");
  start();
  auto found = devices();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]->deviceHandle(), 1);
  EXPECT_EQ(registryDeviceCount(), 1u);
  // Discovery leaves the radio off, and rewrites listed NSP names to their IDs.
  EXPECT_EQ(driver_.radioSets("\\DEVICE\\{A}"), std::vector<uint32_t>{1});
  const auto& inform = found[0]->pStDevInform;
  size_t nsp = oid::getU32(inform, oid::kSubscriptionBlockOffset + 269);
  ASSERT_LE(nsp + 131, inform.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&inform[nsp + 3])), "abcdef");

  driver_.plug("\\DEVICE\\{B}", "modem B");
  server_.notifyPnpChange();
  ASSERT_TRUE(eventually([&] { return devices().size() == 2; }));
  auto first = SVC_FindWiMaxDevByDevName(&context_, "\\DEVICE\\{A}");
  auto second = SVC_FindWiMaxDevByDevName(&context_, "\\DEVICE\\{B}");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(second->deviceHandle(), 2);
  // The count is written just after the record is linked.
  EXPECT_TRUE(eventually([&] { return registryDeviceCount() == 2u; }));

  // A change that is no change keeps both records as they are. (The unplug waits until that
  // change has listed the bindings: a list taken while an adapter leaves is only set right by
  // the next change.)
  const int listed = driver_.enumerations();
  server_.notifyPnpChange();
  ASSERT_TRUE(eventually([&] { return driver_.enumerations() > listed; }));
  driver_.unplug("\\DEVICE\\{A}");
  server_.notifyPnpChange();
  ASSERT_TRUE(eventually([&] { return devices().size() == 1; }));
  EXPECT_EQ(devices()[0], second);
  EXPECT_EQ(second->deviceHandle(), 2);
  // The record leaves the list before its teardown finishes.
  EXPECT_TRUE(eventually([&] { return first->nIsOn == 0; }));
  EXPECT_TRUE(eventually([&] { return registryDeviceCount() == 1u; }));
  EXPECT_EQ(SVC_FindWiMaxDevByDevHandle(&context_, 1), nullptr);
}

TEST_F(DiscoveryTest, AnAdapterThatFailsIsTriedAgainAtTheNextChange) {
  driver_.plug("\\DEVICE\\{A}", "modem A");
  driver_.truncateInformation("\\DEVICE\\{A}", true);
  start();
  EXPECT_TRUE(devices().empty());
  EXPECT_TRUE(context_.discovery_running);

  driver_.truncateInformation("\\DEVICE\\{A}", false);
  server_.notifyPnpChange();
  ASSERT_TRUE(eventually([&] { return devices().size() == 1; }));
  EXPECT_EQ(devices()[0]->deviceHandle(), 1);
}

TEST_F(DiscoveryTest, OpeningAndSwitchingTheRadioMovesTheMainMachine) {
  driver_.plug("\\DEVICE\\{A}", "modem A");
  start();
  ASSERT_EQ(devices().size(), 1u);
  std::shared_ptr<StWMDev> device = devices()[0];

  // What the IPC server does for the first client that opens the device.
  ASSERT_EQ(wiring_.ipc().protOpenDevice(*device), 0);
  NIC_IncDevOpenCnt(*device);
  FSM_PutEvent(device->fsm(FsmMachine::kMain), AM_Open);
  ASSERT_TRUE(eventually([&] { return mainState(*device) == M_OPEN_OFF; }));
  EXPECT_EQ(device->opened, 1);

  ASSERT_EQ(NIC_SetRFState(*device, 0), 0);
  ASSERT_TRUE(eventually([&] { return mainState(*device) == M_OPEN_ON; }));

  driver_.indicateRadio("\\DEVICE\\{A}", 2);
  ASSERT_TRUE(eventually([&] { return mainState(*device) == M_OPEN_HW_OFF; }));
  EXPECT_EQ(device->hwRadioOff, 1);

  ASSERT_EQ(NIC_SetRFState(*device, 1), 0);
  ASSERT_TRUE(eventually([&] { return mainState(*device) == M_OPEN_OFF; }));

  // The last client goes away: the device closes.
  NIC_DecDevOpenCnt(*device);
  NIC_CheckDeviceClose(*device);
  ASSERT_TRUE(eventually([&] { return mainState(*device) == M_INIT; }));
  ASSERT_TRUE(eventually([&] { return !device->indicationThread.running; }));
  EXPECT_EQ(device->opened, 0);
}

// A list of bindings that could not be read whole never takes a record down: the adapters past
// the failing one would only seem gone. Discovery lists them again by itself.
TEST_F(DiscoveryTest, APartialListRemovesNothing) {
  driver_.plug("\\DEVICE\\{A}", "modem A");
  driver_.plug("\\DEVICE\\{B}", "modem B");
  start();
  ASSERT_EQ(devices().size(), 2u);
  const auto before = devices();
  driver_.failBindingAt(1);
  server_.notifyPnpChange();
  // Tried again without another change, each time cut short.
  ASSERT_TRUE(eventually([&] { return driver_.failedBindings() >= 3; }));
  EXPECT_EQ(devices(), before);
  EXPECT_EQ(registryDeviceCount(), 2u);
  // Once the list reads whole again, a real departure is seen.
  driver_.unplug("\\DEVICE\\{B}");
  driver_.failBindingAt(-1);
  ASSERT_TRUE(eventually([&] { return devices().size() == 1; }));
  EXPECT_EQ(devices()[0], before[0]);
}

// The driver host stops: its control device's connection ends, every record is taken down, and
// discovery opens the control device again until the restarted driver host serves it; the modem
// comes back with a new handle.
TEST_F(DiscoveryTest, ADriverHostRestartTakesTheDevicesDownAndFindsThemAgain) {
  driver_.plug("\\DEVICE\\{A}", "modem A");
  start();
  ASSERT_EQ(devices().size(), 1u);
  std::shared_ptr<StWMDev> old = devices()[0];
  server_.stop();
  ASSERT_TRUE(eventually([&] { return devices().empty(); }));
  EXPECT_TRUE(eventually([&] { return old->nIsOn == 0; }));
  EXPECT_TRUE(eventually([&] { return registryDeviceCount() == 0u; }));

  ControlDeviceServer restarted(driver_);
  driver_.setServer(&restarted);
  opener_.use(restarted);
  ASSERT_TRUE(eventually([&] { return devices().size() == 1; }));
  EXPECT_NE(devices()[0], old);
  EXPECT_EQ(devices()[0]->deviceHandle(), 2);
  // Before `restarted` goes: nothing may reach it afterwards.
  opener_.use(server_);
  driver_.setServer(&server_);
}

// A record is found in the device list only once its machines run: before that a client's open
// could not be posted.
TEST_F(DiscoveryTest, ARecordIsListedOnlyOnceItsMachinesRun) {
  driver_.plug("\\DEVICE\\{A}", "modem A");
  std::atomic<int> listed_early{0};
  ops_ = wiring_.discovery();
  auto listed = [this] { return SVC_FindWiMaxDevByDevName(&context_, "\\DEVICE\\{A}") != nullptr; };
  ops_.initDevice = [this, listed, &listed_early, init = ops_.initDevice](StWMDev& d) {
    listed_early += listed() ? 1 : 0;
    init(d);
  };
  ops_.setRFState = [listed, &listed_early, set = ops_.setRFState](StWMDev& d, int state) {
    listed_early += listed() || !d.fsmsRunning ? 1 : 0;
    return set(d, state);
  };
  start(&ops_);
  ASSERT_EQ(devices().size(), 1u);
  EXPECT_TRUE(devices()[0]->fsmsRunning);
  EXPECT_EQ(listed_early, 0);
  // The discovery thread uses ops_ until the fixture stops it.
  context_.nIsServiceOn = 0;
  SVC_ThreadStop(&context_);
  context_.discovery_thread.join();
}

// A control device that never answers; a cancelled request completes as aborted.
class SilentControlDevice : public platform::ControlDevice {
 public:
  explicit SilentControlDevice(platform::Clock& clock) : clock_(clock) {}
  std::shared_ptr<platform::PendingIo> submit(uint32_t code, std::span<const uint8_t>,
                                              uint32_t output_capacity) override {
    auto self = std::make_shared<std::weak_ptr<platform::PendingIo>>();
    auto io = std::make_shared<platform::PendingIo>(code, output_capacity, clock_, [self] {
      if (auto io = self->lock()) io->complete({platform::ERROR_OPERATION_ABORTED, {}});
    });
    *self = io;
    return io;
  }
  void setPnpCallback(std::function<void()>) override {}

 private:
  platform::Clock& clock_;
};

// The synchronous requests of the control device are bounded as the OID requests are: a driver
// host that stops answering never holds discovery or a client's open for ever.
TEST(DriverChannel, SynchronousRequestsAreBounded) {
  platform::SimulatedClock clock;
  SilentControlDevice device(clock);
  DevEnumEntry entries[2]{};
  std::strcpy(entries[0].deviceName, "\\DEVICE\\{A}");
  const struct {
    const char* what;
    std::function<int()> call;
    int failed;
  } rows[] = {
      {"bindings", [&] { return NIC_EnumerateDevices(&device, entries, 2); }, -1},
      {"adapter open", [&] { return NIC_ProtOpenDevice(&device, entries[0]); }, 0},
      {"adapter close", [&] { return NIC_ProtCloseDevice(&device, entries[0]); }, 0},
  };
  for (const auto& row : rows) {
    auto result = std::async(std::launch::async, row.call);
    ASSERT_TRUE(eventually([&] { return clock.waiterCount() == 1; })) << row.what;
    clock.advance(std::chrono::seconds(30));
    EXPECT_EQ(result.get(), row.failed) << row.what;
  }
}

TEST(DeviceHandles, SkipHandlesStillInUseAfterTheWrap) {
  StContext context;
  auto add = [&](const char* name) {
    auto device = StWMDev::create(&context);
    std::strcpy(device->devEnumEntry.deviceName, name);
    EXPECT_EQ(SVC_AddNewWiMaxDevice(&context, device), 0);
    return device;
  };
  char root[] = "/tmp/wmx-handles-XXXXXX";
  std::string dir = ::mkdtemp(root);
  ::setenv("WMX_ROOT", dir.c_str(), 1);
  auto keeper = add("keeper");
  EXPECT_EQ(keeper->deviceHandle(), 1);
  // A name already listed is refused.
  EXPECT_EQ(SVC_AddNewWiMaxDevice(&context, StWMDev::create(&context)), 0);
  auto same = StWMDev::create(&context);
  std::strcpy(same->devEnumEntry.deviceName, "keeper");
  EXPECT_EQ(SVC_AddNewWiMaxDevice(&context, same), -1);

  context.last_device_handle = kMaxDeviceHandle;
  auto last = add("last");
  EXPECT_EQ(last->deviceHandle(), kMaxDeviceHandle + 1);
  auto wrapped = add("wrapped");
  // Handle 1 is the keeper's; 2 was taken by the unnamed record above.
  EXPECT_EQ(wrapped->deviceHandle(), 3);
  context.device_list.clear();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace wmx::svc
