#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "protocol/ipc/ipc_codec.h"
#include "protocol/ipc/ipc_items.h"
#include "protocol/ipc/ipc_message.h"
#include "service/core/fsm_core.h"
#include "service/core/trace.h"
#include "service/core/wmdev.h"
#include "service/ipc/ipc_handlers.h"
#include "service/ipc/ipc_internal.h"
#include "service/ipc/ipc_ops.h"
#include "service/ipc/ipc_server.h"

namespace wmx::svc {

namespace ipc = protocol::ipc;

#define IPC_TRACE(...) SVC_TraceMask(TRACE_MODULE_IPC, kTraceLevel, __VA_ARGS__)

namespace {

constexpr uint16_t kOk = ipc::IPC_RESULT_SUCCESS;
constexpr uint16_t kMalformed = ipc::IPC_RESULT_INFORMATION_FAIL;
// Longest PIN a UICC PIN command carries.
constexpr size_t kMaxPin = 8;
// Longest reader name or NAI decoration kept (a 256-byte field with its terminator).
constexpr size_t kMaxUiccText = 255;
// OMA-DM node URI and value fields (with their terminators).
constexpr size_t kDmcUriField = 256;
constexpr size_t kDmcValueField = 128;
// The get-information answer, whole message, is built in a buffer of this size.
constexpr size_t kGetInfoBuffer = 16384;

bool badSize(const char* text, size_t got, size_t want) {
  IPC_TRACE(text, static_cast<int>(got), static_cast<int>(want));
  return true;
}

// A text item's value up to its first NUL, or std::nullopt when it is too long to be kept.
std::optional<std::string> itemText(std::span<const uint8_t> value) {
  size_t length = std::find(value.begin(), value.end(), 0) - value.begin();
  if (length > kMaxUiccText) return std::nullopt;
  return std::string(value.begin(), value.begin() + length);
}

// Copies `text` into a fixed field, cut so that the field stays terminated.
template <size_t N>
void copyField(char (&field)[N], const std::string& text) {
  size_t n = std::min(text.size(), N - 1);
  std::memcpy(field, text.data(), n);
  std::memset(field + n, 0, N - n);
}

uint16_t IPC_ReqSetRunningMode(const IpcOps& ops, StWMDev& device, std::span<const uint8_t> value) {
  if (value.size() != 1 &&
      badSize("[IPC_ReqSetRunningMode]Invalid size: [%d/%d] \n", value.size(), 1)) {
    return kMalformed;
  }
  if (value[0] > 1) {
    IPC_TRACE("[IPC_ReqSetRunningMode]Invalid value [%d] \n", value[0]);
    return kMalformed;
  }
  const uint8_t message[] = {0x00, 0x01, 0x00, 0x03, 0xB1, 0x01, value[0]};
  auto& write = ops.writeHci;
  if (!write || write(device, message) < 0) {
    IPC_TRACE("[IPC_ReqSetRunningMode]: failed NIC_WriteHCI \n");
    return kOk;
  }
  device.runningMode = value[0];
  IPC_TRACE("[IPC_ReqSetRunningMode] Device[%x] running mode is changed to %d \n",
            device.deviceHandle(), value[0]);
  return kOk;
}

uint16_t IPC_ReqSetScanInterval(const IpcOps& ops, StWMDev& device,
                                std::span<const uint8_t> value) {
  auto interval = ipc::decodeBe32(value);
  if (!interval && badSize("[IPC_ReqSetScanInterval]Invalid size: [%d/%d] \n", value.size(), 4)) {
    return kMalformed;
  }
  auto& set = ops.setScanInterval;
  if (!set || set(device, *interval) < 0) {
    IPC_TRACE("[IPC_ReqSetScanInterval] NIC_SetScanInterval fail \n");
    return kOk;
  }
  IPC_TRACE("[IPC_ReqSetScanInterval]%x device scaninterval is changed to %d \n",
            device.deviceHandle(), static_cast<int>(*interval));
  return kOk;
}

uint16_t IPC_ReqSetSelectProfile(const IpcOps& ops, StWMDev& device,
                                 std::span<const uint8_t> value) {
  if (value.size() != 4 &&
      badSize("[IPC_ReqSetSelectProfile]Invalid size: [%d/%d] \n", value.size(), 4)) {
    return kMalformed;
  }
  int index = value[3];
  int count = ops.subscriptionCount ? ops.subscriptionCount(device) : 0;
  std::optional<uint32_t> nsp_id;
  if (index != 0 && index <= 128 && index - 1 < count && ops.subscriptionNspId) {
    nsp_id = ops.subscriptionNspId(device, index - 1);
  }
  if (index > 128 || (index != 0 && !nsp_id)) {
    IPC_TRACE("[IPC_ReqSetSelectProfile]Invalid profile idx[%d] NumberofSubscriptions[%d] \n",
              index, count);
    return kMalformed;
  }
  device.nSelSubscription = index - 1;
  if (index == 0) {
    device.selectFlag = 0;
  } else {
    device.selectFlag = 1;
    device.selectedNspId = *nsp_id;
    uint32_t use_omadm = ops.useOmadm && ops.useOmadm(device) ? 1 : 0;
    if (use_omadm && ops.selectProfileRefresh) {
      ops.selectProfileRefresh(device);
    } else {
      IPC_TRACE("[IPC_ReqSetSelectProfile]nUseOMADM[%d], DMC is not ready[%d] \n",
                static_cast<int>(use_omadm), ops.selectProfileRefresh ? 1 : 0);
    }
  }
  IPC_TRACE("[IPC_ReqSetSelectProfile]%x device select subscription num is changed to %d \n",
            device.deviceHandle(), index);
  return kOk;
}

uint16_t IPC_ReqSetUICCCmd(const IpcOps& ops, StWMDev& device, uint8_t type,
                           std::span<const uint8_t> value) {
  int kind;
  if (type == ipc::IPC_SET_UICC_PIN_ENABLE) {
    // Selector byte, then the PIN.
    if (value.empty() || value.size() - 1 > kMaxPin) {
      IPC_TRACE("[IPC_ReqSetUICCCmd] Invalid size[%d] \n", static_cast<int>(value.size()));
      return kMalformed;
    }
    kind = value[0] != 0 ? 1 : 0;
  } else {
    if (value.empty()) {
      IPC_TRACE("[IPC_ReqSetUICCCmd] Invalid size[%d] \n", 0);
      return kMalformed;
    }
    kind = type - ipc::IPC_SET_UICC_PIN_ENABLE + 1;  // 25 -> 2, 26 -> 3, 27 -> 4
  }
  auto& command = ops.uiccCommand;
  if (!command) return ipc::IPC_RESULT_UICC_FAIL;
  std::lock_guard guard(device.uiccMutex);
  return static_cast<uint16_t>(command(device, kind, value));
}

uint16_t IPC_ReqSetScanMode(const IpcOps& ops, StWMDev& device, std::span<const uint8_t> value) {
  if (value.size() != 1 &&
      badSize("[IPC_ReqSetScanMode] Invalid size[%d/%d] \n", value.size(), 1)) {
    return kMalformed;
  }
  auto& set = ops.setScanMode;
  if (!set || set(device, value[0]) < 0) IPC_TRACE("[IPC_ReqSetScanMode] NIC_SetScanMode fail \n");
  return kOk;
}

uint16_t IPC_ReqSetCR801Connect(const IpcOps&, StWMDev& device, std::span<const uint8_t> value) {
  if (value.size() != 1 &&
      badSize("[IPC_ReqSetCR801Connect] Invalid size[%d/%d] \n", value.size(), 1)) {
    return kMalformed;
  }
  int previous = device.cr801ConnectMode.exchange(value[0]);
  IPC_TRACE("[IPC_ReqSetCR801Connect]nCR801Connect mode is changed %d to %d \n", previous,
            value[0]);
  return kOk;
}

uint16_t IPC_ReqSetUICCText(const IpcOps& ops, StWMDev& device, uint8_t type,
                            std::span<const uint8_t> value) {
  auto text = itemText(value);
  const char* failure = type == ipc::IPC_SET_UICC_READER
                            ? "[IPC]IPC_ReqSetUICCReader: Set UICC Reader string malloc fail\n"
                            : "[IPC]IPC_ReqSetUICCNAIDecoration: Set UICC Reader string malloc "
                              "fail\n";
  if (!text) {
    IPC_TRACE("%s", failure);
    return kMalformed;
  }
  std::optional<std::string> kept;
  if (!text->empty()) kept = *text;
  auto& set = type == ipc::IPC_SET_UICC_READER ? ops.setUiccReader : ops.setUiccNaiDecoration;
  if (!set) {
    IPC_TRACE("%s", failure);
    return kOk;
  }
  std::lock_guard guard(device.uiccMutex);
  set(device, kept);
  return kOk;
}

uint16_t IPC_DMCSetNodeValue(const IpcOps& ops, StWMDev& device, std::span<const uint8_t> value) {
  if (value.size() < 5 && badSize("[IPC_DMCSetNodeValue] Invalid size[%d/%d]\n", value.size(), 4)) {
    return kMalformed;
  }
  auto node = ipc::decodeDmcNodeValue(value);
  if (!node || node->uri.size() >= kDmcUriField || node->value.size() >= kDmcValueField ||
      node->uri.find('\0') != std::string::npos || node->value.find('\0') != std::string::npos) {
    IPC_TRACE("[IPC_DMCSetNodeValue] Invalid size[%d/%d]\n", static_cast<int>(value.size()), 4);
    return kMalformed;
  }
  // The value may be a credential: only its length is traced.
  std::string shown = "<" + std::to_string(node->value.size()) + " bytes>";
  IPC_TRACE("[IPC_DMCSetNodeValue] szURI[%s], szVal[%s]\n", node->uri.c_str(), shown.c_str());
  auto& set = ops.dmcSetNodeValue;
  int result = set ? set(device, node->uri, node->value) : -1;
  if (result == ipc::IPC_RESULT_DMC_TREE_FAIL) return ipc::IPC_RESULT_DMC_TREE_FAIL;
  if (result < 0) IPC_TRACE("[IPC_DMCSetNodeValue] DMCSetNodeValue fail\n");
  return kOk;
}

uint16_t IPC_ReqSetBaseBoardInfo(const IpcOps& ops, StWMDev& device,
                                 std::span<const uint8_t> value) {
  auto info = ipc::decodeBaseBoardInfo(value);
  if ((value.size() != ipc::kBaseBoardInfoSize || !info) &&
      badSize("[IPC_ReqSetBaseBoardInfo]Invalid size: [%d/%d] \n", value.size(),
              ipc::kBaseBoardInfoSize)) {
    return kMalformed;
  }
  copyField(device.baseboardManufacturer, info->manufacturer);
  copyField(device.baseboardModel, info->device_id);
  IPC_TRACE("[IPC_ReqSetBaseBoardInfo]BaseBoard Man[%s] DevID[%s] \n", device.baseboardManufacturer,
            device.baseboardModel);
  auto& set = ops.odmSetNodeValue;
  static const char* const kUris[] = {"./WiMAX/TerminalEquipment/Man",
                                      "./WiMAX/TerminalEquipment/Mod"};
  const std::string values[] = {device.baseboardManufacturer, device.baseboardModel};
  for (int i = 0; i < 2; ++i) {
    int result = set ? set(device, kUris[i], values[i]) : -1;
    if (result < 0) {
      IPC_TRACE("[IPC_ReqSetBaseBoardInfo]ODM_SetNodeValue fail[%d] URI[%s/%s]\n", result, kUris[i],
                values[i].c_str());
      break;
    }
  }
  return kOk;
}

uint16_t setItem(const IpcOps& ops, StWMDev& device, const ipc::Item& item) {
  std::span<const uint8_t> value = item.value;
  switch (item.type) {
    case ipc::IPC_SET_DEBUG_LEVEL:
      return kOk;
    case ipc::IPC_SET_RUNNING_MODE:
      return IPC_ReqSetRunningMode(ops, device, value);
    case ipc::IPC_SET_SCAN_INTERVAL:
      return IPC_ReqSetScanInterval(ops, device, value);
    case ipc::IPC_SET_SELECT_PROFILE:
      return IPC_ReqSetSelectProfile(ops, device, value);
    case ipc::IPC_SET_UICC_PIN_ENABLE:
    case ipc::IPC_SET_UICC_PIN_CHANGE:
    case ipc::IPC_SET_UICC_PIN_VERIFY:
    case ipc::IPC_SET_UICC_PUK:
      return IPC_ReqSetUICCCmd(ops, device, item.type, value);
    case ipc::IPC_SET_SCAN_MODE:
      return IPC_ReqSetScanMode(ops, device, value);
    case ipc::IPC_SET_CR801_CONNECT:
      return IPC_ReqSetCR801Connect(ops, device, value);
    case ipc::IPC_SET_UICC_READER:
    case ipc::IPC_SET_UICC_NAI_DECORATION:
      return IPC_ReqSetUICCText(ops, device, item.type, value);
    case ipc::IPC_SET_DMC_NODE_VALUE:
      return IPC_DMCSetNodeValue(ops, device, value);
    case ipc::IPC_SET_BASEBOARD_INFO:
      return IPC_ReqSetBaseBoardInfo(ops, device, value);
    default:
      // 45 to 50 (client-side OMA-DM triggers) and any other number.
      IPC_TRACE("[IPC]IPC_ReqSetInformation: Not implemented type [%x] \n", item.type);
      return kOk;
  }
}

// ---- Get-information items --------------------------------------------------------------------

// Device status value of a Main state; -1 for a number outside the Main machine.
int statusOfMain(int32_t state) {
  switch (state) {
    case M_INIT:
      return 0;
    case M_OPEN_HW_OFF:
      return 1;
    case M_OPEN_OFF:
      return 3;
    case M_OPEN_ON:
      return 4;
    case M_CONNECTING:
      return 6;
    case M_CONNECTED:
      return 7;
    default:
      return -1;
  }
}

int progressOfConn(int32_t state) {
  switch (state) {
    case C_SBC:
      return 1;
    case C_AUTH:
      return 3;
    case C_REG:
    case C_DSX:
      return 5;
    case C_ASSOCCOMPLETE:
    case C_CONNCOMPLETE:
      return 7;
    default:
      return 0;
  }
}

// The size rule of an item from the layers below: an exact length, a multiple of an entry, or
// any length (0, 0).
struct ItemRule {
  uint8_t type;
  size_t exact;
  size_t multiple_of;
  const char* failure;
};

constexpr ItemRule kRules[] = {
    {ipc::IPC_INFORM_NETWORK_LIST, 0, ipc::kVisibleNetworkEntrySize,
     "[IPC]IPC_ReqGetInformation: NIC_GetDeviceInformation fail \n"},
    {ipc::IPC_INFORM_SUBSCRIPTION_LIST, 0, ipc::kSubscriptionEntrySize,
     "[IPC]IPC_ReqGetInformation: NIC_GetDeviceInformation fail \n"},
    {ipc::IPC_INFORM_LINK_STATUS, ipc::kLinkStatusSize, 0,
     "[IPC]IPC_ReqGetInformation: NIC_GetLinkStatus fail \n"},
    {ipc::IPC_INFORM_DEVICE_INFORM, 102, 0,
     "[IPC]IPC_ReqGetInformation: NIC_GetDeviceInformation fail \n"},
    {ipc::IPC_INFORM_CONNECTED_NSP_INFORM, ipc::kConnectedNspInfoSize, 0,
     "[IPC]IPC_ReqGetInformation: NIC_GetDeviceInformation fail \n"},
    {ipc::IPC_INFORM_STATISTICS, ipc::kStatisticsSize, 0,
     "[IPC]IPC_ReqGetInformation: NIC_GetStatistics fail \n"},
    {ipc::IPC_INFORM_UICC_SUBSCRIBER_ID, 0, 0, "[IPC]IPC_ReqGetInformation: UICC fail \n"},
    {ipc::IPC_INFORM_UICC_STATUS, 2, 0, "[IPC]IPC_ReqGetInformation: UICC fail \n"},
    {ipc::IPC_INFORM_UICC_REMAINING_TRIES, 2, 0, "[IPC]IPC_ReqGetInformation: UICC fail \n"},
    {ipc::IPC_INFORM_RF_INFORM, 45, 0, "[IPC]IPC_ReqGetInformation: NIC_GetRFInform fail \n"},
    {ipc::IPC_INFORM_ROAMING_PARTNERS, 0, ipc::kRoamingEntrySize,
     "[IPC]IPC_ReqGetInformation: NIC_GetDeviceInformation fail \n"},
    {ipc::IPC_INFORM_BOOTLOADER_VERSION, 4, 0,
     "[IPC]IPC_ReqGetInformation: NIC_GetEtcInformation fail \n"},
    {ipc::IPC_INFORM_DMC_TREE_VERSION, 4, 0,
     "[IPC]IPC_ReqGetInformation: NIC_GetEtcInformation fail \n"},
    {ipc::IPC_INFORM_PULL_SERVER_ADDRESS, 0, 0,
     "[IPC]IPC_ReqGetInformation: NIC_GetEtcInformation fail \n"},
    {ipc::IPC_INFORM_PULL_SERVER_PORT, 0, 0,
     "[IPC]IPC_ReqGetInformation: NIC_GetEtcInformation fail \n"},
    {ipc::IPC_INFORM_FW_VERSION, 4, 0, "[IPC]IPC_ReqGetInformation: NIC_GetFwVersion fail \n"},
    {ipc::IPC_INFORM_BS_VENDOR, 1, 0, "[IPC]IPC_ReqGetInformation: NIC_GetBSVendor fail \n"},
    {ipc::IPC_INFORM_UICC_READER_LIST, 0, 0,
     "[IPC]IPC_ReqGetInformation: uicc_get_reader_list fail \n"},
    {ipc::IPC_INFORM_UICC_ID, 10, 0, "[IPC]IPC_ReqGetInformation: UICC fail \n"},
    {ipc::IPC_INFORM_IP_ADDRESS, ipc::kIpAddressInformSize, 0,
     "[IPC]IPC_ReqGetInformation: NIC_GetDHCPInform fail \n"},
    {ipc::IPC_INFORM_DNS, 0, 0, "[IPC]IPC_ReqGetInformation: NIC_GetDNSInform fail \n"},
};

const ItemRule* ruleOf(uint8_t type) {
  for (const ItemRule& rule : kRules) {
    if (rule.type == type) return &rule;
  }
  return nullptr;
}

bool notImplemented(uint8_t type) {
  return type == 2 || type == 3 || type == 5 || type == 11 || (type >= 13 && type <= 16);
}

enum class ItemOutcome { kAdded, kSkipped, kFailed };

// Produces the data of one item into `data`.
ItemOutcome produceItem(const IpcOps& ops, StWMDev* device, uint8_t type, StContext* context,
                        std::vector<uint8_t>* data) {
  if (type == ipc::IPC_INFORM_DEVICE_LIST) {
    *data = IPC_BuildDeviceList(context);
    return ItemOutcome::kAdded;
  }
  if (notImplemented(type)) {
    IPC_TRACE("[IPC]IPC_ReqGetInformation: Not implemented type [%x] \n", type);
    return ItemOutcome::kSkipped;
  }
  const ItemRule* rule = ruleOf(type);
  bool own_item = type == ipc::IPC_INFORM_DEVICE_STATUS || type == ipc::IPC_INFORM_FSM_STATE ||
                  type == ipc::IPC_INFORM_SCAN_MODE;
  if (rule == nullptr && !own_item) {
    IPC_TRACE("[IPC]IPC_ReqGetInformation: Unknown type [%x] \n", type);
    return ItemOutcome::kSkipped;
  }
  if (device == nullptr) {
    IPC_TRACE("[IPC]IPC_ReqGetInformation: client context is null \n");
    return ItemOutcome::kFailed;
  }
  int32_t main = mainState(*device);
  int32_t conn = device->fsm(FsmMachine::kConn).curState.load();
  switch (type) {
    case ipc::IPC_INFORM_DEVICE_STATUS: {
      int status = statusOfMain(main);
      if (status < 0) {
        IPC_TRACE("[IPC]IPC_ReqGetInformation: Invalid main state [%d]\n", main);
        return ItemOutcome::kFailed;
      }
      int progress = 0;
      if (main == M_CONNECTING) {
        if (conn < C_INIT || conn > C_CONNCOMPLETE) {
          IPC_TRACE("[IPC]IPC_ReqGetInformation: Invalid conn state [%d]\n", conn);
          return ItemOutcome::kFailed;
        }
        progress = progressOfConn(conn);
      }
      *data = {static_cast<uint8_t>(status), static_cast<uint8_t>(progress)};
      return ItemOutcome::kAdded;
    }
    case ipc::IPC_INFORM_FSM_STATE:
      *data = {static_cast<uint8_t>(main), static_cast<uint8_t>(conn)};
      return ItemOutcome::kAdded;
    case ipc::IPC_INFORM_SCAN_MODE: {
      int32_t scan = device->fsm(FsmMachine::kScan).curState.load();
      if (scan < S_AUTO || scan > S_WIDE_SCANNING) {
        IPC_TRACE("[IPC]IPC_ReqGetInformation: Unknown scan fsm state[%d] \n", scan);
        return ItemOutcome::kFailed;
      }
      *data = {static_cast<uint8_t>(scan == S_MANUAL || scan == S_WIDE_SCANNING ? 1 : 0)};
      return ItemOutcome::kAdded;
    }
    case ipc::IPC_INFORM_LINK_STATUS:
      if (main != M_CONNECTING && main != M_CONNECTED) {
        IPC_TRACE("[IPC]IPC_ReqGetInformation: IPC_INFORM_LINK_STATUS invalid main state [%d] \n",
                  main);
        return ItemOutcome::kFailed;
      }
      break;
    case ipc::IPC_INFORM_CONNECTED_NSP_INFORM:
      if (main != M_CONNECTED) {
        IPC_TRACE(
            "[IPC]IPC_ReqGetInformation: IPC_INFORM_CONNECTED_NSP_INFORM invalid main state [%d] "
            "\n",
            main);
        return ItemOutcome::kFailed;
      }
      break;
    case ipc::IPC_INFORM_STATISTICS:
      if (main != M_CONNECTED) {
        IPC_TRACE("[IPC]IPC_ReqGetInformation: IPC_INFORM_STATISTICS invalid main state [%d] \n",
                  main);
        return ItemOutcome::kFailed;
      }
      break;
    case ipc::IPC_INFORM_RF_INFORM:
      if (main != M_CONNECTED) {
        IPC_TRACE("[IPC]IPC_ReqGetInformation: IPC_INFORM_RF_INFORM invalid main state [%d] \n",
                  main);
        return ItemOutcome::kFailed;
      }
      break;
    default:
      break;
  }
  auto& produce = ops.infoItem;
  data->clear();
  if (!produce || produce(*device, type, data) < 0) {
    IPC_TRACE("%s", rule->failure);
    return ItemOutcome::kFailed;
  }
  // What the layers below hand over is checked against the item's layout before it is sent.
  if ((rule->exact != 0 && data->size() != rule->exact) ||
      (rule->multiple_of != 0 && data->size() % rule->multiple_of != 0)) {
    IPC_TRACE("%s", rule->failure);
    return ItemOutcome::kFailed;
  }
  return ItemOutcome::kAdded;
}

}  // namespace

void IPC_ReqSetInformation(StClient* client, const ipc::Message& m) {
  OpenedRef ref(client, m.device_handle);
  if (!ref) {
    IPC_TRACE("[IPC]IPC_ReqSetInformation: open context is null\n");
    return (void)IPC_SendResult(kMalformed, client, m.request_id, m.device_handle);
  }
  // The whole run is checked before any item is applied: a cut item fails the request.
  auto items = ipc::decodeItems(m.data);
  if (m.data.empty() || !items) {
    IPC_TRACE("[IPC]IPC_ReqSetInformation: Invalid buffer length [%d] \n",
              static_cast<int>(m.data.size()));
    return (void)IPC_SendResult(kMalformed, client, m.request_id, m.device_handle);
  }
  uint16_t result = kOk;
  for (const ipc::Item& item : *items) {
    uint16_t code = setItem(*client->ops, ref.device(), item);
    if (code != kOk) result = code;  // the last failure wins
  }
  IPC_SendResult(result, client, m.request_id, m.device_handle);
}

void IPC_ReqGetInformation(StClient* client, const ipc::Message& m) {
  std::optional<OpenedRef> ref;
  if (m.device_handle == ipc::IPC_MSG_NONE_DEVICE_HANDLE_VALUE) {
    IPC_TRACE(
        "[IPC_ReqGetInformation]receive device handle is IPC_MSG_NONE_DEVICE_HANDLE_VALUE \n");
  } else {
    ref.emplace(client, m.device_handle);
    if (!*ref) {
      IPC_TRACE("[IPC]IPC_ReqGetInformation: client open wimax device context is null [%d]\n",
                m.device_handle);
      return (void)IPC_SendResult(kMalformed, client, m.request_id, m.device_handle);
    }
  }
  if (m.data.empty()) {
    IPC_TRACE("[IPC]IPC_ReqGetInformation: Invalid buffer length [%d] \n", 0);
    return (void)IPC_SendResult(kMalformed, client, m.request_id, m.device_handle);
  }
  StWMDev* device = ref ? &ref->device() : nullptr;
  std::vector<uint8_t> items;
  const size_t room = kGetInfoBuffer - ipc::kHeadSize - 3;
  for (uint8_t type : m.data) {
    std::vector<uint8_t> data;
    ItemOutcome outcome = produceItem(*client->ops, device, type, client->context, &data);
    if (outcome == ItemOutcome::kSkipped) continue;
    if (outcome == ItemOutcome::kFailed || data.size() > 0xFFFF ||
        items.size() + 3 + data.size() > room) {
      if (outcome == ItemOutcome::kAdded) {
        IPC_TRACE("[IPC]IPC_ReqGetInformation: answer buffer full [%d] \n",
                  static_cast<int>(items.size()));
      }
      return (void)IPC_SendResult(kMalformed, client, m.request_id, m.device_handle);
    }
    items.push_back(type);
    items.push_back(static_cast<uint8_t>(data.size() >> 8));
    items.push_back(static_cast<uint8_t>(data.size()));
    items.insert(items.end(), data.begin(), data.end());
  }
  auto message =
      ipc::encodeDataAnswer(ipc::IPC_RSP_GET_INFORMATION, m.request_id, m.device_handle, items);
  if (!message) return (void)IPC_SendResult(kMalformed, client, m.request_id, m.device_handle);
  IPC_Write(client, *message);
}

}  // namespace wmx::svc
