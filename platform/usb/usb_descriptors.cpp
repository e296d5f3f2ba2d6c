#include "platform/usb/usb_descriptors.h"

#include <algorithm>

namespace wmx::platform {

namespace {

uint16_t le16(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

void putLe16(uint8_t* out, uint16_t value) {
  out[0] = static_cast<uint8_t>(value & 0xFF);
  out[1] = static_cast<uint8_t>(value >> 8);
}

bool fail(std::string* error, const std::string& reason) {
  if (error) *error = reason;
  return false;
}

}  // namespace

std::array<uint8_t, kUsbDeviceDescriptorSize> encodeDeviceDescriptor(const UsbDeviceDescriptor& d) {
  std::array<uint8_t, kUsbDeviceDescriptorSize> out{};
  out[0] = kUsbDeviceDescriptorSize;
  out[1] = kUsbDescriptorDevice;
  putLe16(&out[2], d.bcd_usb);
  out[4] = d.device_class;
  out[5] = d.device_subclass;
  out[6] = d.device_protocol;
  out[7] = d.max_packet_size0;
  putLe16(&out[8], d.vendor_id);
  putLe16(&out[10], d.product_id);
  putLe16(&out[12], d.bcd_device);
  out[14] = d.manufacturer_index;
  out[15] = d.product_index;
  out[16] = d.serial_index;
  out[17] = d.num_configurations;
  return out;
}

std::optional<UsbDeviceDescriptor> parseDeviceDescriptor(std::span<const uint8_t> b) {
  if (b.size() < kUsbDeviceDescriptorSize || b[0] < kUsbDeviceDescriptorSize ||
      b[1] != kUsbDescriptorDevice) {
    return std::nullopt;
  }
  UsbDeviceDescriptor d;
  d.bcd_usb = le16(b, 2);
  d.device_class = b[4];
  d.device_subclass = b[5];
  d.device_protocol = b[6];
  d.max_packet_size0 = b[7];
  d.vendor_id = le16(b, 8);
  d.product_id = le16(b, 10);
  d.bcd_device = le16(b, 12);
  d.manufacturer_index = b[14];
  d.product_index = b[15];
  d.serial_index = b[16];
  d.num_configurations = b[17];
  return d;
}

std::vector<uint8_t> encodeConfigDescriptor(const UsbConfiguration& c) {
  std::vector<uint8_t> out(kUsbConfigDescriptorSize, 0);
  out[0] = kUsbConfigDescriptorSize;
  out[1] = kUsbDescriptorConfiguration;
  out[4] = static_cast<uint8_t>(c.interfaces.size());
  out[5] = c.value;
  out[7] = c.attributes;
  out[8] = c.max_power;
  for (const UsbInterface& i : c.interfaces) {
    out.insert(out.end(),
               {static_cast<uint8_t>(kUsbInterfaceDescriptorSize), kUsbDescriptorInterface,
                i.number, i.alternate_setting, static_cast<uint8_t>(i.endpoints.size()),
                i.interface_class, i.interface_subclass, i.interface_protocol, 0});
    for (const UsbEndpoint& e : i.endpoints) {
      out.insert(out.end(), {static_cast<uint8_t>(kUsbEndpointDescriptorSize),
                             kUsbDescriptorEndpoint, e.address, static_cast<uint8_t>(e.type),
                             static_cast<uint8_t>(e.max_packet_size & 0xFF),
                             static_cast<uint8_t>(e.max_packet_size >> 8), e.interval});
    }
  }
  putLe16(&out[2], static_cast<uint16_t>(out.size()));
  return out;
}

std::optional<UsbConfiguration> parseConfigDescriptor(std::span<const uint8_t> b,
                                                      std::string* error) {
  if (b.size() < kUsbConfigDescriptorSize || b[1] != kUsbDescriptorConfiguration ||
      b[0] < kUsbConfigDescriptorSize) {
    fail(error, "not a configuration descriptor");
    return std::nullopt;
  }
  UsbConfiguration c;
  c.value = b[5];
  c.attributes = b[7];
  c.max_power = b[8];
  size_t end = std::min<size_t>(b.size(), le16(b, 2));
  size_t at = b[0];
  while (at < end) {
    if (end - at < 2) {
      fail(error, "truncated descriptor header at " + std::to_string(at));
      return std::nullopt;
    }
    uint8_t length = b[at];
    uint8_t type = b[at + 1];
    if (length < 2 || length > end - at) {
      fail(error, "bad descriptor length " + std::to_string(length) + " at " + std::to_string(at));
      return std::nullopt;
    }
    if (type == kUsbDescriptorInterface) {
      if (length < kUsbInterfaceDescriptorSize) {
        fail(error, "short interface descriptor");
        return std::nullopt;
      }
      UsbInterface i;
      i.number = b[at + 2];
      i.alternate_setting = b[at + 3];
      i.interface_class = b[at + 5];
      i.interface_subclass = b[at + 6];
      i.interface_protocol = b[at + 7];
      c.interfaces.push_back(std::move(i));
    } else if (type == kUsbDescriptorEndpoint) {
      if (length < kUsbEndpointDescriptorSize) {
        fail(error, "short endpoint descriptor");
        return std::nullopt;
      }
      if (!c.interfaces.empty()) {
        UsbEndpoint e;
        e.address = b[at + 2];
        e.type = static_cast<UsbEndpointType>(b[at + 3] & 0x03);
        e.max_packet_size = static_cast<uint16_t>(le16(b, at + 4) & 0x07FF);
        e.interval = b[at + 6];
        c.interfaces.back().endpoints.push_back(e);
      }
    }
    at += length;
  }
  return c;
}

}  // namespace wmx::platform
