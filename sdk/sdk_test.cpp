#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/clock/clock.h"
#include "protocol/ipc/ipc_items.h"
#include "protocol/ipc/ipc_splitter.h"
#include "sdk/capi.h"
#include "sdk/ipc_client.h"
#include "sdk/sdk_context.h"
#include "sdk/sdk_log.h"
#include "sdk/shared_state.h"
#include "sdk/text.h"
#include "tests/sdk/fake_ipc_service.h"
#include "tests/support/eventually.h"

namespace wmx::sdk {
namespace {

using wmx::test::eventually;

using namespace protocol::ipc;
using namespace std::chrono_literals;

// A server for one client whose every byte the test writes itself.
class ScriptedServer {
 public:
  ScriptedServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 1);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~ScriptedServer() {
    if (client_ >= 0) ::close(client_);
    ::close(listener_);
  }
  uint16_t port() const { return port_; }
  void accept() { client_ = ::accept(listener_, nullptr, nullptr); }
  // Ends the connection as a service that went away would.
  void disconnect() { ::shutdown(client_, SHUT_RDWR); }

  // The next request the client sent.
  Message nextRequest() {
    while (true) {
      auto next = splitter_.next();
      if (next.status == StreamSplitter::Status::kMessage) {
        return decodeMessage(next.bytes, Direction::kToService).message;
      }
      uint8_t buffer[4096];
      ssize_t n = ::recv(client_, buffer, sizeof buffer, 0);
      if (n <= 0) return {};
      splitter_.feed(std::span(buffer, static_cast<size_t>(n)));
    }
  }
  void write(std::span<const uint8_t> bytes) {
    ::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }

 private:
  int listener_ = -1;
  int client_ = -1;
  uint16_t port_ = 0;
  StreamSplitter splitter_{Direction::kToService};
};

std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class IpcClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(client_.IPC_Init(server_.port()));
    server_.accept();
  }
  // Waits until `count` requests are registered, so the clock moves only after they wait.
  void waitForPending(size_t count) {
    ASSERT_TRUE(eventually([&] { return client_.pendingCount() == count; }));
  }

  platform::SimulatedClock clock_;
  ScriptedServer server_;
  std::mutex mutex_;
  std::vector<Message> indications_;
  IpcClient client_{[this](const Message& m) {
                      std::lock_guard guard(mutex_);
                      indications_.push_back(m);
                    },
                    clock_};
};

TEST_F(IpcClientTest, CompletesMessagesSplitAcrossReceivesIncludingPartialHeads) {
  auto answer = std::async(std::launch::async, [&] {
    uint8_t type[] = {IPC_INFORM_FSM_STATE};
    return client_.IPC_SendIPCMsgAndWaitReturn(IPC_REQ_GET_INFORMATION, 1, type);
  });
  Message request = server_.nextRequest();
  Item item{IPC_INFORM_FSM_STATE, {3, 6}};
  auto bytes = concat(*encodeDataAnswer(IPC_RSP_GET_INFORMATION, request.request_id, 1,
                                        *encodeItems(std::span(&item, 1))),
                      *encodeIndication(IPC_IND_POWER_STATE, 1, std::vector<uint8_t>{0}));
  // Two bytes of a head, then the rest of the answer with the first bytes of the indication,
  // then the indication's last byte.
  server_.write(std::span(bytes).first(2));
  std::this_thread::sleep_for(20ms);
  server_.write(std::span(bytes).subspan(2, bytes.size() - 3));
  std::this_thread::sleep_for(20ms);
  server_.write(std::span(bytes).last(1));
  auto result = answer.get();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->result, 0u);
  EXPECT_EQ(result->value, 1);
  EXPECT_EQ(*decodeItems(result->data), std::vector<Item>{item});
  // The indication's last byte is read by the receive thread once the caller's linger is over.
  clock_.advance(IpcClient::kCallerLinger);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard guard(mutex_);
    return indications_.size() == 1;
  }));
  std::lock_guard guard(mutex_);
  EXPECT_EQ(indications_[0].id, IPC_IND_POWER_STATE);
  EXPECT_EQ(indications_[0].data, std::vector<uint8_t>{0});
}

TEST_F(IpcClientTest, RequestIdsSkipThoseStillWaiting) {
  auto held = std::async(std::launch::async, [&] {
    return client_.IPC_SendIPCMsgAndWaitReturn(IPC_REQ_DISCONNECT, 1);
  });
  Message first = server_.nextRequest();
  EXPECT_EQ(first.request_id, 1);
  // Ids 2 … 254 and then, with 1 still waiting, 2 again.
  std::vector<int> ids;
  std::thread answerer([&] {
    for (int i = 0; i < 254; ++i) {
      Message m = server_.nextRequest();
      ids.push_back(m.request_id);
      server_.write(encodeResult(m.request_id, m.device_handle, 0));
    }
  });
  for (int i = 0; i < 254; ++i) {
    ASSERT_TRUE(client_.IPC_SendIPCMsgAndWaitReturn(IPC_REQ_POWER_ON, 1));
  }
  answerer.join();
  ASSERT_EQ(ids.size(), 254u);
  EXPECT_EQ(ids.front(), 2);
  EXPECT_EQ(ids[252], 254);
  EXPECT_EQ(ids.back(), 2);
  // The held request still gets its own answer.
  server_.write(encodeResult(1, 1, IPC_RESULT_DISCONNECT_FAIL));
  auto result = held.get();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->result, IPC_RESULT_DISCONNECT_FAIL);
}

TEST_F(IpcClientTest, LateAnswerAfterTimeoutIsDropped) {
  auto timed_out = std::async(
      std::launch::async, [&] { return client_.IPC_SendIPCMsgAndWaitReturn(IPC_REQ_POWER_ON, 1); });
  Message first = server_.nextRequest();
  waitForPending(1);
  ASSERT_TRUE(eventually([&] { return clock_.waiterCount() == 1; }));
  clock_.advance(IpcClient::kAnswerTimeout + 1ms);
  EXPECT_FALSE(timed_out.get());
  EXPECT_EQ(client_.pendingCount(), 0u);
  // The late answer meets no waiter; the next request gets its own answer.
  server_.write(encodeResult(first.request_id, 1, IPC_RESULT_POWER_ON_FAIL));
  auto next = std::async(std::launch::async,
                         [&] { return client_.IPC_SendIPCMsgAndWaitReturn(IPC_REQ_POWER_OFF, 1); });
  Message second = server_.nextRequest();
  EXPECT_NE(second.request_id, first.request_id);
  server_.write(encodeResult(second.request_id, 1, 0));
  auto result = next.get();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->result, 0u);
}

TEST_F(IpcClientTest, MalformedAcknowledgementWakesNobody) {
  auto waiting = std::async(
      std::launch::async, [&] { return client_.IPC_SendIPCMsgAndWaitReturn(IPC_REQ_POWER_ON, 1); });
  Message request = server_.nextRequest();
  // A result answer with a 3-byte body instead of 5.
  std::vector<uint8_t> short_ack = {0x85, 0x0D, 0x00, 0x03, request.request_id, 0x00, 0x01};
  server_.write(short_ack);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(waiting.wait_for(0ms), std::future_status::timeout);
  ASSERT_TRUE(eventually([&] { return clock_.waiterCount() == 1; }));
  clock_.advance(IpcClient::kAnswerTimeout + 1ms);
  EXPECT_FALSE(waiting.get());
}

TEST_F(IpcClientTest, ConfigurationAnswerWaitsForItsResult) {
  auto answer = std::async(std::launch::async, [&] {
    uint8_t ids[] = {1};
    return client_.IPC_SendIPCMsgAndWaitReturn(IPC_REQ_GET_CONFIG_INFO, 1, ids);
  });
  Message request = server_.nextRequest();
  std::vector<uint8_t> config = {1, 1, 42};
  server_.write(*encodeDataAnswer(IPC_RSP_GET_CONFIG_INFO, request.request_id, 1, config));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(answer.wait_for(0ms), std::future_status::timeout);
  server_.write(encodeResult(request.request_id, 1, 0));
  auto result = answer.get();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->result, 0u);
  EXPECT_EQ(result->data, config);
}

// The pieces of a stored image are collected in order until the request's result.
TEST_F(IpcClientTest, StoredImagePiecesAreCollectedUntilTheResult) {
  auto answer = std::async(std::launch::async, [&] {
    return client_.IPC_SendIPCMsgAndWaitReturn(IPC_REQ_GET_STORED_IMAGE, 1,
                                               encodeStoredImageRequest(0x0106));
  });
  Message request = server_.nextRequest();
  EXPECT_EQ(decodeStoredImageRequest(request.data), 0x0106);
  std::vector<uint8_t> content(kMaxStoredImagePiece + 10, 0x5C);
  std::vector<uint8_t> wire;
  for (const auto& piece : encodeStoredImagePieces(content)) {
    wire = concat(wire, *encodeDataAnswer(IPC_RSP_STORED_IMAGE, request.request_id, 1, piece));
  }
  server_.write(concat(wire, encodeResult(request.request_id, 1, 0)));
  auto result = answer.get();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->result, 0u);
  EXPECT_EQ(decodeStoredImagePieces(result->data), content);
}

TEST_F(IpcClientTest, AnswersReachTheirCallersWhicheverThreadReads) {
  // Four callers at once: one reads the connection itself, the others sleep until it or the
  // receive thread reads their answers. The answers come in reverse order, an indication among
  // them, and one only after the reading caller has given up reading.
  constexpr int kCallers = 4;
  std::vector<std::future<std::optional<IpcResult>>> calls;
  std::map<uint8_t, uint16_t> handle_of;  // request id -> the caller's device handle
  for (uint16_t handle = 1; handle <= kCallers; ++handle) {
    calls.push_back(std::async(std::launch::async, [this, handle] {
      return client_.IPC_SendIPCMsgAndWaitReturn(IPC_REQ_POWER_ON, handle);
    }));
    Message request = server_.nextRequest();
    handle_of[request.request_id] = request.device_handle;
  }
  waitForPending(kCallers);
  // One caller reads, the others sleep; the reader gives up reading after its slice and sleeps
  // like the others.
  ASSERT_TRUE(eventually([&] { return client_.sleepingCount() == kCallers - 1; }));
  clock_.advance(IpcClient::kDirectReadSlice);
  ASSERT_TRUE(eventually([&] { return client_.sleepingCount() == kCallers; }));
  bool indicated = false;
  for (auto it = handle_of.rbegin(); it != handle_of.rend(); ++it) {
    server_.write(encodeResult(it->first, it->second, it->second));
    if (!indicated) {
      server_.write(*encodeIndication(IPC_IND_POWER_STATE, 2, std::vector<uint8_t>{1}));
      indicated = true;
    }
  }
  for (uint16_t handle = 1; handle <= kCallers; ++handle) {
    auto result = calls[handle - 1].get();
    ASSERT_TRUE(result) << "caller " << handle;
    EXPECT_EQ(result->value, handle);
    EXPECT_EQ(result->result, handle);
  }
  ASSERT_TRUE(eventually([&] {
    std::lock_guard guard(mutex_);
    return indications_.size() == 1;
  }));
  // With no call in progress the receive thread reads once the callers' linger is over: a later
  // indication still arrives.
  // (The linger restarts when the receive thread lets the reading go, which may come after one
  // advance: the clock moves on until the indication is read.)
  server_.write(*encodeIndication(IPC_IND_POWER_STATE, 3, std::vector<uint8_t>{0}));
  ASSERT_TRUE(eventually([&] {
    clock_.advance(IpcClient::kCallerLinger);
    std::lock_guard guard(mutex_);
    return indications_.size() == 2;
  }));
  std::lock_guard guard(mutex_);
  EXPECT_EQ(indications_[1].device_handle, 3);
}

TEST_F(IpcClientTest, ServiceGoneFailsTheWaitersAtOnce) {
  auto waiting = std::async(
      std::launch::async, [&] { return client_.IPC_SendIPCMsgAndWaitReturn(IPC_REQ_POWER_ON, 1); });
  server_.nextRequest();
  server_.disconnect();
  // No clock advance: the closed connection, not the time-out, ends the wait.
  EXPECT_FALSE(waiting.get());
  EXPECT_FALSE(client_.connected());
}

TEST_F(IpcClientTest, FinalReleasesWaitersAtOnce) {
  auto waiting = std::async(
      std::launch::async, [&] { return client_.IPC_SendIPCMsgAndWaitReturn(IPC_REQ_POWER_ON, 1); });
  server_.nextRequest();
  waitForPending(1);
  client_.IPC_Final();
  EXPECT_FALSE(waiting.get());
  EXPECT_FALSE(client_.IPC_SendIPCMsgAndWaitReturn(IPC_REQ_POWER_ON, 1));
}

// Threads writing large modem messages at once never interleave them on the wire: each is sent
// whole under the connection's send lock, even when the socket takes it in pieces.
TEST_F(IpcClientTest, ConcurrentWritesArriveWhole) {
  constexpr int kThreads = 4;
  constexpr int kEach = 50;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int n = 0; n < kEach; ++n) {
        std::vector<uint8_t> packet(8000, static_cast<uint8_t>(t * kEach + n));
        client_.IPC_Write(*encodeWriteHci(1, packet));
      }
    });
  }
  int whole = 0;
  for (int i = 0; i < kThreads * kEach; ++i) {
    Message m = server_.nextRequest();
    const bool same =
        m.id == IPC_REQ_WRITE_HCI && m.data.size() == 8000 &&
        std::all_of(m.data.begin(), m.data.end(), [&](uint8_t b) { return b == m.data[0]; });
    if (!same) break;
    ++whole;
  }
  if (whole != kThreads * kEach) server_.disconnect();  // lets the writers end
  for (auto& w : writers) w.join();
  EXPECT_EQ(whole, kThreads * kEach);
}

// --- context against the fake service --------------------------------------------------------

class ContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/wmx-sdk-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    ASSERT_NE(service_.start(), 0);
  }
  void TearDown() override {
    service_.stop();
    std::system(("rm -rf " + dir_).c_str());
  }

  std::unique_ptr<SdkContext> makeContext() {
    auto ctx =
        std::make_unique<SdkContext>(SdkContext::Deliveries{[this](const CallbackItem& item) {
                                                              std::lock_guard guard(mutex_);
                                                              items_.push_back(item);
                                                            },
                                                            nullptr});
    EXPECT_TRUE(ctx->SDK_Init(dir_, service_.port()));
    return ctx;
  }
  std::vector<CallbackItem> items() {
    std::lock_guard guard(mutex_);
    return items_;
  }

  std::string dir_;
  testing::FakeIpcService service_{{{1, "modem one", 3, 6}}};
  std::mutex mutex_;
  std::vector<CallbackItem> items_;
};

TEST_F(ContextTest, SecondOpenerKeepsTheMachineStatesSentBeforeTheAnswer) {
  auto first = makeContext();
  auto second = makeContext();
  ASSERT_TRUE(first->IPC_ReqUpdateDeviceList());
  ASSERT_TRUE(second->IPC_ReqUpdateDeviceList());
  ASSERT_TRUE(first->IPC_ReqDeviceOpen(1));
  ASSERT_TRUE(second->IPC_ReqDeviceOpen(1));
  auto record = second->SDK_FindOpenWiMaxDevByDevHandle(1);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->main_state, M_OPEN_ON);
  EXPECT_EQ(record->conn_state, C_INIT);
  EXPECT_FALSE(second->IPC_ReqDeviceOpen(1));  // already open
}

TEST_F(ContextTest, RadioOnReportsPowerAndStatusInOrder) {
  auto ctx = makeContext();
  ASSERT_TRUE(ctx->IPC_ReqUpdateDeviceList());
  ASSERT_TRUE(ctx->IPC_ReqDeviceOpen(1));
  service_.setDevices({{1, "modem one", 2, 6}});
  ASSERT_EQ(CAPI_CmdControlPowerManagement(*ctx, 1, WIMAX_API_RF_ON), WIMAX_API_RET_SUCCESS);
  auto radio_items = [&] {
    std::vector<CallbackItem> out;
    for (auto& item : items()) {
      if (item.kind != 2) out.push_back(item);  // insert/remove from the list changes
    }
    return out;
  };
  ASSERT_TRUE(eventually([&] { return radio_items().size() >= 2; }));
  auto got = radio_items();
  EXPECT_EQ(got[0].kind, 3u);
  EXPECT_EQ(got[0].a, WIMAX_API_RF_ON);
  EXPECT_EQ(got[1].kind, 1u);
  EXPECT_EQ(got[1].a, WIMAX_API_DEVICE_STATUS_Ready);
  EXPECT_EQ(ctx->SDK_FindOpenWiMaxDevByDevHandle(1)->device_status, 4u);
  // Already on: success without a request.
  int before = service_.requestCount(IPC_REQ_POWER_ON);
  EXPECT_EQ(CAPI_CmdControlPowerManagement(*ctx, 1, WIMAX_API_RF_ON), WIMAX_API_RET_SUCCESS);
  EXPECT_EQ(service_.requestCount(IPC_REQ_POWER_ON), before);
}

TEST_F(ContextTest, DeviceListRefreshAddsRemovesAndRefusesOversizedLists) {
  auto ctx = makeContext();
  ASSERT_TRUE(ctx->IPC_ReqUpdateDeviceList());
  ASSERT_TRUE(ctx->IPC_ReqDeviceOpen(1));
  ASSERT_TRUE(eventually([&] { return items().size() == 1; }));  // device 1 inserted

  // 17 modems: refused whole.
  std::vector<DeviceListEntry> many;
  for (uint16_t h = 1; h <= 17; ++h) many.push_back({h, "m"});
  EXPECT_FALSE(ctx->IPC_RefreshDeviceList(encodeDeviceList(many)));
  EXPECT_EQ(ctx->deviceList().size(), 1u);

  // The open modem is gone, another arrives.
  std::vector<DeviceListEntry> other = {{7, "modem seven"}};
  EXPECT_TRUE(ctx->IPC_RefreshDeviceList(encodeDeviceList(other)));
  EXPECT_FALSE(ctx->isOpen(1));
  auto list = ctx->deviceList();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].device_index, 2);
  ASSERT_TRUE(eventually([&] { return items().size() == 3; }));
  auto got = items();
  EXPECT_EQ(got[1].kind, 2u);  // inserted: index 2
  EXPECT_EQ(got[1].a, 1u);
  EXPECT_EQ(got[1].device_index, 2);
  EXPECT_EQ(got[2].a, 0u);  // removed: index 1
  EXPECT_EQ(got[2].device_index, 1);
}

TEST_F(ContextTest, DeviceIndexesWrapFrom255To1) {
  auto ctx = makeContext();
  uint8_t last = 0;
  for (uint16_t h = 1; h <= 256; ++h) {
    std::vector<DeviceListEntry> one = {{h, "m"}};
    ASSERT_TRUE(ctx->IPC_RefreshDeviceList(encodeDeviceList(one)));
    last = ctx->deviceList()[0].device_index;
    if (h == 255) {
      EXPECT_EQ(last, 255);
    }
  }
  EXPECT_EQ(last, 1);
}

// A device-list indication that comes while a device-list request waits is newer than the
// request's answer: the answer does not take back the modem the indication brought.
TEST_F(ContextTest, AnAnswerOlderThanAListIndicationIsDropped) {
  auto ctx = makeContext();
  ASSERT_TRUE(ctx->IPC_ReqUpdateDeviceList());
  service_.setHook([&](int client, const Message& m) {
    if (m.id != IPC_REQ_GET_INFORMATION) return false;
    std::vector<DeviceListEntry> before = {{1, "modem one"}};
    std::vector<DeviceListEntry> after = {{1, "modem one"}, {2, "modem two"}};
    Item old{IPC_INFORM_DEVICE_LIST, encodeDeviceList(before)};
    service_.send(client, *encodeDeviceListIndication(encodeDeviceList(after)));
    service_.send(client, *encodeDataAnswer(IPC_RSP_GET_INFORMATION, m.request_id, 0,
                                            *encodeItems(std::span(&old, 1))));
    return true;
  });
  EXPECT_TRUE(ctx->IPC_ReqUpdateDeviceList());
  auto list = ctx->deviceList();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].device_handle, 2);
}

// After the counter wraps, a new modem never gets the index of one still listed.
TEST_F(ContextTest, ANewDeviceSkipsIndexesStillListed) {
  auto ctx = makeContext();
  for (uint16_t h = 2; h <= 256; ++h) {
    std::vector<DeviceListEntry> two = {{1, "keeper"}, {h, "m"}};
    ASSERT_TRUE(ctx->IPC_RefreshDeviceList(encodeDeviceList(two)));
  }
  auto list = ctx->deviceList();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].device_index, 1);
  EXPECT_EQ(list[1].device_index, 2);  // 255, then 1 (the keeper's) skipped
}

// A stop wakes the waiting requests before it waits for the callback threads: a callback
// blocked in a request the service never answers returns at once, and so does the stop.
TEST_F(ContextTest, FinalWakesACallbackBlockedInARequestFirst) {
  service_.setHook([](int, const Message& m) { return m.id == IPC_REQ_RESET; });
  std::atomic<bool> returned{false};
  SdkContext* raw = nullptr;
  auto ctx = std::make_unique<SdkContext>(SdkContext::Deliveries{[&](const CallbackItem& item) {
                                                                   if (item.kind != 1) return;
                                                                   raw->IPC_ReqSimple(IPC_REQ_RESET,
                                                                                      1, "test");
                                                                   returned = true;
                                                                 },
                                                                 nullptr});
  raw = ctx.get();
  ASSERT_TRUE(ctx->SDK_Init(dir_, service_.port()));
  ASSERT_TRUE(ctx->IPC_ReqUpdateDeviceList());
  ASSERT_TRUE(ctx->IPC_ReqDeviceOpen(1));
  service_.broadcast(*encodeIndication(IPC_IND_DEVICE_STATUS, 1, std::vector<uint8_t>{3, 0}));
  ASSERT_TRUE(eventually([&] { return ctx->ipc().pendingCount() == 1; }));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(ctx->SDK_Final());
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(returned);
  // The answer wait is 60 s; the stop itself waits 3 s at most for a callback.
  EXPECT_LT(took, std::chrono::seconds(4));
}

// The service goes away and comes back on another port: the open modem is reported gone
// (status, then removal), and the library connects again by itself, reading the new port, and
// reports the modem inserted.
TEST_F(ContextTest, ServiceRestartIsReportedAndReconnected) {
  struct Root {
    explicit Root(const std::string& dir) { ::setenv("WMX_ROOT", dir.c_str(), 1); }
    ~Root() { ::unsetenv("WMX_ROOT"); }
  } root(dir_);
  const std::string ini = GetIniFilePath();
  ASSERT_TRUE(service_.publish(ini));
  auto ctx = std::make_unique<SdkContext>(SdkContext::Deliveries{[this](const CallbackItem& item) {
                                                                   std::lock_guard guard(mutex_);
                                                                   items_.push_back(item);
                                                                 },
                                                                 nullptr});
  ASSERT_TRUE(ctx->SDK_Init(dir_ + "/shared"));
  ASSERT_TRUE(ctx->IPC_ReqUpdateDeviceList());
  ASSERT_TRUE(ctx->IPC_ReqDeviceOpen(1));
  ASSERT_TRUE(eventually([&] { return items().size() == 1; }));  // inserted, index 1

  service_.stop();
  ASSERT_TRUE(eventually([&] { return items().size() == 3; }));
  auto got = items();
  EXPECT_EQ(got[1].kind, 1u);  // the open modem's status: uninitialized
  EXPECT_EQ(got[1].a, 0u);
  EXPECT_EQ(got[1].device_index, 1);
  EXPECT_EQ(got[2].kind, 2u);  // then its removal
  EXPECT_EQ(got[2].a, 0u);
  EXPECT_EQ(got[2].device_index, 1);
  EXPECT_FALSE(ctx->isOpen(1));
  EXPECT_TRUE(ctx->deviceList().empty());

  testing::FakeIpcService again{{{1, "modem one", 2, 6}}};
  ASSERT_NE(again.start(), 0);
  ASSERT_TRUE(again.publish(ini));
  ASSERT_TRUE(eventually([&] { return items().size() == 4; }));
  got = items();
  EXPECT_EQ(got[3].kind, 2u);  // inserted again, with a new index
  EXPECT_EQ(got[3].a, 1u);
  EXPECT_EQ(got[3].device_index, 2);
  EXPECT_TRUE(ctx->IPC_ReqDeviceOpen(1));
  ctx->SDK_Final();
  again.stop();
}

// A child forked from the process that started the context cannot start it again: its
// connection, request ids and threads are the parent's. The parent is not disturbed.
TEST_F(ContextTest, AForkedChildCannotStartTheParentsContext) {
  auto ctx = makeContext();
  ASSERT_TRUE(ctx->IPC_ReqUpdateDeviceList());
  pid_t child = ::fork();
  if (child == 0) {
    const bool refused = !ctx->SDK_Init(dir_, service_.port()) && !ctx->IsSDKOn();
    ctx->SDK_Final();
    ::_exit(refused ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(ctx->IPC_ReqUpdateDeviceList());
}

// The read-write privilege belongs to the process that took it: a forked child that releases
// it leaves it with its parent, and a third process is refused. The shared record is mapped once
// however often the library starts.
TEST(SharedStateTest, AForkedChildNeverReleasesItsParentsPrivilege) {
  char pattern[] = "/tmp/wmx-sdk-shared-XXXXXX";
  const std::string dir = ::mkdtemp(pattern);
  SharedSdkState state;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(state.attach(dir));
  std::ifstream maps("/proc/self/maps");
  int mapped = 0;
  for (std::string line; std::getline(maps, line);) {
    mapped += line.find(dir + "/sdk-shared") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(mapped, 1);

  ASSERT_TRUE(state.tryAcquireReadWrite());
  auto inChild = [](const std::function<bool()>& body) {
    pid_t child = ::fork();
    if (child == 0) ::_exit(body() ? 0 : 1);
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  EXPECT_TRUE(inChild([&] {
    const bool held = state.holdsReadWrite();
    state.releaseReadWrite();
    return !held;
  }));
  EXPECT_TRUE(state.holdsReadWrite());
  auto third = [&] {
    SharedSdkState other;
    other.attach(dir);
    return other.tryAcquireReadWrite();
  };
  EXPECT_TRUE(inChild([&] { return !third(); }));
  state.releaseReadWrite();
  EXPECT_TRUE(inChild(third));
  std::filesystem::remove_all(dir);
}

CallbackItem ofKind(uint32_t kind) {
  CallbackItem item;
  item.kind = kind;
  return item;
}

// A callback that does not return holds a stop for CallbackQueue::kStopWait at most; a callback
// that stops and starts its queue again leaves exactly one thread serving it.
TEST(CallbackQueueTest, StopIsBoundedAndARestartFromACallbackLeavesOneServer) {
  platform::SimulatedClock clock;
  std::mutex mutex;
  std::condition_variable cv;
  bool release = false;
  bool restarted = false;
  int active = 0, most = 0, delivered = 0;
  std::set<std::thread::id> servers;
  CallbackQueue* queue = nullptr;
  CallbackQueue q(
      "test",
      [&](const CallbackItem& item) {
        std::unique_lock lock(mutex);
        most = std::max(most, ++active);
        cv.notify_all();
        if (item.kind == 1) cv.wait(lock, [&] { return release; });
        if (item.kind == 2) {
          lock.unlock();
          queue->stop();
          queue->start();
          lock.lock();
          restarted = true;
        }
        if (item.kind == 3) {
          ++delivered;
          servers.insert(std::this_thread::get_id());
        }
        --active;
        cv.notify_all();
      },
      clock);
  queue = &q;
  q.start();
  q.push(ofKind(1));
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return active == 1; }));
  }
  auto stop = std::async(std::launch::async, [&] { return q.stop(); });
  ASSERT_TRUE(eventually([&] { return clock.waiterCount() == 1; }));
  clock.advance(CallbackQueue::kStopWait);
  EXPECT_FALSE(stop.get());  // left to end on its own
  {
    std::unique_lock lock(mutex);
    release = true;
    cv.notify_all();
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return active == 0; }));
  }

  q.start();
  q.push(ofKind(2));
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return restarted; }));
  }
  for (int i = 0; i < 50; ++i) q.push(ofKind(3));
  std::unique_lock lock(mutex);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return delivered == 50; }));
  EXPECT_EQ(servers.size(), 1u);
  EXPECT_EQ(most, 1);
  lock.unlock();
  EXPECT_TRUE(q.stop());
}

// The version text the library logs and reports is the build's.
TEST(VersionTest, IsTheBuildsVersion) { EXPECT_STREQ(SdkVersion(), WMX_BUILD_VERSION); }

// The library names the states as the service numbers them, the last ones included.
TEST(StateNamesTest, FollowTheServiceNumbering) {
  struct Case {
    uint32_t state;
    const char* name;
  } cases[] = {
      {M_INIT, "M_INIT"},      {C_CONNCOMPLETE, "C_CONNCOMPLETE"}, {19, "D_IPACQUISITION"},
      {25, "S_WIDE_SCANNING"}, {26, "S_SUBSCRIPTION_SCANNING"},    {27, "?"},
      {0xFFFFFFFFu, "?"},
  };
  for (const Case& c : cases) EXPECT_STREQ(FsmStateName(c.state), c.name) << c.state;
}

TEST(TextTest, ConversionsAreBoundedByTheirBuffers) {
  WIMAX_API_WCHAR out[4];
  EXPECT_EQ(toUtf16("abcdef", out, 4), 3u);
  EXPECT_EQ(out[3], 0);
  EXPECT_EQ(toUtf16("\xC3\xA9\xFF", out, 4), 2u);  // é, then an invalid byte as Latin-1
  EXPECT_EQ(out[0], 0xE9);
  EXPECT_EQ(out[1], 0xFF);
  const WIMAX_API_WCHAR name[] = {'N', 0xE9, 'P', 0};
  EXPECT_EQ(fromUtf16(name, 8, 2), "N");  // é would not fit whole
  EXPECT_EQ(fromUtf16(name, 8, 128), "N\xC3\xA9P");
  EXPECT_EQ(fromUtf16(nullptr, 8, 8), "");
}

}  // namespace
}  // namespace wmx::sdk
