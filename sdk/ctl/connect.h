#pragma once

// wmxctl's connection commands: connect, disconnect, profiles.

#include <cstdint>
#include <optional>
#include <string>

#include "wimax_api.h"

namespace wmx::ctl {

// ConnectOptions
//
// `connect NAME|--nsp ID [--profile N] [--timeout S] [--foreground]`.
struct ConnectOptions {
  std::string name;                 // the NSP's name as the scan reports it
  std::optional<uint32_t> nsp_id;   // or its id
  std::optional<uint32_t> profile;  // the profile's number as `profiles` shows it
  int timeout_s = 60;
  bool foreground = false;
  bool wait_ip = true;  // wait for the interface's address once connected (--no-ip: do not)
};

// connectCommand()
//
// Connects the open modem `id` and prints each stage as it arrives, then the NSP and the base
// station; then, unless told not to, waits for the interface's address and prints it (exit
// code 1 without one, the connection staying up). Without `foreground` it leaves a holder behind that keeps the connection; with it, it
// stays and prints events until interrupted, then disconnects. Exit code 0 when connected.
int connectCommand(DeviceId* id, const ConnectOptions& options);

// disconnectCommand()
//
// Ends the connection (if any) and the modem's holder.
int disconnectCommand(DeviceId* id, int timeout_s);

// readWriteRefused()
//
// Why a connection command could not have the read-write privilege, said for the modem `id`
// opened read-only: a connect running or a connection up on it (the application that made it
// holds the privilege), or another application holding it. Exit code 1.
int readWriteRefused(DeviceId* id);

// profilesCommand()
//
// Lists the modem's profiles (subscriptions) with the numbers `connect --profile` takes.
int profilesCommand(DeviceId* id);

}  // namespace wmx::ctl
