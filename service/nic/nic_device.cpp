// The modem-control entry points on the device record.
#include <algorithm>
#include <mutex>

#include "protocol/oid/bytes.h"
#include "protocol/oid/channel.h"
#include "service/core/trace.h"
#include "service/core/wmdev.h"
#include "service/nic/nic.h"
#include "service/nic/nic_channel.h"
#include "service/nic/nic_image.h"

namespace wmx::svc {

namespace oid = protocol::oid;

namespace {

// The record's area, or nullptr (traced) for a missing record or area.
NicArea* areaOf(StWMDev* dev, const char* caller) {
  if (dev == nullptr || !dev->nic) {
    SVC_TraceMask(TRACE_MODULE_NIC, kTraceLevel, "[%s] invalid device\n", caller);
    return nullptr;
  }
  return dev->nic.get();
}

}  // namespace

// Each hook the caller left empty gets a default here, and hooks the caller already set are kept.
// The image area is built first so its hooks can capture it. The finished area is stored in
// dev.nic and returned. If the record is not owned by a shared_ptr, weak_from_this is empty, so
// the default isOn reports false and openCount reports 0.
std::shared_ptr<NicArea> NIC_CreateArea(StWMDev& dev, NicHooks hooks) {
  // The record is owned by a shared_ptr (StWMDev::create()); the hooks never extend its life.
  std::weak_ptr<StWMDev> weak = dev.weak_from_this();
  // Each call yields a fresh owning pointer, or null once the record has been destroyed, so every
  // default hook checks it before use.
  auto lock = [weak] { return weak.lock(); };
  if (!hooks.isOn) {
    hooks.isOn = [lock] {
      std::shared_ptr<StWMDev> dev = lock();
      return dev && dev->nIsOn.load() != 0;
    };
  }
  if (!hooks.openCount) {
    hooks.openCount = [lock] {
      std::shared_ptr<StWMDev> dev = lock();
      if (!dev) return 0;
      // The count is read under the same mutex that guards its updates, so a half-finished change
      // is never seen.
      std::lock_guard guard(dev->openCountMutex);
      return dev->openCount;
    };
  }
  NicScanOps& scan = hooks.scan;
  if (!scan.queryOid) {
    scan.queryOid = [](StWMDev& d, uint32_t code, size_t capacity, std::vector<uint8_t>* data) {
      // The buffer comes out of encodeOidQuery sized for the query; NIC_QueryOID fills it in place
      // and returns the driver's byte count, negative on failure.
      std::vector<uint8_t> buffer = oid::encodeOidQuery(code, capacity);
      const int count = NIC_QueryOID(d, buffer);
      if (count < 0) return count;
      // The driver's count covers the OID field; only bytes it counted and gave are kept.
      const size_t end = std::min(static_cast<size_t>(count), buffer.size());
      data->assign(buffer.begin() + std::min<size_t>(4, end), buffer.begin() + end);
      return static_cast<int>(data->size());
    };
  }
  if (!scan.setOid) {
    scan.setOid = [](StWMDev& d, uint32_t code, std::span<const uint8_t> data) {
      // The layout is 4 bytes of OID code followed by the payload. Any negative result from
      // NIC_SetOID is reported as -1, anything else as 0.
      std::vector<uint8_t> buffer(4 + data.size());
      oid::putU32(buffer, 0, code);
      std::copy(data.begin(), data.end(), buffer.begin() + 4);
      return NIC_SetOID(d, buffer) < 0 ? -1 : 0;
    };
  }
  if (!scan.connecting) {
    scan.connecting = [](StWMDev& d) {
      // Copying the shared_ptr keeps the channel area alive while its flag is read, even if the
      // record drops it meanwhile.
      std::shared_ptr<NicChannelArea> channel = d.nicChannel;
      return channel && channel->nIsConnecting.load() != 0;
    };
  }
  auto img = std::make_shared<NicImageArea>(dev.clock);
  // The caller's image hooks are used only when their running hook is set; otherwise the whole set
  // is replaced by the defaults bound to img.
  if (!hooks.image.running) hooks.image = NIC_ImageHooks(img);
  std::shared_ptr<NicArea> nic = NicArea::create(std::move(hooks), dev.clock);
  nic->img = std::move(img);
  dev.nic = nic;
  return nic;
}

// Each entry point below forwards to the NicArea overload of the same name; with no record or area
// it traces and returns -1 (nullptr for the request call), and the void ones do nothing.
int NIC_RcvHCIPacket(StWMDev* dev, std::span<const uint8_t> buffer) {
  NicArea* nic = areaOf(dev, "NIC_RcvHCIPacket");
  return nic ? NIC_RcvHCIPacket(*nic, buffer) : -1;
}

int NIC_HCIProcess(std::span<const uint8_t> message, StWMDev* dev) {
  NicArea* nic = areaOf(dev, "NIC_HCIProcess");
  return nic ? NIC_HCIProcess(message, *nic) : -1;
}

std::shared_ptr<InfoRequest> NIC_ReqGetInformation(StWMDev* dev, std::span<const uint8_t> types) {
  NicArea* nic = areaOf(dev, "NIC_ReqGetInformation");
  return nic ? NIC_ReqGetInformation(*nic, types) : nullptr;
}

int NIC_RcvGetInformResult(StWMDev* dev, uint8_t type, std::span<const uint8_t> value) {
  NicArea* nic = areaOf(dev, "NIC_RcvGetInformResult");
  return nic ? NIC_RcvGetInformResult(*nic, type, value) : -1;
}

void NIC_RemoveGetInfoList(StWMDev* dev, const std::shared_ptr<InfoRequest>& request) {
  if (NicArea* nic = areaOf(dev, "NIC_RemoveGetInfoList")) NIC_RemoveGetInfoList(*nic, request);
}

void NIC_WakeAllGetInformResultWating(StWMDev* dev) {
  if (NicArea* nic = areaOf(dev, "NIC_WakeAllGetInformResultWating")) {
    NIC_WakeAllGetInformResultWating(*nic);
  }
}

void NIC_Final(StWMDev* dev) {
  if (NicArea* nic = areaOf(dev, "NIC_Final")) NIC_Final(*nic);
}

int NIC_WriteHCI(StWMDev* dev, std::span<const uint8_t> message) {
  NicArea* nic = areaOf(dev, "NIC_WriteHCI");
  return nic ? NIC_WriteHCI(*nic, message) : -1;
}

int NIC_WriteUARTMessage(StWMDev* dev, std::span<const uint8_t> text) {
  NicArea* nic = areaOf(dev, "NIC_WriteUARTMessage");
  return nic ? NIC_WriteUARTMessage(*nic, text) : -1;
}

int NIC_AuthModeChange(StWMDev* dev, int use_pkm) {
  NicArea* nic = areaOf(dev, "NIC_AuthModeChange");
  return nic ? NIC_AuthModeChange(*nic, use_pkm) : -1;
}

int NIC_ClearHCIQueue(StWMDev* dev) {
  NicArea* nic = areaOf(dev, "NIC_ClearHCIQueue");
  return nic ? NIC_ClearHCIQueue(*nic) : -1;
}

int NIC_ClearNetworkList(StWMDev* dev) {
  NicArea* nic = areaOf(dev, "NIC_ClearNetworkList");
  return nic ? NIC_ClearNetworkList(*nic) : -1;
}

int NIC_SetScanCancel(StWMDev* dev) {
  NicArea* nic = areaOf(dev, "NIC_SetScanCancel");
  return nic ? NIC_SetScanCancel(*nic) : -1;
}

int NIC_SetArmCapability(StWMDev* dev, uint32_t capability) {
  NicArea* nic = areaOf(dev, "NIC_SetArmCapability");
  return nic ? NIC_SetArmCapability(*nic, capability) : -1;
}

int NIC_SetEAPInit(StWMDev* dev, uint8_t type, uint32_t value) {
  NicArea* nic = areaOf(dev, "NIC_SetEAPInit");
  return nic ? NIC_SetEAPInit(*nic, type, value) : -1;
}

}  // namespace wmx::svc
