#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace wmx::emu {

// FaultSpec
//
// One fault to inject, written as text:
//
//   NAME[=VALUE] [in|out|ctrl|any] [count=N]
//
// Transfer faults act on the next N transfers the host submits to the chosen pipe (default:
// any bulk pipe):
//   transaction-error  the transfer fails with a transaction error
//   stall              the endpoint stalls: this and every later transfer on it fail with a
//                      stall until the host resets the pipe
//   no-device          the modem drops off the bus (as if unplugged) while the transfer is on it
//   delay=MS           the transfer reaches the modem MS milliseconds late
// Message faults shape the next N messages the modem sends up:
//   short, long, bad-category, 4096
struct FaultSpec {
  enum class Kind {
    kTransactionError,
    kStall,
    kNoDevice,
    kDelay,
    kShort,
    kLong,
    kBadCategory,
    kFullBuffer,
  };
  enum class Target { kAnyBulk, kIn, kOut, kControl };

  Kind kind = Kind::kTransactionError;
  Target target = Target::kAnyBulk;
  uint32_t delay_ms = 0;
  int count = 1;

  bool shapesMessages() const { return kind >= Kind::kShort; }
};

// parseFault()
//
// Reads a fault text; std::nullopt with the reason in `error` when it is not one.
std::optional<FaultSpec> parseFault(const std::string& text, std::string* error = nullptr);

}  // namespace wmx::emu
