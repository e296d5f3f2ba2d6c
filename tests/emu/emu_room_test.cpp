// Room in the modem's bulk-OUT FIFO: granted once the configuration is set, given back as the
// firmware takes posted writes, withdrawn before a fault of those writes is armed or while the
// pipe is halted; and the bus client posts writes in order, each completing exactly once.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <future>
#include <numeric>
#include <thread>

#include "emulator/control_client.h"
#include "emulator/framing.h"
#include "emulator/virtual_bus.h"
#include "tests/emu/emu_test_support.h"

namespace wmx::emu {
namespace {

namespace wire = platform::emuwire;
using platform::UsbStatus;
using std::chrono::milliseconds;

constexpr uint32_t kFifo = 4;

// WireClient
//
// A client of the bus socket that speaks the frames themselves, one at a time.
class WireClient {
 public:
  ~WireClient() {
    if (fd_ >= 0) close(fd_);
  }

  bool connect(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    return fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }

  void send(wire::Op op, uint32_t device, uint64_t tag, std::vector<uint8_t> body = {}) {
    std::vector<uint8_t> bytes = wire::encodeFrame({op, device, tag, std::move(body)});
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }

  void write(wire::Op op, uint32_t device, uint64_t tag, uint8_t value) {
    auto transfer = encodeHostTransfer(0x0104, std::vector<uint8_t>{value}, 512);
    send(op, device, tag, wire::encodeBulk({kBulkOutEndpoint, 0, *transfer}));
  }

  // next()
  //
  // The next frame, batches taken apart; nothing when none comes within `wait`.
  std::optional<wire::Frame> next(milliseconds wait = milliseconds(30000)) {
    while (frames_.empty()) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return std::nullopt;
      std::vector<uint8_t> buffer(wire::kMaxFrame);
      ssize_t n = recv(fd_, buffer.data(), buffer.size(), 0);
      if (n <= 0) return std::nullopt;
      auto frame = wire::decodeFrame(std::span(buffer.data(), static_cast<size_t>(n)));
      if (!frame) continue;
      if (frame->op != wire::Op::kBatch) {
        frames_.push_back(std::move(*frame));
        continue;
      }
      wire::forEachInBatch(frame->body, [&](const wire::FrameView& f) {
        frames_.push_back({f.op, f.device, f.tag, {f.body.begin(), f.body.end()}});
      });
    }
    wire::Frame frame = std::move(frames_.front());
    frames_.pop_front();
    return frame;
  }

  // expect()
  //
  // The next frame, which must be `op` (for kComplete: with `tag`).
  wire::Frame expect(wire::Op op, uint64_t tag = 0) {
    auto frame = next();
    EXPECT_TRUE(frame && frame->op == op && (op != wire::Op::kComplete || frame->tag == tag))
        << "wanted op " << static_cast<int>(op) << " tag " << tag << ", got "
        << (frame ? static_cast<int>(frame->op) : -1) << " tag " << (frame ? frame->tag : 0);
    return frame.value_or(wire::Frame{});
  }

  UsbStatus status(const wire::Frame& frame) {
    auto body = wire::decodeComplete(frame.body);
    return body ? body->status : UsbStatus::kError;
  }

  uint32_t room(const wire::Frame& frame) { return wire::decodeU32(frame.body).value_or(0); }

 private:
  int fd_ = -1;
  std::deque<wire::Frame> frames_;
};

class EmuRoomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    socket_ = root_.path() + "/run/wmx/usb-emu";
    std::string error;
    ASSERT_TRUE(bus_.start(socket_, &error, kFifo)) << error;
    ASSERT_TRUE(control_.connect(socket_, &error)) << error;
  }

  testing::TempRoot root_;
  std::string socket_;
  testing::EchoBus bus_;
  EmuControl control_;
};

TEST_F(EmuRoomTest, GrantedReturnedAndWithdrawnAroundFaultsAndHalts) {
  WireClient client;
  ASSERT_TRUE(client.connect(socket_));
  client.send(wire::Op::kHello, 0, 0, wire::encodeU32(wire::kVersion));
  uint32_t device = client.expect(wire::Op::kArrived).device;
  EXPECT_EQ(wire::decodeU32(client.expect(wire::Op::kHello).body), wire::kVersionRoom);

  // Room comes with the configuration, behind its answer.
  client.send(wire::Op::kOpen, device, 1);
  EXPECT_EQ(client.status(client.expect(wire::Op::kComplete, 1)), UsbStatus::kSuccess);
  client.send(wire::Op::kSetConfig, device, 2, {1});
  EXPECT_EQ(client.status(client.expect(wire::Op::kComplete, 2)), UsbStatus::kSuccess);
  EXPECT_EQ(client.room(client.expect(wire::Op::kRoom)), kFifo);

  // Posted writes are never answered; half the FIFO taken comes back on its own.
  client.write(wire::Op::kPosted, device, 3, 1);
  client.write(wire::Op::kPosted, device, 4, 2);
  EXPECT_EQ(client.room(client.expect(wire::Op::kRoom)), kFifo / 2);

  // A fault of OUT transfers: its answer waits until the room is given back; what was posted
  // before that still reaches the modem, the first answered write meets the fault.
  auto armed = std::async(std::launch::async, [&] { return control_.fault(1, "stall out"); });
  client.expect(wire::Op::kWithdraw);
  EXPECT_EQ(armed.wait_for(milliseconds(50)), std::future_status::timeout);
  client.write(wire::Op::kPosted, device, 5, 3);
  client.send(wire::Op::kWithdrawn, device, 0);
  EXPECT_TRUE(armed.get());
  client.write(wire::Op::kBulk, device, 6, 4);
  EXPECT_EQ(client.status(client.expect(wire::Op::kComplete, 6)), UsbStatus::kStall);

  // No room while the pipe is halted; the reset brings it back, the whole FIFO.
  client.send(wire::Op::kResetPipe, device, 7, {kBulkOutEndpoint});
  EXPECT_EQ(client.status(client.expect(wire::Op::kComplete, 7)), UsbStatus::kSuccess);
  EXPECT_EQ(client.room(client.expect(wire::Op::kRoom)), kFifo);

  // The three posted writes arrived, in order.
  for (uint64_t tag = 8; tag < 11; ++tag) {
    client.send(wire::Op::kBulk, device, tag, wire::encodeBulk({kBulkInEndpoint, 4096, {}}));
    auto read = client.expect(wire::Op::kComplete, tag);
    auto body = wire::decodeComplete(read.body);
    ASSERT_TRUE(body);
    auto echo = parseModemTransfer(body->data).message;
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->value, std::vector<uint8_t>{static_cast<uint8_t>(tag - 7)});
  }
}

TEST_F(EmuRoomTest, BusClientPostsWritesInOrderEachCompletingOnce) {
  platform::SimulatedClock clock;
  platform::UsbBusOptions options;
  options.clock = &clock;
  options.emu_socket = socket_;
  std::string error;
  auto bus = platform::openEmuBus(options, &error);
  ASSERT_TRUE(bus) << error;
  testing::Hotplug hotplug;
  int watch = bus->watch(hotplug.callbacks());
  auto arrived = hotplug.next();
  ASSERT_TRUE(arrived && arrived->arrived);
  auto device = bus->open(arrived->info.id);
  ASSERT_TRUE(device);
  ASSERT_EQ(device->selectConfiguration(1), UsbStatus::kSuccess);

  // Ten times the FIFO at once: most wait for room. One is cancelled on the way.
  constexpr int kWrites = 10 * kFifo;
  std::mutex mutex;
  std::vector<int> order;
  testing::Completions done;
  std::vector<platform::UsbTransferId> ids;
  for (int i = 0; i < kWrites; ++i) {
    auto transfer = encodeHostTransfer(0x0104, std::vector<uint8_t>{static_cast<uint8_t>(i)}, 512);
    auto record = done.make(i);
    ids.push_back(device->submitBulk(kBulkOutEndpoint, *transfer,
                                     [&, i, record](platform::UsbTransferResult r) {
                                       {
                                         std::lock_guard guard(mutex);
                                         order.push_back(i);
                                       }
                                       record(std::move(r));
                                     }));
  }
  constexpr int kCancelled = kWrites - 1;
  device->cancel(ids[kCancelled]);
  bool cancelled = done.wait(kCancelled).status == UsbStatus::kCancelled;
  for (int i = 0; i < kWrites; ++i) {
    auto r = done.wait(i);
    if (i == kCancelled && cancelled) continue;
    EXPECT_EQ(r.status, UsbStatus::kSuccess) << i;
    EXPECT_EQ(r.actual_length, 5u) << i;
  }
  {
    // The pipe's writes complete in order (a cancelled one ends whenever it is cancelled).
    std::lock_guard guard(mutex);
    if (cancelled) std::erase(order, kCancelled);
    std::vector<int> expected(cancelled ? kWrites - 1 : kWrites);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(order, expected);
  }
  // Every write that completed with success reached the modem, in order.
  for (int i = 0; i < kWrites - (cancelled ? 1 : 0); ++i) {
    auto read =
        device->bulkTransfer(kBulkInEndpoint, std::vector<uint8_t>(4096), milliseconds(60000));
    ASSERT_EQ(read.status, UsbStatus::kSuccess);
    auto echo = parseModemTransfer(read.data).message;
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->value, std::vector<uint8_t>{static_cast<uint8_t>(i)});
  }
  for (int i = 0; i < kWrites; ++i) EXPECT_EQ(done.count(i), 1) << i;
  device.reset();
  bus->unwatch(watch);
}

}  // namespace
}  // namespace wmx::emu
