#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/sync/event.h"
#include "service/core/conn_info.h"
#include "service/core/fsm_core.h"

namespace wmx::platform {
class ControlDevice;
}  // namespace wmx::platform

namespace wmx::svc {

struct StContext;

// A handle of the driver's control device. Shared, so that a thread using it keeps it open while
// teardown drops the record's copy.
using ProtHandle = std::shared_ptr<platform::ControlDevice>;

// The per-device areas of the modules, each defined by its module.
struct NicArea;
struct NicChannelArea;
struct EapArea;
struct UiccArea;
struct OdmArea;
struct IpArea;

// DevEnumEntry
//
// The driver's enumeration entry of one adapter, as kept in the device record. The first two
// bytes carry the device handle that clients use.
struct DevEnumEntry {
  uint16_t devHandle;
  char deviceName[256];
  char description[256];
  uint8_t reserved[2];
  uint32_t deviceNameLength;
};
static_assert(sizeof(DevEnumEntry) == 520);

// WorkerThread
//
// One of the device's worker threads. `running` is set by the thread while it runs; the
// module that starts the thread owns `thread` and joins it.
struct WorkerThread {
  std::atomic<bool> running{false};
  std::thread thread;
};

inline constexpr int kBaseboardTextSize = 64;
inline constexpr int kDefaultScanIntervalMs = 3000;

// StWMDev
//
// The record of one modem, from its discovery until it is gone and nobody uses it. Create it
// with `create()` so that the state-machine threads can keep it alive during teardown. Fields
// that other threads read are atomic; the rest belong to whoever the comment names.
struct StWMDev : std::enable_shared_from_this<StWMDev> {
  // `clock` times the record's bounded waits (tests pass a SimulatedClock).
  explicit StWMDev(StContext* context, platform::Clock& clock = platform::systemClock());
  ~StWMDev();
  StWMDev(const StWMDev&) = delete;
  StWMDev& operator=(const StWMDev&) = delete;

  // create()
  //
  // A new record in its closed state, owned by a std::shared_ptr.
  static std::shared_ptr<StWMDev> create(StContext* context,
                                         platform::Clock& clock = platform::systemClock());

  // deviceHandle()
  //
  // The 16-bit handle clients address this device by (first bytes of the enumeration entry).
  uint16_t deviceHandle() const { return devEnumEntry.devHandle; }

  // fsm()
  //
  // The block of `machine`.
  FsmCore& fsm(FsmMachine machine) { return fsms[static_cast<int>(machine)]; }

  platform::Clock& clock;

  // 1 while the record is in service; cleared when teardown starts; worker threads end at 0.
  std::atomic<int> nIsOn{1};
  // 1 when the latest enumeration saw the device.
  std::atomic<int> valid{0};
  // Threads and requests using the record, guarded by refMutex; refZeroEvent (auto-reset) is
  // set when it drops to 0.
  int threadRefCount = 0;
  std::mutex refMutex;
  platform::Event refZeroEvent;
  // 1 after the device was opened by its first client, 0 after reset to the closed state.
  std::atomic<int> opened{0};

  // Written at discovery before any thread of the record runs.
  DevEnumEntry devEnumEntry{};
  StContext* context;
  // This device's own handle on the driver's control device; shared so that a reader thread
  // holding a copy stays valid while teardown clears the field (use std::atomic_load/store).
  std::shared_ptr<platform::ControlDevice> hOpenProt;

  // The worker threads: indication reader, scan thread, image transfer, IP-acquisition check,
  // OMA-DM polling and disconnect, slide bar, and the two watchdogs of a connect's last stages
  // (DSx start, connect complete).
  WorkerThread indicationThread;
  WorkerThread scanThread;
  WorkerThread imageTransferThread;
  WorkerThread ipCheckThread;
  WorkerThread odmPollingThread;
  WorkerThread odmDisconnectThread;
  WorkerThread slideBarThread;
  WorkerThread dsxStartWaitThread;
  WorkerThread connCompleteWaitThread;
  // The IP layer's release/renew thread.
  WorkerThread dhcpThread;

  // workerThreads()
  //
  // Every worker slot above, for teardown.
  std::array<WorkerThread*, 10> workerThreads();

  // 1 while the four machines are to run; cleared by FSM_StopDevFsm.
  std::atomic<bool> fsmsRunning{false};
  // Main, Conn, DM, Scan: indexed by FsmMachine.
  std::array<FsmCore, kFsmMachineCount> fsms;

  // The modules' own areas, created by each module.
  std::shared_ptr<NicArea> nic;
  std::shared_ptr<NicChannelArea> nicChannel;
  std::shared_ptr<EapArea> eap;
  std::shared_ptr<UiccArea> uicc;
  std::shared_ptr<OdmArea> odm;
  // Use std::atomic_load/store: the IP threads read it while teardown may replace it.
  std::shared_ptr<IpArea> ip;

  // Clients' opened-device entries for this device, guarded by openCountMutex.
  int openCount = 0;
  std::mutex openCountMutex;
  // True from the last close posting AM_Close until the Main machine has finished that close,
  // guarded by openCountMutex; closeDone is notified when it clears. A first open waits for it:
  // otherwise the queued close would shut the adapter the new opener has just opened.
  bool closePending = false;
  std::condition_variable closeDone;

  // claimClose()
  //
  // True when no client has the device open and no close is under way; the close is then
  // under way and the caller posts AM_Close to Main (or calls finishClose() when it cannot).
  bool claimClose();

  // finishClose()
  //
  // Ends the close under way and wakes the opens waiting for it.
  void finishClose();

  // The modem's last connect-complete report, kept up to date by handovers.
  ConnectionInformation connInfo;
  // 1 while the IP layer's DHCP thread runs; a connect is refused meanwhile.
  std::atomic<int> dhcpThreadRunning{0};
  // The modem runs EAP itself.
  std::atomic<int> embeddedEap{0};
  // Set at open from the boot-loader version.
  std::atomic<int> oldBootLoader{0};

  // Serialise UICC requests.
  std::mutex uiccMutex;
  std::array<std::atomic<int>, 2> uiccCmdFlags{};
  platform::Event uiccResultEvent;

  // The client's subscription choice.
  std::atomic<int> selectFlag{0};
  std::atomic<uint32_t> selectedNspId{0};
  std::atomic<int> cr801ConnectMode{0};
  char baseboardManufacturer[kBaseboardTextSize] = {};
  char baseboardModel[kBaseboardTextSize] = {};
  std::atomic<int> runningMode{0};
  std::atomic<int> scanInterval{kDefaultScanIntervalMs};
  // Index of the selected subscription; -1 when none is selected.
  std::atomic<int> nSelSubscription{-1};

  // The device information block read when the device was found; its size is its own. Written
  // at discovery before any thread of the record runs; afterwards read and replaced only through
  // SVC_DevInform() / SVC_SetDevInform() (the default tree's recovery renews its subscriptions).
  std::vector<uint8_t> pStDevInform;
  mutable std::mutex devInformMutex;

  // Slide-bar coupling.
  std::atomic<int> lastSlideBarValue{0};
  platform::Event slideBarChangeEvent;
  std::atomic<int> slideBarChangePending{0};
  std::atomic<int> hwRadioOff{0};

  // Auto-reset; each worker thread sets it as it ends.
  platform::Event deviceThreadExitEvent;
};

// SVC_DevInform(), SVC_SetDevInform()
//
// A copy of the device information block, and its replacement, under the record's lock.
std::vector<uint8_t> SVC_DevInform(const StWMDev& device);
void SVC_SetDevInform(StWMDev& device, std::vector<uint8_t> block);

// SVC_ResetDevStructToCloseState()
//
// Puts the record's own fields in their closed state (not opened, default scan interval, no
// subscription, no UICC command pending). The modules reset their areas when they stop the
// device.
void SVC_ResetDevStructToCloseState(StWMDev& device);

}  // namespace wmx::svc
