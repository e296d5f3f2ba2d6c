#pragma once

// The Conn machine of a device: network entry as the modem reports it (connect start,
// association, ranging, SBC, authentication, registration, connect complete), the two
// supervision timers of its last stages, and disconnection. It tells the clients the entry's
// progress and the Main and DM machines its outcome.

#include <cstdint>
#include <functional>
#include <memory>

#include "service/core/fsm_core.h"

namespace wmx::svc {

struct StWMDev;

// Connection-progress values sent with device status 6 (connecting).
inline constexpr uint8_t kProgressRanging = 0;
inline constexpr uint8_t kProgressSbc = 1;
inline constexpr uint8_t kProgressAuthentication = 3;
inline constexpr uint8_t kProgressRegistration = 5;

// ConnFsmOps
//
// What the Conn machine's cells call: the client indication of the entry's progress, the other
// machines, the EAP module and the OMA-DM module. The service's wiring fills them in
// (service/host/wiring.cpp); a test passes recorders. Every member is called without a check:
// leave none empty.
struct ConnFsmOps {
  // Device status 6 (connecting) with `progress` to the clients.
  std::function<void(StWMDev&, uint8_t progress)> indProgress;
  // An event for another machine of the device.
  std::function<void(StWMDev&, FsmMachine, int32_t event)> post;
  // EAP: whether an identity is configured for host EAP; the preparation of one authentication.
  std::function<bool(StWMDev&)> eapIdentityConfigured;
  std::function<void(StWMDev&)> eapInitParameter;
  // A modem that runs EAP itself: its EMSK for device management, and its EAP packet log.
  std::function<void(StWMDev&)> getEmsk;
  std::function<void(StWMDev&)> readPcapLog;
  // Ends the supervision timers of a connect: a reset machine takes no time-out any more.
  std::function<void(StWMDev&)> stopWatchdogs;
  // OMA-DM at a disconnection: end the disconnect thread's wait; clear a stale listener-stopped
  // signal before the DM machine is told; wait (bounded) for the listener to stop.
  std::function<void(StWMDev&)> signalOdmDisconnect;
  std::function<void(StWMDev&)> armListenerStopped;
  std::function<bool(StWMDev&)> waitListenerStopped;
};

using ConnFsmTable = FsmCells<ConnFsmOps>;

// FSM_ConnTable()
//
// The Conn machine's transition table, whose cells call `ops`; pairs not listed are FSM_Fatal.
// Register it in the context's table registry (FsmTables) for every device's Conn machine.
std::unique_ptr<ConnFsmTable> FSM_ConnTable(ConnFsmOps ops);

}  // namespace wmx::svc
