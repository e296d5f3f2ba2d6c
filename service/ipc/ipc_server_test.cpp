#include "service/ipc/ipc_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/ini/ini.h"
#include "protocol/ipc/ipc_codec.h"
#include "protocol/ipc/ipc_items.h"
#include "service/ipc/ipc_test_util.h"
#include "tests/support/eventually.h"

namespace wmx::svc {
namespace {

using wmx::test::eventually;

namespace ipc = protocol::ipc;
using testing::IpcFixture;
using testing::Peer;

TEST(IpcWrite, IndicationsGoToTheDeviceOpenersOnly) {
  IpcFixture f;
  auto device = f.addDevice(7, "modem seven");
  auto a = f.connect(), b = f.connect(), c = f.connect();
  IpcFixture::openOn(*a, device);
  IpcFixture::openOn(*b, device);

  std::vector<uint8_t> packet{0x01, 0x02, 0x00, 0x01, 0xAA};
  ASSERT_EQ(IPC_IndHCIPacket(device.get(), packet), 0);
  ASSERT_EQ(IPC_IndDeviceList(&f.context, nullptr), 0);

  for (Peer* peer : {a.get(), b.get()}) {
    auto m = peer->readMessage();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->id, ipc::IPC_IND_HCI);
    EXPECT_EQ(m->device_handle, 7);
    EXPECT_EQ(m->data, packet);
  }
  for (Peer* peer : {a.get(), b.get(), c.get()}) {
    auto m = peer->readMessage();
    ASSERT_TRUE(m);
    ASSERT_EQ(m->id, ipc::IPC_IND_DEVICE_LIST);  // c's first message: it got no modem packet
    auto list = ipc::decodeDeviceList(m->data);
    ASSERT_TRUE(list);
    EXPECT_EQ(*list, (std::vector<ipc::DeviceListEntry>{{7, "modem seven"}}));
  }
}

TEST(IpcWrite, DeviceListToOpenersListsEveryDeviceOldestFirst) {
  IpcFixture f;
  auto first = f.addDevice(3, "first");
  auto second = f.addDevice(4, std::string(300, 'x'));  // description cut, still terminated
  auto a = f.connect(), b = f.connect();
  IpcFixture::openOn(*a, second);
  ASSERT_EQ(IPC_IndDeviceList(&f.context, second.get()), 0);
  ASSERT_EQ(IPC_WriteToAll(&f.context, ipc::encodeResult(1, 0, 0)), 0);
  auto m = a->readMessage();
  ASSERT_TRUE(m);
  auto list = ipc::decodeDeviceList(m->data);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0], (ipc::DeviceListEntry{3, "first"}));
  EXPECT_EQ((*list)[1].device_handle, 4);
  EXPECT_EQ((*list)[1].description, std::string(255, 'x'));
  auto other = b->readMessage();
  ASSERT_TRUE(other);
  EXPECT_EQ(other->id, ipc::IPC_REQ_ACK);  // b did not open device 4
}

TEST(IpcWrite, ModemPacketSizeLimit) {
  IpcFixture f;
  auto device = f.addDevice(1, "d");
  auto a = f.connect();
  IpcFixture::openOn(*a, device);
  std::vector<uint8_t> largest(ipc::kMaxIndHciPacket, 0x5A);
  EXPECT_EQ(IPC_IndHCIPacket(device.get(), largest), 0);
  auto m = a->readMessage();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->data.size(), largest.size());
  std::vector<uint8_t> too_large(ipc::kMaxIndHciPacket + 1, 0x5A);
  EXPECT_EQ(IPC_IndHCIPacket(device.get(), too_large), -1);
}

TEST(IpcWrite, FailuresWithoutContextOrClients) {
  IpcFixture f;
  auto device = f.addDevice(1, "d");
  EXPECT_EQ(IPC_WriteToAll(nullptr, {}), -1);
  EXPECT_EQ(IPC_IndDeviceList(nullptr, nullptr), -1);
  EXPECT_EQ(IPC_WriteToSpecificDevID(nullptr, device->devEnumEntry, {}), -1);
  EXPECT_EQ(IPC_WriteToSpecificDevID(&f.context, device->devEnumEntry, {}), -1);  // no client
  EXPECT_EQ(IPC_Write(nullptr, {}), -1);
  EXPECT_EQ(IPC_SendResult(0, nullptr, 1, 0), -1);
}

// A client that stops reading is dropped after the send bound; the other client gets every
// indication, each whole.
TEST(IpcWrite, StalledClientIsDroppedOthersKeepReceiving) {
  IpcFixture f;
  f.ops.sendTimeout = std::chrono::milliseconds(200);
  auto device = f.addDevice(9, "d");
  auto stalled = f.connect(), reader = f.connect();
  IpcFixture::openOn(*stalled, device);
  IpcFixture::openOn(*reader, device);
  ASSERT_EQ(f.clientCount(), 2);

  constexpr int kCount = 200;
  std::atomic<int> received{0};
  std::thread consumer([&] {
    for (int i = 0; i < kCount; ++i) {
      auto m = reader->readMessage();
      if (!m || m->id != ipc::IPC_IND_HCI || m->data.size() != 16000 || m->data[0] != (i & 0xFF))
        break;
      received++;
    }
  });
  for (int i = 0; i < kCount; ++i) {
    std::vector<uint8_t> packet(16000, static_cast<uint8_t>(i));
    IPC_IndHCIPacket(device.get(), packet);
  }
  consumer.join();
  EXPECT_EQ(received.load(), kCount);
  EXPECT_TRUE(eventually([&] { return f.clientCount() == 1; }));
  EXPECT_TRUE(stalled->closedByService());
  // The dropped client's device entry is gone with it; the device stays open by the reader.
  EXPECT_TRUE(eventually([&] {
    std::lock_guard guard(device->openCountMutex);
    return device->openCount == 1;
  }));
}

// Many threads write answers and indications to the same clients at once: every message arrives
// whole and in one piece, none is lost.
TEST(IpcWrite, IndicationStormNeverInterleaves) {
  IpcFixture f;
  auto device = f.addDevice(5, "d");
  constexpr int kClients = 4;
  constexpr int kThreads = 4;
  constexpr int kPerThread = 100;
  std::vector<std::unique_ptr<Peer>> peers;
  for (int i = 0; i < kClients; ++i) {
    peers.push_back(f.connect());
    IpcFixture::openOn(*peers.back(), device);
  }
  std::vector<std::thread> readers;
  std::vector<int> counts(kClients, 0);
  for (int i = 0; i < kClients; ++i) {
    readers.emplace_back([&, i] {
      for (int n = 0; n < kThreads * kPerThread + kPerThread; ++n) {
        auto m = peers[i]->readMessage();
        if (!m) return;
        bool whole =
            m->id == ipc::IPC_REQ_ACK ||
            (m->id == ipc::IPC_IND_HCI && std::all_of(m->data.begin(), m->data.end(),
                                                      [&](uint8_t b) { return b == m->data[0]; }));
        if (!whole) return;
        counts[i]++;
      }
    });
  }
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int n = 0; n < kPerThread; ++n) {
        std::vector<uint8_t> packet(1000 + 37 * n, static_cast<uint8_t>(t * 50 + n));
        IPC_IndHCIPacket(device.get(), packet);
      }
    });
  }
  // Answers to one client interleaved with the indications.
  writers.emplace_back([&] {
    for (int n = 0; n < kPerThread; ++n) {
      for (auto& peer : peers) IPC_SendResult(0, peer->client, static_cast<uint8_t>(n), 5);
    }
  });
  for (auto& w : writers) w.join();
  for (auto& r : readers) r.join();
  for (int i = 0; i < kClients; ++i) EXPECT_EQ(counts[i], kThreads * kPerThread + kPerThread);
}

// Ten clients that never read while another client drives the device with requests and a
// stream of relayed modem messages: every answer and indication of the driving client arrives
// promptly all along (its own timestamps), and the silent ones are dropped within the bound.
TEST(IpcWrite, SilentClientsNeverDelayTheOthers) {
  using Clock = std::chrono::steady_clock;
  IpcFixture f;
  auto device = f.addDevice(9, "d");
  std::vector<std::unique_ptr<Peer>> silent;
  for (int i = 0; i < 10; ++i) {
    silent.push_back(f.connect());
    IpcFixture::openOn(*silent.back(), device);
  }
  auto driver = f.connect();
  IpcFixture::openOn(*driver, device);
  ASSERT_EQ(f.clientCount(), 11);
  const auto start = Clock::now();
  auto stamp = [] { return static_cast<uint64_t>(Clock::now().time_since_epoch().count()); };

  // The modem's messages, each stamped with the moment it was handed to the server.
  std::atomic<bool> streaming{true};
  std::thread stream([&] {
    while (streaming) {
      std::vector<uint8_t> packet(4000, 0x5A);
      const uint64_t now = stamp();
      std::memcpy(packet.data(), &now, sizeof now);
      IPC_IndHCIPacket(device.get(), packet);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  // The driving client reads everything and notes how late each message came.
  std::mutex mutex;
  std::map<uint8_t, uint64_t> asked;  // request id -> when it was sent
  std::atomic<int64_t> worst_indication{0}, worst_answer{0};
  std::atomic<int> indications{0}, answers{0};
  std::thread reader([&] {
    while (auto m = driver->readMessage(std::chrono::seconds(30))) {
      const auto now = stamp();
      int64_t late = 0;
      if (m->id == ipc::IPC_IND_HCI && m->data.size() >= 8) {
        uint64_t sent;
        std::memcpy(&sent, m->data.data(), sizeof sent);
        late = static_cast<int64_t>(now - sent);
        indications++;
        worst_indication = std::max<int64_t>(worst_indication, late);
      } else if (m->id == ipc::IPC_REQ_ACK) {
        std::lock_guard guard(mutex);
        late = static_cast<int64_t>(now - asked[m->request_id]);
        answers++;
        worst_answer = std::max<int64_t>(worst_answer, late);
        if (m->request_id == 250) return;
      }
    }
  });
  // Requests until every silent client is gone, and a second more.
  Clock::time_point dropped{};
  uint8_t rid = 1;
  while (rid < 250) {
    {
      std::lock_guard guard(mutex);
      asked[rid] = stamp();
    }
    driver->send(ipc::encodeServiceCheck(rid++));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (dropped == Clock::time_point{} && f.clientCount() == 1) dropped = Clock::now();
    if (dropped != Clock::time_point{} && Clock::now() - dropped > std::chrono::seconds(1)) break;
  }
  {
    std::lock_guard guard(mutex);
    asked[250] = stamp();
  }
  driver->send(ipc::encodeServiceCheck(250));
  reader.join();
  streaming = false;
  stream.join();

  using std::chrono::milliseconds;
  auto ms = [](int64_t ns) { return ns / 1000000; };
  std::printf(
      "silent clients dropped after %lld ms; %d indications, latest %lld ms; %d answers, "
      "latest %lld ms\n",
      static_cast<long long>(std::chrono::duration_cast<milliseconds>(dropped - start).count()),
      indications.load(), static_cast<long long>(ms(worst_indication)), answers.load(),
      static_cast<long long>(ms(worst_answer)));
  ASSERT_NE(dropped, Clock::time_point{}) << "the silent clients were never dropped";
  // Within the send bound and the time to fill a queue, with room for a busy machine.
  EXPECT_LT(dropped - start, kIpcSendTimeout + std::chrono::seconds(10));
  EXPECT_GT(indications.load(), 100);
  // Promptly means well under one silent client's send bound; the margin is for a busy machine
  // (and the thread sanitizer).
  EXPECT_LT(ms(worst_indication), 2000);
  EXPECT_LT(ms(worst_answer), 2000);
}

// The server thread of a fixture's context, publishing its port into a Config.ini in a folder
// of its own that does not exist yet.
class ServerRun {
 public:
  explicit ServerRun(IpcFixture& f) : f_(f) {
    char pattern[] = "/tmp/wmx-ipc-server-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    ini_ = dir_ + "/var/lib/wmx/AppData/ZelkWimaxCM/Config.ini";
    f_.ops.configIniPath = [ini = ini_] { return ini; };
    started_ = IPC_ServerRun(&f_.context, f_.ops) == 0;
  }
  ~ServerRun() {
    IPC_ServerStop(&f_.context);
    if (f_.context.server_thread.joinable()) f_.context.server_thread.join();
    std::filesystem::remove_all(dir_);
  }
  bool started() const { return started_; }
  const std::string& ini() const { return ini_; }
  // The port the server listens on, once it does (0 when it never does).
  uint16_t port() {
    eventually([&] { return f_.context.ipc_port.load() != 0; });
    return f_.context.ipc_port;
  }

 private:
  IpcFixture& f_;
  std::string dir_;
  std::string ini_;
  bool started_ = false;
};

// A TCP connection to the server at `port`; non-blocking when asked (its connect may still be
// under way then).
int connectTo(uint16_t port, bool non_blocking = false) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (non_blocking ? SOCK_NONBLOCK : 0), 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A fresh installation has no configuration folder: the service makes it and publishes its port
// there, so clients find it.
TEST(IpcServer, PublishesItsPortInAFolderItCreates) {
  IpcFixture f;
  ServerRun server(f);
  ASSERT_TRUE(server.started());
  const uint16_t port = server.port();
  ASSERT_NE(port, 0);
  ASSERT_TRUE(eventually([&] {
    return platform::ini::getPrivateProfileInt("WIMAX_VALUE", "IPCSrvPort", 0, server.ini()) ==
           port;
  }));
  EXPECT_EQ(f.context.ipc_server_running, 1);
  Peer client(connectTo(port), nullptr);
  client.send(ipc::encodeServiceCheck(3));
  auto m = client.readMessage();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->request_id, 3);
}

// 200 clients connect at once while the server takes none in: the kernel completes every
// connection (the listening queue is the system's largest), and each is served afterwards.
TEST(IpcServer, ABurstOfClientsWaitsInTheListeningQueue) {
  constexpr int kClients = 200;
  IpcFixture f;
  ServerRun server(f);
  const uint16_t port = server.port();
  ASSERT_NE(port, 0);
  std::vector<int> fds;
  {
    // The accept loop cannot link a client while the list is held.
    std::lock_guard hold(f.context.client_list_mutex);
    for (int i = 0; i < kClients; ++i) {
      int fd = connectTo(port, true);
      ASSERT_GE(fd, 0);
      fds.push_back(fd);
    }
    auto connected = [&] {
      for (int fd : fds) {
        pollfd pfd{fd, POLLOUT, 0};
        int error = 0;
        socklen_t len = sizeof error;
        if (::poll(&pfd, 1, 0) != 1 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 ||
            error != 0) {
          return false;
        }
      }
      return true;
    };
    EXPECT_TRUE(eventually(connected, std::chrono::seconds(20)));
  }
  std::vector<std::unique_ptr<Peer>> clients;
  for (int fd : fds) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    clients.push_back(std::make_unique<Peer>(fd, nullptr));
  }
  int answered = 0;
  for (int i = 0; i < kClients; ++i) {
    const auto rid = static_cast<uint8_t>(i % 250 + 1);
    clients[i]->send(ipc::encodeServiceCheck(rid));
    auto m = clients[i]->readMessage();
    answered += m && m->request_id == rid ? 1 : 0;
  }
  EXPECT_EQ(answered, kClients);
}

}  // namespace
}  // namespace wmx::svc
