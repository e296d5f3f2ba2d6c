#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "drivers/platform/fault_injector.h"
#include "drivers/platform/packet.h"

namespace wmx::drivers {

// PacketPool
//
// A fixed number of packet descriptors made once. `allocate()` fails when all are taken or
// when the pool's name is armed in the fault injector.
class PacketPool {
 public:
  PacketPool(FaultInjector& faults, std::string name, size_t capacity);
  PacketPool(const PacketPool&) = delete;
  PacketPool& operator=(const PacketPool&) = delete;

  // allocate()
  //
  // A cleared packet, or nullptr.
  Packet* allocate();

  // free()
  //
  // Gives `packet` (from this pool) back.
  void free(Packet* packet);

  // inUse()
  //
  // Packets taken and not given back.
  size_t inUse() const;

 private:
  FaultInjector& faults_;
  const std::string name_;
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Packet>> storage_;
  std::vector<Packet*> free_;
};

// BufferPool
//
// A fixed number of equal-sized byte blocks made once (a lookaside list that never grows).
class BufferPool {
 public:
  BufferPool(FaultInjector& faults, std::string name, size_t block_size, size_t capacity);
  BufferPool(const BufferPool&) = delete;
  BufferPool& operator=(const BufferPool&) = delete;

  // allocate()
  //
  // A zeroed block of `blockSize()` bytes, or an empty span when none is left (or the pool's
  // name is armed in the fault injector).
  std::span<uint8_t> allocate();

  // free()
  //
  // Gives a block of this pool back.
  void free(std::span<uint8_t> block);

  size_t blockSize() const { return block_size_; }

  // inUse()
  //
  // Blocks taken and not given back.
  size_t inUse() const;

 private:
  FaultInjector& faults_;
  const std::string name_;
  const size_t block_size_;
  mutable std::mutex mutex_;
  std::vector<uint8_t> storage_;
  std::vector<uint8_t*> free_;
  size_t capacity_;
};

// Allocator
//
// Plain allocations that can fail by name: the driver routines ask it for every buffer and
// context they make, so a test can fail any single one.
class Allocator {
 public:
  explicit Allocator(FaultInjector& faults) : faults_(faults) {}

  // allocate()
  //
  // `size` zeroed bytes, or nullptr when `name` is armed.
  std::unique_ptr<uint8_t[]> allocate(std::string_view name, size_t size);

  // mayAllocate()
  //
  // For objects the caller makes itself: false when `name` is armed.
  bool mayAllocate(std::string_view name) { return !faults_.shouldFail(name); }

  FaultInjector& faults() { return faults_; }

 private:
  FaultInjector& faults_;
};

}  // namespace wmx::drivers
