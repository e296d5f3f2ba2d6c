#pragma once

// The device initialization driver: takes the modem out of the personalities the network driver
// does not bind. A CD-ROM personality gets the vendor request that switches the modem to its
// network personality; a boot loader gets its firmware (see fwdownload.h). Either way the modem
// leaves the bus and comes back in another personality, and this driver has no further role.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "drivers/init/fwdownload.h"
#include "platform/registry/registry.h"
#include "platform/usb/usb_device.h"

namespace wmx::init {

// The product ids of the CD-ROM personality, checked from the last to the first.
inline constexpr uint16_t kCdRomProductIds[] = {0x7C40, 0x7D40, 0x7E40, 0x7F40};

// The mode-switch request: vendor, to the interface, device to host, no data stage.
inline constexpr uint8_t kModeSwitchRequestType =
    platform::kUsbRequestDirIn | platform::kUsbRequestTypeVendor | platform::kUsbRecipientInterface;
inline constexpr uint8_t kModeSwitchRequest = 0xA0;
inline constexpr uint16_t kModeSwitchValue = 0;
inline constexpr uint16_t kModeSwitchIndex = 1;

// kTestModeCode
//
// The value of "TestMode" that only a test installation writes: with it the driver reads the
// descriptors, selects the configuration and does nothing else to the device.
inline constexpr uint32_t kTestModeCode = 0x7E57C0DE;

// DebugPrint
//
// The driver's debug print: a line is printed only when its level shares a bit with the mask
// ("EnableDbgPrint"). Lines are "[KOVINIT:<routine>] <text>", entry traces
// "[KOVINIT:<routine>+]", exit traces "[KOVINIT:<routine>-] [0x<status>]", each cut at 1023
// bytes. Thread-safe.
class DebugPrint {
 public:
  using Sink = std::function<void(const std::string& line)>;

  // A null `sink` writes to standard error.
  explicit DebugPrint(Sink sink = nullptr);

  void setMask(uint32_t mask);
  uint32_t mask() const;

  // print()
  //
  // One message of `level` from `routine`.
  void print(uint32_t level, const char* routine, const char* format, ...)
      __attribute__((format(printf, 4, 5)));

  // enter() / leave()
  //
  // The entry and exit traces (level kDbgTrace).
  void enter(const char* routine);
  void leave(const char* routine, NtStatus status);

  // downloadLog()
  //
  // The download's log lines through this print.
  DownloadLog downloadLog();

 private:
  void emit(uint32_t level, const std::string& line);

  Sink sink_;
  mutable std::mutex mutex_;
  uint32_t mask_ = 0;
};

// StartAction
//
// What a start did to the device.
enum class StartAction {
  kNone,          // the start failed before anything was decided
  kTestMode,      // test mode: nothing
  kModeSwitch,    // a CD-ROM personality: the mode-switch request
  kDownload,      // a boot loader: the firmware download
  kLeftToUsbNic,  // a boot loader whose download belongs to wmxusbnicd
  kNotOurs,       // neither CD-ROM nor boot loader: left alone
};

const char* startActionName(StartAction action);

// StartResult
//
// `status` is the start's own result (descriptors and configuration); the action's result is
// only logged by the driver and kept in `action_status` for the caller's report.
struct StartResult {
  NtStatus status = STATUS_UNSUCCESSFUL;
  StartAction action = StartAction::kNone;
  NtStatus action_status = STATUS_SUCCESS;
};

// InitDriver
//
// The driver-wide state: the service key it was installed under, the debug mask and the test
// mode. One instance serves every device, one start at a time per device.
class InitDriver {
 public:
  // `registry_path` is the service key, serviceKey("wmxinit") in an installation. An empty
  // `driver_dir` means paths::driverDir().
  InitDriver(const platform::Registry& registry, std::string registry_path, DebugPrint& log,
             std::string driver_dir = {});

  // CheckDebugPrint()
  //
  // Reads "EnableDbgPrint" (0 when absent) into the debug mask.
  void CheckDebugPrint();

  // IsTestMode()
  //
  // Reads "TestMode": true when it holds kTestModeCode.
  bool IsTestMode();

  bool testMode() const { return test_mode_; }

  // IsCdRomDevice()
  //
  // True when `product_id` is one of the CD-ROM personalities.
  bool IsCdRomDevice(uint16_t product_id);

  // isOurs()
  //
  // True for a CD-ROM personality or a boot loader: the personalities this driver binds.
  static bool isOurs(const platform::UsbDeviceDescriptor& descriptor);

  // KovInit_StartDevice()
  //
  // Starts an opened device: checks its descriptors, selects its configuration, keeps its pipes
  // and, unless in test mode, sends the mode switch to a CD-ROM personality or downloads into a
  // boot loader (when wmxinit owns boot loaders). A device of another personality is left
  // alone before its configuration is claimed.
  StartResult KovInit_StartDevice(platform::UsbDevice& device);

  // DoCdRomModeConvertToNic()
  //
  // Sends the mode-switch request, once, and waits for its answer.
  NtStatus DoCdRomModeConvertToNic(platform::UsbDevice& device);

 private:
  const platform::Registry& registry_;
  const std::string registry_path_;
  const std::string driver_dir_;
  DebugPrint& log_;
  bool test_mode_ = false;
};

}  // namespace wmx::init
