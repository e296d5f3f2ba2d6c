/*
 * Builds the Main machine's transition table. It follows the device through closed, open with the
 * radio off by hardware or software, open with the radio on, connecting, and connected. Handlers
 * set the next state first, then drive the device through the ops and steer the Conn, Scan and DM
 * machines by posting Init, scan start or stop, or start events. fill() wires handlers into cells,
 * unset pairs keep the FSM_Fatal default, and every close cell calls finishClose after its
 * handler. FSM_AMOpenFunc is the open path: it reads the RF state to pick the open state, starts
 * the worker threads, fetches certificates and the firmware version, then starts the DM machine.
 */
#include "service/fsm/main_fsm.h"

#include <array>

#include "platform/sync/event.h"
#include "service/core/trace.h"
#include "service/core/wmdev.h"

namespace wmx::svc {

namespace {

// Device-status values of the 0x8508 indication.
constexpr uint8_t kStatusRemoved = 0;
constexpr uint8_t kStatusRfOffHw = 1;
constexpr uint8_t kStatusRfOffSw = 3;
constexpr uint8_t kStatusReady = 4;
constexpr uint8_t kStatusConnected = 7;

// Sends Init to all three other machines so they reset along with Main.
void resetOthers(const MainFsmOps& ops, StWMDev& d) {
  ops.post(d, FsmMachine::kConn, MC_Init);
  ops.post(d, FsmMachine::kScan, MS_Init);
  ops.post(d, FsmMachine::kDM, MD_Init);
}

// Leaves the DM machine running. The radio-off cells use this, while reset, close and remove also
// reset DM.
void resetConnAndScan(const MainFsmOps& ops, StWMDev& d) {
  ops.post(d, FsmMachine::kConn, MC_Init);
  ops.post(d, FsmMachine::kScan, MS_Init);
}

// A plain handler with no effect, used for the insert and remove notifications in every state.
int nothing(const MainFsmOps&, StWMDev&, FsmCore&, FsmEvent&) { return 0; }

// AM_Reset
int resetOpenOff(const MainFsmOps& ops, StWMDev& d, FsmCore&, FsmEvent&) {
  // Already in M_OPEN_OFF: the RF state is set again, with no indication and no reset of the other
  // machines.
  ops.setRFState(d, 1);
  return 0;
}
int resetOpenOn(const MainFsmOps& ops, StWMDev& d, FsmCore& f, FsmEvent&) {
  FSM_ChangeState(f, M_OPEN_OFF);
  ops.setRFState(d, 1);
  resetOthers(ops, d);
  ops.indStatus(d, kStatusRfOffSw);
  return 0;
}
// Used for both M_CONNECTING and M_CONNECTED: the link is dropped before the radio is turned off.
int resetConnected(const MainFsmOps& ops, StWMDev& d, FsmCore& f, FsmEvent&) {
  FSM_ChangeState(f, M_OPEN_OFF);
  ops.disconnect(d);
  ops.setRFState(d, 1);
  resetOthers(ops, d);
  ops.indStatus(d, kStatusRfOffSw);
  return 0;
}

// AM_Close
int closeHwOff(const MainFsmOps& ops, StWMDev& d, FsmCore& f, FsmEvent&) {
  FSM_ChangeState(f, M_INIT);
  resetOthers(ops, d);
  // From hardware-off the RF state is not set; the other closes set it to 1 before stopping the
  // device.
  ops.stopDevice(d);
  return 0;
}
int closeOpenOff(const MainFsmOps& ops, StWMDev& d, FsmCore& f, FsmEvent&) {
  FSM_ChangeState(f, M_INIT);
  resetOthers(ops, d);
  ops.setRFState(d, 1);
  ops.stopDevice(d);
  return 0;
}
int closeOpenOn(const MainFsmOps& ops, StWMDev& d, FsmCore& f, FsmEvent&) {
  FSM_ChangeState(f, M_INIT);
  resetOthers(ops, d);
  ops.setRFState(d, 1);
  ops.stopDevice(d);
  ops.indStatus(d, kStatusRfOffSw);
  return 0;
}
int closeConnecting(const MainFsmOps& ops, StWMDev& d, FsmCore& f, FsmEvent&) {
  FSM_ChangeState(f, M_INIT);
  resetOthers(ops, d);
  ops.disconnect(d);
  ops.setRFState(d, 1);
  ops.stopDevice(d);
  ops.indStatus(d, kStatusRfOffSw);
  return 0;
}
int closeConnected(const MainFsmOps& ops, StWMDev& d, FsmCore& f, FsmEvent&) {
  FSM_ChangeState(f, M_INIT);
  resetOthers(ops, d);
  ops.disconnect(d);
  ops.setRFState(d, 1);
  ops.stopDevice(d);
  // Only the close from M_CONNECTED resets the DHCP lease time.
  ops.initDhcpLeaseTime(d);
  ops.indStatus(d, kStatusRfOffSw);
  return 0;
}

// The do-nothing cells.
constexpr MainFsmTable::Cell kIgnore = MainFsmTable::ignore;
constexpr MainFsmTable::Cell kFatal = MainFsmTable::fatal;
constexpr MainFsmTable::Cell kWarning = MainFsmTable::warning;

// Runs a close handler, then lets an open that waited for this close take the device again.
template <MainFsmTable::Cell kClose>
int closeThenRelease(const MainFsmOps& ops, StWMDev& d, FsmCore& f, FsmEvent& e) {
  // The template parameter is the close handler, or kWarning for a close while in M_INIT.
  // finishClose runs after it whatever it returns, so a waiting open is released even when the
  // close only warns.
  int result = kClose(ops, d, f, e);
  d.finishClose();
  return result;
}

// NM_RadioOn
int radioOn(const MainFsmOps& ops, StWMDev& d, FsmCore& f, FsmEvent&) {
  FSM_ChangeState(f, M_OPEN_ON);
  ops.indStatus(d, kStatusReady);
  ops.indPower(d, 0);
  ops.changeSlideBar(d, 0);
  ops.post(d, FsmMachine::kScan, MS_StartAutoScan);
  return 0;
}

// NM_RadioOff
int radioOffWhileOff(const MainFsmOps& ops, StWMDev& d, FsmCore& f, FsmEvent&) {
  // Also used from M_OPEN_HW_OFF, so a software radio-off moves the device out of the hardware-off
  // state.
  FSM_ChangeState(f, M_OPEN_OFF);
  ops.indStatus(d, kStatusRfOffSw);
  ops.indPower(d, 1);
  return 0;
}
// From any radio-on state the Conn and Scan machines are reset, and the slide bar is also changed,
// which the radio-off-while-off cell does not do.
int radioOffWhileOn(const MainFsmOps& ops, StWMDev& d, FsmCore& f, FsmEvent&) {
  FSM_ChangeState(f, M_OPEN_OFF);
  resetConnAndScan(ops, d);
  ops.indStatus(d, kStatusRfOffSw);
  ops.indPower(d, 1);
  ops.changeSlideBar(d, 1);
  return 0;
}

// NM_HardwareOff
int hardwareOffWhileOff(const MainFsmOps& ops, StWMDev& d, FsmCore& f, FsmEvent&) {
  FSM_ChangeState(f, M_OPEN_HW_OFF);
  ops.indStatus(d, kStatusRfOffHw);
  ops.indPower(d, 1);
  ops.changeSlideBar(d, 1);
  return 0;
}
int hardwareOffWhileOn(const MainFsmOps& ops, StWMDev& d, FsmCore& f, FsmEvent&) {
  FSM_ChangeState(f, M_OPEN_HW_OFF);
  resetConnAndScan(ops, d);
  ops.indStatus(d, kStatusRfOffHw);
  ops.indPower(d, 1);
  ops.changeSlideBar(d, 1);
  return 0;
}

// NM_Remove
int removeClosed(const MainFsmOps& ops, StWMDev& d, FsmCore&, FsmEvent&) {
  // Already closed: the other machines are reset, with no state change, indication or stop.
  resetOthers(ops, d);
  return 0;
}
int removeOpen(const MainFsmOps& ops, StWMDev& d, FsmCore& f, FsmEvent&) {
  FSM_ChangeState(f, M_INIT);
  resetOthers(ops, d);
  ops.indStatus(d, kStatusRemoved);
  // Leaving the open state releases what the open took (the adapter binding, the worker
  // threads), as a close does; otherwise the device could never be opened again.
  ops.stopDevice(d);
  return 0;
}

// CM_*
int connectStart(const MainFsmOps& ops, StWMDev& d, FsmCore& f, FsmEvent&) {
  FSM_ChangeState(f, M_CONNECTING);
  ops.post(d, FsmMachine::kScan, MS_StopAutoScan);
  return 0;
}
// Posts no MS_StopAutoScan, because M_CONNECTED is reached only through connectStart, which
// stopped the auto scan, and connectSuccess, which does not restart it.
int connectStartWhileConnected(const MainFsmOps&, StWMDev&, FsmCore& f, FsmEvent&) {
  FSM_ChangeState(f, M_CONNECTING);
  return 0;
}
int connectSuccess(const MainFsmOps& ops, StWMDev& d, FsmCore& f, FsmEvent&) {
  FSM_ChangeState(f, M_CONNECTED);
  ops.ipAcquisitionCheck(d);
  ops.indStatus(d, kStatusConnected);
  ops.indConnect(d, 0);
  return 0;
}
// Returns to M_OPEN_ON and restarts the auto scan stopped by connectStart; indConnect gets 1,
// where connectSuccess passes 0.
int connectFailed(const MainFsmOps& ops, StWMDev& d, FsmCore& f, FsmEvent&) {
  FSM_ChangeState(f, M_OPEN_ON);
  ops.post(d, FsmMachine::kScan, MS_StartAutoScan);
  ops.indStatus(d, kStatusReady);
  ops.indConnect(d, 1);
  return 0;
}
int disconnected(const MainFsmOps& ops, StWMDev& d, FsmCore& f, FsmEvent&) {
  FSM_ChangeState(f, M_OPEN_ON);
  // Resets the Conn machine before the status and disconnect indications go out and the auto scan
  // restarts.
  ops.post(d, FsmMachine::kConn, MC_Init);
  ops.initDhcpLeaseTime(d);
  ops.indStatus(d, kStatusReady);
  ops.indDisconnect(d, 0);
  ops.post(d, FsmMachine::kScan, MS_StartAutoScan);
  return 0;
}

void fill(MainFsmTable& t) {
  // kOpen lists every open state, and kAll adds M_INIT.
  const int32_t kOpen[] = {M_OPEN_HW_OFF, M_OPEN_OFF, M_OPEN_ON, M_CONNECTING, M_CONNECTED};
  const int32_t kAll[] = {M_INIT, M_OPEN_HW_OFF, M_OPEN_OFF, M_OPEN_ON, M_CONNECTING, M_CONNECTED};

  t.set(AM_Reset, M_OPEN_HW_OFF, kIgnore);
  t.set(AM_Reset, M_OPEN_OFF, resetOpenOff);
  t.set(AM_Reset, M_OPEN_ON, resetOpenOn);
  t.set(AM_Reset, M_CONNECTING, resetConnected);
  t.set(AM_Reset, M_CONNECTED, resetConnected);

  t.set(AM_Close, M_INIT, closeThenRelease<kWarning>);
  t.set(AM_Close, M_OPEN_HW_OFF, closeThenRelease<closeHwOff>);
  t.set(AM_Close, M_OPEN_OFF, closeThenRelease<closeOpenOff>);
  t.set(AM_Close, M_OPEN_ON, closeThenRelease<closeOpenOn>);
  t.set(AM_Close, M_CONNECTING, closeThenRelease<closeConnecting>);
  t.set(AM_Close, M_CONNECTED, closeThenRelease<closeConnected>);

  // Opening a device that is already open only warns.
  for (int32_t s : kOpen) t.set(AM_Open, s, kWarning);
  t.set(AM_Open, M_INIT, FSM_AMOpenFunc);

  for (int32_t s : {M_INIT, M_OPEN_ON, M_CONNECTING, M_CONNECTED}) t.set(NM_RadioOn, s, kIgnore);
  t.set(NM_RadioOn, M_OPEN_OFF, radioOn);
  // Radio-on from hardware-off is fatal; only the software radio-off state turns the radio on.
  t.set(NM_RadioOn, M_OPEN_HW_OFF, kFatal);

  t.set(NM_RadioOff, M_INIT, kIgnore);
  t.set(NM_RadioOff, M_OPEN_HW_OFF, radioOffWhileOff);
  t.set(NM_RadioOff, M_OPEN_OFF, radioOffWhileOff);
  for (int32_t s : {M_OPEN_ON, M_CONNECTING, M_CONNECTED}) t.set(NM_RadioOff, s, radioOffWhileOn);

  t.set(NM_HardwareOff, M_INIT, kIgnore);
  t.set(NM_HardwareOff, M_OPEN_HW_OFF, kIgnore);
  t.set(NM_HardwareOff, M_OPEN_OFF, hardwareOffWhileOff);
  for (int32_t s : {M_OPEN_ON, M_CONNECTING, M_CONNECTED}) {
    t.set(NM_HardwareOff, s, hardwareOffWhileOn);
  }

  // set() overwrites, so the M_INIT entry of NM_Remove written here is replaced by removeClosed
  // below; that order must be kept.
  for (int32_t s : kAll) {
    t.set(NM_NotifyInsert, s, nothing);
    t.set(NM_NotifyRemove, s, nothing);
    t.set(NM_Remove, s, removeOpen);
    // NM_Close is fatal in every state; closes go through the AM_Close cells.
    t.set(NM_Close, s, kFatal);
  }
  t.set(NM_Remove, M_INIT, removeClosed);

  t.set(CM_ConnectStart, M_OPEN_ON, connectStart);
  t.set(CM_ConnectStart, M_CONNECTING, kIgnore);
  t.set(CM_ConnectStart, M_CONNECTED, connectStartWhileConnected);

  t.set(CM_ConnectSuccess, M_CONNECTING, connectSuccess);
  t.set(CM_ConnectSuccess, M_CONNECTED, kWarning);

  t.set(CM_ConnectFailed, M_CONNECTING, connectFailed);
  t.set(CM_ConnectFailed, M_CONNECTED, kWarning);

  t.set(CM_Disconnected, M_CONNECTING, kWarning);
  t.set(CM_Disconnected, M_CONNECTED, disconnected);
}

struct Certificate {
  int type;
  const char* failure;
};

// The certificate types fetched at open, each paired with the line traced if its fetch fails.
constexpr Certificate kCertificates[] = {
    {257, "[FSM] NIC_GetCertificate(CERT_TYPE_DEVICE) Fail! \n"},
    {258, "[FSM] NIC_GetCertificate(CERT_TYPE_CRT0) Fail! \n"},
    {259, "[FSM] NIC_GetCertificate(CERT_TYPE_CRT1) Fail! \n"},
    {260, "[FSM] NIC_GetCertificate(CERT_TYPE_CRT2) Fail! \n"},
    {262, "[FSM] NIC_GetCertificate(CERT_TYPE_CRT_LARGE) Fail! \n"},
};

// Firmware before this version (four bytes, big-endian) uses the older signal conversions.
constexpr int32_t kNewBootLoaderVersion = 0x01090104;

}  // namespace

std::unique_ptr<MainFsmTable> FSM_MainTable(MainFsmOps ops) {
  auto table = std::make_unique<MainFsmTable>(std::move(ops), kFatal);
  fill(*table);
  return table;
}

int FSM_AMOpenFunc(const MainFsmOps& ops, StWMDev& device, FsmCore& fsm, FsmEvent& event) {
  device.opened = 1;
  int rf_state = ops.getRFState(device);
  // RF state 0 or 1 opens with the radio off and 2 opens in hardware-off. Any other value leaves
  // the machine in M_INIT, stops the device and returns -1.
  if (rf_state == 0 || rf_state == 1) {
    FSM_ChangeState(fsm, M_OPEN_OFF);
  } else if (rf_state == 2) {
    FSM_ChangeState(fsm, M_OPEN_HW_OFF);
  } else {
    SVC_TraceMask(TRACE_MODULE_FSM, kTraceLevel,
                  "[FSM_AMOpenFunc]Oops!! invalid nRFState[%d] of curEvent.event[%d], State[%d]\n",
                  rf_state, event.event, fsm.curState.load());
    // The machine stays closed: the adapter binding the open took is released again.
    ops.stopDevice(device);
    return -1;
  }
  // The switch may have moved while the device was closed and nobody read its reports.
  device.hwRadioOff = rf_state == 2 ? 1 : 0;
  ops.setConfigFromReg(device);
  ops.clearHciQueue(device);
  ops.runIndicationThread(device);
  ops.runScanThread(device);
  ops.runSlideBarThread(device);
  // A failed certificate fetch is traced and the open goes on.
  for (const Certificate& certificate : kCertificates) {
    if (ops.getCertificate(device, certificate.type) < 0) {
      SVC_TraceMask(TRACE_MODULE_FSM, kTraceLevel, "%s", certificate.failure);
    }
  }
  ops.setEapCertMem(device);
  std::array<uint8_t, 8> version{};
  ops.getFwBlVersion(device, version);
  // Version bytes 01 09 01 04 give 0x01090104, equal to the constant, so oldBootLoader is 0. Bytes
  // 01 08 ff ff give 0x0108ffff, below it, so oldBootLoader is 1.
  int32_t firmware =
      static_cast<int32_t>((uint32_t{version[0]} << 24) | (uint32_t{version[1]} << 16) |
                           (uint32_t{version[2]} << 8) | version[3]);
  device.oldBootLoader = firmware < kNewBootLoaderVersion ? 1 : 0;
  ops.refreshEapConfig(device);
  // rf_state 0 sends no status indication.
  if (rf_state == 1) ops.indStatus(device, kStatusRfOffSw);
  if (rf_state == 2) ops.indStatus(device, kStatusRfOffHw);
  // The DM machine is initialised before MD_Start is posted; the DM table has an MD_Start cell
  // only for D_INIT.
  ops.odmFsmInit(device);
  ops.post(device, FsmMachine::kDM, MD_Start);
  return 0;
}

// Waits up to kListenerStopWait. On timeout it traces a line and returns false, so the caller can
// carry on with the disconnection.
bool FSM_WaitListenerStopped(platform::Event& listener_stopped) {
  if (listener_stopped.wait(kListenerStopWait)) return true;
  SVC_TraceMask(TRACE_MODULE_FSM, kTraceLevel,
                "[FSM] listener-stopped wait time out, disconnection goes on\n");
  return false;
}

}  // namespace wmx::svc
