#pragma once

#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

// Running a program as a system service, and installing one.
//
// The daemon runs in the foreground. `ServiceDispatcher` plays the service control manager's
// part inside the process: it runs the service main on its own thread, turns SIGTERM and SIGINT
// into the stop control, and reports status changes with sd_notify when NOTIFY_SOCKET is set.
// `ServiceManager` installs a service as a systemd unit `<root>/etc/systemd/system/<name>.service`
// and starts, stops and queries it: through systemctl when systemd runs and the root is the
// real one, otherwise by a detached start that records the daemon's pid in
// `<root>/run/wmx/<name>.pid`.
namespace wmx::platform {

// The states a service reports, numbered as on Windows.
enum class ServiceState : uint32_t {
  kStopped = 1,
  kStartPending = 2,
  kStopPending = 3,
  kRunning = 4,
};

// The stop control, the only one a service here receives.
inline constexpr uint32_t kServiceControlStop = 1;

// sdNotify()
//
// Sends `message` ("READY=1", "STOPPING=1", "STATUS=...") to the socket named by NOTIFY_SOCKET
// (a path, or "@name" for the abstract namespace). Returns false when the variable is unset or
// the send fails.
bool sdNotify(std::string_view message);

// blockStopSignals()
//
// For a daemon's main() before it starts any thread: blocks SIGTERM and SIGINT in the calling
// thread, and so in every thread started from it later, and ignores SIGPIPE. Returns the
// blocked set, for the sigwait() that ends the daemon.
sigset_t blockStopSignals();

// ServiceDispatcher
//
// Runs one service main and delivers controls to the handler it registers.
class ServiceDispatcher {
 public:
  using ServiceMain = std::function<void(ServiceDispatcher&)>;
  using ControlHandler = std::function<void(uint32_t control)>;

  ServiceDispatcher() = default;
  ServiceDispatcher(const ServiceDispatcher&) = delete;
  ServiceDispatcher& operator=(const ServiceDispatcher&) = delete;

  // run()
  //
  // Blocks SIGTERM and SIGINT in the calling thread (threads started later inherit that), runs
  // `main` on a new thread named by `table_name`, and until `main` returns hands every SIGTERM or
  // SIGINT to the registered handler as kServiceControlStop. Returns false when the dispatcher
  // cannot start; otherwise true once `main` has returned.
  bool run(std::string_view table_name, ServiceMain main);

  // registerControlHandler()
  //
  // Called by the service main: `handler` receives the controls from now on, on the
  // dispatcher's thread. Returns false when called outside `run()`.
  bool registerControlHandler(std::string_view name, ControlHandler handler);

  // setStatus()
  //
  // Records the service's state and reports it: start-pending as "STATUS=Starting", running as
  // "READY=1", stop-pending as "STOPPING=1", stopped as "STATUS=Stopped".
  void setStatus(ServiceState state, uint32_t wait_hint_ms = 0);

  // state()
  //
  // The state last reported.
  ServiceState state() const { return state_.load(); }

  // serviceName()
  //
  // The name the handler was registered under.
  std::string serviceName() const;

 private:
  mutable std::mutex mutex_;
  bool running_ = false;
  std::string name_;
  ControlHandler handler_;
  std::atomic<ServiceState> state_{ServiceState::kStopped};
};

// ServiceConfig
//
// What an installed service runs.
struct ServiceConfig {
  std::string name;          // unit name without ".service"
  std::string display_name;  // the unit's Description
  std::string exe_path;      // absolute path of the program
};

// ServiceManager
//
// The installed services of one root (WMX_ROOT at `open()`).
class ServiceManager {
 public:
  ~ServiceManager();
  ServiceManager(const ServiceManager&) = delete;
  ServiceManager& operator=(const ServiceManager&) = delete;

  // open()
  //
  // The manager, or null when the unit folder cannot be created.
  static std::unique_ptr<ServiceManager> open();

  // usesSystemd()
  //
  // True when systemd runs (/run/systemd/system exists) and the root is the real one, so that
  // systemd reads the units written here.
  bool usesSystemd() const { return systemd_; }

  // unitPath()
  //
  // The unit file of service `name`.
  std::string unitPath(std::string_view name) const;

  // exists()
  //
  // True when the service is installed.
  bool exists(std::string_view name) const;

  // create()
  //
  // Installs the service to start automatically (enabled when systemd is used). The daemon runs
  // with `Type=notify`, WMX_ROOT set to this root, and no restart on failure.
  bool create(const ServiceConfig& config);

  // setDescription()
  //
  // Records the long description in the unit.
  bool setDescription(std::string_view name, std::string_view description);

  // remove()
  //
  // Uninstalls the service (its unit and, for a detached service, its pid file).
  bool remove(std::string_view name);

  // start()
  //
  // Starts the installed service without waiting for it to become ready.
  bool start(std::string_view name);

  // stop()
  //
  // Sends the service the stop request (SIGTERM) without waiting.
  bool stop(std::string_view name);

  // query()
  //
  // The service's current state. A detached service started by this manager is start-pending
  // until it reports ready through sd_notify.
  ServiceState query(std::string_view name);

  // pidFilePath()
  //
  // Where the pid of a detached service is kept.
  std::string pidFilePath(std::string_view name) const;

 private:
  ServiceManager(std::string root, std::string unit_dir, bool systemd);
  pid_t livePid(std::string_view name) const;

  std::string root_;
  std::string unit_dir_;
  bool systemd_;
  // Notify sockets of the services this manager started detached, and what they reported.
  struct Started {
    int notify_fd = -1;
    ServiceState state = ServiceState::kStartPending;
  };
  std::map<std::string, Started, std::less<>> started_;
};

}  // namespace wmx::platform
