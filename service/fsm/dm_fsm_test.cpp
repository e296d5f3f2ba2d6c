/*
 * Tests the DM machine's table with recording ops. Each op appends a name to calls_, the listener
 * start also records its listener and port, and the flag ops read the fixture's flags_ and
 * trigger_pending_. run() forces a state, dispatches one event and returns the new state.
 * Meanwhile the trace sink records the do-nothing kind and any XML download error. One test walks
 * every event-state pair against the listed cells; the others vary the session flags and the
 * pending trigger.
 */
#include "service/fsm/dm_fsm.h"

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

// Records every operation the DM machine calls, in order.
class DmFsmTest : public ::testing::Test {
 protected:
  DmFsmTest() : device_(StWMDev::create(&context_)) {
    DmFsmOps ops;
    auto note = [this](std::string call) { calls_.push_back(std::move(call)); };
    // Makes a recorder for ops that take only the device: it notes `name` and returns 0 as
    // success.
    auto op = [note](const char* name) {
      return [note, name](StWMDev&) {
        note(name);
        return 0;
      };
    };
    ops.fsmFinal = op("final");
    ops.setBekParam = op("bek");
    ops.startListener = [note](StWMDev&, int listener, int port) {
      note("listen" + std::to_string(listener) + ":" + std::to_string(port));
      return 0;
    };
    ops.stopListener = op("unlisten");
    ops.refreshConfigFromXml = op("refresh");
    ops.runPollingThread = op("poll");
    ops.stopPollingThread = op("unpoll");
    ops.setWibParam = op("wib");
    ops.triggerNormal = op("trigger");
    // Returns download_result_, so a test can make the download fail by setting it negative.
    ops.downloadXml = [this, note](StWMDev&) {
      note("download");
      return download_result_;
    };
    ops.provComplete = [note](StWMDev&, int changed) {
      note("prov" + std::to_string(changed));
      return 0;
    };
    ops.sessionFlags = [this](StWMDev&) { return flags_; };
    ops.clearSessionFlags = [note](StWMDev&) { note("clearflags"); };
    ops.clearSessionTriggered = [note](StWMDev&) { note("cleartriggered"); };
    // std::exchange returns the old flag and leaves false behind, which matches the read-and-clear
    // the ops require; a second address event finds no trigger.
    ops.takeTriggerPending = [this](StWMDev&) { return std::exchange(trigger_pending_, false); };
    ops.post = [note](StWMDev&, FsmMachine m, int32_t e) {
      note(std::string(FSM_MachineName(m)) + ":" + FSM_EventName(e));
    };
    table_ = FSM_DmTable(ops);
    context_.fsmTables.set(FsmMachine::kDM, table_.get());
    SVC_SetTraceSink([this](std::string_view line) {
      for (const char* kind : {"FSM_Ignore", "FSM_Fatal", "FSM_Warning"}) {
        if (line.find(std::string("[FSM]") + kind + " ") != std::string_view::npos) kind_ = kind;
      }
      // Set by the line sessionComplete traces when the download fails; run() clears it.
      if (line.find("XML Downloading error") != std::string_view::npos) download_error_ = true;
    });
  }

  ~DmFsmTest() override { SVC_SetTraceSink(nullptr); }

  // Clears calls_, kind_ and download_error_, then writes the state directly, so each run starts
  // from a known record.
  int32_t run(int32_t event, int32_t state) {
    calls_.clear();
    kind_.clear();
    download_error_ = false;
    device_->fsm(FsmMachine::kDM).curState = state;
    FsmEvent e{event, {}};
    FSM_Dispatch(*device_, FsmMachine::kDM, e);
    return device_->fsm(FsmMachine::kDM).curState;
  }

  StContext context_;
  std::unique_ptr<DmFsmTable> table_;
  std::shared_ptr<StWMDev> device_;
  Calls calls_;
  std::string kind_;
  uint32_t flags_ = 0;
  bool trigger_pending_ = false;
  int download_result_ = 0;
  bool download_error_ = false;
};

struct Cell {
  int32_t event;
  int32_t state;
  int32_t after;
  Calls calls;
  std::string kind;
};

std::vector<Cell> listedCells() {
  // The calls from D_READY in the order checked: flags cleared, session-triggered cleared, key
  // set, listener 0 started on port 2948, then the configuration refreshed.
  const Calls kConnected = {"clearflags", "cleartriggered", "bek", "listen0:2948", "refresh"};
  return {
      {MD_Init, D_INIT, D_INIT, {}, "FSM_Ignore"},
      {MD_Init, D_READY, D_INIT, {"final"}, ""},
      {MD_Init, D_LISTEN, D_INIT, {"unlisten", "final", "unpoll"}, ""},
      {MD_Init, D_IPACQUISITION, D_INIT, {"unlisten", "final", "unpoll"}, ""},
      {MD_Start, D_INIT, D_READY, {}, ""},
      {CD_ConnectSuccess, D_READY, D_LISTEN, kConnected, ""},
      {CD_ConnectSuccess, D_LISTEN, D_LISTEN, {"clearflags", "bek"}, ""},
      {CD_ConnectSuccess, D_IPACQUISITION, D_LISTEN, {"clearflags", "bek"}, ""},
      // No trigger pending (see the trigger test below).
      {ND_IPAcquisition, D_LISTEN, D_IPACQUISITION, {"poll", "wib"}, ""},
      {ND_IPAcquisition, D_IPACQUISITION, D_IPACQUISITION, {"wib"}, ""},
      {CD_Disconnect, D_READY, D_READY, {}, "FSM_Ignore"},
      {CD_Disconnect, D_LISTEN, D_READY, {"unpoll", "unlisten"}, ""},
      {CD_Disconnect, D_IPACQUISITION, D_READY, {"unpoll", "unlisten"}, ""},
      // Flags 0: no download, the tree unchanged (see the session test below).
      {DD_SessionComplete, D_IPACQUISITION, D_IPACQUISITION, {"prov0"}, ""},
      {DD_BootstrapFail, D_IPACQUISITION, D_READY, {"unlisten", "Conn:DC_Disconnect"}, ""},
      {DD_ExpireBootstrapTimer, D_LISTEN, D_LISTEN, {}, ""},
  };
}

TEST_F(DmFsmTest, EveryCellOfTheTable) {
  std::map<std::pair<int32_t, int32_t>, Cell> listed;
  for (const Cell& cell : listedCells()) {
    // Fails on a pair listed twice instead of letting one entry replace the other.
    ASSERT_TRUE(listed.emplace(std::make_pair(cell.event, cell.state), cell).second);
  }
  // The machine accepts events 34 to 53 and states 16 to 26; every pair not listed, the Scan
  // machine's events among them, is FSM_Fatal and changes nothing.
  for (int32_t event = MD_Init; event <= AS_WideScanCancel; ++event) {
    for (int32_t state = D_INIT; state <= S_SUBSCRIPTION_SCANNING; ++state) {
      auto it = listed.find({event, state});
      const Cell cell =
          it != listed.end() ? it->second : Cell{event, state, state, {}, "FSM_Fatal"};
      SCOPED_TRACE(std::string(FSM_EventName(event)) + " in " + FSM_StateName(state));
      EXPECT_EQ(run(event, state), cell.after);
      EXPECT_EQ(calls_, cell.calls);
      EXPECT_EQ(kind_, cell.kind);
    }
  }
}

TEST_F(DmFsmTest, SessionCompleteDownloadsTheTreeWhenTheFlagsAskForIt) {
  struct Case {
    uint32_t flags;
    int download_result;
    Calls calls;
    bool error;
  };
  // Traced through FSM_SessionWantsDownload: 0x4 has no Exec bits, so it downloads. 0x4|0x300000
  // includes 0x100000 and has bit 0 clear, so it does not. 0x1 lacks bit 2, so there is no
  // download and prov gets 0.
  const Case cases[] = {
      {0x4, 0, {"download", "prov1"}, false},
      {0x5, 0, {"download", "prov1"}, false},
      {0x5 | 0x100000, 0, {"download", "prov1"}, false},
      // An operator Exec without a new operator node: the tree is not written back.
      {0x4 | 0x300000, 0, {"prov1"}, false},
      {0x4 | 0x900000, 0, {"prov1"}, false},
      {0x1, 0, {"prov0"}, false},
      {0x4, -1, {"download", "prov1"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    flags_ = c.flags;
    download_result_ = c.download_result;
    // The ops read flags_ and download_result_ during the dispatch; the state stays
    // D_IPACQUISITION in every case.
    EXPECT_EQ(run(DD_SessionComplete, D_IPACQUISITION), D_IPACQUISITION);
    EXPECT_EQ(calls_, c.calls);
    EXPECT_EQ(download_error_, c.error);
  }
}

TEST_F(DmFsmTest, APendingTriggerRunsOnceTheAddressIsKnown) {
  // With a trigger pending, the trigger runs after poll and wib, and the flag is consumed.
  trigger_pending_ = true;
  EXPECT_EQ(run(ND_IPAcquisition, D_LISTEN), D_IPACQUISITION);
  EXPECT_EQ(calls_, (Calls{"poll", "wib", "trigger"}));
  EXPECT_FALSE(trigger_pending_);
}

}  // namespace
}  // namespace wmx::svc
