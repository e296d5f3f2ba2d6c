#pragma once

// The holder: a detached wmxctl process that keeps one modem open, so that what a command did
// (a connection, the radio switched on) outlives the command. The service stops a modem, radio
// included, when its last client closes it; the holder is that last client until `wmxctl
// disconnect`, `wmxctl radio off` or `wmxctl release` ends it. One holder per modem (its pid file
// is in <root>/run/wmx/, see holder_file.h); it ends by itself when its modem or the service goes
// away.

#include <string>

namespace wmx::ctl {

// runDir()
//
// <WMX_ROOT>/run/wmx.
std::string runDir();

enum class HoldResult { kStarted, kAlreadyHeld, kFailed };

// startHolder()
//
// Starts the holder of the modem named `modem_name` unless one lives, and waits until it holds
// the modem open. On kFailed, `error` says why.
HoldResult startHolder(const std::string& modem_name, std::string* error);

// releaseHolder()
//
// Ends the holder of the modem, if there is one, and waits until it has closed the modem. False
// when a live holder did not end within the bound. `had_holder` (optional) tells whether there
// was one.
bool releaseHolder(const std::string& modem_name, bool* had_holder = nullptr);

// holderMain()
//
// The holder process: `wmxctl --hold-modem NAME --ready-fd FD`. Writes one line to `ready_fd`
// ("ok", "held", or "error: ...") once it holds the modem or cannot, then runs until SIGTERM or
// SIGINT, or until the modem or the service is gone.
int holderMain(const std::string& modem_name, int ready_fd);

}  // namespace wmx::ctl
