#include "sdk/ctl/holder.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "sdk/ctl/holder_file.h"
#include "sdk/ctl/output.h"
#include "sdk/ctl/session.h"
#include "wimax_api.h"

extern char** environ;

namespace wmx::ctl {

namespace {

using namespace std::chrono_literals;

// How long a starter waits for the holder to hold the modem, and a stop for the holder to end.
constexpr int kStartBoundS = 30;
constexpr auto kStopBound = 30s;
// The holder's fixed descriptor for its ready line.
constexpr int kReadyFd = 3;
// How often the holder looks whether its modem is still there.
constexpr auto kCheckEvery = 2s;

volatile sig_atomic_t g_stop = 0;
std::mutex g_mutex;
std::condition_variable g_cv;
bool g_gone = false;
uint8_t g_index = 0;

void onStop(int) { g_stop = 1; }

void onInsertRemove(DeviceId* id, uint32_t presence) {
  std::lock_guard guard(g_mutex);
  if (presence == 0 && id->deviceIndex == g_index) {
    g_gone = true;
    g_cv.notify_all();
  }
}

// Reads one line (at most 256 bytes) from `fd`, waiting at most `bound_s`; "" on EOF or time-out.
std::string readLine(int fd, int bound_s) {
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(bound_s);
  while (line.size() < 256) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return "";
    pollfd p{fd, POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return "";
    char c;
    ssize_t got = ::read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return "";
    if (c == '\n') return line;
    line += c;
  }
  return line;
}

void writeLine(int* fd, const std::string& line) {
  if (*fd < 0) return;
  std::string text = line + "\n";
  (void)!::write(*fd, text.data(), text.size());
  ::close(*fd);
  *fd = -1;
}

}  // namespace

std::string runDir() {
  const char* root = std::getenv("WMX_ROOT");
  std::string base = root != nullptr ? root : "";
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/run/wmx";
}

HoldResult startHolder(const std::string& modem_name, std::string* error) {
  if (HolderFile(holderPath(runDir(), modem_name)).liveHolder()) return HoldResult::kAlreadyHeld;
  char exe[PATH_MAX];
  ssize_t len = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (len <= 0) {
    *error = "cannot find wmxctl itself";
    return HoldResult::kFailed;
  }
  exe[len] = 0;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    return HoldResult::kFailed;
  }
  // The write end moves to a descriptor that cannot be the holder's fixed one.
  int write_end = ::fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
  ::close(fds[1]);

  // Detached: a session of its own, /dev/null for the standard streams (so no caller waits for
  // their end), no other inherited descriptor, default signal handling.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, write_end, kReadyFd);
  posix_spawn_file_actions_addclosefrom_np(&actions, kReadyFd + 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, mask;
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD}) sigaddset(&defaults, sig);
  sigemptyset(&mask);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &mask);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  std::string fd_text = std::to_string(kReadyFd);
  char* argv[] = {exe,
                  const_cast<char*>("--hold-modem"),
                  const_cast<char*>(modem_name.c_str()),
                  const_cast<char*>("--ready-fd"),
                  fd_text.data(),
                  nullptr};
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, exe, &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(write_end);
  if (spawned != 0) {
    ::close(fds[0]);
    *error = std::string("cannot start the holder: ") + std::strerror(spawned);
    return HoldResult::kFailed;
  }
  std::string line = readLine(fds[0], kStartBoundS);
  ::close(fds[0]);
  if (line == "ok") return HoldResult::kStarted;
  // A holder that could not hold ends at once (one that never reported is ended); it is reaped
  // here.
  if (line.empty()) ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  if (line == "held") return HoldResult::kAlreadyHeld;
  *error = line.empty() ? "the holder did not report" : line;
  return HoldResult::kFailed;
}

bool releaseHolder(const std::string& modem_name, bool* had_holder) {
  auto stopped = HolderFile(holderPath(runDir(), modem_name)).stop(kStopBound);
  if (had_holder != nullptr) *had_holder = stopped != HolderFile::Stop::kNone;
  return stopped != HolderFile::Stop::kTimedOut;
}

int holderMain(const std::string& modem_name, int ready_fd) {
  signal(SIGTERM, onStop);
  signal(SIGINT, onStop);
  signal(SIGHUP, SIG_IGN);
  HolderFile file(holderPath(runDir(), modem_name));
  switch (file.acquire()) {
    case HolderFile::Acquire::kHeld:
      writeLine(&ready_fd, "held");
      return 0;
    case HolderFile::Acquire::kFailed:
      writeLine(&ready_fd, "error: cannot create " + file.path());
      return 1;
    case HolderFile::Acquire::kAcquired:
      break;
  }
  DeviceId id;
  std::memset(&id, 0, sizeof id);
  id.privilege = WIMAX_API_PRIVILEGE_READ_ONLY;
  if (WiMaxAPIOpen(&id) != WIMAX_API_RET_SUCCESS) {
    writeLine(&ready_fd, "error: cannot reach the service");
    return 1;
  }
  struct Closer {
    DeviceId* id;
    ~Closer() { WiMaxAPIClose(id); }
  } closer{&id};
  HwDeviceId devices[16];
  uint32_t n = 16;
  uint8_t index = 0;
  if (GetListDevice(&id, devices, &n) == WIMAX_API_RET_SUCCESS) {
    for (uint32_t i = 0; i < n && i < 16; ++i) {
      if (utf8(devices[i].deviceName, 256) == modem_name) index = devices[i].deviceIndex;
    }
  }
  if (index == 0) {
    writeLine(&ready_fd, "error: no modem named " + modem_name);
    return 1;
  }
  {
    std::lock_guard guard(g_mutex);
    g_index = index;
  }
  SubscribeDeviceInsertRemove(&id, onInsertRemove);
  if (openDevice(&id, index) != WIMAX_API_RET_SUCCESS) {
    writeLine(&ready_fd, "error: cannot open the modem");
    return 1;
  }
  writeLine(&ready_fd, "ok");

  // Until asked to stop, or the modem or the service is gone (two failed looks in a row).
  int failed_looks = 0;
  auto next_look = std::chrono::steady_clock::now() + kCheckEvery;
  std::unique_lock lock(g_mutex);
  while (!g_stop && !g_gone && failed_looks < 2) {
    g_cv.wait_for(lock, 200ms);
    if (std::chrono::steady_clock::now() < next_look) continue;
    lock.unlock();
    uint32_t status = 0, progress = 0;
    bool there = GetDeviceStatus(&id, &status, &progress) == WIMAX_API_RET_SUCCESS &&
                 status != WIMAX_API_DEVICE_STATUS_UnInitialized;
    failed_looks = there ? 0 : failed_looks + 1;
    next_look = std::chrono::steady_clock::now() + kCheckEvery;
    lock.lock();
  }
  lock.unlock();
  // The modem is closed before the pid file goes, so a stop returns once the close is done.
  WiMaxDeviceClose(&id);
  return 0;
}

}  // namespace wmx::ctl
