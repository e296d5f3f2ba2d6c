/*
 * Runs the writer thread behind FrameWriter, sharing a ring with producers under `mutex_`. A
 * producer takes a free slot, fills it and commits it. writeLoop hands slot `head_` to the sink
 * with the lock released, then frees that slot. `work_` wakes an idle writer and `room_` wakes a
 * producer blocked on a full ring. stop() sets `stopping_` and wakes both; the loop returns only
 * once `count_` is zero.
 */
#include "platform/sync/frame_writer.h"

namespace wmx::platform {

FrameWriter::FrameWriter(Sink sink) : sink_(std::move(sink)), thread_([this] { writeLoop(); }) {}

FrameWriter::~FrameWriter() { stop(); }

void FrameWriter::stop() {
  {
    std::lock_guard guard(mutex_);
    stopping_ = true;
  }
  work_.notify_one();
  room_.notify_all();
  // A stop() run on the writer thread itself skips the join, since a thread cannot join itself.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

std::vector<uint8_t>* FrameWriter::freeSlot(std::unique_lock<std::mutex>& lock) {
  while (count_ == kSlots && !stopping_) {
    producer_waiting_ = true;
    room_.wait(lock);
  }
  if (stopping_) return nullptr;
  // First slot after the queued ones: with `head_` 30 and `count_` 5 it is (30 + 5) % 32 = 3.
  return &slots_[(head_ + count_) % kSlots];
}

void FrameWriter::commit(std::unique_lock<std::mutex>& lock) {
  ++count_;
  // Only an idle writer needs waking: a busy one finds the frame when it looks again.
  if (writer_idle_) {
    writer_idle_ = false;
    lock.unlock();
    work_.notify_one();
  }
}

void FrameWriter::writeLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (count_ == 0) {
      if (stopping_) return;
      writer_idle_ = true;
      work_.wait(lock, [&] { return count_ > 0 || stopping_; });
      writer_idle_ = false;
      continue;
    }
    const std::vector<uint8_t>& frame = slots_[head_];
    // The slot stays counted until `head_` advances, so no producer refills it while the sink
    // reads it.
    lock.unlock();
    if (!sink_(frame)) refused_.fetch_add(1, std::memory_order_relaxed);
    lock.lock();
    head_ = (head_ + 1) % kSlots;
    --count_;
    if (producer_waiting_) {
      producer_waiting_ = false;
      room_.notify_one();
    }
  }
}

}  // namespace wmx::platform
