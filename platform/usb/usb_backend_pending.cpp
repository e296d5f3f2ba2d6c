#include "platform/usb/usb_device.h"

// Placeholders until the backends land; they report that no bus is available.
namespace wmx::platform {

std::unique_ptr<UsbBus> openLibusbBus(const UsbBusOptions&, std::string* error) {
  if (error) *error = "libusb backend not built yet";
  return nullptr;
}

std::unique_ptr<UsbBus> openEmuBus(const UsbBusOptions&, std::string* error) {
  if (error) *error = "emulator backend not built yet";
  return nullptr;
}

}  // namespace wmx::platform
