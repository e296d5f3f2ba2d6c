#pragma once

// Firmware download into the modem's boot loader, shared by wmxinit and wmxusbnicd.
//
// A modem without running firmware enumerates with its boot loader (bit 0x0020 of idProduct).
// The image file named by the registry value "FWName" under the driver's service key
// (`SYSTEM\CurrentControlSet\Services\<service>` in the file-backed registry) lies in the
// driver folder (`<root>/lib/firmware/wmx`). The image whose device key equals the device's
// bcdDevice goes down the bulk-OUT pipe in two parts, kernel then root file system, each as an
// 8-byte header followed by bodies of exactly 1024 bytes. The modem then leaves the bus and
// comes back with its network personality.
//
// Everything in the file is checked before it is used: every image block and both parts of the
// chosen image must lie inside the file, and the bytes of the last body that lie past the end of
// the file are sent as zeros.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "drivers/platform/status.h"
#include "platform/registry/registry.h"
#include "platform/usb/usb_device.h"

namespace wmx::init {

// The status codes of the driver routines, shared with the network driver.
using drivers::NtStatus;
using drivers::STATUS_BUFFER_OVERFLOW;
using drivers::STATUS_END_OF_FILE;
using drivers::STATUS_INSUFFICIENT_RESOURCES;
using drivers::STATUS_INVALID_PARAMETER;
using drivers::STATUS_IO_TIMEOUT;
using drivers::STATUS_NO_SUCH_FILE;
using drivers::STATUS_OBJECT_NAME_NOT_FOUND;
using drivers::STATUS_SUCCESS;
using drivers::STATUS_UNSUCCESSFUL;

// Debug levels: a line is printed when its level shares a bit with the debug mask.
inline constexpr uint32_t kDbgError = 2;
inline constexpr uint32_t kDbgPower = 64;
inline constexpr uint32_t kDbgPowerError = 66;
inline constexpr uint32_t kDbgTrace = 128;
inline constexpr uint32_t kDbgDetail = 256;

// DownloadLog
//
// Receives each log line of the download with its level and the routine that wrote it. The
// caller decides the prefix and whether the level is printed.
using DownloadLog =
    std::function<void(uint32_t level, const char* routine, const std::string& text)>;

// The limits of the names involved, in bytes with the terminating zero.
inline constexpr size_t kMaxServiceName = 48;
inline constexpr size_t kMaxFwName = 64;

// The transfer unit of the download bodies.
inline constexpr uint32_t kDownloadBlock = 1024;

// kServicesKey
//
// The parent of every driver's service key in the registry.
inline constexpr std::string_view kServicesKey = "SYSTEM\\CurrentControlSet\\Services\\";

// serviceKey()
//
// `SYSTEM\CurrentControlSet\Services\<service>`.
std::string serviceKey(std::string_view service);

// isDownloadMode()
//
// True for a boot loader: bit 0x0020 of idProduct.
bool isDownloadMode(const platform::UsbDeviceDescriptor& descriptor);

// findBulkOutPipe()
//
// The first bulk endpoint of the configuration whose address is below 0x80 (host to device).
std::optional<uint8_t> findBulkOutPipe(const platform::UsbConfiguration& configuration);

// GetServiceName()
//
// The last backslash-separated component of `registry_path` in `out`. Returns its size with
// the terminating zero, or 0 when there is no backslash or the name needs more than 48 bytes.
size_t GetServiceName(std::string_view registry_path, std::string* out, const DownloadLog& log);

// GetFWImageName()
//
// The value "FWName" under the service key whose path is `registry_path` (the service name is
// its last component, as GetServiceName() takes it), in `out` without its terminating zero.
// Returns the value's length in bytes as stored (with the zero), or 0 when the key or value is
// missing, the value is empty or 64 bytes or longer, or the name is not a plain file name (it
// must not be empty, ".", "..", nor hold a '/'), so the file is always inside the driver folder.
size_t GetFWImageName(const platform::Registry& registry, std::string_view registry_path,
                      std::string* out, const DownloadLog& log);

// USB_LOCAL
//
// What a download needs of the device: the opened device with its configuration selected, the
// bulk-OUT pipe and the device's bcdDevice. The image file is owned by the download itself.
struct USB_LOCAL {
  platform::UsbDevice* device = nullptr;
  uint8_t bulk_out = 0;
  uint16_t bcd_device = 0;
  // Bound of each transfer on the device's clock; a transfer that takes longer is cancelled
  // and the part fails.
  std::chrono::milliseconds transfer_timeout{1000};
};

// DownloadOptions
//
// Where the image comes from and how the download logs.
struct DownloadOptions {
  const platform::Registry* registry = nullptr;
  // The driver's service key, serviceKey("wmxinit") or serviceKey("wmxusbnic").
  std::string registry_path;
  // The folder of the image files; empty means paths::driverDir().
  std::string driver_dir;
  DownloadLog log;
  // wmxinit's lines: every body transfer's offset and length as well, and the match as
  // "matched PID=[0x....]".
  bool log_each_block = false;
};

// ImageDownload()
//
// Reads the image file named by "FWName", picks the first image whose device key equals
// `usb.bcd_device` and sends its kernel, then (only when the kernel went down) its root file
// system. STATUS_SUCCESS only when both parts went down; every failure is logged, the file is
// closed and nothing is retried.
NtStatus ImageDownload(const USB_LOCAL& usb, const DownloadOptions& options);

// BootLoaderOwner
//
// Which program downloads into a boot loader. Exactly one of them does, so the two never send
// to the same device at once. Chosen by the REG_DWORD value "BootLoaderOwner" under the service
// key of wmxinit: 0 (the default, also when absent or unreadable) wmxinit, 1 wmxusbnicd.
enum class BootLoaderOwner { kInit = 0, kUsbNic = 1 };

inline constexpr std::string_view kInitService = "wmxinit";
inline constexpr std::string_view kUsbNicService = "wmxusbnic";
inline constexpr std::string_view kBootLoaderOwnerValue = "BootLoaderOwner";

// bootLoaderOwner()
//
// Reads the owner setting.
BootLoaderOwner bootLoaderOwner(const platform::Registry& registry);

// downloadOnBind()
//
// The network driver's whole part in the download, one call when it binds a device: when the
// device is a boot loader and wmxusbnicd owns boot loaders, downloads with wmxusbnic's own
// "FWName". The device's configuration must be selected already (the network driver's transport has
// started). Returns true when the device is a boot loader (downloaded or not): the caller then
// fails its start, so that the device comes back with its firmware running and is bound anew.
// `status`, when given, receives the download's result (STATUS_UNSUCCESSFUL when the download was
// left to wmxinit or could not start).
bool downloadOnBind(platform::UsbDevice& device, const platform::Registry& registry,
                    const DownloadLog& log, NtStatus* status = nullptr);

}  // namespace wmx::init
