#include "emulator/framing.h"

#include <gtest/gtest.h>

namespace wmx::emu {
namespace {

enum class Dir { kHostToModem, kModemToHost };

// Carries `transfer` over the bus as packets and returns what the other side's transfers were,
// one per entry, as the receiving hardware cuts them.
std::vector<std::vector<uint8_t>> overTheBus(Dir dir, std::span<const uint8_t> transfer,
                                             size_t max_packet) {
  std::vector<Packet> packets = packetize(transfer, max_packet, dir == Dir::kModemToHost);
  std::vector<std::vector<uint8_t>> received;
  if (dir == Dir::kHostToModem) {
    OutAssembler assembler(kMaxTransferSize, max_packet);
    for (const Packet& p : packets) {
      bool overflow = false;
      if (auto done = assembler.push(p, &overflow)) received.push_back(*done);
      EXPECT_FALSE(overflow);
    }
    if (assembler.pendingBytes() != 0) received.push_back({});  // never ended: marks a fault
  } else {
    std::deque<Packet> queue(packets.begin(), packets.end());
    while (!queue.empty()) {
      std::vector<uint8_t> data;
      EXPECT_EQ(fillInTransfer(queue, kMaxTransferSize, max_packet, data), InFill::kDone);
      received.push_back(data);
    }
  }
  return received;
}

TEST(FramingTest, PacketBoundariesInBothDirections) {
  struct Case {
    Dir dir;
    size_t max_packet;
    size_t value_length;
    size_t transfer_size;  // 0: refused before anything is sent
    size_t packets;        // packets on the bus, a zero-length one included
    bool delivered;        // the receiver hands the message on
  };
  const Case cases[] = {
      // Host to modem: one padding byte only where the message ends on a packet boundary.
      {Dir::kHostToModem, 64, 0, 4, 1, true},
      {Dir::kHostToModem, 64, 59, 63, 1, true},
      {Dir::kHostToModem, 64, 60, 65, 2, true},
      {Dir::kHostToModem, 512, 508, 513, 2, true},
      {Dir::kHostToModem, 512, 1020, 1025, 3, true},
      {Dir::kHostToModem, 64, 4089, 4093, 64, true},
      {Dir::kHostToModem, 512, 4091, 4095, 8, true},
      {Dir::kHostToModem, 64, 4092, 0, 0, false},  // 4096 + 1 is too long
      {Dir::kHostToModem, 512, 4093, 0, 0, false},
      // Modem to host: value padded to 4, a zero-length packet where a transfer fills packets.
      {Dir::kModemToHost, 512, 0, 4, 1, true},
      {Dir::kModemToHost, 512, 5, 12, 1, true},
      {Dir::kModemToHost, 64, 60, 64, 2, true},
      {Dir::kModemToHost, 512, 505, 512, 2, true},
      {Dir::kModemToHost, 512, 508, 512, 2, true},
      {Dir::kModemToHost, 512, 509, 516, 2, true},
      {Dir::kModemToHost, 512, 4088, 4092, 8, true},
      {Dir::kModemToHost, 512, 4092, 4096, 9, false},  // fills the host's buffer: dropped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.dir == Dir::kHostToModem ? "host->modem" : "modem->host")
                                    << " packet " << c.max_packet << " value " << c.value_length);
    std::vector<uint8_t> value(c.value_length);
    for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<uint8_t>(i * 13 + 1);
    std::vector<uint8_t> transfer;
    if (c.dir == Dir::kHostToModem) {
      auto encoded = encodeHostTransfer(0x0102, value, c.max_packet);
      ASSERT_EQ(encoded.has_value(), c.transfer_size != 0);
      if (!encoded) continue;
      transfer = *encoded;
    } else {
      transfer = encodeModemTransfer(0x8102, value);
    }
    EXPECT_EQ(transfer.size(), c.transfer_size);
    bool zlp = c.dir == Dir::kModemToHost;
    EXPECT_EQ(packetize(transfer, c.max_packet, zlp).size(), c.packets);

    auto received = overTheBus(c.dir, transfer, c.max_packet);
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.front(), transfer) << "the receiver cut the transfer elsewhere";
    std::optional<Message> message = c.dir == Dir::kHostToModem
                                         ? parseHostTransfer(received.front(), c.max_packet).message
                                         : parseModemTransfer(received.front()).message;
    EXPECT_EQ(message.has_value(), c.delivered);
    if (message) {
      EXPECT_EQ(message->value, value);
    }
    // A full buffer is followed by the zero-length packet, read as an empty transfer.
    EXPECT_EQ(received.size(), (c.dir == Dir::kModemToHost && transfer.size() == 4096) ? 2u : 1u);
  }
}

TEST(FramingTest, ReceivedTransferLengthsAgainstTheirHeader) {
  // A message with a 5-byte value: accepted in 9 to 12 bytes, not in 8 (bytes missing) or 13.
  std::vector<uint8_t> padded = encodeModemTransfer(0x8203, std::vector<uint8_t>(5, 0xAB));
  padded.push_back(0xEE);
  for (size_t n = 8; n <= 13; ++n) {
    bool accepted = parseModemTransfer(std::span(padded).first(n)).message.has_value();
    EXPECT_EQ(accepted, n >= 9 && n <= 12) << n;
  }
  EXPECT_FALSE(parseModemTransfer(encodeModemTransfer(0x0405, {})).message);
  EXPECT_TRUE(parseModemTransfer(encodeModemTransfer(0x8201, {})).message);
  // The modem takes the extra byte only where a boundary asked for it.
  std::vector<uint8_t> boundary = encodeMessage(0x0102, std::vector<uint8_t>(60));
  boundary.push_back(0);
  EXPECT_TRUE(parseHostTransfer(boundary, 64).message);
  EXPECT_FALSE(parseHostTransfer(boundary, 512).message);
}

TEST(FramingTest, HostTransferWithoutItsBoundaryByteRunsIntoTheNextOne) {
  // Why the extra byte exists: 64 bytes in full packets do not end a transfer on the modem's
  // side, so the next message is glued to it and both are lost.
  OutAssembler assembler(kMaxTransferSize, 64);
  bool overflow = false;
  std::vector<uint8_t> first = encodeMessage(0x0102, std::vector<uint8_t>(60));
  EXPECT_FALSE(assembler.push(first, &overflow));
  auto glued = assembler.push(encodeMessage(0x0103, {}), &overflow);
  ASSERT_TRUE(glued);
  EXPECT_EQ(glued->size(), 68u);
  EXPECT_FALSE(parseHostTransfer(*glued, 64).message);
}

TEST(FramingTest, InTransferOverflowsWhenAPacketDoesNotFit) {
  std::deque<Packet> queue{Packet(512, 1), Packet(100, 2)};
  std::vector<uint8_t> data;
  EXPECT_EQ(fillInTransfer(queue, 600, 512, data), InFill::kOverflow);
  EXPECT_EQ(data.size(), 600u);
  std::deque<Packet> more{Packet(512, 1)};
  data.clear();
  EXPECT_EQ(fillInTransfer(more, 4096, 512, data), InFill::kNeedMore);
}

}  // namespace
}  // namespace wmx::emu
