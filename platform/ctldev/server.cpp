/*
 * Serves the control device over a SEQPACKET socket. An accept thread checks each peer's
 * credentials and starts one serve thread per admitted connection; that thread decodes records and
 * dispatches them. Synchronous codes are answered inline. OID queries and sets become
 * ServerRequest objects the handler completes later. Status waits are matched with
 * indicateStatus() through a bounded per-connection queue. Each Connection's mutex serialises its
 * sends and guards its request state, while the server mutex guards the connection map and
 * stopped_. A finishing serve thread writes to a wake pipe so the acceptor reaps it; stop() wakes
 * the acceptor, shuts every connection down and joins every thread.
 */
#include "platform/ctldev/server.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>

#include "platform/ctldev/frame.h"
#include "platform/ctldev/socket_path.h"

namespace wmx::platform {

namespace ctldev {

// Connection
//
// One handle: its socket, its outstanding overlapped requests, its status queue and waits.
struct Connection {
  Connection(net::UniqueFd socket, HandleId handle, const PeerCredentials& credentials)
      : fd(std::move(socket)), id(handle), peer(credentials) {}

  // Sends one record; a peer that does not take it within the send time-out is disconnected.
  // Requires `mutex`.
  void sendLocked(const Frame& frame) {
    // Once serve's teardown sets closed, sends are silently dropped.
    if (closed) return;
    const std::vector<uint8_t> record = encodeFrame(frame);
    for (;;) {
      // MSG_NOSIGNAL turns a vanished peer into an EPIPE error instead of SIGPIPE. SO_SNDTIMEO,
      // set in startConnection, makes a peer that stops reading fail after the timeout instead of
      // blocking.
      const ssize_t n = ::send(fd.get(), record.data(), record.size(), MSG_NOSIGNAL);
      if (n >= 0) return;
      if (errno == EINTR) continue;
      ::shutdown(fd.get(), SHUT_RDWR);  // the receive thread sees the end and cleans up
      return;
    }
  }

  // Answers `request` unless it is already done. Requires `mutex`.
  bool answerLocked(ServerRequest& request, uint32_t error, std::span<const uint8_t> output) {
    // The exchange lets exactly one path answer a request, whether handler, cancel or status
    // delivery; every later attempt returns false.
    if (request.done_.exchange(true)) return false;
    // Erasing frees the sequence number, so the client may reuse it.
    outstanding.erase(request.sequence_);
    if (closed) return false;
    // For example, 9 output bytes for a capacity of 8 become ERROR_INSUFFICIENT_BUFFER with no
    // data.
    if (output.size() > request.output_capacity_) {
      error = ERROR_INSUFFICIENT_BUFFER;
      output = {};
    }
    sendLocked(Frame{FrameKind::kAnswer, request.sequence_, request.code_, error,
                     std::vector<uint8_t>(output.begin(), output.end())});
    return true;
  }

  const net::UniqueFd fd;
  const HandleId id;
  const PeerCredentials peer;
  // Runs serve(); joined by reapFinished() or stop().
  std::thread thread;
  // Set as serve's last step on the connection; read without the server mutex to count live
  // handles.
  std::atomic<bool> finished{false};

  std::mutex mutex;  // guards the fields below and every send
  bool closed = false;
  bool pnp_registered = false;
  // Every unanswered overlapped request, status waits included, keyed by sequence number.
  std::map<uint32_t, std::shared_ptr<ServerRequest>> outstanding;
  // Indications no one has claimed yet, oldest first, never more than kStatusQueueCapacity.
  std::deque<std::vector<uint8_t>> statuses;
  // Status requests waiting for an indication, oldest first. Cancelled ones may remain here marked
  // done until indicateStatus skips them.
  std::deque<std::shared_ptr<ServerRequest>> status_waits;
};

}  // namespace ctldev

using ctldev::Connection;
using ctldev::Frame;
using ctldev::FrameKind;

namespace {

// The time a peer has to take each record before it is disconnected.
constexpr int kSendTimeoutSeconds = 2;

std::optional<gid_t> groupId(const char* name) {
  // An unknown group, a lookup error or an entry too large for 16 KiB all give nullopt.
  std::vector<char> buffer(16384);
  group entry{};
  group* found = nullptr;
  if (getgrnam_r(name, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  return found->gr_gid;
}

// The supplementary groups of the peer of `fd`, as the kernel recorded them when it connected
// (empty when they cannot be read). Taken from the socket, never from the process afterwards:
// the process may have changed its groups, or its id may have been reused, since.
std::vector<gid_t> peerGroups(int fd) {
  std::vector<gid_t> groups(64);
  // The first try has room for 64 groups. On ERANGE the kernel has stored the needed length in
  // `len`, so the vector is resized and tried once more.
  for (int attempt = 0; attempt < 2; ++attempt) {
    socklen_t len = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &len) == 0) {
      groups.resize(len / sizeof(gid_t));
      return groups;
    }
    if (errno != ERANGE) break;
    groups.resize(len / sizeof(gid_t) + 1);
  }
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// ServerRequest

ServerRequest::ServerRequest(std::weak_ptr<Connection> connection, HandleId handle,
                             uint32_t sequence, uint32_t code, std::vector<uint8_t> input,
                             uint32_t output_capacity)
    : connection_(std::move(connection)),
      handle_(handle),
      sequence_(sequence),
      code_(code),
      input_(std::move(input)),
      output_capacity_(output_capacity) {}

bool ServerRequest::complete(uint32_t error, std::span<const uint8_t> output) {
  // An expired connection has already been reaped; the request is only marked done and nothing is
  // sent.
  std::shared_ptr<Connection> connection = connection_.lock();
  if (!connection) {
    done_ = true;
    return false;
  }
  std::lock_guard lock(connection->mutex);
  return connection->answerLocked(*this, error, output);
}

// ---------------------------------------------------------------------------------------------
// ControlDeviceServer

ControlDeviceServer::ControlDeviceServer(ControlDeviceHandler& handler,
                                         ControlDeviceServerOptions options)
    : handler_(handler), options_(std::move(options)) {
  // Without an explicit group the "wmx" group is looked up. If it is absent, only root and the
  // server's own user pass the default check.
  if (!options_.allowed_group) options_.allowed_group = groupId("wmx");
}

// stop() joins every thread before the members they use are destroyed.
ControlDeviceServer::~ControlDeviceServer() { stop(); }

void ControlDeviceServer::log(std::string_view line) {
  if (options_.log) {
    options_.log(line);
  } else {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  }
}

bool ControlDeviceServer::defaultPeerCheck(const PeerCredentials& peer,
                                           std::optional<gid_t> allowed_group) {
  // Root and the server's own effective uid always pass; other peers need the allowed group as
  // primary or supplementary group.
  if (peer.uid == 0 || peer.uid == ::geteuid()) return true;
  if (!allowed_group) return false;
  if (peer.gid == *allowed_group) return true;
  for (gid_t gid : peer.groups) {
    if (gid == *allowed_group) return true;
  }
  return false;
}

bool ControlDeviceServer::listenOnDevice(std::string_view name) {
  std::optional<std::string> path = controlDevicePath(name);
  if (!path) {
    errno = EINVAL;
    return false;
  }
  return listen(*path);
}

bool ControlDeviceServer::listen(const std::string& path) {
  {
    std::lock_guard lock(mutex_);
    // A server listens at most once and never again after stop().
    if (listen_fd_ || stopped_) {
      errno = EBUSY;
      return false;
    }
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path must keep a terminating NUL; addr is zero-filled, so copying fewer bytes than its
  // size leaves one.
  if (path.empty() || path.size() >= sizeof(addr.sun_path)) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(addr.sun_path, path.data(), path.size());

  std::error_code ec;
  // Errors are ignored here; bind() reports a missing directory.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  struct stat st {};
  // lstat does not follow links, so a link at the path is not a socket and is refused with EEXIST.
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      errno = EEXIST;
      return false;
    }
    // A socket that still accepts belongs to a running server; only a stale one is replaced.
    const net::UniqueFd probe(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    // A successful connect means another server is answering on this path.
    const bool live = probe && ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&addr),
                                         sizeof(addr)) == 0;
    if (live) {
      errno = EADDRINUSE;
      return false;
    }
    ::unlink(path.c_str());
  }

  net::UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  // The socket's mode before bind() becomes the file's mode, so the file never exists with
  // wider access than 0660.
  ::fchmod(fd.get(), 0660);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::chmod(path.c_str(), 0660) != 0 || ::listen(fd.get(), 16) != 0) {
    const int saved = errno;
    fd.reset();
    ::unlink(path.c_str());
    errno = saved;
    return false;
  }
  // A failed chown is only logged; the socket keeps mode 0660 with the server process's group.
  if (options_.allowed_group &&
      ::chown(path.c_str(), static_cast<uid_t>(-1), *options_.allowed_group) != 0) {
    log("control device: cannot give the socket to the allowed group: " +
        std::string(std::strerror(errno)));
  }
  // Written to by stop() and by finishing connections so that the acceptor's poll returns.
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) {
    const int saved = errno;
    fd.reset();
    ::unlink(path.c_str());
    errno = saved;
    return false;
  }
  // Everything acceptLoop reads is stored before its thread starts.
  std::lock_guard lock(mutex_);
  wake_read_.reset(wake[0]);
  wake_write_.reset(wake[1]);
  listen_fd_ = std::move(fd);
  path_ = path;
  acceptor_ = std::thread([this] { acceptLoop(); });
  return true;
}

void ControlDeviceServer::acceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
    const int n = ::poll(fds, 2, -1);
    // On EINTR every revents is zero, so the loop simply polls again.
    if (n < 0 && errno != EINTR) break;
    if ((fds[1].revents & POLLIN) != 0) {
      char drain[64];
      (void)!::read(wake_read_.get(), drain, sizeof(drain));
    }
    {
      std::lock_guard lock(mutex_);
      if (stopped_) break;
    }
    // Reaping on every wake joins finished serve threads without waiting for stop().
    reapFinished();
    if ((fds[0].revents & POLLIN) == 0) continue;
    // A failed accept is retried on the next readable poll.
    net::UniqueFd fd(::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!fd) continue;
    ucred cred{};
    socklen_t len = sizeof(cred);
    // SO_PEERCRED gives the credentials the kernel recorded when the peer connected. A refused fd
    // is closed when `continue` destroys it.
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred)) {
      log("control device: cannot read the peer's credentials, connection refused");
      continue;
    }
    PeerCredentials peer;
    peer.pid = cred.pid;
    peer.uid = cred.uid;
    peer.gid = cred.gid;
    // Empty when unreadable; then only the primary gid can match the group.
    peer.groups = peerGroups(fd.get());
    // A custom peer_check replaces the default check entirely.
    const bool allowed = options_.peer_check ? options_.peer_check(peer)
                                             : defaultPeerCheck(peer, options_.allowed_group);
    if (!allowed) {
      log("control device: refused process " + std::to_string(peer.pid) + " of user " +
          std::to_string(peer.uid));
      continue;
    }
    startConnection(std::move(fd), peer);
  }
}

HandleId ControlDeviceServer::adopt(int fd, const PeerCredentials& peer) {
  // Takes ownership of `fd`, which skips the credential check. A refused fd is closed, and 0 is
  // returned.
  reapFinished();
  return startConnection(net::UniqueFd(fd), peer);
}

HandleId ControlDeviceServer::startConnection(net::UniqueFd fd, const PeerCredentials& peer) {
  timeval timeout{kSendTimeoutSeconds, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
  std::lock_guard lock(mutex_);
  // Finished but not yet reaped connections do not count toward max_handles.
  size_t open = 0;
  for (const auto& [id, connection] : connections_) {
    if (!connection->finished) ++open;
  }
  if (stopped_ || open >= options_.max_handles) {
    if (!stopped_) log("control device: too many handles, connection refused");
    // Returning destroys `fd`, which closes the refused connection.
    return 0;
  }
  const HandleId id = next_handle_++;
  auto connection = std::make_shared<Connection>(std::move(fd), id, peer);
  connections_.emplace(id, connection);
  // The thread holds its own shared_ptr, so the Connection outlives its map entry while serve
  // runs.
  connection->thread = std::thread([this, connection] { serve(connection); });
  return id;
}

void ControlDeviceServer::reapFinished() {
  std::vector<std::shared_ptr<Connection>> finished;
  {
    std::lock_guard lock(mutex_);
    // Entries are collected under the server mutex but joined outside it, because each serve
    // thread takes that mutex as its last step.
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (it->second->finished) {
        finished.push_back(std::move(it->second));
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& connection : finished) connection->thread.join();
}

void ControlDeviceServer::stop() {
  {
    std::lock_guard lock(mutex_);
    // stopped_ makes a second call, such as the destructor's after an explicit stop(), return at
    // once.
    if (stopped_) return;
    stopped_ = true;
  }
  if (acceptor_.joinable()) {
    (void)!::write(wake_write_.get(), "x", 1);
    acceptor_.join();
  }
  if (listen_fd_) {
    // The listening socket is closed only after the acceptor has exited, so no accept() can be
    // running on it.
    listen_fd_.reset();
    ::unlink(path_.c_str());
  }
  std::map<HandleId, std::shared_ptr<Connection>> connections;
  {
    std::lock_guard lock(mutex_);
    // Swapped out so that shutdowns and joins run without the server mutex, which every serve
    // thread takes on exit.
    connections.swap(connections_);
  }
  // Shutting all down before joining any lets each recvmsg return 0 and every connection tear down
  // at once.
  for (auto& [id, connection] : connections) ::shutdown(connection->fd.get(), SHUT_RDWR);
  for (auto& [id, connection] : connections) connection->thread.join();
  // Serve threads test wake_write_ only while stopped_ is false, which it no longer is, so closing
  // the pipe now cannot race their writes.
  wake_read_.reset();
  wake_write_.reset();
}

void ControlDeviceServer::serve(const std::shared_ptr<Connection>& shared) {
  Connection& connection = *shared;
  // The handler hears of the handle before any of its records is read.
  handler_.onHandleOpened(connection.id, connection.peer);
  // One byte more than the largest record, so a record of kMaxFrameSize + 1 still arrives whole
  // and decodeFrame rejects it by size; anything larger sets MSG_TRUNC.
  std::vector<uint8_t> buffer(ctldev::kMaxFrameSize + 1);
  const std::string who = "control device: handle " + std::to_string(connection.id);
  for (;;) {
    iovec iov{buffer.data(), buffer.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    // recvmsg rather than recv, to see MSG_TRUNC in msg_flags.
    const ssize_t n = ::recvmsg(connection.fd.get(), &msg, MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR) continue;
    // 0 is the peer's close or a shutdown from this side; any other error ends the handle too.
    if (n <= 0) break;
    std::optional<Frame> frame;
    if ((msg.msg_flags & MSG_TRUNC) == 0) {
      frame = ctldev::decodeFrame(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)));
    }
    if (!frame) {
      log(who + " sent a malformed record, closing it");
      break;
    }
    if (frame->kind == FrameKind::kCancel) {
      std::lock_guard lock(connection.mutex);
      auto it = connection.outstanding.find(frame->sequence);
      // An unknown sequence is a request answered while the cancel was on its way.
      if (it != connection.outstanding.end()) {
        std::shared_ptr<ServerRequest> request = it->second;
        // answerLocked removes the request from outstanding; a cancelled status wait stays in
        // status_waits, marked done.
        connection.answerLocked(*request, ERROR_OPERATION_ABORTED, {});
      }
      continue;
    }
    if (frame->kind != FrameKind::kRequest) {
      log(who + " sent a record of a server's kind, closing it");
      break;
    }
    bool duplicate;
    {
      std::lock_guard lock(connection.mutex);
      duplicate = connection.outstanding.count(frame->sequence) != 0;
    }
    // Sequence 0 is reserved for PnP changes, and an outstanding number would make two answers
    // ambiguous.
    if (frame->sequence == 0 || duplicate) {
      log(who + " reused sequence " + std::to_string(frame->sequence) + ", closing it");
      break;
    }
    // dispatch runs on this thread, which is why a synchronous request is answered before the next
    // record is read.
    dispatch(connection, shared, frame->sequence, frame->code, std::move(frame->data),
             frame->value);
  }

  std::map<uint32_t, std::shared_ptr<ServerRequest>> outstanding;
  {
    std::lock_guard lock(connection.mutex);
    // closed stops all further sends. Marking the outstanding requests done below makes a later
    // complete() from the handler return false.
    connection.closed = true;
    outstanding.swap(connection.outstanding);
    connection.statuses.clear();
    connection.status_waits.clear();
  }
  for (auto& [sequence, request] : outstanding) request->done_ = true;
  ::shutdown(connection.fd.get(), SHUT_RDWR);
  handler_.onHandleClosed(connection.id);
  // Set only after the handler has heard of the close, so reaping and openHandles() never treat a
  // handle as gone earlier.
  connection.finished = true;
  std::lock_guard lock(mutex_);
  // Wakes the acceptor to reap this thread; skipped after stop, which joins directly and closes
  // the pipe.
  if (!stopped_ && wake_write_) (void)!::write(wake_write_.get(), "x", 1);
}

void ControlDeviceServer::dispatch(Connection& connection,
                                   const std::shared_ptr<Connection>& shared, uint32_t sequence,
                                   uint32_t code, std::vector<uint8_t> input,
                                   uint32_t output_capacity) {
  // Answers synchronous codes with the same capacity rule as answerLocked; they never enter
  // outstanding, so a cancel cannot reach them.
  auto answer = [&](uint32_t error, std::span<const uint8_t> output = {}) {
    if (output.size() > output_capacity) {
      error = ERROR_INSUFFICIENT_BUFFER;
      output = {};
    }
    std::lock_guard lock(connection.mutex);
    connection.sendLocked(Frame{FrameKind::kAnswer, sequence, code, error,
                                std::vector<uint8_t>(output.begin(), output.end())});
  };
  // For example, a capacity of 70000 exceeds 65536 and is refused before the code is looked at.
  if (output_capacity > ctldev::kMaxFrameData) {
    answer(ERROR_INVALID_PARAMETER);
    return;
  }
  switch (code) {
    case IOCTL_NDISPROT_OPEN_DEVICE:
      answer(handler_.openDevice(connection.id, input));
      return;
    case IOCTL_NDISPROT_CLOSE_DEVICE:
      answer(handler_.closeDevice(connection.id, input));
      return;
    case IOCTL_NDISIO_BIND_WAIT:
      answer(handler_.bindWait(connection.id));
      return;
    case IOCTL_NDISPROT_QUERY_BINDING: {
      IoResult result = handler_.queryBinding(connection.id, input, output_capacity);
      answer(result.error, result.output);
      return;
    }
    case IOCTL_NDISPROT_SET_PNP_EVENT:
      if (input.size() != 4) {
        answer(ERROR_INVALID_PARAMETER);
        return;
      }
      {
        std::lock_guard lock(connection.mutex);
        connection.pnp_registered = true;
      }
      // The client gets its answer before the handler learns of the registration.
      answer(ERROR_SUCCESS);
      handler_.onPnpRegistered(connection.id);
      return;
    case IOCTL_NDISPROT_QUERY_OID_VALUE:
    case IOCTL_NDISPROT_SET_OID_VALUE:
    case IOCTL_NDISPROT_INDICATE_STATUS:
      break;
    default:
      answer(ERROR_NOT_SUPPORTED);
      return;
  }
  auto request = std::make_shared<ServerRequest>(shared, connection.id, sequence, code,
                                                 std::move(input), output_capacity);
  {
    std::lock_guard lock(connection.mutex);
    // Recorded before the handler sees it, so a cancel or a close can find it while the handler
    // holds it.
    connection.outstanding.emplace(sequence, request);
    if (code == IOCTL_NDISPROT_INDICATE_STATUS) {
      // Status waits never reach the handler: a queued indication answers at once, otherwise the
      // wait is parked. For example, a queued 8193-byte status given to an 8192-byte capacity is
      // consumed and answered with ERROR_INSUFFICIENT_BUFFER.
      if (connection.statuses.empty()) {
        connection.status_waits.push_back(request);
      } else {
        std::vector<uint8_t> status = std::move(connection.statuses.front());
        connection.statuses.pop_front();
        connection.answerLocked(*request, ERROR_SUCCESS, status);
      }
      return;
    }
  }
  // Called without the connection mutex, so the handler may call complete() at once, which takes
  // that mutex.
  if (code == IOCTL_NDISPROT_QUERY_OID_VALUE) {
    handler_.queryOid(std::move(request));
  } else {
    handler_.setOid(std::move(request));
  }
}

void ControlDeviceServer::notifyPnpChange() {
  // Takes a snapshot under the server mutex and sends under each connection's own mutex.
  // Connections that are not registered are skipped, and closed ones drop the record in
  // sendLocked.
  std::vector<std::shared_ptr<Connection>> connections;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, connection] : connections_) connections.push_back(connection);
  }
  for (const auto& connection : connections) {
    std::lock_guard lock(connection->mutex);
    if (connection->pnp_registered) {
      connection->sendLocked(Frame{FrameKind::kPnpChange, 0, 0, 0, {}});
    }
  }
}

StatusDelivery ControlDeviceServer::indicateStatus(HandleId handle, std::vector<uint8_t> buffer) {
  std::shared_ptr<Connection> connection;
  {
    std::lock_guard lock(mutex_);
    auto it = connections_.find(handle);
    if (it == connections_.end()) return StatusDelivery::kNoHandle;
    connection = it->second;
  }
  std::lock_guard lock(connection->mutex);
  if (connection->closed) return StatusDelivery::kNoHandle;
  auto& waits = connection->status_waits;
  while (!waits.empty() && waits.front()->isDone()) waits.pop_front();
  if (!waits.empty()) {
    std::shared_ptr<ServerRequest> wait = std::move(waits.front());
    waits.pop_front();
    connection->answerLocked(*wait, ERROR_SUCCESS, buffer);
    return StatusDelivery::kAnswered;
  }
  StatusDelivery delivery = StatusDelivery::kQueued;
  // With the queue full, the oldest entry is dropped, so the queue stays at kStatusQueueCapacity.
  if (connection->statuses.size() >= kStatusQueueCapacity) {
    connection->statuses.pop_front();
    delivery = StatusDelivery::kQueuedDropping;
  }
  connection->statuses.push_back(std::move(buffer));
  return delivery;
}

std::vector<HandleId> ControlDeviceServer::openHandles() const {
  std::vector<HandleId> handles;
  std::lock_guard lock(mutex_);
  for (const auto& [id, connection] : connections_) {
    // Connections that have finished but are not yet reaped are left out.
    if (!connection->finished) handles.push_back(id);
  }
  return handles;
}

}  // namespace wmx::platform
