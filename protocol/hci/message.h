#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace wmx::protocol::hci {

// Message codes. The high byte is the category: 0x00..0x03 are commands from the host, the same
// categories with bit 7 set are the modem's results and indications; category 3 is the vendor
// category.
inline constexpr uint16_t CMD_EVT_SET_INFORMATION = 0x0001;
inline constexpr uint16_t CMD_EVT_GET_INFORMATION = 0x0002;
inline constexpr uint16_t CMD_EVT_GET_INFORMATION_RESULT = 0x8003;
inline constexpr uint16_t CMD_EVT_RADIO_OFF = 0x0004;
inline constexpr uint16_t CMD_EVT_RADIO_ON = 0x0006;
inline constexpr uint16_t CMD_EVT_RESET = 0x0007;
inline constexpr uint16_t CMD_EVT_DISCONNECT = 0x0102;
inline constexpr uint16_t CMD_EVT_SLEEP_MODE = 0x0103;
inline constexpr uint16_t CMD_EVT_EXIT_SLEEP_MODE = 0x0104;
inline constexpr uint16_t CMD_EVT_IDLE_MODE = 0x0105;
inline constexpr uint16_t CMD_EVT_EXIT_IDLE_MODE = 0x0106;
inline constexpr uint16_t CMD_EVT_SCAN = 0x010D;
inline constexpr uint16_t CMD_EVT_CONNECT = 0x0110;
inline constexpr uint16_t CMD_EVT_SCAN_CANCEL = 0x0122;
inline constexpr uint16_t CMD_EVT_EAP_PACKET = 0x0200;
inline constexpr uint16_t CMD_EVT_DATA_PACKET = 0x0202;
inline constexpr uint16_t CMD_EVT_POWER_STATE_CHANGE = 0x8108;
inline constexpr uint16_t CMD_EVT_SCAN_COMPLETE = 0x810E;
inline constexpr uint16_t CMD_EVT_SCAN_RESULT = 0x810F;
inline constexpr uint16_t CMD_EVT_CONNECT_START = 0x8111;
inline constexpr uint16_t CMD_EVT_CONNECT_COMPLETE = 0x8112;
inline constexpr uint16_t CMD_EVT_ASSOCIATION_START = 0x8113;
inline constexpr uint16_t CMD_EVT_ASSOCIATION_COMPLETE = 0x8114;
inline constexpr uint16_t CMD_EVT_DISCONNECTION_INDICATION = 0x8115;
inline constexpr uint16_t CMD_EVT_CONNECTION_STAGE = 0x8116;
inline constexpr uint16_t CMD_EVT_HANDOVER_START = 0x8117;
inline constexpr uint16_t CMD_EVT_HANDOVER_COMPLETE = 0x8118;
inline constexpr uint16_t CMD_EVT_RADIO_STATE_INDICATION = 0x8119;
inline constexpr uint16_t CMD_EVT_DHCP_RENEW_INDICATION = 0x811A;
// The modem's EAP packets and Ethernet frames carry the same names as the host's; the suffix
// tells the direction apart in code (`codeName()` gives the plain name for both).
inline constexpr uint16_t CMD_EVT_EAP_PACKET_IND = 0x8201;
inline constexpr uint16_t CMD_EVT_DATA_PACKET_IND = 0x8203;
inline constexpr uint16_t CMD_EVT_UART_MESSAGE = 0x030C;
// Unnamed vendor reports: 0x830B is relayed as it stands; 0x830D and 0x8333 carry the modem's
// console text from payload byte 8.
inline constexpr uint16_t kVendorReport830B = 0x830B;
inline constexpr uint16_t kConsoleText830D = 0x830D;
inline constexpr uint16_t kConsoleText8333 = 0x8333;
// The modem's report of the items asked for by a report request (CMD_EVT_SET_ARM_CAPABILITY's
// code with a 2-byte body, see vendor.h): information items, as in an information result.
inline constexpr uint16_t kModemReport8325 = 0x8325;
inline constexpr uint16_t CMD_EVT_UPDATE_NVMEM = 0x830F;
inline constexpr uint16_t CMD_EVT_DOWNLOAD_IMAGE = 0x0310;
inline constexpr uint16_t CMD_EVT_DOWNLOAD_IMAGE_STATUS = 0x8311;
inline constexpr uint16_t CMD_EVT_UPLOAD_IMAGE_REQUEST = 0x0312;
inline constexpr uint16_t CMD_EVT_UPLOAD_IMAGE_RESULT = 0x8313;
inline constexpr uint16_t CMD_EVT_UPLOAD_IMAGE_STATUS = 0x0314;
inline constexpr uint16_t CMD_EVT_DRIVER_CLEAR = 0x0315;
inline constexpr uint16_t CMD_EVT_UPLOAD_IMAGE_CMD = 0x0316;
inline constexpr uint16_t CMD_EVT_UPLOAD_IMAGE_CMD_STATUS = 0x8317;
inline constexpr uint16_t CMD_EVT_UICC_STATUS_INDICATION = 0x8318;
inline constexpr uint16_t CMD_EVT_UICC_EAP_INDICATION = 0x8319;
inline constexpr uint16_t CMD_EVT_UICC_CMD = 0x031A;
inline constexpr uint16_t CMD_EVT_UICC_CMD_RESULT = 0x831B;
inline constexpr uint16_t CMD_EVT_NOTI_INDICATION = 0x831F;
inline constexpr uint16_t CMD_EVT_SET_ARM_CAPABILITY = 0x0320;
inline constexpr uint16_t CMD_EVT_SET_ARM_CAPABILITY_RESULT = 0x8321;
inline constexpr uint16_t CMD_EVT_DSX_REQUEST = 0x0322;
inline constexpr uint16_t CMD_EVT_DSX_RESULT = 0x8323;
inline constexpr uint16_t CMD_EVT_WIMAX_SF_INDICATION = 0x8334;
inline constexpr uint16_t CMD_EVT_EAP_INFO = 0x0340;
inline constexpr uint16_t CMD_EVT_EAP_INFO_RESULT = 0x8341;
inline constexpr uint16_t CMD_EVT_READ_FILE = 0x0350;
inline constexpr uint16_t CMD_EVT_READ_FILE_RESULT = 0x8354;
inline constexpr uint16_t CMD_EVT_GET_EAP_PARAM = 0x0360;
inline constexpr uint16_t CMD_EVT_GET_EAP_PARAM_RESULT = 0x8361;

// Size of the head: code and payload length, both big-endian.
inline constexpr size_t kHeadSize = 4;
// Largest message (head included) the service hands to the driver channel: 8192 bytes of OID
// buffer less its 4-byte OID field.
inline constexpr size_t kMaxServiceMessage = 8188;
// Largest message (head included) the driver sends to the modem.
inline constexpr size_t kMaxModemMessage = 4096;
// Largest payload the 16-bit length field can state.
inline constexpr size_t kMaxPayload = 0xFFFF;

// Direction
//
// Which side sends a message of the catalogue.
enum class Direction { kHostToModem, kModemToHost };

// CodeInfo
//
// One row of the message catalogue.
struct CodeInfo {
  uint16_t code;
  // "CMD_EVT_..." or nullptr for the unnamed vendor reports.
  const char* name;
  Direction direction;
  // Fewest payload bytes a well-formed message of this code carries; a decoder reads no field
  // of a shorter payload.
  uint16_t min_payload;
  // The payload may hold PINs, PUKs, AKA data, EAP credentials, keys or images: never dump it.
  bool secret;
};

// catalogue()
//
// Every code the system knows, in code order within each direction.
std::span<const CodeInfo> catalogue();

// findCode()
//
// The catalogue row of `code`, or nullptr for a code the system does not know.
const CodeInfo* findCode(uint16_t code);

// codeName()
//
// The catalogue name of `code`, or nullptr for unnamed and unknown codes.
const char* codeName(uint16_t code);

// isKnownCategory()
//
// True when the code's high byte is one of 0x00..0x03 or 0x80..0x83; the driver drops every
// other message from the modem.
bool isKnownCategory(uint16_t code);

// isVendorCode()
//
// True for the vendor category (0x03xx and 0x83xx).
constexpr bool isVendorCode(uint16_t code) { return (code & 0x0F00) == 0x0300; }

// clientMaySend()
//
// True for the codes an SDK client may send through the service: CMD_EVT_SET_INFORMATION and
// the vendor commands (0x03xx).
constexpr bool clientMaySend(uint16_t code) {
  return code == CMD_EVT_SET_INFORMATION || (code & 0xFF00) == 0x0300;
}

// carriesSecret()
//
// True when every message of `code` may carry secrets (PIN and PUK, AKA data, EAP packets and
// credentials, keys, image and file contents). Such messages are traced as code and length only.
bool carriesSecret(uint16_t code);

// carriesSecret()
//
// True when this whole message must not be dumped: its code always carries secrets, or it is a
// CMD_EVT_SET_INFORMATION or CMD_EVT_GET_INFORMATION_RESULT holding a key item (MSK, EMSK), or
// its items cannot be read (a damaged message is not dumped on a guess).
bool carriesSecret(std::span<const uint8_t> message);

// Head
//
// The 4-byte head of a message.
struct Head {
  uint16_t code = 0;
  uint16_t length = 0;
};

// readHead()
//
// The head at the start of `bytes`, or std::nullopt when fewer than 4 bytes are there.
std::optional<Head> readHead(std::span<const uint8_t> bytes);

// Message
//
// One message found in a buffer. `bytes` and `payload` view the caller's buffer and are valid
// only as long as it is.
struct Message {
  uint16_t code = 0;
  // Offset of the head in the walked buffer.
  size_t offset = 0;
  // Head and payload.
  std::span<const uint8_t> bytes;
  std::span<const uint8_t> payload;
};

// WalkError
//
// Why a walk over back-to-back messages stopped before the end of the buffer.
enum class WalkError {
  kNone,
  // Fewer than 4 bytes are left where a head should start.
  kShortHead,
  // The head states more payload than the buffer holds.
  kTruncated,
};

// walkErrorName()
//
// A short text for `error`, for log lines.
const char* walkErrorName(WalkError error);

// MessageReader
//
// Walks a buffer of messages that follow each other without padding. Each `next()` checks that
// offset + 4 + length lies within the buffer; a truncated message or a stray tail ends the walk
// with `error()` set, and nothing past the buffer is read.
class MessageReader {
 public:
  explicit MessageReader(std::span<const uint8_t> buffer) : buffer_(buffer) {}

  // next()
  //
  // The next whole message, or std::nullopt at the end of the buffer or at a damaged message.
  std::optional<Message> next();

  // error()
  //
  // kNone while the walk went well; otherwise why it stopped.
  WalkError error() const { return error_; }

  // offset()
  //
  // Where the next message would start (where the walk stopped, after an error).
  size_t offset() const { return offset_; }

 private:
  std::span<const uint8_t> buffer_;
  size_t offset_ = 0;
  WalkError error_ = WalkError::kNone;
};

// WalkResult
//
// Every whole message of a buffer and how the walk ended.
struct WalkResult {
  std::vector<Message> messages;
  WalkError error = WalkError::kNone;
  // Offset where the walk stopped (the buffer's size when it reached the end).
  size_t stop_offset = 0;
};

// walkMessages()
//
// Runs a MessageReader over `buffer` to its end.
WalkResult walkMessages(std::span<const uint8_t> buffer);

// describe()
//
// One log line for `message`: its name or code and its length, then up to `max_dump` payload
// bytes in hex unless `carriesSecret(message)` is true.
std::string describe(std::span<const uint8_t> message, size_t max_dump = 64);

// Big-endian helpers for payload fields; the caller has checked the length.
inline uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}
inline void putBe16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
inline void putBe32(std::vector<uint8_t>& out, uint32_t v) {
  putBe16(out, static_cast<uint16_t>(v >> 16));
  putBe16(out, static_cast<uint16_t>(v));
}

}  // namespace wmx::protocol::hci
