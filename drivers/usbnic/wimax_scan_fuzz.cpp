// Feeds arbitrary bytes to the driver's rebuild of the visible-network list from a
// CMD_EVT_SCAN_RESULT, then checks that the list it keeps reads back within its bounds.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "drivers/usbnic/events.h"
#include "drivers/usbnic/wimax_fuzz_support.h"
#include "protocol/oid/records.h"

using namespace wmx::usbnic;
namespace oid = wmx::protocol::oid;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::FuzzBench* bench = new fuzz::FuzzBench();
  const std::span<const uint8_t> message(data, size);
  const uint16_t length = size >= 4 ? static_cast<uint16_t>(data[2] << 8 | data[3]) : 0;
  Resp_Set_Scan(&bench->adapter, message, length);
  if (auto list = CopyVisibleNetworkList(&bench->adapter)) {
    if (list->size() > oid::kVisibleNetworkListCapacity) std::abort();
    if (!list->empty() && !oid::decodeVisibleNetworkList(*list)) std::abort();
  }
  return 0;
}
