#pragma once

// The framing of the control-device socket.
//
// The socket is a Unix SOCK_SEQPACKET socket; one connection is one open handle of the control
// device. Every message is one record: a 20-byte head followed by `length` data bytes. All
// fields are little-endian.
//
//   offset  size  field
//   0       2     kind: 1 request, 2 answer, 3 cancel, 4 PnP change
//   2       2     zero
//   4       4     sequence number
//   8       4     control code (request, answer, cancel); 0 in a PnP change
//   12      4     request: output capacity in bytes; answer: Windows error code; else 0
//   16      4     number of data bytes that follow (request: the input buffer; answer: the
//                 output bytes, never more than the request's capacity; else 0)
//   20      n     data
//
// Client to server: requests and cancels. A request's sequence number is nonzero and unique
// among the handle's outstanding requests; the answer repeats it and the control code. A
// cancel names an outstanding overlapped request by its sequence number; the server answers
// that request with ERROR_OPERATION_ABORTED unless it already answered it.
//
// Server to client: answers, and PnP changes (sequence 0) on a handle that registered with
// IOCTL_NDISPROT_SET_PNP_EVENT.
//
// Synchronous requests are answered before the server reads the handle's next record;
// overlapped ones (OID query, OID set, status wait) may be outstanding together and are answered
// in any order. Closing the connection aborts every outstanding request.
//
// A record that is shorter than the head, longer than kMaxFrameSize, of an unknown kind, with
// nonzero reserved bits or whose length field disagrees with its size is malformed: the peer
// that receives it closes the connection.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace wmx::platform::ctldev {

enum class FrameKind : uint16_t {
  kRequest = 1,
  kAnswer = 2,
  kCancel = 3,
  kPnpChange = 4,
};

inline constexpr size_t kFrameHeadSize = 20;
// The largest data part of a record, and so the largest input buffer and output capacity of a
// request. The driver's largest buffers are 16 KiB.
inline constexpr uint32_t kMaxFrameData = 64 * 1024;
inline constexpr size_t kMaxFrameSize = kFrameHeadSize + kMaxFrameData;

// Frame
//
// One decoded record. `value` is the output capacity of a request or the error code of an
// answer.
struct Frame {
  FrameKind kind = FrameKind::kRequest;
  uint32_t sequence = 0;
  uint32_t code = 0;
  uint32_t value = 0;
  std::vector<uint8_t> data;
};

// encodeFrame()
//
// The record for `frame`. The data must not exceed kMaxFrameData.
std::vector<uint8_t> encodeFrame(const Frame& frame);

// decodeFrame()
//
// The frame held in `record`, or std::nullopt when the record is malformed.
std::optional<Frame> decodeFrame(std::span<const uint8_t> record);

}  // namespace wmx::platform::ctldev
