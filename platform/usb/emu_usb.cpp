// The emulator backend: a UsbBus over the emulator socket (protocol in emu_wire.h).
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/usb/emu_wire.h"
#include "platform/usb/usb_device.h"

namespace wmx::platform {

namespace {

namespace wire = emuwire;

std::string deviceId(uint32_t key) { return "emu:" + std::to_string(key); }

std::optional<uint32_t> deviceKey(const std::string& id) {
  if (id.rfind("emu:", 0) != 0 || id.size() == 4 || id.size() > 14) return std::nullopt;
  uint64_t key = 0;
  for (char c : id.substr(4)) {
    if (c < '0' || c > '9') return std::nullopt;
    key = key * 10 + static_cast<uint64_t>(c - '0');
  }
  if (key == 0 || key > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(key);
}

class EmuBus;

class EmuDevice : public UsbDevice {
 public:
  EmuDevice(EmuBus& bus, uint32_t key, std::vector<uint8_t> device, std::vector<uint8_t> config)
      : bus_(bus),
        key_(key),
        id_(deviceId(key)),
        device_(std::move(device)),
        config_(std::move(config)) {}
  ~EmuDevice() override;

  const std::string& id() const override { return id_; }
  std::span<const uint8_t> deviceDescriptor() const override { return device_; }
  std::span<const uint8_t> configDescriptor() const override { return config_; }
  UsbStatus selectConfiguration(uint8_t value) override;
  UsbTransferId submitBulk(uint8_t endpoint, std::vector<uint8_t> buffer,
                           UsbCompletion done) override;
  void cancel(UsbTransferId id) override;
  UsbTransferResult controlTransfer(const UsbControlSetup& setup, std::vector<uint8_t> data,
                                    std::chrono::milliseconds timeout) override;
  UsbStatus resetPipe(uint8_t endpoint) override;
  Clock& clock() const override;

 private:
  EmuBus& bus_;
  const uint32_t key_;
  const std::string id_;
  const std::vector<uint8_t> device_;
  const std::vector<uint8_t> config_;
};

// The bus whose event thread is running a round right now on this thread: its sends are
// collected into one batch until the round ends.
thread_local const void* t_round_bus = nullptr;

// The most posted writes a device may hold, whatever it grants.
constexpr uint32_t kMaxRoom = 1024;

class EmuBus : public UsbBus {
 public:
  explicit EmuBus(Clock& clock) : clock_(clock) {}
  ~EmuBus() override;

  bool connect(const std::string& path, std::string* error);

  std::vector<UsbDeviceInfo> enumerate() override;
  std::unique_ptr<UsbDevice> open(const std::string& id, UsbStatus* status) override;
  int watch(UsbHotplugCallbacks callbacks) override;
  void unwatch(int handle) override;

  // submit()
  //
  // Sends one request; `done` runs once on the event thread with its answer. `in` requests get
  // the answer's data (in `buffer`, which is kept as the receive buffer); others get `buffer`
  // back.
  uint64_t submit(wire::Op op, uint32_t device, std::vector<uint8_t> body, bool in,
                  std::vector<uint8_t> buffer, UsbCompletion done);

  // submitBulk()
  //
  // submit() of one bulk transfer; an OUT transfer's data is sent straight from `buffer`. While
  // the device grants room in its FIFO, OUT transfers are posted instead (see kRoom in
  // emu_wire.h): each waits its turn for room, is sent as kPosted and completes with success
  // in the bus's next round.
  uint64_t submitBulk(uint32_t device, uint8_t endpoint, std::vector<uint8_t> buffer,
                      UsbCompletion done);

  // call()
  //
  // submit() and wait, bounded by `timeout` when given (then cancel and kTimeout).
  UsbTransferResult call(wire::Op op, uint32_t device, std::vector<uint8_t> body, bool in,
                         std::vector<uint8_t> buffer,
                         std::optional<std::chrono::milliseconds> timeout);

  void cancelTag(uint64_t tag);
  void closeDevice(uint32_t key);
  Clock& clock() const { return clock_; }

 private:
  // How a bulk-OUT write travels: answered by the device, posted into its FIFO, or waiting
  // for room there.
  enum class Write { kNone, kAnswered, kPosted, kWaiting };
  struct Pending {
    uint32_t device = 0;
    bool in = false;
    std::vector<uint8_t> buffer;
    UsbCompletion done;
    Write write = Write::kNone;
    uint8_t endpoint = 0;
  };
  struct Known {
    uint32_t modem = 0;
    std::vector<uint8_t> device;
    std::vector<uint8_t> config;
  };

  template <typename MakeFrame>
  uint64_t submitFrame(wire::Op op, uint32_t device, bool in, std::vector<uint8_t> buffer,
                       UsbCompletion done, MakeFrame make);
  uint64_t submitWrite(uint32_t device, uint8_t endpoint, std::vector<uint8_t> buffer,
                       UsbCompletion done);
  bool postWaitingLocked(uint32_t device);
  void postWaiting(uint32_t device);
  void withdrawRoom(uint32_t device);
  void run();
  void wake();
  bool sendFrame(const wire::OutFrame& frame);
  bool sendLocked(const wire::OutFrame& frame);
  bool sendDatagramLocked(std::span<const uint8_t> fixed, std::span<const uint8_t> data);
  bool flushBatchLocked();
  void receive(const wire::FrameView& frame);
  bool isOutCompletion(const wire::FrameView& frame);
  void disconnected();
  void completeLocally(uint64_t tag, UsbStatus status);
  void completePosted(uint64_t tag);
  UsbDeviceInfo info(uint32_t key, const Known& known) const;

  Clock& clock_;
  int fd_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;

  // Sends, and the batch the event thread collects during a round; the batch always leaves
  // before anything another thread sends, so the emulator sees every frame in the order it
  // was made.
  std::mutex send_mutex_;
  wire::Batch batch_;
  // The protocol version the connection uses (batches from 2 on, room from 3 on).
  std::atomic<uint32_t> version_{wire::kVersionBase};

  std::mutex callback_mutex_;  // held while hotplug callbacks run
  std::mutex mutex_;           // everything below
  std::condition_variable cv_;
  bool stopping_ = false;
  bool connected_ = false;
  bool hello_ = false;
  uint64_t next_tag_ = 1;
  int next_watch_ = 1;
  std::map<uint64_t, Pending> pending_;
  std::map<uint32_t, Known> present_;
  // The devices that grant room, with the writes each takes now, and the writes waiting there.
  std::map<uint32_t, uint32_t> room_;
  std::map<uint32_t, std::deque<uint64_t>> waiting_;
  std::map<int, UsbHotplugCallbacks> watchers_;
  std::deque<std::function<void()>> tasks_;
};

bool EmuBus::connect(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& what) {
    if (error) *error = path + ": " + what;
    return false;
  };
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) return fail("bad socket path");
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return fail(std::strerror(errno));
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return fail(std::strerror(errno));
  }
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return fail(std::strerror(errno));
  connected_ = true;
  thread_ = std::thread([this] { run(); });
  std::vector<uint8_t> version = wire::encodeU32(wire::kVersion);
  if (!sendFrame(wire::outFrame(wire::Op::kHello, 0, 0, version))) {
    return fail("cannot send");
  }
  std::unique_lock lock(mutex_);
  // The emulator answers at once; the bound only keeps a wedged peer from hanging us.
  if (!cv_.wait_for(lock, std::chrono::seconds(30), [&] { return hello_ || !connected_; }) ||
      !hello_) {
    return fail("no answer from the emulator");
  }
  return true;
}

EmuBus::~EmuBus() {
  {
    std::lock_guard guard(mutex_);
    stopping_ = true;
  }
  wake();
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) close(fd_);
  for (int fd : wake_) {
    if (fd >= 0) close(fd);
  }
}

void EmuBus::wake() {
  if (wake_[1] < 0) return;
  char byte = 1;
  [[maybe_unused]] ssize_t n = write(wake_[1], &byte, 1);
}

bool EmuBus::sendFrame(const wire::OutFrame& frame) {
  std::lock_guard guard(send_mutex_);
  return sendLocked(frame);
}

bool EmuBus::sendLocked(const wire::OutFrame& frame) {
  if (t_round_bus == this && version_ >= wire::kVersionBatches) {
    if (batch_.add(frame)) return true;
    if (!flushBatchLocked()) return false;
    if (batch_.add(frame)) return true;
  } else if (!flushBatchLocked()) {
    return false;
  }
  return sendDatagramLocked(std::span(frame.fixed).first(frame.fixed_size), frame.data);
}

bool EmuBus::sendDatagramLocked(std::span<const uint8_t> fixed, std::span<const uint8_t> data) {
  iovec pieces[2] = {{const_cast<uint8_t*>(fixed.data()), fixed.size()},
                     {const_cast<uint8_t*>(data.data()), data.size()}};
  msghdr message{};
  message.msg_iov = pieces;
  message.msg_iovlen = data.empty() ? 1 : 2;
  ssize_t n;
  do {
    n = sendmsg(fd_, &message, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(fixed.size() + data.size())) return true;
  // The frames already taken for this datagram are lost with the connection: end it, so the
  // event thread completes every pending transfer as it does for a vanished emulator.
  shutdown(fd_, SHUT_RDWR);
  return false;
}

bool EmuBus::flushBatchLocked() {
  if (batch_.empty()) return true;
  bool sent = sendDatagramLocked(batch_.datagram(), {});
  batch_.clear();
  return sent;
}

void EmuBus::run() {
  // A round reads the datagrams that are waiting with one call.
  wire::DatagramBurst burst;
  std::vector<std::span<const uint8_t>> datagrams;
  auto forEachFrame = [&](auto&& visit) {
    for (std::span<const uint8_t> datagram : datagrams) {
      auto frame = wire::viewFrame(datagram);
      if (!frame) continue;
      if (frame->op == wire::Op::kBatch) {
        wire::forEachInBatch(frame->body, visit);
      } else {
        visit(*frame);
      }
    }
  };
  bool reading = true;
  t_round_bus = this;
  EventRound round;
  for (;;) {
    bool queued;
    {
      std::lock_guard guard(mutex_);
      queued = !tasks_.empty();
    }
    // What the last round queued (completions of posted writes) runs without sleeping first.
    pollfd fds[2] = {{wake_[0], POLLIN, 0}, {reading ? fd_ : -1, POLLIN, 0}};
    if (poll(fds, 2, queued ? 0 : -1) < 0 && errno != EINTR) break;
    if (fds[0].revents & POLLIN) {
      char drain[64];
      while (read(wake_[0], drain, sizeof drain) > 0) {
      }
    }
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard guard(mutex_);
        if (tasks_.empty()) break;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
    {
      std::lock_guard guard(mutex_);
      if (stopping_) break;
    }
    // Everything that is ready, in one round (what does not fit waits for the next).
    datagrams.clear();
    bool lost = false;
    if (reading && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      int count;
      do {
        count = burst.receive(fd_);
      } while (count < 0 && errno == EINTR);
      lost = count < 0 && errno != EAGAIN && errno != EWOULDBLOCK;
      for (int i = 0; i < count && !lost; ++i) {
        std::span<const uint8_t> datagram = burst.datagram(static_cast<size_t>(i));
        if (datagram.empty()) {  // the emulator has gone
          lost = true;
        } else if (!burst.truncated(static_cast<size_t>(i))) {
          datagrams.push_back(datagram);
        }
      }
    }
    // The completions of OUT transfers run first, and the writes they start leave before the
    // rest runs: the bulk-OUT pipe is busy again while received data is being handed up. (A
    // completion that ran is a no-op the second time round.)
    forEachFrame([this](const wire::FrameView& frame) {
      if (isOutCompletion(frame)) receive(frame);
    });
    {
      std::lock_guard guard(send_mutex_);
      flushBatchLocked();
    }
    forEachFrame([this](const wire::FrameView& frame) { receive(frame); });
    if (lost) {
      reading = false;
      disconnected();
    }
    {
      std::lock_guard guard(send_mutex_);
      flushBatchLocked();
    }
    // What the completions left for after the round, and what that sends in its turn.
    if (round.end()) {
      std::lock_guard guard(send_mutex_);
      flushBatchLocked();
    }
  }
  // Whatever is still pending will never be answered now.
  disconnected();
  round.end();
  std::lock_guard guard(send_mutex_);
  batch_.clear();
}

bool EmuBus::isOutCompletion(const wire::FrameView& frame) {
  if (frame.op != wire::Op::kComplete) return false;
  std::lock_guard guard(mutex_);
  auto it = pending_.find(frame.tag);
  return it != pending_.end() && !it->second.in;
}

void EmuBus::receive(const wire::FrameView& frame) {
  switch (frame.op) {
    case wire::Op::kHello: {
      version_ = wire::decodeU32(frame.body).value_or(wire::kVersionBase);
      std::lock_guard guard(mutex_);
      hello_ = true;
      cv_.notify_all();
      return;
    }
    case wire::Op::kArrived: {
      auto body = wire::decodeArrived(frame.body);
      if (!body || !parseDeviceDescriptor(body->device_descriptor)) return;
      Known known{body->modem, body->device_descriptor, body->config_descriptor};
      UsbDeviceInfo arrived = info(frame.device, known);
      std::vector<std::function<void(const UsbDeviceInfo&)>> callbacks;
      {
        std::lock_guard guard(mutex_);
        present_[frame.device] = std::move(known);
      }
      std::lock_guard callbacks_guard(callback_mutex_);
      std::map<int, UsbHotplugCallbacks> watchers;
      {
        std::lock_guard guard(mutex_);
        watchers = watchers_;
      }
      for (auto& [handle, w] : watchers) {
        if (w.arrived) w.arrived(arrived);
      }
      return;
    }
    case wire::Op::kRemoved: {
      std::vector<uint64_t> orphans;
      {
        std::lock_guard guard(mutex_);
        if (present_.erase(frame.device) == 0) return;
        room_.erase(frame.device);
        waiting_.erase(frame.device);
        for (auto& [tag, p] : pending_) {
          if (p.device == frame.device) orphans.push_back(tag);
        }
      }
      for (uint64_t tag : orphans) completeLocally(tag, UsbStatus::kNoDevice);
      std::lock_guard callbacks_guard(callback_mutex_);
      std::map<int, UsbHotplugCallbacks> watchers;
      {
        std::lock_guard guard(mutex_);
        watchers = watchers_;
      }
      for (auto& [handle, w] : watchers) {
        if (w.removed) w.removed(deviceId(frame.device));
      }
      return;
    }
    case wire::Op::kRoom: {
      auto count = wire::decodeU32(frame.body);
      if (!count || version_ < wire::kVersionRoom) return;
      {
        std::lock_guard guard(mutex_);
        if (present_.count(frame.device) == 0) return;
        // However much the peer grants, a device never holds more than kMaxRoom writes.
        uint32_t& room = room_[frame.device];
        room = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{room} + *count, kMaxRoom));
      }
      return postWaiting(frame.device);
    }
    case wire::Op::kWithdraw:
      if (version_ >= wire::kVersionRoom) withdrawRoom(frame.device);
      return;
    case wire::Op::kComplete: {
      auto body = wire::viewComplete(frame.body);
      Pending pending;
      {
        std::lock_guard guard(mutex_);
        auto it = pending_.find(frame.tag);
        if (it == pending_.end()) return;  // already completed: never twice
        pending = std::move(it->second);
        pending_.erase(it);
      }
      UsbTransferResult result;
      if (!body) {
        result.status = UsbStatus::kError;
        result.data = pending.in ? std::vector<uint8_t>{} : std::move(pending.buffer);
      } else if (pending.in) {
        // Never more than was asked for, whatever the peer says; the data lands in the
        // transfer's own buffer.
        auto data = body->data.first(std::min(body->data.size(), pending.buffer.size()));
        pending.buffer.assign(data.begin(), data.end());
        result.status = body->status;
        result.actual_length = data.size();
        result.data = std::move(pending.buffer);
      } else {
        result.status = body->status;
        result.actual_length = std::min<size_t>(body->actual_length, pending.buffer.size());
        result.data = std::move(pending.buffer);
      }
      pending.done(std::move(result));
      {
        std::lock_guard guard(mutex_);
        cv_.notify_all();
      }
      // Writes that waited behind an answered one may go now.
      if (pending.write == Write::kAnswered) postWaiting(pending.device);
      return;
    }
    default:
      return;
  }
}

bool EmuBus::postWaitingLocked(uint32_t device) {
  auto room = room_.find(device);
  auto queue = waiting_.find(device);
  if (room == room_.end() || queue == waiting_.end()) return false;
  // Writes on one pipe complete in order: none is posted while an answered one is pending.
  for (const auto& [tag, p] : pending_) {
    if (p.device == device && p.write == Write::kAnswered) return false;
  }
  bool first = false;
  while (!queue->second.empty() && room->second > 0) {
    uint64_t tag = queue->second.front();
    auto it = pending_.find(tag);
    if (it != pending_.end()) {
      Pending& p = it->second;
      // On a failed send the connection is gone; every pending transfer completes with it.
      if (!sendLocked(wire::outBulk(device, tag, p.endpoint, 0, p.buffer, wire::Op::kPosted))) {
        return first;
      }
      p.write = Write::kPosted;
      --room->second;
      first = first || tasks_.empty();
      tasks_.push_back([this, tag] { completePosted(tag); });
    }
    queue->second.pop_front();
  }
  if (queue->second.empty()) waiting_.erase(queue);
  return first;
}

void EmuBus::postWaiting(uint32_t device) {
  std::lock_guard send_guard(send_mutex_);
  std::lock_guard guard(mutex_);
  postWaitingLocked(device);  // on the event thread: its tasks run before it sleeps
}

void EmuBus::withdrawRoom(uint32_t device) {
  // Posting happens under both locks: once they are ours, every posted write is ahead of the
  // answer in the socket. The writes still waiting go as ordinary ones behind it.
  std::lock_guard send_guard(send_mutex_);
  std::lock_guard guard(mutex_);
  room_.erase(device);
  if (!sendLocked(wire::outFrame(wire::Op::kWithdrawn, device, 0, {}))) return;
  auto queue = waiting_.find(device);
  if (queue == waiting_.end()) return;
  for (uint64_t tag : queue->second) {
    auto it = pending_.find(tag);
    if (it == pending_.end()) continue;
    Pending& p = it->second;
    p.write = Write::kAnswered;
    if (!sendLocked(wire::outBulk(device, tag, p.endpoint, 0, p.buffer))) break;
  }
  waiting_.erase(queue);
}

void EmuBus::completePosted(uint64_t tag) {
  Pending pending;
  {
    std::lock_guard guard(mutex_);
    auto it = pending_.find(tag);
    if (it == pending_.end()) return;  // completed already: the device or the bus went away
    pending = std::move(it->second);
    pending_.erase(it);
  }
  UsbTransferResult result;
  result.status = UsbStatus::kSuccess;
  result.actual_length = pending.buffer.size();
  result.data = std::move(pending.buffer);
  pending.done(std::move(result));
  std::lock_guard guard(mutex_);
  cv_.notify_all();
}

void EmuBus::completeLocally(uint64_t tag, UsbStatus status) {
  Pending pending;
  {
    std::lock_guard guard(mutex_);
    auto it = pending_.find(tag);
    if (it == pending_.end()) return;
    pending = std::move(it->second);
    pending_.erase(it);
  }
  UsbTransferResult result;
  result.status = status;
  if (!pending.in) result.data = std::move(pending.buffer);
  pending.done(std::move(result));
  std::lock_guard guard(mutex_);
  cv_.notify_all();
}

void EmuBus::disconnected() {
  std::vector<uint64_t> tags;
  std::vector<uint32_t> gone;
  {
    std::lock_guard guard(mutex_);
    connected_ = false;
    room_.clear();
    waiting_.clear();
    for (auto& [tag, p] : pending_) tags.push_back(tag);
    for (auto& [key, k] : present_) gone.push_back(key);
    present_.clear();
    cv_.notify_all();
  }
  for (uint64_t tag : tags) completeLocally(tag, UsbStatus::kNoDevice);
  std::lock_guard callbacks_guard(callback_mutex_);
  std::map<int, UsbHotplugCallbacks> watchers;
  {
    std::lock_guard guard(mutex_);
    watchers = watchers_;
  }
  for (uint32_t key : gone) {
    for (auto& [handle, w] : watchers) {
      if (w.removed) w.removed(deviceId(key));
    }
  }
}

template <typename MakeFrame>
uint64_t EmuBus::submitFrame(wire::Op op, uint32_t device, bool in, std::vector<uint8_t> buffer,
                             UsbCompletion done, MakeFrame make) {
  bool on_event_thread = t_round_bus == this;
  std::lock_guard send_guard(send_mutex_);
  std::unique_lock lock(mutex_);
  uint64_t tag = next_tag_++;
  bool reachable = connected_ && (op == wire::Op::kFault || present_.count(device) != 0);
  Pending& pending = pending_[tag];
  pending = Pending{device, in, std::move(buffer), std::move(done)};
  if (op == wire::Op::kBulk && !in) pending.write = Write::kAnswered;
  wire::OutFrame frame = make(tag, std::span<const uint8_t>(pending.buffer));
  // The frame may point into the pending transfer's buffer, which its completion takes. Every
  // completion runs on the event thread and needs `mutex_`: another thread keeps the lock
  // until the frame is sent.
  if (on_event_thread) lock.unlock();
  bool sent = reachable && sendLocked(frame);
  if (lock.owns_lock()) lock.unlock();
  if (!sent) {
    // Completed on the event thread like every other answer, never inside this call.
    {
      std::lock_guard guard(mutex_);
      tasks_.push_back([this, tag] { completeLocally(tag, UsbStatus::kNoDevice); });
    }
    wake();
  }
  return tag;
}

uint64_t EmuBus::submit(wire::Op op, uint32_t device, std::vector<uint8_t> body, bool in,
                        std::vector<uint8_t> buffer, UsbCompletion done) {
  return submitFrame(op, device, in, std::move(buffer), std::move(done),
                     [&](uint64_t tag, std::span<const uint8_t>) {
                       return wire::outFrame(op, device, tag, body);
                     });
}

uint64_t EmuBus::submitWrite(uint32_t device, uint8_t endpoint, std::vector<uint8_t> buffer,
                             UsbCompletion done) {
  bool on_event_thread = t_round_bus == this;
  bool first_task;
  uint64_t tag;
  {
    std::lock_guard send_guard(send_mutex_);
    std::lock_guard guard(mutex_);
    if (!connected_ || present_.count(device) == 0 || room_.count(device) == 0) {
      first_task = false;
      tag = 0;
    } else {
      tag = next_tag_++;
      Pending& pending = pending_[tag];
      pending =
          Pending{device, false, std::move(buffer), std::move(done), Write::kWaiting, endpoint};
      waiting_[device].push_back(tag);
      first_task = postWaitingLocked(device);
    }
  }
  if (tag == 0) {
    // No room in play: an ordinary transfer, answered by the device.
    return submitFrame(wire::Op::kBulk, device, false, std::move(buffer), std::move(done),
                       [&](uint64_t tag, std::span<const uint8_t> data) {
                         return wire::outBulk(device, tag, endpoint, 0, data);
                       });
  }
  // Its completion runs on the event thread, never inside this call.
  if (first_task && !on_event_thread) wake();
  return tag;
}

uint64_t EmuBus::submitBulk(uint32_t device, uint8_t endpoint, std::vector<uint8_t> buffer,
                            UsbCompletion done) {
  if (!(endpoint & kUsbEndpointIn)) {
    return submitWrite(device, endpoint, std::move(buffer), std::move(done));
  }
  uint32_t in_length = static_cast<uint32_t>(std::min(buffer.size(), wire::kMaxData + 1));
  return submitFrame(wire::Op::kBulk, device, true, std::move(buffer), std::move(done),
                     [&](uint64_t tag, std::span<const uint8_t>) {
                       return wire::outBulk(device, tag, endpoint, in_length, {});
                     });
}

UsbTransferResult EmuBus::call(wire::Op op, uint32_t device, std::vector<uint8_t> body, bool in,
                               std::vector<uint8_t> buffer,
                               std::optional<std::chrono::milliseconds> timeout) {
  struct Waiter {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<UsbTransferResult> result;
  };
  auto waiter = std::make_shared<Waiter>();
  uint64_t tag =
      submit(op, device, std::move(body), in, std::move(buffer), [waiter](UsbTransferResult r) {
        {
          std::lock_guard guard(waiter->mutex);
          waiter->result = std::move(r);
        }
        waiter->cv.notify_all();
      });
  std::unique_lock lock(waiter->mutex);
  auto done = [&] { return waiter->result.has_value(); };
  if (timeout && !clock_.waitUntil(lock, waiter->cv, clock_.now() + *timeout, done)) {
    lock.unlock();
    cancelTag(tag);
    lock.lock();
    waiter->cv.wait(lock, done);
    if (waiter->result->status == UsbStatus::kCancelled)
      waiter->result->status = UsbStatus::kTimeout;
  } else {
    waiter->cv.wait(lock, done);
  }
  return std::move(*waiter->result);
}

void EmuBus::cancelTag(uint64_t tag) {
  uint32_t device;
  {
    std::lock_guard guard(mutex_);
    auto it = pending_.find(tag);
    if (it == pending_.end() || it->second.write == Write::kPosted) return;  // done already
    device = it->second.device;
    if (it->second.write == Write::kWaiting) {
      // Never sent: it ends here, on the event thread.
      std::erase(waiting_[device], tag);
      it->second.write = Write::kNone;
      tasks_.push_back([this, tag] { completeLocally(tag, UsbStatus::kCancelled); });
      wake();
      return;
    }
  }
  sendFrame(wire::outFrame(wire::Op::kCancel, device, tag, {}));
}

void EmuBus::closeDevice(uint32_t key) {
  std::vector<uint64_t> tags;
  {
    std::lock_guard guard(mutex_);
    for (auto& [tag, p] : pending_) {
      if (p.device == key) tags.push_back(tag);
    }
  }
  for (uint64_t tag : tags) cancelTag(tag);
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] {
    for (auto& [tag, p] : pending_) {
      if (p.device == key) return false;
    }
    return true;
  });
  bool present = present_.count(key) != 0 && connected_;
  lock.unlock();
  if (!present) return;
  call(wire::Op::kClose, key, {}, false, {}, std::nullopt);
  // The device gives no room after its answer; what it gave before ends with the close.
  std::lock_guard guard(mutex_);
  room_.erase(key);
}

UsbDeviceInfo EmuBus::info(uint32_t key, const Known& known) const {
  return UsbDeviceInfo{deviceId(key),
                       parseDeviceDescriptor(known.device).value_or(UsbDeviceDescriptor{})};
}

std::vector<UsbDeviceInfo> EmuBus::enumerate() {
  std::lock_guard guard(mutex_);
  std::vector<UsbDeviceInfo> out;
  for (auto& [key, known] : present_) out.push_back(info(key, known));
  return out;
}

std::unique_ptr<UsbDevice> EmuBus::open(const std::string& id, UsbStatus* status) {
  auto key = deviceKey(id);
  Known known;
  {
    std::lock_guard guard(mutex_);
    auto it = key ? present_.find(*key) : present_.end();
    if (it == present_.end()) {
      if (status) *status = UsbStatus::kNoDevice;
      return nullptr;
    }
    known = it->second;
  }
  UsbTransferResult r = call(wire::Op::kOpen, *key, {}, false, {}, std::nullopt);
  if (status) *status = r.status;
  if (r.status != UsbStatus::kSuccess) return nullptr;
  return std::make_unique<EmuDevice>(*this, *key, known.device, known.config);
}

int EmuBus::watch(UsbHotplugCallbacks callbacks) {
  int handle;
  {
    std::lock_guard guard(mutex_);
    handle = next_watch_++;
    watchers_[handle] = callbacks;
    tasks_.push_back([this, handle] {
      std::lock_guard callbacks_guard(callback_mutex_);
      std::vector<UsbDeviceInfo> devices;
      UsbHotplugCallbacks w;
      {
        std::lock_guard guard(mutex_);
        auto it = watchers_.find(handle);
        if (it == watchers_.end()) return;
        w = it->second;
        for (auto& [key, known] : present_) devices.push_back(info(key, known));
      }
      for (auto& d : devices) {
        if (w.arrived) w.arrived(d);
      }
    });
  }
  wake();
  return handle;
}

void EmuBus::unwatch(int handle) {
  {
    std::lock_guard guard(mutex_);
    watchers_.erase(handle);
  }
  // A callback of this registration may be running right now: wait it out.
  std::lock_guard callbacks_guard(callback_mutex_);
}

EmuDevice::~EmuDevice() { bus_.closeDevice(key_); }

UsbStatus EmuDevice::selectConfiguration(uint8_t value) {
  return bus_.call(wire::Op::kSetConfig, key_, {value}, false, {}, std::nullopt).status;
}

UsbTransferId EmuDevice::submitBulk(uint8_t endpoint, std::vector<uint8_t> buffer,
                                    UsbCompletion done) {
  return bus_.submitBulk(key_, endpoint, std::move(buffer), std::move(done));
}

void EmuDevice::cancel(UsbTransferId id) { bus_.cancelTag(id); }

UsbTransferResult EmuDevice::controlTransfer(const UsbControlSetup& setup,
                                             std::vector<uint8_t> data,
                                             std::chrono::milliseconds timeout) {
  bool in = (setup.request_type & kUsbRequestDirIn) != 0;
  if (data.size() > 0xFFFF) return UsbTransferResult{UsbStatus::kInvalidParameter, data, 0};
  wire::ControlBody body;
  body.setup = setup;
  body.length = static_cast<uint16_t>(data.size());
  if (!in) body.data = data;
  return bus_.call(wire::Op::kControl, key_, wire::encodeControl(body), in, std::move(data),
                   timeout);
}

UsbStatus EmuDevice::resetPipe(uint8_t endpoint) {
  return bus_.call(wire::Op::kResetPipe, key_, {endpoint}, false, {}, std::nullopt).status;
}

Clock& EmuDevice::clock() const { return bus_.clock(); }

}  // namespace

std::unique_ptr<UsbBus> openEmuBus(const UsbBusOptions& options, std::string* error) {
  auto bus = std::make_unique<EmuBus>(*options.clock);
  if (!bus->connect(options.emu_socket.empty() ? emuSocketPath() : options.emu_socket, error)) {
    return nullptr;
  }
  return bus;
}

}  // namespace wmx::platform
