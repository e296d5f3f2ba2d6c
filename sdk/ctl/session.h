#pragma once

// What every wmxctl command does with the Common API: open a modem and wait until the service
// has brought it up, wait for a condition within a bound, switch the radio on, read the lists.

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "wimax_api.h"

namespace wmx::ctl {

// waitFor()
//
// Polls `done` every 100 ms until it holds or `timeout_s` pass.
template <typename F>
bool waitFor(F done, int timeout_s) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// openDevice()
//
// Opens device `index` and waits until the service has brought it up. The service answers the
// open before its device machine has run, so the status reads "uninitialized" for a moment; and
// right after another program closed the modem, the service first finishes that close, and may
// refuse the open if the close outlasts its own wait. Both are waited out, within a bound.
WIMAX_API_RET openDevice(DeviceId* id, uint8_t index);

// radioOn()
//
// Switches the radio on unless it is on, and waits until the modem is ready.
WIMAX_API_RET radioOn(DeviceId* id, int timeout_s);

// networkList() / profileList()
//
// The modem's current network list and its profiles (empty when the service has none).
std::vector<NspInfo> networkList(DeviceId* id, WIMAX_API_RET* ret);
std::vector<PROFILE_INFO> profileList(DeviceId* id, WIMAX_API_RET* ret);

// deviceName()
//
// The name the service gives device `index`, "" when it is not in the list.
std::string deviceName(DeviceId* id, uint8_t index);

}  // namespace wmx::ctl
