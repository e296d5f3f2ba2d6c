#include "platform/service/service.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/sync/event.h"

namespace wmx::platform {
namespace {

using std::chrono::milliseconds;

// A datagram socket standing in for systemd's notify socket.
class NotifyListener {
 public:
  explicit NotifyListener(const std::string& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ::unlink(path.c_str());
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    timeval timeout{30, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  ~NotifyListener() {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  std::string receive() {
    char buffer[512];
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  }

 private:
  std::string path_;
  int fd_;
};

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = ::testing::TempDir() + "service_test_" + std::to_string(::getpid());
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
  }
  void TearDown() override {
    ::unsetenv("NOTIFY_SOCKET");
    ::unsetenv("WMX_ROOT");
    std::filesystem::remove_all(root_);
  }
  std::string root_;
};

TEST_F(ServiceTest, SdNotifyReachesTheNotifySocket) {
  EXPECT_FALSE(sdNotify("READY=1"));  // no NOTIFY_SOCKET: nothing to tell
  NotifyListener listener(root_ + "/notify");
  ::setenv("NOTIFY_SOCKET", (root_ + "/notify").c_str(), 1);
  EXPECT_TRUE(sdNotify("READY=1"));
  EXPECT_EQ(listener.receive(), "READY=1");
  ::setenv("NOTIFY_SOCKET", "relative/path", 1);
  EXPECT_FALSE(sdNotify("READY=1"));
}

TEST_F(ServiceTest, DispatcherTurnsSigtermIntoStopAndReportsStatus) {
  NotifyListener listener(root_ + "/notify");
  ::setenv("NOTIFY_SOCKET", (root_ + "/notify").c_str(), 1);
  ServiceDispatcher dispatcher;
  EXPECT_FALSE(dispatcher.registerControlHandler("X", [](uint32_t) {}));  // not running yet
  Event exit_event(Event::Reset::kManual);
  std::atomic<uint32_t> control{0};
  bool stopped_by_signal = false;
  bool ran = dispatcher.run("ZelkWiMAXService", [&](ServiceDispatcher& d) {
    ASSERT_TRUE(d.registerControlHandler("OtherName", [&](uint32_t c) {
      control = c;
      exit_event.set();
    }));
    d.setStatus(ServiceState::kStartPending);
    d.setStatus(ServiceState::kRunning);
    ::kill(::getpid(), SIGTERM);  // blocked here too: it reaches the dispatcher's thread
    stopped_by_signal = exit_event.wait(milliseconds(30000));
    d.setStatus(ServiceState::kStopPending);
    d.setStatus(ServiceState::kStopped);
  });
  EXPECT_TRUE(ran);
  EXPECT_TRUE(stopped_by_signal);
  EXPECT_EQ(control.load(), kServiceControlStop);
  EXPECT_EQ(dispatcher.serviceName(), "OtherName");
  EXPECT_EQ(dispatcher.state(), ServiceState::kStopped);
  EXPECT_EQ(listener.receive(), "STATUS=Starting");
  EXPECT_EQ(listener.receive(), "READY=1\nSTATUS=Running");
  EXPECT_EQ(listener.receive(), "STOPPING=1\nSTATUS=Stopping");
  EXPECT_EQ(listener.receive(), "STATUS=Stopped");
}

ServiceState waitForState(ServiceManager& manager, const std::string& name, ServiceState want) {
  ServiceState state = manager.query(name);
  for (int i = 0; i < 3000 && state != want; ++i) {
    std::this_thread::sleep_for(milliseconds(10));
    state = manager.query(name);
  }
  return state;
}

TEST_F(ServiceTest, ManagerInstallsStartsStopsAndRemovesADetachedService) {
  ::setenv("WMX_ROOT", root_.c_str(), 1);
  // A daemon that reports ready the way the real one does and ends on SIGTERM.
  std::string daemon = root_ + "/daemon.py";
  std::ofstream(daemon) << "#!/usr/bin/env python3\n"
                           "import os, signal, socket, time\n"
                           "s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)\n"
                           "s.sendto(b'READY=1', os.environ['NOTIFY_SOCKET'])\n"
                           "signal.signal(signal.SIGTERM, lambda *a: os._exit(0))\n"
                           "while True: time.sleep(1)\n";
  ::chmod(daemon.c_str(), 0755);

  auto manager = ServiceManager::open();
  ASSERT_NE(manager, nullptr);
  EXPECT_FALSE(manager->usesSystemd());  // a temporary root is never systemd's
  EXPECT_FALSE(manager->exists("TestSvc"));
  ASSERT_TRUE(manager->create({"TestSvc", "Test Service", daemon}));
  ASSERT_TRUE(manager->setDescription("TestSvc", "A test daemon"));
  std::ifstream unit(root_ + "/etc/systemd/system/TestSvc.service");
  std::stringstream text;
  text << unit.rdbuf();
  EXPECT_NE(text.str().find("Description=Test Service\n"), std::string::npos);
  EXPECT_NE(text.str().find("X-Description=A test daemon\n"), std::string::npos);
  EXPECT_NE(text.str().find("ExecStart=" + daemon + "\n"), std::string::npos);
  EXPECT_NE(text.str().find("Environment=WMX_ROOT=" + root_ + "\n"), std::string::npos);
  EXPECT_EQ(manager->query("TestSvc"), ServiceState::kStopped);

  ASSERT_TRUE(manager->start("TestSvc"));
  EXPECT_TRUE(std::filesystem::exists(manager->pidFilePath("TestSvc")));
  EXPECT_EQ(waitForState(*manager, "TestSvc", ServiceState::kRunning), ServiceState::kRunning);
  EXPECT_FALSE(manager->start("TestSvc"));  // already running

  auto other = ServiceManager::open();  // another process sees it running
  EXPECT_EQ(other->query("TestSvc"), ServiceState::kRunning);

  ASSERT_TRUE(manager->stop("TestSvc"));
  EXPECT_EQ(waitForState(*manager, "TestSvc", ServiceState::kStopped), ServiceState::kStopped);
  ASSERT_TRUE(manager->remove("TestSvc"));
  EXPECT_FALSE(manager->exists("TestSvc"));
  EXPECT_FALSE(manager->remove("TestSvc"));
}

}  // namespace
}  // namespace wmx::platform
