#pragma once

// Pieces shared by the emulator's tests: a temporary WMX_ROOT, a record of hotplug events,
// one-shot completions a test can wait on, and a bus with an echoing modem.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "emulator/message_handler.h"
#include "emulator/virtual_bus.h"
#include "platform/usb/usb_device.h"

namespace wmx::emu::testing {

// TempRoot
//
// A fresh directory set as WMX_ROOT for the test's lifetime.
class TempRoot {
 public:
  TempRoot() {
    std::string pattern = (std::filesystem::temp_directory_path() / "wmx-emu-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
    setenv("WMX_ROOT", path_.c_str(), 1);
  }
  ~TempRoot() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Hotplug
//
// Records arrivals and removals in order; `next()` waits for the next one (the bound only
// stops a broken test from hanging; nothing here waits for a deadline to pass).
class Hotplug {
 public:
  struct Event {
    bool arrived = false;
    platform::UsbDeviceInfo info;
  };

  platform::UsbHotplugCallbacks callbacks() {
    return {[this](const platform::UsbDeviceInfo& info) {
              push({true, info});
            },
            [this](const std::string& id) {
              push({false, {id, {}}});
            }};
  }

  std::optional<Event> next() {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, std::chrono::seconds(60), [&] { return !events_.empty(); })) {
      return std::nullopt;
    }
    Event e = events_.front();
    events_.pop_front();
    return e;
  }

 private:
  void push(Event e) {
    std::lock_guard guard(mutex_);
    events_.push_back(std::move(e));
    cv_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Event> events_;
};

// Completions
//
// Collects transfer results by a test's own key and counts how often each key completed.
class Completions {
 public:
  platform::UsbCompletion make(int key) {
    return [this, key](platform::UsbTransferResult r) {
      std::lock_guard guard(mutex_);
      ++counts_[key];
      results_[key] = std::move(r);
      cv_.notify_all();
    };
  }

  platform::UsbTransferResult wait(int key) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(60), [&] { return results_.count(key) != 0; });
    return results_.count(key) ? results_[key] : platform::UsbTransferResult{};
  }

  int count(int key) {
    std::lock_guard guard(mutex_);
    return counts_[key];
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<int, int> counts_;
  std::map<int, platform::UsbTransferResult> results_;
};

// Starts wmxemud and waits for its ready line; stops it with SIGTERM.
class Emulator {
 public:
  explicit Emulator(std::vector<std::string> args) {
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    const char* bin = std::getenv("WMX_BIN");
    std::string program = std::string(bin ? bin : ".") + "/wmxemud";
    args.insert(args.begin(), program);
    args.push_back("--ready-fd");
    args.push_back(std::to_string(ready[1]));
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    close(ready[1]);
    char line[16] = {};
    ready_ = read(ready[0], line, sizeof line) > 0;
    close(ready[0]);
  }
  ~Emulator() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wmxemud did not stop cleanly";
    }
  }
  bool ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

// EchoBus
//
// A virtual bus with one modem that echoes every message, served on a thread of its own from
// start() until stop() or the end of the object.
class EchoBus {
 public:
  ~EchoBus() { stop(); }

  // start()
  //
  // False with `error` when the socket cannot be made. `out_fifo` as in BusOptions.
  bool start(const std::string& socket_path, std::string* error,
             uint32_t out_fifo = BusOptions{}.out_fifo) {
    BusOptions options;
    options.socket_path = socket_path;
    options.modems = {ModemConfig{}};
    options.handler_factory = [](int) { return std::make_unique<EchoHandler>(); };
    options.out_fifo = out_fifo;
    bus_ = std::make_unique<VirtualBus>(options);
    if (!bus_->listen(error)) return false;
    thread_ = std::thread([this] { bus_->run(); });
    return true;
  }

  void stop() {
    if (!thread_.joinable()) return;
    bus_->stop();
    thread_.join();
  }

 private:
  std::unique_ptr<VirtualBus> bus_;
  std::thread thread_;
};

}  // namespace wmx::emu::testing
