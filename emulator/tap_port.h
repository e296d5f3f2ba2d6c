#pragma once

// The network side of the emulated modem's data path: a TAP interface created inside a named
// network namespace, so the frames the host sends through the modem reach whatever runs in
// that namespace (dnsmasq, ping, iperf3), and their answers come back.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/sync/frame_writer.h"

namespace wmx::emu {

// TapPort
//
// Owns one TAP descriptor (IFF_TAP | IFF_NO_PI, non-blocking). The interface exists while the
// descriptor is open and stays in the namespace it was made in. Frames written to the TAP go
// out from a thread of the port's own: handing a frame to the namespace runs its whole receive
// path (the peer's TCP stack, waking its reader), which the bus thread need not wait for.
class TapPort {
 public:
  TapPort() = default;
  ~TapPort();
  TapPort(const TapPort&) = delete;
  TapPort& operator=(const TapPort&) = delete;

  // open()
  //
  // Enters the namespace `netns` (a name under /run/netns) on this thread, creates the TAP
  // `name`, brings it up, gives it `address` ("a.b.c.d/len", may be empty) and returns to the
  // thread's own namespace. False with `error` on any failure (nothing is left behind).
  bool open(const std::string& netns, const std::string& name, const std::string& address,
            std::string* error);

  int fd() const { return fd_; }

  // write()
  //
  // Queues one Ethernet frame for the namespace, in order; waits while every slot of the
  // writer is taken. False when the port is closed or the frame is longer than kSlotBytes.
  bool write(std::span<const uint8_t> frame);

  // refused()
  //
  // How many queued frames the kernel refused.
  uint64_t refused() const { return writer_ ? writer_->refused() : 0; }

  // read()
  //
  // The next frame the namespace sent, or std::nullopt when none is waiting. The frame stays
  // valid until the next read().
  std::optional<std::span<const uint8_t>> read();

  // setCarrier()
  //
  // Shows the link as up or down to the namespace.
  void setCarrier(bool up);

 private:
  static constexpr size_t kSlotBytes = 65536;

  int fd_ = -1;
  std::vector<uint8_t> buffer_;
  // Frames on their way into the namespace; made once the TAP exists.
  std::unique_ptr<platform::FrameWriter> writer_;
};

}  // namespace wmx::emu
