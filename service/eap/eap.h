#pragma once

// The EAP module: the per-device EAP configuration (whether the modem authenticates with host
// EAP at all, the EAP type, the IP-release setting), read from Config.ini, and what the connect
// path asks of it. The EAP exchange itself with the outside EAP library comes with its own area
// later; until then a device with PKM authentication off (the default) lets the modem
// authenticate without host EAP.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "platform/sync/event.h"

namespace wmx::svc {

struct StContext;
struct StWMDev;

// EAP types (key PKMType).
inline constexpr int kEapTypeAka = 1;
inline constexpr int kEapTypeTls = 3;
inline constexpr int kEapTypeTtlsMd5 = 4;
inline constexpr int kEapTypeTtlsMschapv2 = 5;
inline constexpr int kEapTypeTtlsChap = 6;
inline constexpr int kEapTypeNone = 7;
inline constexpr int kEapTypeUnknown = -1;

// EapOps
//
// What the EAP module calls in the rest of the service, handed to EAP_Init by the service's
// wiring. Empty members fail their step (traced).
struct EapOps {
  // The path of Config.ini.
  std::function<std::string()> configIniPath;
  // Tells the modem whether PKM authentication is on (item 0xAF). 0 or -1.
  std::function<int(StWMDev&, int use_pkm)> authModeChange;
};

// EapConfig
//
// The part of the EAP configuration the module keeps today.
struct EapConfig {
  // PKM authentication on (above 0).
  int nUsePKM = 0;
  // The EAP type; kEapTypeUnknown when the configured one is not known.
  int eapType = 0;
  // Release the address before a renew.
  int doIPRelease = 1;
  // The outer NAI template and the NAI the connection uses (empty until configured).
  std::string anonymousId;
  std::string outerNai;
};

// EapArea
//
// The EAP module's area of one device record, created by EAP_Init.
struct EapArea {
  EapArea(EapOps ops, platform::Clock& clock);

  const EapOps ops;
  // The configuration, guarded by mutex (refreshed on the Main machine's and IPC threads, read
  // on the connect path).
  mutable std::mutex mutex;
  EapConfig config;
  // Auto-reset: a modem's EAP parameter result arrived.
  platform::Event eapParamEvent;
  // Serialises the SIM's requests.
  std::mutex simMutex;
};

// EAP_ModInit()
//
// Keeps the service context for the EAP module.
void EAP_ModInit(StContext* context);

// EAP_ModFinal()
//
// Forgets the service context.
void EAP_ModFinal();

// EAP_Context()
//
// The kept context (null outside the module's life).
StContext* EAP_Context();

// EAP_Init()
//
// Creates the device's EAP area with a cleared configuration (the CR801-connect flag at 1, the
// normal connect). Called by discovery before the machines start.
int EAP_Init(StWMDev& device, EapOps ops);

// EAP_Final()
//
// Lets go of the device's EAP area (the record frees it). Called by the device's teardown.
void EAP_Final(StWMDev& device);

// EAP_RefreshEAPConfig()
//
// Reads UsePKM (default 0), PKMType (0) and DoIPRelease (1) from section WIMAX_VALUE of
// Config.ini, then tells the modem whether PKM is on (EAP_CheckUsePKM). A type other than 1 and
// 3 to 7 becomes kEapTypeUnknown. 0, or -1 without an area.
int EAP_RefreshEAPConfig(StWMDev& device);

// EAP_CheckUsePKM()
//
// Sends the PKM item: 1 when nUsePKM is above 0, else 0. Nothing when no client has the device
// open ("[EAPMOD]WiMax device is not opened\n", -1).
int EAP_CheckUsePKM(StWMDev& device);

// EAP_InitParameter()
//
// Prepares one authentication just before a connect request: a pending one-time EAP-TLS connect
// (CR801-connect flag 0) makes the type TLS and clears the flag back to 1; then the PKM item.
int EAP_InitParameter(StWMDev& device);

// EAP_RefreshEAPConfigFromSubscription()
//
// Adapts the configuration to the subscription `entry` (273 bytes) a connect uses when the
// device is managed by OMA-DM: an entry that is not activated (sixth flag 0) turns PKM on with
// EAP-TLS and the anonymous ID "{sm=1}" + the MAC address (+ the realm part of the previous
// anonymous ID). An activated entry takes its configuration from the management tree, which
// the OMA-DM module does once it exists. -1 for a short entry.
int EAP_RefreshEAPConfigFromSubscription(StWMDev& device, std::span<const uint8_t> entry);

// EAP_IdentityConfigured()
//
// Whether an identity for host EAP is configured (an anonymous ID).
bool EAP_IdentityConfigured(StWMDev& device);

// EAP_ConnectionIdentity()
//
// The outer identity of this device's connection (empty when none is known).
std::string EAP_ConnectionIdentity(StWMDev& device);

// EAP_Config()
//
// A copy of the device's configuration (defaults without an area).
EapConfig EAP_Config(StWMDev& device);

}  // namespace wmx::svc
