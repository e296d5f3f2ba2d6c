#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "protocol/hci/builders.h"
#include "protocol/hci/explain.h"
#include "protocol/hci/items.h"
#include "protocol/hci/message.h"
#include "protocol/hci/vendor.h"

namespace wmx::protocol::hci {
namespace {

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes filled(size_t n, uint8_t v) { return Bytes(n, v); }

// What a reader of one buffer sees: the codes of the whole messages, how the walk ended, and for
// each information result its items (type:length) and how the item walk ended.
struct ParseCase {
  const char* name;
  Bytes buffer;
  std::vector<uint16_t> codes;
  WalkError walk_error;
  size_t stop_offset;
  bool all_known;
  std::string items;  // items of every CMD_EVT_GET_INFORMATION_RESULT, "type:len" joined
  ItemError item_error;
};

std::string itemsOf(const WalkResult& walk, ItemError* error) {
  std::string text;
  *error = ItemError::kNone;
  for (const Message& m : walk.messages) {
    if (m.code != CMD_EVT_GET_INFORMATION_RESULT) continue;
    ItemList list = parseItems(m.payload);
    for (const Item& item : list.items) {
      if (!text.empty()) text += " ";
      char buf[16];
      std::snprintf(buf, sizeof(buf), "%02X:%zu", item.type, item.value.size());
      text += buf;
    }
    if (list.error != ItemError::kNone) *error = list.error;
  }
  return text;
}

TEST(HciParse, Cases) {
  const Bytes realm(129, 'r');
  const Bytes list(300, 0x5A);
  const Bytes result_two = *buildInformationResult(
      std::vector<InfoValue>{{kItemFirmwareVersion, Bytes{1, 9, 1, 4}}, {kItemBsVendor, Bytes{7}}});
  const Bytes uart = *buildUartMessage(Bytes{'h', 'i'});
  const ParseCase cases[] = {
      {"back-to-back messages",
       cat({result_two, buildEmpty(kVendorReport830B), uart}),
       {CMD_EVT_GET_INFORMATION_RESULT, kVendorReport830B, CMD_EVT_UART_MESSAGE},
       WalkError::kNone,
       result_two.size() + 4 + uart.size(),
       true,
       "1D:4 0B:1",
       ItemError::kNone},
      {"3-byte buffer",
       Bytes{0x80, 0x03, 0x00},
       {},
       WalkError::kShortHead,
       0,
       true,
       "",
       ItemError::kNone},
      {"unknown code",
       Bytes{0x83, 0x99, 0x00, 0x01, 0xAA},
       {0x8399},
       WalkError::kNone,
       5,
       false,
       "",
       ItemError::kNone},
      {"truncated message",
       cat({buildEmpty(CMD_EVT_SCAN_CANCEL), Bytes{0x83, 0x1F, 0x00, 0x09, 1, 2}}),
       {CMD_EVT_SCAN_CANCEL},
       WalkError::kTruncated,
       4,
       true,
       "",
       ItemError::kNone},
      {"message then stray tail",
       cat({buildEmpty(CMD_EVT_SCAN_CANCEL), Bytes{0x80}}),
       {CMD_EVT_SCAN_CANCEL},
       WalkError::kShortHead,
       4,
       true,
       "",
       ItemError::kNone},
      {"bad item (value past the end)",
       Bytes{0x80, 0x03, 0x00, 0x07, 0x1D, 0x04, 1, 2, 3, 4, 0x0B},
       {CMD_EVT_GET_INFORMATION_RESULT},
       WalkError::kNone,
       11,
       true,
       "1D:4",
       ItemError::kShortHeader},
      {"bad item (length too long)",
       Bytes{0x80, 0x03, 0x00, 0x04, 0x0B, 0x05, 1, 2},
       {CMD_EVT_GET_INFORMATION_RESULT},
       WalkError::kNone,
       8,
       true,
       "",
       ItemError::kTruncated},
      {"bad item (long length cut short)",
       Bytes{0x80, 0x03, 0x00, 0x03, 0xD1, 0x82, 0x01},
       {CMD_EVT_GET_INFORMATION_RESULT},
       WalkError::kNone,
       7,
       true,
       "",
       ItemError::kShortHeader},
      {"long-length item",
       *buildInformationResult(std::vector<InfoValue>{{INFORM_SUBSCRIPTION_INFO_LIST, list},
                                                      {kItemNspRealm, realm},
                                                      {kItemBsVendor, Bytes{1}}}),
       {CMD_EVT_GET_INFORMATION_RESULT},
       WalkError::kNone,
       4 + 304 + 133 + 3,
       true,
       "D1:300 DD:129 0B:1",
       ItemError::kNone},
      {"short-form 129-byte item",
       cat({Bytes{0x80, 0x03, 0x00, 131, kItemNspRealm, 0x81}, realm}),
       {CMD_EVT_GET_INFORMATION_RESULT},
       WalkError::kNone,
       135,
       true,
       "DD:129",
       ItemError::kNone},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    WalkResult walk = walkMessages(c.buffer);
    std::vector<uint16_t> codes;
    bool all_known = true;
    for (const Message& m : walk.messages) {
      codes.push_back(m.code);
      all_known = all_known && findCode(m.code) != nullptr;
    }
    EXPECT_EQ(codes, c.codes);
    EXPECT_EQ(walk.error, c.walk_error);
    EXPECT_EQ(walk.stop_offset, c.stop_offset);
    EXPECT_EQ(all_known, c.all_known);
    ItemError item_error;
    EXPECT_EQ(itemsOf(walk, &item_error), c.items);
    EXPECT_EQ(item_error, c.item_error);
  }
}

TEST(HciItems, ShortFormReadsByteAsLength) {
  // 0x82 is an ordinary length in the short form.
  Bytes buffer = cat({Bytes{0xDC, 0x82}, filled(0x82, 'v')});
  ItemList short_form = parseItems(buffer, LengthForm::kShort);
  ASSERT_EQ(short_form.items.size(), 1u);
  EXPECT_EQ(short_form.items[0].value.size(), 0x82u);
  EXPECT_NE(parseItems(buffer, LengthForm::kLong).error, ItemError::kNone);
}

TEST(HciItems, AppendRefusesWhatTheFormCannotHold) {
  Bytes out;
  EXPECT_FALSE(appendItem(out, 1, filled(256, 0), LengthForm::kShort));
  EXPECT_FALSE(appendItem(out, 1, filled(0x10000, 0), LengthForm::kLong));
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(appendItem(out, 1, filled(0x7F, 0)));
  EXPECT_EQ(out.size(), itemSize(0x7F));
  EXPECT_EQ(out[1], 0x7F);
}

TEST(HciItems, CopyValueIsBoundedAndZeroFills) {
  uint8_t field[4] = {9, 9, 9, 9};
  EXPECT_EQ(copyValue(field, Bytes{1, 2, 3, 4, 5, 6}), 4u);
  EXPECT_EQ(Bytes(field, field + 4), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(copyValue(field, Bytes{7}), 1u);
  EXPECT_EQ(Bytes(field, field + 4), (Bytes{7, 0, 0, 0}));
}

TEST(HciBuilders, Bytes) {
  const NspId home{0, 0, 1};
  const NspId nsp{0, 0, 2};
  struct Row {
    const char* name;
    std::optional<Bytes> built;
    std::optional<Bytes> expected;
  };
  const Row rows[] = {
      {"radio off", buildEmpty(CMD_EVT_RADIO_OFF), Bytes{0x00, 0x04, 0, 0}},
      {"get information", buildGetInformation(Bytes{0x1D, 0x19}), Bytes{0, 2, 0, 2, 0x1D, 0x19}},
      {"no types", buildGetInformation(Bytes{}), std::nullopt},
      {"505 types", buildGetInformation(filled(kMaxInfoTypes + 1, 0x60)), std::nullopt},
      {"auth mode", buildAuthModeChange(true), Bytes{0, 1, 0, 3, 0xAF, 1, 1}},
      {"running mode", buildRunningMode(1), Bytes{0, 1, 0, 3, 0xB1, 1, 1}},
      {"eap init little-endian", buildEapInit(0x42, 0x01020304),
       Bytes{0, 1, 0, 6, 0x42, 4, 4, 3, 2, 1}},
      {"msk", buildSetMsk(Bytes{1, 2}), Bytes{0, 1, 0, 4, 0x02, 2, 1, 2}},
      {"cs type", buildSetCsType(0x0102), Bytes{0, 1, 0, 4, 0xA6, 2, 1, 2}},
      {"scan for subscription", buildScan(0, home, "ab"),
       Bytes{0x01, 0x0D, 0, 10, 2, 0xD2, 3, 0, 0, 1, 0xD4, 2, 'a', 'b'}},
      {"wide scan", buildScan(2, home, ""), Bytes{0x01, 0x0D, 0, 1, 0}},
      {"scan bad flag", buildScan(3, home, ""), std::nullopt},
      {"connect empty name", buildConnect(home, std::string_view(), nsp),
       Bytes{0x01, 0x10, 0, 13, 0xD2, 3, 0, 0, 1, 0xD4, 1, 0, 0xD6, 3, 0, 0, 2}},
      {"connect no name", buildConnect(NspId{}, std::nullopt, nsp),
       Bytes{0x01, 0x10, 0, 10, 0xD2, 3, 0, 0, 0, 0xD6, 3, 0, 0, 2}},
      {"connect long name", buildConnect(home, std::string(128, 'n'), nsp), std::nullopt},
      {"driver clear", buildDriverClear(DriverClear::kNetworkList), Bytes{3, 0x15, 0, 1, 1}},
      {"scan cancel", buildEmpty(CMD_EVT_SCAN_CANCEL), Bytes{1, 0x22, 0, 0}},
      {"arm capability", buildSetArmCapability(4), Bytes{3, 0x20, 0, 4, 0, 0, 0, 4}},
      {"download end type 1", buildDownloadImageEnd(1),
       Bytes{3, 0x10, 0, 6, 0, 1, 0xFF, 0xFF, 0xFF, 0xFE}},
      {"download end 0x0100", buildDownloadImageEnd(0x0100),
       Bytes{3, 0x10, 0, 6, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"download end type 2", buildDownloadImageEnd(2), std::nullopt},
      {"download chunk too big", buildDownloadImage(0, 0, filled(1025, 0)), std::nullopt},
      {"upload request", buildUploadImageRequest(0x0106), Bytes{3, 0x12, 0, 6, 1, 6, 0, 0, 0, 0}},
      {"upload request bad type", buildUploadImageRequest(0x0107), std::nullopt},
      {"upload status", buildUploadImageStatus(0x0101, 0x400, -1),
       Bytes{3, 0x14, 0, 10, 1, 1, 0, 0, 4, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"upload cmd", buildUploadImageCmd(1, 0x0102), Bytes{3, 0x16, 0, 4, 0, 1, 1, 2}},
      {"uicc verify", buildUiccCmd(3, std::vector<InfoValue>{{kItemPin, Bytes{'1', '2'}}}),
       Bytes{3, 0x1A, 0, 5, 3, 0xF2, 2, '1', '2'}},
      {"eap info", buildEapInfo(5, 9, Bytes{0xAA}), Bytes{3, 0x40, 0, 5, 5, 1, 0, 9, 0xAA}},
      {"read file", buildReadFile(16, "/a"), Bytes{3, 0x50, 0, 7, 0, 0, 0, 16, '/', 'a', 0}},
      {"read file zero in path", buildReadFile(0, std::string_view("a\0b", 3)), std::nullopt},
      {"uart", buildUartMessage(Bytes{'\n'}), Bytes{3, 0x0C, 0, 1, '\n'}},
      {"uart at the limit", buildUartMessage(filled(kMaxServiceMessage - 4, 'x')),
       cat({Bytes{3, 0x0C, 0x1F, 0xF8}, filled(kMaxServiceMessage - 4, 'x')})},
      {"uart over the limit", buildUartMessage(filled(kMaxServiceMessage - 3, 'x')), std::nullopt},
      {"disconnection", buildDisconnectionIndication(1, 2, 3), Bytes{0x81, 0x15, 0, 3, 1, 2, 3}},
      {"too long payload", buildMessage(CMD_EVT_DSX_REQUEST, filled(0x10000, 0)), std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.built, row.expected);
  }
}

TEST(HciVendor, DecodersCheckMinimumLength) {
  // Each decoder refuses a payload one byte shorter than its catalogue minimum and reads one of
  // exactly that length.
  struct Row {
    uint16_t code;
    bool (*decodes)(std::span<const uint8_t>);
  };
  const Row rows[] = {
      {CMD_EVT_DOWNLOAD_IMAGE_STATUS,
       [](auto p) { return decodeDownloadImageStatus(p).has_value(); }},
      {CMD_EVT_DOWNLOAD_IMAGE, [](auto p) { return decodeDownloadImage(p).has_value(); }},
      {CMD_EVT_UPLOAD_IMAGE_REQUEST,
       [](auto p) { return decodeUploadImageRequest(p).has_value(); }},
      {CMD_EVT_UPLOAD_IMAGE_RESULT, [](auto p) { return decodeUploadImageResult(p).has_value(); }},
      {CMD_EVT_UPLOAD_IMAGE_STATUS, [](auto p) { return decodeUploadImageStatus(p).has_value(); }},
      {CMD_EVT_UPLOAD_IMAGE_CMD, [](auto p) { return decodeUploadImageCmd(p).has_value(); }},
      {CMD_EVT_UPLOAD_IMAGE_CMD_STATUS,
       [](auto p) { return decodeUploadImageCmdStatus(p).has_value(); }},
      {CMD_EVT_UICC_CMD, [](auto p) { return decodeUiccCmd(p).has_value(); }},
      {CMD_EVT_UICC_CMD_RESULT, [](auto p) { return decodeUiccCmdResult(p).has_value(); }},
      {CMD_EVT_UICC_STATUS_INDICATION,
       [](auto p) { return decodeUiccStatusIndication(p).has_value(); }},
      {CMD_EVT_UICC_EAP_INDICATION, [](auto p) { return decodeUiccEapIndication(p).has_value(); }},
      {CMD_EVT_NOTI_INDICATION, [](auto p) { return decodeNotiIndication(p).has_value(); }},
      {CMD_EVT_SET_ARM_CAPABILITY_RESULT,
       [](auto p) { return decodeArmCapability(p).has_value(); }},
      {CMD_EVT_WIMAX_SF_INDICATION, [](auto p) { return decodeSfIndication(p).has_value(); }},
      {CMD_EVT_EAP_INFO, [](auto p) { return decodeEapInfo(p).has_value(); }},
      {CMD_EVT_READ_FILE_RESULT, [](auto p) { return decodeReadFileResult(p).has_value(); }},
      {CMD_EVT_DISCONNECTION_INDICATION,
       [](auto p) { return decodeDisconnectionIndication(p).has_value(); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(codeName(row.code));
    const size_t min = findCode(row.code)->min_payload;
    ASSERT_GT(min, 0u);
    EXPECT_FALSE(row.decodes(Bytes(min - 1, 0)));
    EXPECT_TRUE(row.decodes(Bytes(min, 0)));
  }
  // Lengths inside the payload are checked too.
  EXPECT_FALSE(decodeReadFileResult(Bytes{0, 0, 0, 1, 0, 5, 'a'}));
  EXPECT_FALSE(decodeEapInfo(Bytes{1, 9, 0, 0, 'a'}));
  EXPECT_FALSE(decodeReadFile(Bytes{0, 0, 0, 0, 'a'}));
}

TEST(HciVendor, RoundTrips) {
  auto payload = [](const Bytes& m) { return std::span<const uint8_t>(m).subspan(kHeadSize); };
  Bytes m = *encodeReadFileResult(3, Bytes{'/', 'l'}, Bytes{7, 8, 9});
  auto file = decodeReadFileResult(payload(m));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->status, 3);
  EXPECT_EQ(Bytes(file->path.begin(), file->path.end()), (Bytes{'/', 'l'}));
  EXPECT_EQ(Bytes(file->data.begin(), file->data.end()), (Bytes{7, 8, 9}));

  m = *encodeNotiIndication(1, 0, Bytes{0x12, 0x34});
  auto noti = decodeNotiIndication(payload(m));
  ASSERT_TRUE(noti);
  EXPECT_EQ(noti->value16, 0x1234);
  EXPECT_FALSE(decodeNotiIndication(Bytes{1, 1, 0x12, 0x34})->value16);

  m = *buildEapInfo(5, 9, Bytes{0xAA, 0xBB});
  auto info = decodeEapInfo(payload(m));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->type, 5);
  EXPECT_EQ(info->extra, 9);
  EXPECT_EQ(info->value.size(), 2u);

  m = encodeUploadImageCmdStatus({1, 0x0102, 5000});
  EXPECT_EQ(decodeUploadImageCmdStatus(payload(m))->value, 5000u);
}

TEST(HciVendor, NeighboursAndReportRequests) {
  const NeighbourEntry a{{0, 0, 1, 0, 0, 1}, 3, -55, 22, kNeighbourServing};
  const NeighbourEntry b{{0, 0, 2, 0, 0, 1}, 7, -80, -3, 0};
  Bytes two = *encodeNeighbours(std::vector<NeighbourEntry>{a, b});
  EXPECT_EQ(two.size(), 21u);
  struct Row {
    const char* name;
    Bytes value;
    std::optional<std::vector<NeighbourEntry>> expected;
  };
  Bytes wide{1};  // a modem that appends two bytes to each entry
  wide.insert(wide.end(), two.begin() + 1, two.begin() + 11);
  wide.insert(wide.end(), {0xEE, 0xEE});
  const Row rows[] = {
      {"two stations", two, std::vector<NeighbourEntry>{a, b}},
      {"none", Bytes{0}, std::vector<NeighbourEntry>{}},
      {"entries of 12 bytes", wide, std::vector<NeighbourEntry>{a}},
      {"stride of 9", Bytes{2, 1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9}, std::nullopt},
      {"count past the value", Bytes(two.begin(), two.end() - 1), std::nullopt},
      {"empty", Bytes{}, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(decodeNeighbours(row.value), row.expected);
  }
  EXPECT_FALSE(encodeNeighbours(std::vector<NeighbourEntry>(256, a)));

  EXPECT_EQ(buildReportRequest(kItemNeighbourInfo), (Bytes{0x03, 0x20, 0x00, 0x02, 0x00, 0x5C}));
  EXPECT_EQ(decodeReportRequest(Bytes{0, 0x5C}), kItemNeighbourInfo);
  EXPECT_FALSE(decodeReportRequest(Bytes{1, 0x5C}));
  EXPECT_FALSE(decodeReportRequest(Bytes{0, 0, 0, 4}));  // a capability setting

  Bytes report = *encodeNeighbourReport(std::vector<NeighbourEntry>{a});
  ItemList items = parseItems(std::span<const uint8_t>(report).subspan(kHeadSize));
  ASSERT_NE(items.find(kItemNeighbourInfo), nullptr);
  EXPECT_EQ(decodeNeighbours(items.find(kItemNeighbourInfo)->value),
            std::vector<NeighbourEntry>{a});

  Bytes scan = buildEmpty(CMD_EVT_SCAN_COMPLETE);
  Bytes trace = *buildTraceReport(scan);
  EXPECT_EQ(tracedMessage(std::span<const uint8_t>(trace).subspan(kHeadSize))->size(), 4u);
  EXPECT_FALSE(tracedMessage(Bytes{0x81, 0x0E, 0, 1}));  // states a byte that is not there
  EXPECT_FALSE(buildTraceReport(Bytes(kMaxModemMessage - 3, 0)));
}

TEST(HciExplain, Lines) {
  struct Row {
    const char* name;
    Bytes message;
    std::vector<std::string> lines;
  };
  const NeighbourEntry station{{0, 0, 1, 0, 0, 1}, 3, -55, 22, kNeighbourServing};
  const Bytes scan_result = *buildMessage(
      CMD_EVT_SCAN_RESULT,
      Bytes{0xD6, 3, 0, 0, 1, 0xD3, 2, 'h', 'i', 0x60, 1, 0xC9, 0x01, 6, 0, 0, 1, 0, 0, 1});
  const Row rows[] = {
      {"items by name and form",
       scan_result,
       {"CMD_EVT_SCAN_RESULT (0x810F), 20 bytes", "  INFORM_SUBSCRIPTION_NSP_ID (0xD6): 00:00:01",
        "  INFORM_SUBSCRIPTION_NSP_NAME (0xD3): \"hi\"", "  RSSI (0x60): -55",
        "  BSID (0x01): 00:00:01:00:00:01"}},
      {"a trace carries its message",
       *buildTraceReport(*buildScan(1, {0, 0, 1}, "")),
       {"message 0x830B, 5 bytes", "  trace of:", "    CMD_EVT_SCAN (0x010D), 1 bytes",
        "      scan kind 1"}},
      {"neighbour report",
       *encodeNeighbourReport(std::vector<NeighbourEntry>{station}),
       {"message 0x8325, 13 bytes", "  neighbour information (0x5C):", "    1 base station(s)",
        "      BSID 00:00:01:00:00:01  preamble 3  RSSI -55 dBm  CINR 22 dB  serving"}},
      {"console text",
       *buildConsoleText(Bytes{'o', 'k', '\r', '\n'}),
       {"message 0x830D, 12 bytes", "  console \"ok\\r\\n\""}},
      {"report request",
       buildReportRequest(kItemNeighbourInfo),
       {"CMD_EVT_SET_ARM_CAPABILITY (0x0320), 2 bytes",
        "  report request for neighbour information (0x5C)"}},
      {"key items are not shown",
       *buildSetMsk(Bytes(64, 0x11)),
       {"CMD_EVT_SET_INFORMATION (0x0001), 66 bytes", "  [not shown]"}},
      {"length past the buffer",
       Bytes{0x81, 0x0F, 0, 9, 1},
       {"CMD_EVT_SCAN_RESULT (0x810F), 9 bytes", "  damaged: the head states 9 bytes, 1 follow"}},
      {"item past the payload",
       Bytes{0x81, 0x0F, 0, 3, 0x60, 5, 1},
       {"CMD_EVT_SCAN_RESULT (0x810F), 3 bytes", "  damaged item at byte 0 (truncated item)"}},
      {"too short for its fields",
       Bytes{0x81, 0x08, 0, 1, 3},
       {"CMD_EVT_POWER_STATE_CHANGE (0x8108), 1 bytes", "  damaged: too short for its fields: 03"}},
      {"no head", Bytes{0x81}, {"damaged message: 1 bytes, no head"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(explainMessage(row.message), row.lines);
  }
}

TEST(HciCatalogue, NamesCategoriesAndSecrets) {
  EXPECT_STREQ(codeName(CMD_EVT_GET_INFORMATION_RESULT), "CMD_EVT_GET_INFORMATION_RESULT");
  EXPECT_STREQ(codeName(CMD_EVT_EAP_PACKET_IND), "CMD_EVT_EAP_PACKET");
  EXPECT_EQ(codeName(kConsoleText830D), nullptr);
  EXPECT_EQ(findCode(0x8399), nullptr);
  for (const CodeInfo& row : catalogue()) {
    SCOPED_TRACE(row.code);
    EXPECT_TRUE(isKnownCategory(row.code));
    EXPECT_EQ(row.direction == Direction::kModemToHost, (row.code & 0x8000) != 0);
  }
  EXPECT_FALSE(isKnownCategory(0x0400));
  EXPECT_FALSE(isKnownCategory(0x8400));
  EXPECT_TRUE(clientMaySend(CMD_EVT_SET_INFORMATION));
  EXPECT_TRUE(clientMaySend(CMD_EVT_UART_MESSAGE));
  EXPECT_FALSE(clientMaySend(CMD_EVT_CONNECT));
  EXPECT_FALSE(clientMaySend(CMD_EVT_UICC_CMD_RESULT));

  for (uint16_t code :
       {CMD_EVT_UICC_CMD, CMD_EVT_UICC_EAP_INDICATION, CMD_EVT_EAP_PACKET, CMD_EVT_EAP_PACKET_IND,
        CMD_EVT_EAP_INFO, CMD_EVT_DOWNLOAD_IMAGE, CMD_EVT_UPLOAD_IMAGE_RESULT}) {
    EXPECT_TRUE(carriesSecret(code)) << code;
  }
  const Bytes pin = *buildUiccCmd(3, std::vector<InfoValue>{{kItemPin, Bytes{'1', '2', '3', '4'}}});
  EXPECT_EQ(describe(pin), "CMD_EVT_UICC_CMD(0x031A) len 7 [not shown]");
  const Bytes msk = *buildSetMsk(filled(64, 0x11));
  EXPECT_TRUE(carriesSecret(msk));
  EXPECT_EQ(describe(msk).find("11"), std::string::npos);
  const Bytes emsk = *buildInformationResult(std::vector<InfoValue>{{kItemEmsk, filled(64, 0x22)}});
  EXPECT_TRUE(carriesSecret(emsk));
  EXPECT_FALSE(carriesSecret(buildAuthModeChange(true)));
  EXPECT_EQ(describe(buildAuthModeChange(true)), "CMD_EVT_SET_INFORMATION(0x0001) len 3: AF 01 01");
  EXPECT_EQ(describe(Bytes{0x83, 0x0B, 0, 3, 1, 2, 3}, 2), "HCI(0x830B) len 3: 01 02 ...");
}

// One sample message per catalogue code, in the shapes the system exchanges: the seeds of the
// fuzz corpus.
std::map<std::string, Bytes> corpusSamples() {
  std::map<std::string, Bytes> samples;
  const NspId home{0, 0, 1};
  const NspId nsp{0, 0, 2};
  auto add = [&](uint16_t code, const Bytes& bytes) {
    char name[16];
    std::snprintf(name, sizeof(name), "%04x.bin", code);
    samples[name] = bytes;
  };
  auto raw = [&](uint16_t code, const Bytes& payload) { add(code, *buildMessage(code, payload)); };
  add(CMD_EVT_SET_INFORMATION, buildAuthModeChange(true));
  add(CMD_EVT_GET_INFORMATION, *buildGetInformation(Bytes{0x1D, 0x19, 0xDD}));
  add(CMD_EVT_GET_INFORMATION_RESULT, *buildInformationResult(std::vector<InfoValue>{
                                          {kItemFirmwareVersion, Bytes{1, 9, 1, 4}},
                                          {kItemVisitedRealm, Bytes{'v', '.', 'n'}},
                                          {kItemNspRealm, filled(129, 'r')},
                                          {INFORM_SUBSCRIPTION_INFO_LIST, filled(300, 0xD2)}}));
  for (uint16_t code :
       {CMD_EVT_RADIO_OFF, CMD_EVT_RADIO_ON, CMD_EVT_RESET, CMD_EVT_DISCONNECT, CMD_EVT_SLEEP_MODE,
        CMD_EVT_EXIT_SLEEP_MODE, CMD_EVT_IDLE_MODE, CMD_EVT_EXIT_IDLE_MODE, CMD_EVT_SCAN_CANCEL,
        CMD_EVT_SCAN_COMPLETE, CMD_EVT_CONNECT_START, CMD_EVT_DHCP_RENEW_INDICATION,
        CMD_EVT_GET_EAP_PARAM}) {
    add(code, buildEmpty(code));
  }
  add(CMD_EVT_SCAN, *buildScan(0, home, "home"));
  add(CMD_EVT_CONNECT, *buildConnect(home, "home", nsp));
  add(CMD_EVT_EAP_PACKET, *buildEapPacket(Bytes{2, 1, 0, 5, 1}));
  add(CMD_EVT_DATA_PACKET, *buildDataPacket(filled(60, 0xEE)));
  raw(CMD_EVT_POWER_STATE_CHANGE, Bytes{0, 0, 0, 3});
  raw(CMD_EVT_SCAN_RESULT, Bytes{0xD2, 3, 0,  0,    1, 0xD6, 3,    0, 0, 2, 0xD3, 2, 'n', 'a',
                                 0x61, 1, 20, 0x60, 1, 0xC0, 0x01, 6, 1, 2, 3,    4, 5,   6});
  raw(CMD_EVT_CONNECT_COMPLETE,
      Bytes{0, 0x01, 6, 1, 2, 3, 4, 5, 6, 0xD2, 3, 0, 0, 1, 0xD6, 3, 0, 0, 2});
  raw(CMD_EVT_ASSOCIATION_START, Bytes{0x01, 6, 1, 2, 3, 4, 5, 6, 0xD6, 3, 0, 0, 2});
  raw(CMD_EVT_ASSOCIATION_COMPLETE, Bytes{0, 0x01, 6, 1, 2, 3, 4, 5, 6, 0xD6, 3, 0, 0, 2});
  add(CMD_EVT_DISCONNECTION_INDICATION, buildDisconnectionIndication(1, 0, 0));
  raw(CMD_EVT_CONNECTION_STAGE, Bytes{2, 1, 0});
  raw(CMD_EVT_HANDOVER_START, Bytes{1});
  raw(CMD_EVT_HANDOVER_COMPLETE, Bytes{0, 0x01, 6, 1, 2, 3, 4, 5, 7});
  raw(CMD_EVT_RADIO_STATE_INDICATION, Bytes{0});
  raw(CMD_EVT_EAP_PACKET_IND, Bytes{1, 1, 0, 5, 1});
  raw(CMD_EVT_DATA_PACKET_IND, filled(60, 0xDD));
  add(CMD_EVT_UART_MESSAGE, *buildUartMessage(Bytes{'r', 'e', 'b', 'o', 'o', 't', '\n'}));
  raw(kVendorReport830B, Bytes{1, 2, 3});
  raw(kConsoleText830D, cat({filled(8, 0), Bytes{'o', 'k', '\n'}}));
  raw(kConsoleText8333, cat({filled(8, 0), Bytes{'h', 'i'}}));
  raw(CMD_EVT_UPDATE_NVMEM, Bytes{0});
  add(CMD_EVT_DOWNLOAD_IMAGE, *buildDownloadImage(0x0100, 0, filled(32, 0x1F)));
  add(CMD_EVT_DOWNLOAD_IMAGE_STATUS, encodeDownloadImageStatus({0x0100, 0, 0}));
  add(CMD_EVT_UPLOAD_IMAGE_REQUEST, *buildUploadImageRequest(0x0101));
  add(CMD_EVT_UPLOAD_IMAGE_RESULT, *encodeUploadImageResult(0x0101, 0, filled(16, 0x2A)));
  add(CMD_EVT_UPLOAD_IMAGE_STATUS, buildUploadImageStatus(0x0101, 0, 0));
  add(CMD_EVT_DRIVER_CLEAR, buildDriverClear(DriverClear::kHciQueue));
  add(CMD_EVT_UPLOAD_IMAGE_CMD, buildUploadImageCmd(kUploadCmdReportSize, 0x0101));
  add(CMD_EVT_UPLOAD_IMAGE_CMD_STATUS, encodeUploadImageCmdStatus({1, 0x0101, 2048}));
  add(CMD_EVT_UICC_STATUS_INDICATION, encodeUiccStatusIndication(0, 1));
  raw(CMD_EVT_UICC_EAP_INDICATION, Bytes{0, 1, 2, 0, 4});
  add(CMD_EVT_UICC_CMD,
      *buildUiccCmd(3, std::vector<InfoValue>{{kItemPin, Bytes{'0', '0', '0', '0'}}}));
  add(CMD_EVT_UICC_CMD_RESULT,
      *encodeUiccCmdResult(3, 0,
                           std::vector<InfoValue>{{kItemUiccF0, filled(10, 0x98)},
                                                  {kItemUiccFlags, Bytes{1, 0x10}},
                                                  {kItemUiccF5, Bytes{1, 2, 3}},
                                                  {kItemUiccF6, Bytes{4}}}));
  add(CMD_EVT_NOTI_INDICATION, *encodeNotiIndication(1, 0, Bytes{0x12, 0x34}));
  add(CMD_EVT_SET_ARM_CAPABILITY, buildSetArmCapability(4));
  add(CMD_EVT_SET_ARM_CAPABILITY_RESULT, encodeArmCapabilityResult(4));
  add(CMD_EVT_DSX_REQUEST, *buildDsxRequest(Bytes{1, 2, 3, 4}));
  raw(CMD_EVT_DSX_RESULT, Bytes{1, 0});
  raw(CMD_EVT_WIMAX_SF_INDICATION, Bytes{1});
  const NeighbourEntry stations[] = {{{0, 0, 1, 0, 0, 1}, 3, -55, 22, kNeighbourServing},
                                     {{0, 0, 2, 0, 0, 1}, 7, -80, -3, 0}};
  add(kModemReport8325, *encodeNeighbourReport(stations));
  samples["830b-trace.bin"] = *buildTraceReport(samples["810f.bin"]);
  add(CMD_EVT_EAP_INFO, *buildEapInfo(1, 0, Bytes{'i', 'd'}));
  raw(CMD_EVT_EAP_INFO_RESULT, Bytes{0, 0, 0, 0});
  add(CMD_EVT_READ_FILE, *buildReadFile(0, "/log/dec.log"));
  add(CMD_EVT_READ_FILE_RESULT, *encodeReadFileResult(3, Bytes{'/', 'l'}, Bytes{'a', 'b', 'c'}));
  raw(CMD_EVT_GET_EAP_PARAM_RESULT, Bytes{1, 2});
  // A buffer as the driver hands it over: several messages back to back.
  samples["batch.bin"] = cat({samples["8003.bin"], samples["831f.bin"], samples["8317.bin"]});
  return samples;
}

TEST(HciCorpus, CoversTheCatalogueAndMatchesTheCommittedSeeds) {
  const std::map<std::string, Bytes> samples = corpusSamples();
  for (const CodeInfo& row : catalogue()) {
    char name[16];
    std::snprintf(name, sizeof(name), "%04x.bin", row.code);
    EXPECT_TRUE(samples.count(name)) << name;
  }
  const std::filesystem::path dir = WMX_HCI_CORPUS_DIR;
  if (std::getenv("WMX_WRITE_CORPUS") != nullptr) {
    std::filesystem::create_directories(dir);
    for (const auto& [name, bytes] : samples) {
      std::ofstream(dir / name, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
  }
  for (const auto& [name, bytes] : samples) {
    std::ifstream in(dir / name, std::ios::binary);
    Bytes stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(stored, bytes) << name << " (regenerate with WMX_WRITE_CORPUS=1)";
    WalkResult walk = walkMessages(bytes);
    EXPECT_EQ(walk.error, WalkError::kNone) << name;
  }
}

}  // namespace
}  // namespace wmx::protocol::hci
