#include "protocol/ipc/ipc_splitter.h"

namespace wmx::protocol::ipc {

StreamSplitter::StreamSplitter(Direction incoming)
    : max_length_(incoming == Direction::kToService ? kMaxToServiceLength : kMaxToClientLength) {}

void StreamSplitter::feed(std::span<const uint8_t> bytes) {
  // Compact lazily: consumed bytes are dropped only when a feed arrives, so next() never moves
  // memory and a drained buffer costs nothing.
  if (start_ > 0) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

StreamSplitter::Result StreamSplitter::next() {
  Result out;
  std::span<const uint8_t> rest(buffer_.data() + start_, buffer_.size() - start_);
  auto head = decodeHead(rest);
  if (!head) return out;  // a partial head stays for the next feed()
  out.head = *head;
  if (head->length > max_length_) {
    buffer_.clear();
    start_ = 0;
    out.status = Status::kFramingError;
    return out;
  }
  const size_t total = kHeadSize + head->length;
  if (rest.size() < total) return out;
  out.bytes.assign(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(total));
  start_ += total;
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  out.status = Status::kMessage;
  return out;
}

}  // namespace wmx::protocol::ipc
