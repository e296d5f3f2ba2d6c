#pragma once

// IP acquisition on the modem's interface: the stored lease dropped before a connect and after
// a disconnect, the check that a usable address arrived after a connect (which tells the
// device-management machine), the release and renew of the lease with their chain, and the
// address, DNS and interface reads that clients and the OMA-DM module ask for.
//
// The interface itself is reached through IpOps: the service's wiring hands in the adapter's
// DHCP client (platform/ip DhcpClient in the adapter's namespace) and address source; tests
// hand in a FakeAddressSource and scripted release/renew.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ip/address_source.h"

namespace wmx::svc {

struct StWMDev;

// One round of the IP check.
inline constexpr std::chrono::milliseconds kIpCheckRound{500};
// Good rounds in a row past which the address counts as usable (so at least six).
inline constexpr int kIpCheckGoodRounds = 5;
// Link-local rounds that end the check with a failure.
inline constexpr int kIpCheckLinkLocalRounds = 20;

// IpOps
//
// The adapter's IP side as the service sees it. Empty members: the operation fails (reads,
// release, renew) or does nothing (start, stop, forget).
struct IpOps {
  // The interface's addresses and resolver.
  std::shared_ptr<platform::ip::AddressSource> source;
  // The interface's name, for traces ("" when unknown).
  std::string interface;
  // Carrier up: starts the DHCP client. False with `error` when it cannot.
  std::function<bool(std::string* error)> startClient;
  // Carrier down or device close: stops the DHCP client, releasing the lease first when asked.
  std::function<void(bool release)> stopClient;
  // Release and renew of the lease; each returns when the client has acted.
  std::function<bool(std::string* error)> release;
  std::function<bool(std::string* error)> renew;
  // Drops the stored lease, so that the next start begins with DISCOVER.
  std::function<void()> forgetLease;
  // True when the client reported that no server answered since it started.
  std::function<bool()> noLease;
  // The configuration's DoIPRelease (1: release before a renew, and at carrier down).
  std::function<int()> useIpRelease;
};

// IpArea
//
// The IP side of one device record, created by NIC_IpInit. `renewPending` and the record's
// `dhcpThreadRunning` change only under `chainMutex`, so that a renew asked while a release
// or renew runs is taken exactly once, right after it.
struct IpArea {
  IpOps ops;
  std::mutex chainMutex;
  std::atomic<int> renewPending{0};
  // Set while the IP check runs and until it has decided.
  std::atomic<int> ipCheckRunning{0};
};

// NIC_IpInit(), NIC_IpFinal()
//
// Creates the device's IP area with `ops`; NIC_IpFinal stops the DHCP client (releasing the
// lease when DoIPRelease is 1). The worker threads are joined by the device's teardown.
void NIC_IpInit(StWMDev& dev, IpOps ops);
void NIC_IpFinal(StWMDev& dev);

// NIC_InitDhcpIP()
//
// Before a connect: drops the stored lease so that the connection starts with a fresh one. 0.
int NIC_InitDhcpIP(StWMDev& dev);

// NIC_InitDhcpLeaseTime()
//
// After a disconnect or a close while connected: stops the DHCP client (with a release when
// DoIPRelease is 1; address, route and resolver entry go with it) and ends the stored lease.
void NIC_InitDhcpLeaseTime(StWMDev& dev);

// NIC_IPAcquisitionCheck()
//
// Starts the IP check on the record's worker slot: it starts the DHCP client, then reads the
// interface every 500 ms on the record's clock while the Main machine stays connected. Six good
// rounds in a row (a usable address, mask and gateway, none beginning "0." and the address not
// link-local) post ND_IPAcquisition to the DM machine and trace "IP obtain succeed"; a read
// failure, a missing address or interface, 20 link-local rounds or a client that got no lease
// end it with a traced failure and nothing posted. A round with an address, mask or gateway of
// 0.0.0.0 resets both counts. 0, or -1 when it runs already or cannot start.
int NIC_IPAcquisitionCheck(StWMDev& dev);

// NIC_ReqFastIPRelease()
//
// Starts a release when DoIPRelease is 1. -1 while a release or renew runs, else 0.
int NIC_ReqFastIPRelease(StWMDev& dev);

// NIC_ReqIPRelease()
//
// Starts a release thread. -1 while a release or renew runs or when it cannot start.
int NIC_ReqIPRelease(StWMDev& dev);

// NIC_ReqIPRenew()
//
// Starts a renew thread, or, while a release or renew runs, marks one pending: it runs once,
// right after. 0, or -1 when it cannot start.
int NIC_ReqIPRenew(StWMDev& dev);

// NIC_RenewIp()
//
// What a DHCP-renew indication from the modem and a network change from the driver do:
// NIC_ReqFastIPRelease, then NIC_ReqIPRenew (so with DoIPRelease 1 the renew follows the
// release; with 0 it runs at once).
void NIC_RenewIp(StWMDev& dev);

// NIC_GetWiMAXInterfaceInfo()
//
// The adapter's interface: its index and name. 0, 1 when it does not exist (now), -1 when it
// cannot be read.
int NIC_GetWiMAXInterfaceInfo(StWMDev& dev, int* index, std::string* name);

// NIC_GetDHCPInform()
//
// The interface's first address, its mask and the gateway as dotted quads; "0.0.0.0" for an
// address or gateway the interface does not have (yet). 0 (also when the interface does not
// exist: the texts stay empty), 6 without the IP area, 20 when the interface cannot be read.
int NIC_GetDHCPInform(StWMDev& dev, std::string* address, std::string* mask, std::string* gateway);

// NIC_GetDNSInform()
//
// The DNS servers ("a.b.c.d" or "a.b.c.d,e.f.g.h" for the first two) and the domain. 0 (empty
// texts when there is no lease), 6 without the IP area, 20 when the lease cannot be read.
int NIC_GetDNSInform(StWMDev& dev, std::string* dns, std::string* domain);

// NIC_IpInfoItem()
//
// The get-information items of the interface: IPC_INFORM_IP_ADDRESS (address, mask, gateway,
// 0 for what it lacks, and the lease's length and seconds left) and IPC_INFORM_DNS (the first
// two DNS servers and the domain). 0 with the item's bytes, -1 when the interface or the lease
// cannot be read, 1 for any other type. An interface that does not exist (now) gives zeros.
int NIC_IpInfoItem(StWMDev& dev, uint8_t type, std::vector<uint8_t>* data);

}  // namespace wmx::svc
