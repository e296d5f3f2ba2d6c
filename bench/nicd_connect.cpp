// wmx_nicd_connect: brings the emulated modem's link up through wmxusbnicd's control device
// (bind wait, open, network entry with raw modem messages), for the throughput benchmark.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/ctldev/control_codes.h"
#include "platform/ctldev/control_device.h"
#include "platform/ctldev/socket_path.h"
#include "protocol/oid/channel.h"
#include "protocol/oid/oid_codes.h"

using namespace wmx;
using Bytes = std::vector<uint8_t>;

namespace {

platform::IoResult call(platform::ControlDevice& device, uint32_t code, const Bytes& input,
                        uint32_t capacity) {
  auto result = device.submit(code, input, capacity)->wait(std::chrono::seconds(30));
  return result ? *result : platform::IoResult{platform::ERROR_OPERATION_ABORTED, {}};
}

bool send(platform::ControlDevice& device, const Bytes& message) {
  return call(device, platform::IOCTL_NDISPROT_SET_OID_VALUE,
              protocol::oid::encodeOidSet(protocol::oid::OID_WIMAX_IHV_EXTENSION, message), 0)
             .error == platform::ERROR_SUCCESS;
}

std::optional<Bytes> waitStatus(platform::ControlDevice& device, uint32_t code) {
  for (int i = 0; i < 200; ++i) {
    auto result = call(device, platform::IOCTL_NDISPROT_INDICATE_STATUS, {},
                       protocol::oid::kStatusBufferSize);
    if (result.error != platform::ERROR_SUCCESS) return std::nullopt;
    auto status = protocol::oid::decodeStatusBuffer(result.output);
    if (status && status->code == code) return Bytes(status->data.begin(), status->data.end());
  }
  return std::nullopt;
}

int fail(const char* what) {
  std::fprintf(stderr, "wmx_nicd_connect: %s\n", what);
  return 1;
}

}  // namespace

int main() {
  uint32_t error = 0;
  auto path = platform::controlDevicePath("hlvWmPrt");
  auto device = platform::SocketControlDevice::connectPath(*path, error);
  if (!device) return fail("no control device");
  call(*device, platform::IOCTL_NDISIO_BIND_WAIT, {}, 0);
  auto answer = call(*device, platform::IOCTL_NDISPROT_QUERY_BINDING,
                     protocol::oid::encodeBindingQuery(0), protocol::oid::kBindingBufferSize);
  auto binding = protocol::oid::decodeBindingAnswer(answer.output);
  if (!binding) return fail("no modem bound");
  if (call(*device, platform::IOCTL_NDISPROT_OPEN_DEVICE,
           *protocol::oid::encodeDeviceName(binding->name), 0)
          .error != platform::ERROR_SUCCESS) {
    return fail("open failed");
  }
  if (!send(*device, {0x01, 0x10, 0x00, 0x0A, 0xD2, 3, 0, 0, 1, 0xD6, 3, 0, 0, 1})) {
    return fail("connect refused");
  }
  auto eap = waitStatus(*device, protocol::oid::NDIS_STATUS_WIMAX_EAP_PACKET);
  if (!eap || eap->size() < 2) return fail("no EAP request");
  send(*device, {0x02, 0x00, 0x00, 0x08, 2, (*eap)[1], 0, 8, 1, 'l', 'a', 'b'});
  Bytes msk = {0x00, 0x01, 0x00, 66, 0x02, 64};
  msk.resize(4 + 66, 0x5A);
  send(*device, msk);
  auto complete = waitStatus(*device, protocol::oid::NDIS_STATUS_WIMAX_CONNECT_COMPLETE);
  if (!complete || complete->empty() || (*complete)[0] != 0) return fail("connect failed");
  std::printf("%s connected\n", binding->description.c_str());
  return 0;
}
