// The real wmxemud with a scenario naming a network namespace: after a network entry over the
// bulk pipes, Ethernet frames written on bulk OUT come out of the namespace's TAP, and frames
// sent into the TAP come back up as data messages; the namespace's own kernel answers ARP
// through the modem. Needs root (network namespaces); skipped otherwise.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>

#include <fstream>

#include "emulator/control_client.h"
#include "emulator/framing.h"
#include "emulator/modem.h"
#include "tests/emu/emu_test_support.h"

namespace wmx::emu {
namespace {

using platform::UsbStatus;
using std::chrono::milliseconds;
using Bytes = std::vector<uint8_t>;

const Bytes kHostMac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x02};
const Bytes kBroadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// A network namespace of its own, removed at the end.
class Netns {
 public:
  Netns() : name_("wmxemu-dp-" + std::to_string(getpid())) {
    ok_ = std::system(("ip netns add " + name_).c_str()) == 0;
  }
  ~Netns() {
    if (ok_) std::system(("ip netns del " + name_).c_str());
  }
  bool ok() const { return ok_; }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  bool ok_ = false;
};

// An AF_PACKET socket on the TAP, opened inside the namespace: what the namespace's stack
// sees on that interface.
int packetSocket(const std::string& netns, const std::string& ifname) {
  int home = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  int target = open(("/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
  int fd = -1;
  if (home >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0) {
    fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
    sockaddr_ll addr{};
    addr.sll_family = AF_PACKET;
    addr.sll_protocol = htons(ETH_P_ALL);
    addr.sll_ifindex = static_cast<int>(if_nametoindex(ifname.c_str()));
    if (fd >= 0 &&
        (addr.sll_ifindex == 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)) {
      close(fd);
      fd = -1;
    }
    if (setns(home, CLONE_NEWNET) != 0) std::abort();
  }
  if (home >= 0) close(home);
  if (target >= 0) close(target);
  return fd;
}

// The next frame on `fd` that `match` accepts, within a generous bound.
std::optional<Bytes> receiveFrame(int fd, const std::function<bool(const Bytes&)>& match) {
  for (int i = 0; i < 200; ++i) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    Bytes frame(2048);
    ssize_t n = recv(fd, frame.data(), frame.size(), 0);
    if (n <= 0) continue;
    frame.resize(static_cast<size_t>(n));
    if (match(frame)) return frame;
  }
  return std::nullopt;
}

Bytes arpRequest() {
  Bytes f = kBroadcast;
  f.insert(f.end(), kHostMac.begin(), kHostMac.end());
  Bytes body = {0x08, 0x06, 0x00, 0x01, 0x08, 0x00, 6, 4, 0x00, 0x01};  // request
  f.insert(f.end(), body.begin(), body.end());
  f.insert(f.end(), kHostMac.begin(), kHostMac.end());
  Bytes rest = {198, 18, 7, 2, 0, 0, 0, 0, 0, 0, 198, 18, 7, 1};
  f.insert(f.end(), rest.begin(), rest.end());
  f.resize(60, 0);
  return f;
}

class EmuDataPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
    ASSERT_TRUE(netns_.ok());
    std::string scenario = root_.path() + "/lab.scenario";
    std::ofstream(scenario) << "[timing]\nradio = 0\nconnect_start = 1\nassociation = 1\n"
                               "ranging = 1\nsbc = 1\nauthentication = 1\nregistration = 1\n"
                               "dsx = 1\nconnect_complete = 1\n"
                               "[data]\nnetns = "
                            << netns_.name() << "\ntap = wmxemu0\naddress = 198.18.7.1/24\n";
    socket_ = root_.path() + "/run/wmx/usb-emu";
    emulator_ = std::make_unique<testing::Emulator>(
        std::vector<std::string>{"--scenario", scenario, "--socket", socket_});
    ASSERT_TRUE(emulator_->ready());
    platform::UsbBusOptions options;
    options.emu_socket = socket_;
    std::string error;
    bus_ = platform::openEmuBus(options, &error);
    ASSERT_TRUE(bus_) << error;
    watch_ = bus_->watch(hotplug_.callbacks());
    auto arrived = hotplug_.next();
    ASSERT_TRUE(arrived && arrived->arrived);
    device_ = bus_->open(arrived->info.id);
    ASSERT_TRUE(device_);
    ASSERT_EQ(device_->selectConfiguration(1), UsbStatus::kSuccess);
  }

  void TearDown() override {
    device_.reset();
    if (bus_) bus_->unwatch(watch_);
    bus_.reset();
    emulator_.reset();
  }

  void send(uint16_t type, const Bytes& value) {
    auto transfer = encodeHostTransfer(type, value, 512);
    ASSERT_TRUE(transfer);
    ASSERT_EQ(device_->bulkTransfer(kBulkOutEndpoint, *transfer, milliseconds(10000)).status,
              UsbStatus::kSuccess);
  }

  // The next message the modem sends up that `match` accepts.
  std::optional<Message> receive(const std::function<bool(const Message&)>& match) {
    for (int i = 0; i < 100; ++i) {
      auto got = device_->bulkTransfer(kBulkInEndpoint, Bytes(4096), milliseconds(10000));
      if (got.status != UsbStatus::kSuccess) return std::nullopt;
      auto parsed = parseModemTransfer(got.data);
      if (parsed.message && match(*parsed.message)) return parsed.message;
    }
    return std::nullopt;
  }

  void connect() {
    send(0x0110, {0xD2, 3, 0, 0, 1, 0xD6, 3, 0, 0, 1});
    auto request = receive([](const Message& m) { return m.type == 0x8201; });
    ASSERT_TRUE(request);
    ASSERT_GE(request->value.size(), 2u);
    send(0x0200, {2, request->value[1], 0, 8, 1, 'l', 'a', 'b'});
    Bytes msk = {0x02, 64};
    msk.resize(66, 0x5A);
    send(0x0001, msk);
    auto complete = receive([](const Message& m) { return m.type == 0x8112; });
    ASSERT_TRUE(complete);
    ASSERT_FALSE(complete->value.empty());
    ASSERT_EQ(complete->value[0], 0);
  }

  testing::TempRoot root_;
  Netns netns_;
  std::string socket_;
  std::unique_ptr<testing::Emulator> emulator_;
  std::unique_ptr<platform::UsbBus> bus_;
  testing::Hotplug hotplug_;
  int watch_ = 0;
  std::unique_ptr<platform::UsbDevice> device_;
};

TEST_F(EmuDataPathTest, FramesCrossBetweenBulkPipesAndTheNamespaceTap) {
  connect();
  int tap = packetSocket(netns_.name(), "wmxemu0");
  ASSERT_GE(tap, 0);

  // Host to network: the ARP request comes out of the TAP as it was written.
  Bytes request = arpRequest();
  send(0x0202, request);
  auto out = receiveFrame(tap, [&](const Bytes& f) { return f == request; });
  EXPECT_TRUE(out) << "the frame did not come out of the TAP";

  // The namespace's kernel answers through the modem: an ARP reply for the host's MAC.
  auto reply = receive([](const Message& m) {
    return m.type == 0x8203 && m.value.size() >= 42 && m.value[12] == 0x08 && m.value[13] == 0x06 &&
           m.value[21] == 0x02 && Bytes(m.value.begin(), m.value.begin() + 6) == kHostMac;
  });
  ASSERT_TRUE(reply) << "no ARP reply came up";
  EXPECT_EQ(Bytes(reply->value.begin() + 28, reply->value.begin() + 32), (Bytes{198, 18, 7, 1}));

  // Network to host: a frame sent into the TAP comes up unchanged.
  Bytes frame = kHostMac;
  frame.insert(frame.end(), {0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x88, 0xB5});
  for (int i = 0; i < 100; ++i) frame.push_back(static_cast<uint8_t>(i * 7));
  ASSERT_EQ(::send(tap, frame.data(), frame.size(), 0), static_cast<ssize_t>(frame.size()));
  auto up = receive([&](const Message& m) { return m.type == 0x8203 && m.value == frame; });
  EXPECT_TRUE(up) << "the frame sent into the TAP did not come up";

  // After an unsolicited disconnect nothing crosses any more.
  EmuControl control;
  ASSERT_TRUE(control.connect(socket_));
  std::string answer;
  ASSERT_TRUE(control.command(1, "disconnect 0 8", &answer)) << answer;
  ASSERT_TRUE(receive([](const Message& m) { return m.type == 0x8115; }));
  ASSERT_TRUE(control.command(1, "status", &answer));
  EXPECT_NE(answer.find("connected=0"), std::string::npos) << answer;
  EXPECT_NE(answer.find("frames_out=1"), std::string::npos) << answer;
  close(tap);
}

}  // namespace
}  // namespace wmx::emu
