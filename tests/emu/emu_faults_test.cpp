// Faults injected on the virtual bus reach the client as the statuses a real bus gives, and
// an unplug completes every pending transfer exactly once. The bus runs in this process so
// ThreadSanitizer sees both sides.
#include <gtest/gtest.h>

#include <thread>

#include "emulator/control_client.h"
#include "emulator/framing.h"
#include "emulator/virtual_bus.h"
#include "tests/emu/emu_test_support.h"

namespace wmx::emu {
namespace {

using platform::UsbStatus;
using std::chrono::milliseconds;

class EmuFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    socket_ = root_.path() + "/run/wmx/usb-emu";
    std::string error;
    ASSERT_TRUE(bus_.start(socket_, &error)) << error;
    platform::UsbBusOptions client_options;
    client_options.clock = &clock_;
    client_options.emu_socket = socket_;
    client_ = platform::openEmuBus(client_options, &error);
    ASSERT_TRUE(client_) << error;
    ASSERT_TRUE(control_.connect(socket_, &error)) << error;
    watch_ = client_->watch(hotplug_.callbacks());
    openModem();
  }

  void TearDown() override {
    device_.reset();
    if (client_) client_->unwatch(watch_);
    client_.reset();
    bus_.stop();
  }

  void openModem() {
    auto arrived = hotplug_.next();
    ASSERT_TRUE(arrived && arrived->arrived);
    device_ = client_->open(arrived->info.id);
    ASSERT_TRUE(device_);
    ASSERT_EQ(device_->selectConfiguration(1), UsbStatus::kSuccess);
  }

  platform::UsbTransferResult send(uint16_t type, size_t value_length) {
    auto transfer = encodeHostTransfer(type, std::vector<uint8_t>(value_length, 0x11), 512);
    return device_->bulkTransfer(kBulkOutEndpoint, *transfer, milliseconds(60000));
  }

  testing::TempRoot root_;
  std::string socket_;
  platform::SimulatedClock clock_;
  testing::EchoBus bus_;
  std::unique_ptr<platform::UsbBus> client_;
  EmuControl control_;
  testing::Hotplug hotplug_;
  int watch_ = 0;
  std::unique_ptr<platform::UsbDevice> device_;
};

TEST_F(EmuFaultsTest, TransferFaultsArriveAsBusStatuses) {
  struct Case {
    const char* fault;
    uint8_t endpoint;
    UsbStatus status;
  };
  const Case cases[] = {
      {"transaction-error in", kBulkInEndpoint, UsbStatus::kTransactionError},
      {"transaction-error out", kBulkOutEndpoint, UsbStatus::kTransactionError},
      {"stall out", kBulkOutEndpoint, UsbStatus::kStall},
      {"stall in", kBulkInEndpoint, UsbStatus::kStall},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    ASSERT_TRUE(control_.fault(1, c.fault));
    testing::Completions done;
    bool in = c.endpoint == kBulkInEndpoint;
    std::vector<uint8_t> buffer = in ? std::vector<uint8_t>(4096) : *encodeHostTransfer(1, {}, 512);
    device_->submitBulk(c.endpoint, buffer, done.make(1));
    EXPECT_EQ(done.wait(1).status, c.status);
    if (c.status == UsbStatus::kStall) {
      // Halted until reset: the next transfer stalls too, then the pipe works again.
      device_->submitBulk(c.endpoint, buffer, done.make(2));
      EXPECT_EQ(done.wait(2).status, UsbStatus::kStall);
      EXPECT_EQ(device_->resetPipe(c.endpoint), UsbStatus::kSuccess);
    }
    // The pipe carries a message both ways again.
    device_->submitBulk(kBulkInEndpoint, std::vector<uint8_t>(4096), done.make(3));
    EXPECT_EQ(send(0x0104, 3).status, UsbStatus::kSuccess);
    EXPECT_EQ(done.wait(3).status, UsbStatus::kSuccess);
    EXPECT_EQ(done.count(1), 1);
  }
}

TEST_F(EmuFaultsTest, DelayedWriteTimesOutOnTheClientsClockAndIsCancelled) {
  ASSERT_TRUE(control_.fault(1, "delay=600000 out"));
  platform::UsbTransferResult result;
  std::thread writer([&] {
    result = device_->bulkTransfer(kBulkOutEndpoint, *encodeHostTransfer(1, {}, 512),
                                   milliseconds(1000));
  });
  while (clock_.waiterCount() == 0) std::this_thread::yield();
  clock_.advance(milliseconds(999));
  clock_.advance(milliseconds(1));
  writer.join();
  EXPECT_EQ(result.status, UsbStatus::kTimeout);
  EXPECT_EQ(send(0x0104, 1).status, UsbStatus::kSuccess);
}

TEST_F(EmuFaultsTest, MessageFaultsShapeWhatTheHostReads) {
  struct Case {
    const char* fault;
    size_t read_size;
    UsbStatus status;
    size_t length;  // bytes the host gets for a 6-byte value (8 with its pad)
  };
  const Case cases[] = {
      {"short", 4096, UsbStatus::kSuccess, 9},         {"long", 4096, UsbStatus::kSuccess, 16},
      {"bad-category", 4096, UsbStatus::kSuccess, 12}, {"4096", 4096, UsbStatus::kSuccess, 4096},
      {"long", 14, UsbStatus::kOverflow, 14},  // more than the host's buffer holds: babble
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    ASSERT_TRUE(control_.fault(1, c.fault));
    testing::Completions done;
    device_->submitBulk(kBulkInEndpoint, std::vector<uint8_t>(c.read_size), done.make(1));
    ASSERT_EQ(send(0x0104, 6).status, UsbStatus::kSuccess);
    auto got = done.wait(1);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.actual_length, c.length);
    EXPECT_FALSE(parseModemTransfer(got.data).message) << "the host must refuse it";
    if (c.length == 4096) {
      // The zero-length packet that closes a full transfer reads as an empty transfer.
      device_->submitBulk(kBulkInEndpoint, std::vector<uint8_t>(4096), done.make(2));
      EXPECT_EQ(done.wait(2).actual_length, 0u);
    }
  }
}

TEST_F(EmuFaultsTest, UnplugCompletesEveryPendingTransferOnceAndReplugComesBack) {
  ASSERT_TRUE(control_.fault(1, "delay=600000 out count=2"));
  testing::Completions done;
  std::vector<platform::UsbTransferId> ids;
  for (int i = 0; i < 3; ++i) {
    ids.push_back(device_->submitBulk(kBulkInEndpoint, std::vector<uint8_t>(4096), done.make(i)));
  }
  for (int i = 3; i < 5; ++i) {
    device_->submitBulk(kBulkOutEndpoint, *encodeHostTransfer(1, {}, 512), done.make(i));
  }
  // A round trip on the same connection: the emulator has taken every transfer above once it
  // answers (the control connection below is not ordered with this one).
  platform::UsbControlSetup get_descriptor{0x80, 6, 0x0100, 0};
  ASSERT_EQ(device_->controlTransfer(get_descriptor, std::vector<uint8_t>(18), milliseconds(60000))
                .status,
            UsbStatus::kSuccess);
  // A cancel racing with the unplug must not make a second completion.
  device_->cancel(ids[1]);
  ASSERT_TRUE(control_.unplug(1));
  for (int i = 0; i < 5; ++i) {
    auto r = done.wait(i);
    // The cancel and the unplug travel on different connections: either may win.
    EXPECT_TRUE(r.status == UsbStatus::kNoDevice || (i == 1 && r.status == UsbStatus::kCancelled))
        << i << ": " << platform::usbStatusName(r.status);
  }
  auto removed = hotplug_.next();
  ASSERT_TRUE(removed && !removed->arrived);
  // After removal, submits still complete once, with no-device, and cancels are harmless.
  auto id = device_->submitBulk(kBulkInEndpoint, std::vector<uint8_t>(64), done.make(5));
  EXPECT_EQ(done.wait(5).status, UsbStatus::kNoDevice);
  device_->cancel(id);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(done.count(i), 1) << i;
  device_.reset();

  ASSERT_TRUE(control_.replug(1));
  openModem();
  EXPECT_EQ(send(0x0104, 2).status, UsbStatus::kSuccess);
}

TEST_F(EmuFaultsTest, NoDeviceFaultTakesTheModemOffTheBus) {
  ASSERT_TRUE(control_.fault(1, "no-device in"));
  testing::Completions done;
  device_->submitBulk(kBulkInEndpoint, std::vector<uint8_t>(4096), done.make(1));
  EXPECT_EQ(done.wait(1).status, UsbStatus::kNoDevice);
  auto removed = hotplug_.next();
  ASSERT_TRUE(removed && !removed->arrived);
  EXPECT_EQ(send(0x0104, 2).status, UsbStatus::kNoDevice);
  EXPECT_FALSE(control_.fault(1, "melt"));
}

}  // namespace
}  // namespace wmx::emu
