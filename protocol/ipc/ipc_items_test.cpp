/*
 * Checks the IPC item codecs against hand-written bytes: each case decodes bytes built with the
 * test helpers, compares the result with an expected struct and encodes it back to the same bytes.
 * Cut-short, over-long or ill-formed input must give std::nullopt, while an empty run must give an
 * empty result. The expected values are worked out from the bytes in the comments below, so a
 * change to a layout or byte order shows here as a mismatch.
 */
#include "protocol/ipc/ipc_items.h"

#include <gtest/gtest.h>

#include "protocol/ipc/ipc_message.h"
#include "protocol/ipc/ipc_test_util.h"

namespace wmx::protocol::ipc {
namespace {

using testing::Bytes;
using testing::cat;
using testing::text;
using testing::zeros;

// Fields marked native are little-endian next to big-endian neighbours; each decodes right from
// hand-written bytes and encodes back to them.
TEST(IpcItemsTest, MixedByteOrders) {
  // Link status: centre frequency 2.5 GHz in kHz (2500000 = 0x002625A0) little-endian.
  const Bytes link = {0xA0, 0x25, 0x26, 0x00, 0x40, 0x0A, 0x17, 1, 2, 3, 4, 5, 6};
  // Thirteen bytes: A0 25 26 00 read little-endian gives 0x002625A0 = 2500000, then RSSI 0x40,
  // CINR 0x0A, TX power 0x17 and the six BS id bytes.
  auto l = decodeLinkStatus(link);
  ASSERT_TRUE(l);
  EXPECT_EQ(*l, (LinkStatus{2500000, 0x40, 0x0A, 0x17, {1, 2, 3, 4, 5, 6}}));
  EXPECT_EQ(encodeLinkStatus(*l), link);

  // Statistics: two native counters at the start of each 64-byte group.
  Bytes stats;
  // Each group is 8 counter bytes plus 56 zeros, so four groups make the 256 bytes
  // decodeStatistics needs.
  for (uint8_t g = 0; g < 4; ++g) {
    stats =
        cat({stats, {static_cast<uint8_t>(g + 1), 0x02, 0, 0, 0x00, 0x00, 0x00, 0x80}, zeros(56)});
  }
  auto s = decodeStatistics(stats);
  ASSERT_TRUE(s);
  // For g = 2 the bytes 03 02 00 00 read little-endian give 0x0203 = 0x0201 + 2, and 00 00 00 80
  // give 0x80000000; a big-endian read would give other values.
  for (uint32_t g = 0; g < 4; ++g) {
    EXPECT_EQ(s->groups[g][0], 0x0201 + g);
    EXPECT_EQ(s->groups[g][1], 0x80000000u);
  }
  EXPECT_EQ(encodeStatistics(*s), stats);

  // EAP init inside EAP control: big-endian data length, native value.
  const Bytes eap = {0x02, 0x00, 0x05, 0x01, 0x78, 0x56, 0x34, 0x12};
  // Sub-command 0x02, data length 00 05 read big-endian is 5, and the data is parameter 1 followed
  // by 78 56 34 12, which is 0x12345678 read little-endian. The test expects 0x02 to be
  // IPC_EAP_CTRL_INIT.
  auto r = decodeEapCtrlRequest(eap);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->sub_command, IPC_EAP_CTRL_INIT);
  EXPECT_EQ(decodeEapInit(r->data), (EapInit{1, 0x12345678}));
  EXPECT_EQ(encodeEapCtrlRequest({2, encodeEapInit({1, 0x12345678})}), eap);

  // OMA-DM session information: native text lengths.
  const Bytes session = {0x00, 0x03, 0x00, 'a', 'b', 'c', 0x01, 0x01, 0x01};
  // The first item's length 03 00 is 3 only when read little-endian (768 big-endian). The second
  // length 01 01 is 257 either way, which is why 257 bytes of 'z' are appended.
  Bytes long_session = cat({session, Bytes(257, 'z')});
  auto items = decodeSessionInf(long_session);
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[0], (SessionInfItem{0, "abc"}));
  EXPECT_EQ((*items)[1].text.size(), 257u);
  EXPECT_EQ(encodeSessionInf(*items), long_session);

  // Subscription number, ARM capability: big-endian.
  EXPECT_EQ(decodeBe32(Bytes{0x00, 0x00, 0x0B, 0xB8}), 3000u);
  EXPECT_EQ(encodeBe32(0x01020304), (Bytes{1, 2, 3, 4}));
}

// Fixed records from hand-written bytes, and their encodings back.
TEST(IpcItemsTest, FixedRecords) {
  // Two 259-byte entries: handle 00 01 = 1 and 13 89 = 0x1389 = 5001, each followed by the zero
  // byte and 256 description bytes.
  const Bytes list =
      cat({{0x00, 0x01, 0x00}, text("WiMAX modem", 256), {0x13, 0x89, 0x00}, text("second", 256)});
  auto devices = decodeDeviceList(list);
  ASSERT_TRUE(devices);
  EXPECT_EQ(*devices, (std::vector<DeviceListEntry>{{1, "WiMAX modem"}, {5001, "second"}}));
  EXPECT_EQ(encodeDeviceList(*devices), list);
  // 258 bytes is one short of a whole entry and must be refused, not read as a partial entry.
  EXPECT_FALSE(decodeDeviceList(std::span(list).first(258)));

  // NSP id 0x123456, RSSI 0x40, CINR 0xF6, type 2 and a 128-byte name make one 134-byte scan
  // entry.
  const Bytes scan = cat({{0x12, 0x34, 0x56, 0x40, 0xF6, 0x02}, text("Home", 128)});
  auto nets = decodeNetworks(scan, kScanResultEntrySize);
  ASSERT_TRUE(nets);
  EXPECT_EQ(*nets, (std::vector<NetworkEntry>{{0x123456, 0x40, 0xF6, 2, "Home"}}));
  EXPECT_EQ(encodeNetworks(*nets, kScanResultEntrySize), scan);
  // The same 134 bytes do not fit 135-byte visible-network entries, so the entry size chosen by
  // the caller decides the layout.
  EXPECT_FALSE(decodeNetworks(scan, kVisibleNetworkEntrySize));
  // An empty input is zero entries, not a failure.
  EXPECT_EQ(decodeNetworks({}, kScanResultEntrySize)->size(), 0u);

  // Index 1, NSP id 00 00 07 = 7, 129 text bytes: 133 bytes; the roaming entry below is 3 + 128 =
  // 131.
  const Bytes subs = cat({{0x01, 0x00, 0x00, 0x07}, text("Prof:NSP", 129)});
  EXPECT_EQ(decodeSubscriptions(subs), (std::vector<SubscriptionEntry>{{1, 7, "Prof:NSP"}}));
  const Bytes roam = cat({{0x00, 0x00, 0x08}, text("000008", 128)});
  EXPECT_EQ(decodeRoamingPartners(roam), (std::vector<RoamingEntry>{{8, "000008"}}));

  // Subscription 2 (big-endian), 129 name bytes, 127 ignored bytes: 260 in all.
  const Bytes connect = cat({{0x00, 0x00, 0x00, 0x02}, text("NSP", 129), zeros(127)});
  EXPECT_EQ(decodeConnectParams(connect), (ConnectParams{2, "NSP"}));
  EXPECT_EQ(encodeConnectParams({2, "NSP"}), connect);
  // A name that fills all 129 name bytes is cut at the field, never read past it.
  const Bytes full = cat({{0, 0, 0, 1}, Bytes(129, 'n'), Bytes(127, 'x')});
  // No NUL in the 129 name bytes, so the name stops at the field end and none of the 'x' bytes
  // join it.
  EXPECT_EQ(decodeConnectParams(full)->nsp_name, std::string(129, 'n'));
  EXPECT_FALSE(decodeConnectParams(std::span(connect).first(259)));

  // NSP id 7, info byte 1, RSSI 0x40, CINR 0x0A, type 0, then two 129-byte texts: 3 + 4 + 258 =
  // 265.
  const Bytes nsp =
      cat({{0x00, 0x00, 0x07, 0x01, 0x40, 0x0A, 0x00}, text("NSP", 129), text("user@nsp", 129)});
  EXPECT_EQ(decodeConnectedNspInfo(nsp),
            (ConnectedNspInfo{7, 1, 0x40, 0x0A, 0, "NSP", "user@nsp"}));
  EXPECT_EQ(encodeConnectedNspInfo(*decodeConnectedNspInfo(nsp)), nsp);

  // IP address: 198.18.20.50/24 via 198.18.20.1, a 600 s lease with 598 s left.
  const Bytes ip = {198, 18, 20, 50, 255, 255,  255, 0, 198, 18,
                    20,  1,  0,  0,  2,   0x58, 0,   0, 2,   0x56};
  EXPECT_EQ(decodeIpAddressInform(ip),
            (IpAddressInform{0xC6121432, 0xFFFFFF00, 0xC6121401, 600, 598}));
  EXPECT_EQ(encodeIpAddressInform(*decodeIpAddressInform(ip)), ip);
  EXPECT_FALSE(decodeIpAddressInform(std::span(ip).first(19)));

  // DNS: two servers, then the domain without terminator; a bad domain is refused both ways.
  const Bytes dns = cat({{198, 18, 20, 1, 0, 0, 0, 0}, Bytes{'w', 'm', 'x', '.', 't'}});
  EXPECT_EQ(decodeDnsInform(dns), (DnsInform{{0xC6121401, 0}, "wmx.t"}));
  EXPECT_EQ(encodeDnsInform(*decodeDnsInform(dns)), dns);
  // Eight zero bytes are the minimum: no servers and an empty domain.
  EXPECT_EQ(decodeDnsInform(zeros(8)), (DnsInform{}));
  EXPECT_FALSE(decodeDnsInform(zeros(7)));
  // A NUL is not a printable character, and 128 characters exceed kDnsDomainMax (127).
  EXPECT_FALSE(decodeDnsInform(cat({zeros(8), Bytes{'a', 0}})));
  EXPECT_FALSE(decodeDnsInform(cat({zeros(8), Bytes(128, 'a')})));
  EXPECT_FALSE(encodeDnsInform({{}, "a\nb"}));
  EXPECT_FALSE(encodeDnsInform({{}, std::string(128, 'a')}));

  // Two 64-byte NUL-padded fields.
  const Bytes board = cat({text("Maker", 64), text("Board", 64)});
  EXPECT_EQ(decodeBaseBoardInfo(board), (BaseBoardInfo{"Maker", "Board"}));
}

// Item runs: each item's length is checked against the bytes left before it is taken.
TEST(IpcItemsTest, ItemRuns) {
  // Type 0x13 with length 00 01 and value 01, then type 0x14 with length 00 04 and four value
  // bytes: 11 bytes.
  const Bytes set = {0x13, 0x00, 0x01, 0x01, 0x14, 0x00, 0x04, 0x00, 0x00, 0x0B, 0xB8};
  auto items = decodeItems(set);
  ASSERT_TRUE(items);
  EXPECT_EQ(*items, (std::vector<Item>{{19, {1}}, {20, {0, 0, 0x0B, 0xB8}}}));
  EXPECT_EQ(encodeItems(*items), set);
  // Ten bytes drops the last value byte; six bytes leave the second item with its type and only
  // one of its two length bytes.
  EXPECT_FALSE(decodeItems(std::span(set).first(10)));  // value cut short
  EXPECT_FALSE(decodeItems(std::span(set).first(6)));   // item head cut short
  EXPECT_EQ(decodeItems({})->size(), 0u);

  // Identifier 1 with a one-byte length 4, then identifier 2 with length 0 and no value.
  const Bytes config = {0x01, 0x04, 0xB8, 0x0B, 0x00, 0x00, 0x02, 0x00};
  auto cfg = decodeConfigItems(config);
  ASSERT_TRUE(cfg);
  EXPECT_EQ(*cfg, (std::vector<Item>{{1, {0xB8, 0x0B, 0, 0}}, {2, {}}}));
  EXPECT_EQ(encodeConfigItems(*cfg), config);
  EXPECT_FALSE(decodeConfigItems(Bytes{0x01, 0x04, 0xB8}));
  // A 256-byte value cannot be stated in a one-byte length.
  EXPECT_FALSE(encodeConfigItems(std::vector<Item>{{1, Bytes(256)}}));

  const Bytes node = {0x00, 0x03, 'u', 'r', 'i', 0x00, 0x02, 'v', '1'};
  EXPECT_EQ(decodeDmcNodeValue(node), (DmcNodeValue{"uri", "v1"}));
  EXPECT_EQ(encodeDmcNodeValue({"uri", "v1"}), node);
  // Eight bytes drops the last value byte; {00 09 'u'} states a 9-byte URI with only one byte
  // present.
  EXPECT_FALSE(decodeDmcNodeValue(std::span(node).first(8)));
  EXPECT_FALSE(decodeDmcNodeValue(Bytes{0x00, 0x09, 'u'}));

  // The data length is 2 but only one data byte follows.
  EXPECT_FALSE(decodeEapCtrlRequest(Bytes{0x01, 0x00, 0x02, 0x05}));  // length past the data
  EXPECT_EQ(decodeEapCtrlAnswer({}), EapCtrlAnswer{});
  // Sub-command 1 carries a length, here 1, and one data byte; the test expects 1 to be
  // IPC_EAP_CTRL_GET_STATUS. Sub-command 4 below states 4 data bytes with only one present.
  EXPECT_EQ(decodeEapCtrlAnswer(Bytes{0x01, 0x00, 0x01, 0x09}),
            (EapCtrlAnswer{IPC_EAP_CTRL_GET_STATUS, {9}}));
  EXPECT_FALSE(decodeEapCtrlAnswer(Bytes{0x04, 0x00, 0x04, 0x00}));
}

// The vendor API's set items and indications: each layout from hand-written bytes, encoded back,
// and refused when a length runs past the bytes or a PIN is out of bounds.
TEST(IpcItemsTest, VendorItems) {
  // Converts text to bytes without a terminator, as the PIN fields carry none.
  auto str = [](std::string_view s) { return Bytes(s.begin(), s.end()); };
  struct PinRow {
    const char* name;
    uint8_t type;
    Bytes bytes;
    std::optional<UiccPinData> data;
  };
  // Rows with data must decode to it and encode back. For change, the old-PIN length 4 takes
  // "1234" and the remaining five bytes form the new PIN. Rows with std::nullopt are refused: a
  // 9-byte PIN over kMaxUiccPin, an empty new PIN, a length of 5 with two bytes, an enable item
  // with only its selector, and a type that is not a PIN item.
  const PinRow pins[] = {
      {"enable", IPC_SET_UICC_PIN_ENABLE, {1, '1', '2', '3', '4'}, UiccPinData{1, str("1234"), {}}},
      {"verify", IPC_SET_UICC_PIN_VERIFY, {'1', '2', '3', '4'}, UiccPinData{0, str("1234"), {}}},
      {"change",
       IPC_SET_UICC_PIN_CHANGE,
       {4, '1', '2', '3', '4', '9', '8', '7', '6', '5'},
       UiccPinData{0, str("1234"), str("98765")}},
      {"unblock", IPC_SET_UICC_PUK, cat({{8}, str("12345678"), str("0000")}),
       UiccPinData{0, str("12345678"), str("0000")}},
      {"PIN of 9", IPC_SET_UICC_PIN_VERIFY, str("123456789"), std::nullopt},
      {"empty new PIN", IPC_SET_UICC_PIN_CHANGE, {2, '1', '2'}, std::nullopt},
      {"old PIN past the bytes", IPC_SET_UICC_PIN_CHANGE, {5, '1', '2'}, std::nullopt},
      {"no PIN", IPC_SET_UICC_PIN_ENABLE, {1}, std::nullopt},
      {"not a PIN item", IPC_SET_SCAN_MODE, {1}, std::nullopt},
  };
  for (const PinRow& row : pins) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(decodeUiccPinData(row.type, row.bytes), row.data);
    if (row.data) EXPECT_EQ(encodeUiccPinData(row.type, *row.data), row.bytes);
  }
  EXPECT_FALSE(encodeUiccPinData(IPC_SET_UICC_PIN_VERIFY, {0, str("123456789"), {}}));

  // "ur" (length 2), "c" (length 1), result 00 C8 = 200; eight bytes would lose half the result.
  const Bytes update = {0, 2, 'u', 'r', 0, 1, 'c', 0x00, 0xC8};
  EXPECT_EQ(decodeDmcFwUpdateResult(update), (DmcFwUpdateResult{"ur", "c", 200}));
  EXPECT_EQ(encodeDmcFwUpdateResult({"ur", "c", 200}), update);
  EXPECT_FALSE(decodeDmcFwUpdateResult(std::span(update).first(8)));

  // URI "p", value type 3, value "vw"; four bytes stop before the value length.
  const Bytes drmd = {0, 1, 'p', 3, 0, 2, 'v', 'w'};
  EXPECT_EQ(decodeDmcDrmdNode(drmd), (DmcDrmdNode{"p", 3, "vw"}));
  EXPECT_EQ(encodeDmcDrmdNode({"p", 3, "vw"}), drmd);
  EXPECT_FALSE(decodeDmcDrmdNode(std::span(drmd).first(4)));

  // The path item ends after five bytes, so first(5) gives an empty value. first(8) has the value
  // item's head but not its byte, and {0,0,9,'.'} states a 9-byte path with one byte present.
  const Bytes set_node = {0, 0, 2, '.', 'a', 1, 0, 1, 'x'};
  EXPECT_EQ(decodeDrmdSetNodeData(set_node), (DrmdSetNodeData{".a", "x"}));
  EXPECT_EQ(encodeDrmdSetNodeData({".a", "x"}), set_node);
  EXPECT_EQ(decodeDrmdSetNodeData(std::span(set_node).first(5)), (DrmdSetNodeData{".a", ""}));
  EXPECT_FALSE(decodeDrmdSetNodeData(std::span(set_node).first(8)));
  EXPECT_FALSE(decodeDrmdSetNodeData(Bytes{0, 0, 9, '.'}));

  // The flag byte 0xFF is signed, giving -1; five bytes lack the flag.
  const Bytes get_node = {0, 0, 2, '.', 'b', 0xFF};
  EXPECT_EQ(decodeDrmdGetNodeData(get_node), (DrmdGetNodeData{".b", -1}));
  EXPECT_EQ(encodeDrmdGetNodeData({".b", -1}), get_node);
  EXPECT_FALSE(decodeDrmdGetNodeData(std::span(get_node).first(5)));
}

// Stored images travel in pieces: a reader accepts only pieces that agree on the total, follow
// each other without a gap and make up the whole.
TEST(IpcItemsTest, StoredImagePieces) {
  // 16389 bytes split into 8192 + 8192 + 5; i * 7 varies the bytes so a misplaced piece shows.
  Bytes content(kMaxStoredImagePiece * 2 + 5);
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 7);
  auto pieces = encodeStoredImagePieces(content);
  ASSERT_EQ(pieces.size(), 3u);
  // Third piece head: total 00 00 40 05 = 16389, offset 00 00 40 00 = 16384, length 00 05.
  EXPECT_EQ(Bytes(pieces[2].begin(), pieces[2].begin() + 10),
            (Bytes{0x00, 0x00, 0x40, 0x05, 0x00, 0x00, 0x40, 0x00, 0x00, 0x05}));
  Bytes joined = cat({pieces[0], pieces[1], pieces[2]});
  EXPECT_EQ(decodeStoredImagePieces(joined), content);

  // The single piece is a 10-byte head with total 0, offset 0 and length 0.
  auto empty = encodeStoredImagePieces({});
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(decodeStoredImagePieces(empty[0]), Bytes{});
  EXPECT_TRUE(encodeStoredImagePieces(Bytes(kMaxStoredImage + 1)).empty());

  // Flipping the low bit of the total's last byte makes piece 1 state 16388.
  Bytes other_total = pieces[1];
  other_total[3] ^= 1;
  // "A total over the limit" states 0x00020001 = 131073, one more than kMaxStoredImage.
  const struct {
    const char* name;
    Bytes bytes;
  } refused[] = {
      {"nothing", {}},
      {"a piece missing", cat({pieces[0], pieces[2]})},
      {"pieces out of order", cat({pieces[1], pieces[0], pieces[2]})},
      {"short of the total", cat({pieces[0], pieces[1]})},
      {"another total", cat({pieces[0], other_total, pieces[2]})},
      {"a piece cut short", Bytes(joined.begin(), joined.end() - 1)},
      {"a head cut short",
       cat({pieces[0], pieces[1], Bytes(pieces[2].begin(), pieces[2].begin() + 9)})},
      {"a total over the limit", {0x00, 0x02, 0x00, 0x01, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& row : refused) {
    EXPECT_FALSE(decodeStoredImagePieces(row.bytes)) << row.name;
  }

  EXPECT_EQ(decodeStoredImageRequest(encodeStoredImageRequest(0x0106)), 0x0106);
  // One byte cannot hold the 2-byte image type.
  EXPECT_FALSE(decodeStoredImageRequest(Bytes{0x01}));

  // 8001 bytes give a piece of 8000 and a last piece of one byte at offset 8000 carrying the
  // restart flag.
  const Bytes text(kMaxStoredTreePiece + 1, 'x');
  auto tree = encodeStoredTreePieces(text, kStoredTreeRestart);
  ASSERT_EQ(tree.size(), 2u);
  auto last = decodeStoredTreePiece(tree[1]);
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, (StoredTreePiece{kStoredTreeRestart, static_cast<uint32_t>(text.size()),
                                    static_cast<uint32_t>(kMaxStoredTreePiece), Bytes{'x'}}));
  EXPECT_TRUE(encodeStoredTreePieces({}, 0).empty());
  // Fields are flags, total, offset, data: total 1 and offset 0 with no data; total 1 with one
  // byte at offset 1; and a total of 131073.
  EXPECT_FALSE(decodeStoredTreePiece(Bytes{0, 0, 0, 0, 1, 0, 0, 0, 0}));       // no data
  EXPECT_FALSE(decodeStoredTreePiece(Bytes{0, 0, 0, 0, 1, 0, 0, 0, 1, 'a'}));  // past total
  EXPECT_FALSE(decodeStoredTreePiece(Bytes{0, 0, 2, 0, 1, 0, 0, 0, 0, 'a'}));  // over limit
}

}  // namespace
}  // namespace wmx::protocol::ipc
