// ipc_rtt: round trips of the SDK's IPC against the running wmxserviced, beside a raw TCP
// ping-pong of the same sizes and a D-Bus method call through a bus daemon, all in one run.
//
//   ipc_rtt --port PORT --dbus ADDRESS [--calls N] [--warmup N] [--seconds S] [--pinning TEXT]
//
// Cases, each `--calls` calls after `--warmup` calls, bounded by `--seconds` of measuring:
//   (a)  WiMaxAPIOpen + WiMaxAPIClose (read-only) through libwmxsdk.so: without an open device
//        the pair costs exactly one IPC request, the device-list query (8 bytes out, 10 in);
//        the bytes per call on the SDK's connection are measured (TCP_INFO) and shown
//   (b)  the ready check 0x8517 as raw bytes on the service's TCP port (5 bytes out, 9 in)
//   (c)  raw TCP ping-pong on loopback with ipc_rtt_peer, at the sizes of (a) and of (b)
//   (e)  the ping-pong of (c) received by a receive thread that wakes the caller (the hand-off
//        the SDK spares a caller when nobody else is reading)
//   (d)  a D-Bus method call through sd-bus to ipc_rtt_peer via the bus at ADDRESS, with byte
//        array payloads of the sizes of (a)
// The cases take turns in rounds so that a change of load on the machine hits them alike.
// Whatever the processes' pinning is, it is inherited from the caller (taskset) and printed.

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/rtt_socket.h"
#include "wimax_api.h"

extern char** environ;

namespace wmx::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 10;

struct Options {
  uint16_t port = 0;
  std::string dbus_address;
  long calls = 20000;
  long warmup = 2000;
  double seconds = 20;
  std::string pinning = "as inherited";
};

struct Case {
  std::string label;
  std::string bytes;  // out/in
  std::function<bool()> call;
  std::vector<int64_t> ns;
  long failures = 0;
};

// A peer process whose first output line says it is ready.
struct Peer {
  pid_t pid = -1;
  std::string line;
};

std::optional<Peer> spawnPeer(const std::vector<std::string>& args) {
  char self[4096];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return std::nullopt;
  self[n] = '\0';
  std::string path = self;
  path = path.substr(0, path.rfind('/') + 1) + "ipc_rtt_peer";
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::vector<char*> argv{path.data()};
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  Peer peer;
  int r = posix_spawn(&peer.pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (r != 0) {
    ::close(out[0]);
    fprintf(stderr, "ipc_rtt: cannot start %s: %s\n", path.c_str(), strerror(r));
    return std::nullopt;
  }
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') peer.line += c;
  ::close(out[0]);
  if (peer.line.empty()) {
    ::waitpid(peer.pid, nullptr, 0);
    return std::nullopt;
  }
  return peer;
}

void stopPeer(Peer& peer) {
  if (peer.pid <= 0) return;
  ::kill(peer.pid, SIGTERM);
  ::waitpid(peer.pid, nullptr, 0);
  peer.pid = -1;
}

// The socket of this process, other than `except`, connected to 127.0.0.1:`port`: the SDK's
// connection to the service, whose byte counters show what one call costs on the wire.
int findConnection(uint16_t port, int except) {
  for (int fd = 3; fd < 1024; ++fd) {
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    if (fd == except || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) {
      continue;
    }
    if (peer.sin_family == AF_INET && ntohs(peer.sin_port) == port &&
        peer.sin_addr.s_addr == htonl(INADDR_LOOPBACK)) {
      return fd;
    }
  }
  return -1;
}

// Bytes sent (and acknowledged) and received on a TCP socket so far.
std::pair<uint64_t, uint64_t> tcpBytes(int fd) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (fd < 0 || ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return {0, 0};
  return {info.tcpi_bytes_acked, info.tcpi_bytes_received};
}

std::string cpuList() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return "?";
  std::string out;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &set)) continue;
    if (!out.empty()) out += ',';
    out += std::to_string(cpu);
  }
  return out + " of " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " online";
}

// Nearest-rank percentile of sorted samples, in microseconds.
double percentileUs(const std::vector<int64_t>& sorted, double p) {
  if (sorted.empty()) return NAN;
  size_t rank = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(sorted.size())));
  return static_cast<double>(sorted[std::clamp<size_t>(rank, 1, sorted.size()) - 1]) / 1000.0;
}

// A raw-socket case: sends `request` and reads exactly `answer_size` bytes back.
std::function<bool()> rawCall(int fd, std::vector<uint8_t> request, size_t answer_size,
                              std::function<bool(const uint8_t*)> check) {
  return [fd, request = std::move(request), answer_size, check = std::move(check)] {
    uint8_t answer[64];
    return sendAll(fd, request.data(), request.size()) && recvExact(fd, answer, answer_size) &&
           (!check || check(answer));
  };
}

// An echo request framed as an IPC message of `size` bytes asking for `reply_size` back.
std::vector<uint8_t> echoRequest(size_t size, uint8_t reply_size) {
  std::vector<uint8_t> m(size, 0);
  m[0] = reply_size;
  m[2] = static_cast<uint8_t>((size - 4) >> 8);
  m[3] = static_cast<uint8_t>(size - 4);
  return m;
}

// The raw ping-pong received through a receive thread that reads the answer and hands it to the
// blocked caller through a condition variable. Beside (c) it shows what that extra wake-up costs
// by itself: the cost the SDK avoids by letting a caller read its own answer.
class HandoffClient {
 public:
  explicit HandoffClient(int fd) : fd_(fd), reader_([this] { readLoop(); }) {}

  ~HandoffClient() {
    // Shutting down wakes the blocked receive; the descriptor is closed after the join.
    ::shutdown(fd_, SHUT_RDWR);
    reader_.join();
    ::close(fd_);
  }

  bool call(const std::vector<uint8_t>& request) {
    {
      std::lock_guard guard(mutex_);
      answered_ = false;
    }
    if (!sendAll(fd_, request.data(), request.size())) return false;
    std::unique_lock lock(mutex_);
    answered_cv_.wait(lock, [this] { return answered_ || closed_; });
    return answered_;
  }

 private:
  void readLoop() {
    uint8_t answer[kAnswerSize];
    while (recvExact(fd_, answer, kAnswerSize)) {
      {
        std::lock_guard guard(mutex_);
        answered_ = true;
      }
      answered_cv_.notify_all();
    }
    {
      std::lock_guard guard(mutex_);
      closed_ = true;
    }
    answered_cv_.notify_all();
  }

  static constexpr size_t kAnswerSize = 10;
  int fd_;
  std::mutex mutex_;
  std::condition_variable answered_cv_;
  bool answered_ = false;
  bool closed_ = false;
  std::thread reader_;
};

bool parseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) return false;
    const char* value = argv[++i];
    if (arg == "--port") {
      o.port = static_cast<uint16_t>(std::atoi(value));
    } else if (arg == "--dbus") {
      o.dbus_address = value;
    } else if (arg == "--calls") {
      o.calls = std::atol(value);
    } else if (arg == "--warmup") {
      o.warmup = std::atol(value);
    } else if (arg == "--seconds") {
      o.seconds = std::atof(value);
    } else if (arg == "--pinning") {
      o.pinning = value;
    } else {
      return false;
    }
  }
  return o.port != 0 && !o.dbus_address.empty() && o.calls > 0 && o.warmup >= 0 && o.seconds > 0;
}

int run(const Options& o) {
  // (a) through the public API, as an application would.
  DeviceId api{};
  api.structureSize = sizeof api;
  api.privilege = WIMAX_API_PRIVILEGE_READ_ONLY;
  auto sdkCall = [&api] {
    if (WiMaxAPIOpen(&api) != WIMAX_API_RET_SUCCESS) return false;
    return WiMaxAPIClose(&api) == WIMAX_API_RET_SUCCESS;
  };
  if (!sdkCall()) {
    fprintf(stderr, "ipc_rtt: WiMaxAPIOpen failed (is wmxserviced up, WMX_ROOT set?)\n");
    return 1;
  }

  int service = connectLoopback(o.port);
  if (service < 0) {
    fprintf(stderr, "ipc_rtt: cannot connect to the service on port %u\n", o.port);
    return 1;
  }
  auto tcp_peer = spawnPeer({"tcp"});
  int echo =
      tcp_peer ? connectLoopback(static_cast<uint16_t>(std::atoi(tcp_peer->line.c_str()))) : -1;
  if (echo < 0) {
    fprintf(stderr, "ipc_rtt: the TCP echo peer did not start\n");
    return 1;
  }
  auto handoff_peer = spawnPeer({"tcp"});
  int handoff_fd =
      handoff_peer ? connectLoopback(static_cast<uint16_t>(std::atoi(handoff_peer->line.c_str())))
                   : -1;
  if (handoff_fd < 0) {
    fprintf(stderr, "ipc_rtt: the second TCP echo peer did not start\n");
    return 1;
  }
  auto handoff = std::make_unique<HandoffClient>(handoff_fd);
  auto bus_peer = spawnPeer({"dbus", o.dbus_address});
  sd_bus* bus = nullptr;
  int r = bus_peer ? sd_bus_new(&bus) : -EIO;
  if (r >= 0) r = sd_bus_set_address(bus, o.dbus_address.c_str());
  if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
  if (r >= 0) r = sd_bus_start(bus);
  if (r < 0) {
    fprintf(stderr, "ipc_rtt: D-Bus at %s: %s\n", o.dbus_address.c_str(), strerror(-r));
    return 1;
  }

  uint8_t ready_id = 1;
  std::vector<uint8_t> ready_check{0x85, 0x17, 0x00, 0x01, ready_id};
  std::vector<uint8_t> dbus_payload(8, 0);
  dbus_payload[0] = 10;
  auto dbusCall = [&] {
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int r = sd_bus_message_new_method_call(bus, &call, kBusName, kObjectPath, kInterface, "Echo");
    if (r >= 0) r = sd_bus_message_append_array(call, 'y', dbus_payload.data(), 8);
    if (r >= 0) r = sd_bus_call(bus, call, 0, &error, &reply);
    const void* data = nullptr;
    size_t size = 0;
    if (r >= 0) r = sd_bus_message_read_array(reply, 'y', &data, &size);
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    return r >= 0 && size == 10;
  };

  std::vector<Case> cases;
  auto add = [&cases](std::string label, std::string bytes, std::function<bool()> call) {
    Case c;
    c.label = std::move(label);
    c.bytes = std::move(bytes);
    c.call = std::move(call);
    cases.push_back(std::move(c));
  };
  add("(a)  Common API WiMaxAPIOpen+Close, libwmxsdk", "", sdkCall);
  add("(b)  ready check 0x8517, raw socket", "5/9",
      rawCall(service, ready_check, 9,
              [&](const uint8_t* a) { return a[0] == 0x85 && a[1] == 0x0D && a[4] == ready_id; }));
  add("(c)  raw TCP ping-pong, sizes of (a)", "8/10",
      rawCall(echo, echoRequest(8, 10), 10, nullptr));
  add("(c') raw TCP ping-pong, sizes of (b)", "5/9", rawCall(echo, echoRequest(5, 9), 9, nullptr));
  add("(e)  (c) through a receive thread + condvar", "8/10",
      [&handoff, request = echoRequest(8, 10)] { return handoff->call(request); });
  add("(d)  D-Bus call sd-bus, ay 8 -> ay 10", "8/10", dbusCall);

  for (auto& c : cases) {
    auto until = Clock::now() + std::chrono::duration<double>(std::min(2.0, o.seconds));
    for (long i = 0; i < o.warmup && Clock::now() < until; ++i) c.call();
  }

  long per_round = (o.calls + kRounds - 1) / kRounds;
  auto round_budget = std::chrono::duration<double>(o.seconds / kRounds);
  int sdk_socket = findConnection(o.port, service);
  uint64_t sdk_read = 0, sdk_written = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (size_t k = 0; k < cases.size(); ++k) {
      Case& c = cases[k];
      auto io_before = tcpBytes(sdk_socket);
      auto until = Clock::now() + round_budget;
      long target = std::min<long>(per_round, o.calls - static_cast<long>(c.ns.size()));
      for (long i = 0; i < target; ++i) {
        auto t0 = Clock::now();
        bool ok = c.call();
        auto t1 = Clock::now();
        if (ok) {
          c.ns.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count());
        } else {
          ++c.failures;
        }
        if (t1 >= until) break;
      }
      if (k == 0) {
        auto io_after = tcpBytes(sdk_socket);
        sdk_written += io_after.first - io_before.first;
        sdk_read += io_after.second - io_before.second;
      }
    }
  }

  char bytes[64];
  double calls_a = static_cast<double>(std::max<size_t>(cases[0].ns.size(), 1));
  if (sdk_socket < 0) {
    snprintf(bytes, sizeof bytes, "?");
  } else {
    snprintf(bytes, sizeof bytes, "%.1f/%.1f", sdk_written / calls_a, sdk_read / calls_a);
  }
  cases[0].bytes = bytes;

  printf("\npinning: %s (this process on CPUs %s)\n", o.pinning.c_str(), cpuList().c_str());
  printf("%-46s %-10s %7s %9s %9s\n", "case", "out/in B", "calls", "p50 us", "p99 us");
  bool all_ok = true;
  for (auto& c : cases) {
    std::sort(c.ns.begin(), c.ns.end());
    printf("%-46s %-10s %7zu %9.1f %9.1f%s\n", c.label.c_str(), c.bytes.c_str(), c.ns.size(),
           percentileUs(c.ns, 50), percentileUs(c.ns, 99),
           c.failures ? (" FAILED x" + std::to_string(c.failures)).c_str() : "");
    if (c.failures || c.ns.empty()) all_ok = false;
  }
  auto ratio = [&](size_t x, size_t y, double p) {
    return percentileUs(cases[x].ns, p) / percentileUs(cases[y].ns, p);
  };
  printf("ratios (p50 / p99), pinning: %s\n", o.pinning.c_str());
  printf("  (a)/(c)   %5.2f / %5.2f   goal <= 1.5: %s\n", ratio(0, 2, 50), ratio(0, 2, 99),
         ratio(0, 2, 50) <= 1.5 ? "met" : "MISSED");
  printf("  (a)/(e)   %5.2f / %5.2f   (the SDK beside the bare receive-thread hand-off)\n",
         ratio(0, 4, 50), ratio(0, 4, 99));
  printf("  (e)/(c)   %5.2f / %5.2f   (what the hand-off alone costs)\n", ratio(4, 2, 50),
         ratio(4, 2, 99));
  printf("  (a)/(d)   %5.2f / %5.2f   goal < 1:    %s\n", ratio(0, 5, 50), ratio(0, 5, 99),
         ratio(0, 5, 50) < 1.0 ? "met" : "MISSED");
  printf("  (b)/(c')  %5.2f / %5.2f\n", ratio(1, 3, 50), ratio(1, 3, 99));

  sd_bus_flush_close_unref(bus);
  ::close(service);
  ::close(echo);
  handoff.reset();
  stopPeer(*handoff_peer);
  stopPeer(*tcp_peer);
  stopPeer(*bus_peer);
  return all_ok ? 0 : 1;
}

}  // namespace
}  // namespace wmx::bench

int main(int argc, char** argv) {
  wmx::bench::Options options;
  if (!wmx::bench::parseOptions(argc, argv, options)) {
    fprintf(stderr,
            "usage: ipc_rtt --port PORT --dbus ADDRESS [--calls N] [--warmup N] [--seconds S] "
            "[--pinning TEXT]\n");
    return 2;
  }
  return wmx::bench::run(options);
}
