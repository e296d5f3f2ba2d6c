/*
 * Encodes and decodes the typed payloads carried in IPC message data. These are type-length-value
 * item lists, arrays of fixed-size entries with NUL-padded text fields, fixed-size records,
 * length-prefixed texts, UICC PIN blocks, and the pieces that stored images and trees are split
 * into. Most fields are big-endian; the link status frequency, the statistics counters, the EAP
 * init value and the session info lengths are little-endian. Decoders return std::nullopt for a
 * size or bound they reject; fixed records demand an exact size, while a few decoders ignore
 * trailing bytes.
 */
#include "protocol/ipc/ipc_items.h"

#include <algorithm>
#include <cstring>

#include "protocol/ipc/ipc_message.h"

namespace wmx::protocol::ipc {
namespace {

void put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
void put16le(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
// Three bytes, high first; bits above bit 23 of `v` are dropped.
void put24(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, static_cast<uint16_t>(v >> 16));
  put16(out, static_cast<uint16_t>(v));
}
// Low half first, each half low byte first, giving full little-endian order: 0x11223344 becomes 44
// 33 22 11.
void put32le(std::vector<uint8_t>& out, uint32_t v) {
  put16le(out, static_cast<uint16_t>(v));
  put16le(out, static_cast<uint16_t>(v >> 16));
}
uint16_t get16(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>(b[at] << 8 | b[at + 1]);
}
uint16_t get16le(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>(b[at + 1] << 8 | b[at]);
}
// Big-endian 24-bit value, used for the NSP ids.
uint32_t get24(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint32_t>(b[at]) << 16 | static_cast<uint32_t>(b[at + 1]) << 8 | b[at + 2];
}
uint32_t get32(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint32_t>(get16(b, at)) << 16 | get16(b, at + 2);
}
uint32_t get32le(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint32_t>(get16le(b, at + 2)) << 16 | get16le(b, at);
}

// A text in a fixed field of `size` bytes, NUL-padded; at most `size - 1` characters are kept
// so that a reader always finds a terminator inside the field.
void putText(std::vector<uint8_t>& out, const std::string& text, size_t size) {
  // With size 5, "abc" becomes a b c 0 0 and "abcdef" becomes a b c d 0; `size` must be at least
  // 1.
  const size_t n = std::min(text.size(), size - 1);
  out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
  out.insert(out.end(), size - n, 0);
}
// The text of a fixed field: up to its first NUL, never past the field.
std::string getText(std::span<const uint8_t> b, size_t at, size_t size) {
  // The subspan requires the whole field to lie inside `b`; a field without a NUL yields all
  // `size` bytes.
  auto field = b.subspan(at, size);
  auto end = std::find(field.begin(), field.end(), 0);
  return std::string(field.begin(), end);
}

// Splits `bytes` into entries of `size` bytes and decodes each with `one`. A length that is not a
// whole multiple fails, empty input gives an empty list, and `size` must not be 0.
template <typename T, typename F>
std::optional<std::vector<T>> decodeEntries(std::span<const uint8_t> bytes, size_t size, F one) {
  if (bytes.size() % size != 0) return std::nullopt;
  std::vector<T> out;
  for (size_t at = 0; at < bytes.size(); at += size) out.push_back(one(bytes.subspan(at, size)));
  return out;
}

// Writes type, length and value for each item. The length is a big-endian 16-bit field when `wide`
// and one byte otherwise. One oversized value fails the whole list rather than being truncated.
std::optional<std::vector<uint8_t>> encodeTlv(std::span<const Item> items, bool wide) {
  std::vector<uint8_t> out;
  for (const Item& item : items) {
    if (item.value.size() > (wide ? 0xFFFFu : 0xFFu)) return std::nullopt;
    out.push_back(item.type);
    if (wide) {
      put16(out, static_cast<uint16_t>(item.value.size()));
    } else {
      out.push_back(static_cast<uint8_t>(item.value.size()));
    }
    out.insert(out.end(), item.value.begin(), item.value.end());
  }
  return out;
}

// Walks items until the span ends exactly; a head or value cut short anywhere fails the whole
// list. Wide example: 07 00 02 AA BB gives one item of type 7 with value AA BB.
std::optional<std::vector<Item>> decodeTlv(std::span<const uint8_t> bytes, bool wide) {
  const size_t head = wide ? 3 : 2;
  std::vector<Item> out;
  size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at < head) return std::nullopt;
    const size_t len = wide ? get16(bytes, at + 1) : bytes[at + 1];
    if (bytes.size() - at - head < len) return std::nullopt;
    auto value = bytes.subspan(at + head, len);
    out.push_back(Item{bytes[at], std::vector<uint8_t>(value.begin(), value.end())});
    at += head + len;
  }
  return out;
}

}  // namespace

// Message items use the wide 3-byte item head.
std::optional<std::vector<uint8_t>> encodeItems(std::span<const Item> items) {
  return encodeTlv(items, true);
}
std::optional<std::vector<Item>> decodeItems(std::span<const uint8_t> bytes) {
  return decodeTlv(bytes, true);
}
// Config items use the narrow 2-byte head, so each value is at most 255 bytes.
std::optional<std::vector<uint8_t>> encodeConfigItems(std::span<const Item> items) {
  return encodeTlv(items, false);
}
std::optional<std::vector<Item>> decodeConfigItems(std::span<const uint8_t> bytes) {
  return decodeTlv(bytes, false);
}

std::vector<uint8_t> encodeDeviceList(std::span<const DeviceListEntry> entries) {
  std::vector<uint8_t> out;
  for (const auto& e : entries) {
    put16(out, e.device_handle);
    // The byte after the handle is written as 0 and skipped by the decoder; an entry is 2 + 1 +
    // 256 = 259 bytes.
    out.push_back(0);
    putText(out, e.description, 256);
  }
  return out;
}

std::optional<std::vector<DeviceListEntry>> decodeDeviceList(std::span<const uint8_t> bytes) {
  return decodeEntries<DeviceListEntry>(bytes, kDeviceListEntrySize, [](auto b) {
    // The handle is bytes 0 and 1; the description starts at byte 3.
    return DeviceListEntry{get16(b, 0), getText(b, 3, 256)};
  });
}

// Each entry is the 3-byte NSP id, three signal bytes and a name field filling the rest of
// `entry_size`, which must be at least 7 so the name can hold its terminator.
std::vector<uint8_t> encodeNetworks(std::span<const NetworkEntry> entries, size_t entry_size) {
  std::vector<uint8_t> out;
  for (const auto& e : entries) {
    put24(out, e.nsp_id);
    out.push_back(e.rssi);
    out.push_back(e.cinr);
    out.push_back(e.network_type);
    putText(out, e.name, entry_size - 6);
  }
  return out;
}

std::optional<std::vector<NetworkEntry>> decodeNetworks(std::span<const uint8_t> bytes,
                                                        size_t entry_size) {
  // A size of 6 or less leaves no room for a name, and 0 would make the entry split divide by
  // zero.
  if (entry_size <= 6) return std::nullopt;
  return decodeEntries<NetworkEntry>(bytes, entry_size, [entry_size](auto b) {
    return NetworkEntry{get24(b, 0), b[3], b[4], b[5], getText(b, 6, entry_size - 6)};
  });
}

std::vector<uint8_t> encodeSubscriptions(std::span<const SubscriptionEntry> entries) {
  std::vector<uint8_t> out;
  for (const auto& e : entries) {
    // Index, 3-byte NSP id and a 129-byte text: 133 bytes per entry.
    out.push_back(e.index);
    put24(out, e.nsp_id);
    putText(out, e.text, 129);
  }
  return out;
}

std::optional<std::vector<SubscriptionEntry>> decodeSubscriptions(std::span<const uint8_t> bytes) {
  return decodeEntries<SubscriptionEntry>(bytes, kSubscriptionEntrySize, [](auto b) {
    return SubscriptionEntry{b[0], get24(b, 1), getText(b, 4, 129)};
  });
}

std::vector<uint8_t> encodeRoamingPartners(std::span<const RoamingEntry> entries) {
  std::vector<uint8_t> out;
  for (const auto& e : entries) {
    // 3-byte NSP id and a 128-byte text: 131 bytes per entry.
    put24(out, e.nsp_id);
    putText(out, e.text, 128);
  }
  return out;
}

std::optional<std::vector<RoamingEntry>> decodeRoamingPartners(std::span<const uint8_t> bytes) {
  return decodeEntries<RoamingEntry>(bytes, kRoamingEntrySize, [](auto b) {
    return RoamingEntry{get24(b, 0), getText(b, 3, 128)};
  });
}

std::vector<uint8_t> encodeLinkStatus(const LinkStatus& s) {
  std::vector<uint8_t> out;
  // The frequency is little-endian, unlike the other multi-byte fields; bs_id starts at offset 7,
  // after the three signal bytes.
  put32le(out, s.centre_frequency);
  out.push_back(s.rssi);
  out.push_back(s.cinr);
  out.push_back(s.tx_power);
  out.insert(out.end(), s.bs_id.begin(), s.bs_id.end());
  return out;
}

std::optional<LinkStatus> decodeLinkStatus(std::span<const uint8_t> b) {
  // The copy writes every byte from offset 7 onward into bs_id, so kLinkStatusSize must be 7 plus
  // the size of bs_id.
  if (b.size() != kLinkStatusSize) return std::nullopt;
  LinkStatus s{get32le(b, 0), b[4], b[5], b[6], {}};
  std::copy(b.begin() + 7, b.end(), s.bs_id.begin());
  return s;
}

std::vector<uint8_t> encodeIpAddressInform(const IpAddressInform& i) {
  std::vector<uint8_t> out;
  // Five big-endian words in this order: address, mask, gateway, lease_seconds, lease_remaining.
  for (uint32_t v : {i.address, i.mask, i.gateway, i.lease_seconds, i.lease_remaining}) {
    put32(out, v);
  }
  return out;
}

std::optional<IpAddressInform> decodeIpAddressInform(std::span<const uint8_t> b) {
  if (b.size() != kIpAddressInformSize) return std::nullopt;
  return IpAddressInform{get32(b, 0), get32(b, 4), get32(b, 8), get32(b, 12), get32(b, 16)};
}

namespace {
// Only bytes 0x20 to 0x7E pass; an empty span passes.
bool printableText(std::span<const uint8_t> b) {
  return std::all_of(b.begin(), b.end(), [](uint8_t c) { return c >= 0x20 && c < 0x7F; });
}
}  // namespace

std::optional<std::vector<uint8_t>> encodeDnsInform(const DnsInform& i) {
  const auto* text = reinterpret_cast<const uint8_t*>(i.domain.data());
  // The domain is sent with no terminator or length, so its length is whatever follows the two
  // servers. It must be printable and at most kDnsDomainMax bytes.
  if (i.domain.size() > kDnsDomainMax || !printableText({text, i.domain.size()})) {
    return std::nullopt;
  }
  std::vector<uint8_t> out;
  put32(out, i.servers[0]);
  put32(out, i.servers[1]);
  out.insert(out.end(), text, text + i.domain.size());
  return out;
}

std::optional<DnsInform> decodeDnsInform(std::span<const uint8_t> b) {
  // The domain starts at byte 8, after the two big-endian server addresses, and gets the same
  // printable check as on encode; an empty domain is allowed.
  if (b.size() < kDnsInformMinSize || b.size() > kDnsInformMinSize + kDnsDomainMax ||
      !printableText(b.subspan(kDnsInformMinSize))) {
    return std::nullopt;
  }
  return DnsInform{{get32(b, 0), get32(b, 4)}, std::string(b.begin() + 8, b.end())};
}

std::vector<uint8_t> encodeConnectedNspInfo(const ConnectedNspInfo& i) {
  std::vector<uint8_t> out;
  put24(out, i.nsp_id);
  out.push_back(i.info_byte);
  out.push_back(i.rssi);
  out.push_back(i.cinr);
  out.push_back(i.network_type);
  // Two 129-byte texts follow seven bytes of fields, so the second begins at 7 + 129 = 136.
  putText(out, i.nsp_name, 129);
  putText(out, i.identity, 129);
  return out;
}

std::optional<ConnectedNspInfo> decodeConnectedNspInfo(std::span<const uint8_t> b) {
  if (b.size() != kConnectedNspInfoSize) return std::nullopt;
  return ConnectedNspInfo{get24(b, 0),         b[3], b[4], b[5], b[6], getText(b, 7, 129),
                          getText(b, 136, 129)};
}

std::vector<uint8_t> encodeStatistics(const Statistics& s) {
  std::vector<uint8_t> out;
  for (const auto& group : s.groups) {
    put32le(out, group[0]);
    put32le(out, group[1]);
    // Each group takes 64 bytes: two little-endian counters, then 56 zero bytes.
    out.insert(out.end(), 56, 0);
  }
  return out;
}

std::optional<Statistics> decodeStatistics(std::span<const uint8_t> b) {
  if (b.size() != kStatisticsSize) return std::nullopt;
  Statistics s;
  // Group g's counters sit at g * 64 and g * 64 + 4; the padding is not read.
  for (size_t g = 0; g < 4; ++g) s.groups[g] = {get32le(b, g * 64), get32le(b, g * 64 + 4)};
  return s;
}

std::vector<uint8_t> encodeConnectParams(const ConnectParams& p) {
  std::vector<uint8_t> out;
  put32(out, p.subscription);
  putText(out, p.nsp_name, 129);
  // 127 zero bytes follow the 4-byte subscription and the 129-byte name, giving 260 bytes;
  // decoding does not read them.
  out.insert(out.end(), 127, 0);
  return out;
}

std::optional<ConnectParams> decodeConnectParams(std::span<const uint8_t> b) {
  if (b.size() != kConnectParamsSize) return std::nullopt;
  return ConnectParams{get32(b, 0), getText(b, 4, 129)};
}

std::optional<std::vector<uint8_t>> encodeEapCtrlRequest(const EapCtrlRequest& r) {
  if (r.data.size() > 0xFFFF) return std::nullopt;
  // Sub-command byte, big-endian 16-bit data length, then the data.
  std::vector<uint8_t> out{r.sub_command};
  put16(out, static_cast<uint16_t>(r.data.size()));
  out.insert(out.end(), r.data.begin(), r.data.end());
  return out;
}

std::optional<EapCtrlRequest> decodeEapCtrlRequest(std::span<const uint8_t> b) {
  if (b.size() < 3) return std::nullopt;
  const size_t len = get16(b, 1);
  // Bytes after the announced data are ignored rather than rejected.
  if (b.size() - 3 < len) return std::nullopt;
  auto data = b.subspan(3, len);
  return EapCtrlRequest{b[0], std::vector<uint8_t>(data.begin(), data.end())};
}

std::vector<uint8_t> encodeEapInit(const EapInit& init) {
  // A parameter byte, then a little-endian 32-bit value; decoding ignores anything past these five
  // bytes.
  std::vector<uint8_t> out{init.parameter};
  put32le(out, init.value);
  return out;
}

std::optional<EapInit> decodeEapInit(std::span<const uint8_t> b) {
  if (b.size() < 5) return std::nullopt;
  return EapInit{b[0], get32le(b, 1)};
}

namespace {
// Only these two sub-commands carry a length and data in their answer.
bool eapAnswerHasData(uint8_t sub) {
  return sub == IPC_EAP_CTRL_GET_STATUS || sub == IPC_EAP_CTRL_SET_INFO;
}
}  // namespace

std::optional<std::vector<uint8_t>> encodeEapCtrlAnswer(const EapCtrlAnswer& a) {
  std::vector<uint8_t> out;
  // An answer without a sub-command is empty on the wire, so it may carry no data; likewise, a
  // sub-command that takes no data must not be given any.
  if (!a.sub_command) return a.data.empty() ? std::optional(out) : std::nullopt;
  out.push_back(*a.sub_command);
  if (!eapAnswerHasData(*a.sub_command)) {
    return a.data.empty() ? std::optional(out) : std::nullopt;
  }
  if (a.data.size() > 0xFFFF) return std::nullopt;
  put16(out, static_cast<uint16_t>(a.data.size()));
  out.insert(out.end(), a.data.begin(), a.data.end());
  return out;
}

std::optional<EapCtrlAnswer> decodeEapCtrlAnswer(std::span<const uint8_t> b) {
  EapCtrlAnswer a;
  // Empty data decodes as an answer with no sub-command.
  if (b.empty()) return a;
  a.sub_command = b[0];
  // For sub-commands without data, any bytes after the first are ignored.
  if (!eapAnswerHasData(b[0])) return a;
  if (b.size() < 3) return std::nullopt;
  const size_t len = get16(b, 1);
  if (b.size() - 3 < len) return std::nullopt;
  auto data = b.subspan(3, len);
  a.data.assign(data.begin(), data.end());
  return a;
}

// Tag, little-endian 16-bit length, then the text; the little-endian length differs from the
// big-endian item lists.
std::optional<std::vector<uint8_t>> encodeSessionInf(std::span<const SessionInfItem> items) {
  std::vector<uint8_t> out;
  for (const auto& item : items) {
    if (item.text.size() > 0xFFFF) return std::nullopt;
    out.push_back(item.tag);
    put16le(out, static_cast<uint16_t>(item.text.size()));
    out.insert(out.end(), item.text.begin(), item.text.end());
  }
  return out;
}

std::optional<std::vector<SessionInfItem>> decodeSessionInf(std::span<const uint8_t> b) {
  std::vector<SessionInfItem> out;
  size_t at = 0;
  while (at < b.size()) {
    if (b.size() - at < 3) return std::nullopt;
    const size_t len = get16le(b, at + 1);
    if (b.size() - at - 3 < len) return std::nullopt;
    auto text = b.subspan(at + 3, len);
    out.push_back(SessionInfItem{b[at], std::string(text.begin(), text.end())});
    at += 3 + len;
  }
  return out;
}

std::optional<std::vector<uint8_t>> encodeDmcNodeValue(const DmcNodeValue& n) {
  if (n.uri.size() > 0xFFFF || n.value.size() > 0xFFFF) return std::nullopt;
  std::vector<uint8_t> out;
  put16(out, static_cast<uint16_t>(n.uri.size()));
  out.insert(out.end(), n.uri.begin(), n.uri.end());
  put16(out, static_cast<uint16_t>(n.value.size()));
  out.insert(out.end(), n.value.begin(), n.value.end());
  return out;
}

std::optional<DmcNodeValue> decodeDmcNodeValue(std::span<const uint8_t> b) {
  if (b.size() < 2) return std::nullopt;
  const size_t uri_len = get16(b, 0);
  // There must be room for the URI and the value's 2-byte length before that length is read.
  if (b.size() - 2 < uri_len + 2) return std::nullopt;
  const size_t value_len = get16(b, 2 + uri_len);
  // Subtracting 4 + uri_len stays in range after the previous check; bytes after the value are
  // ignored.
  if (b.size() - 4 - uri_len < value_len) return std::nullopt;
  auto uri = b.subspan(2, uri_len);
  auto value = b.subspan(4 + uri_len, value_len);
  return DmcNodeValue{std::string(uri.begin(), uri.end()), std::string(value.begin(), value.end())};
}

std::vector<uint8_t> encodeBaseBoardInfo(const BaseBoardInfo& info) {
  std::vector<uint8_t> out;
  // Two 64-byte NUL-padded fields, 128 bytes in all.
  putText(out, info.manufacturer, 64);
  putText(out, info.device_id, 64);
  return out;
}

std::optional<BaseBoardInfo> decodeBaseBoardInfo(std::span<const uint8_t> b) {
  if (b.size() != kBaseBoardInfoSize) return std::nullopt;
  return BaseBoardInfo{getText(b, 0, 64), getText(b, 64, 64)};
}

namespace {

// A PIN block is 1 to kMaxUiccPin bytes long.
bool pinFits(const std::vector<uint8_t>& pin) { return !pin.empty() && pin.size() <= kMaxUiccPin; }

void putBytes(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// A text with a 16-bit big-endian length in front, read at `at`; moves `at` past it.
std::optional<std::string> getLengthText(std::span<const uint8_t> b, size_t& at) {
  // `at` must not exceed b.size(); each caller keeps to that by moving `at` only past bytes
  // already checked.
  if (b.size() - at < 2) return std::nullopt;
  const size_t len = get16(b, at);
  if (b.size() - at - 2 < len) return std::nullopt;
  auto text = b.subspan(at + 2, len);
  at += 2 + len;
  return std::string(text.begin(), text.end());
}

bool putLengthText(std::vector<uint8_t>& out, const std::string& text) {
  // A failure may leave bytes already appended to `out`; the callers then return std::nullopt and
  // drop it.
  if (text.size() > 0xFFFF) return false;
  put16(out, static_cast<uint16_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
  return true;
}

}  // namespace

std::optional<std::vector<uint8_t>> encodeUiccPinData(uint8_t type, const UiccPinData& d) {
  std::vector<uint8_t> out;
  // ENABLE is a selector byte then the PIN, and VERIFY is the PIN alone. CHANGE and PUK hold the
  // first block's length, the first block, then the second block filling the rest. Any other type
  // fails.
  switch (type) {
    case IPC_SET_UICC_PIN_ENABLE:
      if (!pinFits(d.first)) return std::nullopt;
      out.push_back(d.selector);
      putBytes(out, d.first);
      return out;
    case IPC_SET_UICC_PIN_VERIFY:
      if (!pinFits(d.first)) return std::nullopt;
      putBytes(out, d.first);
      return out;
    case IPC_SET_UICC_PIN_CHANGE:
    case IPC_SET_UICC_PUK:
      if (!pinFits(d.first) || !pinFits(d.second)) return std::nullopt;
      out.push_back(static_cast<uint8_t>(d.first.size()));
      putBytes(out, d.first);
      putBytes(out, d.second);
      return out;
    default:
      return std::nullopt;
  }
}

std::optional<UiccPinData> decodeUiccPinData(uint8_t type, std::span<const uint8_t> b) {
  UiccPinData d;
  auto fits = [](size_t n) { return n >= 1 && n <= kMaxUiccPin; };
  switch (type) {
    case IPC_SET_UICC_PIN_ENABLE:
      // Everything after the selector is the PIN.
      if (b.empty() || !fits(b.size() - 1)) return std::nullopt;
      d.selector = b[0];
      d.first.assign(b.begin() + 1, b.end());
      return d;
    case IPC_SET_UICC_PIN_VERIFY:
      if (!fits(b.size())) return std::nullopt;
      d.first.assign(b.begin(), b.end());
      return d;
    case IPC_SET_UICC_PIN_CHANGE:
    case IPC_SET_UICC_PUK: {
      // The length byte must name a valid first block that fits; the second block takes the rest
      // and must be valid too. Example: 04 01 02 03 04 05 06 gives first 01 02 03 04 and second 05
      // 06.
      if (b.empty() || !fits(b[0]) || b.size() - 1 < b[0]) return std::nullopt;
      const size_t n = b[0];
      if (!fits(b.size() - 1 - n)) return std::nullopt;
      d.first.assign(b.begin() + 1, b.begin() + 1 + static_cast<long>(n));
      d.second.assign(b.begin() + 1 + static_cast<long>(n), b.end());
      return d;
    }
    default:
      return std::nullopt;
  }
}

std::optional<std::vector<uint8_t>> encodeDmcFwUpdateResult(const DmcFwUpdateResult& u) {
  std::vector<uint8_t> out;
  if (!putLengthText(out, u.first) || !putLengthText(out, u.second)) return std::nullopt;
  put16(out, u.result);
  return out;
}

std::optional<DmcFwUpdateResult> decodeDmcFwUpdateResult(std::span<const uint8_t> b) {
  size_t at = 0;
  auto first = getLengthText(b, at);
  if (!first) return std::nullopt;
  auto second = getLengthText(b, at);
  // The result must be exactly the last two bytes.
  if (!second || b.size() - at != 2) return std::nullopt;
  return DmcFwUpdateResult{*first, *second, get16(b, at)};
}

std::optional<std::vector<uint8_t>> encodeDmcDrmdNode(const DmcDrmdNode& n) {
  std::vector<uint8_t> out;
  if (!putLengthText(out, n.uri)) return std::nullopt;
  out.push_back(n.value_type);
  if (!putLengthText(out, n.value)) return std::nullopt;
  return out;
}

std::optional<DmcDrmdNode> decodeDmcDrmdNode(std::span<const uint8_t> b) {
  size_t at = 0;
  auto uri = getLengthText(b, at);
  // A type byte must follow the URI, and the value must end the data exactly.
  if (!uri || at >= b.size()) return std::nullopt;
  const uint8_t type = b[at++];
  auto value = getLengthText(b, at);
  if (!value || at != b.size()) return std::nullopt;
  return DmcDrmdNode{*uri, type, *value};
}

std::optional<std::vector<uint8_t>> encodeDrmdSetNodeData(const DrmdSetNodeData& d) {
  // A leading 0 byte, the path, a 1 marker, then the value.
  std::vector<uint8_t> out{0};
  if (!putLengthText(out, d.path)) return std::nullopt;
  out.push_back(1);
  if (!putLengthText(out, d.value)) return std::nullopt;
  return out;
}

std::optional<DrmdSetNodeData> decodeDrmdSetNodeData(std::span<const uint8_t> b) {
  if (b.empty() || b[0] != 0) return std::nullopt;
  size_t at = 1;
  auto path = getLengthText(b, at);
  if (!path) return std::nullopt;
  DrmdSetNodeData d{*path, ""};
  // A path with nothing after it decodes with an empty value, though encoding always writes the
  // marker and a value length.
  if (at == b.size()) return d;
  if (b[at] != 1) return std::nullopt;
  ++at;
  auto value = getLengthText(b, at);
  if (!value) return std::nullopt;
  d.value = *value;
  return d;
}

std::optional<std::vector<uint8_t>> encodeDrmdGetNodeData(const DrmdGetNodeData& d) {
  // A leading 0, the path, then the flag as a single byte.
  std::vector<uint8_t> out{0};
  if (!putLengthText(out, d.path)) return std::nullopt;
  out.push_back(static_cast<uint8_t>(d.flag));
  return out;
}

std::optional<DrmdGetNodeData> decodeDrmdGetNodeData(std::span<const uint8_t> b) {
  if (b.empty() || b[0] != 0) return std::nullopt;
  size_t at = 1;
  auto path = getLengthText(b, at);
  if (!path || at >= b.size()) return std::nullopt;
  // The flag byte is read as signed; bytes after it are ignored.
  return DrmdGetNodeData{*path, static_cast<int8_t>(b[at])};
}

std::vector<uint8_t> encodeBe32(uint32_t value) {
  std::vector<uint8_t> out;
  put32(out, value);
  return out;
}

std::optional<uint32_t> decodeBe32(std::span<const uint8_t> b) {
  if (b.size() != 4) return std::nullopt;
  return get32(b, 0);
}

// ----- The modem's store ------------------------------------------------------------------------

std::vector<uint8_t> encodeStoredImageRequest(uint16_t image_type) {
  std::vector<uint8_t> out;
  put16(out, image_type);
  return out;
}

std::optional<uint16_t> decodeStoredImageRequest(std::span<const uint8_t> b) {
  if (b.size() != 2) return std::nullopt;
  return get16(b, 0);
}

namespace {

constexpr size_t kPieceHead = 10;  // total (4), offset (4), length (2)

}  // namespace

std::vector<std::vector<uint8_t>> encodeStoredImagePieces(std::span<const uint8_t> content) {
  std::vector<std::vector<uint8_t>> pieces;
  // Oversized content yields no pieces at all.
  if (content.size() > kMaxStoredImage) return pieces;
  size_t offset = 0;
  // The do-while emits one piece even for empty content, with total 0, offset 0 and length 0.
  // Content one byte longer than kMaxStoredImagePiece gives two pieces, at offsets 0 and
  // kMaxStoredImagePiece, the second of length 1.
  do {
    const size_t n = std::min(kMaxStoredImagePiece, content.size() - offset);
    std::vector<uint8_t> piece;
    piece.reserve(kPieceHead + n);
    put32(piece, static_cast<uint32_t>(content.size()));
    put32(piece, static_cast<uint32_t>(offset));
    put16(piece, static_cast<uint16_t>(n));
    piece.insert(piece.end(), content.begin() + static_cast<std::ptrdiff_t>(offset),
                 content.begin() + static_cast<std::ptrdiff_t>(offset + n));
    pieces.push_back(std::move(piece));
    offset += n;
  } while (offset < content.size());
  return pieces;
}

std::optional<std::vector<uint8_t>> decodeStoredImagePieces(std::span<const uint8_t> b) {
  std::vector<uint8_t> content;
  std::optional<uint32_t> total;
  size_t at = 0;
  // Pieces must arrive in order and back to back: each offset equals the bytes gathered so far,
  // and each piece states the same total.
  while (at < b.size()) {
    if (b.size() - at < kPieceHead) return std::nullopt;
    const uint32_t stated_total = get32(b, at);
    const uint32_t offset = get32(b, at + 4);
    const size_t length = get16(b, at + 8);
    if (total && *total != stated_total) return std::nullopt;
    total = stated_total;
    if (stated_total > kMaxStoredImage || offset != content.size() ||
        length > b.size() - at - kPieceHead || length > stated_total - offset) {
      return std::nullopt;
    }
    auto data = b.subspan(at + kPieceHead, length);
    content.insert(content.end(), data.begin(), data.end());
    at += kPieceHead + length;
  }
  // Empty input has no total and fails, as does a run that stops short of its total.
  if (!total || content.size() != *total) return std::nullopt;
  return content;
}

std::optional<std::vector<uint8_t>> encodeStoredTreePiece(const StoredTreePiece& piece) {
  // A piece must carry 1 to kMaxStoredTreePiece bytes that lie within offset and total.
  if (piece.data.empty() || piece.data.size() > kMaxStoredTreePiece ||
      piece.total > kMaxStoredImage || piece.offset > piece.total ||
      piece.data.size() > piece.total - piece.offset) {
    return std::nullopt;
  }
  std::vector<uint8_t> out{piece.flags};
  put32(out, piece.total);
  put32(out, piece.offset);
  out.insert(out.end(), piece.data.begin(), piece.data.end());
  return out;
}

std::optional<StoredTreePiece> decodeStoredTreePiece(std::span<const uint8_t> b) {
  constexpr size_t kHead = 9;
  // A 9-byte head of flags, total and offset, then at least one data byte.
  if (b.size() <= kHead || b.size() - kHead > kMaxStoredTreePiece) return std::nullopt;
  StoredTreePiece piece;
  piece.flags = b[0];
  piece.total = get32(b, 1);
  piece.offset = get32(b, 5);
  piece.data.assign(b.begin() + kHead, b.end());
  if (piece.total > kMaxStoredImage || piece.offset > piece.total ||
      piece.data.size() > piece.total - piece.offset) {
    return std::nullopt;
  }
  return piece;
}

std::vector<std::vector<uint8_t>> encodeStoredTreePieces(std::span<const uint8_t> text,
                                                         uint8_t flags) {
  std::vector<std::vector<uint8_t>> out;
  // Unlike image pieces, empty text yields no pieces.
  if (text.empty() || text.size() > kMaxStoredImage) return out;
  for (size_t offset = 0; offset < text.size(); offset += kMaxStoredTreePiece) {
    StoredTreePiece piece;
    piece.flags = flags;
    piece.total = static_cast<uint32_t>(text.size());
    piece.offset = static_cast<uint32_t>(offset);
    const size_t n = std::min(kMaxStoredTreePiece, text.size() - offset);
    piece.data.assign(text.begin() + static_cast<std::ptrdiff_t>(offset),
                      text.begin() + static_cast<std::ptrdiff_t>(offset + n));
    // Every piece built here meets encodeStoredTreePiece's checks, so its result is always
    // present.
    out.push_back(*encodeStoredTreePiece(piece));
  }
  return out;
}

}  // namespace wmx::protocol::ipc
