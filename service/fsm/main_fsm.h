#pragma once

// The Main machine of a device: open, radio and connection summary, and the hub that resets the
// other three machines.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "service/core/fsm_core.h"
#include "service/core/wmdev.h"

namespace wmx::platform {
class Event;
}  // namespace wmx::platform

namespace wmx::svc {

// MainFsmOps
//
// What the Main machine's cells call: the modem-control layer, the client indications, the
// radio switch, the other machines and the steps of the open. The service's wiring fills them
// in when it makes the table (service/host/wiring.cpp); a test passes recorders. Every member
// is called without a check: leave none empty.
struct MainFsmOps {
  // Modem-control layer.
  std::function<int(StWMDev&, int state)> setRFState;
  std::function<int(StWMDev&)> getRFState;
  std::function<int(StWMDev&)> disconnect;
  std::function<void(StWMDev&)> stopDevice;
  std::function<void(StWMDev&)> initDhcpLeaseTime;
  std::function<void(StWMDev&)> ipAcquisitionCheck;
  // Clients and the radio switch.
  std::function<void(StWMDev&, uint8_t status)> indStatus;
  std::function<void(StWMDev&, uint8_t value)> indPower;
  std::function<void(StWMDev&, uint8_t result)> indConnect;
  std::function<void(StWMDev&, uint8_t result)> indDisconnect;
  std::function<void(StWMDev&, int rf_state)> changeSlideBar;
  // An event for another machine of the device.
  std::function<void(StWMDev&, FsmMachine, int32_t event)> post;
  // The open sequence (FSM_AMOpenFunc), in its order.
  std::function<void(StWMDev&)> setConfigFromReg;
  std::function<void(StWMDev&)> clearHciQueue;
  std::function<void(StWMDev&)> runIndicationThread;
  std::function<void(StWMDev&)> runScanThread;
  std::function<void(StWMDev&)> runSlideBarThread;
  std::function<int(StWMDev&, int type)> getCertificate;
  std::function<void(StWMDev&)> setEapCertMem;
  std::function<int(StWMDev&, std::span<uint8_t> out)> getFwBlVersion;
  std::function<void(StWMDev&)> refreshEapConfig;
  std::function<void(StWMDev&)> odmFsmInit;
};

using MainFsmTable = FsmCells<MainFsmOps>;

// FSM_MainTable()
//
// The Main machine's transition table, whose cells call `ops`. Register it in the context's
// table registry (FsmTables) for every device's Main machine.
std::unique_ptr<MainFsmTable> FSM_MainTable(MainFsmOps ops);

// FSM_AMOpenFunc()
//
// AM_Open in M_INIT: marks the device opened, moves by its radio state to M_OPEN_OFF or
// M_OPEN_HW_OFF (setting the hardware-off flag from that state), starts the device's worker
// threads, reads certificates and versions from the modem, tells the clients and starts the DM
// machine. 0, or -1 for an unreadable radio state (the machine stays in M_INIT and the device
// is stopped again, releasing its adapter binding).
int FSM_AMOpenFunc(const MainFsmOps& ops, StWMDev& device, FsmCore& fsm, FsmEvent& event);

// The bound of the Conn machine's wait for the OMA-DM listener to stop at a disconnection.
inline constexpr std::chrono::milliseconds kListenerStopWait{10000};

// FSM_WaitListenerStopped()
//
// Waits for the OMA-DM module's listener-stopped signal at most kListenerStopWait, so that a
// device unplugged while connected never blocks its teardown. True when the signal came.
bool FSM_WaitListenerStopped(platform::Event& listener_stopped);

}  // namespace wmx::svc
