#include "platform/service/service.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/ini/ini.h"
#include "platform/paths/paths.h"

extern char** environ;

namespace wmx::platform {

namespace {

// Fills `addr` from a NOTIFY_SOCKET value; returns the address length or 0.
socklen_t notifyAddress(std::string_view value, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  if (value.empty() || value.size() >= sizeof addr->sun_path) return 0;
  if (value.front() != '/' && value.front() != '@') return 0;
  std::memcpy(addr->sun_path, value.data(), value.size());
  if (value.front() == '@') addr->sun_path[0] = '\0';
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + value.size() +
                                (value.front() == '@' ? 0 : 1));
}

// Runs a program and waits for it; returns its exit status (-1 when it could not run).
int runCommand(const std::vector<std::string>& args, std::string* output = nullptr) {
  int pipe_fds[2] = {-1, -1};
  if (output && ::pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, 0);
    ::dup2(output ? pipe_fds[1] : null_fd, 1);
    ::dup2(null_fd, 2);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  if (output) {
    ::close(pipe_fds[1]);
    char buffer[256];
    ssize_t n;
    while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) output->append(buffer, n);
    ::close(pipe_fds[0]);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string unitName(std::string_view name) { return std::string(name) + ".service"; }

bool writeFileAtomically(const std::string& path, const std::string& content) {
  std::string temp = path + ".tmp." + std::to_string(::getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << content;
    if (!out.flush()) return false;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

// Formats a decimal number without the allocator (used between fork and exec).
size_t formatPid(pid_t pid, char* out) {
  char digits[16];
  size_t n = 0;
  auto value = static_cast<unsigned long>(pid);
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value && n < sizeof digits);
  for (size_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  out[n] = '\n';
  return n + 1;
}

bool processAlive(pid_t pid) {
  if (pid <= 0 || ::kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return true;
  char state = text[close + 2];
  return state != 'Z' && state != 'X';
}

}  // namespace

bool sdNotify(std::string_view message) {
  const char* value = std::getenv("NOTIFY_SOCKET");
  if (!value) return false;
  sockaddr_un addr;
  socklen_t length = notifyAddress(value, &addr);
  if (length == 0) return false;
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ssize_t sent = ::sendto(fd, message.data(), message.size(), MSG_NOSIGNAL,
                          reinterpret_cast<sockaddr*>(&addr), length);
  ::close(fd);
  return sent == static_cast<ssize_t>(message.size());
}

sigset_t blockStopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  return signals;
}

bool ServiceDispatcher::run(std::string_view /*table_name*/, ServiceMain main) {
  sigset_t stop_signals, old_mask;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  if (::pthread_sigmask(SIG_BLOCK, &stop_signals, &old_mask) != 0) return false;
  int signal_fd = ::signalfd(-1, &stop_signals, SFD_CLOEXEC);
  int done_fd = ::eventfd(0, EFD_CLOEXEC);
  if (signal_fd < 0 || done_fd < 0) {
    if (signal_fd >= 0) ::close(signal_fd);
    if (done_fd >= 0) ::close(done_fd);
    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    return false;
  }
  {
    std::lock_guard guard(mutex_);
    running_ = true;
  }
  std::thread service_thread([this, &main, done_fd] {
    main(*this);
    uint64_t one = 1;
    while (::write(done_fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
  });
  while (true) {
    pollfd fds[2] = {{signal_fd, POLLIN, 0}, {done_fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) break;
    if (fds[0].revents) {
      signalfd_siginfo info;
      if (::read(signal_fd, &info, sizeof info) != sizeof info) continue;
      ControlHandler handler;
      {
        std::lock_guard guard(mutex_);
        handler = handler_;
      }
      if (handler) handler(kServiceControlStop);
    }
  }
  service_thread.join();
  {
    std::lock_guard guard(mutex_);
    running_ = false;
    handler_ = nullptr;
  }
  ::close(signal_fd);
  ::close(done_fd);
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  return true;
}

bool ServiceDispatcher::registerControlHandler(std::string_view name, ControlHandler handler) {
  std::lock_guard guard(mutex_);
  if (!running_) return false;
  name_ = std::string(name);
  handler_ = std::move(handler);
  return true;
}

std::string ServiceDispatcher::serviceName() const {
  std::lock_guard guard(mutex_);
  return name_;
}

void ServiceDispatcher::setStatus(ServiceState state, uint32_t /*wait_hint_ms*/) {
  state_.store(state);
  switch (state) {
    case ServiceState::kStartPending:
      sdNotify("STATUS=Starting");
      break;
    case ServiceState::kRunning:
      sdNotify("READY=1\nSTATUS=Running");
      break;
    case ServiceState::kStopPending:
      sdNotify("STOPPING=1\nSTATUS=Stopping");
      break;
    case ServiceState::kStopped:
      sdNotify("STATUS=Stopped");
      break;
  }
}

ServiceManager::ServiceManager(std::string root, std::string unit_dir, bool systemd)
    : root_(std::move(root)), unit_dir_(std::move(unit_dir)), systemd_(systemd) {}

ServiceManager::~ServiceManager() {
  for (auto& [name, started] : started_) {
    if (started.notify_fd >= 0) ::close(started.notify_fd);
  }
}

std::unique_ptr<ServiceManager> ServiceManager::open() {
  std::string unit_dir = paths::systemdUnitDir();
  if (!paths::makeDirs(unit_dir) || ::access(unit_dir.c_str(), W_OK) != 0) return nullptr;
  struct stat info;
  bool systemd = paths::root().empty() && ::stat("/run/systemd/system", &info) == 0;
  return std::unique_ptr<ServiceManager>(new ServiceManager(paths::root(), unit_dir, systemd));
}

std::string ServiceManager::unitPath(std::string_view name) const {
  return unit_dir_ + "/" + unitName(name);
}

std::string ServiceManager::pidFilePath(std::string_view name) const {
  return root_ + "/run/wmx/" + std::string(name) + ".pid";
}

bool ServiceManager::exists(std::string_view name) const {
  struct stat info;
  return ::stat(unitPath(name).c_str(), &info) == 0;
}

bool ServiceManager::create(const ServiceConfig& config) {
  if (config.name.empty() || config.name.find('/') != std::string::npos) return false;
  std::string exec = config.exe_path;
  if (exec.find(' ') != std::string::npos) exec = "\"" + exec + "\"";
  std::string unit = "[Unit]\nDescription=" + config.display_name +
                     "\n\n[Service]\nType=notify\nExecStart=" + exec + "\n";
  if (!root_.empty()) unit += "Environment=WMX_ROOT=" + root_ + "\n";
  unit += "Restart=no\n\n[Install]\nWantedBy=multi-user.target\n";
  if (!writeFileAtomically(unitPath(config.name), unit)) return false;
  if (systemd_) {
    runCommand({"systemctl", "daemon-reload"});
    if (runCommand({"systemctl", "enable", unitName(config.name)}) != 0) return false;
  }
  return true;
}

bool ServiceManager::setDescription(std::string_view name, std::string_view description) {
  if (!exists(name)) return false;
  // systemd ignores keys that begin with X-; the unit keeps the text for people reading it.
  return ini::writePrivateProfileString("Unit", "X-Description", description, unitPath(name));
}

bool ServiceManager::remove(std::string_view name) {
  if (!exists(name)) return false;
  if (systemd_) runCommand({"systemctl", "disable", unitName(name)});
  if (::unlink(unitPath(name).c_str()) != 0) return false;
  ::unlink((unitPath(name) + ".lock").c_str());
  if (systemd_) {
    runCommand({"systemctl", "daemon-reload"});
  } else {
    ::unlink(pidFilePath(name).c_str());
    ::unlink((root_ + "/run/wmx/" + std::string(name) + ".notify").c_str());
  }
  return true;
}

pid_t ServiceManager::livePid(std::string_view name) const {
  std::ifstream in(pidFilePath(name));
  long pid = 0;
  if (!(in >> pid) || pid <= 0) return -1;
  return processAlive(static_cast<pid_t>(pid)) ? static_cast<pid_t>(pid) : -1;
}

bool ServiceManager::start(std::string_view name) {
  if (!exists(name)) return false;
  if (systemd_) return runCommand({"systemctl", "start", "--no-block", unitName(name)}) == 0;
  if (livePid(name) > 0) return false;  // already running
  std::string exe = ini::getPrivateProfileString("Service", "ExecStart", "", unitPath(name));
  if (exe.empty()) return false;
  std::string run_dir = root_ + "/run/wmx";
  if (!paths::makeDirs(run_dir)) return false;

  // The daemon reports readiness to a socket of ours, as it would to systemd.
  std::string notify_path = run_dir + "/" + std::string(name) + ".notify";
  ::unlink(notify_path.c_str());
  int notify_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un addr;
  socklen_t addr_length = notifyAddress(notify_path, &addr);
  if (notify_fd < 0 || addr_length == 0 ||
      ::bind(notify_fd, reinterpret_cast<sockaddr*>(&addr), addr_length) != 0) {
    if (notify_fd >= 0) ::close(notify_fd);
    return false;
  }

  // Everything the children need is prepared before fork.
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "NOTIFY_SOCKET=", 14) != 0) env_strings.emplace_back(*e);
  }
  env_strings.push_back("NOTIFY_SOCKET=" + notify_path);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  char* argv[] = {exe.data(), nullptr};
  std::string pid_path = pidFilePath(name);
  std::string pid_temp = pid_path + ".tmp";
  std::string log_dir = root_ + "/var/log/wmx";
  paths::makeDirs(log_dir);
  std::string log_path = log_dir + "/" + std::string(name) + ".log";

  pid_t child = ::fork();
  if (child < 0) {
    ::close(notify_fd);
    return false;
  }
  if (child == 0) {
    ::setsid();
    pid_t daemon = ::fork();
    if (daemon < 0) ::_exit(1);
    if (daemon == 0) {
      int null_fd = ::open("/dev/null", O_RDWR);
      int log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      ::dup2(null_fd, 0);
      ::dup2(log_fd >= 0 ? log_fd : null_fd, 1);
      ::dup2(log_fd >= 0 ? log_fd : null_fd, 2);
      ::execve(argv[0], argv, envp.data());
      ::_exit(127);
    }
    char text[24];
    size_t length = formatPid(daemon, text);
    int fd = ::open(pid_temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    bool ok = fd >= 0 && ::write(fd, text, length) == static_cast<ssize_t>(length);
    if (fd >= 0) ::close(fd);
    ::_exit(ok && ::rename(pid_temp.c_str(), pid_path.c_str()) == 0 ? 0 : 1);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  auto& started = started_[std::string(name)];
  if (started.notify_fd >= 0) ::close(started.notify_fd);
  started.notify_fd = notify_fd;
  started.state = ServiceState::kStartPending;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool ServiceManager::stop(std::string_view name) {
  if (systemd_) return runCommand({"systemctl", "stop", "--no-block", unitName(name)}) == 0;
  pid_t pid = livePid(name);
  return pid > 0 && ::kill(pid, SIGTERM) == 0;
}

ServiceState ServiceManager::query(std::string_view name) {
  if (systemd_) {
    std::string output;
    runCommand({"systemctl", "is-active", unitName(name)}, &output);
    if (output.starts_with("active") || output.starts_with("reloading")) {
      return ServiceState::kRunning;
    }
    if (output.starts_with("activating")) return ServiceState::kStartPending;
    if (output.starts_with("deactivating")) return ServiceState::kStopPending;
    return ServiceState::kStopped;
  }
  if (livePid(name) <= 0) return ServiceState::kStopped;
  auto it = started_.find(name);
  if (it == started_.end()) return ServiceState::kRunning;  // started by someone else
  char buffer[512];
  ssize_t n;
  while ((n = ::recv(it->second.notify_fd, buffer, sizeof buffer, 0)) > 0) {
    std::string_view message(buffer, static_cast<size_t>(n));
    if (message.find("READY=1") != std::string_view::npos) {
      it->second.state = ServiceState::kRunning;
    }
    if (message.find("STOPPING=1") != std::string_view::npos) {
      it->second.state = ServiceState::kStopPending;
    }
  }
  return it->second.state;
}

}  // namespace wmx::platform
