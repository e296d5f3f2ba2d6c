#pragma once

// The bulk framing between host and modem, at the level of USB packets. Pure: no I/O.
//
// Every transfer carries one message: a 4-byte header (type, length; most significant byte
// first) and `length` value bytes.
//  - Host to modem: the message as it stands, plus one meaningless byte when 4 + length is a
//    multiple of the endpoint's packet size, so the transfer never ends on a packet boundary
//    and the modem sees its end as a short packet. At most 4096 bytes.
//  - Modem to host: the message with its value padded to a multiple of 4. A transfer that
//    ends on a packet boundary is closed with a zero-length packet. The host reads into a
//    4096-byte buffer; a read that fills it is not delivered.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace wmx::emu {

inline constexpr size_t kMessageHeaderSize = 4;
inline constexpr size_t kMaxTransferSize = 4096;

// Message
//
// One message of the modem control protocol.
struct Message {
  uint16_t type = 0;
  std::vector<uint8_t> value;

  bool operator==(const Message&) const = default;
};

using Packet = std::vector<uint8_t>;

// valuePad()
//
// The pad bytes that bring a value of `length` bytes to a multiple of 4.
size_t valuePad(size_t length);

// encodeMessage()
//
// Header and value, nothing more.
std::vector<uint8_t> encodeMessage(uint16_t type, std::span<const uint8_t> value);

// encodeHostTransfer()
//
// What the host sends for a message on an OUT endpoint of `max_packet` bytes: the message,
// plus one byte (zero) when it would end on a packet boundary. std::nullopt when the result
// would exceed 4096 bytes or the value exceeds 65535 bytes.
std::optional<std::vector<uint8_t>> encodeHostTransfer(uint16_t type,
                                                       std::span<const uint8_t> value,
                                                       size_t max_packet);

// HostTransferResult
//
// The modem's reading of one transfer from the host.
struct HostTransferResult {
  std::optional<Message> message;
  std::string error;  // why it was refused, when `message` is empty
};

// parseHostTransfer()
//
// Takes a transfer as the modem received it. Accepted: exactly 4 + length bytes, or one more
// when 4 + length is a multiple of `max_packet`. Anything shorter than its header says, or
// longer than that, or above 4096 bytes, is refused.
HostTransferResult parseHostTransfer(std::span<const uint8_t> transfer, size_t max_packet);

// encodeModemTransfer()
//
// What the modem sends for a message: header, value, zero pad to a multiple of 4.
std::vector<uint8_t> encodeModemTransfer(uint16_t type, std::span<const uint8_t> value);

// ModemTransferResult / parseModemTransfer()
//
// The host's check of a transfer read into its 4096-byte buffer: refused when it filled the
// buffer, when it is longer than 4 + length + pad, when it is shorter than 4 + length (the
// message would be handed up with bytes that never arrived), or when the type's most
// significant byte is not a known category (0x00-0x03, 0x80-0x83).
struct ModemTransferResult {
  std::optional<Message> message;
  std::string error;
};
ModemTransferResult parseModemTransfer(std::span<const uint8_t> transfer);

// validCategory()
//
// Whether the most significant byte of `type` is one the host accepts.
bool validCategory(uint16_t type);

// packetize()
//
// Splits a transfer into the packets the bus carries: full packets of `max_packet`, then the
// remainder; a transfer that is empty or ends on a packet boundary gets a zero-length packet
// when `zero_packet` is set (the modem does; the host does not).
std::vector<Packet> packetize(std::span<const uint8_t> transfer, size_t max_packet,
                              bool zero_packet);

// InFill
//
// How far a host IN transfer got from the packets queued by the device.
enum class InFill {
  kNeedMore,  // the packets so far did not end it: wait for more
  kDone,      // a short packet ended it, or the buffer is full
  kOverflow,  // a packet did not fit in the room left (babble)
};

// fillInTransfer()
//
// Moves packets from the front of `queue` into `data` (which may already hold part of the
// transfer) until the transfer of `capacity` bytes ends, as a host controller does.
InFill fillInTransfer(std::deque<Packet>& queue, size_t capacity, size_t max_packet,
                      std::vector<uint8_t>& data);

// OutAssembler
//
// The device side of an OUT endpoint: collects packets into one transfer of at most
// `capacity` bytes, which ends at a short packet or when it is full.
class OutAssembler {
 public:
  OutAssembler(size_t capacity, size_t max_packet) : capacity_(capacity), max_packet_(max_packet) {}

  // push()
  //
  // Adds one packet. Returns the finished transfer when this packet ended one; sets
  // `overflow` (and drops what was collected) when the packet does not fit.
  std::optional<std::vector<uint8_t>> push(std::span<const uint8_t> packet, bool* overflow);

  // setCapacity()
  //
  // The size of the next transfer the device expects (its next receive buffer).
  void setCapacity(size_t capacity) { capacity_ = capacity; }

  void reset() { pending_.clear(); }
  size_t pendingBytes() const { return pending_.size(); }

 private:
  size_t capacity_;
  size_t max_packet_;
  std::vector<uint8_t> pending_;
};

}  // namespace wmx::emu
