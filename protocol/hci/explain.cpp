/*
 * Turns one HCI message into indented text lines for display. explainAt reads the head, names the
 * code, checks the stated length against the bytes present, and hides messages that carry secrets.
 * It then hands the payload to payload, which picks a layout by code: item lists go through items,
 * which names each type from the sorted kItems table and renders its value by its Form, while
 * fixed-field messages use the decode functions. A vendor trace report holding a whole message
 * recurses into explainAt, and every line goes through a Writer that indents two spaces per depth.
 */
#include "protocol/hci/explain.h"

#include <algorithm>
#include <cstdio>
#include <functional>

#include "protocol/hci/items.h"
#include "protocol/hci/message.h"
#include "protocol/hci/vendor.h"

namespace wmx::protocol::hci {
namespace {

// How an item's value reads.
enum class Form { kHex, kText, kSigned, kUnsigned, kDotted, kId, kSecret, kNeighbours };

// One known item type, its display name and the form its value is shown in.
struct ItemRow {
  uint8_t type;
  const char* name;
  Form form;
};

// Sorted by type.
constexpr ItemRow kItems[] = {
    {kItemMacAddress, "MAC address", Form::kId},
    {kItemBsid, "BSID", Form::kId},
    {kItemMsk, "MSK", Form::kSecret},
    {kItemBsVendor, "BS vendor", Form::kUnsigned},
    {kItemBootloaderVersion, "bootloader version", Form::kDotted},
    {kItemCapabilities, "INFORM_CAPABILITIES", Form::kHex},
    {kItemReleaseNumber, "release number", Form::kUnsigned},
    {kItemFirmwareVersion, "firmware version", Form::kDotted},
    {kItemPhyRevision, "PHY revision", Form::kUnsigned},
    {kItemNeighbourInfo, "neighbour information", Form::kNeighbours},
    {kItemRssi1, "RSSI", Form::kSigned},
    {kItemCinr1, "CINR", Form::kSigned},
    {kItemTxPower, "TX power", Form::kSigned},
    {kItemPer, "packet error rate", Form::kUnsigned},
    {kItemUlPermBase, "UL PermBase", Form::kUnsigned},
    {kItemDlPermBase, "DL PermBase", Form::kUnsigned},
    {kItemCurrentPreamble, "current preamble", Form::kUnsigned},
    {kItemPreviousPreamble, "previous preamble", Form::kUnsigned},
    {kItemHoLatency, "handover latency", Form::kUnsigned},
    {kItemRssi2, "RSSI 2", Form::kSigned},
    {kItemCinr2, "CINR 2", Form::kSigned},
    {kItemUlPowerControlMode, "UL power control mode", Form::kUnsigned},
    {kItemRxCount, "receive count", Form::kUnsigned},
    {kItemErrorCount, "error count", Form::kUnsigned},
    {kItemUlFec, "UL FEC", Form::kUnsigned},
    {kItemDlFec, "DL FEC", Form::kUnsigned},
    {kItemUlUiuc, "UL UIUC", Form::kUnsigned},
    {kItemDlDiuc, "DL DIUC", Form::kUnsigned},
    {kItemMaxTxPower, "max TX power", Form::kSigned},
    {kItemHoCount, "handover count", Form::kUnsigned},
    {kItemHoFailCount, "handover failures", Form::kUnsigned},
    {kItemResyncCount, "resync count", Form::kUnsigned},
    {kItemFrequency, "frequency", Form::kUnsigned},
    {INFORM_MAX_SUBSCRIPTION_SUPPORTED, "INFORM_MAX_SUBSCRIPTION_SUPPORTED", Form::kUnsigned},
    {INFORM_MAX_SERVICE_FLOW_SUPPORTED, "INFORM_MAX_SERVICE_FLOW_SUPPORTED", Form::kUnsigned},
    {INFORM_PHY_TYPE, "INFORM_PHY_TYPE", Form::kUnsigned},
    {INFORM_AUTH_POLICY_SUPPORTED, "INFORM_AUTH_POLICY_SUPPORTED", Form::kHex},
    {INFORM_CS_TYPE_SUPPORTED, "INFORM_CS_TYPE_SUPPORTED", Form::kHex},
    {INFORM_RADIO_STATE, "INFORM_RADIO_STATE", Form::kUnsigned},
    {kItemPkmAuth, "PKM authentication", Form::kUnsigned},
    {kItemRunningMode, "running mode", Form::kUnsigned},
    {kItemOmaDmTreeVersion, "OMA-DM tree version", Form::kDotted},
    {kItemEmsk, "EMSK", Form::kSecret},
    {INFORM_SUBSCRIPTION_INFO_LIST, "INFORM_SUBSCRIPTION_INFO_LIST", Form::kHex},
    {INFORM_SUBSCRIPTION_HOME_NSP_ID, "INFORM_SUBSCRIPTION_HOME_NSP_ID", Form::kId},
    {INFORM_SUBSCRIPTION_NSP_NAME, "INFORM_SUBSCRIPTION_NSP_NAME", Form::kText},
    {kItemSubscriptionText, "subscription text", Form::kText},
    {kItemSubscriptionFlags, "subscription flags", Form::kHex},
    {INFORM_SUBSCRIPTION_NSP_ID, "INFORM_SUBSCRIPTION_NSP_ID", Form::kId},
    {kItemVisitedRealm, "visited realm", Form::kText},
    {kItemNspRealm, "NSP realm", Form::kText},
    {kItemPullServerAddress, "pull server address", Form::kText},
    {kItemPullServerPort, "pull server port", Form::kText},
    {kItemPin, "PIN", Form::kSecret},
    {kItemNewPin, "new PIN", Form::kSecret},
    {kItemPuk, "PUK", Form::kSecret},
};

// Requires strictly increasing types, so a duplicate also fails. The static_assert below makes an
// unsorted table a compile error, which the binary search in findItem depends on.
constexpr bool sortedByType() {
  for (size_t i = 1; i < std::size(kItems); ++i) {
    if (kItems[i - 1].type >= kItems[i].type) return false;
  }
  return true;
}
static_assert(sortedByType());

// Trace reports inside trace reports are shown this deep at most.
constexpr int kMaxDepth = 4;

// Binary search over kItems; nullptr when the type is absent.
const ItemRow* findItem(uint8_t type) {
  auto it = std::lower_bound(std::begin(kItems), std::end(kItems), type,
                             [](const ItemRow& row, uint8_t t) { return row.type < t; });
  return it != std::end(kItems) && it->type == type ? it : nullptr;
}

// Output is cut to 159 characters by snprintf into the fixed buffer.
std::string format(const char* fmt, auto... args) {
  char text[160];
  std::snprintf(text, sizeof(text), fmt, args...);
  return text;
}

// At most this many value bytes are shown in hex.
constexpr size_t kMaxHex = 48;

// Shows at most 48 bytes. A 50-byte value gives 48 pairs then " ...", and an empty value gives "".
std::string hex(std::span<const uint8_t> bytes, char separator = ' ') {
  std::string out;
  for (size_t i = 0; i < bytes.size() && i < kMaxHex; ++i) {
    if (i > 0) out += separator;
    out += format("%02x", bytes[i]);
  }
  if (bytes.size() > kMaxHex) out += " ...";
  return out;
}

// Printable ASCII as it is, anything else escaped; up to the first zero byte.
std::string quoted(std::span<const uint8_t> bytes) {
  // Stops at the first zero byte, so "ab\0cd" shows as "ab". Quote and backslash are escaped, and
  // other bytes outside 0x20..0x7E become \xNN.
  std::string out = "\"";
  for (uint8_t c : bytes) {
    if (c == 0) break;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      out += format("\\x%02x", c);
    }
  }
  return out + "\"";
}

// Values of 1 to 4 bytes are read most significant byte first; empty or longer ones fall back to
// hex.
std::string number(std::span<const uint8_t> value, bool is_signed) {
  if (value.empty() || value.size() > 4) return hex(value);
  uint32_t v = 0;
  for (uint8_t b : value) v = v << 8 | b;
  if (!is_signed) return std::to_string(v);
  const unsigned bits = static_cast<unsigned>(value.size() * 8);
  // Sign extension by width. One byte F6 is 246 unsigned; with the top bit set it becomes 246 -
  // 256 = -10. Two bytes FF 38 give 65336 - 65536 = -200.
  int64_t s = v;
  if (bits < 32 && (v >> (bits - 1)) != 0) s -= int64_t{1} << bits;
  // A full 32-bit value cannot use the shift above, so it is reinterpreted as int32_t.
  if (bits == 32) s = static_cast<int32_t>(v);
  return std::to_string(s);
}

// Appends to a caller-owned vector, prefixing two spaces per depth level.
class Writer {
 public:
  explicit Writer(std::vector<std::string>& lines) : lines_(lines) {}
  void line(int depth, const std::string& text) {
    lines_.push_back(std::string(static_cast<size_t>(depth) * 2, ' ') + text);
  }

 private:
  std::vector<std::string>& lines_;
};

// An undecodable list is shown as raw hex instead of entries. Each base station goes one level
// deeper, with the BSID colon-separated and "serving" added when the flag is set.
void neighbours(Writer& w, int depth, std::span<const uint8_t> value) {
  auto entries = decodeNeighbours(value);
  if (!entries) {
    w.line(depth, "damaged neighbour list: " + hex(value));
    return;
  }
  w.line(depth, format("%zu base station(s)", entries->size()));
  for (const NeighbourEntry& e : *entries) {
    w.line(depth + 1, format("BSID %s  preamble %u  RSSI %d dBm  CINR %d dB%s",
                             hex(e.bsid, ':').c_str(), e.preamble, e.rssi, e.cinr,
                             (e.flags & kNeighbourServing) != 0 ? "  serving" : ""));
  }
}

// Lists items until the reader stops. A stop with an error adds one line giving the byte offset
// where reading failed, after any items already shown.
void items(Writer& w, int depth, std::span<const uint8_t> bytes) {
  ItemReader reader(bytes);
  while (auto item = reader.next()) {
    const ItemRow* row = findItem(item->type);
    std::string head = row != nullptr ? format("%s (0x%02X)", row->name, item->type)
                                      : format("item 0x%02X", item->type);
    std::string value;
    // Types missing from kItems are shown as hex.
    switch (row != nullptr ? row->form : Form::kHex) {
      case Form::kHex:
        value = hex(item->value);
        break;
      case Form::kText:
        value = quoted(item->value);
        break;
      case Form::kSigned:
        value = number(item->value, true);
        break;
      case Form::kUnsigned:
        value = number(item->value, false);
        break;
      case Form::kDotted:
        value = item->value.size() == 4 ? format("%u.%u.%u.%u", item->value[0], item->value[1],
                                                 item->value[2], item->value[3])
                                        : hex(item->value);
        break;
      case Form::kId:
        value = hex(item->value, ':');
        break;
      // Secret items show only a placeholder, never their bytes.
      case Form::kSecret:
        value = "[not shown]";
        break;
      case Form::kNeighbours:
        w.line(depth, head + ":");
        neighbours(w, depth + 1, item->value);
        // The neighbour lines are already written, so the shared line below is skipped.
        continue;
    }
    w.line(depth, head + ": " + value);
  }
  if (reader.error() != ItemError::kNone) {
    w.line(depth,
           format("damaged item at byte %zu (%s)", reader.offset(), itemErrorName(reader.error())));
  }
}

// Declared ahead because payload recurses into it for trace reports.
void explainAt(Writer& w, int depth, std::span<const uint8_t> message);

// The payload of one message by its code. Returns false when the payload is too short for the
// fields its code has.
bool payload(Writer& w, int depth, uint16_t code, std::span<const uint8_t> p) {
  // Each case returns false when its fields are missing; the caller then prints the payload as
  // damaged.
  switch (code) {
    case CMD_EVT_SET_INFORMATION:
    case CMD_EVT_GET_INFORMATION_RESULT:
    case CMD_EVT_CONNECT:
    case CMD_EVT_SCAN_RESULT:
    case kModemReport8325:
      items(w, depth, p);
      return true;
    case CMD_EVT_GET_INFORMATION: {
      std::string types;
      for (uint8_t t : p) {
        const ItemRow* row = findItem(t);
        types += (types.empty() ? "" : ", ") +
                 (row != nullptr ? format("%s (0x%02X)", row->name, t) : format("0x%02X", t));
      }
      w.line(depth, "asks for: " + types);
      return true;
    }
    case CMD_EVT_SCAN:
      // The first byte is the scan kind, and items follow it.
      if (p.empty()) return false;
      w.line(depth, format("scan kind %u", p[0]));
      items(w, depth, p.subspan(1));
      return true;
    case CMD_EVT_SET_ARM_CAPABILITY:
      // This payload is tried first as a report request; if that does not decode, it falls through
      // and is read as capability bits.
      if (auto type = decodeReportRequest(p)) {
        const ItemRow* row = findItem(*type);
        w.line(depth, format("report request for %s (0x%02X)", row ? row->name : "item", *type));
        return true;
      }
      [[fallthrough]];
    case CMD_EVT_SET_ARM_CAPABILITY_RESULT:
      if (auto bits = decodeArmCapability(p)) {
        w.line(depth, format("capabilities 0x%08X", *bits));
        return true;
      }
      return false;
    case CMD_EVT_POWER_STATE_CHANGE:
      // Only the fourth byte is shown, so at least four are needed.
      if (p.size() < 4) return false;
      w.line(depth, format("power report %u", p[3]));
      return true;
    case CMD_EVT_CONNECT_COMPLETE:
    case CMD_EVT_ASSOCIATION_COMPLETE:
    case CMD_EVT_RADIO_STATE_INDICATION:
      if (p.empty()) return false;
      w.line(depth, format("value %u", p[0]));
      return true;
    case CMD_EVT_DISCONNECTION_INDICATION:
      if (auto d = decodeDisconnectionIndication(p)) {
        w.line(depth, format("reason %u, %u %u", d->reason, d->b1, d->b2));
        return true;
      }
      return false;
    case CMD_EVT_UART_MESSAGE:
      w.line(depth, "console input " + quoted(p));
      return true;
    case kConsoleText830D:
    case kConsoleText8333:
      // The console text is taken from consoleText, and fewer than 8 bytes counts as damaged.
      if (p.size() < 8) return false;
      w.line(depth, "console " + quoted(consoleText(p)));
      return true;
    case kVendorReport830B:
      // Depth grows by two per nested trace. The top message is at 0 and its payload at 1
      // recurses; the traced message is at 2 and its payload at 3 recurses; the message at 4 has
      // its payload at 5, which fails the check and is printed as hex.
      if (auto traced = tracedMessage(p); traced && depth < kMaxDepth) {
        w.line(depth, "trace of:");
        explainAt(w, depth + 1, *traced);
        return true;
      }
      w.line(depth, hex(p));
      return true;
    case CMD_EVT_DOWNLOAD_IMAGE_STATUS:
      if (auto s = decodeDownloadImageStatus(p)) {
        w.line(depth,
               format("image type %u, offset %u, status %u", s->image_type, s->offset, s->status));
        return true;
      }
      return false;
    case CMD_EVT_UPLOAD_IMAGE_CMD:
      if (auto c = decodeUploadImageCmd(p)) {
        w.line(depth, format("command %u, image type %u", c->command, c->image_type));
        return true;
      }
      return false;
    case CMD_EVT_UPLOAD_IMAGE_CMD_STATUS:
      if (auto s = decodeUploadImageCmdStatus(p)) {
        w.line(depth,
               format("command %u, image type %u, value %u", s->command, s->image_type, s->value));
        return true;
      }
      return false;
    case CMD_EVT_UPLOAD_IMAGE_REQUEST:
      if (auto r = decodeUploadImageRequest(p)) {
        w.line(depth, format("image type %u, offset %u", r->image_type, r->offset));
        return true;
      }
      return false;
    case CMD_EVT_NOTI_INDICATION:
      if (auto n = decodeNotiIndication(p)) {
        w.line(depth, format("type %u, code %u, data %s", n->type, n->code, hex(n->data).c_str()));
        return true;
      }
      return false;
    case CMD_EVT_UICC_STATUS_INDICATION:
      if (auto s = decodeUiccStatusIndication(p)) {
        w.line(depth, format("status %02x %02x", s->status[0], s->status[1]));
        return true;
      }
      return false;
    case CMD_EVT_WIMAX_SF_INDICATION:
      if (auto mode = decodeSfIndication(p)) {
        w.line(depth, format("service-flow mode %u", *mode));
        return true;
      }
      return false;
    default:
      // Unknown codes show their payload as hex, and nothing when it is empty.
      if (!p.empty()) w.line(depth, hex(p));
      return true;
  }
}

void explainAt(Writer& w, int depth, std::span<const uint8_t> message) {
  auto head = readHead(message);
  if (!head) {
    w.line(depth, format("damaged message: %zu bytes, no head", message.size()));
    return;
  }
  const char* name = codeName(head->code);
  std::string title = name != nullptr ? format("%s (0x%04X)", name, head->code)
                                      : format("message 0x%04X", head->code);
  // Computed only after readHead succeeded; the subtraction relies on that meaning at least
  // kHeadSize bytes are present.
  const size_t available = message.size() - kHeadSize;
  w.line(depth, title + format(", %u bytes", head->length));
  // A head claiming more bytes than follow stops here. Bytes beyond the stated length are ignored
  // by the subspan below.
  if (head->length > available) {
    w.line(depth + 1,
           format("damaged: the head states %u bytes, %zu follow", head->length, available));
    return;
  }
  std::span<const uint8_t> body = message.subspan(kHeadSize, head->length);
  // The secret check sees exactly the head and the stated payload. A secret-carrying message shows
  // its title only, plus a placeholder when its payload is not empty.
  if (carriesSecret(message.first(kHeadSize + head->length))) {
    if (!body.empty()) w.line(depth + 1, "[not shown]");
    return;
  }
  if (!payload(w, depth + 1, head->code, body)) {
    w.line(depth + 1, "damaged: too short for its fields: " + hex(body));
  }
}

}  // namespace

// nullptr for types not in kItems.
const char* itemName(uint8_t type) {
  const ItemRow* row = findItem(type);
  return row != nullptr ? row->name : nullptr;
}

// Lines come back in order, indented by nesting depth, starting at depth 0.
std::vector<std::string> explainMessage(std::span<const uint8_t> message) {
  std::vector<std::string> lines;
  Writer w(lines);
  explainAt(w, 0, message);
  return lines;
}

}  // namespace wmx::protocol::hci
