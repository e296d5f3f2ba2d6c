#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace wmx::protocol::hci {

// Information item types used by the host.
inline constexpr uint8_t kItemMacAddress = 0x00;         // INFORM_MAC_ADDRESS, 6 bytes
inline constexpr uint8_t kItemBsid = 0x01;               // base station id in scan results, 6
inline constexpr uint8_t kItemMsk = 0x02;                // master session key (set)
inline constexpr uint8_t kItemBsVendor = 0x0B;           // 1
inline constexpr uint8_t kItemBootloaderVersion = 0x19;  // 4: a.b.c.d
inline constexpr uint8_t kItemCapabilities = 0x1A;       // INFORM_CAPABILITIES, 4
inline constexpr uint8_t kItemReleaseNumber = 0x1B;      // 4
inline constexpr uint8_t kItemFirmwareVersion = 0x1D;    // 4: a.b.c.d
inline constexpr uint8_t kItemPhyRevision = 0x1F;        // 4
inline constexpr uint8_t kItemRssi1 = 0x60;              // INFORM_RSSI, 1 signed
inline constexpr uint8_t kItemCinr1 = 0x61;              // INFORM_CINR, 1 signed
inline constexpr uint8_t kItemTxPower = 0x6A;
inline constexpr uint8_t kItemPer = 0x6B;
inline constexpr uint8_t kItemUlPermBase = 0x6C;
inline constexpr uint8_t kItemDlPermBase = 0x6D;
inline constexpr uint8_t kItemCurrentPreamble = 0x6E;
inline constexpr uint8_t kItemPreviousPreamble = 0x6F;
inline constexpr uint8_t kItemHoLatency = 0x70;
inline constexpr uint8_t kItemRssi2 = 0x71;
inline constexpr uint8_t kItemCinr2 = 0x72;
inline constexpr uint8_t kItemUlPowerControlMode = 0x73;
inline constexpr uint8_t kItemRxCount = 0x74;
inline constexpr uint8_t kItemErrorCount = 0x75;
inline constexpr uint8_t kItemUlFec = 0x76;
inline constexpr uint8_t kItemDlFec = 0x77;
inline constexpr uint8_t kItemUlUiuc = 0x78;
inline constexpr uint8_t kItemDlDiuc = 0x79;
inline constexpr uint8_t kItemMaxTxPower = 0x7A;
inline constexpr uint8_t kItemHoCount = 0x7C;
inline constexpr uint8_t kItemHoFailCount = 0x7D;
inline constexpr uint8_t kItemResyncCount = 0x7E;
inline constexpr uint8_t kItemFrequency = 0x7F;
// The base stations the modem hears (modem report only): a count, then one entry per station
// (vendor.h).
inline constexpr uint8_t kItemNeighbourInfo = 0x5C;
inline constexpr uint8_t INFORM_MAX_SUBSCRIPTION_SUPPORTED = 0xA1;
inline constexpr uint8_t INFORM_MAX_SERVICE_FLOW_SUPPORTED = 0xA2;
inline constexpr uint8_t INFORM_PHY_TYPE = 0xA3;
inline constexpr uint8_t kItemA4 = 0xA4;
inline constexpr uint8_t INFORM_AUTH_POLICY_SUPPORTED = 0xA5;
inline constexpr uint8_t INFORM_CS_TYPE_SUPPORTED = 0xA6;
inline constexpr uint8_t kItemA7 = 0xA7;
inline constexpr uint8_t kItemA8 = 0xA8;
inline constexpr uint8_t INFORM_RADIO_STATE = 0xAB;
inline constexpr uint8_t kItemPkmAuth = 0xAF;           // set: 1 on, 0 off
inline constexpr uint8_t kItemRunningMode = 0xB1;       // set: 1 byte
inline constexpr uint8_t kItemOmaDmTreeVersion = 0xB2;  // 4
inline constexpr uint8_t kItemEmsk = 0xB6;              // 64
inline constexpr uint8_t INFORM_SUBSCRIPTION_INFO_LIST = 0xD1;
inline constexpr uint8_t INFORM_SUBSCRIPTION_HOME_NSP_ID = 0xD2;
inline constexpr uint8_t INFORM_SUBSCRIPTION_NSP_NAME = 0xD3;
inline constexpr uint8_t kItemSubscriptionText = 0xD4;
inline constexpr uint8_t kItemSubscriptionFlags = 0xD5;
inline constexpr uint8_t INFORM_SUBSCRIPTION_NSP_ID = 0xD6;
inline constexpr uint8_t kItemVisitedRealm = 0xDC;       // up to 255, result only
inline constexpr uint8_t kItemNspRealm = 0xDD;           // up to 129
inline constexpr uint8_t kItemPullServerAddress = 0xE0;  // up to 128
inline constexpr uint8_t kItemPullServerPort = 0xE1;     // up to 8
// SIM items of CMD_EVT_UICC_CMD and its result.
inline constexpr uint8_t kItemUiccF0 = 0xF0;
inline constexpr uint8_t kItemUiccFlags = 0xF1;
inline constexpr uint8_t kItemPin = 0xF2;
inline constexpr uint8_t kItemNewPin = 0xF3;
inline constexpr uint8_t kItemPuk = 0xF4;
inline constexpr uint8_t kItemUiccF5 = 0xF5;
inline constexpr uint8_t kItemUiccF6 = 0xF6;

// The service keeps at most this many bytes of one information value.
inline constexpr size_t kMaxInfoValue = 128;
// The visited realm's field (the value is at most 255 bytes, zero-filled first).
inline constexpr size_t kVisitedRealmField = 256;
// Most item types one CMD_EVT_GET_INFORMATION may ask for.
inline constexpr size_t kMaxInfoTypes = 504;

// isSecretItem()
//
// True for items whose value is key material (MSK, EMSK) or a PIN or PUK.
constexpr bool isSecretItem(uint8_t type) {
  return type == kItemMsk || type == kItemEmsk || type == kItemPin || type == kItemNewPin ||
         type == kItemPuk;
}

// LengthForm
//
// How an item's length is coded. kShort: one length byte. kLong: one length byte, except that
// the byte 0x82 is followed by a 16-bit big-endian length (the modem's coding of long values
// such as the subscription list).
enum class LengthForm { kShort, kLong };

// The form every message of the catalogue uses. A one-byte length of exactly 0x82 never
// occurs in it: values of 0x80 bytes and more are written in the long form.
inline constexpr LengthForm kItemForm = LengthForm::kLong;

// Item
//
// One type-length-value item. `value` views the walked buffer.
struct Item {
  uint8_t type = 0;
  // Offset of the item's type byte in the walked buffer.
  size_t offset = 0;
  std::span<const uint8_t> value;
};

// ItemError
//
// Why an item walk stopped before the end of its buffer.
enum class ItemError {
  kNone,
  // A type byte with no length after it, or a long length cut short.
  kShortHeader,
  // The length states more bytes than the buffer holds.
  kTruncated,
};

// ItemReader
//
// Walks back-to-back items. Each `next()` checks the item's header and value against the end
// of the buffer; a damaged item ends the walk with `error()` set.
class ItemReader {
 public:
  explicit ItemReader(std::span<const uint8_t> buffer, LengthForm form = kItemForm)
      : buffer_(buffer), form_(form) {}

  // next()
  //
  // The next whole item, or std::nullopt at the end or at a damaged item.
  std::optional<Item> next();

  ItemError error() const { return error_; }
  size_t offset() const { return offset_; }

 private:
  std::span<const uint8_t> buffer_;
  LengthForm form_;
  size_t offset_ = 0;
  ItemError error_ = ItemError::kNone;
};

// ItemList
//
// Every whole item of a buffer and how the walk ended.
struct ItemList {
  std::vector<Item> items;
  ItemError error = ItemError::kNone;
  size_t stop_offset = 0;

  // find()
  //
  // The first item of `type`, or nullptr.
  const Item* find(uint8_t type) const;
};

// parseItems()
//
// Runs an ItemReader over `buffer` to its end.
ItemList parseItems(std::span<const uint8_t> buffer, LengthForm form = kItemForm);

// itemErrorName()
//
// A short text for `error`, for log lines.
const char* itemErrorName(ItemError error);

// appendItem()
//
// Appends one item to `out`. In the long form values of 0x80 bytes or more get the 3-byte
// length. Returns false (and appends nothing) when the value does not fit the form: more than
// 255 bytes in the short form, more than 65535 in the long form.
bool appendItem(std::vector<uint8_t>& out, uint8_t type, std::span<const uint8_t> value,
                LengthForm form = kItemForm);

// itemSize()
//
// How many bytes `appendItem()` writes for a value of `length` bytes.
size_t itemSize(size_t length, LengthForm form = kItemForm);

// copyValue()
//
// Copies `value` into the fixed area `field`, at most field.size() bytes; the rest of the area
// is zero-filled. Returns the number of bytes copied.
size_t copyValue(std::span<uint8_t> field, std::span<const uint8_t> value);

}  // namespace wmx::protocol::hci
