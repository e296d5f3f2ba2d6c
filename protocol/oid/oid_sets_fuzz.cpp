// Feeds the decoders of the service's sets (what the driver reads from the control device) and
// the modem-message values built from them with arbitrary bytes. The first byte picks the
// decoder.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "protocol/oid/channel.h"
#include "protocol/oid/requests.h"

using namespace wmx::protocol::oid;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::span<const uint8_t> in(data + 1, size - 1);
  switch (data[0] % 7) {
    case 0:
      if (auto name = decodeDeviceName(in)) {
        if (encodeDeviceName(*name)->size() != in.size()) std::abort();
      }
      (void)decodeBindingQuery(in);
      (void)decodeOidBuffer(in);
      break;
    case 1:
      if (auto scan = decodeScanRequest(in)) {
        auto value = scanCommandValue(*scan);
        if (value && value.value.size() > 2 + 5 + 129) std::abort();
      }
      break;
    case 2:
      if (auto connect = decodeConnectRequest(in)) {
        auto value = connectCommandValue(*connect);
        if (value && value.value.size() > 5 + 130 + 5) std::abort();
      }
      break;
    case 3:
      if (auto packet = decodeSecurityPacket(in)) {
        if (packet.value.size() + 4 > in.size() ||
            packet.value.size() > kMaxModemMessage - kModemMessageHeadSize) {
          std::abort();
        }
      }
      break;
    case 4:
      if (auto key = decodeAuthenticationComplete(in)) {
        if (key.value.size() + 8 > in.size() || !authenticationCompleteValue(key.value)) {
          std::abort();
        }
      }
      break;
    case 5:
      (void)decodeRadioState(in);
      break;
    default:
      if (in.size() >= 2) (void)csSupportedValue(static_cast<uint16_t>(in[0] << 8 | in[1]));
      break;
  }
  return 0;
}
