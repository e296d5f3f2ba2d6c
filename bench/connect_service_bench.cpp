// wmx_connect_bench [cycles]
//
// The service's share of a connect and a disconnect: the real service (IPC server, discovery,
// the four machines, the modem-control layer over the control device) in this process, against
// a fake driver host whose modem goes through network entry at once, and a raw IPC client on
// loopback TCP. Each cycle measures, on the client's clock,
//
//   connect     the connect request (0x0600) sent -> the connect result 0x8603 (0) received
//   disconnect  the disconnect request (0x0601) sent -> device status 4 (0x8508) received
//
// and the run prints p50, p99 and the maximum of each over the cycles (default 500, at most
// 5000). What the whole stack adds (the driver host's event handling, the emulated modem) is
// measured by connect_latency.py. Not part of the test run.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ctldev/server.h"
#include "service/core/context.h"
#include "service/core/wmdev.h"
#include "service/devices/discovery.h"
#include "service/host/customization.h"
#include "service/host/wiring.h"
#include "service/ipc/ipc_server.h"
#include "tests/support/entry_driver.h"

namespace {

using namespace wmx;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// A blocking client of the IPC protocol: big-endian heads, requests with id and handle.
class RawClient {
 public:
  explicit RawClient(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval timeout{30, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() { ::close(fd_); }
  bool ok() const { return ok_; }

  void request(uint16_t id, uint8_t rid, const Bytes& params = {}) {
    const size_t length = 3 + params.size();
    Bytes out = {static_cast<uint8_t>(id >> 8),
                 static_cast<uint8_t>(id),
                 static_cast<uint8_t>(length >> 8),
                 static_cast<uint8_t>(length),
                 rid,
                 0,
                 1};
    out.insert(out.end(), params.begin(), params.end());
    ::send(fd_, out.data(), out.size(), MSG_NOSIGNAL);
  }

  // The first message, kept or new, that satisfies `want` (identifier, data after the head).
  // Messages it passes over are kept for later calls.
  template <typename F>
  std::optional<std::pair<uint16_t, Bytes>> first(F want) {
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if (want(it->first, it->second)) {
        std::pair<uint16_t, Bytes> m = std::move(*it);
        pending_.erase(it);
        return m;
      }
    }
    for (;;) {
      std::optional<std::pair<uint16_t, Bytes>> m = next();
      if (!m || want(m->first, m->second)) return m;
      pending_.push_back(std::move(*m));
    }
  }

  // The data of the first message with identifier `id` whose data satisfies `want`.
  template <typename F>
  std::optional<Bytes> until(uint16_t id, F want) {
    auto m = first([&](uint16_t i, const Bytes& d) { return i == id && want(d); });
    if (!m) return std::nullopt;
    return std::move(m->second);
  }

  // Forgets the kept messages.
  void clear() { pending_.clear(); }

 private:
  std::optional<std::pair<uint16_t, Bytes>> next() {
    for (;;) {
      if (buffer_.size() >= 4) {
        const size_t length = size_t{buffer_[2]} << 8 | buffer_[3];
        if (buffer_.size() >= 4 + length) {
          const uint16_t id = static_cast<uint16_t>(buffer_[0] << 8 | buffer_[1]);
          Bytes data(buffer_.begin() + 4, buffer_.begin() + 4 + static_cast<long>(length));
          buffer_.erase(buffer_.begin(), buffer_.begin() + 4 + static_cast<long>(length));
          return std::make_pair(id, data);
        }
      }
      uint8_t chunk[16384];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return std::nullopt;
      buffer_.insert(buffer_.end(), chunk, chunk + n);
    }
  }

  int fd_ = -1;
  bool ok_ = false;
  Bytes buffer_;
  std::deque<std::pair<uint16_t, Bytes>> pending_;
};

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const size_t at = static_cast<size_t>(p / 100 * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

void report(const char* name, const std::vector<double>& ms) {
  std::printf("%-10s n=%zu  p50 %7.3f ms  p99 %7.3f ms  max %7.3f ms\n", name, ms.size(),
              percentile(ms, 50), percentile(ms, 99), *std::max_element(ms.begin(), ms.end()));
}

double since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool isStatus(const Bytes& data, uint8_t status) { return data.size() >= 4 && data[2] == status; }

}  // namespace

int main(int argc, char** argv) {
  const int cycles = std::clamp(argc > 1 ? std::atoi(argv[1]) : 500, 1, 5000);
  char root_template[] = "/tmp/wmx-connect-bench-XXXXXX";
  const std::string root = ::mkdtemp(root_template);
  ::setenv("WMX_ROOT", root.c_str(), 1);
  std::filesystem::create_directories(svc::GetWiMaxConfigDirPath());

  test::EntryDriver driver;
  platform::ControlDeviceServer server(driver);
  driver.setServer(&server);
  test::PairOpener opener(server);
  svc::StContext context;
  context.nIsServiceOn = 1;
  context.thread_exit_event = std::make_unique<platform::Event>(platform::Event::Reset::kAuto);
  context.first_enum_event = std::make_unique<platform::Event>(platform::Event::Reset::kAuto);
  svc::ServiceWiring wiring(context, {.opener = &opener});
  // The fake answers no certificate read or version exchange: the open would wait for them.
  svc::MainFsmOps main_ops = svc::wiring::mainFsmOps();
  main_ops.getCertificate = [](svc::StWMDev&, int) { return -1; };
  main_ops.getFwBlVersion = [](svc::StWMDev&, std::span<uint8_t>) { return -1; };
  auto main_table = svc::FSM_MainTable(main_ops);
  context.fsmTables.set(svc::FsmMachine::kMain, main_table.get());

  int status = 1;
  std::vector<double> connects, disconnects;
  if (svc::IPC_Init(&context) == 0 && svc::SVC_ThreadStart(&context, wiring.discovery()) == 0 &&
      context.first_enum_event->wait(std::chrono::seconds(30)) &&
      svc::IPC_ServerRun(&context, wiring.ipc()) == 0) {
    while (context.ipc_port.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    RawClient client(context.ipc_port.load());
    uint8_t rid = 0;
    auto next = [&] { return rid = static_cast<uint8_t>(rid % 250 + 1); };
    auto answer = [&](uint8_t r) {
      auto m = client.until(0x850D, [r](const Bytes& d) { return d.size() == 5 && d[0] == r; });
      return m ? (*m)[3] << 8 | (*m)[4] : -1;
    };
    bool ready = client.ok();
    client.request(0x0500, next());
    ready = ready && answer(rid) == 0;
    // Radio on is taken once the open has reached the radio-off state.
    for (int tries = 0; ready && tries < 1000; ++tries) {
      client.request(0x0502, next());
      const int code = answer(rid);
      if (code == 0) break;
      if (code < 0) ready = false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ready = ready && client.until(0x8508, [](const Bytes& d) { return isStatus(d, 4); });
    // The network list of the first scan (a failure answer while the scan runs).
    for (int tries = 0; ready && tries < 1000; ++tries) {
      client.request(0x0506, next(), {0x04});
      const uint8_t list_rid = rid;
      auto m = client.first([list_rid](uint16_t i, const Bytes& d) {
        return (i == 0x8507 || i == 0x850D) && !d.empty() && d[0] == list_rid;
      });
      if (!m) ready = false;
      // Rid, handle, then the item: type, length, at least one network.
      if (m && m->first == 0x8507 && m->second.size() > 3 + 3) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Subscription 1 to the NSP "Home": number, name (129 bytes), 127 bytes more.
    Bytes params = {0, 0, 0, 1, 'H', 'o', 'm', 'e'};
    params.resize(4 + 129 + 127, 0);
    if (!ready) std::fprintf(stderr, "wmx_connect_bench: the device did not come up\n");
    for (int n = 0; ready && n < cycles + 10; ++n) {
      client.clear();
      Clock::time_point start = Clock::now();
      client.request(0x0600, next(), params);
      const uint8_t connect_rid = rid;
      auto result = client.until(0x8603, [](const Bytes&) { return true; });
      const double connect = since(start);
      const int taken = answer(connect_rid);
      client.clear();
      start = Clock::now();
      client.request(0x0601, next());
      auto ready4 = client.until(0x8508, [](const Bytes& d) { return isStatus(d, 4); });
      const double disconnect = since(start);
      if (!result || (*result)[2] != 0 || taken != 0 || !ready4) {
        std::fprintf(stderr, "wmx_connect_bench: cycle %d failed (answer %d, result %d)\n", n,
                     taken, result && result->size() > 2 ? (*result)[2] : -1);
        ready = false;
        break;
      }
      if (n >= 10) {
        connects.push_back(connect);
        disconnects.push_back(disconnect);
      }
    }
    if (ready) {
      std::printf("service's share over %d cycles (fake driver, IPC on loopback):\n", cycles);
      report("connect", connects);
      report("disconnect", disconnects);
      status = 0;
    }
  } else {
    std::fprintf(stderr, "wmx_connect_bench: the service did not start\n");
  }

  svc::IPC_ServerStop(&context);
  if (context.server_thread.joinable()) context.server_thread.join();
  context.nIsServiceOn = 0;
  svc::SVC_ThreadStop(&context);
  if (context.discovery_thread.joinable()) context.discovery_thread.join();
  svc::IPC_FreeAllClient(&context);
  svc::SVC_FreeAllDevice(&context, wiring.discovery());
  svc::IPC_Final(&context);
  server.stop();
  std::filesystem::remove_all(root);
  return status;
}
