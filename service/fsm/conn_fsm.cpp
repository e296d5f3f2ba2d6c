#include "service/fsm/conn_fsm.h"

#include "service/core/trace.h"
#include "service/core/wmdev.h"

namespace wmx::svc {

namespace {

constexpr ConnFsmTable::Cell kIgnore = ConnFsmTable::ignore;
constexpr ConnFsmTable::Cell kFatal = ConnFsmTable::fatal;
constexpr ConnFsmTable::Cell kWarning = ConnFsmTable::warning;

int nothing(const ConnFsmOps&, StWMDev&, FsmCore&, FsmEvent&) { return 0; }

// MC_Init: radio off, close, removal or the end of a connection.
int reset(const ConnFsmOps& ops, StWMDev& d, FsmCore& f, FsmEvent&) {
  FSM_ChangeState(f, C_INIT);
  ops.stopWatchdogs(d);
  return 0;
}

int connectStart(const ConnFsmOps& ops, StWMDev& d, FsmCore& f, FsmEvent&) {
  d.connInfo.clearForConnectStart();
  FSM_ChangeState(f, C_CONNSTART);
  ops.post(d, FsmMachine::kMain, CM_ConnectStart);
  return 0;
}

int connectComplete(const ConnFsmOps& ops, StWMDev& d, FsmCore& f, FsmEvent& e) {
  // A report of another length still completes the connection; the record keeps what it had.
  if (!d.connInfo.store(e.data)) {
    SVC_TraceMask(TRACE_MODULE_FSM, kTraceLevel,
                  "[ConnFsm] connect-complete report of %d bytes not kept [%d]\n",
                  static_cast<int>(e.data.size()), kConnInfoSize);
  }
  e.data.clear();
  FSM_ChangeState(f, C_CONNCOMPLETE);
  ops.post(d, FsmMachine::kDM, CD_ConnectSuccess);
  ops.post(d, FsmMachine::kMain, CM_ConnectSuccess);
  return 0;
}

int connectFailed(const ConnFsmOps& ops, StWMDev& d, FsmCore& f, FsmEvent&) {
  FSM_ChangeState(f, C_INIT);
  ops.post(d, FsmMachine::kMain, CM_ConnectFailed);
  return 0;
}

template <int32_t kState>
int moveTo(const ConnFsmOps&, StWMDev&, FsmCore& f, FsmEvent&) {
  FSM_ChangeState(f, kState);
  return 0;
}

template <int32_t kState, uint8_t kProgress>
int moveWithProgress(const ConnFsmOps& ops, StWMDev& d, FsmCore& f, FsmEvent&) {
  FSM_ChangeState(f, kState);
  ops.indProgress(d, kProgress);
  return 0;
}

int disconnected(const ConnFsmOps& ops, StWMDev& d, FsmCore& f, FsmEvent&) {
  FSM_ChangeState(f, C_INIT);
  // A signal left from an earlier stop must not stand for this one.
  ops.armListenerStopped(d);
  ops.post(d, FsmMachine::kDM, CD_Disconnect);
  ops.signalOdmDisconnect(d);
  ops.waitListenerStopped(d);
  ops.post(d, FsmMachine::kMain, CM_Disconnected);
  return 0;
}

int sbcComplete(const ConnFsmOps& ops, StWMDev& d, FsmCore&, FsmEvent&) {
  if (d.embeddedEap.load() == 0 && ops.eapIdentityConfigured(d)) ops.eapInitParameter(d);
  return 0;
}

int authComplete(const ConnFsmOps& ops, StWMDev& d, FsmCore&, FsmEvent&) {
  if (d.embeddedEap.load() != 0) {
    ops.getEmsk(d);
    ops.readPcapLog(d);
  }
  return 0;
}

void fill(ConnFsmTable& t) {
  for (int32_t s = C_INIT; s <= C_CONNCOMPLETE; ++s) t.set(MC_Init, s, reset);

  t.set(NC_ConnectStart, C_INIT, connectStart);
  t.set(NC_ConnectStart, C_CONNCOMPLETE, connectStart);
  t.set(NC_ConnectStart, C_CONNSTART, kIgnore);

  t.set(NC_ConnectComplete, C_ASSOCCOMPLETE, connectComplete);

  t.set(NC_ConnectFailed, C_CONNSTART, connectFailed);
  t.set(NC_ConnectFailed, C_ASSOCCOMPLETE, connectFailed);

  t.set(NC_AssocStart, C_CONNSTART, moveTo<C_ASSOCSTART>);
  t.set(NC_AssocStart, C_ASSOCCOMPLETE, moveTo<C_ASSOCSTART>);

  t.set(NC_AssocSuccess, C_REG, moveTo<C_ASSOCCOMPLETE>);
  t.set(NC_AssocSuccess, C_DSX, moveTo<C_ASSOCCOMPLETE>);

  for (int32_t s = C_ASSOCSTART; s <= C_DSX; ++s) t.set(NC_AssocFail, s, moveTo<C_ASSOCCOMPLETE>);

  t.set(NC_Disconnected, C_CONNCOMPLETE, disconnected);
  for (int32_t s = C_CONNSTART; s <= C_ASSOCCOMPLETE; ++s) t.set(NC_Disconnected, s, kWarning);

  t.set(NC_RangingStart, C_ASSOCSTART, moveWithProgress<C_RNG, kProgressRanging>);
  t.set(NC_RangingComplete, C_RNG, nothing);
  t.set(NC_SbcStart, C_RNG, moveWithProgress<C_SBC, kProgressSbc>);
  t.set(NC_SbcComplete, C_SBC, sbcComplete);
  t.set(NC_AuthStart, C_RNG, moveWithProgress<C_AUTH, kProgressAuthentication>);
  t.set(NC_AuthStart, C_SBC, moveWithProgress<C_AUTH, kProgressAuthentication>);
  t.set(NC_AuthComplete, C_AUTH, authComplete);
  for (int32_t s : {C_RNG, C_SBC, C_AUTH}) {
    t.set(NC_RegStart, s, moveWithProgress<C_REG, kProgressRegistration>);
  }
  t.set(NC_RegCoplete, C_REG, nothing);
  t.set(NC_DsxStart, C_REG, moveTo<C_DSX>);
  t.set(NC_DsxComplete, C_DSX, nothing);

  t.set(CC_DsxStartTimeout, C_REG, connectFailed);
  t.set(CC_DsxStartTimeout, C_DSX, kWarning);
  t.set(CC_ConnectCompleteTimeout, C_DSX, connectFailed);
  t.set(CC_ConnectCompleteTimeout, C_ASSOCCOMPLETE, connectFailed);
  t.set(CC_ConnectCompleteTimeout, C_CONNCOMPLETE, kWarning);
}

}  // namespace

std::unique_ptr<ConnFsmTable> FSM_ConnTable(ConnFsmOps ops) {
  auto table = std::make_unique<ConnFsmTable>(std::move(ops), kFatal);
  fill(*table);
  return table;
}

}  // namespace wmx::svc
