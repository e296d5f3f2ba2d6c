/*
 * Runs the control-device socket end to end. A ControlDeviceServer listens in a temporary
 * directory, and FakeHandler stands in for the driver host: it records opened and closed handles
 * and holds overlapped requests until a test completes them. Clients are SocketControlDevice
 * objects, or raw SEQPACKET sockets that send records a normal client would not. A client's
 * server-side id is found by counting opens in connection order. The tests cover the socket file's
 * mode and group, synchronous and overlapped answers, cancelling, closing, PnP pushes, the bounded
 * status queue, framing errors on both ends and the peer credential check.
 */
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/clock/clock.h"
#include "platform/ctldev/control_device.h"
#include "platform/ctldev/frame.h"
#include "platform/ctldev/server.h"
#include "platform/ctldev/socket_path.h"

namespace wmx::platform {
namespace {

using ctldev::Frame;
using ctldev::FrameKind;
using Bytes = std::vector<uint8_t>;

// Upper bound for every wait on a server thread; passing tests return as soon as their condition
// holds, so this only limits how long a failing test hangs.
constexpr auto kGenerous = std::chrono::seconds(20);

// Records what the server asks of the driver host and keeps overlapped requests for the test
// to answer when it likes.
class FakeHandler : public ControlDeviceHandler {
 public:
  // Runs on each connection's serve thread, so the list is guarded and every waiter is woken to
  // recheck its condition.
  void onHandleOpened(HandleId handle, const PeerCredentials&) override {
    std::lock_guard lock(mutex_);
    opened_.push_back(handle);
    cv_.notify_all();
  }
  uint32_t bindWait(HandleId) override { return ERROR_SUCCESS; }
  // Answers by the first input byte: 0 gives 48 bytes, 1 gives 9000 bytes (more than the 8192 the
  // tests ask for, so the server must turn it into ERROR_INSUFFICIENT_BUFFER), any other value
  // ends the list. Input that is not exactly 20 bytes is refused.
  IoResult queryBinding(HandleId, std::span<const uint8_t> input, uint32_t) override {
    if (input.size() != 20) return {ERROR_INVALID_PARAMETER, {}};
    if (input[0] == 0) return {ERROR_SUCCESS, Bytes(48, 0xB1)};
    if (input[0] == 1) return {ERROR_SUCCESS, Bytes(9000, 0xB2)};  // more than asked
    return {ERROR_NO_MORE_ITEMS, {}};
  }
  // Keeps the name so a test can confirm the input bytes arrived unchanged; an empty name is
  // refused.
  uint32_t openDevice(HandleId, std::span<const uint8_t> name) override {
    std::lock_guard lock(mutex_);
    opened_name_.assign(name.begin(), name.end());
    return name.empty() ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
  }
  // Always fails with a distinctive code, so a test can tell that the handler's own answer reached
  // the client.
  uint32_t closeDevice(HandleId, std::span<const uint8_t>) override {
    return ERROR_DEVICE_NOT_CONNECTED;
  }
  // OID requests are never answered here; they are stored so the test can complete them later, in
  // any order.
  void queryOid(std::shared_ptr<ServerRequest> request) override { keep(std::move(request)); }
  void setOid(std::shared_ptr<ServerRequest> request) override { keep(std::move(request)); }
  void onHandleClosed(HandleId handle) override {
    std::lock_guard lock(mutex_);
    closed_.push_back(handle);
    cv_.notify_all();
  }

  // The `count`th handle opened (1-based), once it is.
  HandleId waitOpened(size_t count) {
    // openClient and the malformed-record test each wait here before making their next connection,
    // so the nth entry belongs to the nth connection. A timeout records a failure and yields 0.
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(cv_.wait_for(lock, kGenerous, [&] { return opened_.size() >= count; }));
    return opened_.size() >= count ? opened_[count - 1] : 0;
  }
  // closed_ is never cleared, so a handle closed before this call is found at once; false only
  // after kGenerous passes.
  bool waitClosed(HandleId handle) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, kGenerous, [&] {
      return std::find(closed_.begin(), closed_.end(), handle) != closed_.end();
    });
  }
  // Returns a copy of all stored requests, possibly more than `count`, in the order the handler
  // received them.
  std::vector<std::shared_ptr<ServerRequest>> waitRequests(size_t count) {
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(cv_.wait_for(lock, kGenerous, [&] { return requests_.size() >= count; }));
    return requests_;
  }
  size_t openedCount() {
    std::lock_guard lock(mutex_);
    return opened_.size();
  }
  Bytes openedName() {
    std::lock_guard lock(mutex_);
    return opened_name_;
  }

 private:
  void keep(std::shared_ptr<ServerRequest> request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
    cv_.notify_all();
  }

  // Guards the four members below; cv_ is notified on each append to any of them.
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<HandleId> opened_;
  std::vector<HandleId> closed_;
  std::vector<std::shared_ptr<ServerRequest>> requests_;
  Bytes opened_name_;
};

class CtldevTest : public ::testing::Test {
 protected:
  // Each test gets its own directory and a server already listening under dir_/run/wmx. listen()
  // creates the missing directories. The group is fixed to kGroup so the socket's ownership can be
  // checked, and the log is discarded.
  void SetUp() override {
    // mkdtemp replaces the X's in place, so afterwards the array holds the name of the directory
    // it created.
    char pattern[] = "/tmp/ctldev_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/run/wmx/hlvWmPrt";
    ControlDeviceServerOptions options;
    options.log = [](std::string_view) {};
    options.allowed_group = kGroup;
    server_ = std::make_unique<ControlDeviceServer>(handler_, options);
    ASSERT_TRUE(server_->listen(path_));
  }
  void TearDown() override {
    // The server goes first: its destructor stops it, joining every thread and unlinking the
    // socket, before the directory is removed.
    server_.reset();
    std::filesystem::remove_all(dir_);
  }

  // Opens a client handle and returns it with the server's id for it.
  std::pair<std::unique_ptr<SocketControlDevice>, HandleId> openClient(
      Clock& clock = systemClock()) {
    uint32_t error = 0;
    // The clock is handed to the client; the overlapped test relies on this to end a bounded wait
    // with a SimulatedClock instead of real time.
    auto device = SocketControlDevice::connectPath(path_, error, clock);
    EXPECT_EQ(error, ERROR_SUCCESS);
    // clients_ counts every connection this fixture makes, so the id returned is the one the
    // server gave to this connection.
    HandleId id = handler_.waitOpened(++clients_);
    return {std::move(device), id};
  }

  // A raw connection for sending records a real client never would; receives time out
  // generously instead of hanging the test.
  int rawConnect() {
    // SEQPACKET like the server, so each send is one record and each recv returns one whole
    // record, or 0 once the server has shut the connection down.
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path_.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
      ::close(fd);
      return -1;
    }
    // Matches kGenerous: recv returns -1 instead of blocking forever if the server neither answers
    // nor closes.
    timeval timeout{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    return fd;
  }

  // Used as the allowed group: the socket is given to it, and the peer-check test connects as
  // members and non-members of it.
  static constexpr gid_t kGroup = 4242;
  std::string dir_;
  std::string path_;
  FakeHandler handler_;
  std::unique_ptr<ControlDeviceServer> server_;
  // Incremented before each waitOpened call, so it serves as the 1-based index into the handler's
  // open order.
  size_t clients_ = 0;
};

TEST(ControlDevicePathTest, MapsWindowsDeviceNamesIntoTheRunFolder) {
  ::setenv("WMX_ROOT", "/tmp/stack/", 1);
  EXPECT_EQ(controlDevicePath("\\\\.\\hlvWmPrt"), "/tmp/stack/run/wmx/hlvWmPrt");
  EXPECT_EQ(controlDevicePath("hlvWmPrt"), "/tmp/stack/run/wmx/hlvWmPrt");
  for (const char* bad : {"", "\\\\.\\", "..", "a/b", "\\\\.\\a\\b"}) {
    EXPECT_EQ(controlDevicePath(bad), std::nullopt) << bad;
  }
  ::unsetenv("WMX_ROOT");
  // Without WMX_ROOT the path starts directly at /run/wmx.
  EXPECT_EQ(controlDevicePath("\\\\.\\hlvWmPrt"), "/run/wmx/hlvWmPrt");
}

TEST_F(CtldevTest, SocketIsGroupOnlyAndSynchronousRequestsGetTheHandlersAnswers) {
  struct stat st {};
  // The first checks cover listen(): the path is a socket, its mode is exactly 0660 and its group
  // is kGroup.
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  EXPECT_EQ(st.st_gid, kGroup);

  auto [device, id] = openClient();
  const Bytes name = {'\\', 0, 'D', 0};
  // Synchronous codes return the handler's result unchanged; the handler sees the name bytes
  // exactly as sent.
  EXPECT_EQ(device->deviceIoControl(IOCTL_NDISIO_BIND_WAIT).error, ERROR_SUCCESS);
  EXPECT_EQ(device->deviceIoControl(IOCTL_NDISPROT_OPEN_DEVICE, name).error, ERROR_SUCCESS);
  EXPECT_EQ(handler_.openedName(), name);
  EXPECT_EQ(device->deviceIoControl(IOCTL_NDISPROT_CLOSE_DEVICE, name).error,
            ERROR_DEVICE_NOT_CONNECTED);

  Bytes query(20, 0);
  IoResult first = device->deviceIoControl(IOCTL_NDISPROT_QUERY_BINDING, query, 8192);
  EXPECT_EQ(first.error, ERROR_SUCCESS);
  EXPECT_EQ(first.output, Bytes(48, 0xB1));
  query[0] = 1;  // the handler answers more than the capacity: refused, nothing copied
  IoResult second = device->deviceIoControl(IOCTL_NDISPROT_QUERY_BINDING, query, 8192);
  EXPECT_EQ(second.error, ERROR_INSUFFICIENT_BUFFER);
  EXPECT_TRUE(second.output.empty());
  query[0] = 2;
  EXPECT_EQ(device->deviceIoControl(IOCTL_NDISPROT_QUERY_BINDING, query, 8192).error,
            ERROR_NO_MORE_ITEMS);

  // SET_PNP_EVENT needs exactly 4 input bytes, so 3 are refused without reaching the handler.
  EXPECT_EQ(device->deviceIoControl(IOCTL_NDISPROT_SET_PNP_EVENT, Bytes(3)).error,
            ERROR_INVALID_PARAMETER);
  // A code outside the server's switch gets ERROR_NOT_SUPPORTED.
  EXPECT_EQ(device->deviceIoControl(0x0012C808).error, ERROR_NOT_SUPPORTED);
  // 70000 is more than kMaxFrameData (64 * 1024 = 65536), so the request is refused with
  // ERROR_INVALID_PARAMETER.
  EXPECT_EQ(device->deviceIoControl(IOCTL_NDISPROT_QUERY_OID_VALUE, {}, 70000).error,
            ERROR_INVALID_PARAMETER);
}

TEST_F(CtldevTest, OverlappedRequestsAreAnsweredOutOfOrder) {
  SimulatedClock clock;
  auto [device, id] = openClient(clock);
  // Three overlapped requests reach the handler in submission order and are completed in reverse
  // order. Each client result still receives its own answer, matched by sequence number.
  auto a = device->submit(IOCTL_NDISPROT_QUERY_OID_VALUE, Bytes{1, 1, 1, 0x11}, 16);
  auto b = device->submit(IOCTL_NDISPROT_QUERY_OID_VALUE, Bytes{2, 1, 1, 0x11}, 16);
  auto c = device->submit(IOCTL_NDISPROT_SET_OID_VALUE, Bytes{8, 1, 1, 0x11, 0, 0, 0, 0}, 0);
  auto requests = handler_.waitRequests(3);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0]->input()[0], 1);
  EXPECT_EQ(requests[1]->code(), IOCTL_NDISPROT_QUERY_OID_VALUE);
  EXPECT_EQ(requests[2]->code(), IOCTL_NDISPROT_SET_OID_VALUE);

  // A bounded wait on a request nobody has answered yet ends on the clock.
  std::optional<IoResult> timed_out = IoResult{};
  // The waiter blocks on the SimulatedClock. The yield loop holds off advance() until the wait has
  // registered; an earlier advance would pass before the wait began, and the wait would never end.
  std::thread waiter([&] { timed_out = a->wait(std::chrono::milliseconds(500)); });
  while (clock.waiterCount() == 0) std::this_thread::yield();
  clock.advance(std::chrono::milliseconds(500));
  waiter.join();
  // nullopt means the wait ended by timeout, not by an answer. timed_out starts engaged, so this
  // check fails if the thread never assigned it.
  EXPECT_FALSE(timed_out.has_value());

  EXPECT_TRUE(requests[2]->complete(ERROR_GEN_FAILURE));
  EXPECT_TRUE(requests[1]->complete(ERROR_SUCCESS, Bytes{2, 1, 1, 0x11, 0xBB}));
  EXPECT_TRUE(requests[0]->complete(ERROR_SUCCESS, Bytes{1, 1, 1, 0x11, 0xAA, 0xAA}));
  // A second completion is refused because the request's done flag is already set.
  EXPECT_FALSE(requests[0]->complete(ERROR_SUCCESS));  // exactly once

  EXPECT_EQ(c->wait()->error, ERROR_GEN_FAILURE);
  EXPECT_EQ(b->wait()->output, (Bytes{2, 1, 1, 0x11, 0xBB}));
  EXPECT_EQ(a->wait()->output, (Bytes{1, 1, 1, 0x11, 0xAA, 0xAA}));
}

TEST_F(CtldevTest, CancelAbortsOnlyThatRequest) {
  auto [device, id] = openClient();
  auto keep = device->submit(IOCTL_NDISPROT_QUERY_OID_VALUE, Bytes(4), 8);
  auto drop = device->submit(IOCTL_NDISPROT_QUERY_OID_VALUE, Bytes(4), 8);
  auto requests = handler_.waitRequests(2);
  // The cancel makes the server answer that request with ERROR_OPERATION_ABORTED and mark it done.
  // The handler's later completion then returns false, and the other request is untouched.
  drop->cancel();
  EXPECT_EQ(drop->wait()->error, ERROR_OPERATION_ABORTED);
  EXPECT_TRUE(requests[1]->isDone());
  EXPECT_FALSE(requests[1]->complete(ERROR_SUCCESS, Bytes(8)));
  EXPECT_FALSE(keep->isDone());
  EXPECT_TRUE(requests[0]->complete(ERROR_SUCCESS, Bytes(8)));
  EXPECT_EQ(keep->wait()->error, ERROR_SUCCESS);
}

TEST_F(CtldevTest, ClosingAHandleAbortsItsRequestsOnBothEnds) {
  auto [device, id] = openClient();
  auto query = device->submit(IOCTL_NDISPROT_QUERY_OID_VALUE, Bytes(4), 8);
  // The status wait never reaches the handler; the server parks it in its own list, yet close()
  // ends it too.
  auto status = device->submit(IOCTL_NDISPROT_INDICATE_STATUS, {}, 8192);
  auto requests = handler_.waitRequests(1);
  device->close();
  EXPECT_EQ(query->wait()->error, ERROR_OPERATION_ABORTED);
  EXPECT_EQ(status->wait()->error, ERROR_OPERATION_ABORTED);
  EXPECT_EQ(device->deviceIoControl(IOCTL_NDISIO_BIND_WAIT).error, ERROR_INVALID_HANDLE);
  // The handler is told of the close only after the serve loop ends. By then every outstanding
  // request is marked done, so the late completion below returns false.
  ASSERT_TRUE(handler_.waitClosed(id));
  EXPECT_TRUE(requests[0]->isDone());
  EXPECT_FALSE(requests[0]->complete(ERROR_SUCCESS, Bytes(8)));
  // Indications to a closed handle report kNoHandle, whether or not the connection has been reaped
  // yet.
  EXPECT_EQ(server_->indicateStatus(id, Bytes(600)), StatusDelivery::kNoHandle);

  // The driver host going away aborts the requests of its clients too.
  auto [other, other_id] = openClient();
  auto pending = other->submit(IOCTL_NDISPROT_INDICATE_STATUS, {}, 8192);
  // A synchronous answer arrives only after the server has read every earlier record, so the
  // status wait is known to be outstanding when stop() runs.
  EXPECT_EQ(other->deviceIoControl(IOCTL_NDISIO_BIND_WAIT).error, ERROR_SUCCESS);
  // stop() shuts every connection down and removes the socket file.
  server_->stop();
  EXPECT_TRUE(handler_.waitClosed(other_id));
  EXPECT_EQ(pending->wait()->error, ERROR_OPERATION_ABORTED);
  EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(CtldevTest, PnpChangeReachesOnlyRegisteredHandles) {
  auto [watcher, watcher_id] = openClient();
  auto [bystander, bystander_id] = openClient();
  std::mutex mutex;
  std::condition_variable cv;
  int watcher_calls = 0;
  int bystander_calls = 0;
  watcher->setPnpCallback([&] {
    std::lock_guard lock(mutex);
    ++watcher_calls;
    cv.notify_all();
  });
  bystander->setPnpCallback([&] {
    std::lock_guard lock(mutex);
    ++bystander_calls;
  });
  // Only the watcher registers. The bystander still installs a callback, so any push it wrongly
  // received would be counted.
  EXPECT_EQ(watcher->deviceIoControl(IOCTL_NDISPROT_SET_PNP_EVENT, Bytes(4)).error, ERROR_SUCCESS);
  server_->notifyPnpChange();
  server_->notifyPnpChange();
  // A request answered after the pushes proves both have been read on both handles.
  EXPECT_EQ(bystander->deviceIoControl(IOCTL_NDISIO_BIND_WAIT).error, ERROR_SUCCESS);
  EXPECT_EQ(watcher->deviceIoControl(IOCTL_NDISIO_BIND_WAIT).error, ERROR_SUCCESS);
  std::unique_lock lock(mutex);
  // Two pushes must give exactly two callbacks.
  EXPECT_TRUE(cv.wait_for(lock, kGenerous, [&] { return watcher_calls == 2; }));
  EXPECT_EQ(bystander_calls, 0);
}

// The end of the connection is reported as a change too: the driver host's bindings went with
// it, and every later request fails at once.
TEST_F(CtldevTest, ConnectionEndIsReportedAsAChange) {
  auto [watcher, id] = openClient();
  std::mutex mutex;
  std::condition_variable cv;
  int calls = 0;
  // The watcher never sends SET_PNP_EVENT, so the server pushes nothing to it; the one callback
  // comes from the client seeing its connection end.
  watcher->setPnpCallback([&] {
    std::lock_guard lock(mutex);
    ++calls;
    cv.notify_all();
  });
  server_->stop();
  ASSERT_TRUE(handler_.waitClosed(id));
  std::unique_lock lock(mutex);
  EXPECT_TRUE(cv.wait_for(lock, kGenerous, [&] { return calls == 1; }));
  // Released before the next call so a further callback run, which takes the same mutex, cannot
  // block on it.
  lock.unlock();
  // After the end every request fails at once with ERROR_INVALID_HANDLE.
  EXPECT_EQ(watcher->deviceIoControl(IOCTL_NDISIO_BIND_WAIT).error, ERROR_INVALID_HANDLE);
}

TEST_F(CtldevTest, StatusIndicationsWaitInOrderForTheNextStatusWait) {
  auto [device, id] = openClient();
  auto early = device->submit(IOCTL_NDISPROT_INDICATE_STATUS, {}, 8192);
  // Make sure the wait has reached the server before indicating.
  EXPECT_EQ(device->deviceIoControl(IOCTL_NDISIO_BIND_WAIT).error, ERROR_SUCCESS);
  // A wait already at the server takes the indication directly (kAnswered). Later indications
  // queue (kQueued) and go to later waits in order.
  EXPECT_EQ(server_->indicateStatus(id, Bytes{0}), StatusDelivery::kAnswered);
  EXPECT_EQ(early->wait()->output, Bytes{0});

  for (uint8_t i = 1; i <= 3; ++i) {
    EXPECT_EQ(server_->indicateStatus(id, Bytes{i}), StatusDelivery::kQueued);
  }
  // Queued whatever its size. Its 8193 bytes exceed the 8192 capacity of the wait that takes it,
  // so that wait gets ERROR_INSUFFICIENT_BUFFER and no bytes.
  EXPECT_EQ(server_->indicateStatus(id, Bytes(8193)), StatusDelivery::kQueued);
  for (uint8_t i = 1; i <= 3; ++i) {
    EXPECT_EQ(device->deviceIoControl(IOCTL_NDISPROT_INDICATE_STATUS, {}, 8192).output, Bytes{i});
  }
  EXPECT_EQ(device->deviceIoControl(IOCTL_NDISPROT_INDICATE_STATUS, {}, 8192).error,
            ERROR_INSUFFICIENT_BUFFER);
}

TEST_F(CtldevTest, StatusQueueIsBoundedAndLosesOnlyTheOldest) {
  auto [device, id] = openClient();
  const size_t extra = 5;
  // With capacity N and 5 extra, each indication past the Nth drops the oldest and reports
  // kQueuedDropping. The waits then receive indications 5 to N+4, so exactly the first 5 are lost.
  for (size_t i = 0; i < kStatusQueueCapacity + extra; ++i) {
    // Two little-endian bytes of the index keep entries distinct even past 255.
    const Bytes status = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)};
    EXPECT_EQ(server_->indicateStatus(id, status),
              i < kStatusQueueCapacity ? StatusDelivery::kQueued : StatusDelivery::kQueuedDropping);
  }
  for (size_t i = extra; i < kStatusQueueCapacity + extra; ++i) {
    IoResult result = device->deviceIoControl(IOCTL_NDISPROT_INDICATE_STATUS, {}, 8192);
    ASSERT_EQ(result.output, (Bytes{static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)}));
  }
  auto none = device->submit(IOCTL_NDISPROT_INDICATE_STATUS, {}, 8192);
  // The synchronous round trip shows the server has read the new wait; with the queue empty it
  // stays pending.
  EXPECT_EQ(device->deviceIoControl(IOCTL_NDISIO_BIND_WAIT).error, ERROR_SUCCESS);
  EXPECT_FALSE(none->isDone());
}

TEST_F(CtldevTest, MalformedRecordsCloseOnlyTheirHandle) {
  // Each case sends raw records on a fresh connection. The server must close that connection
  // without answering, while the `good` handle keeps working.
  auto request = [](uint32_t sequence, uint32_t code, uint32_t capacity, Bytes data) {
    return ctldev::encodeFrame(Frame{FrameKind::kRequest, sequence, code, capacity, data});
  };
  Bytes bad_length = request(1, IOCTL_NDISIO_BIND_WAIT, 0, Bytes(4));
  // Offset 16 holds the length field; 5 disagrees with the 4 data bytes actually sent.
  bad_length[16] = 5;
  Bytes bad_kind = request(1, IOCTL_NDISIO_BIND_WAIT, 0, {});
  // Byte 0 is the kind's low byte; 9 lies outside 1 to 4.
  bad_kind[0] = 9;
  Bytes reserved = request(1, IOCTL_NDISIO_BIND_WAIT, 0, {});
  // Byte 3 is the high byte of the reserved field, which must be zero.
  reserved[3] = 1;
  // The oversized case arrives whole because the server's buffer is one byte larger than
  // kMaxFrameSize; decodeFrame then rejects it by size. In the duplicate case the first request is
  // an OID query the handler keeps, so sequence 7 is still outstanding when it is sent again.
  const struct {
    const char* name;
    std::vector<Bytes> records;
  } cases[] = {
      {"shorter than the head", {Bytes(19, 0)}},
      {"length beyond the record", {bad_length}},
      {"unknown kind", {bad_kind}},
      {"reserved bits", {reserved}},
      {"longer than the largest record", {Bytes(ctldev::kMaxFrameSize + 1, 0)}},
      {"sequence 0", {request(0, IOCTL_NDISIO_BIND_WAIT, 0, {})}},
      {"answer sent by a client", {ctldev::encodeFrame(Frame{FrameKind::kAnswer, 1, 0, 0, {}})}},
      {"sequence of an outstanding request",
       {request(7, IOCTL_NDISPROT_QUERY_OID_VALUE, 8, Bytes(4)),
        request(7, IOCTL_NDISPROT_QUERY_OID_VALUE, 8, Bytes(4))}},
  };
  auto [good, good_id] = openClient();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = rawConnect();
    ASSERT_GE(fd, 0);
    // rawConnect bypasses openClient, so the connection count is advanced here to keep the
    // handler's open order in step.
    const HandleId id = handler_.waitOpened(++clients_);
    for (const Bytes& record : c.records) {
      ASSERT_EQ(::send(fd, record.data(), record.size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(record.size()));
    }
    uint8_t answer[64];
    // recv returns 0 for the orderly end of the connection: the server shut it down without
    // sending any record.
    EXPECT_EQ(::recv(fd, answer, sizeof(answer), 0), 0);  // closed, no answer
    EXPECT_TRUE(handler_.waitClosed(id));
    ::close(fd);
  }
  EXPECT_EQ(good->deviceIoControl(IOCTL_NDISIO_BIND_WAIT).error, ERROR_SUCCESS);
}

TEST(ControlDeviceClientTest, UntrustworthyAnswersAbortTheHandle) {
  const struct {
    const char* name;
    Frame answer;
  } cases[] = {
      {"longer than the capacity",
       Frame{FrameKind::kAnswer, 1, IOCTL_NDISPROT_QUERY_OID_VALUE, 0, Bytes(9)}},
      {"another control code", Frame{FrameKind::kAnswer, 1, IOCTL_NDISPROT_SET_OID_VALUE, 0, {}}},
      {"a request", Frame{FrameKind::kRequest, 1, IOCTL_NDISPROT_QUERY_OID_VALUE, 0, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
    // The test plays the server on fds[1]. adopt takes ownership of fds[0], which device.reset()
    // closes; fds[1] is closed by hand.
    auto device = SocketControlDevice::adopt(fds[0]);
    auto pending = device->submit(IOCTL_NDISPROT_QUERY_OID_VALUE, Bytes(4), 8);
    Bytes record(ctldev::kMaxFrameSize);
    // Reading the request first makes sure it is outstanding before the answers arrive. The cases
    // answer sequence 1, the sequence this first request carries. The bad one has 9 bytes for a
    // capacity of 8, a different code, or is a request.
    ASSERT_GT(::recv(fds[1], record.data(), record.size(), 0), 0);
    // An answer for a sequence nobody waits for is ignored.
    const Bytes stray = ctldev::encodeFrame(Frame{FrameKind::kAnswer, 99, 0, 0, {}});
    ::send(fds[1], stray.data(), stray.size(), MSG_NOSIGNAL);
    const Bytes bad = ctldev::encodeFrame(c.answer);
    ::send(fds[1], bad.data(), bad.size(), MSG_NOSIGNAL);
    EXPECT_EQ(pending->wait()->error, ERROR_OPERATION_ABORTED);
    EXPECT_EQ(device->deviceIoControl(IOCTL_NDISIO_BIND_WAIT).error, ERROR_INVALID_HANDLE);
    device.reset();
    ::close(fds[1]);
  }
}

TEST_F(CtldevTest, PeerCheckAdmitsRootAndTheGroupOnly) {
  // Only root can take on other users' credentials. The server runs as root, so uid 0 also passes
  // as the server's own uid.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as other users";
  // Let other users reach the socket so that the peer check is what decides.
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(path_.c_str(), 0666), 0);

  // Credentials change per thread with the raw system calls, so only the connecting thread
  // becomes that user.
  auto connectAs = [&](uid_t uid, gid_t gid, std::vector<gid_t> groups = {}) {
    bool answered = false;
    // The thread is joined before `answered` is read, so reading it needs no synchronisation.
    std::thread([&] {
      if (::syscall(SYS_setgroups, groups.size(), groups.data()) != 0 ||
          ::syscall(SYS_setresgid, gid, gid, gid) != 0 ||
          ::syscall(SYS_setresuid, uid, uid, uid) != 0) {
        ADD_FAILURE() << "cannot change credentials";
        return;
      }
      const int fd = rawConnect();
      if (fd < 0) return;
      const Bytes record =
          ctldev::encodeFrame(Frame{FrameKind::kRequest, 1, IOCTL_NDISIO_BIND_WAIT, 0, {}});
      ::send(fd, record.data(), record.size(), MSG_NOSIGNAL);
      uint8_t answer[64];
      // A refused peer's socket is closed by the server straight after accept, so recv returns 0;
      // an admitted one gets an answer.
      answered = ::recv(fd, answer, sizeof(answer), 0) > 0;
      ::close(fd);
    }).join();
    return answered;
  };
  EXPECT_TRUE(connectAs(0, 0));
  // An unprivileged uid and gid with no membership in kGroup is refused.
  EXPECT_FALSE(connectAs(65534, 65534));
  EXPECT_TRUE(connectAs(65534, kGroup));
  // A supplementary group counts as the kernel recorded it for the connection (this thread's
  // own, which the process as a whole does not have).
  EXPECT_TRUE(connectAs(65534, 65534, {kGroup}));
  EXPECT_FALSE(connectAs(65534, 65534, {kGroup + 1}));
  // Only the three admitted connections ever reach the handler.
  EXPECT_EQ(handler_.openedCount(), 3u);
}

}  // namespace
}  // namespace wmx::platform
