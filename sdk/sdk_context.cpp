/*
 * Keeps the library's session with the service: the connection, two callback queues that each run
 * their own delivery thread, the list of reported modems and the list of opened modems. SDK_Init
 * starts the queues, then connects, then starts a keeper thread; SDK_Final undoes this in a fixed
 * order. Indications arrive in onIndication on whichever thread reads the connection; they update
 * the open-device records and turn into CallbackItems for the common path or for z_queue_. When
 * the service ends the connection, the keeper reports every modem as gone, reconnects with a
 * growing pause and asks for the device list again. dev_mutex_ and open_mutex_ are always taken
 * together through scoped_lock, or one of them alone.
 */
#include "sdk/sdk_context.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "platform/ini/ini.h"
#include "protocol/ipc/ipc_items.h"
#include "sdk/sdk_log.h"
#include "sdk/text.h"

namespace wmx::sdk {

using namespace protocol::ipc;

namespace {

// A list from the service with more entries than this is rejected whole and nothing of it is
// applied.
constexpr size_t kMaxDevices = 16;

}  // namespace

// fsmStateName returns null for states it does not name; "?" keeps the %s arguments of the FSM
// logs non-null.
const char* FsmStateName(uint32_t state) {
  const char* name = fsmStateName(state);
  return name != nullptr ? name : "?";
}

// --- CallbackQueue ---------------------------------------------------------------------------

CallbackQueue::CallbackQueue(const char* name, Deliver deliver, platform::Clock& clock)
    : name_(name), deliver_(std::move(deliver)), clock_(clock) {}

// Uses stop's default bound; a thread left running keeps its own shared Run.
CallbackQueue::~CallbackQueue() { stop(); }

// Idempotent: a queue whose run_ is set keeps its thread. The Run holds the items and flags shared
// by push, stop and serve.
void CallbackQueue::start() {
  std::lock_guard guard(mutex_);
  if (run_) return;
  auto run = std::make_shared<Run>();
  // The thread gets its own copies: it may outlive this queue when stop() had to leave it.
  thread_ = std::thread([run, name = name_, deliver = deliver_] { serve(run, name, deliver); });
  run_ = std::move(run);
}

// run_ and thread_ are moved out under mutex_, so a second stop, or one racing with this one,
// finds nothing and returns true, and push sees the queue stopped. Returns false only when the
// thread is left detached.
bool CallbackQueue::stop(std::chrono::milliseconds bound) {
  std::shared_ptr<Run> run;
  std::thread thread;
  {
    std::lock_guard guard(mutex_);
    run = std::move(run_);
    thread = std::move(thread_);
  }
  if (!run) return true;
  std::unique_lock lock(run->mutex);
  run->running = false;
  // Callbacks not yet delivered are dropped, not run.
  run->items.clear();
  run->cv.notify_all();
  // A callback that stops the library from its own thread must not wait for itself.
  if (thread.get_id() == std::this_thread::get_id()) {
    lock.unlock();
    thread.detach();
    return false;
  }
  // serve sets ended after its loop; if a deliver call runs past the bound, the thread is detached
  // instead of joined.
  if (!clock_.waitUntil(lock, run->cv, clock_.now() + bound, [&] { return run->ended; })) {
    SDK_Log("[SDK_Final]SDK thread wait time out!!! [%s]\n", name_);
    lock.unlock();
    thread.detach();
    return false;
  }
  lock.unlock();
  thread.join();
  return true;
}

// Items pushed before start or after stop are dropped silently. run_ is copied out so mutex_ is
// not held while the item is appended.
void CallbackQueue::push(CallbackItem item) {
  std::shared_ptr<Run> run;
  {
    std::lock_guard guard(mutex_);
    run = run_;
  }
  if (!run) return;
  {
    std::lock_guard guard(run->mutex);
    if (!run->running) return;
    run->items.push_back(std::move(item));
  }
  run->cv.notify_all();
}

// Runs on the queue's own thread with copies of what it needs, never touching the CallbackQueue
// object.
void CallbackQueue::serve(const std::shared_ptr<Run>& run, const char* name,
                          const Deliver& deliver) {
  while (true) {
    CallbackItem item;
    {
      std::unique_lock lock(run->mutex);
      run->cv.wait(lock, [&] { return !run->running || !run->items.empty(); });
      // Checked before the items: once stopped, remaining items are not delivered.
      if (!run->running) break;
      item = std::move(run->items.front());
      run->items.pop_front();
    }
    // deliver runs with run->mutex released, so push and stop never wait for a callback to finish.
    if (deliver) deliver(item);
  }
  SDK_Log("[%s]SDK context was off \n", name);
  std::lock_guard guard(run->mutex);
  // Set under the mutex so stop's predicate wait cannot miss it.
  run->ended = true;
  run->cv.notify_all();
}

// --- SdkContext ------------------------------------------------------------------------------

SdkContext::SdkContext(Deliveries deliveries, platform::Clock& clock,
                       std::chrono::milliseconds answer_timeout)
    : clock_(clock),
      s_queue_("SDK_SCallBackThread", std::move(deliveries.common), clock),
      z_queue_("SDK_ZCallBackThread", std::move(deliveries.vendor), clock),
      ipc_([this](const Message& m) { onIndication(m); }, clock, answer_timeout) {
  // Runs on the connection's reading thread, which IpcClient requires to return promptly: it only
  // raises the flag, and superviseConnection does the work.
  ipc_.setConnectionLostHandler([this] {
    {
      std::lock_guard guard(link_mutex_);
      link_lost_ = true;
    }
    link_cv_.notify_all();
  });
}

// In a forked child this only abandons the copies; otherwise the full stop below.
SdkContext::~SdkContext() { SDK_Final(); }

// owner_pid_ is 0 until SDK_Init; any other value differing from the current pid means this
// process is a fork of the one that started the library.
bool SdkContext::isForkedChild() const { return owner_pid_ != 0 && owner_pid_ != ::getpid(); }

// Nothing is joined: the child has no copies of the threads.
void SdkContext::abandonAfterFork() {
  // The connection, the threads and the privilege are the parent's: only this process's copies
  // of the descriptors go.
  ipc_.abandonAfterFork();
  shared_.abandonAfterFork();
  on_ = false;
}

// A copied true on_ in a forked child still reads as off, because owner_pid_ is the parent's.
bool SdkContext::IsSDKOn() const { return on_.load() && owner_pid_ == ::getpid(); }

bool SdkContext::SDK_Init(const std::string& shared_dir, uint16_t port) {
  if (IsSDKOn()) return true;
  if (isForkedChild()) {
    // The connection, its request ids and the threads of this context are the parent's; the
    // child has copies of their state but not the threads. It must start the library anew.
    SDK_Log("[SDK_Init] refused in a child forked from the process that started the library\n");
    return false;
  }
  owner_pid_ = ::getpid();
  // The given port is stored; servicePort returns it when nonzero, otherwise reads IPCSrvPort from
  // the ini file. Example: port 0 with IPCSrvPort=5000 connects to 5000; with no ini value the
  // default 0 fails the init.
  port_ = port;
  port = servicePort();
  if (port == 0) {
    SDK_Log("[IPC_Init] fail \n");
    return false;
  }
  shared_.attach(shared_dir);
  {
    // Lists from an earlier session are discarded; next_index_ restarts, so the first new modem
    // gets index 1.
    std::scoped_lock guard(dev_mutex_, open_mutex_);
    devices_.clear();
    next_index_ = 0;
    open_.clear();
  }
  // Everything the receive thread reaches exists before the connection starts it.
  s_queue_.start();
  z_queue_.start();
  on_ = true;
  if (!ipc_.IPC_Init(port)) {
    SDK_Log("[IPC_Init] fail \n");
    on_ = false;
    // A failed connection undoes the queue starts, leaving the context as before the call apart
    // from owner_pid_, port_ and the shared attach.
    s_queue_.stop();
    z_queue_.stop();
    return false;
  }
  {
    std::lock_guard guard(link_mutex_);
    // Cleared flags from a previous session's stop or loss. link_thread_ must not be joinable
    // here: SDK_Final joined it, and assigning to a joinable std::thread terminates.
    link_lost_ = false;
    link_stop_ = false;
  }
  link_thread_ = std::thread([this] { superviseConnection(); });
  return true;
}

bool SdkContext::SDK_Final() {
  if (isForkedChild()) {
    abandonAfterFork();
    return true;
  }
  // Only the caller that turns on_ from true to false proceeds; every later or concurrent call
  // returns true at once.
  if (!on_.exchange(false)) return true;
  {
    // Taken while the keeper connects: it never connects after this.
    std::lock_guard guard(link_mutex_);
    link_stop_ = true;
  }
  link_cv_.notify_all();
  // Waiting requests first: a callback blocked in one returns at once, and so does the keeper.
  ipc_.IPC_WakeAllWaitIPCMsg();
  // The keeper may be inside IPC_Init or a device-list request; the wake above makes such a
  // request fail so this join returns.
  if (link_thread_.joinable()) link_thread_.join();
  bool ended = s_queue_.stop();
  // The z_queue_ stop comes first in the expression, so both queues are stopped even when the
  // first one had to be left.
  ended = z_queue_.stop() && ended;
  // Closed after both queues stop, so a callback never finds the connection gone while its queue
  // still delivers.
  ipc_.IPC_Final();
  std::scoped_lock guard(dev_mutex_, open_mutex_);
  devices_.clear();
  open_.clear();
  // False when a queue thread could not be joined in its bound.
  return ended;
}

uint16_t SdkContext::servicePort() const {
  // A nonzero port given to SDK_Init pins every reconnect to it; only with port 0 does the ini
  // value get reread on each attempt.
  if (port_ != 0) return port_;
  int value = platform::ini::getPrivateProfileInt("WIMAX_VALUE", "IPCSrvPort", 0, GetIniFilePath());
  // Values outside 1…65535 count as no port: an ini value of 70000 or -1 gives 0, and the caller
  // fails.
  return value > 0 && value < 65536 ? static_cast<uint16_t>(value) : 0;
}

// The items are built under both locks and queued after they are released, so queueCommon never
// runs with the list mutexes held.
void SdkContext::reportAllGone() {
  // Each open modem's status falls to "uninitialized", then every listed modem leaves: through
  // the callbacks an application already has.
  std::vector<CallbackItem> items;
  {
    std::scoped_lock guard(dev_mutex_, open_mutex_);
    for (const auto& d : open_) {
      if (!d.opened) continue;
      CallbackItem item;
      item.kind = 1;
      item.device_handle = d.device_handle;
      item.a = WIMAX_API_DEVICE_STATUS_UnInitialized;
      for (const auto& listed : devices_) {
        if (listed.device_handle == d.device_handle) item.device_index = listed.device_index;
      }
      items.push_back(std::move(item));
    }
  }
  for (auto& item : items) queueCommon(std::move(item));
  // Applied with no taken_at, so the generation check never drops it; every modem missing from the
  // decoded list gets a removal item and its open record erased.
  IPC_RefreshDeviceList({});
}

// Holds link_mutex_ while waiting and while calling IPC_Init, which is what lets SDK_Final's flag
// set rule out a later connect. The lock is released around reportAllGone and the list request so
// SDK_Final is not held up by them.
void SdkContext::superviseConnection() {
  std::unique_lock lock(link_mutex_);
  while (true) {
    link_cv_.wait(lock, [this] { return link_lost_ || link_stop_; });
    if (link_stop_) return;
    // A loss reported while the previous one was handled is seen at the next wait, because the
    // flag stays set until here.
    link_lost_ = false;
    SDK_Log("[SDK] the service ended the connection\n");
    lock.unlock();
    reportAllGone();
    lock.lock();
    std::chrono::milliseconds pause = kReconnectFirst;
    bool connected = false;
    while (!connected) {
      // Each attempt waits first: the first reconnect comes kReconnectFirst after the loss, then
      // the pause doubles up to kReconnectMax. waitUntil returns early once link_stop_ is set.
      clock_.waitUntil(lock, link_cv_, clock_.now() + pause, [this] { return link_stop_; });
      if (link_stop_) return;
      // The service publishes a new port each time it starts.
      uint16_t port = servicePort();
      connected = port != 0 && ipc_.IPC_Init(port);
      pause = std::min(pause * 2, kReconnectMax);
    }
    lock.unlock();
    SDK_Log("[SDK] connected to the service again\n");
    // The modems all got removal callbacks in reportAllGone, so each one the service lists again
    // returns as a new device with a fresh index.
    IPC_ReqUpdateDeviceList();
    lock.lock();
  }
}

// --- device list ---------------------------------------------------------------------------

std::vector<WiMaxDevList> SdkContext::deviceList() const {
  std::lock_guard guard(dev_mutex_);
  return devices_;
}

uint16_t SdkContext::SDK_FindWiMaxDevListHandleByDevIdx(uint8_t device_index) const {
  std::lock_guard guard(dev_mutex_);
  for (const auto& d : devices_) {
    // Index 0 never matches: 0 is the "none" value, the one SDK_GetDevIdxFromDevHandle returns for
    // an unknown handle.
    if (d.device_index == device_index && device_index != 0) return d.device_handle;
  }
  return kInvalidDeviceHandle;
}

uint8_t SdkContext::SDK_GetDevIdxFromDevHandle(uint16_t device_handle) const {
  std::lock_guard guard(dev_mutex_);
  for (const auto& d : devices_) {
    if (d.device_handle == device_handle) return d.device_index;
  }
  return 0;
}

// Bumped by every applied list; IPC_ReqUpdateDeviceList compares it to tell whether its answer is
// stale.
uint64_t SdkContext::listGeneration() const {
  std::lock_guard guard(dev_mutex_);
  return list_generation_;
}

bool SdkContext::IPC_RefreshDeviceList(std::span<const uint8_t> data,
                                       std::optional<uint64_t> taken_at) {
  auto entries = decodeDeviceList(data);
  if (!entries) {
    SDK_Log("IPC_RefreshDeviceList: invalid list size [%zu]\n", data.size());
    return false;
  }
  if (entries->size() > kMaxDevices) {
    SDK_Log("IPC_RefreshDeviceList: list size is too large[%zu/%zu] \n", entries->size(),
            kMaxDevices);
    return false;
  }
  SDK_Log("IPC_RefreshDeviceList: list size[%zu] nResult[%d] \n", entries->size(), 0);
  auto reported = [&](uint16_t handle) {
    return std::any_of(entries->begin(), entries->end(),
                       [&](const DeviceListEntry& e) { return e.device_handle == handle; });
  };
  std::vector<CallbackItem> items;
  {
    std::scoped_lock guard(dev_mutex_, open_mutex_);
    // Example: the request is sent at generation 4, a device-list indication is applied meanwhile
    // (now 5), and the answer carrying 4 is dropped but still returns true.
    if (taken_at && *taken_at != list_generation_) {
      // A device-list indication came after the request was sent: this answer is older.
      SDK_Log("IPC_RefreshDeviceList: an older list than the one applied, dropped\n");
      return true;
    }
    ++list_generation_;
    // Modems that are gone are closed here too.
    std::erase_if(open_, [&](const OpenWiMaxDevice& d) { return !reported(d.device_handle); });
    // Mark and sweep: every entry is marked gone, reported ones are marked again or added as
    // valid, and the rest get a removal item and are erased at the end.
    for (auto& d : devices_) d.valid = false;
    for (const auto& e : *entries) {
      SDK_Log("Device List #%d\nHandle : %x\nDesc : %s\n", 0, e.device_handle,
              e.description.c_str());
      auto found = std::find_if(devices_.begin(), devices_.end(), [&](const WiMaxDevList& d) {
        return d.device_handle == e.device_handle;
      });
      if (found != devices_.end()) {
        found->valid = true;
        continue;
      }
      // Indexes run 1 … 255, then from 1 again, skipping those still listed.
      auto listed = [&](uint8_t index) {
        return std::any_of(devices_.begin(), devices_.end(),
                           [&](const WiMaxDevList& d) { return d.device_index == index; });
      };
      // Example: next_index_ 255 with index 1 listed gives 2. Indexes of modems leaving in this
      // same refresh still count as listed, so none is reused at once. A free index always exists:
      // at most 16 old and 16 new entries against 255 indexes.
      do {
        next_index_ = next_index_ == 255 ? 1 : next_index_ + 1;
      } while (listed(next_index_));
      devices_.push_back({true, next_index_, e.device_handle, e.description});
      SDK_Log("New WiMax device list[%d] add succeed [%d] \n", e.device_handle, next_index_);
      CallbackItem item;
      item.kind = 2;
      item.a = 1;
      item.device_index = next_index_;
      items.push_back(std::move(item));
    }
    for (const auto& d : devices_) {
      if (d.valid) continue;
      CallbackItem item;
      item.kind = 2;
      item.a = 0;
      item.device_index = d.device_index;
      item.device_handle = d.device_handle;
      item.vendor_handle = 0;  // bound by the vendor API
      items.push_back(std::move(item));
    }
    std::erase_if(devices_, [](const WiMaxDevList& d) { return !d.valid; });
  }
  // Queued after the locks are released, additions before removals.
  for (auto& item : items) queueCommon(std::move(item));
  return true;
}

bool SdkContext::IPC_ReqUpdateDeviceList() {
  // Taken before the request goes out, so any list applied while waiting makes this answer stale.
  const uint64_t taken_at = listGeneration();
  auto data = IPC_ReqGetInformation(IPC_MSG_NONE_DEVICE_HANDLE_VALUE, IPC_INFORM_DEVICE_LIST,
                                    "IPC_ReqDeviceList");
  if (!data) {
    SDK_Log("IPC_ReqUpdateDeviceList: IPC_ReqDeviceList fail \n");
    return false;
  }
  return IPC_RefreshDeviceList(*data, taken_at);
}

// --- open-device list ----------------------------------------------------------------------

std::optional<OpenWiMaxDevice> SdkContext::SDK_FindOpenWiMaxDevByDevHandle(
    uint16_t device_handle) const {
  std::lock_guard guard(open_mutex_);
  for (const auto& d : open_) {
    if (d.device_handle == device_handle && d.opened) return d;
  }
  return std::nullopt;
}

bool SdkContext::isOpen(uint16_t device_handle) const {
  return SDK_FindOpenWiMaxDevByDevHandle(device_handle).has_value();
}

std::vector<uint16_t> SdkContext::openHandles() const {
  std::lock_guard guard(open_mutex_);
  std::vector<uint16_t> handles;
  for (const auto& d : open_) {
    if (d.opened) handles.push_back(d.device_handle);
  }
  return handles;
}

bool SdkContext::IPC_ReqDeviceOpen(uint16_t device_handle) {
  {
    std::lock_guard guard(open_mutex_);
    for (const auto& d : open_) {
      // Also matches a record whose open is still in flight, so two concurrent opens of one handle
      // cannot both send.
      if (d.device_handle == device_handle) {
        SDK_Log("[IPC_ReqDeviceOpen]Request device[%d] is already opened \n", device_handle);
        return false;
      }
    }
    // Registered before the request goes out: the service reports the machine states of a
    // device another client already opened before it answers, and that report needs a record.
    OpenWiMaxDevice record;
    record.device_handle = device_handle;
    open_.push_back(record);
  }
  bool ok = IPC_ReqSimple(IPC_REQ_DEVICE_OPEN, device_handle, "IPC_ReqDeviceOpen");
  std::lock_guard guard(open_mutex_);
  auto found = std::find_if(open_.begin(), open_.end(), [&](const OpenWiMaxDevice& d) {
    return d.device_handle == device_handle;
  });
  // Even a successful answer yields false when a device-list refresh erased the record while
  // waiting.
  if (found == open_.end()) return false;  // the modem left the list meanwhile
  if (!ok) {
    open_.erase(found);
    return false;
  }
  // Only now do SDK_FindOpenWiMaxDevByDevHandle, isOpen and openHandles report the modem.
  found->opened = true;
  SDK_Log("New WiMax device list[%d] add succeed [%d] \n", device_handle, 1);
  return true;
}

bool SdkContext::IPC_ReqDeviceClose(uint16_t device_handle) {
  // A modem that is not open, including one whose open is in flight, needs no request and counts
  // as closed.
  if (!isOpen(device_handle)) {
    SDK_Log("[IPC_ReqDeviceClose]Request device[%d] is not opened \n", device_handle);
    return true;
  }
  // On failure the record stays, so the modem remains open.
  if (!IPC_ReqSimple(IPC_REQ_DEVICE_CLOSE, device_handle, "IPC_ReqDeviceClose")) return false;
  std::lock_guard guard(open_mutex_);
  std::erase_if(open_, [&](const OpenWiMaxDevice& d) { return d.device_handle == device_handle; });
  SDK_Log("Select WiMax device list remove succeed [%d]\n", device_handle);
  return true;
}

bool SdkContext::updateOpenDevice(uint16_t device_handle, const char* caller,
                                  const std::function<void(OpenWiMaxDevice&)>& update) {
  // Unlike SDK_FindOpenWiMaxDevByDevHandle, records whose open is in flight match too. `update`
  // runs under open_mutex_ and must not take it.
  std::lock_guard guard(open_mutex_);
  for (auto& d : open_) {
    if (d.device_handle == device_handle) {
      update(d);
      return true;
    }
  }
  SDK_Log("%s: can't find open device hande[%d] [%x] \n", caller, device_handle, device_handle);
  return false;
}

// --- requests ------------------------------------------------------------------------------

bool SdkContext::IPC_ReqSimple(uint16_t id, uint16_t device_handle, const char* caller,
                               std::span<const uint8_t> params) {
  // Both a missing answer and a nonzero result code give false; only the log tells them apart.
  auto answer = ipc_.IPC_SendIPCMsgAndWaitReturn(id, device_handle, params);
  if (!answer) {
    SDK_Log("%s: IPC_SendIPCMsgAndWaitReturn fail \n", caller);
    return false;
  }
  if (answer->result != 0) {
    SDK_Log("%s: result is not success [%u] \n", caller, answer->result);
    return false;
  }
  return true;
}

std::optional<std::vector<uint8_t>> SdkContext::IPC_ReqGetInformation(uint16_t device_handle,
                                                                      uint8_t type,
                                                                      const char* caller) {
  // The request's only parameter is the one byte of the wanted information type.
  uint8_t params[] = {type};
  auto answer = ipc_.IPC_SendIPCMsgAndWaitReturn(IPC_REQ_GET_INFORMATION, device_handle, params);
  if (!answer) {
    SDK_Log("%s: IPC_SendIPCMsgAndWaitReturn fail \n", caller);
    return std::nullopt;
  }
  if (answer->result != 0) {
    SDK_Log("%s: result is not success [%u] \n", caller, answer->result);
    return std::nullopt;
  }
  auto items = decodeItems(answer->data);
  if (!items || items->empty()) {
    SDK_Log("%s: result buffer is null [%zu]\n", caller, answer->data.size());
    return std::nullopt;
  }
  // Only the first decoded item is checked and returned; any further items are ignored.
  if ((*items)[0].type != type) {
    SDK_Log("%s: invalid information type [%x]\n", caller, (*items)[0].type);
    return std::nullopt;
  }
  return std::move((*items)[0].value);
}

bool SdkContext::IPC_ReqSetInformation(uint16_t device_handle, uint8_t type,
                                       std::span<const uint8_t> value, const char* caller) {
  Item item{type, std::vector<uint8_t>(value.begin(), value.end())};
  auto params = encodeItems(std::span(&item, 1));
  // When the item cannot be encoded, nothing is sent.
  if (!params) return false;
  return IPC_ReqSimple(IPC_REQ_SET_INFORMATION, device_handle, caller, *params);
}

// --- indications (receive thread) ----------------------------------------------------------

void SdkContext::onIndication(const Message& m) {
  // Runs on the thread reading the connection; IpcClient requires it never to block on a request.
  const auto& d = m.data;
  const uint16_t h = m.device_handle;
  CallbackItem item;
  item.device_handle = h;
  switch (m.id) {
    case IPC_IND_DEVICE_STATUS:
      // Status for a handle with no record, opening or open, is dropped with no callback.
      if (!updateOpenDevice(h, "SDK_UpdateDeviceStatus", [&](OpenWiMaxDevice& r) {
            r.device_status = d[0];
            r.connection_progress = d[1];
          })) {
        return;
      }
      item.kind = 1;
      item.a = d[0];
      item.b = d[1];
      break;
    case IPC_IND_DEVICE_LIST:
      // Indication lists are applied unconditionally and bump the generation, making in-flight
      // list answers stale.
      IPC_RefreshDeviceList(d);
      return;
    case IPC_IND_POWER_STATE:
      if (!updateOpenDevice(h, "SDK_UpdateDevicePowerState",
                            [&](OpenWiMaxDevice& r) { r.power_state = d[0]; })) {
        return;
      }
      item.kind = 3;
      item.a = d[0];
      break;
    case IPC_IND_DEVICE_FSM: {
      uint32_t main_state = d[0], conn_state = d[1];
      // At M_CONNECTED the connection state is not checked; below it, it must lie in
      // C_INIT…C_CONNCOMPLETE. A valid FSM report only updates the record and queues no callback.
      if (main_state > M_CONNECTED) {
        SDK_Log("[IPC_RcvIndDeviceFSM] Invalid main state [%u]\n", main_state);
        return;
      }
      if (main_state < M_CONNECTED && (conn_state < C_INIT || conn_state > C_CONNCOMPLETE)) {
        SDK_Log("[IPC_RcvIndDeviceFSM] Invalid conn state [%u]\n", conn_state);
        return;
      }
      updateOpenDevice(h, "[IPC_RcvIndDeviceFSM]", [&](OpenWiMaxDevice& r) {
        if (r.main_state != main_state) {
          SDK_Log("Main state is changed [%s]->[%s]\n", FsmStateName(r.main_state),
                  FsmStateName(main_state));
        }
        if (r.conn_state != conn_state) {
          SDK_Log("Conn state is changed [%s]->[%s]\n", FsmStateName(r.conn_state),
                  FsmStateName(conn_state));
        }
        r.main_state = main_state;
        r.conn_state = conn_state;
      });
      return;
    }
    case IPC_IND_DEVICE_INSERT_REMOVE:
      SDK_Log("IPC_RcvIndDeviceInsertRemove: presence[%d] \n", m.value);
      return;
    case IPC_IND_PROVISIONING_STATE:
      // The empty update only checks that a record exists; indications for unknown handles are
      // dropped.
      if (!updateOpenDevice(h, "SDK_UpdateProvisioningState", [](OpenWiMaxDevice&) {})) return;
      item.kind = 9;
      item.a = d[0];
      item.b = d[1];
      break;
    case IPC_IND_NOTI:
      // Notifications need no record: they go out for any handle, with the payload from byte 2 on.
      item.kind = 12;
      item.a = d[0];
      item.b = d[1];
      item.data.assign(d.begin() + 2, d.end());
      break;
    case IPC_IND_CONNECT_RESULT:
      if (!updateOpenDevice(h, "SDK_UpdateConnectResult", [](OpenWiMaxDevice&) {})) return;
      item.kind = 4;
      item.a = d[0];
      break;
    case IPC_IND_DISCONNECT_RESULT:
      if (!updateOpenDevice(h, "SDK_UpdateDisConnectResult", [](OpenWiMaxDevice&) {})) return;
      item.kind = 5;
      item.a = d[0];
      break;
    case IPC_IND_SCAN_RESULT: {
      if (!updateOpenDevice(h, "SDK_UpdateNetworkSearchWideScan", [](OpenWiMaxDevice&) {})) {
        return;
      }
      auto networks = decodeNetworks(d, kScanResultEntrySize);
      if (!networks) {
        SDK_Log("IPC_RcvIndScanResult: Invalid size [%zu/%zu]\n", d.size(), kScanResultEntrySize);
        return;
      }
      item.kind = 11;
      for (const auto& n : *networks) item.networks.push_back(toNspInfo(n));
      // `a` carries the count of networks decoded.
      item.a = static_cast<uint32_t>(item.networks.size());
      break;
    }
    case IPC_IND_SCAN_MODE_CHANGE:
      if (!updateOpenDevice(h, "SDK_UpdateScanModeChange", [](OpenWiMaxDevice&) {})) return;
      item.kind = 10;
      item.a = d[0];
      break;
    case IPC_IND_RESERVED_8606:
    case IPC_IND_RESERVED_8607:
      SDK_Log("IPC_RcvIPCMsg: Not implemented yet message [%x] \n", m.id);
      return;
    case IPC_IND_DSX_COMPLETE:
      // Service-flow tables are kept by the vendor layer.
      if (!isOpen(h)) {
        SDK_Log("[IPC_RcvIndDSxComplete]request device[%d] is not opened\n", h);
        return;
      }
      item.kind = 22;
      item.data = d;
      z_queue_.push(std::move(item));
      return;
    default: {
      // Vendor indications: kinds as the vendor layer numbers them.
      static constexpr std::pair<uint16_t, uint32_t> kVendorKinds[] = {
          {IPC_IND_HCI, 6},
          {IPC_IND_UICC_STATUS, 7},
          {IPC_IND_UICC_EAP, 8},
          {IPC_IND_POWER_MODE_CHANGE, 13},
          {IPC_IND_ARM_CAPABILITY_RESULT, 14},
          {IPC_IND_RUN_FW_UPDATE, 15},
          {IPC_IND_DMC_SESSION_INF, 16},
          {IPC_IND_DMC_READY, 17},
          {IPC_IND_DMC_START_DRMD, 18},
          {IPC_IND_DMC_SET_DRMD_NODE_DATA, 19},
          {IPC_IND_DMC_GET_DRMD_NODE_DATA, 20},
          {IPC_IND_DMC_SET_FW_DL_PROGRESS, 21},
      };
      // Vendor indications go straight to z_queue_ without a record check; an id outside this
      // table is only logged.
      for (auto [id, kind] : kVendorKinds) {
        if (id == m.id) {
          item.kind = kind;
          item.data = d;
          z_queue_.push(std::move(item));
          return;
        }
      }
      SDK_Log("[IPC]IPC_RcvIPCMsg: Unknown IPC cmd [%x] \n", m.id);
      return;
    }
  }
  // Every case that breaks out of the switch ends here on the common path.
  queueCommon(std::move(item));
}

}  // namespace wmx::sdk
