#pragma once

// The emulator socket: how a host process reaches the virtual USB bus served by wmxemud.
//
// Transport: a Unix SOCK_SEQPACKET socket (`<run>/usb-emu`); each datagram is one frame, so
// there is no length prefix. Every number is little-endian. A frame is a 16-byte head
//
//   u16 op | u16 reserved (0) | u32 device | u64 tag
//
// followed by the body of its op. `device` is the bus key of one enumeration of a modem
// (a modem that re-enumerates or is plugged again gets a new key), or the modem's number for
// the fault ops. `tag` is chosen by the client; every request but kCancel and kHello is
// answered by exactly one kComplete carrying the same tag.
//
// Client to emulator:
//   kHello      body u32 version. Answered by one kArrived per device present, then kHello
//               (same version). Other ops before it are ignored.
//   kOpen       claim `device` for this connection (kBusy when another holds it).
//   kClose      release it; its pending transfers complete with kCancelled first.
//   kSetConfig  body u8 configuration value.
//   kBulk       body u8 endpoint, u8[3] 0, u32 length to read (IN), then the data (OUT).
//   kControl    body setup: u8 bmRequestType, u8 bRequest, u16 wValue, u16 wIndex, u16 wLength,
//               then the data stage (host to device).
//   kResetPipe  body u8 endpoint: clears its halt.
//   kCancel     `tag` names the transfer to cancel; no answer of its own (the transfer's
//               kComplete says kCancelled, or its own status if it finished first).
//   kFault      `device` = modem number; body = fault text, see emulator/faults.h.
//   kUnplug     `device` = modem number: the modem leaves the bus.
//   kReplug     `device` = modem number: the modem powers up and enumerates again.
//   kCommand    `device` = modem number; body = a command for the modem's behaviour (text, see
//               emulator/modem_handler.h). kComplete carries the answer text as its data.
//
// Emulator to client:
//   kArrived    body u32 modem number, u16 device-descriptor length, u16 configuration
//               length, the two raw descriptors.
//   kRemoved    the device left the bus. Every transfer of it has been completed before.
//   kComplete   body u8 status (platform::UsbStatus), u8[3] 0, u32 actual length, then the data
//               received (IN and device-to-host control requests).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/usb/usb_device.h"

namespace wmx::platform::emuwire {

inline constexpr uint32_t kVersion = 1;
inline constexpr size_t kHeadSize = 16;
// The longest bulk or control data a frame carries.
inline constexpr size_t kMaxData = 65536;
// Room for any frame: head, the largest fixed body part, data.
inline constexpr size_t kMaxFrame = kHeadSize + 64 + kMaxData;

enum class Op : uint16_t {
  kHello = 1,
  kOpen = 2,
  kClose = 3,
  kSetConfig = 4,
  kBulk = 5,
  kControl = 6,
  kResetPipe = 7,
  kCancel = 8,
  kFault = 9,
  kUnplug = 10,
  kReplug = 11,
  kCommand = 12,
  kArrived = 0x81,
  kRemoved = 0x82,
  kComplete = 0x83,
};

// Frame
//
// One datagram, its body still raw.
struct Frame {
  Op op = Op::kHello;
  uint32_t device = 0;
  uint64_t tag = 0;
  std::vector<uint8_t> body;
};

std::vector<uint8_t> encodeFrame(const Frame& frame);

// decodeFrame()
//
// std::nullopt for a datagram shorter than the head or longer than kMaxFrame.
std::optional<Frame> decodeFrame(std::span<const uint8_t> datagram);

// Bodies. Each decoder returns std::nullopt when the body is shorter than its fixed part or its
// lengths do not add up.
struct BulkBody {
  uint8_t endpoint = 0;
  uint32_t in_length = 0;
  std::vector<uint8_t> data;
};
std::vector<uint8_t> encodeBulk(const BulkBody& body);
std::optional<BulkBody> decodeBulk(std::span<const uint8_t> body);

struct ControlBody {
  UsbControlSetup setup;
  uint16_t length = 0;  // wLength
  std::vector<uint8_t> data;
};
std::vector<uint8_t> encodeControl(const ControlBody& body);
std::optional<ControlBody> decodeControl(std::span<const uint8_t> body);

struct CompleteBody {
  UsbStatus status = UsbStatus::kError;
  uint32_t actual_length = 0;
  std::vector<uint8_t> data;
};
std::vector<uint8_t> encodeComplete(const CompleteBody& body);
std::optional<CompleteBody> decodeComplete(std::span<const uint8_t> body);

struct ArrivedBody {
  uint32_t modem = 0;
  std::vector<uint8_t> device_descriptor;
  std::vector<uint8_t> config_descriptor;
};
std::vector<uint8_t> encodeArrived(const ArrivedBody& body);
std::optional<ArrivedBody> decodeArrived(std::span<const uint8_t> body);

std::vector<uint8_t> encodeU32(uint32_t value);
std::optional<uint32_t> decodeU32(std::span<const uint8_t> body);

}  // namespace wmx::platform::emuwire
