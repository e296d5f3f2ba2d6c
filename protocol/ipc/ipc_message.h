#pragma once

// The vocabulary of the client IPC protocol between the service and the SDK library: message
// identifiers with their direction and layout, result codes, information and setting item types,
// and the 4-byte message head. Everything on this wire is big-endian except the fields documented
// as native (little-endian).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace wmx::protocol::ipc {

// The message head: identifier (2) and the number of bytes that follow the head (2).
inline constexpr size_t kHeadSize = 4;

// Device handle meaning "no device" in requests and answers.
inline constexpr uint16_t IPC_MSG_NONE_DEVICE_HANDLE_VALUE = 0;

// Largest modem control packet a client may write with IPC_REQ_WRITE_HCI.
inline constexpr size_t kMaxWriteHciPacket = 8196;
// Largest modem control packet the service forwards with IPC_IND_HCI.
inline constexpr size_t kMaxIndHciPacket = 16386;
// Largest length field of a message sent to the service: a write-HCI message with the largest
// packet (device handle + packet); every other request is built in an 8192-byte buffer.
inline constexpr size_t kMaxToServiceLength = 2 + kMaxWriteHciPacket;
// Largest length field of a message sent to a client: a modem packet indication with the largest
// packet (device handle + packet).
inline constexpr size_t kMaxToClientLength = 2 + kMaxIndHciPacket;
// Whole-message sizes derived from the above; receive buffers must hold at least this much.
inline constexpr size_t kMaxToServiceMessage = kHeadSize + kMaxToServiceLength;
inline constexpr size_t kMaxToClientMessage = kHeadSize + kMaxToClientLength;

// Requests (client to service).
inline constexpr uint16_t IPC_REQ_DEVICE_OPEN = 0x0500;
inline constexpr uint16_t IPC_REQ_DEVICE_CLOSE = 0x0501;
inline constexpr uint16_t IPC_REQ_POWER_ON = 0x0502;
inline constexpr uint16_t IPC_REQ_POWER_OFF = 0x0503;
inline constexpr uint16_t IPC_REQ_RESET = 0x0504;
inline constexpr uint16_t IPC_REQ_SET_INFORMATION = 0x0505;
inline constexpr uint16_t IPC_REQ_GET_INFORMATION = 0x0506;
inline constexpr uint16_t IPC_REQ_NULL = 0x050B;
inline constexpr uint16_t IPC_REQ_WRITE_HCI = 0x050F;
inline constexpr uint16_t IPC_REQ_REFRESH_CONFIG = 0x0511;
inline constexpr uint16_t IPC_REQ_EXT_CMD = 0x0514;
inline constexpr uint16_t IPC_REQ_SET_ARM_CAPABILITY = 0x051B;
inline constexpr uint16_t IPC_REQ_EAP_CTRL = 0x051D;
inline constexpr uint16_t IPC_REQ_CONNECT_UICC_READER = 0x051F;
inline constexpr uint16_t IPC_REQ_DISCONNECT_UICC_READER = 0x0520;
inline constexpr uint16_t IPC_REQ_SET_DSX_REQUEST = 0x0522;
inline constexpr uint16_t IPC_REQ_IS_ACTIVATED_PROFILE = 0x0524;
inline constexpr uint16_t IPC_REQ_GET_CONFIG_INFO = 0x052D;
inline constexpr uint16_t IPC_REQ_SET_CONFIG_INFO = 0x052F;
inline constexpr uint16_t IPC_REQ_CONNECT = 0x0600;
inline constexpr uint16_t IPC_REQ_DISCONNECT = 0x0601;
inline constexpr uint16_t IPC_REQ_SCAN = 0x0602;
inline constexpr uint16_t IPC_REQ_SCAN_CANCEL = 0x0609;
inline constexpr uint16_t IPC_REQ_RESET_TO_DEFAULT_XML = 0x060A;
// The modem's store: a stored image read (the management tree from the modem, a certificate from
// the store filled at device open), and the management tree written in pieces.
inline constexpr uint16_t IPC_REQ_GET_STORED_IMAGE = 0x060B;
inline constexpr uint16_t IPC_REQ_SET_STORED_TREE = 0x060C;
inline constexpr uint16_t IPC_REQ_SERVICE_CHECK = 0x8517;
inline constexpr uint16_t IPC_REQ_SET_USE_DEBUG_LOG = 0x8519;

// Answers (service to client, carrying the request id).
inline constexpr uint16_t IPC_RSP_GET_INFORMATION = 0x8507;
inline constexpr uint16_t IPC_REQ_ACK = 0x850D;
inline constexpr uint16_t IPC_RSP_EAP_CTRL = 0x851E;
inline constexpr uint16_t IPC_RSP_IS_ACTIVATED_PROFILE = 0x8525;
inline constexpr uint16_t IPC_RSP_GET_CONFIG_INFO = 0x852E;
// One piece of a stored image; the pieces come in order, then the request's result.
inline constexpr uint16_t IPC_RSP_STORED_IMAGE = 0x860B;

// Indications (service to client, unsolicited).
inline constexpr uint16_t IPC_IND_DEVICE_STATUS = 0x8508;
inline constexpr uint16_t IPC_IND_DEVICE_LIST = 0x8509;
inline constexpr uint16_t IPC_IND_POWER_STATE = 0x850A;
inline constexpr uint16_t IPC_IND_DEVICE_FSM = 0x850C;
inline constexpr uint16_t IPC_IND_DEVICE_INSERT_REMOVE = 0x850E;
inline constexpr uint16_t IPC_IND_HCI = 0x8510;
inline constexpr uint16_t IPC_IND_UICC_STATUS = 0x8512;
inline constexpr uint16_t IPC_IND_UICC_EAP = 0x8513;
inline constexpr uint16_t IPC_IND_PROVISIONING_STATE = 0x8515;
inline constexpr uint16_t IPC_IND_NOTI = 0x8516;
inline constexpr uint16_t IPC_IND_POWER_MODE_CHANGE = 0x851A;
inline constexpr uint16_t IPC_IND_ARM_CAPABILITY_RESULT = 0x851C;
inline constexpr uint16_t IPC_IND_DSX_COMPLETE = 0x8523;
inline constexpr uint16_t IPC_IND_RUN_FW_UPDATE = 0x8526;
inline constexpr uint16_t IPC_IND_DMC_SESSION_INF = 0x8527;
inline constexpr uint16_t IPC_IND_DMC_READY = 0x8528;
inline constexpr uint16_t IPC_IND_DMC_START_DRMD = 0x8529;
inline constexpr uint16_t IPC_IND_DMC_SET_DRMD_NODE_DATA = 0x852A;
inline constexpr uint16_t IPC_IND_DMC_GET_DRMD_NODE_DATA = 0x852B;
inline constexpr uint16_t IPC_IND_DMC_SET_FW_DL_PROGRESS = 0x852C;
inline constexpr uint16_t IPC_IND_CONNECT_RESULT = 0x8603;
inline constexpr uint16_t IPC_IND_DISCONNECT_RESULT = 0x8604;
inline constexpr uint16_t IPC_IND_SCAN_RESULT = 0x8605;
inline constexpr uint16_t IPC_IND_RESERVED_8606 = 0x8606;
inline constexpr uint16_t IPC_IND_RESERVED_8607 = 0x8607;
inline constexpr uint16_t IPC_IND_SCAN_MODE_CHANGE = 0x8608;

// Result codes carried by IPC_REQ_ACK.
inline constexpr uint16_t IPC_RESULT_SUCCESS = 0;
inline constexpr uint16_t IPC_RESULT_DEVICE_OPEN_FAIL = 1;
inline constexpr uint16_t IPC_RESULT_DEVICE_CLOSE_FAIL = 2;
inline constexpr uint16_t IPC_RESULT_POWER_ON_FAIL = 3;
inline constexpr uint16_t IPC_RESULT_POWER_OFF_FAIL = 4;
inline constexpr uint16_t IPC_RESULT_CONNECT_FAIL = 5;
inline constexpr uint16_t IPC_RESULT_DISCONNECT_FAIL = 6;
inline constexpr uint16_t IPC_RESULT_SCAN_FAIL = 7;
inline constexpr uint16_t IPC_RESULT_INFORMATION_FAIL = 8;
inline constexpr uint16_t IPC_RESULT_UICC_FAIL = 10;
inline constexpr uint16_t IPC_RESULT_UICC_REFUSED = 11;
inline constexpr uint16_t IPC_RESULT_REFRESH_CONFIG_FAIL = 12;
inline constexpr uint16_t IPC_RESULT_EXT_CMD_FAIL = 13;
inline constexpr uint16_t IPC_RESULT_SCAN_CANCEL_FAIL = 14;
inline constexpr uint16_t IPC_RESULT_ARM_DSX_FAIL = 15;
inline constexpr uint16_t IPC_RESULT_ACTIVATED_PROFILE_FAIL = 16;
inline constexpr uint16_t IPC_RESULT_DMC_TREE_FAIL = 17;
inline constexpr uint16_t IPC_RESULT_RESET_DEFAULT_XML_FAIL = 24;
inline constexpr uint16_t IPC_RESULT_CONFIG_NOT_OPENED = 25;
inline constexpr uint16_t IPC_RESULT_STORED_IMAGE_FAIL = 26;

// Get-information item types (requested in IPC_REQ_GET_INFORMATION, answered in
// IPC_RSP_GET_INFORMATION).
inline constexpr uint8_t IPC_INFORM_DEVICE_LIST = 1;
inline constexpr uint8_t IPC_INFORM_NETWORK_LIST = 4;
inline constexpr uint8_t IPC_INFORM_SUBSCRIPTION_LIST = 6;
inline constexpr uint8_t IPC_INFORM_LINK_STATUS = 7;
inline constexpr uint8_t IPC_INFORM_DEVICE_INFORM = 8;
inline constexpr uint8_t IPC_INFORM_DEVICE_STATUS = 9;
inline constexpr uint8_t IPC_INFORM_CONNECTED_NSP_INFORM = 10;
inline constexpr uint8_t IPC_INFORM_STATISTICS = 12;
inline constexpr uint8_t IPC_INFORM_FSM_STATE = 17;
inline constexpr uint8_t IPC_INFORM_UICC_SUBSCRIBER_ID = 22;
inline constexpr uint8_t IPC_INFORM_UICC_STATUS = 23;
inline constexpr uint8_t IPC_INFORM_UICC_REMAINING_TRIES = 28;
inline constexpr uint8_t IPC_INFORM_RF_INFORM = 29;
inline constexpr uint8_t IPC_INFORM_ROAMING_PARTNERS = 31;
inline constexpr uint8_t IPC_INFORM_SCAN_MODE = 32;
inline constexpr uint8_t IPC_INFORM_BOOTLOADER_VERSION = 33;
inline constexpr uint8_t IPC_INFORM_DMC_TREE_VERSION = 34;
inline constexpr uint8_t IPC_INFORM_PULL_SERVER_ADDRESS = 35;
inline constexpr uint8_t IPC_INFORM_PULL_SERVER_PORT = 36;
inline constexpr uint8_t IPC_INFORM_FW_VERSION = 37;
inline constexpr uint8_t IPC_INFORM_BS_VENDOR = 38;
inline constexpr uint8_t IPC_INFORM_UICC_READER_LIST = 40;
inline constexpr uint8_t IPC_INFORM_UICC_ID = 42;
// The modem interface's IPv4 address, mask, gateway and lease, and its DNS servers and domain.
inline constexpr uint8_t IPC_INFORM_IP_ADDRESS = 52;
inline constexpr uint8_t IPC_INFORM_DNS = 53;

// Set-information item types (in IPC_REQ_SET_INFORMATION).
inline constexpr uint8_t IPC_SET_DEBUG_LEVEL = 18;
inline constexpr uint8_t IPC_SET_RUNNING_MODE = 19;
inline constexpr uint8_t IPC_SET_SCAN_INTERVAL = 20;
inline constexpr uint8_t IPC_SET_SELECT_PROFILE = 21;
inline constexpr uint8_t IPC_SET_UICC_PIN_ENABLE = 24;
inline constexpr uint8_t IPC_SET_UICC_PIN_CHANGE = 25;
inline constexpr uint8_t IPC_SET_UICC_PIN_VERIFY = 26;
inline constexpr uint8_t IPC_SET_UICC_PUK = 27;
inline constexpr uint8_t IPC_SET_SCAN_MODE = 32;
inline constexpr uint8_t IPC_SET_CR801_CONNECT = 39;
inline constexpr uint8_t IPC_SET_UICC_READER = 41;
inline constexpr uint8_t IPC_SET_UICC_NAI_DECORATION = 43;
inline constexpr uint8_t IPC_SET_DMC_NODE_VALUE = 44;
inline constexpr uint8_t IPC_SET_DMC_FW_UPDATE_RESULT = 45;
inline constexpr uint8_t IPC_SET_DMC_ADD_NODE = 46;
inline constexpr uint8_t IPC_SET_DMC_DRMD_TRIGGER = 47;
inline constexpr uint8_t IPC_SET_DMC_DRMD_SET_NODE = 48;
inline constexpr uint8_t IPC_SET_DMC_NORMAL_TRIGGER = 49;
inline constexpr uint8_t IPC_SET_DMC_FW_DL_CONTINUE = 50;
inline constexpr uint8_t IPC_SET_BASEBOARD_INFO = 51;

// EAP control (IPC_REQ_EAP_CTRL) sub-commands.
inline constexpr uint8_t IPC_EAP_CTRL_GET_STATUS = 1;
inline constexpr uint8_t IPC_EAP_CTRL_INIT = 2;
inline constexpr uint8_t IPC_EAP_CTRL_SET_INFO = 4;

// Scan types of IPC_REQ_SCAN.
inline constexpr uint8_t IPC_SCAN_SUBSCRIPTION = 0;
inline constexpr uint8_t IPC_SCAN_WIDE = 2;

// Direction
//
// Which side sends a message: requests go to the service, answers and indications to clients.
enum class Direction { kToService, kToClient };

// Layout
//
// Where the fixed fields sit after the head. `data` below means the bytes after them.
enum class Layout {
  kRequest,         // request id (1), device handle (2), parameters
  kWriteHci,        // device handle (2), modem control packet; never answered
  kServiceCheck,    // request id (1) only
  kSetUseDebugLog,  // request id (1), value (1); no device handle
  kResult,          // request id (1), device handle (2), result code (2)
  kDataAnswer,      // request id (1), device handle (2), data
  kIndication,      // device handle (2), data
  kDeviceList,      // data only (259-byte entries), no device handle
  kInsertRemove,    // value (1) only
};

// fixedLength()
//
// The number of bytes the layout's fixed fields take after the head.
size_t fixedLength(Layout layout);

// MessageInfo
//
// One row of the identifier catalogue. The data after the fixed fields must be between
// `min_data` and `max_data` bytes and, when `multiple_of` is not 0, a multiple of it.
struct MessageInfo {
  uint16_t id;
  std::string_view name;
  Direction direction;
  Layout layout;
  size_t min_data;
  size_t max_data;
  size_t multiple_of;
};

// findMessage()
//
// The catalogue row of `id`, or nullptr for an identifier this protocol does not define.
const MessageInfo* findMessage(uint16_t id);

// allMessages()
//
// Every catalogue row, in identifier order.
std::span<const MessageInfo> allMessages();

// minLength()
//
// The smallest value of the length field that `info` accepts (fixed fields + minimum data).
size_t minLength(const MessageInfo& info);

// categoryOf()
//
// The category of an identifier: the low four bits of its high byte.
inline constexpr uint8_t categoryOf(uint16_t id) { return (id >> 8) & 0x0F; }

// isKnownCategory()
//
// Both sides accept categories 3, 5 and 6 only.
inline constexpr bool isKnownCategory(uint8_t category) {
  return category == 3 || category == 5 || category == 6;
}

// Head
//
// The decoded 4-byte head.
struct Head {
  uint16_t id = 0;
  uint16_t length = 0;
};

// decodeHead()
//
// The head at the start of `bytes`, or std::nullopt when fewer than 4 bytes are given.
std::optional<Head> decodeHead(std::span<const uint8_t> bytes);

// resultCodeName()
//
// A short English name of a result code for logs ("success", "scan failed"), or "unknown".
std::string_view resultCodeName(uint16_t code);

}  // namespace wmx::protocol::ipc
