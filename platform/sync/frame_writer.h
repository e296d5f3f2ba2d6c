#pragma once

// A writer thread for frames whose write does the receiver's work inside the call: handing a
// frame to a TAP runs the namespace's whole receive path (its TCP stack, waking its reader),
// which the thread that produced the frame need not wait for.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace wmx::platform {

// FrameWriter
//
// Frames pushed by one thread are copied into a ring of kSlots and written by a thread of the
// writer's own, in order. A push waits while every slot is taken, so the sink's pace holds the
// producer back instead of a queue growing without bound. The writer owns slot `head_` while
// it is counted in `count_`.
class FrameWriter {
 public:
  // Writes one frame; false when the sink refused it (counted in refused()).
  using Sink = std::function<bool(std::span<const uint8_t> frame)>;

  static constexpr size_t kSlots = 32;

  explicit FrameWriter(Sink sink);
  ~FrameWriter();
  FrameWriter(const FrameWriter&) = delete;
  FrameWriter& operator=(const FrameWriter&) = delete;

  // push() / pushPieces()
  //
  // Queues `frame`, or the frame made of `pieces` (a range of byte ranges), after every frame
  // before it. False once stop() has begun.
  bool push(std::span<const uint8_t> frame) {
    return pushPieces(std::array<std::span<const uint8_t>, 1>{frame});
  }
  template <typename Pieces>
  bool pushPieces(const Pieces& pieces) {
    std::unique_lock lock(mutex_);
    std::vector<uint8_t>* slot = freeSlot(lock);
    if (slot == nullptr) return false;
    slot->clear();
    for (const auto& piece : pieces) slot->insert(slot->end(), piece.begin(), piece.end());
    commit(lock);
    return true;
  }

  // stop()
  //
  // Writes what is queued, then ends the thread. Idempotent; also run by the destructor.
  void stop();

  // refused()
  //
  // How many frames the sink refused.
  uint64_t refused() const { return refused_.load(std::memory_order_relaxed); }

 private:
  std::vector<uint8_t>* freeSlot(std::unique_lock<std::mutex>& lock);
  void commit(std::unique_lock<std::mutex>& lock);
  void writeLoop();

  Sink sink_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable room_;
  std::array<std::vector<uint8_t>, kSlots> slots_;
  size_t head_ = 0;
  size_t count_ = 0;
  bool writer_idle_ = false;
  bool producer_waiting_ = false;
  bool stopping_ = false;
  std::atomic<uint64_t> refused_{0};
  std::thread thread_;
};

}  // namespace wmx::platform
