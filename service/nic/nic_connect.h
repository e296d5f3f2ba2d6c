#pragma once

// Connect and disconnect on the modem side: the connect request built from a subscription and a
// visible NSP, the two watchdogs of a connect's last stages, the disconnect and handover
// reports, the link figures of a connection, and the subscription values of the device
// information block that clients ask for.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "protocol/ipc/ipc_items.h"
#include "service/nic/nic_ip.h"

namespace wmx::svc {

struct StWMDev;

// How long each watchdog waits for its report (DSx start after registration complete, connect
// complete after DSx complete).
inline constexpr std::chrono::milliseconds kDsxStartWait{5000};
inline constexpr std::chrono::milliseconds kConnCompleteWait{5000};

// The 273-byte subscription entries of the device information block.
inline constexpr size_t kSubscriptionEntrySize = 273;
// The part of an entry a connect request carries (home NSP ID, name, 0xD4 text).
inline constexpr size_t kSubscriptionSelectorSize = 259;
// Where the activated flag (the sixth flag byte) sits in an entry.
inline constexpr size_t kActivatedFlagOffset = 264;

// NIC_Connect()
//
// Asks the modem to connect to the visible NSP named `nsp_name` with subscription number
// `subscription` (its low byte counts; 1-based, 0 for none). Refused, in this order: a device
// without its modem-control areas, a DHCP procedure that still runs, a subscription number past
// the device's subscriptions (whatever the service-flow mode), an empty name without a
// subscription, a name not in the network list. With a subscription the request carries its
// home NSP ID, replaced by FF FF FE in service-flow mode 1 or FF FF FD during a wide scan (or in
// manual mode right after one). Sets the connecting flag and prepares EAP just before the
// request; a refused request clears the flag again. 0 when the driver took the request, -1
// otherwise.
int NIC_Connect(StWMDev& dev, const std::string& nsp_name, uint32_t subscription);

// NIC_GetLinkStatus()
//
// One information exchange for the link figures (RSSI and CINR of both antennas, transmit
// power, centre frequency); a missing antenna-2 value takes antenna 1's. The base station comes
// from the connection-information record. 0, or -1 when the exchange fails
// ("[NIC_GetLinkStatus]NIC_ReqGetInformation fail \n").
int NIC_GetLinkStatus(StWMDev& dev, protocol::ipc::LinkStatus* out);

// NIC_IndDisconnect()
//
// Relays the modem's disconnect report (reason code and two further bytes) to the device's
// clients as a disconnection indication. -1 when no client has the device open or the report is
// shorter than 3 bytes.
int NIC_IndDisconnect(StWMDev& dev, std::span<const uint8_t> data);

// NIC_IndHandoverComplete()
//
// The handover report (144 bytes): a status of 0 moves the connection-information record to the
// new base station (bytes 138 to 143). A short report or a failure changes nothing. 0 or -1.
int NIC_IndHandoverComplete(StWMDev& dev, std::span<const uint8_t> data);

// NIC_RunDsxStartWaitThread(), NIC_RunConnCompleteWaitThread()
//
// Start one watchdog: it waits on the record's clock for the DSx-start (connect-complete)
// report, cleared as the wait starts. On time-out, while the device is on and open and no stop
// came, it asks the modem to leave the entry, clears the connecting flag and posts
// CC_DsxStartTimeout (CC_ConnectCompleteTimeout) to the Conn machine. A second watchdog of a
// kind is refused while the first runs. 0, or -1.
int NIC_RunDsxStartWaitThread(StWMDev& dev);
int NIC_RunConnCompleteWaitThread(StWMDev& dev);

// NIC_StopConnectWatchdogs()
//
// Ends both watchdogs' waits. Once it returns, no watchdog started before posts anything.
void NIC_StopConnectWatchdogs(StWMDev& dev);

// NIC_GetEMSK()
//
// The EMSK of a modem that runs EAP itself (item 0xB6, 64 bytes). std::nullopt when the
// exchange fails or the value has another length.
std::optional<std::array<uint8_t, 64>> NIC_GetEMSK(StWMDev& dev);

// The subscription values of the device information block: the count, one entry (273 bytes),
// the home NSP ID (big-endian number) and the activated flag of entry `index` (0-based), and the
// modem's MAC address. std::nullopt for an index past the table or an unreadable block.
int NIC_SubscriptionCount(StWMDev& dev);
std::optional<std::vector<uint8_t>> NIC_SubscriptionEntry(StWMDev& dev, int index);
std::optional<uint32_t> NIC_SubscriptionNspId(StWMDev& dev, int index);
std::optional<uint8_t> NIC_ActivatedFlag(StWMDev& dev, int index);
std::optional<std::array<uint8_t, 6>> NIC_MacAddress(StWMDev& dev);

// NIC_ConnectInfoItem()
//
// The data of get-information item `type` that the connection produces: the subscriptions (6),
// the link status (7), the connected NSP (10, with `identity` as the connection's EAP identity)
// and the roaming partners (31). Returns 0, -1 when the item cannot be produced, or 1 when `type`
// is not one of these (nothing written).
int NIC_ConnectInfoItem(StWMDev& dev, uint8_t type, const std::string& identity,
                        std::vector<uint8_t>* data);

}  // namespace wmx::svc
