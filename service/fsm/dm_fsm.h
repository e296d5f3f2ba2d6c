#pragma once

// The DM machine of a device: sequences the OMA-DM module around the connection. Armed when the
// device is opened, it starts listening for the management server when a connection is made,
// starts polling once the device has an address, handles the end of a management session and
// stops everything at disconnection, close or removal. It sends nothing to clients itself.

#include <cstdint>
#include <functional>
#include <memory>

#include "service/core/fsm_core.h"

namespace wmx::svc {

struct StWMDev;

// The port of the management server's notifications (the WAP push port).
inline constexpr int kOdmListenerPort = 2948;

// Bits of the session result flags the end of a session looks at.
inline constexpr uint32_t kSessionAddedOperator = 0x1;
inline constexpr uint32_t kSessionTreeChanged = 0x4;
inline constexpr uint32_t kSessionExecMask = 0x100000 | 0x400000 | 0x800000;

// DmFsmOps
//
// What the DM machine's cells call: the OMA-DM module's entry points and its per-device flags,
// and the other machines. The service's wiring fills them in (service/host/wiring.cpp); a test
// passes recorders. Every member is called without a check: leave none empty.
struct DmFsmOps {
  // The OMA-DM module's entry points (0 or a negative failure).
  std::function<int(StWMDev&)> fsmFinal;
  // Hands the device's 64-byte key parameter to the client library.
  std::function<int(StWMDev&)> setBekParam;
  std::function<int(StWMDev&, int listener, int port)> startListener;
  std::function<int(StWMDev&)> stopListener;
  // Refreshes the configuration from the tree under the device's operator node name.
  std::function<int(StWMDev&)> refreshConfigFromXml;
  std::function<int(StWMDev&)> runPollingThread;
  std::function<int(StWMDev&)> stopPollingThread;
  std::function<int(StWMDev&)> setWibParam;
  std::function<int(StWMDev&)> triggerNormal;
  std::function<int(StWMDev&)> downloadXml;
  std::function<int(StWMDev&, int changed)> provComplete;
  // The module's per-device flags: the session result flags (read, cleared), the
  // session-triggered flag (cleared), the trigger-pending flag (read and cleared at once).
  std::function<uint32_t(StWMDev&)> sessionFlags;
  std::function<void(StWMDev&)> clearSessionFlags;
  std::function<void(StWMDev&)> clearSessionTriggered;
  std::function<bool(StWMDev&)> takeTriggerPending;
  // An event for another machine of the device.
  std::function<void(StWMDev&, FsmMachine, int32_t event)> post;
};

using DmFsmTable = FsmCells<DmFsmOps>;

// FSM_DmTable()
//
// The DM machine's transition table, whose cells call `ops`; pairs not listed are FSM_Fatal.
// Register it in the context's table registry (FsmTables) for every device's DM machine.
std::unique_ptr<DmFsmTable> FSM_DmTable(DmFsmOps ops);

// FSM_SessionWantsDownload()
//
// Whether the session result flags ask for the client's tree to be written into the modem:
// bits 0 and 2 both set, or bit 2 set with none of the Exec bits.
bool FSM_SessionWantsDownload(uint32_t flags);

}  // namespace wmx::svc
