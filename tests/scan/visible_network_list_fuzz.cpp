// Fuzzes the reading of the driver's visible-network answer: whatever the bytes, the parse stays
// within them, never returns more entries than the list holds, and every entry it returns has a
// name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "service/nic/nic_scan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace wmx::svc;
  const VisibleNetworkParse parsed =
      parseVisibleNetworkList(std::span<const uint8_t>(data, size), kNetworkListCapacity);
  if (parsed.error == 0) {
    if (parsed.entries.size() != parsed.total || parsed.total > kNetworkListCapacity) std::abort();
    for (const NspEntry& entry : parsed.entries) {
      if (nspName(entry).empty()) std::abort();
    }
  } else if (!parsed.entries.empty()) {
    std::abort();
  }
  return 0;
}
