/*
 * Fixed pools of packet descriptors and byte blocks, filled completely by their constructors, hand
 * out and take back pointers through a free list under each pool's mutex. Every allocate asks the
 * fault injector under the pool's name first, so an armed name fails even while entries are free;
 * Allocator makes the same check for plain heap buffers.
 */
#include "drivers/platform/pool.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace wmx::drivers {

PacketPool::PacketPool(FaultInjector& faults, std::string name, size_t capacity)
    : faults_(faults), name_(std::move(name)) {
  // storage_ holds unique_ptrs, so the Packet addresses kept in free_ stay fixed as it grows.
  storage_.reserve(capacity);
  free_.reserve(capacity);
  for (size_t i = 0; i < capacity; ++i) {
    storage_.push_back(std::make_unique<Packet>());
    free_.push_back(storage_.back().get());
  }
}

Packet* PacketPool::allocate() {
  // Checked before the lock, so an injected failure takes nothing from the free list.
  if (faults_.shouldFail(name_)) return nullptr;
  std::lock_guard guard(mutex_);
  if (free_.empty()) return nullptr;
  // The last packet freed is the first one reused.
  Packet* packet = free_.back();
  free_.pop_back();
  *packet = Packet{};
  return packet;
}

void PacketPool::free(Packet* packet) {
  if (packet == nullptr) return;
  std::lock_guard guard(mutex_);
  assert(std::any_of(storage_.begin(), storage_.end(),
                     [packet](const auto& owned) { return owned.get() == packet; }));
  free_.push_back(packet);
}

size_t PacketPool::inUse() const {
  std::lock_guard guard(mutex_);
  // Capacity 8 with 3 packets free reports 5 in use.
  return storage_.size() - free_.size();
}

BufferPool::BufferPool(FaultInjector& faults, std::string name, size_t block_size, size_t capacity)
    : faults_(faults),
      name_(std::move(name)),
      block_size_(block_size),
      storage_(block_size * capacity),
      capacity_(capacity) {
  free_.reserve(capacity);
  // Blocks are cut from one contiguous vector: with a block size of 64 they start at offsets 0,
  // 64, 128 and so on.
  for (size_t i = 0; i < capacity; ++i) free_.push_back(storage_.data() + i * block_size);
}

std::span<uint8_t> BufferPool::allocate() {
  if (faults_.shouldFail(name_)) return {};
  std::lock_guard guard(mutex_);
  if (free_.empty()) return {};
  uint8_t* block = free_.back();
  free_.pop_back();
  // Zeroed on each take, so a block never carries bytes from its previous user.
  std::memset(block, 0, block_size_);
  return {block, block_size_};
}

void BufferPool::free(std::span<uint8_t> block) {
  // An empty span, as a failed allocate returns, is ignored.
  if (block.empty()) return;
  std::lock_guard guard(mutex_);
  assert(block.data() >= storage_.data() && block.data() < storage_.data() + storage_.size());
  free_.push_back(block.data());
}

size_t BufferPool::inUse() const {
  std::lock_guard guard(mutex_);
  return capacity_ - free_.size();
}

std::unique_ptr<uint8_t[]> Allocator::allocate(std::string_view name, size_t size) {
  if (faults_.shouldFail(name)) return nullptr;
  // The array form of make_unique value-initializes, so the bytes are zero.
  return std::make_unique<uint8_t[]>(size);
}

}  // namespace wmx::drivers
