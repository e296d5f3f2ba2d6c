// The stored images the service reads and writes through the transfer thread (certificates, the
// management tree, the default tree), the device cipher, the modem's log files and the firmware
// restart.
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <fstream>

#include "platform/paths/paths.h"
#include "protocol/hci/builders.h"
#include "protocol/hci/vendor.h"
#include "protocol/nvimage/default_tree.h"
#include "protocol/nvimage/stored_image.h"
#include "protocol/oid/records.h"
#include "service/core/fsm_event.h"
#include "service/core/settings.h"
#include "service/core/trace.h"
#include "service/core/wmdev.h"
#include "service/nic/nic.h"
#include "service/nic/nic_image.h"
#include "service/nic/nic_scan.h"

namespace wmx::svc {

namespace nv = protocol::nvimage;
namespace hci = protocol::hci;
namespace oid = protocol::oid;
using std::chrono::milliseconds;

namespace {

// The store of certificate `type` (257..260, 262), or -1.
int certIndex(int type) {
  switch (type) {
    case nv::CERT_TYPE_DEVICE:
    case nv::CERT_TYPE_CRT0:
    case nv::CERT_TYPE_CRT1:
    case nv::CERT_TYPE_CRT2:
      return type - nv::CERT_TYPE_DEVICE;
    case nv::CERT_TYPE_CRT_LARGE:
      return 4;
    default:
      return -1;
  }
}

// Reads stored image `type` on the transfer thread with the flag held; the transfer's stored
// bytes, or std::nullopt (traced under `who`).
std::optional<std::vector<uint8_t>> readStored(StWMDev& dev, uint16_t type, const char* who) {
  std::shared_ptr<NicImageArea> area = NIC_ImageArea(dev);
  if (!area) return std::nullopt;
  ImgProcessClaim claim(*area);
  if (!claim.claimed()) {
    NIC_ImgTrace(dev, "[%s]Image process already running \n", who);
    return std::nullopt;
  }
  char timeout_text[96];
  std::snprintf(timeout_text, sizeof timeout_text, "[%s] wait time out \n", who);
  std::shared_ptr<StImgTrans> trans =
      NIC_RunImgTransfer(dev, kImgUpload, type, {}, kImgReadWait, timeout_text);
  if (!trans) return std::nullopt;
  if (trans->result.load() != 0) {
    NIC_ImgTrace(dev, "[%s] upload of %x failed [%d]\n", who, type, trans->result.load());
    return std::nullopt;
  }
  std::vector<uint8_t> stored(
      trans->buffer.begin(),
      trans->buffer.begin() +
          static_cast<std::ptrdiff_t>(std::min(trans->nResultBufSize, trans->buffer.size())));
  NIC_ImgTransInit(*trans);
  return stored;
}

std::string timeText(const char* format, const std::tm& t) {
  char text[64];
  std::snprintf(text, sizeof text, format, t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                t.tm_min, t.tm_sec);
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The device cipher

nv::ImageIv NIC_ReadImageIv(platform::Registry& registry) {
  platform::RegValue value;
  if (registry.queryValue(kWiMaxKey, kImageIvValue, &value) != platform::ERROR_SUCCESS) {
    return nv::kDefaultImageIv;
  }
  std::string text(value.data.begin(), value.data.end());
  while (!text.empty() && text.back() == '\0') text.pop_back();
  if (std::optional<nv::ImageIv> iv = nv::parseImageIv(text)) return *iv;
  SVC_TraceMask(TRACE_MODULE_NIC, kTraceLevel,
                "[NIC_ReadImageIv] %s is not 32 hexadecimal digits, the default is used\n",
                kImageIvValue);
  return nv::kDefaultImageIv;
}

std::optional<nv::ImageCipher> NIC_ImageCipher(StWMDev& dev) {
  std::optional<oid::DeviceInformation> info = oid::decodeDeviceInformation(SVC_DevInform(dev));
  if (!info) {
    NIC_ImgTrace(dev, "[NIC_ImageCipher] Unknown MAC address\n");
    return std::nullopt;
  }
  std::shared_ptr<NicImageArea> area = NIC_ImageArea(dev);
  nv::ImageIv iv = nv::kDefaultImageIv;
  if (area && area->imageIv) {
    iv = area->imageIv();
  } else {
    platform::Registry registry;
    iv = NIC_ReadImageIv(registry);
  }
  return nv::ImageCipher(info->mac, iv);
}

int DecryptData(StWMDev& dev, std::span<const uint8_t> data, std::span<uint8_t> out) {
  const size_t need = nv::roundUpToBlock(data.size());
  if (out.size() < need) {
    NIC_ImgTrace(dev, "[DecryptData]Invalid nDstLen[%d] need[%d] \n", static_cast<int>(out.size()),
                 static_cast<int>(need));
    return -1;
  }
  std::optional<nv::ImageCipher> cipher = NIC_ImageCipher(dev);
  if (!cipher) return -1;
  return nv::DecryptData(*cipher, data, out);
}

// ---------------------------------------------------------------------------------------------
// Certificates

int NIC_GetCertificate(StWMDev& dev, int type) {
  const int index = certIndex(type);
  if (index < 0) {
    NIC_ImgTrace(dev, "[NIC_GetCertificate]Unknown cert type [%d] \n", type);
    return -1;
  }
  if (!NIC_ImgDeviceUsable(dev)) {
    NIC_ImgTrace(dev, "[NIC_GetCertificate]pStWMDev is not opened [%d/%d/%d] \n", dev.nIsOn.load(),
                 dev.opened.load(), dev.fsm(FsmMachine::kMain).curState.load());
    return -1;
  }
  std::optional<std::vector<uint8_t>> stored =
      readStored(dev, static_cast<uint16_t>(type), "NIC_GetCertificate");
  if (!stored) return -1;
  if (stored->empty()) {
    NIC_ImgTrace(dev, "[NIC_GetCertificate] no certificate [%d] stored\n", type);
    return 0;
  }
  std::optional<nv::ImageCipher> cipher = NIC_ImageCipher(dev);
  if (!cipher) return -1;
  nv::DecodedImage image = nv::decodeStoredImage(static_cast<uint16_t>(type), *cipher, *stored);
  switch (image.error) {
    case nv::ImageError::kNone:
      break;
    case nv::ImageError::kNotBlocks:
      NIC_ImgTrace(dev, "[NIC_GetCertificate]Oops!! Invalid Cert File(%d!=%d)\n",
                   static_cast<int>(stored->size()),
                   static_cast<int>(nv::roundUpToBlock(stored->size())));
      return -1;
    case nv::ImageError::kBadLength:
      NIC_ImgTrace(dev, "[NIC_GetCertificate]Invalid nDataLen!! [%x/%d]\n",
                   static_cast<unsigned>(image.payload_length), image.payload_length);
      return -1;
    case nv::ImageError::kDecompress:
      NIC_ImgTrace(dev, "[NIC_GetCertificate]Oops!! decoding buffer[%d] is too large[%d]!!\n",
                   static_cast<int>(nv::kMaxCertContent), image.payload_length);
      return -1;
    default:
      NIC_ImgTrace(dev, "[NIC_GetCertificate] %s\n", nv::imageErrorName(image.error));
      return -1;
  }
  std::shared_ptr<NicImageArea> area = NIC_ImageArea(dev);
  if (!area) return -1;
  std::lock_guard lock(area->mutex);
  CertStore& store = area->certs[static_cast<size_t>(index)];
  store.present = 1;
  store.length = static_cast<uint32_t>(image.content.size());
  store.data = std::move(image.content);
  return 0;
}

std::optional<std::vector<uint8_t>> NIC_CertStore(StWMDev& dev, int type) {
  const int index = certIndex(type);
  std::shared_ptr<NicImageArea> area = NIC_ImageArea(dev);
  if (index < 0 || !area) return std::nullopt;
  std::lock_guard lock(area->mutex);
  const CertStore& store = area->certs[static_cast<size_t>(index)];
  if (!store.present) return std::nullopt;
  return store.data;
}

void NIC_ClearCertStores(StWMDev& dev) {
  std::shared_ptr<NicImageArea> area = NIC_ImageArea(dev);
  if (!area) return;
  std::lock_guard lock(area->mutex);
  for (CertStore& store : area->certs) store = CertStore{};
}

void NIC_SetCertificatesRead(StWMDev& dev) {
  std::shared_ptr<NicImageArea> area = NIC_ImageArea(dev);
  if (!area) return;
  {
    std::lock_guard lock(area->mutex);
    area->certsRead = true;
  }
  area->cv.notify_all();
}

// ---------------------------------------------------------------------------------------------
// The management tree

int NIC_GetXMLFromNV(StWMDev& dev, std::vector<uint8_t>* text, size_t size) {
  if (text == nullptr) return -1;
  // The default tree replaces an unreadable one once per read; a default tree that cannot be
  // read back either ends the read.
  bool recovered = false;
  while (true) {
    std::optional<std::vector<uint8_t>> stored =
        readStored(dev, nv::kImageTree, "NIC_GetXMLFromNV");
    if (!stored) return -1;
    if (stored->size() < 6) {
      NIC_ImgTrace(dev, "[NIC_GetXMLFromNV]Invalid length[%d] \n",
                   static_cast<int>(stored->size()));
      return -1;
    }
    std::optional<nv::ImageCipher> cipher = NIC_ImageCipher(dev);
    if (!cipher) return -1;
    nv::DecodedImage tree = nv::decodeStoredImage(nv::kImageTree, *cipher, *stored);
    switch (tree.error) {
      case nv::ImageError::kNone:
        break;
      case nv::ImageError::kOldStyleTree:
        NIC_ImgTrace(dev, "[NIC_GetXMLFromNV]We found old style XML \n");
        return -1;
      case nv::ImageError::kBadLength:
        NIC_ImgTrace(dev, "[NIC_GetXMLFromNV]Invalid nDataLen!! [%x/%d]\n",
                     static_cast<unsigned>(tree.payload_length), tree.payload_length);
        return -1;
      case nv::ImageError::kDecompress:
        NIC_ImgTrace(dev, "[NIC_GetXMLFromNV]DecompressData error %d \n", -1);
        if (recovered) {
          NIC_ImgTrace(dev, "[NIC_GetXMLFromNV]the default tree does not read back either\n");
          return -1;
        }
        recovered = true;
        if (NIC_RecoveryToDefaultXML(dev) < 0) return -1;
        continue;
      default:
        NIC_ImgTrace(dev, "[NIC_GetXMLFromNV] %s\n", nv::imageErrorName(tree.error));
        return -1;
    }
    const bool plain = tree.form == nv::StoredForm::kPlainText;
    if (plain) NIC_ImgTrace(dev, "[NIC_GetXMLFromNV]Old style XML!! \n");
    const int length = static_cast<int>(tree.content.size());
    if (size != 0 && size < tree.content.size()) {
      NIC_ImgTrace(dev,
                   plain ? "[NIC_GetXMLFromNV] Rerurn buffer size is too short [%d] request[%d]\n"
                         : "[NIC_GetXMLFromNV] Return buffer size is too short [%d] request[%d]\n",
                   static_cast<int>(size), length);
      return -1;
    }
    *text = std::move(tree.content);
    return length;
  }
}

int NIC_WriteXMLToNV(StWMDev& dev, std::span<const uint8_t> text) {
  if (text.empty()) {
    NIC_ImgTrace(dev, "[NIC_WriteXMLToNV]Invalid length [%d]\n", 0);
    return -1;
  }
  std::optional<nv::ImageCipher> cipher = NIC_ImageCipher(dev);
  if (!cipher) return -1;
  // Refused before anything reaches the modem: a tree that reading would refuse stays unwritten
  // and the stored one as it was.
  nv::StoredImage image = nv::encodeStoredImage(nv::kImageTree, *cipher, text);
  if (image.error != nv::ImageError::kNone) {
    NIC_ImgTrace(dev, "[NIC_WriteXMLToNV]tree of %d bytes not written: %s\n",
                 static_cast<int>(text.size()), nv::imageErrorName(image.error));
    return -1;
  }
  std::shared_ptr<NicImageArea> area = NIC_ImageArea(dev);
  if (!area) return -1;
  ImgProcessClaim claim(*area);
  if (!claim.claimed()) {
    NIC_ImgTrace(dev, "[NIC_WriteXMLToNV]Image process already running \n");
    return -1;
  }
  std::shared_ptr<StImgTrans> trans =
      NIC_RunImgTransfer(dev, kImgDownload, nv::kImageTree, std::move(image.stored), kImgWriteWait,
                         "[NIC_WriteXMLToNV] wait time out \n");
  if (!trans) return -1;
  if (trans->result.load() != 0) {
    NIC_ImgTrace(dev, "[NIC_WriteXMLToNV] download failed [%d]\n", trans->result.load());
    return -1;
  }
  NIC_ImgTransInit(*trans);
  return 0;
}

int NIC_RecoveryToDefaultXML(StWMDev& dev) {
  std::string_view xml = nv::defaultTreeXml();
  if (NIC_WriteXMLToNV(dev, std::span(reinterpret_cast<const uint8_t*>(xml.data()), xml.size())) <
      0) {
    NIC_ImgTrace(dev, "[NIC_RecoveryToDefaultXML]NIC_WriteXMLToNV fail \n");
    return -1;
  }
  std::vector<uint8_t> list;
  if (NIC_GetSubscription(&dev, &list) < 1) {
    NIC_ImgTrace(dev, "[NIC_RecoveryToDefaultXML]NIC_GetSubscription fail \n");
    return -1;
  }
  oid::Decoded<std::vector<oid::Subscription>> subscriptions = oid::decodeSubscriptionList(list);
  oid::Decoded<oid::DeviceInformation> info = oid::decodeDeviceInformation(SVC_DevInform(dev));
  if (!subscriptions || !info) {
    NIC_ImgTrace(dev,
                 "[NIC_RecoveryToDefaultXML]subscription list or information block unreadable\n");
    return -1;
  }
  info->subscriptions = std::move(*subscriptions);
  SVC_SetDevInform(dev, oid::encodeDeviceInformation(*info));
  NIC_ImgTrace(
      dev, "[NIC_RecoveryToDefaultXML]Successfully update Subscription information count[%d] \n",
      static_cast<int>(info->subscriptions.size()));
  if (dev.nic && dev.nic->hooks().indProvisioning) dev.nic->hooks().indProvisioning(1, 0);
  return 0;
}

int NIC_ReqFWReset(StWMDev& dev) {
  static constexpr uint8_t kNewLine[] = {'\n'};
  static constexpr uint8_t kReboot[] = {'r', 'e', 'b', 'o', 'o', 't', '\n'};
  if (!dev.nic || NIC_WriteUARTMessage(*dev.nic, kNewLine) < 0 ||
      NIC_WriteUARTMessage(*dev.nic, kReboot) < 0) {
    NIC_ImgTrace(dev, "[NIC_ReqFWReset] failed NIC_WriteUARTMessage\n");
    return -1;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// The modem's log files

namespace {

// The bound of one log file copied from the modem, and of one answer's wait.
constexpr int64_t kMaxLogFile = 64 * 1024 * 1024;
constexpr milliseconds kReadFileWait{4000};

bool usePcapLog(StWMDev& dev) {
  std::optional<oid::DeviceInformation> info = oid::decodeDeviceInformation(SVC_DevInform(dev));
  if (!info) return false;
  platform::Registry registry;
  uint32_t value = 1;
  if (registry.queryDword(SVC_DevSettingKey(info->mac), "UsePcapLog", &value) !=
      platform::ERROR_SUCCESS) {
    value = 1;
  }
  return value != 0;
}

void releaseThreadRef(StWMDev& dev) {
  bool zero;
  {
    std::lock_guard guard(dev.refMutex);
    dev.threadRefCount--;
    zero = dev.threadRefCount <= 0;
  }
  if (zero) dev.refZeroEvent.set();
}

}  // namespace

int64_t NIC_ReadCertFileFromRamdisk(StWMDev& dev, const std::string& path, const std::string& label,
                                    const std::string& extension) {
  std::shared_ptr<NicArea> nic = dev.nic;
  if (!nic) return -1;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const std::string day = platform::paths::logDir() + "/" + timeText("%04d-%02d-%02d", local);
  const std::string folder = day + "/eap";
  if (!platform::paths::makeDirs(folder)) {
    NIC_ImgTrace(dev, "[NIC_ReadCertFileFromRamdisk] cannot make %s\n", folder.c_str());
    return -1;
  }
  const std::string file = folder + "/" + label + "_" +
                           timeText("%04d-%02d-%02d-%02d-%02d-%02d", local) + "." + extension;
  std::ofstream out(file, std::ios::binary | std::ios::app);
  if (!out) {
    NIC_ImgTrace(dev, "[NIC_ReadCertFileFromRamdisk] cannot open %s\n", file.c_str());
    return -1;
  }
  int64_t copied = 0;
  uint32_t offset = 0;
  while (NIC_ImgDeviceUsable(dev)) {
    std::optional<hci::Bytes> request = hci::buildReadFile(offset, path);
    nic->read_file_result.arm();
    if (!request || NIC_WriteHCI(*nic, *request) < 0) return -1;
    std::optional<std::vector<uint8_t>> payload = nic->read_file_result.wait(kReadFileWait);
    if (!payload) {
      NIC_ImgTrace(dev, "[GetPcapLog] wait timeout\n");
      return copied;
    }
    if (payload->size() < 4) return -1;
    const int32_t status =
        static_cast<int32_t>(uint32_t{(*payload)[0]} << 24 | uint32_t{(*payload)[1]} << 16 |
                             uint32_t{(*payload)[2]} << 8 | (*payload)[3]);
    if (status == -1 || status < 0) {
      NIC_ImgTrace(dev, "[NIC_ReadCertFileFromRamdisk] Read Cert Image Failed !\n");
      return copied;
    }
    if (status == 0) {
      NIC_ImgTrace(dev, "[NIC_ReadCertFileFromRamdisk] Read Cert Image Completed!\n");
      return copied;
    }
    std::optional<hci::ReadFileResult> result = hci::decodeReadFileResult(*payload);
    // The data must be the file asked for and as long as the count says.
    if (!result ||
        std::string_view(reinterpret_cast<const char*>(result->path.data()), result->path.size()) !=
            path ||
        result->data.size() != static_cast<size_t>(status)) {
      NIC_ImgTrace(dev, "[NIC_ReadCertFileFromRamdisk] answer does not match [%d]\n", status);
      return -1;
    }
    if (copied + status > kMaxLogFile) {
      NIC_ImgTrace(dev, "[NIC_ReadCertFileFromRamdisk] %s passes %lld bytes, copy ended\n",
                   path.c_str(), static_cast<long long>(kMaxLogFile));
      return copied;
    }
    out.write(reinterpret_cast<const char*>(result->data.data()),
              static_cast<std::streamsize>(result->data.size()));
    if (!out) return -1;
    copied += status;
    offset += static_cast<uint32_t>(status);
  }
  return copied;
}

int NIC_ReadPcapLog(StWMDev& dev) {
  if (dev.embeddedEap.load() == 0) {
    NIC_ImgTrace(dev, "[NIC_ReadPcapLog] FW is not embedded eap version\n");
    return -1;
  }
  if (!usePcapLog(dev)) {
    NIC_ImgTrace(dev, "[NIC_ReadPcapLog] nUsePcapLog is been off\n");
    return -1;
  }
  std::shared_ptr<NicImageArea> area = NIC_ImageArea(dev);
  if (!area) return -1;
  std::lock_guard lock(area->pcapMutex);
  if (area->pcapRunning.load()) {
    NIC_ImgTrace(dev, "[NIC_ReadPcapLog] Read pcap log thread already running\n");
    return -1;
  }
  if (area->pcapThread.joinable()) area->pcapThread.join();
  {
    std::lock_guard guard(dev.refMutex);
    dev.threadRefCount++;
  }
  area->pcapRunning = true;
  try {
    area->pcapThread = std::thread([keep = dev.shared_from_this(), area] {
      NIC_ReadCertFileFromRamdisk(*keep, "/log/pcap.pcap", "PCAP Log", "pcap");
      NIC_ReadCertFileFromRamdisk(*keep, "/log/dec.log", "DEC Log", "log");
      area->pcapRunning = false;
      releaseThreadRef(*keep);
    });
  } catch (const std::exception&) {
    area->pcapRunning = false;
    releaseThreadRef(dev);
    NIC_ImgTrace(dev, "[NIC_ReadPcapLog] thread create fail\n");
    return -1;
  }
  return 0;
}

void NIC_StopPcapLog(StWMDev& dev) {
  std::shared_ptr<NicImageArea> area = NIC_ImageArea(dev);
  if (!area) return;
  std::lock_guard lock(area->pcapMutex);
  if (!area->pcapThread.joinable()) return;
  if (area->pcapThread.get_id() == std::this_thread::get_id()) {
    area->pcapThread.detach();
  } else {
    area->pcapThread.join();
  }
}

}  // namespace wmx::svc
