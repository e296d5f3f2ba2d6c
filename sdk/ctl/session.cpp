/*
 * Opens a modem and brings it to where commands work, and reads the Common API's fixed-capacity
 * lists. openDevice retries the open, then waits out the uninitialized status, both under one
 * 15-second deadline. radioOn waits again for a status past uninitialized, switches the radio on
 * only when it is off, and then waits for ready. The list readers pass their capacity as the count
 * and shrink the vector to the count returned.
 */
#include "sdk/ctl/session.h"

#include <algorithm>

#include "sdk/ctl/output.h"

namespace wmx::ctl {

WIMAX_API_RET openDevice(DeviceId* id, uint8_t index) {
  // One deadline covers both the open retries and the status wait below.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  WIMAX_API_RET ret;
  for (;;) {
    id->deviceIndex = index;  // a failed open clears it
    ret = WiMaxDeviceOpen(id);
    if (ret == WIMAX_API_RET_SUCCESS || std::chrono::steady_clock::now() > end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (ret != WIMAX_API_RET_SUCCESS) return ret;
  uint32_t status = WIMAX_API_DEVICE_STATUS_UnInitialized, progress = 0;
  // Polls every 50 ms. The open's result is returned even if the status stays uninitialized or
  // cannot be read; radioOn waits for it again.
  while (GetDeviceStatus(id, &status, &progress) == WIMAX_API_RET_SUCCESS &&
         status == WIMAX_API_DEVICE_STATUS_UnInitialized &&
         std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return ret;
}

WIMAX_API_RET radioOn(DeviceId* id, int timeout_s) {
  uint32_t status = 0, progress = 0;
  WIMAX_API_RET ret = WIMAX_API_RET_FAILED;
  // The service opens the modem after the open request is answered; the radio can be switched
  // once that is done.
  if (!waitFor(
          [&] {
            ret = GetDeviceStatus(id, &status, &progress);
            return ret == WIMAX_API_RET_SUCCESS && status != WIMAX_API_DEVICE_STATUS_UnInitialized;
          },
          timeout_s)) {
    // Status reads that succeeded but stayed uninitialized report FAILED; otherwise the failing
    // read's own result is passed on.
    return ret == WIMAX_API_RET_SUCCESS ? WIMAX_API_RET_FAILED : ret;
  }
  // Statuses 1 to 3 are the radio-off ones; ready and above skip the command.
  if (status <= WIMAX_API_DEVICE_STATUS_RF_OFF_SW) {
    ret = CmdControlPowerManagement(id, WIMAX_API_RF_ON);
    if (ret != WIMAX_API_RET_SUCCESS) return ret;
  }
  // This wait gets its own full timeout_s, so radioOn can take about twice timeout_s.
  bool ready = waitFor(
      [&] {
        return GetDeviceStatus(id, &status, &progress) == WIMAX_API_RET_SUCCESS &&
               status >= WIMAX_API_DEVICE_STATUS_Ready;
      },
      timeout_s);
  return ready ? WIMAX_API_RET_SUCCESS : WIMAX_API_RET_FAILED;
}

std::vector<NspInfo> networkList(DeviceId* id, WIMAX_API_RET* ret) {
  std::vector<NspInfo> list(64);
  uint32_t count = static_cast<uint32_t>(list.size());
  *ret = GetNetworkList(id, list.data(), &count);
  // Any failure, BUFFER_SIZE_TOO_SMALL included, gives an empty list; min keeps a reported count
  // above 64 from growing the vector with empty records.
  list.resize(*ret == WIMAX_API_RET_SUCCESS ? std::min<uint32_t>(count, 64) : 0);
  return list;
}

std::vector<PROFILE_INFO> profileList(DeviceId* id, WIMAX_API_RET* ret) {
  std::vector<PROFILE_INFO> list(128);
  uint32_t count = static_cast<uint32_t>(list.size());
  *ret = GetSelectProfileList(id, list.data(), &count);
  list.resize(*ret == WIMAX_API_RET_SUCCESS ? std::min<uint32_t>(count, 128) : 0);
  return list;
}

std::string deviceName(DeviceId* id, uint8_t index) {
  HwDeviceId devices[16];
  uint32_t n = 16;
  if (GetListDevice(id, devices, &n) != WIMAX_API_RET_SUCCESS) return "";
  // `i < 16` stops at the array's end even if the service reports more.
  for (uint32_t i = 0; i < n && i < 16; ++i) {
    if (devices[i].deviceIndex == index) return utf8(devices[i].deviceName, 256);
  }
  return "";
}

}  // namespace wmx::ctl
