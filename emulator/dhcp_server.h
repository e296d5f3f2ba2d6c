#pragma once

// The emulated access network's DHCP server: a real dnsmasq on the emulator's TAP, inside the
// network's namespace, as the scenario's [data] section asks. DHCP only (its DNS is off); the
// router handed out is the TAP's address. Its log (with every DHCP exchange) goes to a file.

#include <memory>
#include <string>
#include <vector>

#include "emulator/scenario.h"
#include "platform/ip/process.h"

namespace wmx::emu {

class DhcpServer {
 public:
  // dnsmasqArgs()
  //
  // dnsmasq's argument list for `data`, with its lease and pid files under `run_dir`.
  static std::vector<std::string> dnsmasqArgs(const DataPathConfig& data,
                                              const std::string& run_dir);

  // start()
  //
  // Starts dnsmasq when `data` has a DHCP range (true at once without one). False with `error`
  // when the namespace cannot be opened or dnsmasq does not start.
  bool start(const DataPathConfig& data, const std::string& log_path, std::string* error);

  // stop()
  //
  // Ends dnsmasq (SIGTERM, SIGKILL after a bound).
  void stop();

 private:
  std::unique_ptr<platform::ip::ChildProcess> child_;
};

}  // namespace wmx::emu
