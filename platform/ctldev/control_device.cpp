#include "platform/ctldev/control_device.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/ctldev/frame.h"
#include "platform/ctldev/socket_path.h"

namespace wmx::platform {

using ctldev::Frame;
using ctldev::FrameKind;

// ---------------------------------------------------------------------------------------------
// PendingIo

PendingIo::PendingIo(uint32_t code, uint32_t output_capacity, Clock& clock,
                     std::function<void()> cancel)
    : code_(code), output_capacity_(output_capacity), clock_(clock), cancel_(std::move(cancel)) {}

std::optional<IoResult> PendingIo::wait(std::optional<std::chrono::milliseconds> timeout) {
  std::unique_lock lock(mutex_);
  if (!timeout) {
    cv_.wait(lock, [this] { return result_.has_value(); });
  } else if (!clock_.waitUntil(lock, cv_, clock_.now() + *timeout,
                               [this] { return result_.has_value(); })) {
    return std::nullopt;
  }
  return result_;
}

bool PendingIo::isDone() const {
  std::lock_guard lock(mutex_);
  return result_.has_value();
}

void PendingIo::cancel() {
  if (isDone() || !cancel_) return;
  cancel_();
}

bool PendingIo::complete(IoResult result) {
  {
    std::lock_guard lock(mutex_);
    if (result_) return false;
    result_ = std::move(result);
  }
  cv_.notify_all();
  return true;
}

IoResult ControlDevice::deviceIoControl(uint32_t code, std::span<const uint8_t> input,
                                        uint32_t output_capacity) {
  return *submit(code, input, output_capacity)->wait();
}

// ---------------------------------------------------------------------------------------------
// SocketControlDevice

struct SocketControlDevice::Link {
  explicit Link(int socket_fd) : fd(socket_fd) {}
  ~Link() { ::close(fd); }

  // Sends one record; false when the connection is gone. Sends are serialised so that records
  // never interleave and the receive thread is never held up by a blocked sender.
  bool send(const Frame& frame) {
    const std::vector<uint8_t> record = ctldev::encodeFrame(frame);
    std::lock_guard lock(send_mutex);
    for (;;) {
      const ssize_t n = ::send(fd, record.data(), record.size(), MSG_NOSIGNAL);
      if (n >= 0) return static_cast<size_t>(n) == record.size();
      if (errno != EINTR) return false;
    }
  }

  const int fd;
  std::mutex send_mutex;
  std::mutex mutex;  // guards the fields below
  bool closed = false;
  // Set by close(): the owner ended the connection and hears of no change.
  bool closing = false;
  uint32_t next_sequence = 1;
  std::map<uint32_t, std::shared_ptr<PendingIo>> outstanding;
  std::function<void()> pnp_callback;
};

std::unique_ptr<SocketControlDevice> SocketControlDevice::connectPath(const std::string& path,
                                                                      uint32_t& error,
                                                                      Clock& clock) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof(addr.sun_path)) {
    error = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  std::memcpy(addr.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) {
    error = (errno == EACCES || errno == EPERM) ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
    ::close(fd);
    return nullptr;
  }
  error = ERROR_SUCCESS;
  return adopt(fd, clock);
}

std::unique_ptr<SocketControlDevice> SocketControlDevice::adopt(int fd, Clock& clock) {
  return std::unique_ptr<SocketControlDevice>(new SocketControlDevice(fd, clock));
}

SocketControlDevice::SocketControlDevice(int fd, Clock& clock)
    : clock_(clock), link_(std::make_shared<Link>(fd)) {
  receiver_ = std::thread([this] { receiveLoop(); });
}

SocketControlDevice::~SocketControlDevice() { close(); }

void SocketControlDevice::close() {
  {
    std::lock_guard lock(link_->mutex);
    link_->closing = true;
  }
  ::shutdown(link_->fd, SHUT_RDWR);
  if (receiver_.joinable()) receiver_.join();
}

std::shared_ptr<PendingIo> SocketControlDevice::submit(uint32_t code,
                                                       std::span<const uint8_t> input,
                                                       uint32_t output_capacity) {
  if (input.size() > ctldev::kMaxFrameData || output_capacity > ctldev::kMaxFrameData) {
    auto request = std::make_shared<PendingIo>(code, output_capacity, clock_);
    request->complete({ERROR_INVALID_PARAMETER, {}});
    return request;
  }
  std::shared_ptr<PendingIo> request;
  uint32_t sequence = 0;
  {
    std::lock_guard lock(link_->mutex);
    if (!link_->closed) {
      // Skip 0 and numbers still outstanding after a wrap.
      do {
        sequence = link_->next_sequence++;
      } while (sequence == 0 || link_->outstanding.count(sequence) != 0);
      std::weak_ptr<Link> weak = link_;
      request = std::make_shared<PendingIo>(code, output_capacity, clock_, [weak, sequence, code] {
        if (auto link = weak.lock()) {
          link->send(Frame{FrameKind::kCancel, sequence, code, 0, {}});
        }
      });
      link_->outstanding.emplace(sequence, request);
    }
  }
  if (!request) {
    request = std::make_shared<PendingIo>(code, output_capacity, clock_);
    request->complete({ERROR_INVALID_HANDLE, {}});
    return request;
  }
  Frame frame{FrameKind::kRequest, sequence, code, output_capacity,
              std::vector<uint8_t>(input.begin(), input.end())};
  if (!link_->send(frame)) {
    {
      std::lock_guard lock(link_->mutex);
      link_->outstanding.erase(sequence);
    }
    request->complete({ERROR_INVALID_HANDLE, {}});
  }
  return request;
}

void SocketControlDevice::setPnpCallback(std::function<void()> callback) {
  std::lock_guard lock(link_->mutex);
  link_->pnp_callback = std::move(callback);
}

void SocketControlDevice::receiveLoop() {
  std::vector<uint8_t> buffer(ctldev::kMaxFrameSize + 1);
  for (;;) {
    iovec iov{buffer.data(), buffer.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    const ssize_t n = ::recvmsg(link_->fd, &msg, MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if ((msg.msg_flags & MSG_TRUNC) != 0) break;
    std::optional<Frame> frame =
        ctldev::decodeFrame(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)));
    if (!frame) break;
    if (frame->kind == FrameKind::kPnpChange) {
      std::function<void()> callback;
      {
        std::lock_guard lock(link_->mutex);
        callback = link_->pnp_callback;
      }
      if (callback) callback();
      continue;
    }
    if (frame->kind != FrameKind::kAnswer) break;
    std::shared_ptr<PendingIo> request;
    {
      std::lock_guard lock(link_->mutex);
      auto it = link_->outstanding.find(frame->sequence);
      if (it == link_->outstanding.end()) continue;  // not ours: nothing waits for it
      if (it->second->code() != frame->code || frame->data.size() > it->second->outputCapacity()) {
        break;  // a driver host that answers this way cannot be trusted further
      }
      request = std::move(it->second);
      link_->outstanding.erase(it);
    }
    request->complete({frame->value, std::move(frame->data)});
  }
  // The connection is over (closed by either side, or broken): abort what is outstanding.
  std::map<uint32_t, std::shared_ptr<PendingIo>> outstanding;
  std::function<void()> callback;
  {
    std::lock_guard lock(link_->mutex);
    link_->closed = true;
    outstanding.swap(link_->outstanding);
    if (!link_->closing) callback = link_->pnp_callback;
  }
  ::shutdown(link_->fd, SHUT_RDWR);
  for (auto& [sequence, request] : outstanding) {
    request->complete({ERROR_OPERATION_ABORTED, {}});
  }
  // The bindings this handle reported went with the connection: a change its watcher must see.
  if (callback) callback();
}

std::unique_ptr<ControlDevice> SocketControlDeviceOpener::open(std::string_view name,
                                                               uint32_t& error) {
  std::optional<std::string> path = controlDevicePath(name);
  if (!path) {
    error = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  return SocketControlDevice::connectPath(*path, error, clock_);
}

}  // namespace wmx::platform
