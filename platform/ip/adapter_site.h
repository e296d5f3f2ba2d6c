#pragma once
// Where an adapter's interface lives, recorded by the driver host under the adapter's key of
// TCP/IP parameters (the key named by the adapter's GUID) and read by the service, which runs
// the DHCP client and the netlink reads of that adapter there.
//
//   SYSTEM\CurrentControlSet\Services\Tcpip\Parameters\Interfaces\{GUID}
//     InterfaceName     REG_SZ  the TAP interface (wmx0)
//     NetworkNamespace  REG_SZ  its network namespace ("" for the driver host's own)

#include <optional>
#include <string>
#include <string_view>

#include "platform/ip/address_source.h"

namespace wmx::platform::ip {

// adapterKeyOf()
//
// The key of the adapter whose binding name is `device_name` ("\DEVICE\{GUID}": the GUID from
// its ninth character on). std::nullopt for a name without a braced GUID after its 8-character
// prefix.
std::optional<std::string> adapterKeyOf(std::string_view device_name);

// recordAdapterSite()
//
// Writes `site` under the adapter's key (created when missing). False with `error` when the
// name or a value is refused or the registry cannot be written.
bool recordAdapterSite(std::string_view device_name, const AdapterSite& site, std::string* error);

// readAdapterSite()
//
// The site recorded for the adapter; std::nullopt when nothing valid is recorded (a name that
// is not a valid interface or namespace name is refused).
std::optional<AdapterSite> readAdapterSite(std::string_view device_name);

}  // namespace wmx::platform::ip
