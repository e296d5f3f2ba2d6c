#include "service/fsm/main_fsm.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/sync/event.h"
#include "service/core/context.h"
#include "service/core/trace.h"
#include "service/core/wmdev.h"

namespace wmx::svc {
namespace {

// Records every operation the Main machine calls, in order.
class MainFsmTest : public ::testing::Test {
 protected:
  MainFsmTest() : device_(StWMDev::create(&context_)) {
    MainFsmOps& ops = ops_;
    auto note = [this](std::string call) { calls_.push_back(std::move(call)); };
    ops.setRFState = [note](StWMDev&, int s) {
      note("rf" + std::to_string(s));
      return 0;
    };
    ops.getRFState = [this](StWMDev&) { return rf_state_; };
    ops.disconnect = [note](StWMDev&) {
      note("disconnect");
      return 0;
    };
    ops.stopDevice = [note](StWMDev&) { note("stop"); };
    ops.initDhcpLeaseTime = [note](StWMDev&) { note("dhcp"); };
    ops.ipAcquisitionCheck = [note](StWMDev&) { note("ipcheck"); };
    ops.indStatus = [note](StWMDev&, uint8_t s) { note("status" + std::to_string(s)); };
    ops.indPower = [note](StWMDev&, uint8_t v) { note("power" + std::to_string(v)); };
    ops.indConnect = [note](StWMDev&, uint8_t r) { note("connect" + std::to_string(r)); };
    ops.indDisconnect = [note](StWMDev&, uint8_t r) { note("disconn" + std::to_string(r)); };
    ops.changeSlideBar = [note](StWMDev&, int s) { note("switch" + std::to_string(s)); };
    ops.post = [note](StWMDev&, FsmMachine m, int32_t e) {
      note(std::string(FSM_MachineName(m)) + ":" + FSM_EventName(e));
    };
    ops.setConfigFromReg = [note](StWMDev&) { note("config"); };
    ops.clearHciQueue = [note](StWMDev&) { note("clearhci"); };
    ops.runIndicationThread = [note](StWMDev&) { note("indthread"); };
    ops.runScanThread = [note](StWMDev&) { note("scanthread"); };
    ops.runSlideBarThread = [note](StWMDev&) { note("slidebar"); };
    ops.getCertificate = [note](StWMDev&, int type) {
      note("cert" + std::to_string(type));
      return 0;
    };
    ops.setEapCertMem = [note](StWMDev&) { note("certmem"); };
    ops.getFwBlVersion = [this, note](StWMDev&, std::span<uint8_t> out) {
      note("version");
      std::copy(version_.begin(), version_.end(), out.begin());
      return 0;
    };
    ops.refreshEapConfig = [note](StWMDev&) { note("eapconfig"); };
    ops.odmFsmInit = [note](StWMDev&) { note("odminit"); };
    useOps();
    SVC_SetTraceSink([this](std::string_view line) { traces_.emplace_back(line); });
  }

  ~MainFsmTest() override { SVC_SetTraceSink(nullptr); }

  // Makes the Main machine's table of `ops_` the one the device runs.
  void useOps() {
    table_ = FSM_MainTable(ops_);
    context_.fsmTables.set(FsmMachine::kMain, table_.get());
  }

  // Runs `event` in `state`; returns the state after it.
  int32_t run(int32_t event, int32_t state) {
    calls_.clear();
    traces_.clear();
    device_->fsm(FsmMachine::kMain).curState = state;
    FsmEvent e{event, {}};
    FSM_Dispatch(*device_, FsmMachine::kMain, e);
    return device_->fsm(FsmMachine::kMain).curState;
  }

  bool traced(const std::string& text) {
    for (const std::string& line : traces_) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  StContext context_;
  MainFsmOps ops_;
  std::unique_ptr<MainFsmTable> table_;
  std::shared_ptr<StWMDev> device_;
  std::vector<std::string> calls_;
  std::vector<std::string> traces_;
  int rf_state_ = 1;
  std::array<uint8_t, 8> version_{1, 9, 1, 4, 0, 0, 0, 0};
};

using Calls = std::vector<std::string>;

const Calls kResetOthers = {"Conn:MC_Init", "Scan:MS_Init", "DM:MD_Init"};

Calls concat(std::initializer_list<Calls> parts) {
  Calls out;
  for (const Calls& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

struct Cell {
  int32_t event;
  int32_t state;
  int32_t after;
  Calls calls;
  // The do-nothing cell's trace ("FSM_Fatal", "FSM_Warning", "FSM_Ignore"), or "".
  std::string kind;
};

TEST_F(MainFsmTest, EveryCellOfTheTable) {
  const std::vector<Cell> cells = {
      {AM_Reset, M_INIT, M_INIT, {}, "FSM_Fatal"},
      {AM_Reset, M_OPEN_HW_OFF, M_OPEN_HW_OFF, {}, "FSM_Ignore"},
      {AM_Reset, M_OPEN_OFF, M_OPEN_OFF, {"rf1"}, ""},
      {AM_Reset, M_OPEN_ON, M_OPEN_OFF, concat({{"rf1"}, kResetOthers, {"status3"}}), ""},
      {AM_Reset, M_CONNECTING, M_OPEN_OFF,
       concat({{"disconnect", "rf1"}, kResetOthers, {"status3"}}), ""},
      {AM_Reset, M_CONNECTED, M_OPEN_OFF,
       concat({{"disconnect", "rf1"}, kResetOthers, {"status3"}}), ""},

      {AM_Close, M_INIT, M_INIT, {}, "FSM_Warning"},
      {AM_Close, M_OPEN_HW_OFF, M_INIT, concat({kResetOthers, {"stop"}}), ""},
      {AM_Close, M_OPEN_OFF, M_INIT, concat({kResetOthers, {"rf1", "stop"}}), ""},
      {AM_Close, M_OPEN_ON, M_INIT, concat({kResetOthers, {"rf1", "stop", "status3"}}), ""},
      {AM_Close, M_CONNECTING, M_INIT,
       concat({kResetOthers, {"disconnect", "rf1", "stop", "status3"}}), ""},
      {AM_Close, M_CONNECTED, M_INIT,
       concat({kResetOthers, {"disconnect", "rf1", "stop", "dhcp", "status3"}}), ""},

      {AM_Open, M_OPEN_OFF, M_OPEN_OFF, {}, "FSM_Warning"},
      {AM_Open, M_CONNECTED, M_CONNECTED, {}, "FSM_Warning"},

      {NM_RadioOn, M_INIT, M_INIT, {}, "FSM_Ignore"},
      {NM_RadioOn, M_OPEN_HW_OFF, M_OPEN_HW_OFF, {}, "FSM_Fatal"},
      {NM_RadioOn,
       M_OPEN_OFF,
       M_OPEN_ON,
       {"status4", "power0", "switch0", "Scan:MS_StartAutoScan"},
       ""},
      {NM_RadioOn, M_OPEN_ON, M_OPEN_ON, {}, "FSM_Ignore"},
      {NM_RadioOn, M_CONNECTING, M_CONNECTING, {}, "FSM_Ignore"},
      {NM_RadioOn, M_CONNECTED, M_CONNECTED, {}, "FSM_Ignore"},

      {NM_RadioOff, M_INIT, M_INIT, {}, "FSM_Ignore"},
      {NM_RadioOff, M_OPEN_HW_OFF, M_OPEN_OFF, {"status3", "power1"}, ""},
      {NM_RadioOff, M_OPEN_OFF, M_OPEN_OFF, {"status3", "power1"}, ""},
      {NM_RadioOff,
       M_OPEN_ON,
       M_OPEN_OFF,
       {"Conn:MC_Init", "Scan:MS_Init", "status3", "power1", "switch1"},
       ""},
      {NM_RadioOff,
       M_CONNECTING,
       M_OPEN_OFF,
       {"Conn:MC_Init", "Scan:MS_Init", "status3", "power1", "switch1"},
       ""},
      {NM_RadioOff,
       M_CONNECTED,
       M_OPEN_OFF,
       {"Conn:MC_Init", "Scan:MS_Init", "status3", "power1", "switch1"},
       ""},

      {NM_HardwareOff, M_INIT, M_INIT, {}, "FSM_Ignore"},
      {NM_HardwareOff, M_OPEN_HW_OFF, M_OPEN_HW_OFF, {}, "FSM_Ignore"},
      {NM_HardwareOff, M_OPEN_OFF, M_OPEN_HW_OFF, {"status1", "power1", "switch1"}, ""},
      {NM_HardwareOff,
       M_OPEN_ON,
       M_OPEN_HW_OFF,
       {"Conn:MC_Init", "Scan:MS_Init", "status1", "power1", "switch1"},
       ""},
      {NM_HardwareOff,
       M_CONNECTED,
       M_OPEN_HW_OFF,
       {"Conn:MC_Init", "Scan:MS_Init", "status1", "power1", "switch1"},
       ""},

      {NM_NotifyInsert, M_OPEN_ON, M_OPEN_ON, {}, ""},
      {NM_NotifyRemove, M_CONNECTED, M_CONNECTED, {}, ""},

      {NM_Remove, M_INIT, M_INIT, kResetOthers, ""},
      // Back to M_INIT without a close: what the open took is released as a close does.
      {NM_Remove, M_OPEN_HW_OFF, M_INIT, concat({kResetOthers, {"status0", "stop"}}), ""},
      {NM_Remove, M_CONNECTED, M_INIT, concat({kResetOthers, {"status0", "stop"}}), ""},

      {NM_Close, M_OPEN_ON, M_OPEN_ON, {}, "FSM_Fatal"},

      {CM_ConnectStart, M_OPEN_OFF, M_OPEN_OFF, {}, "FSM_Fatal"},
      {CM_ConnectStart, M_OPEN_ON, M_CONNECTING, {"Scan:MS_StopAutoScan"}, ""},
      {CM_ConnectStart, M_CONNECTING, M_CONNECTING, {}, "FSM_Ignore"},
      {CM_ConnectStart, M_CONNECTED, M_CONNECTING, {}, ""},

      {CM_ConnectSuccess, M_OPEN_ON, M_OPEN_ON, {}, "FSM_Fatal"},
      {CM_ConnectSuccess, M_CONNECTING, M_CONNECTED, {"ipcheck", "status7", "connect0"}, ""},
      {CM_ConnectSuccess, M_CONNECTED, M_CONNECTED, {}, "FSM_Warning"},

      {CM_ConnectFailed,
       M_CONNECTING,
       M_OPEN_ON,
       {"Scan:MS_StartAutoScan", "status4", "connect1"},
       ""},
      {CM_ConnectFailed, M_CONNECTED, M_CONNECTED, {}, "FSM_Warning"},

      {CM_Disconnected, M_CONNECTING, M_CONNECTING, {}, "FSM_Warning"},
      {CM_Disconnected,
       M_CONNECTED,
       M_OPEN_ON,
       {"Conn:MC_Init", "dhcp", "status4", "disconn0", "Scan:MS_StartAutoScan"},
       ""},
  };
  for (const Cell& cell : cells) {
    SCOPED_TRACE(std::string(FSM_EventName(cell.event)) + " in " + FSM_StateName(cell.state));
    EXPECT_EQ(run(cell.event, cell.state), cell.after);
    EXPECT_EQ(calls_, cell.calls);
    if (!cell.kind.empty()) {
      EXPECT_TRUE(traced(cell.kind));
    }
  }
}

// An open that waits for the previous close may go on only once that close has stopped the
// device, whatever state the close found (M_INIT too, or the waiting open would time out).
TEST_F(MainFsmTest, CloseEndsThePendingCloseAfterStopping) {
  bool pending_at_stop = false;
  ops_.stopDevice = [&](StWMDev& d) {
    std::lock_guard guard(d.openCountMutex);
    pending_at_stop = d.closePending;
  };
  useOps();
  for (int32_t state : {M_INIT, M_OPEN_HW_OFF, M_OPEN_OFF, M_OPEN_ON, M_CONNECTING, M_CONNECTED}) {
    SCOPED_TRACE(FSM_StateName(state));
    ASSERT_TRUE(device_->claimClose());
    pending_at_stop = state == M_INIT;
    EXPECT_EQ(run(AM_Close, state), M_INIT);
    EXPECT_TRUE(pending_at_stop);
    std::lock_guard guard(device_->openCountMutex);
    EXPECT_FALSE(device_->closePending);
  }
}

struct OpenCase {
  int rf_state;
  std::array<uint8_t, 8> version;
  int32_t after;
  int result;
  Calls status;  // what the open reports to clients
  int old_boot_loader;
  int stale_hw_off;  // the hardware-off flag left from before the open
  int hw_off;        // the flag after it
};

TEST_F(MainFsmTest, OpenFollowsTheRadioState) {
  const Calls kSequence = {"config",  "clearhci", "indthread", "scanthread", "slidebar",
                           "cert257", "cert258",  "cert259",   "cert260",    "cert262",
                           "certmem", "version",  "eapconfig"};
  const std::vector<OpenCase> cases = {
      {1, {1, 9, 1, 4}, M_OPEN_OFF, 0, {"status3"}, 0, 0, 0},
      {2, {1, 9, 1, 3}, M_OPEN_HW_OFF, 0, {"status1"}, 1, 0, 1},
      {0, {2, 0, 0, 0}, M_OPEN_OFF, 0, {}, 0, 0, 0},
      // The switch was turned back on while the device was closed: no report said so.
      {1, {1, 9, 1, 4}, M_OPEN_OFF, 0, {"status3"}, 0, 1, 0},
      {0, {1, 9, 1, 4}, M_OPEN_OFF, 0, {}, 0, 1, 0},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE("radio state " + std::to_string(c.rf_state) + ", stale hardware-off flag " +
                 std::to_string(c.stale_hw_off));
    rf_state_ = c.rf_state;
    version_ = c.version;
    device_->opened = 0;
    device_->hwRadioOff = c.stale_hw_off;
    EXPECT_EQ(run(AM_Open, M_INIT), c.after);
    EXPECT_EQ(calls_, concat({kSequence, c.status, {"odminit", "DM:MD_Start"}}));
    EXPECT_EQ(device_->opened, 1);
    EXPECT_EQ(device_->oldBootLoader, c.old_boot_loader);
    EXPECT_EQ(device_->hwRadioOff, c.hw_off);
  }

  // An unreadable radio state leaves the machine closed, and the device is stopped again so
  // that the adapter binding the open took is released.
  rf_state_ = -1;
  device_->opened = 0;
  EXPECT_EQ(run(AM_Open, M_INIT), M_INIT);
  EXPECT_EQ(calls_, Calls{"stop"});
  EXPECT_TRUE(traced("[FSM_AMOpenFunc]Oops!! invalid nRFState[-1]"));
}

TEST(ListenerStoppedWait, IsBoundedOnTheClock) {
  platform::SimulatedClock clock;
  platform::Event stopped(platform::Event::Reset::kAuto, false, clock);
  bool result = true;
  std::thread waiter([&] { result = FSM_WaitListenerStopped(stopped); });
  while (clock.waiterCount() == 0) std::this_thread::yield();
  clock.advance(kListenerStopWait);
  waiter.join();
  EXPECT_FALSE(result);

  stopped.set();
  EXPECT_TRUE(FSM_WaitListenerStopped(stopped));
}

}  // namespace
}  // namespace wmx::svc
