#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace wmx::platform {

// Standard descriptor types (bDescriptorType).
inline constexpr uint8_t kUsbDescriptorDevice = 1;
inline constexpr uint8_t kUsbDescriptorConfiguration = 2;
inline constexpr uint8_t kUsbDescriptorInterface = 4;
inline constexpr uint8_t kUsbDescriptorEndpoint = 5;

// Sizes of the fixed descriptors on the wire.
inline constexpr size_t kUsbDeviceDescriptorSize = 18;
inline constexpr size_t kUsbConfigDescriptorSize = 9;
inline constexpr size_t kUsbInterfaceDescriptorSize = 9;
inline constexpr size_t kUsbEndpointDescriptorSize = 7;

// Bit 7 of an endpoint address: set for IN (device to host) endpoints.
inline constexpr uint8_t kUsbEndpointIn = 0x80;

// UsbEndpointType
//
// The transfer type of an endpoint (bmAttributes bits 0-1).
enum class UsbEndpointType : uint8_t { kControl = 0, kIsochronous = 1, kBulk = 2, kInterrupt = 3 };

// UsbEndpoint
//
// One endpoint descriptor.
struct UsbEndpoint {
  uint8_t address = 0;  // bEndpointAddress: number in bits 0-3, kUsbEndpointIn for IN
  UsbEndpointType type = UsbEndpointType::kBulk;
  uint16_t max_packet_size = 0;  // wMaxPacketSize (bits 0-10)
  uint8_t interval = 0;

  bool isIn() const { return (address & kUsbEndpointIn) != 0; }
  bool operator==(const UsbEndpoint&) const = default;
};

// UsbInterface
//
// One interface descriptor (one alternate setting) with its endpoints in descriptor order.
struct UsbInterface {
  uint8_t number = 0;
  uint8_t alternate_setting = 0;
  uint8_t interface_class = 0;
  uint8_t interface_subclass = 0;
  uint8_t interface_protocol = 0;
  std::vector<UsbEndpoint> endpoints;

  bool operator==(const UsbInterface&) const = default;
};

// UsbConfiguration
//
// One configuration descriptor with its interfaces in descriptor order.
struct UsbConfiguration {
  uint8_t value = 1;          // bConfigurationValue, what selectConfiguration() takes
  uint8_t attributes = 0x80;  // bmAttributes; 0x20 = remote wake-up
  uint8_t max_power = 250;    // bMaxPower, in 2 mA units
  std::vector<UsbInterface> interfaces;

  bool operator==(const UsbConfiguration&) const = default;
};

// UsbDeviceDescriptor
//
// The fields of the 18-byte device descriptor.
struct UsbDeviceDescriptor {
  uint16_t bcd_usb = 0x0200;
  uint8_t device_class = 0;
  uint8_t device_subclass = 0;
  uint8_t device_protocol = 0;
  uint8_t max_packet_size0 = 64;
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  uint16_t bcd_device = 0;
  uint8_t manufacturer_index = 0;
  uint8_t product_index = 0;
  uint8_t serial_index = 0;
  uint8_t num_configurations = 1;

  bool operator==(const UsbDeviceDescriptor&) const = default;
};

// encodeDeviceDescriptor()
//
// The 18 wire bytes of `descriptor` (little-endian fields).
std::array<uint8_t, kUsbDeviceDescriptorSize> encodeDeviceDescriptor(
    const UsbDeviceDescriptor& descriptor);

// parseDeviceDescriptor()
//
// Reads a device descriptor; std::nullopt when `bytes` is shorter than 18 bytes, or its
// bLength / bDescriptorType are not those of a device descriptor.
std::optional<UsbDeviceDescriptor> parseDeviceDescriptor(std::span<const uint8_t> bytes);

// encodeConfigDescriptor()
//
// The full configuration descriptor (configuration, then each interface followed by its
// endpoints), wTotalLength and bNumInterfaces filled in.
std::vector<uint8_t> encodeConfigDescriptor(const UsbConfiguration& configuration);

// parseConfigDescriptor()
//
// Walks a configuration descriptor by bLength, never beyond `bytes` nor beyond wTotalLength.
// Descriptors of other types (class-specific ones) are skipped; endpoints before the first
// interface are ignored. Returns std::nullopt, with the reason in `error` when given, for a
// descriptor shorter than its header, a bLength of 0 or one that runs past the end, or an
// interface or endpoint descriptor shorter than its fixed size.
std::optional<UsbConfiguration> parseConfigDescriptor(std::span<const uint8_t> bytes,
                                                      std::string* error = nullptr);

}  // namespace wmx::platform
