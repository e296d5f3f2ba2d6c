#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/clock/clock.h"

namespace wmx::drivers {

// PacketOob
//
// The out-of-band data that travels with a packet (what the receive indication fills in).
struct PacketOob {
  uint32_t status = 0;
  uint32_t header_size = 0;
  platform::SteadyTime receive_time{};
};

// Packet
//
// One Ethernet frame crossing the miniport boundary: a chain of buffers plus the counts the
// packet carries about that chain. Whoever fills the chain keeps the counts right
// (`recount()`); the driver checks the counts against the chain before it trusts either. A
// sender owns its packets until the driver completes them; receive packets belong to the
// driver's pool and are lent to the host until it returns them.
struct Packet {
  // The buffer chain, in order. Receive packets have exactly one buffer.
  std::vector<std::span<uint8_t>> buffers;
  // Counts as the packet reports them.
  uint32_t buffer_count = 0;
  uint32_t total_length = 0;
  PacketOob oob;
  // Free for the miniport (the receive free list links through it).
  Packet* miniport_link = nullptr;
  // Free for whoever sent the packet (the host's own cookie).
  void* sender_context = nullptr;

  // recount()
  //
  // Sets the counts from the chain.
  void recount() {
    buffer_count = static_cast<uint32_t>(buffers.size());
    total_length = 0;
    for (auto buffer : buffers) total_length += static_cast<uint32_t>(buffer.size());
  }
};

}  // namespace wmx::drivers
