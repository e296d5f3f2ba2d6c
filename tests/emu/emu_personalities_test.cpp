// One emulated modem through its three personalities, driven over the emulator socket by the
// real wmxemud: mode switch from the CD-ROM, firmware into the boot loader, messages with the
// network personality.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "emulator/framing.h"
#include "emulator/modem.h"
#include "protocol/fwimage/fwimage.h"
#include "tests/emu/emu_test_support.h"

namespace wmx::emu {
namespace {

using platform::UsbStatus;
namespace fw = protocol::fwimage;
using std::chrono::milliseconds;

constexpr uint16_t kBcdDevice = 0x0305;

// Deterministic test bytes: with seed + i * 31 alone the run would repeat every 256 bytes, so i >>
// 8 shifts each later block; out[256] is seed + 7936 + 1, which wraps to seed + 1, not seed.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(seed + i * 31 + (i >> 8));
  return out;
}

using testing::Emulator;

// Copies the fixed-size header from encodeDownloadHeader into a vector so it can be handed to
// bulkTransfer as a transfer buffer.
std::vector<uint8_t> header(uint32_t magic, uint32_t length) {
  auto h = fw::encodeDownloadHeader(magic, length);
  return {h.begin(), h.end()};
}

// Sends one part as the download does: the header, then bodies of exactly 1024 bytes.
UsbStatus sendPart(platform::UsbDevice& device, uint8_t endpoint, std::span<const uint8_t> file,
                   const fw::ImagePart& part) {
  // The header announces part.sent_length, the length the boot loader checks against the image,
  // not the size of the body sent after it.
  auto r = device.bulkTransfer(endpoint, header(part.magic, part.sent_length), milliseconds(1000));
  if (r.status != UsbStatus::kSuccess) return r.status;
  std::vector<uint8_t> body = fw::partBody(file, part);
  // Each slice is a full kBlockSize, so the body from partBody has to be a whole number of blocks
  // even for a 3000-byte kernel.
  for (size_t at = 0; at < body.size(); at += fw::kBlockSize) {
    std::vector<uint8_t> block(body.begin() + at, body.begin() + at + fw::kBlockSize);
    r = device.bulkTransfer(endpoint, std::move(block), milliseconds(1000));
    // Stops at the first failed transfer so the caller sees the modem's stall rather than later
    // sends on a halted pipe.
    if (r.status != UsbStatus::kSuccess) return r.status;
  }
  return UsbStatus::kSuccess;
}

TEST(EmuPersonalitiesTest, ModeSwitchDownloadAndNetwork) {
  testing::TempRoot root;
  // Two images for other devices around the one for ours, parts not multiples of 1024.
  fw::ImageSpec other;
  other.device_key = 0x0101;
  other.kernel = pattern(100, 9);
  fw::ImageSpec ours;
  ours.device_key = kBcdDevice;
  ours.kernel = pattern(3000, 1);
  ours.rootfs = pattern(1025, 2);
  // Our image sits between two others, so findImage has to pass over another device's image to
  // find the one keyed by kBcdDevice.
  std::vector<uint8_t> file = fw::buildImageFile({other, ours, other});
  std::string image_path = root.path() + "/image.bin";
  std::ofstream(image_path, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  auto image = fw::findImage(file, kBcdDevice);
  ASSERT_TRUE(image);

  Emulator emulator(
      {"--personality", "cdrom", "--firmware", image_path, "--bcd-device", "0x0305", "--echo"});
  ASSERT_TRUE(emulator.ready());
  // openUsbBus gets empty options, so this variable is what sends it to the emulator.
  setenv("WMX_USB", "emu", 1);
  std::string error;
  auto bus = platform::openUsbBus({}, &error);
  ASSERT_TRUE(bus) << error;
  testing::Hotplug hotplug;
  int watch = bus->watch(hotplug.callbacks());

  // CD-ROM: one vendor request to the interface, and the modem leaves and comes back.
  auto cdrom = hotplug.next();
  ASSERT_TRUE(cdrom && cdrom->arrived);
  EXPECT_EQ(cdrom->info.descriptor.product_id, 0x7E40);
  {
    auto device = bus->open(cdrom->info.id);
    ASSERT_TRUE(device);
    // Interface class 0x08 is USB mass storage, the CD-ROM personality.
    EXPECT_EQ(device->configuration().interfaces.at(0).interface_class, 0x08);
    ASSERT_EQ(device->selectConfiguration(1), UsbStatus::kSuccess);
    // Request type 0xC1 is a vendor request to an interface, device to host. An unknown request
    // number stalls, so only kModeSwitchRequest is accepted.
    platform::UsbControlSetup unknown{0xC1, 0x55, 0, 1};
    EXPECT_EQ(device->controlTransfer(unknown, {}, milliseconds(1000)).status, UsbStatus::kStall);
    platform::UsbControlSetup mode_switch{0xC1, kModeSwitchRequest, 0, 1};
    EXPECT_EQ(device->controlTransfer(mode_switch, {}, milliseconds(1000)).status,
              UsbStatus::kSuccess);
  }
  // The block above closed the device, and only then is its departure awaited. The same id leaves,
  // and the boot loader comes back as a new arrival.
  auto left = hotplug.next();
  ASSERT_TRUE(left && !left->arrived);
  EXPECT_EQ(left->info.id, cdrom->info.id);

  // Boot loader: one bulk-OUT pipe; a wrong download is refused with a stall, the right one
  // brings the network personality.
  auto boot = hotplug.next();
  ASSERT_TRUE(boot && boot->arrived);
  // Bit 0x0020 of the product id tells the boot loader (set) from the network personality (clear,
  // checked below).
  EXPECT_NE(boot->info.descriptor.product_id & 0x0020, 0);
  EXPECT_EQ(boot->info.descriptor.bcd_device, kBcdDevice);
  {
    auto device = bus->open(boot->info.id);
    ASSERT_TRUE(device);
    auto endpoints = device->configuration().interfaces.at(0).endpoints;
    ASSERT_EQ(endpoints.size(), 1u);
    uint8_t out = endpoints[0].address;
    EXPECT_FALSE(endpoints[0].isIn());
    ASSERT_EQ(device->selectConfiguration(1), UsbStatus::kSuccess);

    struct Bad {
      const char* name;
      std::vector<uint8_t> first;
    };
    // The first block of the real kernel with byte 17 flipped: right length and header, wrong
    // content.
    std::vector<uint8_t> wrong_block = fw::partBody(file, image->kernel);
    wrong_block.resize(fw::kBlockSize);
    wrong_block[17] ^= 0xFF;
    const Bad bad[] = {
        {"rootfs before kernel", header(fw::kRootfsMagic, image->rootfs.sent_length)},
        {"length of another image", header(fw::kKernelMagic, 1024)},
        {"nine-byte header", {0x10, 0x76, 0, 1, 0, 0, 0x0C, 0, 0}},
    };
    for (const Bad& b : bad) {
      EXPECT_EQ(device->bulkTransfer(out, b.first, milliseconds(1000)).status, UsbStatus::kStall)
          << b.name;
      // A well-formed header still stalls after a refusal. Only resetPipe clears the halt, and
      // each case resets before the next.
      EXPECT_EQ(device->bulkTransfer(out, header(fw::kKernelMagic, 0), milliseconds(1000)).status,
                UsbStatus::kStall)
          << b.name << ": the pipe stays halted until it is reset";
      EXPECT_EQ(device->resetPipe(out), UsbStatus::kSuccess);
    }
    // The right header is accepted, then the corrupted block stalls it. After the reset the full
    // download starts again from the header inside sendPart.
    ASSERT_EQ(device
                  ->bulkTransfer(out, header(fw::kKernelMagic, image->kernel.sent_length),
                                 milliseconds(1000))
                  .status,
              UsbStatus::kSuccess);
    EXPECT_EQ(device->bulkTransfer(out, wrong_block, milliseconds(1000)).status, UsbStatus::kStall)
        << "content is checked";
    EXPECT_EQ(device->resetPipe(out), UsbStatus::kSuccess);

    EXPECT_EQ(sendPart(*device, out, file, image->kernel), UsbStatus::kSuccess);
    // The rootfs must follow the kernel. Once it is taken, the boot loader leaves the bus, as
    // checked next.
    EXPECT_EQ(sendPart(*device, out, file, image->rootfs), UsbStatus::kSuccess);
  }
  left = hotplug.next();
  ASSERT_TRUE(left && !left->arrived);
  EXPECT_EQ(left->info.id, boot->info.id);

  // Network: bulk IN then bulk OUT, 512-byte packets; messages go down framed and come back.
  auto net = hotplug.next();
  ASSERT_TRUE(net && net->arrived);
  EXPECT_EQ(net->info.descriptor.product_id & 0x0020, 0);
  auto device = bus->open(net->info.id);
  ASSERT_TRUE(device);
  auto endpoints = device->configuration().interfaces.at(0).endpoints;
  ASSERT_EQ(endpoints.size(), 2u);
  EXPECT_TRUE(endpoints[0].isIn());
  EXPECT_FALSE(endpoints[1].isIn());
  EXPECT_EQ(endpoints[0].max_packet_size, 512);
  ASSERT_EQ(device->selectConfiguration(1), UsbStatus::kSuccess);
  // Value lengths cover empty, unaligned, close to one 512-byte packet and more than one packet.
  for (size_t value_length : {0u, 5u, 508u, 1000u}) {
    SCOPED_TRACE(value_length);
    std::vector<uint8_t> value = pattern(value_length, 7);
    auto transfer = encodeHostTransfer(0x0102, value, 512);
    ASSERT_TRUE(transfer);
    testing::Completions completions;
    // The IN read is posted before the write so the echoed message has a buffer waiting. With
    // --echo, type 0x0102 comes back as 0x8102.
    device->submitBulk(endpoints[0].address, std::vector<uint8_t>(4096), completions.make(1));
    auto sent = device->bulkTransfer(endpoints[1].address, *transfer, milliseconds(1000));
    EXPECT_EQ(sent.status, UsbStatus::kSuccess);
    EXPECT_EQ(sent.actual_length, transfer->size());
    auto got = completions.wait(1);
    ASSERT_EQ(got.status, UsbStatus::kSuccess);
    // The modem's transfer is the header, the value and the value's pad, nothing more.
    EXPECT_EQ(got.actual_length, kMessageHeaderSize + value_length + valuePad(value_length));
    auto message = parseModemTransfer(got.data);
    ASSERT_TRUE(message.message) << message.error;
    EXPECT_EQ(message.message->type, 0x8102);
    EXPECT_EQ(message.message->value, value);
  }
  // The device is closed before the watch is dropped, the same order as the fixtures' TearDown.
  device.reset();
  bus->unwatch(watch);
}

}  // namespace
}  // namespace wmx::emu
