#include "service/host/wiring.h"

#include <cstring>

#include "platform/ip/adapter_site.h"
#include "platform/ip/dhcp_client.h"
#include "platform/ip/state_files.h"
#include "protocol/ipc/ipc_message.h"
#include "protocol/nvimage/stored_image.h"
#include "service/core/trace.h"
#include "service/core/wmdev.h"
#include "service/eap/eap.h"
#include "service/host/customization.h"
#include "service/host/service_main.h"
#include "service/host/svc.h"
#include "service/ipc/ipc_ops.h"
#include "service/ipc/ipc_server.h"
#include "service/ipc/svc_ind.h"
#include "service/nic/nic_channel.h"
#include "service/nic/nic_connect.h"
#include "service/nic/nic_image.h"
#include "service/nic/nic_ip.h"
#include "service/nic/nic_scan.h"
#include "service/nic/nic_scan_items.h"
#include "service/odm/odm.h"

namespace wmx::svc {

namespace {

// The entry points of modules that come later do what they can now: nothing but a trace, or a
// failure the caller traces.
void notYet(const char* what) {
  SVC_TraceMask(TRACE_MODULE_FSM, kTraceLevel, "[FSM] %s not available\n", what);
}

// Device status 6: connecting, with the entry's progress.
constexpr uint8_t kStatusConnecting = 6;

void post(StWMDev& d, FsmMachine machine, int32_t event) { FSM_PutEvent(d.fsm(machine), event); }

// Stopping a device also lets go of whatever waits on its management.
void stopDevice(StWMDev& d) {
  NIC_StopDevice(d);
  ODM_WakeWaits(d);
}

// The device's 64-byte EMSK, as the OMA-DM module keeps it.
std::array<uint8_t, kOdmKeySize> odmKey(StWMDev& d) {
  std::shared_ptr<OdmArea> odm = d.odm;
  if (!odm) return {};
  std::lock_guard guard(odm->mutex);
  return odm->emsk;
}

// A client's store request waits this long for the certificate reads of the device's open and a
// transfer under way to end, rather than being refused because the device is busy with them.
constexpr std::chrono::milliseconds kStoreIdleWait{30000};

void waitStoreIdle(StWMDev& d) {
  if (!NIC_WaitImgIdle(d, kStoreIdleWait)) {
    SVC_TraceMask(TRACE_MODULE_NIC, kTraceLevel, "[IPC] device %x still busy with its store\n",
                  d.deviceHandle());
  }
}

// The adapter's IP side: its DHCP client and address source where the driver host recorded
// its interface (the service's own namespace when nothing is recorded).
IpOps ipOps(StWMDev& d) {
  IpOps ops;
  std::weak_ptr<StWMDev> weak = d.weak_from_this();
  ops.useIpRelease = [weak] {
    std::shared_ptr<StWMDev> dev = weak.lock();
    std::shared_ptr<EapArea> eap = dev ? dev->eap : nullptr;
    if (!eap) return 1;
    std::lock_guard guard(eap->mutex);
    return eap->config.doIPRelease;
  };
  const std::string name(d.devEnumEntry.deviceName,
                         strnlen(d.devEnumEntry.deviceName, sizeof d.devEnumEntry.deviceName));
  std::optional<platform::ip::AdapterSite> site = platform::ip::readAdapterSite(name);
  if (!site) {
    SVC_TraceMask(TRACE_MODULE_NIC, kTraceLevel, "[NIC]No interface recorded for [%s]\n",
                  name.c_str());
    return ops;
  }
  std::string warning;
  platform::ip::DhcpClientOptions options;
  options.site = *site;
  options.settings = platform::ip::loadDhcpSettings(GetWiMaxConfigIniFilePath(), &warning);
  if (!warning.empty()) {
    SVC_TraceMask(TRACE_MODULE_NIC, kTraceLevel, "[NIC]%s\n", warning.c_str());
  }
  const platform::ip::DhcpClientKind kind = options.settings.client;
  auto client = std::make_shared<platform::ip::DhcpClient>(options);
  ops.interface = site->interface;
  ops.source = std::make_shared<platform::ip::SystemAddressSource>(*site, kind);
  ops.startClient = [client](std::string* error) { return client->start(error); };
  ops.stopClient = [client](bool release) { client->stop(release); };
  ops.release = [client](std::string* error) { return client->release(error); };
  ops.renew = [client](std::string* error) { return client->renew(error); };
  ops.forgetLease = [client] { client->forgetLease(); };
  ops.noLease = [client, interface = site->interface] {
    std::optional<platform::ip::DhcpEvent> event = platform::ip::readDhcpEvent(interface);
    return client->managed() && event && event->name == "leasefail";
  };
  return ops;
}

}  // namespace

namespace wiring {

MainFsmOps mainFsmOps() {
  MainFsmOps ops;
  ops.setRFState = [](StWMDev& d, int state) { return NIC_SetRFState(d, state); };
  ops.getRFState = [](StWMDev& d) { return NIC_GetRFState(d); };
  ops.disconnect = [](StWMDev& d) { return NIC_Disconnect(d); };
  ops.stopDevice = stopDevice;
  ops.initDhcpLeaseTime = [](StWMDev& d) { NIC_InitDhcpLeaseTime(d); };
  ops.ipAcquisitionCheck = [](StWMDev& d) { NIC_IPAcquisitionCheck(d); };
  ops.indStatus = [](StWMDev& d, uint8_t status) { SVC_IndDeviceStatusUpdate(d, status, 0); };
  ops.indPower = [](StWMDev& d, uint8_t value) { SVC_IndControlPowerManagement(d, value); };
  ops.indConnect = [](StWMDev& d, uint8_t result) { SVC_IndConnectToNetwork(d, result); };
  ops.indDisconnect = [](StWMDev& d, uint8_t result) { SVC_IndDisconnectToNetwork(d, result); };
  ops.changeSlideBar = [](StWMDev& d, int rf_state) { SVC_ChangeSlideBarState(d, rf_state); };
  ops.post = post;
  ops.setConfigFromReg = [](StWMDev& d) { NIC_SetConfigFromReg(&d); };
  ops.clearHciQueue = [](StWMDev& d) {
    if (d.nic) NIC_ClearHCIQueue(*d.nic);
  };
  ops.runIndicationThread = [](StWMDev& d) { NIC_RunIndicationThread(d); };
  ops.runScanThread = [](StWMDev& d) { NIC_RunScanThread(&d); };
  ops.runSlideBarThread = [](StWMDev& d) { SVC_RunSlideBarThread(d, slideBarOps()); };
  ops.getCertificate = [](StWMDev& d, int type) { return NIC_GetCertificate(d, type); };
  ops.setEapCertMem = [](StWMDev& d) {
    // The five reads of the open are over: clients' store requests may run now.
    NIC_SetCertificatesRead(d);
    notYet("EAP_SetEAPCertMem");
  };
  ops.getFwBlVersion = [](StWMDev& d, std::span<uint8_t> out) {
    return NIC_GetFWBLVersion(&d, out);
  };
  ops.refreshEapConfig = [](StWMDev& d) { EAP_RefreshEAPConfig(d); };
  ops.odmFsmInit = [](StWMDev& d) { ODM_FSMInit(d); };
  return ops;
}

ConnFsmOps connFsmOps() {
  ConnFsmOps ops;
  ops.indProgress = [](StWMDev& d, uint8_t progress) {
    SVC_IndDeviceStatusUpdate(d, kStatusConnecting, progress);
  };
  ops.post = post;
  ops.eapIdentityConfigured = [](StWMDev& d) { return EAP_IdentityConfigured(d); };
  ops.eapInitParameter = [](StWMDev& d) { EAP_InitParameter(d); };
  ops.getEmsk = [](StWMDev& d) {
    std::optional<std::array<uint8_t, 64>> emsk = NIC_GetEMSK(d);
    std::shared_ptr<OdmArea> odm = d.odm;
    if (!emsk || !odm) return;
    std::lock_guard guard(odm->mutex);
    odm->emsk = *emsk;
  };
  ops.readPcapLog = [](StWMDev& d) { NIC_ReadPcapLog(d); };
  ops.stopWatchdogs = [](StWMDev& d) { NIC_StopConnectWatchdogs(d); };
  ops.signalOdmDisconnect = [](StWMDev& d) { ODM_SignalDisconnectWait(d); };
  ops.armListenerStopped = [](StWMDev& d) { ODM_ResetListenerStopped(d); };
  ops.waitListenerStopped = [](StWMDev& d) {
    std::shared_ptr<OdmArea> odm = d.odm;
    return !odm || FSM_WaitListenerStopped(odm->listenerStopped);
  };
  return ops;
}

DmFsmOps dmFsmOps() {
  DmFsmOps ops;
  ops.fsmFinal = [](StWMDev& d) { return ODM_FSMFinal(d); };
  ops.setBekParam = [](StWMDev& d) { return ODM_SetBEKParam(d, odmKey(d)); };
  ops.startListener = [](StWMDev& d, int listener, int port) {
    return ODM_StartListener(d, listener, port);
  };
  ops.stopListener = [](StWMDev& d) { return ODM_StopListener(d); };
  ops.refreshConfigFromXml = [](StWMDev& d) {
    std::shared_ptr<OdmArea> odm = d.odm;
    if (!odm) return -1;
    std::string node;
    {
      std::lock_guard guard(odm->mutex);
      node = odm->operatorNodeName;
    }
    return ODM_RefreshConfigFromXML(d, node);
  };
  ops.runPollingThread = [](StWMDev& d) { return ODM_RunPollingThread(d); };
  ops.stopPollingThread = [](StWMDev& d) { return ODM_StopPollingThread(d); };
  ops.setWibParam = [](StWMDev& d) { return ODM_SetWIBParam(d); };
  ops.triggerNormal = [](StWMDev& d) { return ODM_TriggerNormal(d); };
  ops.downloadXml = [](StWMDev& d) { return ODM_DownloadXML(d); };
  ops.provComplete = [](StWMDev& d, int changed) { return ODM_ProvComplete(d, changed); };
  ops.sessionFlags = [](StWMDev& d) -> uint32_t { return d.odm ? d.odm->sessionFlags.load() : 0; };
  ops.clearSessionFlags = [](StWMDev& d) {
    if (d.odm) d.odm->sessionFlags = 0;
  };
  ops.clearSessionTriggered = [](StWMDev& d) {
    if (d.odm) d.odm->sessionTriggered = 0;
  };
  ops.takeTriggerPending = [](StWMDev& d) { return d.odm && d.odm->triggerPending.exchange(0); };
  ops.post = post;
  return ops;
}

EapOps eapOps() {
  EapOps ops;
  ops.configIniPath = [] { return GetWiMaxConfigIniFilePath(); };
  ops.authModeChange = [](StWMDev& d, int use_pkm) { return NIC_AuthModeChange(&d, use_pkm); };
  return ops;
}

ScanFsmOps scanFsmOps() {
  ScanFsmOps ops;
  ops.reqScan = [](StWMDev& dev, int kind) { return NIC_ReqScan(&dev, kind); };
  ops.setScanTimer = [](StWMDev& dev, int32_t interval) {
    return NIC_SetScanTimer(&dev, interval);
  };
  ops.killScanTimer = [](StWMDev& dev) { return NIC_KillScanTimer(&dev); };
  ops.setScanCancel = [](StWMDev& dev) { return NIC_SetScanCancel(&dev); };
  ops.clearNetworkList = [](StWMDev& dev) { return NIC_ClearNetworkList(&dev); };
  ops.indScanModeChange = [](StWMDev& dev, int m) {
    SVC_IndScanModeChange(dev, static_cast<uint8_t>(m));
  };
  ops.indWideScanResult = [](StWMDev& dev, std::span<const uint8_t> entries) {
    SVC_IndWideScanResult(dev, entries);
  };
  ops.indDeviceStatusUpdate = [](StWMDev& dev, int s, int p) {
    SVC_IndDeviceStatusUpdate(dev, static_cast<uint8_t>(s), static_cast<uint8_t>(p));
  };
  return ops;
}

SlideBarOps slideBarOps() {
  SlideBarOps ops;
  ops.setRFState = [](StWMDev& d, int rf_state) { return NIC_SetRFState(d, rf_state); };
  return ops;
}

NicHooks nicHooks(StWMDev& device) {
  std::weak_ptr<StWMDev> weak = device.weak_from_this();
  NicHooks hooks;
  hooks.relayToClients = [weak](std::span<const uint8_t> message) {
    if (std::shared_ptr<StWMDev> d = weak.lock()) IPC_IndHCIPacket(d.get(), message);
  };
  hooks.indUiccStatus = [weak](const protocol::hci::UiccStatusIndication& status) {
    if (std::shared_ptr<StWMDev> d = weak.lock()) SVC_IndUICCStatus(*d, status.status);
  };
  hooks.indUiccEap = [weak](const protocol::hci::UiccEapIndication& eap) {
    if (std::shared_ptr<StWMDev> d = weak.lock()) SVC_IndUICCEAP(*d, eap.code, eap.data);
  };
  hooks.indNotification = [weak](const protocol::hci::NotiIndication& noti) {
    if (std::shared_ptr<StWMDev> d = weak.lock()) SVC_IndNoti(*d, noti.type, noti.code, noti.data);
  };
  hooks.indArmCapability = [weak](uint32_t bits) {
    std::shared_ptr<StWMDev> d = weak.lock();
    if (d) SVC_IndArmCapabilityResult(*d, bits, d->nic ? d->nic->nUseOMADM.load() : 0);
  };
  hooks.indDsx = [weak](std::span<const uint8_t> payload) {
    if (std::shared_ptr<StWMDev> d = weak.lock()) {
      IPC_IndDevice(d.get(), protocol::ipc::IPC_IND_DSX_COMPLETE, payload);
    }
  };
  hooks.indPowerModeChange = [weak](uint8_t mode) {
    if (std::shared_ptr<StWMDev> d = weak.lock()) SVC_IndPowerMomdeChange(*d, mode);
  };
  hooks.fileVersion = [] { return SVC_FileVersion(); };
  hooks.renewIp = [weak] {
    if (std::shared_ptr<StWMDev> d = weak.lock()) NIC_RenewIp(*d);
  };
  hooks.eapInitParameter = [weak] {
    if (std::shared_ptr<StWMDev> d = weak.lock()) EAP_InitParameter(*d);
  };
  hooks.eapRefreshFromSubscription = [weak](std::span<const uint8_t> entry) {
    if (std::shared_ptr<StWMDev> d = weak.lock()) EAP_RefreshEAPConfigFromSubscription(*d, entry);
  };
  hooks.indProvisioning = [weak](uint8_t status, uint8_t substatus) {
    if (std::shared_ptr<StWMDev> d = weak.lock()) SVC_IndProvisioningStatus(*d, status, substatus);
  };
  return hooks;
}

DiscoveryOps discoveryOps(platform::ControlDeviceOpener& opener) {
  DiscoveryOps ops;
  ops.protDevice = SVC_Customization().ProtDevice;
  ops.openHandle = [&opener](const std::string& name, platform::Event* pnp_event) {
    return NIC_ProtOpenHandle(opener, name, pnp_event);
  };
  ops.closeHandle = [](ProtHandle& handle) { NIC_ProtCloseHandle(handle); };
  ops.enumerate = [](platform::ControlDevice* handle, DevEnumEntry* entries, int max) {
    const int count = NIC_EnumerateDevices(handle, entries, max);
    return count == kEnumHandleLost ? kEnumerateHandleLost : count;
  };
  ops.openDevice = [](platform::ControlDevice* handle, const DevEnumEntry& entry) {
    return NIC_ProtOpenDevice(handle, entry);
  };
  ops.closeDevice = [](platform::ControlDevice* handle, const DevEnumEntry& entry) {
    return NIC_ProtCloseDevice(handle, entry);
  };
  ops.setHandle = [](StWMDev& d, ProtHandle handle) { NIC_SetHandle(d, std::move(handle)); };
  ops.getDevInform = [](StWMDev& d, std::vector<uint8_t>& out) { return NIC_GetDevInform(d, out); };
  ops.initDevice = [](StWMDev& d) {
    NIC_Init(d, nicHooks(d));
    EAP_Init(d, eapOps());
    ODM_Init(d);
    NIC_IpInit(d, ipOps(d));
  };
  ops.finalDevice = [](StWMDev& d) {
    stopDevice(d);
    NIC_StopScanThread(&d);
    NIC_IpFinal(d);
    NIC_Final(d);
    EAP_Final(d);
    ODM_Final(d);
  };
  ops.setRFState = [](StWMDev& d, int state) { return NIC_SetRFState(d, state); };
  ops.cleanOpenedDevice = [](StContext* context, StWMDev* d) {
    IPC_CleanOpenedWMDevice(context, d);
  };
  ops.indDeviceList = [](StContext* context) { IPC_IndDeviceList(context, nullptr); };
  return ops;
}

IpcOps ipcOps() {
  IpcOps ops;
  ops.protOpenDevice = [](StWMDev& device) {
    ProtHandle handle = NIC_Handle(device);
    return NIC_ProtOpenDevice(handle.get(), device.devEnumEntry) ? 0 : -1;
  };
  ops.protCloseDevice = [](StWMDev& device) {
    ProtHandle handle = NIC_Handle(device);
    NIC_ProtCloseDevice(handle.get(), device.devEnumEntry);
  };
  ops.checkDeviceClose = [](StWMDev& device) { NIC_CheckDeviceClose(device); };
  ops.setRFState = [](StWMDev& device, int off) { return NIC_SetRFState(device, off); };
  ops.writeHci = [](StWMDev& device, std::span<const uint8_t> message) {
    return NIC_WriteHCI(&device, message);
  };
  ops.connect = [](StWMDev& device, const std::string& nsp_name, uint32_t subscription) {
    return NIC_Connect(device, nsp_name, subscription);
  };
  ops.disconnect = [](StWMDev& device) { return NIC_Disconnect(device); };
  ops.refreshEapConfig = [](StWMDev& device) { return EAP_RefreshEAPConfig(device); };
  ops.setScanInterval = [](StWMDev& device, uint32_t interval) {
    return NIC_SetScanInterval(&device, static_cast<int32_t>(interval));
  };
  ops.setScanMode = [](StWMDev& device, uint8_t mode) { return NIC_SetScanMode(&device, mode); };
  ops.setArmCapability = [](StWMDev& device, uint32_t capability) {
    return NIC_SetArmCapability(&device, capability);
  };
  ops.setEapInit = [](StWMDev& device, uint8_t parameter, uint32_t value) {
    return NIC_SetEAPInit(&device, parameter, value);
  };
  // The items network search and the connection do not produce belong to modules still to
  // come.
  ops.infoItem = [](StWMDev& device, uint8_t type, std::vector<uint8_t>* data) {
    int result = NIC_ScanInfoItem(device, type, data);
    if (result > 0)
      result = NIC_ConnectInfoItem(device, type, EAP_ConnectionIdentity(device), data);
    if (result > 0) result = NIC_IpInfoItem(device, type, data);
    return result <= 0 ? result : -1;
  };
  ops.subscriptionCount = [](StWMDev& device) { return NIC_SubscriptionCount(device); };
  ops.subscriptionNspId = [](StWMDev& device, int index) {
    return NIC_SubscriptionNspId(device, index);
  };
  ops.activatedFlag = [](StWMDev& device, int index) { return NIC_ActivatedFlag(device, index); };
  ops.macAddress = [](StWMDev& device) { return NIC_MacAddress(device); };
  ops.sfMode = [](StWMDev& device) -> uint8_t { return device.nic ? device.nic->sfMode() : 0; };
  ops.useOmadm = [](StWMDev& device) { return device.nic && device.nic->nUseOMADM.load() != 0; };
  ops.recoveryToDefaultXml = [](StWMDev& device) {
    waitStoreIdle(device);
    return NIC_RecoveryToDefaultXML(device);
  };
  ops.readStoredImage = [](StWMDev& device, uint16_t type, std::vector<uint8_t>* content) {
    waitStoreIdle(device);
    if (type == protocol::nvimage::kImageTree)
      return NIC_GetXMLFromNV(device, content) < 0 ? -1 : 0;
    std::optional<std::vector<uint8_t>> stored = NIC_CertStore(device, type);
    if (!stored) return -1;
    *content = std::move(*stored);
    return 0;
  };
  ops.writeStoredTree = [](StWMDev& device, std::span<const uint8_t> text, bool restart) {
    waitStoreIdle(device);
    if (NIC_WriteXMLToNV(device, text) < 0) return -1;
    return restart ? NIC_ReqFWReset(device) : 0;
  };
  ops.getConfigInfo = [](const std::array<uint8_t, 6>& mac, std::span<const uint8_t> ids,
                         std::vector<uint8_t>* out) { return SVC_GetConfigInfo(mac, ids, out); };
  ops.setConfigInfo = [](const std::array<uint8_t, 6>& mac, std::span<const uint8_t> items) {
    return SVC_SetConfigInfo(mac, items);
  };
  ops.setUseSaveDebugLog = [](int value) { return SVC_SetUseSaveDebugLog(value); };
  ops.configIniPath = [] { return GetWiMaxConfigIniFilePath(); };
  return ops;
}

}  // namespace wiring

ServiceWiring::ServiceWiring(StContext& context, ServiceSeams seams)
    : context_(context),
      main_(FSM_MainTable(wiring::mainFsmOps())),
      conn_(FSM_ConnTable(wiring::connFsmOps())),
      dm_(FSM_DmTable(wiring::dmFsmOps())),
      scan_(FSM_ScanTable(wiring::scanFsmOps())),
      discovery_(wiring::discoveryOps(seams.opener ? *seams.opener : socket_opener_)),
      ipc_(wiring::ipcOps()) {
  context_.fsmTables.set(FsmMachine::kMain, main_.get());
  context_.fsmTables.set(FsmMachine::kConn, conn_.get());
  context_.fsmTables.set(FsmMachine::kDM, dm_.get());
  context_.fsmTables.set(FsmMachine::kScan, scan_.get());
}

}  // namespace wmx::svc
