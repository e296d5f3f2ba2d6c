#include "platform/usb/emu_wire.h"

namespace wmx::platform::emuwire {

namespace {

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

std::vector<uint8_t> encodeFrame(const Frame& frame) {
  std::vector<uint8_t> out;
  out.reserve(kHeadSize + frame.body.size());
  put16(out, static_cast<uint16_t>(frame.op));
  put16(out, 0);
  put32(out, frame.device);
  put64(out, frame.tag);
  out.insert(out.end(), frame.body.begin(), frame.body.end());
  return out;
}

std::optional<Frame> decodeFrame(std::span<const uint8_t> d) {
  if (d.size() < kHeadSize || d.size() > kMaxFrame) return std::nullopt;
  Frame f;
  f.op = static_cast<Op>(get16(d, 0));
  f.device = get32(d, 4);
  f.tag = get64(d, 8);
  f.body.assign(d.begin() + kHeadSize, d.end());
  return f;
}

std::vector<uint8_t> encodeBulk(const BulkBody& body) {
  std::vector<uint8_t> out{body.endpoint, 0, 0, 0};
  put32(out, body.in_length);
  out.insert(out.end(), body.data.begin(), body.data.end());
  return out;
}

std::optional<BulkBody> decodeBulk(std::span<const uint8_t> b) {
  if (b.size() < 8 || b.size() - 8 > kMaxData) return std::nullopt;
  BulkBody body;
  body.endpoint = b[0];
  body.in_length = get32(b, 4);
  body.data.assign(b.begin() + 8, b.end());
  return body;
}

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
  bool in = (body.setup.request_type & kUsbRequestDirIn) != 0;
  // A host-to-device request carries exactly wLength bytes; a device-to-host one none.
  if (in ? !body.data.empty() : body.data.size() != body.length) return std::nullopt;
  return body;
}

std::vector<uint8_t> encodeComplete(const CompleteBody& body) {
  std::vector<uint8_t> out{static_cast<uint8_t>(body.status), 0, 0, 0};
  put32(out, body.actual_length);
  out.insert(out.end(), body.data.begin(), body.data.end());
  return out;
}

std::optional<CompleteBody> decodeComplete(std::span<const uint8_t> b) {
  if (b.size() < 8 || b[0] > static_cast<uint8_t>(UsbStatus::kBusy)) return std::nullopt;
  CompleteBody body;
  body.status = static_cast<UsbStatus>(b[0]);
  body.actual_length = get32(b, 4);
  body.data.assign(b.begin() + 8, b.end());
  return body;
}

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

std::optional<uint32_t> decodeU32(std::span<const uint8_t> b) {
  if (b.size() < 4) return std::nullopt;
  return get32(b, 0);
}

}  // namespace wmx::platform::emuwire
