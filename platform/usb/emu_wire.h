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
//               carrying the version the connection uses from then on: the lower of the
//               client's and the emulator's. Other ops before it are ignored.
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
//   kPosted     (version 3) body as kBulk, for a bulk-OUT endpoint: a write into room the
//               device granted (kRoom). Never answered: the client has completed it itself.
//   kWithdrawn  (version 3) answers kWithdraw: no kPosted for `device` follows it.
//
// Emulator to client:
//   kArrived    body u32 modem number, u16 device-descriptor length, u16 configuration
//               length, the two raw descriptors.
//   kRemoved    the device left the bus. Every transfer of it has been completed before.
//   kComplete   body u8 status (platform::UsbStatus), u8[3] 0, u32 actual length, then the data
//               received (IN and device-to-host control requests).
//   kRoom       (version 3) body u32 count: the receive FIFO of `device`'s bulk-OUT endpoint
//               takes `count` more writes, on top of what was granted before. Like USB device
//               hardware, which acknowledges a packet as soon as its buffer holds it, the
//               device takes such a write without answering it: the client sends it as
//               kPosted and completes it with success itself. The device grants room again as
//               its firmware empties the FIFO. A device with such a FIFO (the emulated
//               modem's network personality) grants room to the connection that opened it,
//               once its configuration is set, while no fault of its bulk-OUT transfers is
//               armed and no bulk-OUT endpoint is halted.
//   kWithdraw   (version 3) all room for `device` is taken back; the client answers kWithdrawn.
//               The device takes the kPosted writes sent before that answer (a fault armed
//               meanwhile applies from the first write after it; the answer to the kFault
//               that caused the withdrawal waits for it). Room granted later starts from 0.
//
// Both ways, once the connection uses version 2 or later:
//   kBatch      `device` and `tag` 0; body = frames one after another, each a u32 length and
//               then the frame itself (head and body). Every inner frame means exactly what it
//               would mean in a datagram of its own, in the order given; a batch never holds a
//               batch, and a whole batch is at most kMaxFrame bytes. An end that has several
//               frames ready at once (the answers to all the transfers it has just taken, the
//               reads it re-posts after them) sends them as one batch, so the other end wakes
//               once for all of them.

#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/usb/usb_device.h"

namespace wmx::platform::emuwire {

// The protocol without batches, the first with them, and the version this end speaks (with
// room for posted writes).
inline constexpr uint32_t kVersionBase = 1;
inline constexpr uint32_t kVersionBatches = 2;
inline constexpr uint32_t kVersionRoom = 3;
inline constexpr uint32_t kVersion = kVersionRoom;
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
  kBatch = 13,
  kPosted = 14,
  kWithdrawn = 15,
  kArrived = 0x81,
  kRemoved = 0x82,
  kComplete = 0x83,
  kRoom = 0x84,
  kWithdraw = 0x85,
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

// ---------------------------------------------------------------------------------------------
// The same frames without building them in one piece or copying their data: what the ends use
// on their busy paths.

// FrameView
//
// One received frame; `body` points into the datagram it came in.
struct FrameView {
  Op op = Op::kHello;
  uint32_t device = 0;
  uint64_t tag = 0;
  std::span<const uint8_t> body;
};

// viewFrame()
//
// std::nullopt under the same conditions as decodeFrame().
std::optional<FrameView> viewFrame(std::span<const uint8_t> datagram);

// BulkView / viewBulk(), CompleteView / viewComplete()
//
// The bodies of kBulk (and kPosted) and kComplete, checked as their decoders check them.
struct BulkView {
  uint8_t endpoint = 0;
  uint32_t in_length = 0;
  std::span<const uint8_t> data;
};
std::optional<BulkView> viewBulk(std::span<const uint8_t> body);

struct CompleteView {
  UsbStatus status = UsbStatus::kError;
  uint32_t actual_length = 0;
  std::span<const uint8_t> data;
};
std::optional<CompleteView> viewComplete(std::span<const uint8_t> body);

// forEachInBatch()
//
// Hands each frame of a kBatch body to `visit(const FrameView&)`, in order. False when an
// entry is malformed or is itself a batch; the entries before it have been handed over.
template <typename Visit>
bool forEachInBatch(std::span<const uint8_t> body, Visit&& visit) {
  while (!body.empty()) {
    if (body.size() < 4) return false;
    size_t length = static_cast<size_t>(body[0]) | static_cast<size_t>(body[1]) << 8 |
                    static_cast<size_t>(body[2]) << 16 | static_cast<size_t>(body[3]) << 24;
    if (length > body.size() - 4) return false;
    auto frame = viewFrame(body.subspan(4, length));
    if (!frame || frame->op == Op::kBatch) return false;
    visit(*frame);
    body = body.subspan(4 + length);
  }
  return true;
}

// OutFrame
//
// One frame to send, in two pieces: the head with the fixed part of the body, encoded here,
// and the data behind it, which stays where the caller keeps it (valid until the frame is
// sent or added to a batch).
struct OutFrame {
  std::array<uint8_t, kHeadSize + 8> fixed{};
  size_t fixed_size = 0;
  std::span<const uint8_t> data;

  size_t size() const { return fixed_size + data.size(); }
};

// outFrame() / outBulk() / outComplete()
//
// Any frame with its whole body as data; a kBulk (or, with `op`, a kPosted); a kComplete.
OutFrame outFrame(Op op, uint32_t device, uint64_t tag, std::span<const uint8_t> body);
OutFrame outBulk(uint32_t device, uint64_t tag, uint8_t endpoint, uint32_t in_length,
                 std::span<const uint8_t> data, Op op = Op::kBulk);
OutFrame outComplete(uint32_t device, uint64_t tag, UsbStatus status, uint32_t actual_length,
                     std::span<const uint8_t> data);

// Batch
//
// Frames collected for one datagram. Its buffer is kept between datagrams, so a busy end
// builds its batches without allocating.
class Batch {
 public:
  Batch();

  // add()
  //
  // Appends `frame`; false (and nothing added) when it does not fit in what is left of
  // kMaxFrame. A frame that does not fit in an empty batch goes in a datagram of its own.
  bool add(const OutFrame& frame);

  bool empty() const { return count_ == 0; }
  size_t count() const { return count_; }

  // datagram()
  //
  // What to send: the kBatch frame, or the only frame itself when there is one. Valid until
  // the next add() or clear().
  std::span<const uint8_t> datagram() const;

  void clear();

 private:
  std::vector<uint8_t> bytes_;
  size_t count_ = 0;
};

// DatagramBurst
//
// Reads every datagram that is waiting on a socket, up to kDatagrams, with one call. Each
// lands in a slot of its own one byte longer than kMaxFrame, so a datagram longer than any
// frame is seen as cut.
class DatagramBurst {
 public:
  static constexpr size_t kDatagrams = 8;

  DatagramBurst();

  // receive()
  //
  // Does not wait. How many datagrams arrived, or -1 with errno set (EAGAIN: none waits).
  int receive(int fd);

  // datagram() / truncated()
  //
  // Datagram `i` of the last receive(): its bytes (none when the peer has closed the
  // connection), and whether it was longer than its slot and cut.
  std::span<const uint8_t> datagram(size_t i) const;
  bool truncated(size_t i) const { return (messages_[i].msg_hdr.msg_flags & MSG_TRUNC) != 0; }

 private:
  static constexpr size_t kSlot = kMaxFrame + 1;
  std::vector<uint8_t> arena_;
  std::array<mmsghdr, kDatagrams> messages_{};
  std::array<iovec, kDatagrams> pieces_{};
};

}  // namespace wmx::platform::emuwire
