#pragma once

// Payloads carried inside IPC messages: the set- and get-information items, the configuration
// items, and the fixed records (device list entries, networks, subscriptions, link status,
// statistics, connect parameters, EAP control, OMA-DM session information). Decoders check every
// length before reading and return std::nullopt for input that does not fit the layout.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace wmx::protocol::ipc {

// Item
//
// A set-information or get-information item: type (1), length (2, big-endian), value.
struct Item {
  uint8_t type = 0;
  std::vector<uint8_t> value;
  bool operator==(const Item&) const = default;
};

// encodeItems() / decodeItems()
//
// A run of items. decodeItems() refuses a run whose last item is cut short.
std::optional<std::vector<uint8_t>> encodeItems(std::span<const Item> items);
std::optional<std::vector<Item>> decodeItems(std::span<const uint8_t> bytes);

// encodeConfigItems() / decodeConfigItems()
//
// Configuration items (IPC_REQ_SET_CONFIG_INFO, IPC_RSP_GET_CONFIG_INFO): identifier (1),
// length (1), value.
std::optional<std::vector<uint8_t>> encodeConfigItems(std::span<const Item> items);
std::optional<std::vector<Item>> decodeConfigItems(std::span<const uint8_t> bytes);

// DeviceListEntry
//
// One 259-byte device list entry (IPC_IND_DEVICE_LIST, IPC_INFORM_DEVICE_LIST): device
// handle (2), a zero byte, description (256, NUL-padded).
struct DeviceListEntry {
  uint16_t device_handle = 0;
  std::string description;  // at most 255 characters are sent, so a NUL always ends it
  bool operator==(const DeviceListEntry&) const = default;
};
inline constexpr size_t kDeviceListEntrySize = 259;
std::vector<uint8_t> encodeDeviceList(std::span<const DeviceListEntry> entries);
std::optional<std::vector<DeviceListEntry>> decodeDeviceList(std::span<const uint8_t> bytes);

// NetworkEntry
//
// A network found by a scan: NSP id (3), RSSI (1), CINR (1), network type (1), name. The wide
// scan result (IPC_IND_SCAN_RESULT) has a 128-byte name field (134-byte entries), the visible
// network item (IPC_INFORM_NETWORK_LIST) a 129-byte one (135-byte entries).
struct NetworkEntry {
  uint32_t nsp_id = 0;  // 24 bits
  uint8_t rssi = 0;
  uint8_t cinr = 0;
  uint8_t network_type = 0;
  std::string name;
  bool operator==(const NetworkEntry&) const = default;
};
inline constexpr size_t kScanResultEntrySize = 134;
inline constexpr size_t kVisibleNetworkEntrySize = 135;
std::vector<uint8_t> encodeNetworks(std::span<const NetworkEntry> entries, size_t entry_size);
std::optional<std::vector<NetworkEntry>> decodeNetworks(std::span<const uint8_t> bytes,
                                                        size_t entry_size);

// SubscriptionEntry
//
// IPC_INFORM_SUBSCRIPTION_LIST entry, 133 bytes: 1-based index (1), NSP id (3), text (129).
struct SubscriptionEntry {
  uint8_t index = 0;
  uint32_t nsp_id = 0;
  std::string text;
  bool operator==(const SubscriptionEntry&) const = default;
};
inline constexpr size_t kSubscriptionEntrySize = 133;
std::vector<uint8_t> encodeSubscriptions(std::span<const SubscriptionEntry> entries);
std::optional<std::vector<SubscriptionEntry>> decodeSubscriptions(std::span<const uint8_t> bytes);

// RoamingEntry
//
// IPC_INFORM_ROAMING_PARTNERS entry, 131 bytes: NSP id (3), text (128).
struct RoamingEntry {
  uint32_t nsp_id = 0;
  std::string text;
  bool operator==(const RoamingEntry&) const = default;
};
inline constexpr size_t kRoamingEntrySize = 131;
std::vector<uint8_t> encodeRoamingPartners(std::span<const RoamingEntry> entries);
std::optional<std::vector<RoamingEntry>> decodeRoamingPartners(std::span<const uint8_t> bytes);

// LinkStatus
//
// IPC_INFORM_LINK_STATUS, 13 bytes. The centre frequency is native (little-endian).
struct LinkStatus {
  uint32_t centre_frequency = 0;
  uint8_t rssi = 0;
  uint8_t cinr = 0;
  uint8_t tx_power = 0;
  std::array<uint8_t, 6> bs_id{};
  bool operator==(const LinkStatus&) const = default;
};
inline constexpr size_t kLinkStatusSize = 13;
std::vector<uint8_t> encodeLinkStatus(const LinkStatus& status);
std::optional<LinkStatus> decodeLinkStatus(std::span<const uint8_t> bytes);

// IpAddressInform
//
// IPC_INFORM_IP_ADDRESS, 20 bytes, all big-endian: address (4), mask (4), gateway (4), each in
// network order and 0 when the interface has none; the lease's length in seconds (4) and the
// seconds left of it (4), both 0 without a lease.
struct IpAddressInform {
  uint32_t address = 0;
  uint32_t mask = 0;
  uint32_t gateway = 0;
  uint32_t lease_seconds = 0;
  uint32_t lease_remaining = 0;
  bool operator==(const IpAddressInform&) const = default;
};
inline constexpr size_t kIpAddressInformSize = 20;
std::vector<uint8_t> encodeIpAddressInform(const IpAddressInform& inform);
std::optional<IpAddressInform> decodeIpAddressInform(std::span<const uint8_t> bytes);

// DnsInform
//
// IPC_INFORM_DNS, 8 to 135 bytes: the first two DNS servers (4 each, network order, 0 when
// absent), then the domain (0 to 127 printable characters, no terminator).
struct DnsInform {
  std::array<uint32_t, 2> servers{};
  std::string domain;
  bool operator==(const DnsInform&) const = default;
};
inline constexpr size_t kDnsInformMinSize = 8;
inline constexpr size_t kDnsDomainMax = 127;
std::optional<std::vector<uint8_t>> encodeDnsInform(const DnsInform& inform);
std::optional<DnsInform> decodeDnsInform(std::span<const uint8_t> bytes);

// ConnectedNspInfo
//
// IPC_INFORM_CONNECTED_NSP_INFORM, 265 bytes: NSP id (3), a byte of the device information
// block, RSSI, CINR, network type, NSP name (129), EAP identity (129).
struct ConnectedNspInfo {
  uint32_t nsp_id = 0;
  uint8_t info_byte = 0;
  uint8_t rssi = 0;
  uint8_t cinr = 0;
  uint8_t network_type = 0;
  std::string nsp_name;
  std::string identity;
  bool operator==(const ConnectedNspInfo&) const = default;
};
inline constexpr size_t kConnectedNspInfoSize = 265;
std::vector<uint8_t> encodeConnectedNspInfo(const ConnectedNspInfo& info);
std::optional<ConnectedNspInfo> decodeConnectedNspInfo(std::span<const uint8_t> bytes);

// Statistics
//
// IPC_INFORM_STATISTICS, 256 bytes: four 64-byte groups, each starting with two native
// (little-endian) 32-bit counters, the rest zero.
struct Statistics {
  std::array<std::array<uint32_t, 2>, 4> groups{};
  bool operator==(const Statistics&) const = default;
};
inline constexpr size_t kStatisticsSize = 256;
std::vector<uint8_t> encodeStatistics(const Statistics& statistics);
std::optional<Statistics> decodeStatistics(std::span<const uint8_t> bytes);

// ConnectParams
//
// IPC_REQ_CONNECT parameters, 260 bytes: subscription number (4, big-endian; its low byte
// counts), NSP name (128, NUL-padded), one further name byte, 127 ignored bytes. The name is
// read from the 129 name bytes up to the first NUL.
struct ConnectParams {
  uint32_t subscription = 0;
  std::string nsp_name;  // at most 128 characters are sent
  bool operator==(const ConnectParams&) const = default;
};
inline constexpr size_t kConnectParamsSize = 260;
std::vector<uint8_t> encodeConnectParams(const ConnectParams& params);
std::optional<ConnectParams> decodeConnectParams(std::span<const uint8_t> bytes);

// EapCtrlRequest
//
// IPC_REQ_EAP_CTRL parameters: sub-command (1), data length (2, big-endian), data. Decoding
// refuses a data length beyond the bytes present; bytes after the data are ignored.
struct EapCtrlRequest {
  uint8_t sub_command = 0;
  std::vector<uint8_t> data;
  bool operator==(const EapCtrlRequest&) const = default;
};
std::optional<std::vector<uint8_t>> encodeEapCtrlRequest(const EapCtrlRequest& request);
std::optional<EapCtrlRequest> decodeEapCtrlRequest(std::span<const uint8_t> bytes);

// EapInit
//
// The data of IPC_EAP_CTRL_INIT: parameter (1), value (4, native little-endian).
struct EapInit {
  uint8_t parameter = 0;
  uint32_t value = 0;
  bool operator==(const EapInit&) const = default;
};
std::vector<uint8_t> encodeEapInit(const EapInit& init);
std::optional<EapInit> decodeEapInit(std::span<const uint8_t> bytes);

// EapCtrlAnswer
//
// IPC_RSP_EAP_CTRL data: empty for an unknown sub-command; else the sub-command, and for
// sub-commands 1 and 4 a data length (2, big-endian) and the data.
struct EapCtrlAnswer {
  std::optional<uint8_t> sub_command;
  std::vector<uint8_t> data;
  bool operator==(const EapCtrlAnswer&) const = default;
};
std::optional<std::vector<uint8_t>> encodeEapCtrlAnswer(const EapCtrlAnswer& answer);
std::optional<EapCtrlAnswer> decodeEapCtrlAnswer(std::span<const uint8_t> bytes);

// SessionInfItem
//
// IPC_IND_DMC_SESSION_INF item: tag (1), length (2, native little-endian), text.
struct SessionInfItem {
  uint8_t tag = 0;
  std::string text;
  bool operator==(const SessionInfItem&) const = default;
};
std::optional<std::vector<uint8_t>> encodeSessionInf(std::span<const SessionInfItem> items);
std::optional<std::vector<SessionInfItem>> decodeSessionInf(std::span<const uint8_t> bytes);

// DmcNodeValue
//
// IPC_SET_DMC_NODE_VALUE value: URI length (2), URI, value length (2), value (big-endian
// lengths).
struct DmcNodeValue {
  std::string uri;
  std::string value;
  bool operator==(const DmcNodeValue&) const = default;
};
std::optional<std::vector<uint8_t>> encodeDmcNodeValue(const DmcNodeValue& node);
std::optional<DmcNodeValue> decodeDmcNodeValue(std::span<const uint8_t> bytes);

// BaseBoardInfo
//
// IPC_SET_BASEBOARD_INFO value, 128 bytes: manufacturer (64), device id (64), NUL-padded.
struct BaseBoardInfo {
  std::string manufacturer;
  std::string device_id;
  bool operator==(const BaseBoardInfo&) const = default;
};
inline constexpr size_t kBaseBoardInfoSize = 128;
std::vector<uint8_t> encodeBaseBoardInfo(const BaseBoardInfo& info);
std::optional<BaseBoardInfo> decodeBaseBoardInfo(std::span<const uint8_t> bytes);

// UiccPinData
//
// The value of the UICC PIN set items: enable or disable (IPC_SET_UICC_PIN_ENABLE): selector
// (1, 0 disables), PIN; change (IPC_SET_UICC_PIN_CHANGE): old PIN length (1), old PIN, new PIN;
// verification (IPC_SET_UICC_PIN_VERIFY): the PIN; unblock (IPC_SET_UICC_PUK): PUK length (1),
// PUK, new PIN. `first` is the PIN, old PIN or PUK, `second` the new PIN. PINs and PUKs are 1 to
// kMaxUiccPin bytes.
struct UiccPinData {
  uint8_t selector = 0;
  std::vector<uint8_t> first;
  std::vector<uint8_t> second;
  bool operator==(const UiccPinData&) const = default;
};
inline constexpr size_t kMaxUiccPin = 8;
std::optional<std::vector<uint8_t>> encodeUiccPinData(uint8_t type, const UiccPinData& data);
std::optional<UiccPinData> decodeUiccPinData(uint8_t type, std::span<const uint8_t> bytes);

// DmcFwUpdateResult
//
// IPC_SET_DMC_FW_UPDATE_RESULT value: first text length (2), text, second text length (2),
// text, result (2), all big-endian.
struct DmcFwUpdateResult {
  std::string first;
  std::string second;
  uint16_t result = 0;
  bool operator==(const DmcFwUpdateResult&) const = default;
};
std::optional<std::vector<uint8_t>> encodeDmcFwUpdateResult(const DmcFwUpdateResult& update);
std::optional<DmcFwUpdateResult> decodeDmcFwUpdateResult(std::span<const uint8_t> bytes);

// DmcDrmdNode
//
// IPC_SET_DMC_DRMD_SET_NODE value: URI length (2), URI, value type (1), value length (2), value
// (big-endian lengths). IPC_SET_DMC_ADD_NODE carries a DmcNodeValue.
struct DmcDrmdNode {
  std::string uri;
  uint8_t value_type = 0;
  std::string value;
  bool operator==(const DmcDrmdNode&) const = default;
};
std::optional<std::vector<uint8_t>> encodeDmcDrmdNode(const DmcDrmdNode& node);
std::optional<DmcDrmdNode> decodeDmcDrmdNode(std::span<const uint8_t> bytes);

// DrmdSetNodeData
//
// IPC_IND_DMC_SET_DRMD_NODE_DATA data: a path item (tag 0, length (2, big-endian), path)
// followed by a value item (tag 1, length (2, big-endian), value). The value item may be
// missing (an empty value).
struct DrmdSetNodeData {
  std::string path;
  std::string value;
  bool operator==(const DrmdSetNodeData&) const = default;
};
std::optional<std::vector<uint8_t>> encodeDrmdSetNodeData(const DrmdSetNodeData& data);
std::optional<DrmdSetNodeData> decodeDrmdSetNodeData(std::span<const uint8_t> bytes);

// DrmdGetNodeData
//
// IPC_IND_DMC_GET_DRMD_NODE_DATA data: tag 0, path length (2, big-endian), path, then one
// signed flag byte.
struct DrmdGetNodeData {
  std::string path;
  int8_t flag = 0;
  bool operator==(const DrmdGetNodeData&) const = default;
};
std::optional<std::vector<uint8_t>> encodeDrmdGetNodeData(const DrmdGetNodeData& data);
std::optional<DrmdGetNodeData> decodeDrmdGetNodeData(std::span<const uint8_t> bytes);

// encodeBe32() / decodeBe32()
//
// A 32-bit big-endian field: IPC_REQ_SET_ARM_CAPABILITY, IPC_REQ_IS_ACTIVATED_PROFILE,
// IPC_IND_ARM_CAPABILITY_RESULT, IPC_SET_SCAN_INTERVAL, IPC_SET_SELECT_PROFILE. Decoding needs
// exactly 4 bytes.
std::vector<uint8_t> encodeBe32(uint32_t value);
std::optional<uint32_t> decodeBe32(std::span<const uint8_t> bytes);

// ----- The modem's store ------------------------------------------------------------------------

// What IPC_REQ_GET_STORED_IMAGE asks for: the image type (2), 0x0100 for the management tree
// read from the modem, 0x0101..0x0104 and 0x0106 for a certificate store filled at device open.
std::vector<uint8_t> encodeStoredImageRequest(uint16_t image_type);
std::optional<uint16_t> decodeStoredImageRequest(std::span<const uint8_t> bytes);

// The largest stored image content sent to a client (a tree text), and the most content bytes in
// one IPC_RSP_STORED_IMAGE piece.
inline constexpr size_t kMaxStoredImage = 131072;
inline constexpr size_t kMaxStoredImagePiece = 8192;

// encodeStoredImagePieces()
//
// The IPC_RSP_STORED_IMAGE data of each piece of `content`: total length (4), offset (4), piece
// length (2), the piece. An empty content is one piece of length 0. Empty over kMaxStoredImage.
std::vector<std::vector<uint8_t>> encodeStoredImagePieces(std::span<const uint8_t> content);

// decodeStoredImagePieces()
//
// The content of pieces received one after the other (their data concatenated as they came):
// every piece must state the same total, start where the previous ended and hold its stated
// length, and together they must make up the total. std::nullopt otherwise.
std::optional<std::vector<uint8_t>> decodeStoredImagePieces(std::span<const uint8_t> pieces);

// StoredTreePiece
//
// The data of IPC_REQ_SET_STORED_TREE: flags (1; kStoredTreeRestart asks for a restart of the
// modem's firmware once the tree is written), total length of the text (4), offset of this piece
// (4), then the piece (1..kMaxStoredTreePiece bytes).
struct StoredTreePiece {
  uint8_t flags = 0;
  uint32_t total = 0;
  uint32_t offset = 0;
  std::vector<uint8_t> data;
  bool operator==(const StoredTreePiece&) const = default;
};
inline constexpr uint8_t kStoredTreeRestart = 0x01;
inline constexpr size_t kMaxStoredTreePiece = 8000;
std::optional<std::vector<uint8_t>> encodeStoredTreePiece(const StoredTreePiece& piece);
std::optional<StoredTreePiece> decodeStoredTreePiece(std::span<const uint8_t> bytes);

// encodeStoredTreePieces()
//
// The pieces of `text` (1..kMaxStoredImage bytes) in order; empty when the text is empty or too
// long.
std::vector<std::vector<uint8_t>> encodeStoredTreePieces(std::span<const uint8_t> text,
                                                         uint8_t flags);

}  // namespace wmx::protocol::ipc
