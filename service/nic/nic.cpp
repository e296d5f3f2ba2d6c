#include "service/nic/nic.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

#include "protocol/hci/builders.h"
#include "protocol/hci/information.h"
#include "protocol/hci/message.h"
#include "service/core/trace.h"

namespace wmx::svc {

namespace hci = protocol::hci;

namespace {

std::string format(const char* fmt, ...) {
  char text[256];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof(text), fmt, args);
  va_end(args);
  return text;
}

// Paths whose contents a read-file requester keeps; for any other path only the status is.
bool keepsFileData(std::span<const uint8_t> path) {
  auto is = [&](const char* wanted) {
    return path.size() == std::strlen(wanted) && std::memcmp(path.data(), wanted, path.size()) == 0;
  };
  return is("/log/pcap.pcap") || is("/log/dec.log");
}

// The payload of a walked message is whole; the first check every handler makes.
bool payloadLongEnough(NicArea& nic, const hci::Message& m) {
  const hci::CodeInfo* row = hci::findCode(m.code);
  if (row == nullptr || m.payload.size() >= row->min_payload) return true;
  nic.trace(format("[NIC_RcvHCIPacket] %04x payload too short [%zu/%u]\n", m.code, m.payload.size(),
                   row->min_payload));
  return false;
}

void storeInformationResult(NicArea& nic, const hci::Message& m) {
  const hci::InformationResult result = hci::decodeInformationResult(m.payload);
  for (const hci::InformationItem& item : result.items) {
    if (item.type == hci::kItemVisitedRealm) {
      nic.setVisitedRealm(item.value);
    } else {
      NIC_RcvGetInformResult(nic, item.type, item.value);
    }
  }
  if (result.error != hci::ItemError::kNone) {
    nic.trace(format("[NIC_RcvHCIPacket] information result: %s at item offset %zu\n",
                     hci::itemErrorName(result.error), result.error_offset));
  }
}

void postReadFileResult(NicArea& nic, std::span<const uint8_t> payload) {
  std::optional<hci::ReadFileResult> result = hci::decodeReadFileResult(payload);
  if (!result) {
    nic.trace("[NIC_RcvHCIPacket] read-file result with a bad path length\n");
    return;
  }
  nic.read_file_result.post(keepsFileData(result->path) ? payload : payload.first(4));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// ResultBox

void ResultBox::arm() {
  std::lock_guard lock(mutex_);
  payload_.reset();
}

void ResultBox::post(std::span<const uint8_t> payload) {
  {
    std::lock_guard lock(mutex_);
    payload_.emplace(payload.begin(), payload.end());
  }
  cv_.notify_all();
}

std::optional<std::vector<uint8_t>> ResultBox::wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  clock_.waitUntil(lock, cv_, clock_.now() + timeout,
                   [&] { return payload_.has_value() || closed_; });
  if (closed_ || !payload_) return std::nullopt;
  return std::exchange(payload_, std::nullopt);
}

void ResultBox::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  cv_.notify_all();
}

// ---------------------------------------------------------------------------------------------
// NicArea

std::shared_ptr<NicArea> NicArea::create(NicHooks hooks, platform::Clock& clock) {
  return std::shared_ptr<NicArea>(new NicArea(std::move(hooks), clock));
}

NicArea::NicArea(NicHooks hooks, platform::Clock& clock)
    : eap_info_result(clock),
      read_file_result(clock),
      eap_param_result(clock),
      hooks_(std::move(hooks)),
      clock_(clock) {}

bool NicArea::isOn() const { return hooks_.isOn ? hooks_.isOn() : true; }

int NicArea::openCount() const { return hooks_.openCount ? hooks_.openCount() : 0; }

void NicArea::trace(const std::string& line) const {
  if (hooks_.trace) {
    hooks_.trace(line);
  } else {
    SVC_TraceMask(TRACE_MODULE_NIC, kTraceLevel, "%s", line.c_str());
  }
}

std::string NicArea::visitedRealm() const {
  std::lock_guard lock(realm_mutex_);
  const auto* text = reinterpret_cast<const char*>(visited_realm_.data());
  return std::string(text, strnlen(text, visited_realm_.size()));
}

void NicArea::setVisitedRealm(std::span<const uint8_t> realm) {
  std::lock_guard lock(realm_mutex_);
  // One byte short of the field, so that the text stays terminated.
  hci::copyValue(std::span(visited_realm_).first(visited_realm_.size() - 1), realm);
  visited_realm_.back() = 0;
}

// ---------------------------------------------------------------------------------------------
// Receiving

int NIC_RcvHCIPacket(NicArea& nic, std::span<const uint8_t> buffer) {
  if (buffer.size() < hci::kHeadSize) {
    nic.trace(format("[NIC_RcvHCIPacket] Invalid buffer size[%zu]\n", buffer.size()));
    return -1;
  }
  hci::MessageReader reader(buffer);
  while (std::optional<hci::Message> m = reader.next()) {
    const uint16_t code = m->code;
    if (code != hci::CMD_EVT_GET_INFORMATION_RESULT && code != hci::CMD_EVT_DHCP_RENEW_INDICATION &&
        !hci::isVendorCode(code)) {
      nic.trace(format("[NIC_RcvHCIPacket] Invalid stHCI.nCmdEvt [%04x]\n", code));
      return -1;
    }
    if (code != hci::kConsoleText830D && code != hci::kConsoleText8333) {
      nic.trace("NIC_RcvHCIPacket detail: " + hci::describe(m->bytes));
    }
    if (!payloadLongEnough(nic, *m)) continue;

    switch (code) {
      case hci::CMD_EVT_GET_INFORMATION_RESULT:
        storeInformationResult(nic, *m);
        continue;
      case hci::CMD_EVT_DHCP_RENEW_INDICATION:
        nic.trace("[NIC_RcvHCIPacket]Receive CMD_EVT_DHCP_RENEW_INDICATION \n");
        if (nic.hooks().renewIp) nic.hooks().renewIp();
        continue;
      case hci::CMD_EVT_UICC_STATUS_INDICATION:
        if (nic.hooks().indUiccStatus) {
          nic.hooks().indUiccStatus(*hci::decodeUiccStatusIndication(m->payload));
        }
        continue;
      case hci::CMD_EVT_UICC_EAP_INDICATION:
        if (nic.hooks().indUiccEap)
          nic.hooks().indUiccEap(*hci::decodeUiccEapIndication(m->payload));
        continue;
      case hci::CMD_EVT_NOTI_INDICATION:
        if (nic.hooks().indNotification) {
          nic.hooks().indNotification(*hci::decodeNotiIndication(m->payload));
        }
        continue;
      case hci::CMD_EVT_SET_ARM_CAPABILITY_RESULT:
        if (nic.hooks().indArmCapability) {
          nic.hooks().indArmCapability(*hci::decodeArmCapability(m->payload));
        }
        continue;
      case hci::CMD_EVT_DSX_RESULT:
        if (nic.hooks().indDsx) nic.hooks().indDsx(m->payload);
        continue;
      case hci::CMD_EVT_EAP_INFO_RESULT:
        nic.eap_info_result.post(m->payload);
        continue;
      case hci::CMD_EVT_READ_FILE_RESULT:
        postReadFileResult(nic, m->payload);
        continue;
      case hci::CMD_EVT_GET_EAP_PARAM_RESULT:
        nic.eap_param_result.post(m->payload);
        continue;
      case hci::CMD_EVT_WIMAX_SF_INDICATION:
        nic.setSfMode(*hci::decodeSfIndication(m->payload));
        break;
      default:
        break;
    }

    // A transfer the service runs itself (the certificate reads of an open) takes its answers
    // even when the last client has left meanwhile; only the relay needs a client.
    const auto& image = nic.hooks().image;
    const auto& sim = nic.hooks().sim;
    if ((image.running && image.running()) || (sim.pending && sim.pending())) {
      if (NIC_HCIProcess(m->bytes, nic) == 0) {
        nic.trace(format("[NIC_RcvHCIPacket]%x cmd was completed at NIC_HCIProcess \n", code));
        continue;
      }
    }
    if (nic.openCount() <= 0) {
      nic.trace("NIC_RcvHCIPacket: pStWMDev is null or pStWMDev->nRefCnt is null \n");
      return -1;
    }
    if (nic.hooks().relayToClients) nic.hooks().relayToClients(m->bytes);
  }
  if (reader.error() != hci::WalkError::kNone) {
    nic.trace(format("[NIC_RcvHCIPacket] %s at offset %zu of %zu\n",
                     hci::walkErrorName(reader.error()), reader.offset(), buffer.size()));
    return -1;
  }
  return 0;
}

int NIC_HCIProcess(std::span<const uint8_t> message, NicArea& nic) {
  std::optional<hci::Head> head = hci::readHead(message);
  if (!head || head->length > message.size() - hci::kHeadSize) return -1;
  std::span<const uint8_t> payload = message.subspan(hci::kHeadSize, head->length);
  const auto& image = nic.hooks().image;
  const bool transfer = image.running && image.running();

  switch (head->code) {
    case hci::CMD_EVT_DOWNLOAD_IMAGE_STATUS:
    case hci::CMD_EVT_UPLOAD_IMAGE_RESULT:
    case hci::CMD_EVT_UPLOAD_IMAGE_CMD_STATUS:
      if (!transfer) {
        nic.trace(format("[NIC_HCIProcess] is not image process mode %d %x\n", 0, head->code));
        return -1;
      }
      break;
    default:
      break;
  }

  switch (head->code) {
    case hci::CMD_EVT_DOWNLOAD_IMAGE_STATUS: {
      auto status = hci::decodeDownloadImageStatus(payload);
      if (status && status->image_type == hci::kImageTypeFirstUpload && image.onDownloadStatus) {
        image.onDownloadStatus(*status);
      }
      return 0;
    }
    case hci::CMD_EVT_UPLOAD_IMAGE_RESULT: {
      auto result = hci::decodeUploadImageResult(payload);
      if (result && result->image_type >= hci::kImageTypeFirstUpload &&
          result->image_type <= hci::kImageTypeLastUpload && image.onUploadResult) {
        image.onUploadResult(*result);
      }
      return 0;
    }
    case hci::CMD_EVT_UPLOAD_IMAGE_CMD_STATUS:
      if (image.onUploadCmdStatus) image.onUploadCmdStatus(payload);
      return -1;  // the clients see it as well
    case hci::CMD_EVT_UICC_CMD_RESULT: {
      auto result = hci::decodeUiccCmdResult(payload);
      if (!result) {
        nic.trace("[NIC_HCIProcess] SIM command result too short\n");
        return 0;
      }
      if (nic.hooks().sim.onResult) {
        nic.hooks().sim.onResult(result->command, result->status, hci::parseItems(result->items));
      }
      return 0;
    }
    default:
      return -1;
  }
}

// ---------------------------------------------------------------------------------------------
// Sending

int NIC_WriteHCI(NicArea& nic, std::span<const uint8_t> message) {
  constexpr size_t kOidBuffer = 8192;
  constexpr size_t kOidField = 4;
  if (!nic.hooks().writeHci) {
    nic.trace("[NIC]NIC_WriteHCI invalid device handle\n");
    return -1;
  }
  std::optional<hci::Head> head = hci::readHead(message);
  if (!head || head->length > message.size() - hci::kHeadSize) {
    nic.trace(format("[NIC]NIC_WriteHCI message of %zu bytes does not hold its head's length\n",
                     message.size()));
    return -1;
  }
  message = message.first(hci::kHeadSize + head->length);
  if (message.size() + kOidField > kOidBuffer) {
    nic.trace(format("[NIC]NIC_WriteHCI request size[%zu] is too large [%zu]\n", message.size(),
                     kOidBuffer));
    return -1;
  }
  if (nic.hooks().writeHci(message) < 0) {
    nic.trace("[NIC]NIC_WriteHCI: failed NIC_SetOID\n");
    return -1;
  }
  nic.trace("NIC_WriteHCI " + hci::describe(message));
  return static_cast<int>(message.size() + kOidField);
}

namespace {

int sendFixed(NicArea& nic, const hci::Bytes& message, const char* failure) {
  if (NIC_WriteHCI(nic, message) < 0) {
    nic.trace(failure);
    return -1;
  }
  return 0;
}

}  // namespace

int NIC_WriteUARTMessage(NicArea& nic, std::span<const uint8_t> text) {
  if (text.size() > hci::kMaxUartText) {
    nic.trace(
        format("[NICAPI]Request size[%zu] is too large[%zu]\n", text.size(), hci::kMaxUartText));
    return -1;
  }
  std::optional<hci::Bytes> message = hci::buildUartMessage(text);
  if (!message) {
    nic.trace(format("[NICAPI]Request size[%zu] is too large[%zu]\n", text.size(),
                     hci::kMaxServiceMessage - hci::kHeadSize));
    return -1;
  }
  return NIC_WriteHCI(nic, *message);
}

int NIC_AuthModeChange(NicArea& nic, int use_pkm) {
  return sendFixed(nic, hci::buildAuthModeChange(use_pkm > 0),
                   "[NIC_AuthModeChange]: failed NIC_WriteHCI \n");
}

int NIC_ClearHCIQueue(NicArea& nic) {
  return sendFixed(nic, hci::buildDriverClear(hci::DriverClear::kHciQueue),
                   "[NIC_ClearHCIQueue]: failed NIC_WriteHCI \n");
}

int NIC_ClearNetworkList(NicArea& nic) {
  return sendFixed(nic, hci::buildDriverClear(hci::DriverClear::kNetworkList),
                   "[NIC_ClearNetworkList]: failed NIC_WriteHCI \n");
}

int NIC_SetScanCancel(NicArea& nic) {
  return sendFixed(nic, hci::buildEmpty(hci::CMD_EVT_SCAN_CANCEL),
                   "[NIC_SetScanCancel]: failed NIC_WriteHCI \n");
}

int NIC_SetArmCapability(NicArea& nic, uint32_t capability) {
  nic.nUseOMADM.store(capability & 4);
  return sendFixed(nic, hci::buildSetArmCapability(capability),
                   "[NIC_SetArmCapability]: failed NIC_SetArmCapability\n");
}

int NIC_SetEAPInit(NicArea& nic, uint8_t type, uint32_t value) {
  return sendFixed(nic, hci::buildEapInit(type, value), "[NIC_SetEAPInit]: failed NIC_WriteHCI \n");
}

}  // namespace wmx::svc
