/*
 * Builds the DM machine's transition table. Each handler takes the ops, the device, the machine's
 * FsmCore and the event. Where it moves, it changes state first, then calls the ops in a fixed
 * order and returns 0. fill() places the handlers and ignore cells, and every pair it leaves out
 * keeps the FSM_Fatal default passed to the table's constructor.
 */
#include "service/fsm/dm_fsm.h"

#include "service/core/trace.h"
#include "service/core/wmdev.h"

namespace wmx::svc {

namespace {

constexpr DmFsmTable::Cell kIgnore = DmFsmTable::ignore;
constexpr DmFsmTable::Cell kFatal = DmFsmTable::fatal;

// A real handler with no effect, so unlike kIgnore the dispatch traces no FSM_Ignore line for its
// cell.
int nothing(const DmFsmOps&, StWMDev&, FsmCore&, FsmEvent&) { return 0; }

int start(const DmFsmOps&, StWMDev&, FsmCore& f, FsmEvent&) {
  FSM_ChangeState(f, D_READY);
  return 0;
}

int initReady(const DmFsmOps& ops, StWMDev& d, FsmCore& f, FsmEvent&) {
  FSM_ChangeState(f, D_INIT);
  ops.fsmFinal(d);
  return 0;
}

int initConnected(const DmFsmOps& ops, StWMDev& d, FsmCore& f, FsmEvent&) {
  FSM_ChangeState(f, D_INIT);
  ops.stopListener(d);
  ops.fsmFinal(d);
  ops.stopPollingThread(d);
  return 0;
}

int connectSuccessReady(const DmFsmOps& ops, StWMDev& d, FsmCore& f, FsmEvent&) {
  ops.clearSessionFlags(d);
  FSM_ChangeState(f, D_LISTEN);
  ops.clearSessionTriggered(d);
  ops.setBekParam(d);
  ops.startListener(d, 0, kOdmListenerPort);
  ops.refreshConfigFromXml(d);
  return 0;
}

// From D_LISTEN or D_IPACQUISITION the listener is not started again, and the session-triggered
// flag and configuration are left alone; only the flags and the key parameter are reset.
int connectSuccessAgain(const DmFsmOps& ops, StWMDev& d, FsmCore& f, FsmEvent&) {
  ops.clearSessionFlags(d);
  FSM_ChangeState(f, D_LISTEN);
  ops.setBekParam(d);
  return 0;
}

int ipAcquired(const DmFsmOps& ops, StWMDev& d, FsmCore& f, FsmEvent&) {
  FSM_ChangeState(f, D_IPACQUISITION);
  ops.runPollingThread(d);
  ops.setWibParam(d);
  // takeTriggerPending reads and clears the flag in one call. A pending trigger therefore runs
  // once, after polling has started and the WIB parameter is set.
  if (ops.takeTriggerPending(d)) ops.triggerNormal(d);
  return 0;
}

int ipAcquiredAgain(const DmFsmOps& ops, StWMDev& d, FsmCore&, FsmEvent&) {
  ops.setWibParam(d);
  return 0;
}

int disconnect(const DmFsmOps& ops, StWMDev& d, FsmCore& f, FsmEvent&) {
  // Goes back to D_READY, where a later CD_ConnectSuccess starts the listener again.
  FSM_ChangeState(f, D_READY);
  ops.stopPollingThread(d);
  ops.stopListener(d);
  return 0;
}

int sessionComplete(const DmFsmOps& ops, StWMDev& d, FsmCore&, FsmEvent&) {
  const uint32_t flags = ops.sessionFlags(d);
  // A failed download is only traced; provComplete is still called.
  if (FSM_SessionWantsDownload(flags) && ops.downloadXml(d) < 0) {
    SVC_TraceMask(TRACE_MODULE_FSM, kTraceLevel, "XML Downloading error\n");
  }
  ops.provComplete(d, (flags & kSessionTreeChanged) != 0 ? 1 : 0);
  return 0;
}

int bootstrapFail(const DmFsmOps& ops, StWMDev& d, FsmCore& f, FsmEvent&) {
  FSM_ChangeState(f, D_READY);
  ops.stopListener(d);
  // The Conn machine has no cell for DC_Disconnect, so there it is traced and dropped.
  ops.post(d, FsmMachine::kConn, DC_Disconnect);
  return 0;
}

void fill(DmFsmTable& t) {
  t.set(MD_Init, D_INIT, kIgnore);
  t.set(MD_Init, D_READY, initReady);
  t.set(MD_Init, D_LISTEN, initConnected);
  t.set(MD_Init, D_IPACQUISITION, initConnected);

  t.set(MD_Start, D_INIT, start);

  t.set(CD_ConnectSuccess, D_READY, connectSuccessReady);
  t.set(CD_ConnectSuccess, D_LISTEN, connectSuccessAgain);
  t.set(CD_ConnectSuccess, D_IPACQUISITION, connectSuccessAgain);

  t.set(ND_IPAcquisition, D_LISTEN, ipAcquired);
  t.set(ND_IPAcquisition, D_IPACQUISITION, ipAcquiredAgain);

  t.set(CD_Disconnect, D_READY, kIgnore);
  t.set(CD_Disconnect, D_LISTEN, disconnect);
  t.set(CD_Disconnect, D_IPACQUISITION, disconnect);

  t.set(DD_SessionComplete, D_IPACQUISITION, sessionComplete);

  t.set(DD_BootstrapFail, D_IPACQUISITION, bootstrapFail);
  t.set(DD_ExpireBootstrapTimer, D_LISTEN, nothing);
}

}  // namespace

// Examples: 0x4 has bit 2 and no Exec bits, so true. 0x4|0x100000 has an Exec bit and bit 0 clear,
// so false. 0x5|0x100000 has bits 0 and 2, so true. 0x1 lacks bit 2, so false.
bool FSM_SessionWantsDownload(uint32_t flags) {
  const bool changed = (flags & kSessionTreeChanged) != 0;
  const bool added = (flags & kSessionAddedOperator) != 0;
  return (changed && added) || (changed && (flags & kSessionExecMask) == 0);
}

std::unique_ptr<DmFsmTable> FSM_DmTable(DmFsmOps ops) {
  auto table = std::make_unique<DmFsmTable>(std::move(ops), kFatal);
  fill(*table);
  return table;
}

}  // namespace wmx::svc
