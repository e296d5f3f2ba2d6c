#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "drivers/platform/packet.h"
#include "drivers/platform/status.h"

namespace wmx::drivers {

// MiniportHost
//
// What the network stack does for a miniport adapter: it takes received packets, takes back
// sent packets, takes status indications and keeps error-log entries. The adapter calls these
// from completion routines, the send path and its worker thread, possibly concurrently, and
// never while holding one of its own locks. The host in turn calls the adapter's handlers
// (initialize, send, return packet, query, set, halt); it calls return-packet for every packet
// it was given by `indicateReceive()`, on any thread, after that call or during it.
class MiniportHost {
 public:
  virtual ~MiniportHost() = default;

  // indicateReceive()
  //
  // One received frame. The packet stays lent to the host until it returns it.
  virtual void indicateReceive(Packet& packet) = 0;

  // sendComplete()
  //
  // The end of one packet given to the adapter's send handler, with its final status. The
  // sender may reuse or free the packet once this returns.
  virtual void sendComplete(Packet& packet, NtStatus status) = 0;

  // indicateStatus()
  //
  // A status indication (media connect 0x4001000B, media disconnect 0x4001000C, or one of the
  // adapter's own codes) with its status buffer.
  virtual void indicateStatus(NtStatus status, std::span<const uint8_t> buffer) = 0;

  // indicateStatusComplete()
  //
  // Closes the preceding status indications.
  virtual void indicateStatusComplete() = 0;

  // writeErrorLog()
  //
  // One event-log entry: its code and the text of the driver's message table.
  virtual void writeErrorLog(uint32_t code, std::string_view text) = 0;
};

}  // namespace wmx::drivers
