#include "service/nic/nic_scan_items.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>

#include "protocol/ipc/ipc_items.h"
#include "protocol/ipc/ipc_message.h"
#include "protocol/oid/records.h"
#include "service/core/wmdev.h"
#include "service/nic/nic_scan.h"

namespace wmx::svc {

namespace ipc = protocol::ipc;
namespace oid = protocol::oid;

namespace {

// Copies `length` bytes of `record` from `offset` to the end of `out`.
template <size_t N>
void append(std::vector<uint8_t>* out, const std::array<uint8_t, N>& record, size_t offset,
            size_t length) {
  out->insert(out->end(), record.begin() + offset, record.begin() + offset + length);
}

// The visible networks as 135-byte entries: the wide-scan entries with one more name byte, so
// every name stays terminated.
int networkList(StWMDev& dev, std::vector<uint8_t>* data) {
  if (NIC_RefreshVNList(&dev) < 0) return -1;
  const std::vector<uint8_t> wide = NIC_BuildWideScanResult(&dev);
  for (size_t at = 0; at + kWideScanEntrySize <= wide.size(); at += kWideScanEntrySize) {
    data->insert(data->end(), wide.begin() + at, wide.begin() + at + kWideScanEntrySize);
    data->resize(data->size() + (ipc::kVisibleNetworkEntrySize - kWideScanEntrySize), 0);
  }
  return 0;
}

int deviceInformation(StWMDev& dev, std::vector<uint8_t>* data) {
  DeviceInformationRecord record{};
  if (NIC_GetDeviceInformation(&dev, &record) < 0) return -1;
  std::optional<oid::DeviceInformation> block = oid::decodeDeviceInformation(SVC_DevInform(dev));
  if (!block) return -1;
  for (size_t offset : {0, 32, 64, 96, 128, 160}) append(data, record, offset, 16);
  data->insert(data->end(), block->mac.begin(), block->mac.end());
  return 0;
}

int statistics(StWMDev& dev, std::vector<uint8_t>* data) {
  StatisticsRecord record{};
  if (NIC_GetStatistics(&dev, &record) < 0) return -1;
  // Each group of the answer starts with two of the record's counters, as the driver keeps them.
  constexpr size_t kGroupCounters[4] = {24, 56, 32, 64};
  data->assign(ipc::kStatisticsSize, 0);
  for (size_t group = 0; group < 4; ++group) {
    std::memcpy(data->data() + group * 64, record.data() + kGroupCounters[group], 8);
  }
  return 0;
}

int rfInformation(StWMDev& dev, std::vector<uint8_t>* data) {
  RFInformRecord record{};
  if (NIC_GetRFInform(&dev, &record) < 0) return -1;
  // Byte 39 of the record is padding that clients never see.
  append(data, record, 0, 39);
  append(data, record, 40, kRFInformRecordSize - 40);
  return 0;
}

using Getter = int (*)(StWMDev*, std::span<uint8_t>);

// A getter's fixed-size answer, all of its bytes.
int fixed(StWMDev& dev, Getter get, size_t size, std::vector<uint8_t>* data) {
  data->assign(size, 0);
  return get(&dev, *data) < 0 ? -1 : 0;
}

// A getter's text answer, without its terminator.
int text(StWMDev& dev, Getter get, size_t room, std::vector<uint8_t>* data) {
  std::vector<uint8_t> buffer(room, 0);
  if (get(&dev, buffer) < 0) return -1;
  data->assign(buffer.begin(), std::find(buffer.begin(), buffer.end(), 0));
  return 0;
}

}  // namespace

int NIC_ScanInfoItem(StWMDev& dev, uint8_t type, std::vector<uint8_t>* data) {
  data->clear();
  switch (type) {
    case ipc::IPC_INFORM_NETWORK_LIST:
      return networkList(dev, data);
    case ipc::IPC_INFORM_DEVICE_INFORM:
      return deviceInformation(dev, data);
    case ipc::IPC_INFORM_STATISTICS:
      return statistics(dev, data);
    case ipc::IPC_INFORM_RF_INFORM:
      return rfInformation(dev, data);
    case ipc::IPC_INFORM_BOOTLOADER_VERSION:
      return fixed(dev, NIC_GetBootloaderVersion, 4, data);
    case ipc::IPC_INFORM_DMC_TREE_VERSION:
      return fixed(dev, NIC_GetOMADMTreeVersion, 4, data);
    case ipc::IPC_INFORM_FW_VERSION:
      return fixed(dev, NIC_GetFwVersion, 4, data);
    case ipc::IPC_INFORM_BS_VENDOR:
      return fixed(dev, NIC_GetBSVendor, 1, data);
    case ipc::IPC_INFORM_PULL_SERVER_ADDRESS:
      return text(dev, NIC_GetPullServerAddress, 1024, data);
    case ipc::IPC_INFORM_PULL_SERVER_PORT:
      return text(dev, NIC_GetPullServerPortNum, 8, data);
    default:
      return 1;
  }
}

}  // namespace wmx::svc
