// Feeds arbitrary bytes to the driver's handling of CMD_EVT_GET_INFORMATION_RESULT as if the
// modem had sent them: the head's length field is taken from the bytes, as the driver takes it.
// The first byte picks the subscription request state the answer meets.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "drivers/usbnic/control_channel.h"
#include "drivers/usbnic/oids.h"
#include "drivers/usbnic/wimax_fuzz_support.h"

using namespace wmx::usbnic;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::FuzzBench* bench = new fuzz::FuzzBench();
  if (size < 1) return 0;
  WimaxAdapter& adapter = bench->adapter;
  {
    std::lock_guard guard(adapter.info_lock);
    adapter.subscription_state = data[0] % 4;
  }
  const std::span<const uint8_t> message(data + 1, size - 1);
  const uint16_t length =
      message.size() >= 4 ? static_cast<uint16_t>(message[2] << 8 | message[3]) : 0;
  Parse_Information_Result(&adapter, message, length);
  {
    std::lock_guard guard(adapter.info_lock);
    size_t nsps = 0;
    for (const auto& s : adapter.subscriptions) nsps += s.nsps.size();
    if (adapter.subscriptions.size() > wmx::protocol::oid::kMaxSubscriptions ||
        nsps > wmx::protocol::oid::kMaxListedNsps) {
      std::abort();
    }
  }
  HCI_QueueRemoveAll(adapter.hci_queue);
  return 0;
}
