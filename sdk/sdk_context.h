#pragma once

// The per-process context of the library: the connection to the service, the list of modems the
// service reports (each with its small device index), the modems this process opened with their
// last known states, and the two callback threads that run applications' callbacks outside the
// receive thread.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock/clock.h"
#include "protocol/ipc/ipc_states.h"
#include "sdk/include/wimax_api.h"
#include "sdk/ipc_client.h"
#include "sdk/shared_state.h"

namespace wmx::sdk {

// The machine states as the service numbers them.
using enum protocol::ipc::FsmState;

// FsmStateName()
//
// The printable name of a state number ("?" beyond the table).
const char* FsmStateName(uint32_t state);

// Device handle meaning "no such device".
inline constexpr uint16_t kInvalidDeviceHandle = 65535;

// WiMaxDevList
//
// A modem the service reports.
struct WiMaxDevList {
  bool valid = false;
  uint8_t device_index = 0;
  uint16_t device_handle = 0;
  std::string name;
};

// OpenWiMaxDevice
//
// A modem this process opened, or is opening (`opened` false until the service accepted the
// open), with the last states the service reported.
struct OpenWiMaxDevice {
  uint16_t device_handle = kInvalidDeviceHandle;
  bool opened = false;
  uint32_t power_state = 1;
  uint32_t main_state = M_INIT;
  uint32_t conn_state = C_INIT;
  uint32_t device_status = 0;
  uint32_t connection_progress = 0;
};

// CallbackItem
//
// One queued callback. `kind` numbers the event (1 device status, 2 insert/remove, 3 power
// state, 4 connect result, 5 disconnect result, 9 provisioning, 10 scan mode, 11 wide scan,
// 12 notification for the Common API queue; 6–8 and 13–21 for the vendor queue).
struct CallbackItem {
  uint32_t kind = 0;
  uint16_t device_handle = 0;
  uint32_t a = 0;  // status, presence, power state, result, operation, mode, type
  uint32_t b = 0;  // connection progress, contact type, notification code
  uint8_t device_index = 0;
  uint32_t vendor_handle = 0;
  std::vector<NspInfo> networks;
  std::vector<uint8_t> data;  // the indication's data (vendor items, notification data)
};

// CallbackQueue
//
// A queue served by one thread that delivers items one at a time, in arrival order, with no
// library lock held. Each start() serves a run of its own: a thread left from an earlier run (a
// callback that stopped and started the library again) never serves the new one.
class CallbackQueue {
 public:
  using Deliver = std::function<void(const CallbackItem&)>;

  // How long stop() waits for a callback that is still running.
  static constexpr std::chrono::milliseconds kStopWait{3000};

  CallbackQueue(const char* name, Deliver deliver,
                platform::Clock& clock = platform::systemClock());
  ~CallbackQueue();

  void start();
  // stop()
  //
  // Ends the thread after the item being delivered; items still queued are dropped. Waits for
  // it at most `bound` on the clock; a thread whose callback has not returned by then (or the
  // calling thread itself, when a callback stops the library) is left to end on its own and
  // touches nothing but its own run. True when the thread has ended.
  bool stop(std::chrono::milliseconds bound = kStopWait);
  void push(CallbackItem item);

 private:
  // One start()'s run, shared by the queue and its thread.
  struct Run {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<CallbackItem> items;
    bool running = true;
    bool ended = false;
  };
  static void serve(const std::shared_ptr<Run>& run, const char* name, const Deliver& deliver);

  const char* name_;
  Deliver deliver_;
  platform::Clock& clock_;
  std::mutex mutex_;  // guards run_ and thread_
  std::shared_ptr<Run> run_;
  std::thread thread_;
};

// SdkContext
//
// Created when the library is loaded. Everything the receive thread touches exists before the
// connection starts it. Lock order: device list, then open-device list; neither is held while a
// request waits or a callback runs.
class SdkContext {
 public:
  // Where the S queue's and Z queue's items go; set by the API layers above.
  struct Deliveries {
    CallbackQueue::Deliver common;
    CallbackQueue::Deliver vendor;
  };

  explicit SdkContext(Deliveries deliveries, platform::Clock& clock = platform::systemClock(),
                      std::chrono::milliseconds answer_timeout = IpcClient::kAnswerTimeout);
  ~SdkContext();

  // SDK_Init()
  //
  // Attaches the shared record in `shared_dir`, starts the callback threads and connects to
  // `port` (0: read "IPCSrvPort" from Config.ini). Does nothing when already on. Refused (false)
  // in a child forked from the process that started the context: the connection and threads it
  // would use are the parent's.
  bool SDK_Init(const std::string& shared_dir, uint16_t port = 0);

  // SDK_Final()
  //
  // Stops: waiting requests fail at once, then each callback thread is waited for at most
  // CallbackQueue::kStopWait, then the connection closes. In a forked child it only drops the
  // child's copies of the parent's descriptors. False when a callback thread was left running
  // (its callback had not returned): the caller must then keep what that callback may still use.
  bool SDK_Final();

  // isForkedChild() / abandonAfterFork()
  //
  // A child forked from the process that started the context shares the parent's connection
  // and lock descriptors. It must neither shut them down nor join threads it does not have: it
  // closes its copies and leaves the context alone (the caller then leaks it).
  bool isForkedChild() const;
  void abandonAfterFork();

  // IsSDKOn()
  //
  // Whether the library is usable in this process (never in a forked child).
  bool IsSDKOn() const;

  IpcClient& ipc() { return ipc_; }
  SharedSdkState& shared() { return shared_; }

  // Device list.
  std::vector<WiMaxDevList> deviceList() const;
  uint16_t SDK_FindWiMaxDevListHandleByDevIdx(uint8_t device_index) const;
  uint8_t SDK_GetDevIdxFromDevHandle(uint16_t device_handle) const;
  // IPC_RefreshDeviceList()
  //
  // Applies a run of 259-byte device-list entries. Returns false (nothing changed) for a run of
  // more than 16 entries or a length that is not a multiple of 259. With `taken_at`, the list
  // is an answer to a request sent when listGeneration() was `taken_at`: it is dropped (true,
  // nothing changed) when a newer list was applied since. A new device gets the next index that
  // no listed device holds.
  bool IPC_RefreshDeviceList(std::span<const uint8_t> data,
                             std::optional<uint64_t> taken_at = std::nullopt);
  // listGeneration()
  //
  // Counts the lists applied.
  uint64_t listGeneration() const;
  // IPC_ReqUpdateDeviceList()
  //
  // Asks the service for its device list and applies it.
  bool IPC_ReqUpdateDeviceList();

  // Open-device list.
  std::optional<OpenWiMaxDevice> SDK_FindOpenWiMaxDevByDevHandle(uint16_t device_handle) const;
  bool isOpen(uint16_t device_handle) const;
  std::vector<uint16_t> openHandles() const;
  // IPC_ReqDeviceOpen() / IPC_ReqDeviceClose()
  bool IPC_ReqDeviceOpen(uint16_t device_handle);
  bool IPC_ReqDeviceClose(uint16_t device_handle);

  // IPC_ReqGetInformation()
  //
  // The value of information item `type` for `device_handle`, or std::nullopt on failure.
  std::optional<std::vector<uint8_t>> IPC_ReqGetInformation(uint16_t device_handle, uint8_t type,
                                                            const char* caller);
  // IPC_ReqSetInformation()
  //
  // Sets one information item.
  bool IPC_ReqSetInformation(uint16_t device_handle, uint8_t type, std::span<const uint8_t> value,
                             const char* caller);
  // IPC_ReqSimple()
  //
  // A request without parameters (or with `params`) whose answer is a result code.
  bool IPC_ReqSimple(uint16_t id, uint16_t device_handle, const char* caller,
                     std::span<const uint8_t> params = {});

  // Called on the receive thread for every indication.
  void onIndication(const protocol::ipc::Message& message);

  // The bounds of the pause between two attempts to reach the service again.
  static constexpr std::chrono::milliseconds kReconnectFirst{100};
  static constexpr std::chrono::milliseconds kReconnectMax{2000};

 private:
  // The connection's keeper: once the service ended the connection, reports every modem gone,
  // connects again (reading the port anew) with a back-off of kReconnectFirst doubling up to
  // kReconnectMax, and reports the modems the service lists then.
  void superviseConnection();
  void reportAllGone();
  uint16_t servicePort() const;
  // Runs `update` on the record of `device_handle` (opened or being opened) under the list lock.
  bool updateOpenDevice(uint16_t device_handle, const char* caller,
                        const std::function<void(OpenWiMaxDevice&)>& update);
  void queueCommon(CallbackItem item) { s_queue_.push(std::move(item)); }

  std::atomic<bool> on_{false};
  pid_t owner_pid_ = 0;
  platform::Clock& clock_;
  // The port SDK_Init was given; 0: Config.ini's at every connect.
  uint16_t port_ = 0;

  // The keeper's state and thread; guarded by link_mutex_, which is held while it connects.
  std::mutex link_mutex_;
  std::condition_variable link_cv_;
  bool link_lost_ = false;
  bool link_stop_ = false;
  std::thread link_thread_;
  SharedSdkState shared_;
  CallbackQueue s_queue_;
  CallbackQueue z_queue_;

  mutable std::mutex dev_mutex_;
  std::vector<WiMaxDevList> devices_;
  uint8_t next_index_ = 0;
  uint64_t list_generation_ = 0;

  mutable std::mutex open_mutex_;
  std::vector<OpenWiMaxDevice> open_;

  IpcClient ipc_;  // last: its receive thread uses everything above
};

}  // namespace wmx::sdk
