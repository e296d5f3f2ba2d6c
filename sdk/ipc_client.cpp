#include "sdk/ipc_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "protocol/ipc/ipc_items.h"
#include "protocol/ipc/ipc_splitter.h"
#include "sdk/sdk_log.h"

namespace wmx::sdk {

using namespace protocol::ipc;

namespace {

constexpr size_t kReceiveBuffer = 16384;
// Ids run 1 … 254; 0 and 255 are never used.
constexpr uint8_t kLastRequestId = 254;
// The longest a reading caller blocks in one recv(), in milliseconds.
constexpr int kReadTick = 10;
// How long IPC_Final waits for a reading caller to let go.
constexpr std::chrono::seconds kFinalReaderWait{10};
// Most bytes of stored image pieces one answer collects (the largest image and its pieces' heads).
constexpr size_t kMaxStoredImageAnswer = 2 * kMaxStoredImage;

}  // namespace

IpcClient::IpcClient(IndicationHandler handler, platform::Clock& clock,
                     std::chrono::milliseconds answer_timeout)
    : handler_(std::move(handler)),
      clock_(clock),
      answer_timeout_(answer_timeout),
      buffer_(kReceiveBuffer) {}

IpcClient::~IpcClient() { IPC_Final(); }

void IpcClient::setConnectionLostHandler(std::function<void()> handler) {
  std::lock_guard guard(mutex_);
  lost_handler_ = std::move(handler);
}

bool IpcClient::IPC_Init(uint16_t port) {
  std::unique_lock lock(mutex_);
  if (on_ && reading_) return true;
  if (port == 0) return false;
  if (on_) {
    // The service ended the last connection: its reader goes, then its descriptor.
    std::thread old = std::move(reader_thread_);
    reader_cv_.notify_all();
    lock.unlock();
    if (old.joinable()) old.join();
    lock.lock();
    const bool idle = clock_.waitUntil(lock, answered_, clock_.now() + kFinalReaderWait,
                                       [&] { return reader_ == Reader::kNone; });
    lock.unlock();
    {
      std::scoped_lock guard(send_mutex_, mutex_);
      if (idle && socket_ >= 0) ::close(socket_);
      socket_ = -1;
      on_ = false;
    }
    lock.lock();
    if (!idle) {
      SDK_Log("[IPC_Init] a caller still reads the old connection\n");
      return false;
    }
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    SDK_Log("Create socket fail \n");
    return false;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    SDK_Log("Socket connect fail \n");
    ::close(fd);
    return false;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // A caller reading its own answer blocks in recv() for a slice at most; the receive thread
  // polls and never blocks in recv().
  timeval slice{0, kReadTick * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice);
  socket_ = fd;
  on_ = true;
  reading_ = true;
  reader_ = Reader::kNone;
  splitter_ = StreamSplitter(Direction::kToClient);
  if (reader_thread_.joinable()) reader_thread_.join();
  reader_thread_ = std::thread([this] { readThread(); });
  return true;
}

void IpcClient::IPC_WakeAllWaitIPCMsg() {
  {
    std::lock_guard guard(mutex_);
    on_ = false;
  }
  answered_.notify_all();
  reader_cv_.notify_all();
}

void IpcClient::IPC_Final() {
  std::thread reader;
  std::unique_lock lock(mutex_);
  on_ = false;
  // Shutting down (not closing) wakes whoever is blocked reading or sending; the descriptor is
  // closed only when nobody reads or sends any more, so that its number cannot be reused under
  // them.
  if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
  reader = std::move(reader_thread_);
  answered_.notify_all();
  reader_cv_.notify_all();
  lock.unlock();
  if (reader.joinable()) reader.join();
  lock.lock();
  // A reading caller sees the shut-down connection at its next recv(); should it still hold
  // the reading after the bound, the descriptor is left open rather than closed under it.
  const bool idle = clock_.waitUntil(lock, answered_, clock_.now() + kFinalReaderWait,
                                     [&] { return reader_ == Reader::kNone; });
  lock.unlock();
  std::scoped_lock guard(send_mutex_, mutex_);
  if (!idle) {
    SDK_Log("[IPC]IPC_Final: a caller still reads, the socket is left open\n");
  } else if (socket_ >= 0) {
    ::close(socket_);
  }
  socket_ = -1;
}

void IpcClient::abandonAfterFork() {
  // No lock: the child has one thread, and a lock the parent held at the fork stays held here.
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
}

bool IpcClient::connected() const {
  std::lock_guard guard(mutex_);
  return on_ && reading_;
}

size_t IpcClient::pendingCount() const {
  std::lock_guard guard(mutex_);
  return pending_.size();
}

size_t IpcClient::sleepingCount() const {
  std::lock_guard guard(mutex_);
  size_t count = 0;
  for (const auto& [id, record] : pending_) count += record->sleeping && !record->done ? 1 : 0;
  return count;
}

std::optional<uint8_t> IpcClient::allocateRequestId() {
  // Under mutex_. An id still waiting for its answer is skipped, so a late answer can only ever
  // meet the request it belongs to.
  for (int tries = 0; tries < kLastRequestId; ++tries) {
    uint8_t id = next_request_id_;
    next_request_id_ = next_request_id_ >= kLastRequestId ? 1 : next_request_id_ + 1;
    if (!pending_.contains(id)) return id;
  }
  return std::nullopt;
}

bool IpcClient::IPC_Write(std::span<const uint8_t> bytes) {
  // The whole message under the send lock: the socket is not closed meanwhile (a stop shuts it
  // down, which ends a blocked send, and closes it only under this lock).
  std::lock_guard send(send_mutex_);
  int fd;
  {
    std::lock_guard guard(mutex_);
    fd = socket_;
  }
  if (fd < 0) {
    SDK_Log("[IPC]IPC_Write: Invalid IPC handle\n");
    return false;
  }
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      SDK_Log("[IPC]IPC_Write: send error [%zd/%d]\n", n, errno);
      return false;
    }
    sent += static_cast<size_t>(n);
  }
  return true;
}

std::optional<IpcResult> IpcClient::IPC_SendIPCMsgAndWaitReturn(uint16_t id, uint16_t device_handle,
                                                                std::span<const uint8_t> params) {
  return sendAndWait(
      id, [&](uint8_t request_id) { return encodeRequest(id, request_id, device_handle, params); });
}

std::optional<IpcResult> IpcClient::IPC_SetUseDebugLog(uint8_t value) {
  return sendAndWait(IPC_REQ_SET_USE_DEBUG_LOG, [&](uint8_t request_id) {
    return std::optional<std::vector<uint8_t>>(encodeSetUseDebugLog(request_id, value));
  });
}

std::optional<IpcResult> IpcClient::sendAndWait(uint16_t id, const Encoder& encode) {
  Pending record;
  record.request = id;
  uint8_t request_id;
  const auto deadline = clock_.now() + answer_timeout_;
  {
    std::lock_guard guard(mutex_);
    if (!on_ || !reading_ || socket_ < 0) {
      SDK_Log("IPC_SendIPCMsg: Invalid socket\n");
      return std::nullopt;
    }
    auto allocated = allocateRequestId();
    if (!allocated) {
      SDK_Log("IPC_SendIPCMsg: every request id is in use\n");
      return std::nullopt;
    }
    request_id = *allocated;
    pending_[request_id] = &record;
    last_call_ = clock_.now();
  }
  auto message = encode(request_id);
  if (!message || !IPC_Write(*message)) {
    SDK_Log("IPC_SendIPCMsgAndWaitReturn: IPC_SendIPCMsg fail \n");
    std::lock_guard guard(mutex_);
    pending_.erase(request_id);
    return std::nullopt;
  }
  std::unique_lock lock(mutex_);
  if (reader_ == Reader::kNone && on_ && reading_) {
    reader_ = Reader::kCaller;
    int fd = socket_;
    lock.unlock();
    readOwnAnswer(fd, record, deadline);
    lock.lock();
    releaseReader();
  }
  bool done = record.done || !on_ || !reading_;
  if (!done) {
    // Somebody else reads from here on: the receive thread, or another caller until its own
    // answer has come.
    record.sleeping = true;
    reader_cv_.notify_one();
    done = clock_.waitUntil(lock, answered_, deadline,
                            [&] { return record.done || !on_ || !reading_; });
  }
  // Unregistered under the same lock answers are stored under: from here on nothing writes to
  // `record`.
  pending_.erase(request_id);
  last_call_ = clock_.now();
  if (!done) {
    SDK_Log("IPC_SendIPCMsgAndWaitReturn: wait time out \n");
    return std::nullopt;
  }
  if (!record.done) {
    SDK_Log("IsSDKOn is disabled \n");
    return std::nullopt;
  }
  return std::move(record.answer);
}

void IpcClient::readOwnAnswer(int fd, const Pending& record, platform::SteadyTime deadline) {
  // Holds the reading. Blocks in recv() at most kReadTick at a time, and gives up after
  // kDirectReadSlice (or at the answer's own deadline, whichever comes first) so that a slow
  // answer is waited for like any other.
  const auto until = std::min(clock_.now() + kDirectReadSlice, deadline);
  while (true) {
    ReadOutcome outcome = readOnce(fd, 0);
    if (outcome == ReadOutcome::kClosed) return;
    if (outcome == ReadOutcome::kMessages) {
      std::lock_guard guard(mutex_);
      if (record.done || !on_) return;
    }
    if (clock_.now() >= until) return;
  }
}

void IpcClient::releaseReader() {
  // Under mutex_.
  reader_ = Reader::kNone;
  last_call_ = clock_.now();
  if (!on_) answered_.notify_all();
  if (someoneSleeps() || !reading_) reader_cv_.notify_one();
}

bool IpcClient::someoneSleeps() const {
  // Under mutex_.
  for (const auto& [id, record] : pending_) {
    if (record->sleeping && !record->done) return true;
  }
  return false;
}

IpcClient::ReadOutcome IpcClient::readOnce(int fd, int flags) {
  ssize_t n = ::recv(fd, buffer_.data(), buffer_.size(), flags);
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
    return ReadOutcome::kNothing;
  }
  if (n <= 0) {
    SDK_Log("[IPC]IPC_ReadThread: recv fail [%x] [%zd/%d]\n", fd, n, errno);
    std::function<void()> lost;
    {
      std::lock_guard guard(mutex_);
      // Once per connection, and not for a stop (IPC_Final shuts the connection down).
      if (reading_ && on_) lost = lost_handler_;
      reading_ = false;
    }
    answered_.notify_all();
    if (lost) lost();
    return ReadOutcome::kClosed;
  }
  // The splitter keeps whatever is incomplete, a partial head included, for the next receive.
  splitter_.feed(std::span(buffer_.data(), static_cast<size_t>(n)));
  while (true) {
    auto next = splitter_.next();
    if (next.status == StreamSplitter::Status::kNeedMore) break;
    if (next.status == StreamSplitter::Status::kFramingError) {
      SDK_Log("[IPC_RcvIPCMsg] length %u beyond any message, stream dropped\n", next.head.length);
      break;
    }
    handleMessage(next.bytes);
  }
  return ReadOutcome::kMessages;
}

void IpcClient::readThread() {
  SDK_Log("[IPC_ReadThread] start.. \n");
  std::unique_lock lock(mutex_);
  while (on_ && reading_) {
    // The connection is left to the callers while one of them reads and for a moment after the
    // last call, unless a caller sleeps waiting for somebody to read its answer.
    const auto now = clock_.now();
    const bool needed = someoneSleeps();
    if (reader_ != Reader::kNone || (!needed && now < last_call_ + kCallerLinger)) {
      clock_.waitUntil(lock, reader_cv_, std::max(now, last_call_) + kCallerLinger, [&] {
        return !on_ || !reading_ ||
               (reader_ == Reader::kNone &&
                (someoneSleeps() || clock_.now() >= last_call_ + kCallerLinger));
      });
      continue;
    }
    reader_ = Reader::kReceiveThread;
    int fd = socket_;
    lock.unlock();
    pollfd ready{fd, POLLIN, 0};
    int polled = ::poll(&ready, 1, -1);
    if (polled > 0) readOnce(fd, MSG_DONTWAIT);
    lock.lock();
    releaseReader();
  }
}

void IpcClient::handleMessage(std::span<const uint8_t> bytes) {
  Decoded decoded = decodeMessage(bytes, Direction::kToClient);
  const Message& message = decoded.message;
  switch (decoded.status) {
    case DecodeStatus::kOk:
      break;
    case DecodeStatus::kUnknownCategory:
      SDK_Log("[IPC]IPC_RcvIPCMsg: Unknown category [%d] \n", categoryOf(decoded.head.id));
      return;
    case DecodeStatus::kUnknownIdentifier:
      SDK_Log("[IPC]IPC_RcvIPCMsg: Unknown IPC cmd [%x] \n", decoded.head.id);
      return;
    default:
      // A malformed answer wakes nobody; its waiter times out.
      SDK_Log("[IPC]IPC_RcvIPCMsg: [%x] Invalid size [%u] (%s)\n", decoded.head.id,
              decoded.head.length, decodeStatusName(decoded.status));
      return;
  }
  if (message.layout == Layout::kResult || message.layout == Layout::kDataAnswer) {
    storeAnswer(message);
    return;
  }
  if (handler_) handler_(message);
}

void IpcClient::storeAnswer(const Message& message) {
  {
    std::lock_guard guard(mutex_);
    auto found = pending_.find(message.request_id);
    if (found == pending_.end()) {
      SDK_Log("IPC_RcvIPCMsg [%x]: Can not find IPCMsg cReqID[%d] \n", message.id,
              message.request_id);
      return;
    }
    Pending* record = found->second;
    record->answer.value = message.device_handle;
    if (message.id == IPC_REQ_ACK) {
      if (message.result > 9 && message.result != 16) {
        SDK_Log("IPC_RcvReqAck: Unknown IPC_REQ_ACK [%d] \n", message.result);
      }
      record->answer.result = message.result;
      record->done = true;
    } else if (message.id == IPC_RSP_STORED_IMAGE) {
      // The pieces of a stored image come one after the other, then the request's result.
      if (record->answer.data.size() + message.data.size() <= kMaxStoredImageAnswer) {
        record->answer.data.insert(record->answer.data.end(), message.data.begin(),
                                   message.data.end());
      }
      record->have_data = true;
    } else {
      record->answer.data = message.data;
      record->have_data = true;
      // A configuration answer is followed by the request's result; the request stays registered
      // until then, so the result cannot land on a later request that reuses the id.
      record->done = message.id != IPC_RSP_GET_CONFIG_INFO;
    }
  }
  answered_.notify_all();
}

}  // namespace wmx::sdk
