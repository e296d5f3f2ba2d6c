// Image transfers and configuration blocks against the fake SDK's modem.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "gui/device/config_blocks.h"
#include "gui/device/device_cipher.h"
#include "gui/device/device_test_fixture.h"
#include "gui/device/gzip_memory.h"
#include "protocol/hci/message.h"
#include "protocol/nvimage/stored_image.h"

namespace wmx::gui {
std::string transferSummaryForTest(const CDevice& device, const TransferResults& results);
}

namespace wmx::gui::testing {
namespace {

namespace hci = protocol::hci;
namespace nv = protocol::nvimage;

class Transfer : public DeviceFixture {
 protected:
  void SetUp() override {
    texts.texts["IDS_WORD_FILE_SIZE"] = " (max %d bytes)";
    // Read-only: no status thread, so the only clock waiter is the transfer under test.
    openDevice(false);
    device->CreateTransferEvent();
    device->CreateConfigEvent();
  }

  std::string file(const std::string& name, const std::vector<uint8_t>& data) {
    std::string path = dir.path() + "/" + name;
    writeFile(path, data);
    return path;
  }

  std::vector<std::vector<uint8_t>> written() {
    std::lock_guard guard(sdk.mutex);
    return sdk.written;
  }

  FakeModem modem() {
    std::lock_guard guard(sdk.mutex);
    return sdk.modem;
  }

  MacAddress mac() {
    MacAddress m;
    std::copy(std::begin(sdk.mac), std::end(sdk.mac), m.begin());
    return m;
  }

  // Waits (real time, generous) until `n` threads wait on the simulated clock.
  bool waitForWaiters(int n) {
    for (int i = 0; i < 60000; ++i) {
      if (clock.waiterCount() == n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
};

TEST_F(Transfer, KernelGoesInThreeBlocksWithMarkersAndTheCrcEnd) {
  const std::vector<uint8_t> image = pattern(300 * 1024);
  ASSERT_EQ(device->DownloadImage(file("kernel.bin", image), kImageKernel), 1);
  FakeModem m = modem();
  EXPECT_EQ(m.downloaded[kImageKernel], image);
  EXPECT_EQ(m.block_sizes[kImageKernel], (std::vector<size_t>{131072, 131072, 45056}));
  EXPECT_EQ(m.block_end_markers[kImageKernel], 2);
  EXPECT_TRUE(m.end_accepted[kImageKernel]);
  // The running CRC: register from 0, no final inversion, i.e. zlib's CRC-32 preset to all ones
  // and inverted.
  uint32_t expected =
      ~static_cast<uint32_t>(crc32(0xFFFFFFFFul, image.data(), static_cast<uInt>(image.size())));
  EXPECT_EQ(device->RunningCrc(), expected);
  const std::vector<uint8_t> end = written().back();
  ASSERT_EQ(end.size(), 14u);
  EXPECT_EQ(hci::be16(&end[2]), 10);
  EXPECT_EQ(hci::be32(&end[6]), kImageEndOffset);
  EXPECT_EQ(hci::be32(&end[10]), expected);
}

TEST_F(Transfer, XmlOf4088BytesGoesAnd4089IsRefused) {
  EXPECT_EQ(device->DownloadImage(file("ok.xml", pattern(4088)), kImageXml), 1);
  size_t sent = written().size();
  EXPECT_EQ(device->DownloadImage(file("big.xml", pattern(4089)), kImageXml), kErrSize);
  EXPECT_EQ(written().size(), sent);
  FakeModem m = modem();
  EXPECT_EQ(m.downloaded[kImageXml].size(), 4088u);
  EXPECT_EQ(m.block_end_markers[kImageXml], 1);
}

TEST_F(Transfer, FailedBlockEndsTheImageWithItsCode) {
  {
    std::lock_guard guard(sdk.mutex);
    sdk.modem.reject_offset = 131072;
  }
  EXPECT_EQ(device->DownloadImage(file("fs.bin", pattern(300 * 1024)), kImageFs), kErrAnswer);
  for (const auto& packet : written()) {
    if (hci::be16(&packet[0]) != hci::CMD_EVT_DOWNLOAD_IMAGE) continue;
    uint32_t offset = hci::be32(&packet[6]);
    EXPECT_TRUE(offset <= 131072 || offset == kBlockEndOffset) << offset;
    EXPECT_NE(offset, kImageEndOffset);
  }
}

TEST_F(Transfer, CertificateIsEncipheredInflatesBackAndUploadsToTheSameBytes) {
  ASSERT_EQ(device->GetDeviceInformation(), 1);
  std::string pem = "-----BEGIN CERTIFICATE-----\n";
  for (int i = 0; i < 40; ++i) pem += "MIIBszCCAVmgAwIBAgIUQ2VydGlmaWNhdGUgZm9yIHRlc3Rz\n";
  pem += "-----END CERTIFICATE-----\n";
  const std::vector<uint8_t> cert(pem.begin(), pem.end());
  TransferResults results{};
  device->DownloadCert(kSlotDeviceCert, kImageDeviceCert, results, file("cert.pem", cert));
  EXPECT_EQ(results[kSlotDeviceCert].result, 1);

  const std::vector<uint8_t> stored = modem().downloaded[kImageDeviceCert];
  ASSERT_EQ(stored.size() % 16, 0u);
  std::optional<std::vector<uint8_t>> plain = DeviceCipher(mac()).decipher(stored);
  ASSERT_TRUE(plain);
  uint32_t length = hci::be32(plain->data());
  ASSERT_LE(length + 4, plain->size());
  EXPECT_EQ(stored.size(), paddedLength(length + 4));
  EXPECT_EQ(gzipInflate(std::span<const uint8_t>(*plain).subspan(4, length), 1 << 20), cert);

  {
    std::lock_guard guard(sdk.mutex);
    sdk.modem.uploads[kImageDeviceCert] = stored;
  }
  std::string out = dir.path() + "/uploaded.pem";
  EXPECT_EQ(device->NIC_ImgUpload(kImageDeviceCert, out), 0);
  EXPECT_EQ(readFile(out), cert);
  EXPECT_EQ(popup.texts().back(), "MSG_UPLOAD_SUCCESS");
}

// The GUI and the service agree on the modem's store: a certificate the GUI writes reads back
// with the service's stored-image decoder, and one the service's encoder made (as the modem's
// store holds it) uploads through the GUI to its content.
TEST_F(Transfer, StoredImagesAgreeWithTheServicesCodec) {
  ASSERT_EQ(device->GetDeviceInformation(), 1);
  const nv::ImageCipher cipher(mac(), nv::kDefaultImageIv);
  std::string pem = "-----BEGIN CERTIFICATE-----\n";
  for (int i = 0; i < 30; ++i) pem += "MIIBszCCAVmgAwIBAgIUU2VydmljZSBhbmQgR1VJIGFncmVl\n";
  pem += "-----END CERTIFICATE-----\n";
  const std::vector<uint8_t> cert(pem.begin(), pem.end());
  TransferResults results{};
  device->DownloadCert(kSlotDeviceCert, kImageDeviceCert, results, file("cert.pem", cert));
  EXPECT_EQ(results[kSlotDeviceCert].result, 1);
  nv::DecodedImage read =
      nv::decodeStoredImage(nv::CERT_TYPE_DEVICE, cipher, modem().downloaded[kImageDeviceCert]);
  EXPECT_EQ(read.error, nv::ImageError::kNone);
  EXPECT_EQ(read.content, cert);

  std::vector<uint8_t> other = cert;
  std::reverse(other.begin(), other.end());
  nv::StoredImage stored = nv::encodeStoredImage(nv::CERT_TYPE_DEVICE, cipher, other);
  ASSERT_EQ(stored.error, nv::ImageError::kNone);
  {
    std::lock_guard guard(sdk.mutex);
    sdk.modem.uploads[kImageDeviceCert] = stored.stored;
  }
  std::string out = dir.path() + "/from-store.pem";
  EXPECT_EQ(device->NIC_ImgUpload(kImageDeviceCert, out), 0);
  EXPECT_EQ(readFile(out), other);
}

TEST_F(Transfer, ChecksumMismatchIsInNeitherList) {
  ASSERT_EQ(device->GetDeviceInformation(), 1);
  {
    std::lock_guard guard(sdk.mutex);
    sdk.modem.checksum_override = 0x1234;
  }
  TransferResults results{};
  device->DownloadCert(kSlotServerRootCa, kImageServerRootCa, results,
                       file("ca.pem", pattern(600)));
  EXPECT_EQ(results[kSlotServerRootCa].result, 0);
  EXPECT_EQ(transferSummaryForTest(*device, results), "Fail : ");
}

TEST_F(Transfer, FailedCertificateDownloadKeepsItsCodeAndAsksNoChecksum) {
  ASSERT_EQ(device->GetDeviceInformation(), 1);
  {
    std::lock_guard guard(sdk.mutex);
    sdk.modem.reject_offset = 0;
  }
  TransferResults results{};
  device->DownloadCert(kSlotDeviceCert, kImageDeviceCert, results, file("c.pem", pattern(100)));
  EXPECT_EQ(results[kSlotDeviceCert].result, kErrAnswer);
  EXPECT_EQ(popup.texts().back(), "MSG_DOWNLOAD_FAIL");
  for (const auto& packet : written()) {
    EXPECT_NE(hci::be16(&packet[0]), hci::CMD_EVT_UPLOAD_IMAGE_CMD);
  }
  // A certificate whose compressed form passes the limit shows the size text.
  results = {};
  device->DownloadCert(kSlotServerRootCa, kImageServerRootCa, results,
                       file("big.pem", pattern(4000)));
  EXPECT_EQ(results[kSlotServerRootCa].result, kErrSize);
  EXPECT_EQ(transferSummaryForTest(*device, results), "Fail : Server Root CA (max 2040 bytes)");
}

TEST_F(Transfer, UploadOfAnotherTypeFailsAndTellsTheModem) {
  {
    std::lock_guard guard(sdk.mutex);
    sdk.modem.uploads[kImageXml] = pattern(1500);
    sdk.modem.upload_type_override = kImageDeviceCert;
  }
  std::string out = dir.path() + "/tree.xml";
  EXPECT_EQ(device->NIC_ImgUpload(kImageXml, out), kErrSize);
  const std::vector<uint8_t> last = written().back();
  ASSERT_EQ(last.size(), 14u);
  EXPECT_EQ(hci::be16(&last[0]), hci::CMD_EVT_UPLOAD_IMAGE_STATUS);
  EXPECT_EQ(static_cast<int32_t>(hci::be32(&last[10])), kErrSize);
  EXPECT_EQ(popup.texts().back(), "MSG_UPLOAD_FAIL");
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(Transfer, UploadPastTheCollectionFails) {
  ASSERT_EQ(device->GetDeviceInformation(), 1);
  {
    std::lock_guard guard(sdk.mutex);
    sdk.modem.uploads[kImageServerRootCa] = pattern(4112);
  }
  EXPECT_EQ(device->NIC_ImgUpload(kImageServerRootCa, dir.path() + "/ca.pem"), kErrSize);
  EXPECT_EQ(popup.texts().back(), "MSG_UPLOAD_FAIL");
  EXPECT_EQ(device->NIC_ImgUpload(300, dir.path() + "/x"), kErrUploadType);
}

TEST_F(Transfer, EapParameterImage) {
  ASSERT_EQ(device->GetDeviceInformation(), 1);
  EXPECT_EQ(device->DownloadEapParam("anonymous@home.example", "key-secret", "user@home.example",
                                     "pw-secret"),
            1);
  std::optional<std::vector<uint8_t>> plain =
      DeviceCipher(mac()).decipher(modem().downloaded[kImageEapParam]);
  ASSERT_TRUE(plain);
  const uint32_t length = hci::be32(plain->data());
  EXPECT_EQ(length, 22u + 10u + 17u + 9u + 12u);
  EXPECT_EQ((*plain)[4], 1);
  EXPECT_EQ(hci::be16(&(*plain)[5]), 22);
  EXPECT_EQ(sink.count(kWmDownloadDone), 1);
  EXPECT_FALSE(log.contains("secret"));
}

struct SummaryCase {
  const char* name;
  std::vector<std::tuple<int, int, int>> slots;  // slot, type, result
  const char* text;
};

TEST_F(Transfer, SummaryTexts) {
  const SummaryCase cases[] = {
      {"nothing at all", {}, "Fail : "},
      {"size failure names the limit",
       {{kSlotXml, kImageXml, kErrSize}},
       "Fail : XML Image (max 4088 bytes)"},
      {"successes only",
       {{kSlotBlEeprom, kImageBlEeprom, 1}, {kSlotFs, kImageFs, 1}},
       "Success : BL(EEPROM), FS Image"},
      {"both lists; a checksum mismatch in neither",
       {{kSlotKernel, kImageKernel, 1},
        {kSlotDeviceCert, kImageDeviceCert, 0},
        {kSlotServerCas, kImageServerCas, kErrNoAnswer}},
       "Success : Kernel Image\nFail : Server CAs"},
      {"failures only, in table order",
       {{kSlotDeviceRootCa, kImageDeviceRootCa, kErrAnswer}, {kSlotIso, kImageIso, kErrEndRefused}},
       "Fail : ISO Image, Device Root CA"},
  };
  for (const SummaryCase& c : cases) {
    TransferResults results{};
    for (const auto& [slot, type, result] : c.slots) results[slot] = {type, result};
    EXPECT_EQ(transferSummaryForTest(*device, results), c.text) << c.name;
  }
}

TEST_F(Transfer, DownloadThreadMergesTheKeyInMemoryAndSummarizes) {
  ASSERT_EQ(device->GetDeviceInformation(), 1);
  TransferRequest request;
  request.kernel = {true, file("k.bin", pattern(2000))};
  request.device_cert = {true, file("dev.pem", pattern(700, 3))};
  request.private_key = true;
  request.private_key_path = file("dev.key", pattern(300, 4));
  device->SetTransferRequest(request);
  auto before = std::filesystem::directory_iterator(dir.path());
  size_t files = static_cast<size_t>(std::distance(before, {}));
  device->StartFirmwareDULoadThread();
  ASSERT_TRUE(popup.waitForBoxes(1));
  EXPECT_EQ(popup.texts().back(), "Success : Kernel Image, Device Cert");
  device->StopFirmwareDLThread();
  // Nothing merged, compressed or deciphered was left on disk.
  auto after = std::filesystem::directory_iterator(dir.path());
  EXPECT_EQ(static_cast<size_t>(std::distance(after, {})), files);
  std::vector<uint8_t> merged = pattern(700, 3);
  std::vector<uint8_t> key = pattern(300, 4);
  merged.insert(merged.end(), key.begin(), key.end());
  std::optional<std::vector<uint8_t>> plain =
      DeviceCipher(mac()).decipher(modem().downloaded[kImageDeviceCert]);
  ASSERT_TRUE(plain);
  EXPECT_EQ(
      gzipInflate(std::span<const uint8_t>(*plain).subspan(4, hci::be32(plain->data())), 1 << 20),
      merged);
}

TEST_F(Transfer, EraseModeSummarizes) {
  TransferRequest request;
  request.mode = TransferRequest::kErase;
  request.device_cert.selected = true;
  request.server_cas.selected = true;
  device->SetTransferRequest(request);
  device->StartFirmwareDULoadThread();
  ASSERT_TRUE(popup.waitForBoxes(1));
  device->StopFirmwareDLThread();
  EXPECT_EQ(popup.texts().back(), "Success : Device Cert, Server CAs");
  EXPECT_EQ(sink.count(kWmTransferProgress), 2);
}

// ---- Configuration blocks.

std::span<uint8_t> storeOf(ConfigStore& store, ConfigBlock block) {
  switch (block) {
    case ConfigBlock::kWbInfo:
      return store.wb;
    case ConfigBlock::kBoard:
      return store.bd;
    case ConfigBlock::kRfCal:
      return store.rf;
    case ConfigBlock::kTemp1:
      return std::span<uint8_t>(store.tc).first(1152);
    case ConfigBlock::kTemp2:
      return std::span<uint8_t>(store.tc).subspan(1152);
    case ConfigBlock::kWideScan:
      return store.ws;
  }
  return {};
}

TEST_F(Transfer, EveryBlockIsReadChangedWrittenAndReadBackEqual) {
  {
    std::lock_guard guard(sdk.mutex);
    for (const ConfigBlockLayout& layout : configBlockLayouts()) {
      sdk.modem.blocks[layout.offset] = pattern(layout.size, layout.offset);
    }
  }
  auto readAll = [&] {
    EXPECT_EQ(device->ReqWBInform(), 1);
    EXPECT_EQ(device->ReqBDInform(), 1);
    EXPECT_EQ(device->ReqRFInform(), 1);
    EXPECT_EQ(device->ReqTCInform(1), 1);
    EXPECT_EQ(device->ReqTCInform(2), 1);
    EXPECT_EQ(device->ReqWSInform(), 1);
  };
  readAll();
  EXPECT_EQ(sink.count(kWmConfigBlockRead), 6);
  ConfigStore store = device->ConfigStoreCopy();
  uint16_t magic;
  std::memcpy(&magic, store.wb.data(), 2);
  EXPECT_EQ(magic, hci::be16(modem().blocks[WB_INFO_BLOCK_OFFSET].data()));

  for (const ConfigBlockLayout& layout : configBlockLayouts()) {
    std::span<uint8_t> block = storeOf(store, layout.block);
    for (uint8_t& b : block) b = static_cast<uint8_t>(b + 1);
  }
  store.loaded.fill(true);
  device->SetConfigStore(store);
  device->StartParamDLThread();
  ASSERT_TRUE(popup.waitForBoxes(1));
  EXPECT_EQ(popup.texts().back(), "MSG_WRITE_OK");
  device->StopParamDLThread();
  EXPECT_EQ(device->ConfigStoreCopy().write_status[0], -1);

  for (const ConfigBlockLayout& layout : configBlockLayouts()) {
    std::vector<uint8_t> wire(storeOf(store, layout.block).begin(),
                              storeOf(store, layout.block).end());
    blockToWire(layout, wire);
    EXPECT_EQ(modem().blocks[layout.offset], wire) << layout.log_name;
  }
  device->SetConfigStore(ConfigStore{});
  readAll();
  ConfigStore back = device->ConfigStoreCopy();
  for (const ConfigBlockLayout& layout : configBlockLayouts()) {
    std::span<uint8_t> got = storeOf(back, layout.block);
    std::span<uint8_t> want = storeOf(store, layout.block);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin(), want.end())) << layout.log_name;
  }
  size_t sent = written().size();
  EXPECT_EQ(device->ReqTCInform(3), 0);
  EXPECT_EQ(written().size(), sent);
}

TEST_F(Transfer, AnswerOfAnotherSizeChangesNothing) {
  sdk.deliverPacket(handle, message(hci::CMD_EVT_UPLOAD_IMAGE_RESULT, [] {
                      std::vector<uint8_t> p{0, 2, 0, 0, 0x0F, 0xA0};
                      p.resize(6 + 51, 0x77);
                      return p;
                    }()));
  EXPECT_EQ(sink.count(kWmConfigBlockRead), 0);
  EXPECT_EQ(device->ConfigStoreCopy().ws, ConfigStore{}.ws);
}

TEST_F(Transfer, NoBlockLoadedSendsNothingAndListsEveryTitle) {
  size_t sent = written().size();
  device->StartParamDLThread();
  ASSERT_TRUE(popup.waitForBoxes(1));
  device->StopParamDLThread();
  EXPECT_EQ(popup.texts().back(),
            "MSG_WRITE_OK\nInvalild Param(MSG_PARA_WIMAX_INFO_TITLE,\nMSG_PARA_BOARD_CONF_TITLE,\n"
            "MSG_PARA_RF_CAL_TITLE,\nMSG_PARA_TEMP_CHAR_TITLE,\nMSG_WIDE_SCAN_CH_PLAN_TITLE,\n)");
  EXPECT_EQ(written().size(), sent);
}

TEST_F(Transfer, WithheldWriteStatusFailsAfter5000SimulatedMs) {
  {
    std::lock_guard guard(sdk.mutex);
    sdk.modem.withhold.insert(hci::CMD_EVT_DOWNLOAD_IMAGE);
  }
  ConfigStore store;
  store.loaded[0] = true;
  device->SetConfigStore(store);
  device->StartParamDLThread();
  ASSERT_TRUE(waitForWaiters(1));
  clock.advance(kConfigWriteWait);
  ASSERT_TRUE(popup.waitForBoxes(1));
  device->StopParamDLThread();
  EXPECT_EQ(popup.texts().back(), "MSG_WRITE_FAIL");
  EXPECT_TRUE(log.contains("WaitForSingleObject: i=0, rtn=258"));
}

}  // namespace
}  // namespace wmx::gui::testing
