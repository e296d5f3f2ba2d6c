// wmxusbnicd: the network-adapter driver host. Binds each modem in its network personality,
// gives it a TAP interface and serves the control device for the service.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "drivers/nicd/nicd.h"
#include "platform/service/service.h"

namespace {

void usage() {
  std::fprintf(stderr,
               "usage: wmxusbnicd [--foreground] [--tap-name NAME|PATTERN] [--tap-netns NETNS]\n"
               "                  [--device NAME] [--vendor ID] [--debug-level N]\n"
               "                  [--ready-fd FD]\n"
               "  WMX_USB=emu serves the emulator's bus; WMX_ROOT places <run>/NAME.\n");
}

}  // namespace

int main(int argc, char** argv) {
  wmx::nicd::NicDaemonOptions options;
  int ready_fd = -1;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        usage();
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--foreground") {
      // The host always runs in the foreground; kept for the service managers that pass it.
    } else if (arg == "--tap-name") {
      options.tap.name = value();
    } else if (arg == "--tap-netns") {
      options.tap.netns = value();
    } else if (arg == "--device") {
      options.device_name = value();
    } else if (arg == "--vendor") {
      char* end = nullptr;
      std::string text = value();
      unsigned long id = std::strtoul(text.c_str(), &end, 0);
      if (end == text.c_str() || *end != '\0' || id > 0xFFFF) {
        usage();
        return 2;
      }
      options.vendor_id = static_cast<uint16_t>(id);
    } else if (arg == "--debug-level") {
      options.debug_level = std::atoi(value().c_str());
    } else if (arg == "--ready-fd") {
      ready_fd = std::atoi(value().c_str());
    } else {
      std::fprintf(stderr, "wmxusbnicd: bad argument %s\n", arg.c_str());
      usage();
      return 2;
    }
  }

  // Signals are taken by sigwait below; every thread started from here on has them blocked.
  sigset_t signals = wmx::platform::blockStopSignals();

  wmx::nicd::NicDaemon daemon(options);
  std::string error;
  if (!daemon.start(&error)) {
    std::fprintf(stderr, "wmxusbnicd: %s\n", error.c_str());
    return 1;
  }
  if (ready_fd >= 0) {
    [[maybe_unused]] ssize_t n = write(ready_fd, "ready\n", 6);
    close(ready_fd);
  }
  wmx::platform::sdNotify("READY=1");
  int received = 0;
  sigwait(&signals, &received);
  wmx::platform::sdNotify("STOPPING=1");
  daemon.stop();
  return 0;
}
