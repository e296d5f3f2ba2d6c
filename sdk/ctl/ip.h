#pragma once

// wmxctl's view of the modem interface's IPv4 configuration: `wmxctl ip`, and the wait for the
// address at the end of `wmxctl connect`.

#include <string>

#include "wimax_api.h"

namespace wmx::ctl {

// hasAddress()
//
// True when `info` holds a usable address: neither 0.0.0.0 nor link-local, with a gateway.
bool hasAddress(const IpInformation& info);

// ipCommand()
//
// Prints the address, mask, gateway, DNS servers, domain and the seconds left of the lease of
// the open modem `id`. Exit code 0, or 1 when the service cannot say.
int ipCommand(DeviceId* id);

// waitForAddress()
//
// After a connect: waits up to `timeout_s` for a usable address and prints it. Exit code 0 with
// the address, 1 (said why) without one.
int waitForAddress(DeviceId* id, int timeout_s);

}  // namespace wmx::ctl
