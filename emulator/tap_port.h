#pragma once

// The network side of the emulated modem's data path: a TAP interface created inside a named
// network namespace, so the frames the host sends through the modem reach whatever runs in
// that namespace (dnsmasq, ping, iperf3), and their answers come back.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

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
  // Queues one Ethernet frame for the namespace, in order; waits while kQueued frames are
  // still on their way. False when the port is closed or the frame does not fit a slot.
  bool write(std::span<const uint8_t> frame);

  // refused()
  //
  // How many queued frames the kernel refused.
  uint64_t refused() const { return refused_.load(std::memory_order_relaxed); }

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
  static constexpr size_t kQueued = 32;
  static constexpr size_t kSlotBytes = 65536;

  void writeLoop();

  int fd_ = -1;
  std::vector<uint8_t> buffer_;

  // A ring of frames from the bus thread to the writer; the writer owns slot `head_` while it
  // is counted in `count_`.
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable room_;
  std::array<std::vector<uint8_t>, kQueued> slots_;
  size_t head_ = 0;
  size_t count_ = 0;
  bool writer_idle_ = false;
  bool sender_waiting_ = false;
  bool stopping_ = false;
  std::atomic<uint64_t> refused_{0};
  std::thread writer_;
};

}  // namespace wmx::emu
