/*
 * Tests the Conn machine's transition table. It builds the table from ops that record each call as
 * a string in calls_, registers it in a context, then dispatches one event at a time into a forced
 * state. The trace sink turns each FSM_Ignore, FSM_Fatal or FSM_Warning line into kind_. A test
 * can then compare the state after an event, the calls in order and the trace kind against a
 * listed expectation. Pairs that are not listed are expected to be FSM_Fatal and to change
 * nothing. Further tests cover events from another machine, the connect-information record kept on
 * the device, and the EAP steps that depend on who runs EAP.
 */
#include "service/fsm/conn_fsm.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "service/core/context.h"
#include "service/core/trace.h"
#include "service/core/wmdev.h"

namespace wmx::svc {
namespace {

using Calls = std::vector<std::string>;

// Records every operation the Conn machine calls, in order.
class ConnFsmTest : public ::testing::Test {
 protected:
  // device_ is built from context_, which is declared before it and so is constructed first. The
  // table is registered in that context for FsmMachine::kConn, so dispatches through device_ find
  // it.
  ConnFsmTest() : device_(StWMDev::create(&context_)) {
    ConnFsmOps ops;
    auto note = [this](std::string call) { calls_.push_back(std::move(call)); };
    ops.indProgress = [note](StWMDev&, uint8_t p) { note("progress" + std::to_string(p)); };
    ops.post = [note](StWMDev&, FsmMachine m, int32_t e) {
      note(std::string(FSM_MachineName(m)) + ":" + FSM_EventName(e));
    };
    // The identity check reads identity_ when it is called, so a test can change it between runs
    // without rebuilding the table.
    ops.eapIdentityConfigured = [this](StWMDev&) { return identity_; };
    ops.eapInitParameter = [note](StWMDev&) { note("eapinit"); };
    ops.getEmsk = [note](StWMDev&) { note("emsk"); };
    ops.readPcapLog = [note](StWMDev&) { note("pcap"); };
    ops.stopWatchdogs = [note](StWMDev&) { note("stopwatchdogs"); };
    ops.signalOdmDisconnect = [note](StWMDev&) { note("odmdisc"); };
    ops.armListenerStopped = [note](StWMDev&) { note("arm"); };
    // Returns true on every call, so the disconnect cells always see the listener as stopped.
    ops.waitListenerStopped = [note](StWMDev&) {
      note("wait");
      return true;
    };
    table_ = FSM_ConnTable(ops);
    context_.fsmTables.set(FsmMachine::kConn, table_.get());
    // Only the last matching line counts, because kind_ is overwritten on each match; run() clears
    // it before each dispatch.
    SVC_SetTraceSink([this](std::string_view line) {
      for (const char* kind : {"FSM_Ignore", "FSM_Fatal", "FSM_Warning"}) {
        if (line.find(std::string("[FSM]") + kind + " ") != std::string_view::npos) kind_ = kind;
      }
    });
  }

  ~ConnFsmTest() override { SVC_SetTraceSink(nullptr); }

  // Runs `event` (with `data`) in `state`; returns the state after it.
  int32_t run(int32_t event, int32_t state, std::vector<uint8_t> data = {}) {
    // Only the calls, the kind and the state are reset. Anything the cells store on device_, such
    // as connInfo or embeddedEap, carries over to the next run.
    calls_.clear();
    kind_.clear();
    // Writing curState directly puts the machine in any state without driving the events that
    // would lead there.
    device_->fsm(FsmMachine::kConn).curState = state;
    FsmEvent e{event, std::move(data)};
    FSM_Dispatch(*device_, FsmMachine::kConn, e);
    return device_->fsm(FsmMachine::kConn).curState;
  }

  StContext context_;
  std::unique_ptr<ConnFsmTable> table_;
  std::shared_ptr<StWMDev> device_;
  Calls calls_;
  std::string kind_;
  bool identity_ = false;
};

// One expected outcome: the state after `event` in `state`, the calls in order, and the trace
// kind.
struct Cell {
  int32_t event;
  int32_t state;
  int32_t after;
  Calls calls;
  // The do-nothing cell's trace ("FSM_Ignore", "FSM_Warning"), or "".
  std::string kind;
};

std::vector<Cell> listedCells() {
  // The order the test demands for a disconnect from C_CONNCOMPLETE. The listener-stopped signal
  // is armed before the DM machine is told, and the wait comes after the ODM disconnect signal but
  // before Main hears of it.
  const Calls kDisconnect = {"arm", "DM:CD_Disconnect", "odmdisc", "wait", "Main:CM_Disconnected"};
  const Calls kFailed = {"Main:CM_ConnectFailed"};
  std::vector<Cell> cells;
  // These range loops rely on the state and event constants being consecutive integers. MC_Init
  // resets every state to C_INIT and stops the watchdogs.
  for (int32_t s = C_INIT; s <= C_CONNCOMPLETE; ++s) {
    cells.push_back({MC_Init, s, C_INIT, {"stopwatchdogs"}, ""});
  }
  cells.push_back({NC_ConnectStart, C_INIT, C_CONNSTART, {"Main:CM_ConnectStart"}, ""});
  cells.push_back({NC_ConnectStart, C_CONNCOMPLETE, C_CONNSTART, {"Main:CM_ConnectStart"}, ""});
  cells.push_back({NC_ConnectStart, C_CONNSTART, C_CONNSTART, {}, "FSM_Ignore"});
  cells.push_back({NC_ConnectComplete,
                   C_ASSOCCOMPLETE,
                   C_CONNCOMPLETE,
                   {"DM:CD_ConnectSuccess", "Main:CM_ConnectSuccess"},
                   ""});
  cells.push_back({NC_ConnectFailed, C_CONNSTART, C_INIT, kFailed, ""});
  cells.push_back({NC_ConnectFailed, C_ASSOCCOMPLETE, C_INIT, kFailed, ""});
  cells.push_back({NC_AssocStart, C_CONNSTART, C_ASSOCSTART, {}, ""});
  cells.push_back({NC_AssocStart, C_ASSOCCOMPLETE, C_ASSOCSTART, {}, ""});
  cells.push_back({NC_AssocSuccess, C_REG, C_ASSOCCOMPLETE, {}, ""});
  cells.push_back({NC_AssocSuccess, C_DSX, C_ASSOCCOMPLETE, {}, ""});
  // NC_AssocFail in each state from C_ASSOCSTART to C_DSX falls back to C_ASSOCCOMPLETE with no
  // calls.
  for (int32_t s = C_ASSOCSTART; s <= C_DSX; ++s) {
    cells.push_back({NC_AssocFail, s, C_ASSOCCOMPLETE, {}, ""});
  }
  cells.push_back({NC_Disconnected, C_CONNCOMPLETE, C_INIT, kDisconnect, ""});
  // A disconnect before the connection completes only warns, and the state is kept.
  for (int32_t s = C_CONNSTART; s <= C_ASSOCCOMPLETE; ++s) {
    cells.push_back({NC_Disconnected, s, s, {}, "FSM_Warning"});
  }
  cells.push_back({NC_RangingStart, C_ASSOCSTART, C_RNG, {"progress0"}, ""});
  cells.push_back({NC_RangingComplete, C_RNG, C_RNG, {}, ""});
  cells.push_back({NC_SbcStart, C_RNG, C_SBC, {"progress1"}, ""});
  // Without an identity for host EAP the SBC completion does nothing (see the EAP test below).
  cells.push_back({NC_SbcComplete, C_SBC, C_SBC, {}, ""});
  cells.push_back({NC_AuthStart, C_RNG, C_AUTH, {"progress3"}, ""});
  cells.push_back({NC_AuthStart, C_SBC, C_AUTH, {"progress3"}, ""});
  // Host EAP: nothing to read from the modem.
  cells.push_back({NC_AuthComplete, C_AUTH, C_AUTH, {}, ""});
  for (int32_t s : {C_RNG, C_SBC, C_AUTH}) {
    cells.push_back({NC_RegStart, s, C_REG, {"progress5"}, ""});
  }
  cells.push_back({NC_RegCoplete, C_REG, C_REG, {}, ""});
  cells.push_back({NC_DsxStart, C_REG, C_DSX, {}, ""});
  cells.push_back({NC_DsxComplete, C_DSX, C_DSX, {}, ""});
  cells.push_back({CC_DsxStartTimeout, C_REG, C_INIT, kFailed, ""});
  cells.push_back({CC_DsxStartTimeout, C_DSX, C_DSX, {}, "FSM_Warning"});
  cells.push_back({CC_ConnectCompleteTimeout, C_DSX, C_INIT, kFailed, ""});
  cells.push_back({CC_ConnectCompleteTimeout, C_ASSOCCOMPLETE, C_INIT, kFailed, ""});
  cells.push_back({CC_ConnectCompleteTimeout, C_CONNCOMPLETE, C_CONNCOMPLETE, {}, "FSM_Warning"});
  return cells;
}

TEST_F(ConnFsmTest, EveryCellOfTheTable) {
  std::map<std::pair<int32_t, int32_t>, Cell> listed;
  for (const Cell& cell : listedCells()) {
    // emplace returns false and leaves the map unchanged for a pair already present, so a
    // duplicate listing fails here instead of one entry silently winning.
    ASSERT_TRUE(listed.emplace(std::make_pair(cell.event, cell.state), cell).second)
        << "listed twice: " << FSM_EventName(cell.event) << " in " << FSM_StateName(cell.state);
  }
  // Every pair the machine accepts; those not listed are FSM_Fatal and change nothing.
  for (int32_t event = MC_Init; event <= CC_ConnectCompleteTimeout; ++event) {
    for (int32_t state = C_INIT; state <= C_CONNCOMPLETE; ++state) {
      auto it = listed.find({event, state});
      // An unlisted pair defaults to no state change, no calls and an FSM_Fatal trace.
      const Cell cell =
          it != listed.end() ? it->second : Cell{event, state, state, {}, "FSM_Fatal"};
      SCOPED_TRACE(std::string(FSM_EventName(event)) + " in " + FSM_StateName(state));
      EXPECT_EQ(run(event, state), cell.after);
      EXPECT_EQ(calls_, cell.calls);
      EXPECT_EQ(kind_, cell.kind);
    }
  }
}

TEST_F(ConnFsmTest, EventsOutsideTheMachineAreDropped) {
  // The DM machine's disconnect after a failed bootstrap lies outside this machine's events.
  std::string oops;
  // This sink replaces the fixture's, so kind_ is not updated in this test; the fixture's
  // destructor removes it.
  SVC_SetTraceSink([&](std::string_view line) {
    if (line.find("[ConnFsmThread]Oops!!") != std::string_view::npos) oops = line;
  });
  // DC_Disconnect is what the DM machine's bootstrapFail posts to this machine.
  EXPECT_EQ(run(DC_Disconnect, C_CONNCOMPLETE), C_CONNCOMPLETE);
  EXPECT_TRUE(calls_.empty());
  EXPECT_NE(oops, "");
}

TEST_F(ConnFsmTest, ConnectInformationIsKeptOnlyFromAWholeReport) {
  std::vector<uint8_t> report(kConnInfoSize, 0);
  report[kConnInfoNspIdOffset] = 0x11;
  report[kConnInfoBsidOffset + 5] = 0x22;
  ASSERT_EQ(run(NC_ConnectComplete, C_ASSOCCOMPLETE, report), C_CONNCOMPLETE);
  EXPECT_EQ(device_->connInfo.nspId()[0], 0x11);
  EXPECT_EQ(device_->connInfo.bsid()[5], 0x22);

  // A short report still completes the connection and leaves the record as it was.
  ASSERT_EQ(run(NC_ConnectComplete, C_ASSOCCOMPLETE, std::vector<uint8_t>(144, 0x77)),
            C_CONNCOMPLETE);
  // Had the 144-byte report been copied, nspId()[0] would read 0x77; it must still read 0x11 from
  // the first report.
  EXPECT_EQ(device_->connInfo.nspId()[0], 0x11);

  // A new connect start (network re-entry) clears the connected NSP but keeps the base station.
  ASSERT_EQ(run(NC_ConnectStart, C_CONNCOMPLETE), C_CONNSTART);
  // connInfo lives on device_ and so survives between runs; the connect start zeroes only the NSP
  // id.
  EXPECT_EQ(device_->connInfo.nspId()[0], 0);
  EXPECT_EQ(device_->connInfo.bsid()[5], 0x22);
}

TEST_F(ConnFsmTest, EapStepsFollowWhoRunsEap) {
  struct Case {
    const char* name;
    int embedded;
    bool identity;
    int32_t event;
    int32_t state;
    Calls calls;
  };
  // The third case sets no identity, yet the key and log are still read at NC_AuthComplete when
  // the modem runs EAP.
  const Case cases[] = {
      {"host EAP with an identity prepares it at SBC", 0, true, NC_SbcComplete, C_SBC, {"eapinit"}},
      {"the modem's EAP needs no host preparation", 1, true, NC_SbcComplete, C_SBC, {}},
      {"the modem's EAP: its key and log are read",
       1,
       false,
       NC_AuthComplete,
       C_AUTH,
       {"emsk", "pcap"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // embeddedEap and identity_ pick the branch. The given state must not change; only the calls
    // differ between cases.
    device_->embeddedEap = c.embedded;
    identity_ = c.identity;
    EXPECT_EQ(run(c.event, c.state), c.state);
    EXPECT_EQ(calls_, c.calls);
  }
}

}  // namespace
}  // namespace wmx::svc
