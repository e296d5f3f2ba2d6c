#pragma once

// The stream splitter shared by the service and the SDK library: turns the bytes of one
// connection, as they arrive, into whole messages.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "protocol/ipc/ipc_message.h"

namespace wmx::protocol::ipc {

// StreamSplitter
//
// Bytes from each receive are appended with feed(); next() then returns whole messages (head
// included) in order until only an incomplete message is left, which waits for the next feed(),
// however short it is (a partial head too). A message of any identifier or category is cut out by
// its length, so one unknown message costs only itself; classifying it is decodeMessage()'s job.
//
// The one thing the splitter cannot survive is a length above the largest message the incoming
// direction allows (kMaxToServiceLength or kMaxToClientLength): the stream is then out of step and
// nothing after it can be trusted. next() reports it as a framing error and every buffered byte is
// dropped; the next feed() starts afresh at a message head.
//
// The buffer holds at most one incomplete message plus the bytes of one feed() when the caller
// drains next() after every feed(). Not thread-safe: one splitter per connection, used by its
// reader.
class StreamSplitter {
 public:
  // The outcome of one next() call.
  enum class Status {
    kMessage,       // `bytes` holds one whole message
    kNeedMore,      // no whole message buffered yet
    kFramingError,  // a length beyond the direction's limit: buffer dropped
  };

  struct Result {
    Status status = Status::kNeedMore;
    std::vector<uint8_t> bytes;  // the message, head included (kMessage only)
    Head head;                   // the head read (kMessage and kFramingError)
  };

  // StreamSplitter()
  //
  // `incoming` is the direction of the messages this side receives (the service splits
  // Direction::kToService); it sets the largest acceptable length.
  explicit StreamSplitter(Direction incoming);

  // feed()
  //
  // Appends the bytes of one receive.
  void feed(std::span<const uint8_t> bytes);

  // next()
  //
  // Takes the next whole message from the buffer.
  Result next();

  // buffered()
  //
  // Bytes received and not yet returned as messages.
  size_t buffered() const { return buffer_.size() - start_; }

  // maxLength()
  //
  // The largest length field accepted.
  size_t maxLength() const { return max_length_; }

 private:
  size_t max_length_;
  std::vector<uint8_t> buffer_;
  size_t start_ = 0;  // first unconsumed byte of buffer_
};

}  // namespace wmx::protocol::ipc
