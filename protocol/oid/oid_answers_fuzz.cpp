// Feeds the decoders of the driver's answers (what the service reads from the control device)
// with arbitrary bytes. The first byte picks the decoder. A record that decodes must survive
// encoding and decoding again.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "protocol/oid/channel.h"
#include "protocol/oid/records.h"

using namespace wmx::protocol::oid;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::span<const uint8_t> in(data + 1, size - 1);
  switch (data[0] % 6) {
    case 0:
      if (auto status = decodeStatusBuffer(in)) {
        if (status->data.data() < in.data() ||
            status->data.data() + status->data.size() > in.data() + in.size()) {
          std::abort();
        }
      }
      break;
    case 1:
      if (auto binding = decodeBindingAnswer(in)) {
        if (binding->name.size() * 2 > in.size()) std::abort();
      }
      break;
    case 2:
      if (auto info = decodeDeviceInformation(in)) {
        if (!decodeDeviceInformation(encodeDeviceInformation(*info))) std::abort();
      }
      break;
    case 3:
      if (auto list = decodeSubscriptionList(in)) {
        if (!decodeSubscriptionList(encodeSubscriptionList(*list))) std::abort();
      }
      break;
    case 4:
      if (auto list = decodeVisibleNetworkList(in)) {
        if (auto again = encodeVisibleNetworkList(*list)) {
          if (!decodeVisibleNetworkList(*again)) std::abort();
        }
      }
      break;
    default:
      (void)decodeConnectComplete(in);
      (void)decodeAssociationStart(in);
      (void)decodeAssociationComplete(in);
      (void)decodeStatistics(in);
      (void)decodeU32Payload(in);
      break;
  }
  return 0;
}
