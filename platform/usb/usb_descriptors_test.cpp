#include "platform/usb/usb_descriptors.h"

#include <gtest/gtest.h>

namespace wmx::platform {
namespace {

UsbConfiguration modemConfiguration() {
  UsbConfiguration c;
  c.interfaces.push_back({.number = 0,
                          .interface_class = 0xFF,
                          .endpoints = {{.address = 0x81, .max_packet_size = 512},
                                        {.address = 0x02, .max_packet_size = 512}}});
  return c;
}

TEST(UsbDescriptorsTest, DeviceDescriptorRoundTrips) {
  UsbDeviceDescriptor d{.vendor_id = 0x1234, .product_id = 0x7E60, .bcd_device = 0x0305};
  auto bytes = encodeDeviceDescriptor(d);
  EXPECT_EQ(bytes[10], 0x60);
  EXPECT_EQ(bytes[11], 0x7E);
  EXPECT_EQ(parseDeviceDescriptor(bytes), d);
  EXPECT_FALSE(parseDeviceDescriptor(std::span(bytes).first(17)));
}

TEST(UsbDescriptorsTest, ConfigDescriptorRoundTrips) {
  UsbConfiguration c = modemConfiguration();
  std::vector<uint8_t> bytes = encodeConfigDescriptor(c);
  EXPECT_EQ(bytes.size(), 9u + 9u + 7u + 7u);
  EXPECT_EQ(parseConfigDescriptor(bytes), c);
}

TEST(UsbDescriptorsTest, MalformedConfigDescriptorsAreRefusedNotOverread) {
  std::vector<uint8_t> good = encodeConfigDescriptor(modemConfiguration());
  struct Case {
    const char* name;
    size_t at;
    uint8_t value;
  };
  for (Case c : {Case{"zero bLength", 9, 0}, Case{"bLength past the end", 25, 200},
                 Case{"short endpoint", 18, 3}}) {
    std::vector<uint8_t> bad = good;
    bad[c.at] = c.value;
    std::string error;
    EXPECT_FALSE(parseConfigDescriptor(bad, &error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
  // Bytes beyond wTotalLength are never looked at; a truncated buffer is read only so far.
  std::vector<uint8_t> cut(good.begin(), good.begin() + 18);
  auto parsed = parseConfigDescriptor(cut);
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->interfaces.at(0).endpoints.empty());
}

}  // namespace
}  // namespace wmx::platform
