/*
 * Implements the host/modem bulk framing. Encoders build the transfer bytes for a message, and
 * parsers check a received transfer against its header. packetize, fillInTransfer and OutAssembler
 * model how the bus cuts a transfer into packets and how each side joins them again. A sent
 * transfer goes through packetize. The host side rebuilds it from a packet queue with
 * fillInTransfer, and the modem side with OutAssembler. The matching parse function then turns the
 * result back into a Message.
 */
#include "emulator/framing.h"

#include <algorithm>

namespace wmx::emu {

namespace {

// Reads a big-endian 16-bit field. Callers check beforehand that at + 1 is within the span.
uint16_t be16(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>((b[at] << 8) | b[at + 1]);
}

}  // namespace

// A length of 5 gives (4 - 1) % 4 = 3 pad bytes. A length of 8 gives (4 - 0) % 4 = 0, the outer
// modulo turning 4 into 0.
size_t valuePad(size_t length) { return (4 - length % 4) % 4; }

std::vector<uint8_t> encodeMessage(uint16_t type, std::span<const uint8_t> value) {
  std::vector<uint8_t> out;
  out.reserve(kMessageHeaderSize + value.size());
  out.push_back(static_cast<uint8_t>(type >> 8));
  out.push_back(static_cast<uint8_t>(type & 0xFF));
  out.push_back(static_cast<uint8_t>(value.size() >> 8));
  out.push_back(static_cast<uint8_t>(value.size() & 0xFF));
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

std::optional<std::vector<uint8_t>> encodeHostTransfer(uint16_t type,
                                                       std::span<const uint8_t> value,
                                                       size_t max_packet) {
  // The header's length field has 16 bits. A max_packet of 0 would make the modulo below
  // undefined.
  if (value.size() > 0xFFFF || max_packet == 0) return std::nullopt;
  size_t size = kMessageHeaderSize + value.size();
  // With 64-byte packets, a 60-byte value makes a 64-byte message. It is raised to 65, so the last
  // packet is short and ends the transfer on the modem's side.
  if (size % max_packet == 0) ++size;
  // Checked after the extra byte is added: a 4092-byte value on 64-byte packets gives 4096, then
  // 4097, and is refused.
  if (size > kMaxTransferSize) return std::nullopt;
  std::vector<uint8_t> out = encodeMessage(type, value);
  // Appends the zero byte only when size was raised above the encoded message.
  out.resize(size, 0);
  return out;
}

HostTransferResult parseHostTransfer(std::span<const uint8_t> transfer, size_t max_packet) {
  HostTransferResult result;
  if (transfer.size() > kMaxTransferSize) {
    result.error = "transfer of " + std::to_string(transfer.size()) + " bytes above 4096";
    return result;
  }
  if (transfer.size() < kMessageHeaderSize) {
    result.error = "transfer of " + std::to_string(transfer.size()) + " bytes has no header";
    return result;
  }
  size_t length = be16(transfer, 2);
  size_t message = kMessageHeaderSize + length;
  // Whether the sender had to add its boundary byte. The one extra byte is tolerated only in that
  // case.
  bool boundary = max_packet != 0 && message % max_packet == 0;
  if (transfer.size() < message) {
    result.error = "transfer of " + std::to_string(transfer.size()) + " bytes for a message of " +
                   std::to_string(message);
    return result;
  }
  // With length 60, 65 bytes pass on 64-byte packets, but the same 65 bytes are one too many on
  // 512-byte packets.
  if (transfer.size() > message + (boundary ? 1 : 0)) {
    result.error = "transfer of " + std::to_string(transfer.size()) +
                   " bytes longer than its message of " + std::to_string(message);
    return result;
  }
  // The value stops at the header's length, so a boundary byte is dropped.
  result.message = Message{be16(transfer, 0),
                           std::vector<uint8_t>(transfer.begin() + 4, transfer.begin() + message)};
  return result;
}

std::vector<uint8_t> encodeModemTransfer(uint16_t type, std::span<const uint8_t> value) {
  std::vector<uint8_t> out = encodeMessage(type, value);
  out.resize(out.size() + valuePad(value.size()), 0);
  return out;
}

bool validCategory(uint16_t type) {
  uint8_t high = static_cast<uint8_t>(type >> 8);
  // Masks bits 2 to 6 of the high byte, so only 0x00-0x03 and 0x80-0x83 pass.
  return (high & 0x7C) == 0;
}

ModemTransferResult parseModemTransfer(std::span<const uint8_t> transfer) {
  ModemTransferResult result;
  // Uses >= so that a read exactly filling the 4096-byte buffer is refused, as the host does.
  if (transfer.size() >= kMaxTransferSize) {
    result.error = "transfer filled the 4096-byte buffer";
    return result;
  }
  if (transfer.size() < kMessageHeaderSize) {
    result.error = "transfer of " + std::to_string(transfer.size()) + " bytes has no header";
    return result;
  }
  uint16_t type = be16(transfer, 0);
  size_t length = be16(transfer, 2);
  // A 5-byte value allows at most 4 + 5 + 3 = 12 bytes here, and at least 9 by the next check. The
  // pad bytes need not all arrive.
  if (transfer.size() > kMessageHeaderSize + length + valuePad(length)) {
    result.error = "Invalid length2";
    return result;
  }
  if (transfer.size() < kMessageHeaderSize + length) {
    result.error = "transfer shorter than its message";
    return result;
  }
  if (!validCategory(type)) {
    result.error = "Invalid category";
    return result;
  }
  result.message =
      Message{type, std::vector<uint8_t>(transfer.begin() + 4, transfer.begin() + 4 + length)};
  return result;
}

std::vector<Packet> packetize(std::span<const uint8_t> transfer, size_t max_packet,
                              bool zero_packet) {
  std::vector<Packet> packets;
  // A 1025-byte transfer on 512-byte packets becomes 512, 512 and 1 bytes. An empty transfer
  // yields no data packets.
  for (size_t at = 0; at < transfer.size(); at += max_packet) {
    size_t n = std::min(max_packet, transfer.size() - at);
    packets.emplace_back(transfer.begin() + at, transfer.begin() + at + n);
  }
  // An empty transfer also satisfies the modulo, so it is sent as a single zero-length packet.
  if (zero_packet && transfer.size() % max_packet == 0) packets.emplace_back();
  return packets;
}

InFill fillInTransfer(std::deque<Packet>& queue, size_t capacity, size_t max_packet,
                      std::vector<uint8_t>& data) {
  while (!queue.empty()) {
    // A buffer that is already full means the transfer ended, so no packet is taken.
    if (data.size() >= capacity) return InFill::kDone;
    Packet& packet = queue.front();
    size_t room = capacity - data.size();
    if (packet.size() > room) {
      // The device sends the whole packet; the host keeps what fits and reports babble.
      data.insert(data.end(), packet.begin(), packet.begin() + room);
      queue.pop_front();
      return InFill::kOverflow;
    }
    // A short packet, zero-length included, ends the transfer, just as filling the buffer exactly
    // does.
    bool is_short = packet.size() < max_packet;
    data.insert(data.end(), packet.begin(), packet.end());
    queue.pop_front();
    if (is_short || data.size() == capacity) return InFill::kDone;
  }
  // The queue ran dry mid-transfer. kNeedMore tells the caller to keep data and call again once
  // more packets are queued.
  return data.size() >= capacity ? InFill::kDone : InFill::kNeedMore;
}

std::optional<std::vector<uint8_t>> OutAssembler::push(std::span<const uint8_t> packet,
                                                       bool* overflow) {
  *overflow = false;
  // The room left is capacity minus the collected bytes, clamped at zero when setCapacity shrank
  // capacity below what is pending.
  if (packet.size() > capacity_ - std::min(capacity_, pending_.size())) {
    pending_.clear();
    *overflow = true;
    return std::nullopt;
  }
  pending_.insert(pending_.end(), packet.begin(), packet.end());
  // Same end rule as fillInTransfer: a short packet, or exactly full.
  if (packet.size() < max_packet_ || pending_.size() == capacity_) {
    std::vector<uint8_t> done;
    // swap hands out the transfer and leaves pending_ empty for the next one.
    done.swap(pending_);
    return done;
  }
  return std::nullopt;
}

}  // namespace wmx::emu
