#pragma once

// wmxctl's commands through the vendor API: raw modem control messages, the modem's console,
// power modes and the neighbour report.

#include <cstdint>
#include <string>
#include <vector>

namespace wmxctl {

struct VendorOptions {
  bool json = false;
  int count = 0;      // messages to wait for (raw send, raw watch); 0: the command's default
  int timeout_s = 0;  // 0: the command's default
  uint8_t device_index = 0;
};

// The usage lines of these commands, for wmxctl's usage text.
#define WMXCTL_VENDOR_USAGE                                                                   \
  "  raw send HEX    write one modem control message (code, length, payload in hex; 0x0001\n" \
  "                  and 0x03xx only) and print the answers, decoded (--count N answers,\n"   \
  "                  1 by default; --timeout, 5 seconds by default)\n"                        \
  "  raw watch       put the modem in test mode and print every message it relays, decoded\n" \
  "                  (until interrupted, --count N messages or --timeout)\n"                  \
  "  console CMD     run CMD on the modem's console and print its answer\n"                   \
  "  power-mode idle|sleep|normal\n"                                                          \
  "                  ask the modem for a power mode and wait for its report\n"                \
  "  neighbours      the base stations the modem hears (switches the radio on first)\n"

// isVendorCommand()
//
// True for raw, console, power-mode and neighbours.
bool isVendorCommand(const std::string& command);

// vendorCommand()
//
// Runs `args` (the command and its words) on the modem `options.device_index`, which this
// process has opened. Returns the exit status.
int vendorCommand(const std::vector<std::string>& args, const VendorOptions& options);

}  // namespace wmxctl
