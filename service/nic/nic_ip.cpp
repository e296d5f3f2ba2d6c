/*
 * Tracks a device's IP state through a shared IpArea holding callbacks. A single background check
 * polls the adapter address while the link stays connected and posts ND_IPAcquisition to the DM
 * machine once the address looks usable. A DHCP worker runs a release or renew, then every renew
 * asked for meanwhile. Each worker holds shared pointers to the device and the area, and when done
 * clears its running flags and sets deviceThreadExitEvent. Address and resolver reads go through
 * area->ops.source and also feed the IP address and DNS items encoded for IPC.
 */
#include "service/nic/nic_ip.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>

#include "platform/ip/ip_text.h"
#include "protocol/ipc/ipc_items.h"
#include "protocol/ipc/ipc_message.h"
#include "service/core/fsm_core.h"
#include "service/core/trace.h"
#include "service/core/wmdev.h"

namespace wmx::svc {

namespace ip = platform::ip;

#define NIC_TRACE(...) SVC_TraceMask(TRACE_MODULE_NIC, kTraceLevel, __VA_ARGS__)

namespace {

// rfind starting at position 0 can only match at the very start.
bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Rechecked before every polling round, so the check ends once the device is off or the main FSM
// leaves M_CONNECTED.
bool connected(StWMDev& dev) {
  return dev.nIsOn.load() != 0 && dev.fsm(FsmMachine::kMain).curState.load() == M_CONNECTED;
}

// With no useIpRelease callback, release counts as enabled.
int useIpRelease(const IpArea& area) { return area.ops.useIpRelease ? area.ops.useIpRelease() : 1; }

// ---- The IP check ---------------------------------------------------------------------------

enum class CheckEnd { kGood, kFailed, kLeftConnected };

CheckEnd runCheck(StWMDev& dev, IpArea& area, std::string* address, std::string* gateway,
                  std::string* mask, double* seconds) {
  int interval = 0;
  int good = 0;
  int link_local = 0;
  while (connected(dev)) {
    address->clear();
    mask->clear();
    gateway->clear();
    if (NIC_GetDHCPInform(dev, address, mask, gateway) != 0 || address->empty() ||
        gateway->empty()) {
      NIC_TRACE("DHCP Inform Fail.. Thread exit\n");
      return CheckEnd::kFailed;
    }
    NIC_TRACE("nInterval[%d] IP[%s] GW[%s] Subnet[%s]\n", interval, address->c_str(),
              gateway->c_str(), mask->c_str());
    const bool is_link_local = startsWith(*address, "169.") && startsWith(*mask, "255.255.0.0");
    if (is_link_local && ++link_local >= kIpCheckLinkLocalRounds) {
      NIC_TRACE("[NIC_IPAcqChkThread]IP obtain failed!! [%d]\n", link_local);
      return CheckEnd::kFailed;
    }
    if (!startsWith(*gateway, "0.") && !startsWith(*mask, "0.") && !startsWith(*address, "0.")) {
      // A link-local address is no usable address: it never counts as a good round.
      good = is_link_local ? 0 : good + 1;
      if (good > kIpCheckGoodRounds) return CheckEnd::kGood;
    } else {
      ++interval;
      good = 0;
      link_local = 0;
      NIC_TRACE("[NIC_IPAcqChkThread] nValidIPCheck and nGetPublicIPCnt are changed to 0.\n");
      // A "0." round ends the check early only when a noLease callback exists and reports true.
      if (area.ops.noLease && area.ops.noLease()) {
        NIC_TRACE("[NIC_IPAcqChkThread]IP obtain failed!! no lease from the network\n");
        return CheckEnd::kFailed;
      }
    }
    dev.clock.sleepFor(kIpCheckRound);
    *seconds += 0.5;
  }
  return CheckEnd::kLeftConnected;
}

void ipCheckThread(std::shared_ptr<StWMDev> dev, std::shared_ptr<IpArea> area) {
  std::string error;
  // A failed client start is only traced; the check still runs.
  if (area->ops.startClient && !area->ops.startClient(&error)) {
    NIC_TRACE("[NIC_IPAcqChkThread]DHCP client start fail: %s\n", error.c_str());
  }
  std::string address, gateway, mask;
  double seconds = 0;
  const CheckEnd end = runCheck(*dev, *area, &address, &gateway, &mask, &seconds);
  // The link may have dropped since the last round began, so only a good end that is still
  // connected posts the event.
  if (end == CheckEnd::kGood && connected(*dev)) {
    FSM_PutEvent(dev->fsm(FsmMachine::kDM), ND_IPAcquisition);
    NIC_TRACE("[NIC_IPAcqChkThread]IP obtain succeed!! [%.1f]sec\n", seconds);
    NIC_TRACE("[NIC_IPAcqChkThread]IP[%s]/GW[%s]/Subnet[%s]\n", address.c_str(), gateway.c_str(),
              mask.c_str());
  } else if (end == CheckEnd::kFailed) {
    NIC_TRACE("[NIC_IPAcqChkThread]No usable address after [%.1f]sec; nothing posted\n", seconds);
  } else {
    NIC_TRACE("[NIC_IPAcqChkThread] Invalid MainFSM[%d]\n",
              dev->fsm(FsmMachine::kMain).curState.load());
  }
  // Clearing ipCheckRunning lets NIC_IPAcquisitionCheck start a new check, and it joins this
  // thread first.
  area->ipCheckRunning = 0;
  dev->ipCheckThread.running = false;
  dev->deviceThreadExitEvent.set();
}

// ---- Release and renew ----------------------------------------------------------------------

enum class DhcpJob { kRelease, kRenew };

// A missing callback or a failure is only traced; nothing reports the outcome to the requester.
void runJob(IpArea& area, DhcpJob job) {
  std::string error;
  if (job == DhcpJob::kRelease) {
    if (!area.ops.release) {
      NIC_TRACE("[NIC_IPReleaseThread]Can not find used WiMAX device\n");
    } else if (!area.ops.release(&error)) {
      NIC_TRACE("[NIC_IPReleaseThread]IP release error [%s]\n", error.c_str());
    } else {
      NIC_TRACE("[NIC_IPReleaseThread]IPRelease OK!!\n");
    }
  } else {
    if (!area.ops.renew) {
      NIC_TRACE("[NIC_IPRenewThread]Can not find used WiMAX device\n");
    } else if (!area.ops.renew(&error)) {
      NIC_TRACE("ReqIPRenew: IP renew error [%s]\n", error.c_str());
    } else {
      NIC_TRACE("IPRenew OK!!\n");
    }
  }
}

// One release or renew, then every renew that was asked meanwhile, one at a time.
void dhcpThread(std::shared_ptr<StWMDev> dev, std::shared_ptr<IpArea> area, DhcpJob job) {
  while (true) {
    runJob(*area, job);
    // renewPending is taken and dhcpThreadRunning is cleared under chainMutex. NIC_ReqIPRenew sets
    // and reads the same values under that lock, so a renew is either run here or starts a new
    // thread. If the device is off, a pending renew is dropped.
    std::lock_guard guard(area->chainMutex);
    if (area->renewPending.exchange(0) != 0 && dev->nIsOn.load() != 0) {
      job = DhcpJob::kRenew;
      continue;
    }
    dev->dhcpThreadRunning = 0;
    break;
  }
  dev->dhcpThread.running = false;
  dev->deviceThreadExitEvent.set();
}

// Starts the DHCP thread for `job`; the caller holds the chain lock and has checked that none
// runs.
int startDhcpThread(StWMDev& dev, const std::shared_ptr<IpArea>& area, DhcpJob job) {
  // The slot's earlier thread has cleared the running flag under this lock: it is ending.
  if (dev.dhcpThread.thread.joinable()) dev.dhcpThread.thread.join();
  // The flags are set before the thread starts, so the thread's own clearing cannot be
  // overwritten. They are reset if std::thread throws.
  dev.dhcpThreadRunning = 1;
  dev.dhcpThread.running = true;
  try {
    dev.dhcpThread.thread = std::thread(dhcpThread, dev.shared_from_this(), area, job);
  } catch (const std::exception&) {
    dev.dhcpThread.running = false;
    dev.dhcpThreadRunning = 0;
    return -1;
  }
  return 0;
}

}  // namespace

// dev.ip is replaced atomically; running workers keep the area they were started with.
void NIC_IpInit(StWMDev& dev, IpOps ops) {
  auto area = std::make_shared<IpArea>();
  area->ops = std::move(ops);
  std::atomic_store(&dev.ip, area);
}

void NIC_IpFinal(StWMDev& dev) {
  std::shared_ptr<IpArea> area = std::atomic_load(&dev.ip);
  // The client is told to release only when release is enabled.
  if (area && area->ops.stopClient) area->ops.stopClient(useIpRelease(*area) != 0);
}

int NIC_InitDhcpIP(StWMDev& dev) {
  NIC_TRACE("[NIC_InitDhcpIP] device[%x]\n", dev.deviceHandle());
  std::shared_ptr<IpArea> area = std::atomic_load(&dev.ip);
  if (area && area->ops.forgetLease) area->ops.forgetLease();
  return 0;
}

void NIC_InitDhcpLeaseTime(StWMDev& dev) {
  std::shared_ptr<IpArea> area = std::atomic_load(&dev.ip);
  if (!area) return;
  NIC_TRACE("[NIC_InitDhcpLeaseTime] device[%x] interface[%s]\n", dev.deviceHandle(),
            area->ops.interface.c_str());
  if (area->ops.stopClient) area->ops.stopClient(useIpRelease(*area) != 0);
  if (area->ops.forgetLease) area->ops.forgetLease();
}

int NIC_IPAcquisitionCheck(StWMDev& dev) {
  std::shared_ptr<IpArea> area = std::atomic_load(&dev.ip);
  if (!area) {
    NIC_TRACE("[NIC_IPAcquisitionCheck]Failed to create IPAcqChk thread\n");
    return -1;
  }
  // The exchange claims the check atomically, so a second caller gets -1 while a check runs.
  if (area->ipCheckRunning.exchange(1) != 0) {
    NIC_TRACE("[NIC_IPAcquisitionCheck]IP acquisition thread already running\n");
    return -1;
  }
  WorkerThread& slot = dev.ipCheckThread;
  // The flag above was clear, so the slot's earlier thread has decided and is ending.
  if (slot.thread.joinable()) slot.thread.join();
  slot.running = true;
  try {
    slot.thread = std::thread(ipCheckThread, dev.shared_from_this(), area);
  } catch (const std::exception&) {
    slot.running = false;
    area->ipCheckRunning = 0;
    NIC_TRACE("[NIC_IPAcquisitionCheck]Failed to create IPAcqChk thread\n");
    return -1;
  }
  return 0;
}

int NIC_ReqIPRelease(StWMDev& dev) {
  std::shared_ptr<IpArea> area = std::atomic_load(&dev.ip);
  if (!area) return -1;
  std::lock_guard guard(area->chainMutex);
  // Unlike a renew, a release asked for while a DHCP thread runs is refused rather than queued.
  if (dev.dhcpThreadRunning.load() != 0) {
    NIC_TRACE("[NIC_ReqIPRenew]DHCP thread already running\n");
    return -1;
  }
  if (startDhcpThread(dev, area, DhcpJob::kRelease) != 0) {
    NIC_TRACE("[NIC_ReqIPRenew]Failed to create ReqIPRelease thread ");
    return -1;
  }
  return 0;
}

int NIC_ReqFastIPRelease(StWMDev& dev) {
  std::shared_ptr<IpArea> area = std::atomic_load(&dev.ip);
  if (!area) return -1;
  // This read is not under chainMutex; NIC_ReqIPRelease checks again under the lock. The release's
  // result is ignored, and 0 is returned either way.
  if (dev.dhcpThreadRunning.load() != 0) {
    NIC_TRACE("[NIC_ReqFastIPRelease]DHCP release thread is running now\n");
    return -1;
  }
  if (useIpRelease(*area) == 0) {
    NIC_TRACE("[NIC_ReqFastIPRelease]nUseIPRelease is not checked\n");
    return 0;
  }
  // The release takes the resolver entry with it: no DNS registration is left to remove.
  NIC_ReqIPRelease(dev);
  NIC_TRACE("[NIC_ReqFastIPRelease]DhcpParamInit OK!!\n");
  return 0;
}

int NIC_ReqIPRenew(StWMDev& dev) {
  std::shared_ptr<IpArea> area = std::atomic_load(&dev.ip);
  if (!area) return -1;
  std::lock_guard guard(area->chainMutex);
  if (dev.dhcpThreadRunning.load() != 0) {
    // Several renews asked for during one run collapse into one renew that follows it.
    area->renewPending = 1;
    NIC_TRACE(
        "[NIC_ReqIPRenew]DHCP thread already running we will do after another DHCP operation "
        "doing is end\n");
    return 0;
  }
  if (startDhcpThread(dev, area, DhcpJob::kRenew) != 0) {
    NIC_TRACE("[API]Failed to create ReqIPRenew thread ");
    return -1;
  }
  return 0;
}

void NIC_RenewIp(StWMDev& dev) {
  // When a release starts, the renew finds the DHCP thread running and is queued behind it.
  NIC_ReqFastIPRelease(dev);
  NIC_ReqIPRenew(dev);
}

// Returns 0 with index and name filled, 1 when no interface is found, and -1 on a read error or
// when there is no source.
int NIC_GetWiMAXInterfaceInfo(StWMDev& dev, int* index, std::string* name) {
  std::shared_ptr<IpArea> area = std::atomic_load(&dev.ip);
  if (!area || !area->ops.source) return -1;
  ip::AdapterAddresses addresses;
  std::string error;
  switch (area->ops.source->readAddresses(&addresses, &error)) {
    case ip::ReadStatus::kOk:
      *index = addresses.link.index;
      *name = addresses.link.name;
      return 0;
    case ip::ReadStatus::kNotFound:
      return 1;
    case ip::ReadStatus::kFailed:
      break;
  }
  NIC_TRACE("GetWiMAXInterfaceInfoL: GetInterfaceInfo error[%s]\n", error.c_str());
  return -1;
}

// Returns 6 without an area or source, 20 on a failed read, otherwise 0. When no interface is
// found it returns 0 without writing any output.
int NIC_GetDHCPInform(StWMDev& dev, std::string* address, std::string* mask, std::string* gateway) {
  std::shared_ptr<IpArea> area = std::atomic_load(&dev.ip);
  if (!area || !area->ops.source) return 6;
  ip::AdapterAddresses addresses;
  std::string error;
  switch (area->ops.source->readAddresses(&addresses, &error)) {
    case ip::ReadStatus::kOk:
      break;
    case ip::ReadStatus::kNotFound:
      return 0;
    case ip::ReadStatus::kFailed:
      NIC_TRACE("Call to GetAdaptersInfo failed. %s\n", error.c_str());
      return 20;
  }
  const ip::DhcpInform inform = ip::dhcpInformOf(addresses);
  // An interface without an address (yet) reads as 0.0.0.0, as an adapter waiting for DHCP.
  *address = inform.address.empty() ? "0.0.0.0" : inform.address;
  *mask = inform.mask.empty() ? "0.0.0.0" : inform.mask;
  *gateway = inform.gateway.empty() ? "0.0.0.0" : inform.gateway;
  return 0;
}

int NIC_GetDNSInform(StWMDev& dev, std::string* dns, std::string* domain) {
  std::shared_ptr<IpArea> area = std::atomic_load(&dev.ip);
  if (!area || !area->ops.source) return 6;
  ip::ResolverInfo resolver;
  std::string error;
  switch (area->ops.source->readResolver(&resolver, &error)) {
    case ip::ReadStatus::kOk:
      break;
    case ip::ReadStatus::kNotFound:
      return 0;
    case ip::ReadStatus::kFailed:
      NIC_TRACE("[NIC_GetDNSInform]%s\n", error.c_str());
      return 20;
  }
  std::string text;
  // At most the first two servers are kept, joined by a comma.
  for (size_t i = 0; i < resolver.dns.size() && i < 2; ++i) {
    if (i) text += ",";
    text += ip::formatDottedQuad(resolver.dns[i]);
  }
  *dns = text;
  *domain = resolver.domain;
  NIC_TRACE("[NIC_GetDNSInform]DHCP option 15 is [%s] \n", domain->c_str());
  return 0;
}

namespace {

// Empty or unparsable text becomes 0.
uint32_t quadOrZero(const std::string& text) { return ip::parseDottedQuad(text).value_or(0); }

int ipAddressItem(StWMDev& dev, std::vector<uint8_t>* data) {
  std::string address, mask, gateway;
  if (NIC_GetDHCPInform(dev, &address, &mask, &gateway) != 0) return -1;
  protocol::ipc::IpAddressInform inform{quadOrZero(address), quadOrZero(mask), quadOrZero(gateway),
                                        0, 0};
  std::shared_ptr<IpArea> area = std::atomic_load(&dev.ip);
  ip::ResolverInfo resolver;
  std::string error;
  // Lease fields stay 0 unless the resolver's lease belongs to the current address. Example:
  // obtained 1000 with a lease of 3600 gives an end of 4600. At now 2000 the remainder is 2600; at
  // now 5000 it clamps to 0.
  if (inform.address != 0 && area && area->ops.source &&
      area->ops.source->readResolver(&resolver, &error) == ip::ReadStatus::kOk && resolver.lease &&
      resolver.lease->address == inform.address) {
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    const int64_t end = resolver.lease->obtained + resolver.lease->lease_seconds;
    inform.lease_seconds = resolver.lease->lease_seconds;
    inform.lease_remaining =
        static_cast<uint32_t>(std::clamp<int64_t>(end - now, 0, resolver.lease->lease_seconds));
  }
  *data = protocol::ipc::encodeIpAddressInform(inform);
  return 0;
}

int dnsItem(StWMDev& dev, std::vector<uint8_t>* data) {
  std::string dns, domain;
  if (NIC_GetDNSInform(dev, &dns, &domain) != 0) return -1;
  protocol::ipc::DnsInform inform;
  // With no comma there is one server, and servers[1] keeps its default.
  const size_t comma = dns.find(',');
  inform.servers[0] = quadOrZero(dns.substr(0, comma));
  if (comma != std::string::npos) inform.servers[1] = quadOrZero(dns.substr(comma + 1));
  // A domain list longer than the item keeps its whole first names only.
  while (domain.size() > protocol::ipc::kDnsDomainMax) {
    const size_t blank = domain.rfind(' ', protocol::ipc::kDnsDomainMax);
    domain = blank == std::string::npos ? std::string() : domain.substr(0, blank);
  }
  inform.domain = domain;
  auto bytes = protocol::ipc::encodeDnsInform(inform);
  if (!bytes) return -1;
  *data = std::move(*bytes);
  return 0;
}

}  // namespace

// Returns 1 for an unsupported type and -1 on a read or encode failure. `data` is cleared first,
// so any failure leaves it empty.
int NIC_IpInfoItem(StWMDev& dev, uint8_t type, std::vector<uint8_t>* data) {
  data->clear();
  switch (type) {
    case protocol::ipc::IPC_INFORM_IP_ADDRESS:
      return ipAddressItem(dev, data);
    case protocol::ipc::IPC_INFORM_DNS:
      return dnsItem(dev, data);
    default:
      return 1;
  }
}

}  // namespace wmx::svc
