#include "service/eap/eap.h"

#include <cstdio>

#include "platform/ini/ini.h"
#include "protocol/oid/records.h"
#include "service/core/trace.h"
#include "service/core/wmdev.h"

namespace wmx::svc {

namespace oid = protocol::oid;

#define EAP_TRACE(...) SVC_TraceMask(TRACE_MODULE_EAP, kTraceLevel, __VA_ARGS__)

namespace {

// Written only at start and stop, while no other thread of the module runs.
StContext* g_context = nullptr;

constexpr const char* kSection = "WIMAX_VALUE";
// The subscription entry: its size and where its sixth flag (activated) sits.
constexpr size_t kSubscriptionEntrySize = 273;
constexpr size_t kActivatedFlagOffset = 264;

bool knownType(int type) {
  return type == kEapTypeAka || (type >= kEapTypeTls && type <= kEapTypeNone);
}

// The part of an anonymous ID from its "@" on (with the "@"), or "".
std::string realmPart(const std::string& anonymous_id) {
  size_t at = anonymous_id.find('@');
  return at == std::string::npos ? std::string() : anonymous_id.substr(at);
}

}  // namespace

EapArea::EapArea(EapOps ops_in, platform::Clock& clock)
    : ops(std::move(ops_in)), eapParamEvent(platform::Event::Reset::kAuto, false, clock) {}

void EAP_ModInit(StContext* context) { g_context = context; }
void EAP_ModFinal() { g_context = nullptr; }
StContext* EAP_Context() { return g_context; }

int EAP_Init(StWMDev& device, EapOps ops) {
  device.eap = std::make_shared<EapArea>(std::move(ops), device.clock);
  device.cr801ConnectMode = 1;
  return 0;
}

void EAP_Final(StWMDev& device) {
  // The area stays with the record until the record goes: a late reader still finds it.
  if (std::shared_ptr<EapArea> eap = device.eap) eap->eapParamEvent.set();
}

int EAP_RefreshEAPConfig(StWMDev& device) {
  std::shared_ptr<EapArea> eap = device.eap;
  if (!eap) return -1;
  const std::string path = eap->ops.configIniPath ? eap->ops.configIniPath() : std::string();
  namespace ini = platform::ini;
  const int use_pkm = ini::getPrivateProfileInt(kSection, "UsePKM", 0, path);
  int type = ini::getPrivateProfileInt(kSection, "PKMType", 0, path);
  const int do_release = ini::getPrivateProfileInt(kSection, "DoIPRelease", 1, path);
  if (!knownType(type)) {
    EAP_TRACE("[EAPMOD]Unknown EAP mode[%d]\n", type);
    type = kEapTypeUnknown;
  }
  {
    std::lock_guard guard(eap->mutex);
    eap->config.nUsePKM = use_pkm;
    eap->config.eapType = type;
    eap->config.doIPRelease = do_release;
  }
  EAP_CheckUsePKM(device);
  return 0;
}

int EAP_CheckUsePKM(StWMDev& device) {
  std::shared_ptr<EapArea> eap = device.eap;
  if (!eap) return -1;
  {
    std::lock_guard guard(device.openCountMutex);
    if (device.openCount <= 0) {
      EAP_TRACE("[EAPMOD]WiMax device is not opened\n");
      return -1;
    }
  }
  int use_pkm;
  {
    std::lock_guard guard(eap->mutex);
    use_pkm = eap->config.nUsePKM > 0 ? 1 : 0;
  }
  if (!eap->ops.authModeChange || eap->ops.authModeChange(device, use_pkm) < 0) {
    EAP_TRACE("[EAP_CheckUsePKM]NIC_AuthModeChange fail \n");
    return -1;
  }
  return 0;
}

int EAP_InitParameter(StWMDev& device) {
  std::shared_ptr<EapArea> eap = device.eap;
  if (!eap) return -1;
  const bool one_tls_connect = device.cr801ConnectMode.load() == 0;
  int type;
  {
    std::lock_guard guard(eap->mutex);
    if (one_tls_connect) {
      EAP_TRACE("[EAP_InitParameter] EAP Type for CR801 = %d (TLS=%d, chapv2=%d)\n",
                eap->config.eapType, kEapTypeTls, kEapTypeTtlsMschapv2);
      eap->config.eapType = kEapTypeTls;
    }
    type = eap->config.eapType;
  }
  if (type == kEapTypeAka || type == kEapTypeNone) {
    EAP_TRACE("[EAP_USIMReset]Nothing to do\n");
  } else if (type >= kEapTypeTls && type <= kEapTypeTtlsChap) {
    // The EAP library's session for this connection is set up here once the library is wired.
    EAP_TRACE("[EAP_InitParameter] EAP type %d: no EAP library session\n", type);
  } else {
    EAP_TRACE("[EAPMOD]Unknown EAP mode[%d]\n", type);
  }
  EAP_CheckUsePKM(device);
  if (one_tls_connect) {
    device.cr801ConnectMode = 1;
    EAP_TRACE("[EAP_InitParameter]nCR801Connect variable is changed to off \n");
  }
  return 0;
}

int EAP_RefreshEAPConfigFromSubscription(StWMDev& device, std::span<const uint8_t> entry) {
  std::shared_ptr<EapArea> eap = device.eap;
  if (!eap || entry.size() < kSubscriptionEntrySize) return -1;
  if (entry[kActivatedFlagOffset] == 1) {
    EAP_TRACE("[EAP_RefreshEAPConfigFromSubscription]Subscription 'activated' is TRUE \n");
    return 0;
  }
  EAP_TRACE("[EAP_RefreshEAPConfigFromSubscription]Subscription activate is FALSE \n");
  std::optional<oid::DeviceInformation> info = oid::decodeDeviceInformation(device.pStDevInform);
  if (!info) return -1;
  const auto& m = info->mac;
  char mac[13];
  std::snprintf(mac, sizeof mac, "%02X%02X%02X%02X%02X%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
  std::lock_guard guard(eap->mutex);
  eap->config.nUsePKM = 1;
  eap->config.eapType = kEapTypeTls;
  if (eap->config.anonymousId.empty()) {
    EAP_TRACE("[EAP_RefreshEAPConfigFromSubscription]NV anonymous id is null \n");
  }
  eap->config.anonymousId = std::string("{sm=1}") + mac + realmPart(eap->config.anonymousId);
  EAP_TRACE("[EAP_RefreshEAPConfigFromSubscription]Changed AnonymousID [%s]\n",
            eap->config.anonymousId.c_str());
  return 0;
}

bool EAP_IdentityConfigured(StWMDev& device) {
  std::shared_ptr<EapArea> eap = device.eap;
  if (!eap) return false;
  std::lock_guard guard(eap->mutex);
  return !eap->config.anonymousId.empty();
}

std::string EAP_ConnectionIdentity(StWMDev& device) {
  std::shared_ptr<EapArea> eap = device.eap;
  if (!eap) return {};
  std::lock_guard guard(eap->mutex);
  return eap->config.outerNai;
}

EapConfig EAP_Config(StWMDev& device) {
  std::shared_ptr<EapArea> eap = device.eap;
  if (!eap) return {};
  std::lock_guard guard(eap->mutex);
  return eap->config;
}

}  // namespace wmx::svc
