#pragma once

// The 802.3 adapter as the rest of the machine sees it: a TAP interface (IFF_TAP | IFF_NO_PI)
// whose frames the driver host carries to and from the modem.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace wmx::nicd {

// TapOptions
//
// Where and how the interface is made.
struct TapOptions {
  // Interface name, or a pattern with "%d" the kernel fills with the first free number.
  std::string name = "wmx%d";
  // Network namespace (a name under /run/netns) to create the interface in; empty: the
  // process's own.
  std::string netns;
  uint32_t mtu = 1400;
};

// TapDevice
//
// One TAP interface, alive while this object lives. Reads and writes may run on different
// threads; the settings (carrier) may be changed from any thread.
class TapDevice {
 public:
  // create()
  //
  // Creates the interface with `mac` as its address and the options' MTU, sets it up with
  // the carrier off. nullptr with `error` on failure (nothing is left behind).
  static std::unique_ptr<TapDevice> create(const TapOptions& options,
                                           std::span<const uint8_t, 6> mac, std::string* error);
  ~TapDevice();
  TapDevice(const TapDevice&) = delete;
  TapDevice& operator=(const TapDevice&) = delete;

  // name()
  //
  // The interface's name as the kernel gave it.
  const std::string& name() const { return name_; }

  // fd()
  //
  // The non-blocking descriptor to poll for frames.
  int fd() const { return fd_; }

  // setCarrier()
  //
  // Shows the link as up (LOWER_UP) or down (NO-CARRIER). False when the kernel refused.
  bool setCarrier(bool up);

  // read()
  //
  // Reads one frame into `buffer`: its length, 0 when none is waiting, -1 on a hard error. A
  // frame longer than the buffer is cut to it (so give one byte more than the largest frame
  // accepted, to tell an oversized frame).
  int read(std::span<uint8_t> buffer);

  // write()
  //
  // Hands one frame, given as a chain of pieces, to the kernel. False when it was refused.
  bool write(std::span<const std::span<uint8_t>> pieces);
  bool write(std::span<const uint8_t> frame);

 private:
  TapDevice(int fd, int control, std::string name) : fd_(fd), control_(control), name_(name) {}

  int fd_ = -1;
  // A socket in the interface's namespace, for the interface ioctls.
  int control_ = -1;
  std::string name_;
};

}  // namespace wmx::nicd
