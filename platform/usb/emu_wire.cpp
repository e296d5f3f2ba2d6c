/*
 * Encodes and decodes the emulator socket's little-endian frames in two styles. The encode/decode
 * pairs build or fill whole vectors, while the view and out functions read bodies in place or keep
 * the caller's data as a separate span. A received datagram goes through viewFrame, then the view
 * or decoder of its op. A frame to send is built by outFrame, outBulk or outComplete and either
 * sent alone or appended to a Batch, whose datagram() is what goes on the socket. DatagramBurst
 * pulls several waiting datagrams from a socket with one recvmmsg call into fixed-size slots of
 * one arena.
 */
#include "platform/usb/emu_wire.h"

namespace wmx::platform::emuwire {

namespace {

// Low byte first, so 0x1234 is appended as 0x34 then 0x12; put32 and put64 follow the same order.
void put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void put64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The getters do no bounds checks of their own: each caller checks the span's size before reading
// at `at`.
uint16_t get16(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

uint32_t get32(std::span<const uint8_t> b, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(b[at + i]) << (8 * i);
  return v;
}

uint64_t get64(std::span<const uint8_t> b, size_t at) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(b[at + i]) << (8 * i);
  return v;
}

}  // namespace

// Goes through outFrame so the copying and non-copying paths write identical heads; the result is
// kHeadSize plus the body's size, and the body's length is not checked against kMaxFrame here.
std::vector<uint8_t> encodeFrame(const Frame& frame) {
  OutFrame piece = outFrame(frame.op, frame.device, frame.tag, frame.body);
  std::vector<uint8_t> out;
  out.reserve(piece.size());
  out.insert(out.end(), piece.fixed.begin(), piece.fixed.begin() + piece.fixed_size);
  out.insert(out.end(), piece.data.begin(), piece.data.end());
  return out;
}

// Copies the body out of the view so the Frame outlives the datagram it came in.
std::optional<Frame> decodeFrame(std::span<const uint8_t> d) {
  auto view = viewFrame(d);
  if (!view) return std::nullopt;
  return Frame{view->op, view->device, view->tag,
               std::vector<uint8_t>(view->body.begin(), view->body.end())};
}

// The reserved bytes 2-3 are not checked, and the op is cast without checking it against the
// enumerators, so an unknown op value reaches the caller as is; the body is everything after the
// 16-byte head and may be empty.
std::optional<FrameView> viewFrame(std::span<const uint8_t> d) {
  if (d.size() < kHeadSize || d.size() > kMaxFrame) return std::nullopt;
  return FrameView{static_cast<Op>(get16(d, 0)), get32(d, 4), get64(d, 8), d.subspan(kHeadSize)};
}

// Layout is endpoint, three zero bytes, u32 in_length, data: endpoint 0x81 with in_length 512 and
// no data gives the 8 bytes 81 00 00 00 00 02 00 00.
std::vector<uint8_t> encodeBulk(const BulkBody& body) {
  std::vector<uint8_t> out{body.endpoint, 0, 0, 0};
  put32(out, body.in_length);
  out.insert(out.end(), body.data.begin(), body.data.end());
  return out;
}

std::optional<BulkBody> decodeBulk(std::span<const uint8_t> b) {
  auto view = viewBulk(b);
  if (!view) return std::nullopt;
  return BulkBody{view->endpoint, view->in_length,
                  std::vector<uint8_t>(view->data.begin(), view->data.end())};
}

std::optional<BulkView> viewBulk(std::span<const uint8_t> b) {
  // The subtraction runs only once size is at least 8, because || stops at the first true test, so
  // it cannot wrap; padding bytes 1-3 are not checked.
  if (b.size() < 8 || b.size() - 8 > kMaxData) return std::nullopt;
  return BulkView{b[0], get32(b, 4), b.subspan(8)};
}

// The u16 written as wLength is body.length, not data.size(), so the encoder leaves their
// agreement to the caller; decodeControl is where that agreement is enforced.
std::vector<uint8_t> encodeControl(const ControlBody& body) {
  std::vector<uint8_t> out{body.setup.request_type, body.setup.request};
  put16(out, body.setup.value);
  put16(out, body.setup.index);
  put16(out, body.length);
  out.insert(out.end(), body.data.begin(), body.data.end());
  return out;
}

std::optional<ControlBody> decodeControl(std::span<const uint8_t> b) {
  if (b.size() < 8) return std::nullopt;
  ControlBody body;
  body.setup.request_type = b[0];
  body.setup.request = b[1];
  body.setup.value = get16(b, 2);
  body.setup.index = get16(b, 4);
  body.length = get16(b, 6);
  body.data.assign(b.begin() + 8, b.end());
  // The direction comes from bit 7 of bmRequestType: an IN request with wLength 18 must carry no
  // data, and an OUT request with wLength 4 and only 3 data bytes is rejected.
  bool in = (body.setup.request_type & kUsbRequestDirIn) != 0;
  // A host-to-device request carries exactly wLength bytes; a device-to-host one none.
  if (in ? !body.data.empty() : body.data.size() != body.length) return std::nullopt;
  return body;
}

std::vector<uint8_t> encodeComplete(const CompleteBody& body) {
  // Same fixed layout as a bulk body: status byte, three zero bytes, u32 actual length, then data.
  std::vector<uint8_t> out{static_cast<uint8_t>(body.status), 0, 0, 0};
  put32(out, body.actual_length);
  out.insert(out.end(), body.data.begin(), body.data.end());
  return out;
}

std::optional<CompleteBody> decodeComplete(std::span<const uint8_t> b) {
  auto view = viewComplete(b);
  if (!view) return std::nullopt;
  return CompleteBody{view->status, view->actual_length,
                      std::vector<uint8_t>(view->data.begin(), view->data.end())};
}

std::optional<CompleteView> viewComplete(std::span<const uint8_t> b) {
  // Any status byte greater than kBusy's numeric value is rejected, so only values up to it are
  // cast to UsbStatus.
  if (b.size() < 8 || b[0] > static_cast<uint8_t>(UsbStatus::kBusy)) return std::nullopt;
  return CompleteView{static_cast<UsbStatus>(b[0]), get32(b, 4), b.subspan(8)};
}

// Both descriptor lengths go in the fixed part before either descriptor, so a reader can split the
// two without parsing them.
std::vector<uint8_t> encodeArrived(const ArrivedBody& body) {
  std::vector<uint8_t> out;
  put32(out, body.modem);
  put16(out, static_cast<uint16_t>(body.device_descriptor.size()));
  put16(out, static_cast<uint16_t>(body.config_descriptor.size()));
  out.insert(out.end(), body.device_descriptor.begin(), body.device_descriptor.end());
  out.insert(out.end(), body.config_descriptor.begin(), body.config_descriptor.end());
  return out;
}

std::optional<ArrivedBody> decodeArrived(std::span<const uint8_t> b) {
  if (b.size() < 8) return std::nullopt;
  ArrivedBody body;
  body.modem = get32(b, 0);
  size_t device_len = get16(b, 4);
  size_t config_len = get16(b, 6);
  // The total must match exactly: lengths 18 and 32 need a body of exactly 58 bytes, and trailing
  // bytes are rejected.
  if (b.size() != 8 + device_len + config_len) return std::nullopt;
  body.device_descriptor.assign(b.begin() + 8, b.begin() + 8 + device_len);
  body.config_descriptor.assign(b.begin() + 8 + device_len, b.end());
  return body;
}

std::vector<uint8_t> encodeU32(uint32_t value) {
  std::vector<uint8_t> out;
  put32(out, value);
  return out;
}

// Only the first four bytes are read; any bytes after them are ignored.
std::optional<uint32_t> decodeU32(std::span<const uint8_t> b) {
  if (b.size() < 4) return std::nullopt;
  return get32(b, 0);
}

namespace {

// Writes the 16-byte head at the start of `out.fixed`.
void putHead(OutFrame& out, Op op, uint32_t device, uint64_t tag) {
  // Writes straight into the fixed array and sets fixed_size to kHeadSize, so it must come before
  // putByteAndU32, which appends at fixed_size.
  uint8_t* p = out.fixed.data();
  auto op16 = static_cast<uint16_t>(op);
  p[0] = static_cast<uint8_t>(op16);
  p[1] = static_cast<uint8_t>(op16 >> 8);
  p[2] = p[3] = 0;
  for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<uint8_t>(device >> (8 * i));
  for (int i = 0; i < 8; ++i) p[8 + i] = static_cast<uint8_t>(tag >> (8 * i));
  out.fixed_size = kHeadSize;
}

// Appends the fixed body part shared by kBulk and kComplete: one byte, three zeros, a u32.
void putByteAndU32(OutFrame& out, uint8_t byte, uint32_t value) {
  // The fixed array holds kHeadSize + 8 bytes, so exactly one such 8-byte part fits after the
  // head.
  uint8_t* p = out.fixed.data() + out.fixed_size;
  p[0] = byte;
  p[1] = p[2] = p[3] = 0;
  for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<uint8_t>(value >> (8 * i));
  out.fixed_size += 8;
}

}  // namespace

// No body bytes are copied: the span must stay valid until the frame is sent or added to a Batch.
OutFrame outFrame(Op op, uint32_t device, uint64_t tag, std::span<const uint8_t> body) {
  OutFrame out;
  putHead(out, op, device, tag);
  out.data = body;
  return out;
}

// The same bytes encodeBulk produces, with the fixed part kept in the array; `op` lets the same
// layout carry kPosted.
OutFrame outBulk(uint32_t device, uint64_t tag, uint8_t endpoint, uint32_t in_length,
                 std::span<const uint8_t> data, Op op) {
  OutFrame out;
  putHead(out, op, device, tag);
  putByteAndU32(out, endpoint, in_length);
  out.data = data;
  return out;
}

OutFrame outComplete(uint32_t device, uint64_t tag, UsbStatus status, uint32_t actual_length,
                     std::span<const uint8_t> data) {
  OutFrame out;
  putHead(out, Op::kComplete, device, tag);
  putByteAndU32(out, static_cast<uint8_t>(status), actual_length);
  out.data = data;
  return out;
}

// Reserving kMaxFrame up front means add() never reallocates, since it refuses anything that would
// grow the buffer past kMaxFrame; clear() then writes the batch head.
Batch::Batch() {
  bytes_.reserve(kMaxFrame);
  clear();
}

// Writes a 16-byte kBatch head with device and tag 0; the vector keeps its capacity.
void Batch::clear() {
  bytes_.clear();
  put16(bytes_, static_cast<uint16_t>(Op::kBatch));
  put16(bytes_, 0);
  put32(bytes_, 0);
  put64(bytes_, 0);
  count_ = 0;
}

bool Batch::add(const OutFrame& frame) {
  // Each entry costs a 4-byte length plus the frame: an empty batch is 16 bytes, and one bulk
  // frame with kMaxData bytes (16 + 8 + 65536 = 65560) brings it to 65580, within kMaxFrame's
  // 65616.
  if (frame.size() > kMaxFrame || bytes_.size() + 4 + frame.size() > kMaxFrame) return false;
  put32(bytes_, static_cast<uint32_t>(frame.size()));
  bytes_.insert(bytes_.end(), frame.fixed.begin(), frame.fixed.begin() + frame.fixed_size);
  bytes_.insert(bytes_.end(), frame.data.begin(), frame.data.end());
  ++count_;
  return true;
}

std::span<const uint8_t> Batch::datagram() const {
  std::span<const uint8_t> all(bytes_);
  // One frame needs no batch around it: skip the batch head and the entry's length.
  return count_ == 1 ? all.subspan(kHeadSize + 4) : all;
}

// One arena of kDatagrams slots of kSlot bytes each; receive() points every message at its own
// slot.
DatagramBurst::DatagramBurst() : arena_(kDatagrams * kSlot) {}

int DatagramBurst::receive(int fd) {
  // Set up at each call: the object may have moved since the last one.
  for (size_t i = 0; i < kDatagrams; ++i) {
    pieces_[i] = {arena_.data() + i * kSlot, kSlot};
    // Resetting each message also clears msg_len and msg_flags left by the previous call.
    messages_[i] = {};
    messages_[i].msg_hdr.msg_iov = &pieces_[i];
    messages_[i].msg_hdr.msg_iovlen = 1;
  }
  // MSG_DONTWAIT makes the call return at once with -1 and EAGAIN when nothing is waiting, and the
  // null timeout adds no wait.
  return recvmmsg(fd, messages_.data(), kDatagrams, MSG_DONTWAIT, nullptr);
}

std::span<const uint8_t> DatagramBurst::datagram(size_t i) const {
  // msg_len is what recvmmsg filled in for message `i`; it is meaningful only for `i` below the
  // count the last receive() returned.
  return std::span<const uint8_t>(arena_.data() + i * kSlot, messages_[i].msg_len);
}

}  // namespace wmx::platform::emuwire
