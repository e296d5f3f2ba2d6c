#pragma once

// The server end of the control device, run by the driver host: an accept loop on the Unix
// socket, one handle per connection, the handle's outstanding overlapped requests, its status
// indication queue and its PnP registration. What each request means is left to a
// ControlDeviceHandler. Framing in frame.h.

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/ctldev/control_codes.h"
#include "platform/net/unique_fd.h"

namespace wmx::platform {

// A handle of the control device as the server sees it: one connection. Never reused.
using HandleId = uint64_t;

// PeerCredentials
//
// The process at the other end of a connection, as the kernel recorded it when it connected:
// its ids and its supplementary groups.
struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
};

// How many status indications a handle keeps while no status wait is outstanding. A handle
// that falls further behind loses its oldest indication for each new one.
inline constexpr size_t kStatusQueueCapacity = 256;

class ControlDeviceServer;
namespace ctldev {
struct Connection;
}

// ServerRequest
//
// An overlapped request (OID query, OID set, status wait) that the handler answers now or
// later, from any thread. It is answered exactly once: by `complete()`, or with
// ERROR_OPERATION_ABORTED when the client cancels it, or silently when its handle closes.
class ServerRequest {
 public:
  ServerRequest(std::weak_ptr<ctldev::Connection> connection, HandleId handle, uint32_t sequence,
                uint32_t code, std::vector<uint8_t> input, uint32_t output_capacity);
  ServerRequest(const ServerRequest&) = delete;
  ServerRequest& operator=(const ServerRequest&) = delete;

  HandleId handle() const { return handle_; }
  uint32_t sequence() const { return sequence_; }
  uint32_t code() const { return code_; }
  // input()
  //
  // The request's input buffer, exactly as the client sent it (untrusted).
  std::span<const uint8_t> input() const { return input_; }
  uint32_t outputCapacity() const { return output_capacity_; }

  // complete()
  //
  // Answers the request with `error` and `output`. Output longer than the capacity is not sent:
  // the answer is then ERROR_INSUFFICIENT_BUFFER without data. Returns false when the request
  // was already answered, cancelled or its handle closed.
  bool complete(uint32_t error, std::span<const uint8_t> output = {});

  // isDone()
  //
  // True once the request needs no answer any more.
  bool isDone() const { return done_.load(); }

 private:
  friend struct ctldev::Connection;
  friend class ControlDeviceServer;

  const std::weak_ptr<ctldev::Connection> connection_;
  const HandleId handle_;
  const uint32_t sequence_;
  const uint32_t code_;
  const std::vector<uint8_t> input_;
  const uint32_t output_capacity_;
  std::atomic<bool> done_{false};
};

// ControlDeviceHandler
//
// What the driver host does with the requests of the control device. The synchronous calls run
// on the handle's receive thread (the handle reads its next request after they return) and may
// block for a bounded time; the overlapped ones must not block: they keep the request and
// answer it when the answer is known. Status waits and PnP registration are kept by the server
// itself (see ControlDeviceServer::indicateStatus and notifyPnpChange).
class ControlDeviceHandler {
 public:
  virtual ~ControlDeviceHandler() = default;

  // onHandleOpened()
  //
  // A client opened a handle (its peer check passed).
  virtual void onHandleOpened(HandleId /*handle*/, const PeerCredentials& /*peer*/) {}

  // bindWait()
  //
  // IOCTL_NDISIO_BIND_WAIT: returns once the adapters present have been bound (bounded wait);
  // the result is the Windows error code of the answer.
  virtual uint32_t bindWait(HandleId handle) = 0;

  // onPnpRegistered()
  //
  // The handle asked for PnP-change messages (IOCTL_NDISPROT_SET_PNP_EVENT).
  virtual void onPnpRegistered(HandleId /*handle*/) {}

  // queryBinding()
  //
  // IOCTL_NDISPROT_QUERY_BINDING with its raw input (untrusted); the output must fit
  // `output_capacity`. ERROR_NO_MORE_ITEMS past the last binding.
  virtual IoResult queryBinding(HandleId handle, std::span<const uint8_t> input,
                                uint32_t output_capacity) = 0;

  // openDevice(), closeDevice()
  //
  // IOCTL_NDISPROT_OPEN_DEVICE and IOCTL_NDISPROT_CLOSE_DEVICE with the raw UTF-16 device name
  // (untrusted). The result is the Windows error code of the answer.
  virtual uint32_t openDevice(HandleId handle, std::span<const uint8_t> name) = 0;
  virtual uint32_t closeDevice(HandleId handle, std::span<const uint8_t> name) = 0;

  // queryOid(), setOid()
  //
  // IOCTL_NDISPROT_QUERY_OID_VALUE and IOCTL_NDISPROT_SET_OID_VALUE: answer `request` now or
  // later.
  virtual void queryOid(std::shared_ptr<ServerRequest> request) = 0;
  virtual void setOid(std::shared_ptr<ServerRequest> request) = 0;

  // onHandleClosed()
  //
  // The handle is gone; its outstanding requests are already aborted (their `complete()`
  // returns false). Called once per opened handle, also when the server stops.
  virtual void onHandleClosed(HandleId handle) = 0;
};

// StatusDelivery
//
// What `indicateStatus()` did with an indication.
enum class StatusDelivery {
  kAnswered,        // an outstanding status wait received it
  kQueued,          // kept for the handle's next status wait
  kQueuedDropping,  // kept, but the queue was full and lost its oldest indication
  kNoHandle,        // the handle is closed
};

// ControlDeviceServerOptions
struct ControlDeviceServerOptions {
  // The group whose members may open handles besides root and the server's own user. Unset:
  // the group "wmx" when it exists.
  std::optional<gid_t> allowed_group;
  // Replaces the peer check when set (tests).
  std::function<bool(const PeerCredentials&)> peer_check;
  // At most this many handles are open at once; further connections are closed at once.
  size_t max_handles = 64;
  // Where the server's own lines go; stderr when empty.
  std::function<void(std::string_view)> log;
};

// ControlDeviceServer
//
// Serves the control-device socket. Each accepted connection gets its own receive thread,
// which checks every record (frame.h) and dispatches it to the handler. A malformed record, a
// request with sequence 0 or with the sequence of an outstanding request closes the handle.
class ControlDeviceServer {
 public:
  explicit ControlDeviceServer(ControlDeviceHandler& handler,
                               ControlDeviceServerOptions options = {});
  ~ControlDeviceServer();
  ControlDeviceServer(const ControlDeviceServer&) = delete;
  ControlDeviceServer& operator=(const ControlDeviceServer&) = delete;

  // listen()
  //
  // Creates the socket at `path` (its folder when missing), mode 0660 with the allowed group,
  // and starts accepting. A stale socket left by a dead server is replaced; a live one or a
  // file of another kind makes it fail. Returns false with errno set on failure.
  bool listen(const std::string& path);

  // listenOnDevice()
  //
  // listen() on <run>/NAME for the Windows device name `name` ("\\.\NAME").
  bool listenOnDevice(std::string_view name);

  // adopt()
  //
  // Serves `fd`, an already connected socket (one end of a socketpair), as a handle of peer
  // `peer` without a peer check. Returns its handle, 0 when the server is stopped or full.
  HandleId adopt(int fd, const PeerCredentials& peer);

  // stop()
  //
  // Stops accepting, closes every handle (the handler sees each close) and removes the socket.
  void stop();

  // notifyPnpChange()
  //
  // Sends a PnP-change message on every handle registered for it.
  void notifyPnpChange();

  // indicateStatus()
  //
  // Hands one status indication (the whole output buffer of a status wait) to `handle`: its
  // oldest outstanding status wait receives it, else it is queued (kStatusQueueCapacity). A
  // buffer longer than the wait's capacity answers that wait with ERROR_INSUFFICIENT_BUFFER and
  // is dropped.
  StatusDelivery indicateStatus(HandleId handle, std::vector<uint8_t> buffer);

  // openHandles()
  //
  // The handles open now.
  std::vector<HandleId> openHandles() const;

  // defaultPeerCheck()
  //
  // The check applied to each connection: root, the server's own user, or a member (primary or
  // supplementary) of `allowed_group`.
  static bool defaultPeerCheck(const PeerCredentials& peer, std::optional<gid_t> allowed_group);

 private:
  void acceptLoop();
  HandleId startConnection(net::UniqueFd fd, const PeerCredentials& peer);
  void serve(const std::shared_ptr<ctldev::Connection>& connection);
  void dispatch(ctldev::Connection& connection, const std::shared_ptr<ctldev::Connection>& shared,
                uint32_t sequence, uint32_t code, std::vector<uint8_t> input,
                uint32_t output_capacity);
  void reapFinished();
  void log(std::string_view line);

  ControlDeviceHandler& handler_;
  ControlDeviceServerOptions options_;
  std::string path_;
  net::UniqueFd listen_fd_;
  // The acceptor's wake-up: a byte written to `wake_write_` ends its wait.
  net::UniqueFd wake_read_;
  net::UniqueFd wake_write_;
  std::thread acceptor_;
  mutable std::mutex mutex_;  // guards the fields below
  bool stopped_ = false;
  HandleId next_handle_ = 1;
  std::map<HandleId, std::shared_ptr<ctldev::Connection>> connections_;
};

}  // namespace wmx::platform
