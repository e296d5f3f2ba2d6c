/*
 * Holds a compile-time catalogue of every message identifier, with its direction, fixed-field
 * layout and data-length bounds. The rows are sorted by identifier so that findMessage() can
 * binary-search them. fixedLength() gives the bytes a layout's fixed fields take, and minLength()
 * adds a row's minimum data to that. decodeHead() reads the big-endian 4-byte head, and
 * resultCodeName() maps result codes to log text. Nothing here is mutable, so the lookups need no
 * ordering between calls.
 */
#include "protocol/ipc/ipc_message.h"

#include <algorithm>
#include <array>

namespace wmx::protocol::ipc {
namespace {

// The kRequest fixed fields (3 bytes) are subtracted so that fixed fields plus data never pass the
// largest length field: 8198 - 3 = 8195. kServiceCheck rows use kReqAny + 2 (1 + 8197) and
// kSetUseDebugLog rows use kReqAny + 1 (2 + 8196) to reach the same 8198.
constexpr size_t kReqAny = kMaxToServiceLength - 3;
// Subtracts the kIndication fixed fields (2 bytes): 16388 - 2 = 16386. kDataAnswer rows take
// kCliAny - 1 so that their 3 fixed bytes also total 16388.
constexpr size_t kCliAny = kMaxToClientLength - 2;

// Request rows are always kToService with no multiple-of rule, and their layout defaults to
// kRequest.
constexpr MessageInfo req(uint16_t id, std::string_view name, size_t min, size_t max,
                          Layout layout = Layout::kRequest) {
  return {id, name, Direction::kToService, layout, min, max, 0};
}

// A multiple of 0 turns the multiple-of check off. Device list (259) and wide scan result (134)
// are the only rows that set one.
constexpr MessageInfo cli(uint16_t id, std::string_view name, Layout layout, size_t min, size_t max,
                          size_t multiple = 0) {
  return {id, name, Direction::kToClient, layout, min, max, multiple};
}

// Rows must stay in strictly ascending identifier order regardless of direction, so a new row goes
// where its id falls. For example, service check 0x8517 sits between notification 0x8516 and power
// mode change 0x851A. The static_assert below rejects a misplaced row at compile time.
constexpr std::array kCatalogue = {
    req(IPC_REQ_DEVICE_OPEN, "device open", 0, kReqAny),
    req(IPC_REQ_DEVICE_CLOSE, "device close", 0, kReqAny),
    req(IPC_REQ_POWER_ON, "power on", 0, kReqAny),
    req(IPC_REQ_POWER_OFF, "power off", 0, kReqAny),
    req(IPC_REQ_RESET, "reset", 0, kReqAny),
    req(IPC_REQ_SET_INFORMATION, "set information", 0, kReqAny),
    req(IPC_REQ_GET_INFORMATION, "get information", 0, kReqAny),
    req(IPC_REQ_NULL, "null request", 0, kReqAny),
    req(IPC_REQ_WRITE_HCI, "write HCI", 0, kMaxWriteHciPacket, Layout::kWriteHci),
    req(IPC_REQ_REFRESH_CONFIG, "refresh configuration", 0, kReqAny),
    req(IPC_REQ_EXT_CMD, "extension command", 1, kReqAny),
    req(IPC_REQ_SET_ARM_CAPABILITY, "set ARM capability", 4, 4),
    req(IPC_REQ_EAP_CTRL, "EAP control", 3, kReqAny),
    req(IPC_REQ_CONNECT_UICC_READER, "connect UICC reader", 0, kReqAny),
    req(IPC_REQ_DISCONNECT_UICC_READER, "disconnect UICC reader", 0, kReqAny),
    req(IPC_REQ_SET_DSX_REQUEST, "DSx request", 0, kReqAny),
    req(IPC_REQ_IS_ACTIVATED_PROFILE, "is profile activated", 4, 4),
    req(IPC_REQ_GET_CONFIG_INFO, "get configuration", 0, kReqAny),
    req(IPC_REQ_SET_CONFIG_INFO, "set configuration", 0, kReqAny),
    req(IPC_REQ_CONNECT, "connect", 260, 260),
    req(IPC_REQ_DISCONNECT, "disconnect", 0, kReqAny),
    req(IPC_REQ_SCAN, "scan", 1, 1),
    req(IPC_REQ_SCAN_CANCEL, "scan cancel", 0, kReqAny),
    req(IPC_REQ_RESET_TO_DEFAULT_XML, "reset to default XML", 0, kReqAny),
    req(IPC_REQ_GET_STORED_IMAGE, "get stored image", 0, kReqAny),
    req(IPC_REQ_SET_STORED_TREE, "set stored tree", 0, kReqAny),
    cli(IPC_RSP_GET_INFORMATION, "get-information answer", Layout::kDataAnswer, 0, kCliAny - 1),
    cli(IPC_IND_DEVICE_STATUS, "device status", Layout::kIndication, 2, 2),
    cli(IPC_IND_DEVICE_LIST, "device list", Layout::kDeviceList, 0, kMaxToClientLength, 259),
    cli(IPC_IND_POWER_STATE, "power state", Layout::kIndication, 1, 1),
    cli(IPC_IND_DEVICE_FSM, "device machine states", Layout::kIndication, 2, 2),
    cli(IPC_REQ_ACK, "result", Layout::kResult, 0, 0),
    cli(IPC_IND_DEVICE_INSERT_REMOVE, "device insert/remove", Layout::kInsertRemove, 0, 0),
    cli(IPC_IND_HCI, "modem packet", Layout::kIndication, 0, kMaxIndHciPacket),
    cli(IPC_IND_UICC_STATUS, "UICC status", Layout::kIndication, 2, 2),
    cli(IPC_IND_UICC_EAP, "UICC EAP", Layout::kIndication, 1, kCliAny),
    cli(IPC_IND_PROVISIONING_STATE, "provisioning status", Layout::kIndication, 2, 2),
    cli(IPC_IND_NOTI, "notification", Layout::kIndication, 2, kCliAny),
    req(IPC_REQ_SERVICE_CHECK, "service ready check", 0, kReqAny + 2, Layout::kServiceCheck),
    req(IPC_REQ_SET_USE_DEBUG_LOG, "set use-debug-log", 0, kReqAny + 1, Layout::kSetUseDebugLog),
    cli(IPC_IND_POWER_MODE_CHANGE, "power mode change", Layout::kIndication, 1, 1),
    cli(IPC_IND_ARM_CAPABILITY_RESULT, "ARM capability result", Layout::kIndication, 4, 4),
    cli(IPC_RSP_EAP_CTRL, "EAP control answer", Layout::kDataAnswer, 0, kCliAny - 1),
    cli(IPC_IND_DSX_COMPLETE, "DSx complete", Layout::kIndication, 0, kCliAny),
    cli(IPC_RSP_IS_ACTIVATED_PROFILE, "activated-profile answer", Layout::kDataAnswer, 1, 1),
    cli(IPC_IND_RUN_FW_UPDATE, "run firmware update", Layout::kIndication, 0, kCliAny),
    cli(IPC_IND_DMC_SESSION_INF, "OMA-DM connection information", Layout::kIndication, 0, kCliAny),
    cli(IPC_IND_DMC_READY, "OMA-DM client ready", Layout::kIndication, 0, kCliAny),
    cli(IPC_IND_DMC_START_DRMD, "OMA-DM DRMD start", Layout::kIndication, 2, kCliAny),
    cli(IPC_IND_DMC_SET_DRMD_NODE_DATA, "OMA-DM DRMD set node data", Layout::kIndication, 0,
        kCliAny),
    cli(IPC_IND_DMC_GET_DRMD_NODE_DATA, "OMA-DM DRMD get node data", Layout::kIndication, 0,
        kCliAny),
    cli(IPC_IND_DMC_SET_FW_DL_PROGRESS, "firmware download progress", Layout::kIndication, 0,
        kCliAny),
    cli(IPC_RSP_GET_CONFIG_INFO, "configuration answer", Layout::kDataAnswer, 0, kCliAny - 1),
    cli(IPC_IND_CONNECT_RESULT, "connect result", Layout::kIndication, 1, 1),
    cli(IPC_IND_DISCONNECT_RESULT, "disconnect result", Layout::kIndication, 1, 1),
    cli(IPC_IND_SCAN_RESULT, "wide scan result", Layout::kIndication, 0, kCliAny, 134),
    cli(IPC_IND_RESERVED_8606, "reserved 0x8606", Layout::kIndication, 0, kCliAny),
    cli(IPC_IND_RESERVED_8607, "reserved 0x8607", Layout::kIndication, 0, kCliAny),
    cli(IPC_IND_SCAN_MODE_CHANGE, "scan mode change", Layout::kIndication, 1, 1),
    cli(IPC_RSP_STORED_IMAGE, "stored image piece", Layout::kDataAnswer, 10, kCliAny - 1),
};

constexpr bool sortedById() {
  for (size_t i = 1; i < kCatalogue.size(); ++i) {
    // Using >= rather than > also rejects a duplicate identifier, so each id maps to at most one
    // row.
    if (kCatalogue[i - 1].id >= kCatalogue[i].id) return false;
  }
  return true;
}
static_assert(sortedById(), "the catalogue is searched by binary search");

}  // namespace

// Add a case here for any new Layout, matching the field list in the enum's comments.
size_t fixedLength(Layout layout) {
  switch (layout) {
    case Layout::kRequest:
    case Layout::kDataAnswer:
      return 3;
    case Layout::kWriteHci:
    case Layout::kIndication:
    case Layout::kSetUseDebugLog:
      return 2;
    case Layout::kServiceCheck:
    case Layout::kInsertRemove:
      return 1;
    case Layout::kResult:
      return 5;
    case Layout::kDeviceList:
      return 0;
  }
  // Reached only for a value outside the listed enumerators, which is then treated as having no
  // fixed fields.
  return 0;
}

const MessageInfo* findMessage(uint16_t id) {
  // lower_bound needs the catalogue order checked above. It lands on the first row whose id is not
  // below `id`, so the equality test that follows tells a hit from a gap.
  auto it = std::lower_bound(kCatalogue.begin(), kCatalogue.end(), id,
                             [](const MessageInfo& m, uint16_t v) { return m.id < v; });
  // The pointer refers to the static catalogue and stays valid for the whole program.
  return it != kCatalogue.end() && it->id == id ? &*it : nullptr;
}

std::span<const MessageInfo> allMessages() { return kCatalogue; }

// Example: connect is 3 + 260 = 263, and a result (kResult, no data) is 5 + 0 = 5.
size_t minLength(const MessageInfo& info) { return fixedLength(info.layout) + info.min_data; }

std::optional<Head> decodeHead(std::span<const uint8_t> bytes) {
  if (bytes.size() < kHeadSize) return std::nullopt;
  // Both fields are big-endian, so 05 00 00 03 gives id 0x0500 and length 3. Bytes past the fourth
  // are ignored, and the length is not checked here.
  return Head{static_cast<uint16_t>(bytes[0] << 8 | bytes[1]),
              static_cast<uint16_t>(bytes[2] << 8 | bytes[3])};
}

// Codes with no case here, such as 9 or 18 to 23, fall to the default and return "unknown".
std::string_view resultCodeName(uint16_t code) {
  switch (code) {
    case IPC_RESULT_SUCCESS:
      return "success";
    case IPC_RESULT_DEVICE_OPEN_FAIL:
      return "device open failed";
    case IPC_RESULT_DEVICE_CLOSE_FAIL:
      return "device close failed";
    case IPC_RESULT_POWER_ON_FAIL:
      return "power on failed";
    case IPC_RESULT_POWER_OFF_FAIL:
      return "power off failed";
    case IPC_RESULT_CONNECT_FAIL:
      return "connect failed";
    case IPC_RESULT_DISCONNECT_FAIL:
      return "disconnect failed";
    case IPC_RESULT_SCAN_FAIL:
      return "scan failed";
    case IPC_RESULT_INFORMATION_FAIL:
      return "get or set information failed";
    case IPC_RESULT_UICC_FAIL:
      return "UICC operation failed";
    case IPC_RESULT_UICC_REFUSED:
      return "UICC operation refused by the card";
    case IPC_RESULT_REFRESH_CONFIG_FAIL:
      return "configuration refresh failed";
    case IPC_RESULT_EXT_CMD_FAIL:
      return "extension command failed";
    case IPC_RESULT_SCAN_CANCEL_FAIL:
      return "scan cancel failed";
    case IPC_RESULT_ARM_DSX_FAIL:
      return "ARM capability or DSx request failed";
    case IPC_RESULT_ACTIVATED_PROFILE_FAIL:
      return "activated-profile query failed";
    case IPC_RESULT_DMC_TREE_FAIL:
      return "OMA-DM tree not readable";
    case IPC_RESULT_RESET_DEFAULT_XML_FAIL:
      return "reset to the default tree failed";
    case IPC_RESULT_CONFIG_NOT_OPENED:
      return "configuration: device not opened";
    case IPC_RESULT_STORED_IMAGE_FAIL:
      return "stored image transfer failed";
    default:
      return "unknown";
  }
}

}  // namespace wmx::protocol::ipc
