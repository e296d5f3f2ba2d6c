// wmxinit: brings a freshly plugged modem to its network personality. Run once per device
// appearance (`--device ID`, from the udev rule) or as a daemon that watches the bus
// (`--watch`). The bus is the one WMX_USB chooses (libusb, or the emulator with "emu").
#include <signal.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "drivers/init/init_driver.h"
#include "platform/registry/registry.h"
#include "platform/service/service.h"
#include "platform/usb/usb_device.h"

namespace {

using wmx::init::InitDriver;
using wmx::platform::UsbStatus;

void usage() {
  std::fprintf(stderr,
               "usage: wmxinit --device ID | --watch [--vendor VID]\n"
               "  ID: the bus's device id, usb:BUS.ADDRESS for a real modem, emu:N on the\n"
               "      emulator (WMX_USB=emu)\n"
               "  --watch: handle every modem that appears until SIGTERM or SIGINT\n"
               "  --vendor: the modem's USB vendor id for --watch (default 0x2EA0)\n");
}

// Opens and starts one device; true when its start succeeded.
bool startOne(wmx::platform::UsbBus& bus, InitDriver& driver, const std::string& id) {
  UsbStatus status = UsbStatus::kError;
  auto device = bus.open(id, &status);
  if (!device) {
    std::fprintf(stderr, "wmxinit: %s: cannot open: %s\n", id.c_str(),
                 wmx::platform::usbStatusName(status));
    return false;
  }
  auto result = driver.KovInit_StartDevice(*device);
  std::fprintf(stderr, "wmxinit: %s: product %04x: %s, status 0x%08x\n", id.c_str(),
               device->descriptor().product_id, wmx::init::startActionName(result.action),
               result.action_status);
  return result.status == wmx::init::STATUS_SUCCESS;
}

int watch(wmx::platform::UsbBus& bus, InitDriver& driver, uint16_t vendor, sigset_t signals) {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::string> arrived;
  bool stopping = false;
  // Hotplug callbacks must not open devices; the worker below does.
  int handle = bus.watch({[&](const wmx::platform::UsbDeviceInfo& info) {
                            if (info.descriptor.vendor_id != vendor ||
                                !InitDriver::isOurs(info.descriptor)) {
                              return;
                            }
                            std::lock_guard guard(mutex);
                            arrived.push_back(info.id);
                            cv.notify_all();
                          },
                          [](const std::string&) {}});
  std::thread worker([&] {
    std::unique_lock lock(mutex);
    while (true) {
      cv.wait(lock, [&] { return stopping || !arrived.empty(); });
      if (stopping) return;
      std::string id = arrived.front();
      arrived.pop_front();
      lock.unlock();
      startOne(bus, driver, id);
      lock.lock();
    }
  });
  int signal = 0;
  sigwait(&signals, &signal);
  std::fprintf(stderr, "wmxinit: stopping on signal %d\n", signal);
  bus.unwatch(handle);
  {
    std::lock_guard guard(mutex);
    stopping = true;
    cv.notify_all();
  }
  worker.join();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string device_id;
  bool watch_bus = false;
  uint16_t vendor = 0x2EA0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--device" && i + 1 < argc) {
      device_id = argv[++i];
    } else if (arg == "--watch") {
      watch_bus = true;
    } else if (arg == "--vendor" && i + 1 < argc) {
      char* end = nullptr;
      unsigned long v = std::strtoul(argv[++i], &end, 16);
      if (!end || *end || v > 0xFFFF) {
        usage();
        return 2;
      }
      vendor = static_cast<uint16_t>(v);
    } else {
      usage();
      return 2;
    }
  }
  if (watch_bus == !device_id.empty()) {
    usage();
    return 2;
  }

  // Every thread started from here on (the bus's among them) inherits the blocked signals, so
  // only sigwait() below sees them.
  sigset_t signals = wmx::platform::blockStopSignals();

  wmx::platform::Registry registry;
  wmx::init::DebugPrint log;
  InitDriver driver(registry, wmx::init::serviceKey(wmx::init::kInitService), log);
  driver.CheckDebugPrint();
  driver.IsTestMode();
  log.print(wmx::init::kDbgTrace, "DriverEntry", "debug mask 0x%08x%s", log.mask(),
            driver.testMode() ? ", test mode" : "");

  std::string error;
  auto bus = wmx::platform::openUsbBus({}, &error);
  if (!bus) {
    std::fprintf(stderr, "wmxinit: no USB bus: %s\n", error.c_str());
    return 1;
  }
  if (watch_bus) return watch(*bus, driver, vendor, signals);
  return startOne(*bus, driver, device_id) ? 0 : 1;
}
