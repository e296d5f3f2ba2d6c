// wmxemud: the emulated modem's virtual USB bus.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "emulator/dhcp_server.h"
#include "emulator/image_store.h"
#include "emulator/modem_handler.h"
#include "emulator/scenario.h"
#include "emulator/virtual_bus.h"
#include "platform/clock/clock.h"
#include "platform/paths/paths.h"

namespace {

wmx::emu::VirtualBus* g_bus = nullptr;

void onSignal(int) {
  if (g_bus) g_bus->stop();
}

void usage() {
  std::fprintf(stderr,
               "usage: wmxemud [--scenario FILE] [--socket PATH] [--modems N]\n"
               "               [--personality cdrom|boot|net]\n"
               "               [--after-switch boot|net] [--firmware FILE] [--vendor ID]\n"
               "               [--product CDROM-ID] [--bcd-device BCD] [--echo]\n"
               "               [--fault TEXT]... [--out-fifo WRITES] [--ready-fd FD]\n"
               "               [--image-iv HEX32]\n");
}

bool number(const char* text, uint16_t* out) {
  char* end = nullptr;
  unsigned long v = std::strtoul(text, &end, 0);
  if (!end || *end || v > 0xFFFF) return false;
  *out = static_cast<uint16_t>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  wmx::emu::BusOptions options;
  options.socket_path = wmx::platform::emuSocketPath();
  // The scenario comes first; the other options adjust it.
  wmx::emu::Scenario scenario = wmx::emu::defaultScenario();
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) != "--scenario") continue;
    std::string error;
    auto loaded = wmx::emu::loadScenario(argv[i + 1], &error);
    if (!loaded) {
      std::fprintf(stderr, "wmxemud: %s\n", error.c_str());
      return 2;
    }
    scenario = *loaded;
  }
  wmx::emu::ModemConfig config = scenario.usb;
  int modems = scenario.modems;
  int ready_fd = -1;
  bool echo = false;
  std::vector<std::string> faults;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        usage();
        std::exit(2);
      }
      return argv[++i];
    };
    bool ok = true;
    if (arg == "--scenario") {
      value();
    } else if (arg == "--socket") {
      options.socket_path = value();
    } else if (arg == "--modems") {
      modems = std::atoi(value());
      ok = modems >= 1 && modems <= 64;
    } else if (arg == "--personality" || arg == "--after-switch") {
      auto p = wmx::emu::parsePersonality(value());
      ok = p.has_value();
      if (ok) (arg == "--personality" ? config.start : config.after_switch) = *p;
    } else if (arg == "--firmware") {
      std::ifstream in(value(), std::ios::binary);
      ok = static_cast<bool>(in);
      config.firmware.assign(std::istreambuf_iterator<char>(in), {});
    } else if (arg == "--vendor") {
      ok = number(value(), &config.vendor_id);
    } else if (arg == "--product") {
      ok = number(value(), &config.cdrom_product_id);
    } else if (arg == "--bcd-device") {
      ok = number(value(), &config.bcd_device);
    } else if (arg == "--echo") {
      echo = true;
    } else if (arg == "--fault") {
      faults.push_back(value());
    } else if (arg == "--out-fifo") {
      uint16_t writes = 0;
      ok = number(value(), &writes) && writes <= 1024;
      options.out_fifo = writes;
    } else if (arg == "--ready-fd") {
      ready_fd = std::atoi(value());
    } else if (arg == "--image-iv") {
      auto iv = wmx::protocol::nvimage::parseImageIv(value());
      ok = iv.has_value();
      if (ok) scenario.store.iv = *iv;
    } else {
      ok = false;
    }
    if (!ok) {
      std::fprintf(stderr, "wmxemud: bad argument %s\n", arg.c_str());
      usage();
      return 2;
    }
  }
  for (const std::string& fault : faults) {
    std::string error;
    if (!wmx::emu::parseFault(fault, &error)) {
      std::fprintf(stderr, "wmxemud: --fault %s: %s\n", fault.c_str(), error.c_str());
      return 2;
    }
  }
  options.modems.assign(modems, config);
  std::string data_error;
  if (echo) {
    options.handler_factory = [](int) { return std::make_unique<wmx::emu::EchoHandler>(); };
  } else {
    options.handler_factory = [&](int number) -> std::unique_ptr<wmx::emu::MessageHandler> {
      auto handler =
          std::make_unique<wmx::emu::ModemHandler>(scenario, number, wmx::platform::systemClock());
      // One namespace holds one TAP of that name: only the first modem gets the data path.
      std::string error;
      if (number == 1 && !handler->openDataPath(&error)) data_error = "data path: " + error;
      // Each modem's store is made with its own address.
      std::string store_error;
      handler->addExtension(std::make_unique<wmx::emu::ImageStore>(
          scenario.store, handler->mac(), wmx::platform::systemClock(), &store_error));
      if (!store_error.empty()) data_error = "store: " + store_error;
      return handler;
    };
  }
  for (const std::string& fault : scenario.faults.transfer) faults.push_back(fault);
  wmx::emu::VirtualBus bus(options);
  if (!data_error.empty()) {
    std::fprintf(stderr, "wmxemud: %s\n", data_error.c_str());
    return 1;
  }
  std::string error;
  if (!bus.listen(&error)) {
    std::fprintf(stderr, "wmxemud: %s\n", error.c_str());
    return 1;
  }
  // The access network's DHCP server, its log beside wmxemud's in the root folder.
  wmx::emu::DhcpServer dhcp;
  const std::string root = wmx::platform::paths::root();
  const std::string dhcp_log =
      (root.empty() ? wmx::platform::paths::logDir() : root) + "/dnsmasq.log";
  if (!echo && !dhcp.start(scenario.data, dhcp_log, &error)) {
    std::fprintf(stderr, "wmxemud: dhcp: %s\n", error.c_str());
    return 1;
  }
  for (const std::string& fault : faults) bus.injectAtStart(1, fault);
  g_bus = &bus;
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
  std::fprintf(stderr, "wmxemud: serving %d modem(s) on %s\n", modems, options.socket_path.c_str());
  if (ready_fd >= 0) {
    [[maybe_unused]] ssize_t n = write(ready_fd, "ready\n", 6);
    close(ready_fd);
  }
  bus.run();
  g_bus = nullptr;
  dhcp.stop();
  return 0;
}
