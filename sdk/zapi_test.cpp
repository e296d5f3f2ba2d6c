/*
 * Tests the vendor SDK layer over a fake IPC service: which handle's callback receives each packet
 * or indication, how `routePacket` filters codes by open mode, which bytes HCI writes and EAP
 * requests put on the wire, and when a closed handle's context is freed. Every callback records a
 * (handle, slot) pair into one shared list, and each test drains that list before delivering and
 * compares the rest. The fixture connects one `SdkContext` to the service; its two callback
 * threads forward to the latest `VendorApi` only when `forward_` is set, so most tests call
 * `deliverCommonKinds` or `deliverVendor` themselves.
 */
#include "sdk/zapi.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock/clock.h"
#include "protocol/hci/vendor.h"
#include "protocol/ipc/ipc_items.h"
#include "sdk/capi.h"
#include "tests/sdk/fake_ipc_service.h"
#include "tests/support/eventually.h"

namespace wmx::sdk {
namespace {

using namespace protocol::ipc;
using namespace std::chrono_literals;
using wmx::test::eventually;
namespace hci = protocol::hci;

// ---- callbacks: each records which handle it was called with and for which slot ------------

struct Seen {
  // The handle the callback was invoked with; insert events are expected to carry 0 here.
  ZHANDLE handle;
  int slot;
  bool operator==(const Seen&) const = default;
};
// Guards `g_seen`, because callbacks may run on the context's callback threads as well as the test
// thread.
std::mutex g_seen_mutex;
std::vector<Seen> g_seen;

// Appends one observation; every `on*` callback below funnels into this, tagging it with the slot
// it was registered for.
void record(ZHANDLE h, int slot) {
  std::lock_guard guard(g_seen_mutex);
  g_seen.push_back({h, slot});
}
// Returns everything recorded so far and leaves the list empty, so a test can discard earlier
// deliveries before the one it checks.
std::vector<Seen> takeSeen() {
  std::lock_guard guard(g_seen_mutex);
  return std::exchange(g_seen, {});
}

void onPacket(ZHANDLE h, const uint8_t*, uint32_t) { record(h, kSlotRcvHciPacket); }
void onReport(ZHANDLE h, const uint8_t*, uint32_t) { record(h, kSlotModemReport); }
void onStatus(ZHANDLE h, uint32_t, uint32_t, uint32_t) { record(h, kSlotDeviceStatus); }
void onInsertRemove(ZHANDLE h, uint32_t) { record(h, kSlotInsertRemove); }
void onConnect(ZHANDLE h, uint32_t) { record(h, kSlotConnect); }
void onDisconnect(ZHANDLE h, uint32_t) { record(h, kSlotDisconnect); }
void onUiccStatus(ZHANDLE h, const uint8_t*) { record(h, kSlotUiccStatus); }
void onUiccEap(ZHANDLE h, uint8_t, uint32_t, const uint8_t*) { record(h, kSlotUiccEap); }
void onNoti(ZHANDLE h, uint8_t, uint8_t, uint32_t, const uint8_t*) { record(h, kSlotNoti); }
void onPowerMode(ZHANDLE h, uint32_t) { record(h, kSlotPowerMode); }
void onCapability(ZHANDLE h, uint32_t) { record(h, kSlotCapability); }
void onRunFwUpdate(ZHANDLE h) { record(h, kSlotRunFwUpdate); }
// Records only when both strings carry a terminator inside their first 256 bytes, so a delivery
// whose strings run past that bound leaves no record.
void onSession(ZHANDLE h, const char* first, const char* second) {
  // Both buffers end inside their 256 bytes.
  if (strnlen(first, 256) < 256 && strnlen(second, 256) < 256) record(h, kSlotDmcSessionInf);
}
void onDmcReady(ZHANDLE h) { record(h, kSlotDmcReady); }
void onDrmdStart(ZHANDLE h, uint16_t) { record(h, kSlotDrmdStart); }
// Records only if the path is terminated within 256 bytes and the reported length equals the
// value's length counted up to 256. The 300-byte-value row expects a record, so the value it
// receives has a length of at most 256 that matches `length`.
void onSetNodeData(ZHANDLE h, const char* path, const char* value, uint32_t length) {
  if (strnlen(path, 256) < 256 && strnlen(value, 256) == length) record(h, kSlotDrmdSetNodeData);
}
// Records only when `length` equals the path's length, counted up to 256 bytes.
void onGetNodeData(ZHANDLE h, uint32_t length, const char* path, int8_t) {
  if (strnlen(path, 256) == length) record(h, kSlotDrmdGetNodeData);
}
void onFwDlProgress(ZHANDLE h, uint32_t, uint32_t) { record(h, kSlotFwDlProgress); }

// Registers every callback on `h`; `ASSERT_EQ` returns from this helper on the first refused slot,
// and the caller keeps going.
void registerAll(VendorApi& api, ZHANDLE h) {
  // Each slot is paired with a callback of that slot's argument list, passed as an untyped pointer
  // because `setSlot` takes `void*`.
  const std::pair<ZelkSlot, void*> slots[] = {
      {kSlotRcvHciPacket, reinterpret_cast<void*>(onPacket)},
      {kSlotModemReport, reinterpret_cast<void*>(onReport)},
      {kSlotDeviceStatus, reinterpret_cast<void*>(onStatus)},
      {kSlotInsertRemove, reinterpret_cast<void*>(onInsertRemove)},
      {kSlotConnect, reinterpret_cast<void*>(onConnect)},
      {kSlotDisconnect, reinterpret_cast<void*>(onDisconnect)},
      {kSlotUiccStatus, reinterpret_cast<void*>(onUiccStatus)},
      {kSlotUiccEap, reinterpret_cast<void*>(onUiccEap)},
      {kSlotNoti, reinterpret_cast<void*>(onNoti)},
      {kSlotPowerMode, reinterpret_cast<void*>(onPowerMode)},
      {kSlotCapability, reinterpret_cast<void*>(onCapability)},
      {kSlotRunFwUpdate, reinterpret_cast<void*>(onRunFwUpdate)},
      {kSlotDmcSessionInf, reinterpret_cast<void*>(onSession)},
      {kSlotDmcReady, reinterpret_cast<void*>(onDmcReady)},
      {kSlotDrmdStart, reinterpret_cast<void*>(onDrmdStart)},
      {kSlotDrmdSetNodeData, reinterpret_cast<void*>(onSetNodeData)},
      {kSlotDrmdGetNodeData, reinterpret_cast<void*>(onGetNodeData)},
      {kSlotFwDlProgress, reinterpret_cast<void*>(onFwDlProgress)},
  };
  for (auto [slot, fn] : slots) ASSERT_EQ(api.setSlot(h, slot, fn, "test"), ZAPI_RET_SUCCESS);
}

// ---- fixture: a context connected to the fake service, deliveries to the current api -------

class VendorTest : public ::testing::Test {
 protected:
  // Each test gets a fresh temporary directory, a running fake service and an initialised context
  // with the device list fetched. Setup deliveries are then drained.
  void SetUp() override {
    char dir[] = "/tmp/wmx-zapi-XXXXXX";
    // `mkdtemp` rewrites the Xs in place, so `dir` holds the created path when it is copied.
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    ASSERT_NE(service_.start(), 0);
    ASSERT_TRUE(ctx_.SDK_Init(dir_, service_.port()));
    ASSERT_TRUE(ctx_.IPC_ReqUpdateDeviceList());
    takeSeen();
  }
  // Removes the temporary directory last, after the context and the service have stopped.
  void TearDown() override {
    ctx_.SDK_Final();  // the callback threads end before the apis go
    service_.stop();
    std::system(("rm -rf " + dir_).c_str());
  }
  // A fresh vendor API that the context's callback threads deliver to.
  VendorApi& newApi(platform::Clock& clock = platform::systemClock()) {
    // Every api stays alive until the fixture is destroyed. A callback thread may still hold a
    // pointer loaded from `current_` after a later `newApi` call replaces it.
    apis_.push_back(std::make_unique<VendorApi>(ctx_, clock));
    current_ = apis_.back().get();
    return *current_;
  }
  // Opens a handle of `mode` bound to device `index` (0: unbound) with every callback set.
  ZHANDLE openBound(VendorApi& api, uint32_t mode, uint8_t index) {
    // An open returning 0 means failure; `EXPECT_NE` lets the test go on so the row's other checks
    // still report.
    ZHANDLE h = api.ZAPI_WiMaxOpenHandle(mode);
    EXPECT_NE(h, 0u);
    registerAll(api, h);
    // Index 0 leaves the handle unbound; any other index binds it to that modem.
    if (index != 0) {
      EXPECT_EQ(api.ZAPI_WiMaxDeviceOpen(h, index), ZAPI_RET_SUCCESS);
    }
    return h;
  }

  std::string dir_;
  // The fake service announces two devices, with device handles 1 and 2, which the tests use as
  // modem indexes and `device_handle` values.
  testing::FakeIpcService service_{{{1, "first", 3, 6}, {2, "second", 3, 6}}};
  // The callback threads deliver only when a test asks for it, so that tables that deliver
  // items themselves see nothing else.
  std::atomic<bool> forward_{false};
  std::atomic<VendorApi*> current_{nullptr};
  // The first function handles the common queue's items and the second the vendor queue's. Each
  // loads `current_` once so the null check and the call use the same api.
  SdkContext ctx_{{[this](const CallbackItem& item) {
                     VendorApi* api = current_.load();
                     if (forward_ && api != nullptr) api->deliverCommonKinds(item);
                   },
                   [this](const CallbackItem& item) {
                     VendorApi* api = current_.load();
                     if (forward_ && api != nullptr) api->deliverVendor(item);
                   }}};
  // Declared after `ctx_`, so the apis are destroyed before the context that each one was
  // constructed with.
  std::vector<std::unique_ptr<VendorApi>> apis_;
};

// Builds a kind-6 item, a vendor HCI packet, for modem `device`, with message code `code` and a
// ten-byte zero payload. The dereference assumes `buildMessage` succeeds for this input.
CallbackItem packet(uint16_t device, uint16_t code) {
  CallbackItem item;
  item.kind = 6;
  item.device_handle = device;
  item.data = *hci::buildMessage(code, std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  return item;
}

// Builds an item of any kind with optional payload and the numeric field `a`. Rows use `a` for
// device status and for insert (1) versus removal (0).
CallbackItem event(uint32_t kind, uint16_t device, std::vector<uint8_t> data = {}, uint32_t a = 0) {
  CallbackItem item;
  item.kind = kind;
  item.device_handle = device;
  item.data = std::move(data);
  item.a = a;
  return item;
}

// Which handle's callback sees which indication or packet. Handles are opened in the row's
// order with their open mode and the modem they are bound to (0: unbound); the expectation
// names the handle by its place in the row (for insert/remove: the handle the event carries,
// kNone for none).
TEST_F(VendorTest, RoutingAndOpenModeFilter) {
  // Marks an expectation whose recorded handle is 0 rather than one of the row's handles.
  constexpr int kNone = -1;
  struct Handle {
    uint32_t mode;
    uint8_t device;
  };
  struct Expect {
    int handle;
    int slot;
  };
  struct Row {
    const char* name;
    std::vector<Handle> handles;
    // When set, the row's first handle is closed before delivery, to show routing skips closed
    // handles.
    bool close_first;
    CallbackItem item;
    // Picks which delivery entry point the row uses: `deliverCommonKinds` when true,
    // `deliverVendor` otherwise.
    bool common_queue;
    std::vector<Expect> seen;
  };
  const auto P = kSlotRcvHciPacket;
  const auto R = kSlotModemReport;
  // Two session items, encoded once and also reused cut short by one byte to show a truncated
  // payload is dropped.
  const auto session = *encodeSessionInf(std::vector<SessionInfItem>{{0, "uri"}, {1, "corr"}});
  // A value longer than the 256-byte bound that `onSetNodeData` checks against.
  const auto set_node = *encodeDrmdSetNodeData({"./a", std::string(300, 'v')});
  const auto get_node = *encodeDrmdGetNodeData({"./b", 1});
  // Rows exercise three rules: the packet code table per open mode, which bound handle wins, and
  // the minimum payload sizes. "the earliest bound handle's mode decides" shows a mode-1 first
  // handle drops 0x830B silently and the mode-2 handle after it gets nothing too. Size rows show
  // UICC status needs 2 bytes, capability 4 and download progress 8.
  const Row rows[] = {
      {"mode 0 takes no packet", {{0, 1}}, false, packet(1, 0x830D), false, {}},
      {"mode 1: command status", {{1, 1}}, false, packet(1, 0x8317), false, {{0, P}}},
      {"mode 1: console 0x8333", {{1, 1}}, false, packet(1, 0x8333), false, {{0, P}}},
      {"mode 1: service-flow mode", {{1, 1}}, false, packet(1, 0x8334), false, {{0, P}}},
      {"mode 1: 0x830B dropped", {{1, 1}}, false, packet(1, 0x830B), false, {}},
      {"mode 1: console 0x830D dropped", {{1, 1}}, false, packet(1, 0x830D), false, {}},
      {"mode 1: disconnect reason dropped", {{1, 1}}, false, packet(1, 0x8115), false, {}},
      {"mode 1: modem report dropped", {{1, 1}}, false, packet(1, 0x8325), false, {}},
      {"mode 2: 0x830B", {{2, 1}}, false, packet(1, 0x830B), false, {{0, P}}},
      {"mode 2: disconnect reason", {{2, 1}}, false, packet(1, 0x8115), false, {{0, P}}},
      {"mode 2: modem report", {{2, 1}}, false, packet(1, 0x8325), false, {{0, R}}},
      {"mode 3: modem report", {{3, 1}}, false, packet(1, 0x8325), false, {{0, R}}},
      {"mode 3: download status", {{3, 1}}, false, packet(1, 0x8311), false, {{0, P}}},
      {"mode 2: a code outside the table", {{2, 1}}, false, packet(1, 0x8321), false, {}},
      {"the earliest bound handle's mode decides",
       {{1, 1}, {2, 1}},
       false,
       packet(1, 0x830B),
       false,
       {}},
      {"only the earliest bound handle",
       {{2, 1}, {2, 1}},
       false,
       packet(1, 0x830B),
       false,
       {{0, P}}},
      {"the other modem's handle", {{2, 1}, {2, 2}}, false, packet(2, 0x830B), false, {{1, P}}},
      {"unbound handles get nothing", {{2, 0}}, false, packet(1, 0x830B), false, {}},
      {"a closed handle passes to the next",
       {{2, 1}, {2, 1}},
       true,
       packet(1, 0x830B),
       false,
       {{1, P}}},
      {"device status",
       {{2, 1}, {1, 1}},
       false,
       event(1, 1, {}, 4),
       true,
       {{0, kSlotDeviceStatus}}},
      {"connect result", {{0, 1}}, false, event(4, 1), true, {{0, kSlotConnect}}},
      {"disconnect result", {{0, 2}, {0, 1}}, false, event(5, 1), true, {{1, kSlotDisconnect}}},
      {"notification", {{0, 1}}, false, event(12, 1, {7}), true, {{0, kSlotNoti}}},
      {"power state has no vendor slot", {{0, 1}}, false, event(3, 1, {}, 1), true, {}},
      {"insert reaches every handle",
       {{2, 1}, {1, 2}, {0, 0}},
       false,
       event(2, 0, {}, 1),
       true,
       {{kNone, kSlotInsertRemove}, {kNone, kSlotInsertRemove}, {kNone, kSlotInsertRemove}}},
      {"removal carries the handle bound to the modem",
       {{2, 0}, {2, 1}, {1, 1}},
       false,
       event(2, 1, {}, 0),
       true,
       {{1, kSlotInsertRemove}, {1, kSlotInsertRemove}, {1, kSlotInsertRemove}}},
      {"UICC status", {{0, 1}}, false, event(7, 1, {0x90, 0x00}), false, {{0, kSlotUiccStatus}}},
      {"UICC status of one byte", {{0, 1}}, false, event(7, 1, {0x90}), false, {}},
      {"UICC EAP", {{0, 1}}, false, event(8, 1, {1, 2, 3}), false, {{0, kSlotUiccEap}}},
      {"power mode", {{0, 1}}, false, event(13, 1, {2}), false, {{0, kSlotPowerMode}}},
      {"capability of 4 bytes",
       {{0, 1}},
       false,
       event(14, 1, {0, 0, 0, 6}),
       false,
       {{0, kSlotCapability}}},
      {"capability of 3 bytes", {{0, 1}}, false, event(14, 1, {0, 0, 6}), false, {}},
      {"run firmware update", {{0, 1}}, false, event(15, 1), false, {{0, kSlotRunFwUpdate}}},
      {"session information",
       {{0, 1}},
       false,
       event(16, 1, session),
       false,
       {{0, kSlotDmcSessionInf}}},
      {"session information cut short",
       {{0, 1}},
       false,
       event(16, 1, std::vector<uint8_t>(session.begin(), session.end() - 1)),
       false,
       {}},
      {"OMA-DM ready", {{0, 1}}, false, event(17, 1), false, {{0, kSlotDmcReady}}},
      {"DRMD start", {{0, 1}}, false, event(18, 1, {0, 3}), false, {{0, kSlotDrmdStart}}},
      {"node data with a 300-byte value",
       {{0, 1}},
       false,
       event(19, 1, set_node),
       false,
       {{0, kSlotDrmdSetNodeData}}},
      {"node to read", {{0, 1}}, false, event(20, 1, get_node), false, {{0, kSlotDrmdGetNodeData}}},
      {"download progress",
       {{0, 1}},
       false,
       event(21, 1, std::vector<uint8_t>(8, 1)),
       false,
       {{0, kSlotFwDlProgress}}},
      {"download progress of 7 bytes",
       {{0, 1}},
       false,
       event(21, 1, std::vector<uint8_t>(7, 1)),
       false,
       {}},
  };
  // Each row uses a new api, so handles and closed contexts from one row cannot affect the next.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    VendorApi& api = newApi();
    std::vector<ZHANDLE> handles;
    for (const Handle& h : row.handles) handles.push_back(openBound(api, h.mode, h.device));
    if (row.close_first) {
      ASSERT_EQ(api.ZAPI_WiMaxCloseHandle(handles[0]), ZAPI_RET_SUCCESS);
    }
    // Opening and binding may produce callbacks of their own; draining here leaves only the row's
    // delivery.
    takeSeen();
    if (row.common_queue) {
      api.deliverCommonKinds(row.item);
    } else {
      api.deliverVendor(row.item);
    }
    std::vector<Seen> expected;
    for (const Expect& e : row.seen) {
      // Turns a row position into the actual handle value; `kNone` becomes 0, the handle insert
      // events are expected to carry.
      expected.push_back({e.handle == kNone ? 0 : handles[static_cast<size_t>(e.handle)], e.slot});
    }
    EXPECT_EQ(takeSeen(), expected);
    // Return values are ignored because in the `close_first` row the first handle is already
    // closed and closing it again fails.
    for (ZHANDLE h : handles) api.ZAPI_WiMaxCloseHandle(h);
    // Closing every handle must free every context, showing that delivery left no context held.
    EXPECT_EQ(api.contexts().liveCount(), 0u);
  }
}

// routePacket() as the exported table says: for every mode, every code of interest.
TEST(VendorFilter, CodesByMode) {
  // One row per code, giving the expected route for open modes 0 to 3.
  struct Row {
    uint16_t code;
    PacketRoute mode0, mode1, mode2, mode3;
  };
  using enum PacketRoute;
  const Row rows[] = {
      {0x8317, kDropLogged, kPacket, kPacket, kPacket},
      {0x8333, kDropLogged, kPacket, kPacket, kPacket},
      {0x8334, kDropLogged, kPacket, kPacket, kPacket},
      {0x9300, kDropLogged, kPacket, kPacket, kPacket},
      {0x9301, kDropLogged, kPacket, kPacket, kPacket},
      {0x9303, kDropLogged, kPacket, kPacket, kPacket},
      {0x830B, kDropLogged, kDropSilently, kPacket, kPacket},
      {0x830D, kDropLogged, kDropSilently, kPacket, kPacket},
      {0x8115, kDropLogged, kDropLogged, kPacket, kPacket},
      {0x811A, kDropLogged, kDropLogged, kPacket, kPacket},
      {0x8311, kDropLogged, kDropLogged, kPacket, kPacket},
      {0x8313, kDropLogged, kDropLogged, kPacket, kPacket},
      {0x8325, kDropLogged, kDropLogged, kModemReport, kModemReport},
      {0x8321, kDropLogged, kDropLogged, kDropLogged, kDropLogged},
      {0x9302, kDropLogged, kDropLogged, kDropLogged, kDropLogged},
  };
  // Mode 0 drops every listed code with a log, and mode 4, outside the table, does the same for
  // each code.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    EXPECT_EQ(routePacket(0, row.code), row.mode0);
    EXPECT_EQ(routePacket(1, row.code), row.mode1);
    EXPECT_EQ(routePacket(2, row.code), row.mode2);
    EXPECT_EQ(routePacket(3, row.code), row.mode3);
    // Mode 4 is outside the table, so every code must be dropped with a log there.
    EXPECT_EQ(routePacket(4, row.code), kDropLogged);
  }
}

// ---- requests: what the service receives --------------------------------------------------

TEST_F(VendorTest, WritesAndEapBlocksAreCheckedAndSentExactly) {
  std::mutex mutex;
  std::vector<Message> requests;
  // Captures HCI writes and EAP control requests; the hook returns true for these two ids and
  // false for any other.
  service_.setHook([&](int client, const Message& m) {
    if (m.id == IPC_REQ_WRITE_HCI) {
      std::lock_guard guard(mutex);
      requests.push_back(m);
      return true;
    }
    if (m.id == IPC_REQ_EAP_CTRL) {
      {
        std::lock_guard guard(mutex);
        requests.push_back(m);
      }
      auto data = *encodeEapCtrlAnswer({IPC_EAP_CTRL_SET_INFO, encodeBe32(0)});
      // Answers with the request's own `request_id` and a SET_INFO reply, which lets the EAP call
      // complete with success.
      service_.send(client, *encodeDataAnswer(IPC_RSP_EAP_CTRL, m.request_id, 1, data));
      return true;
    }
    return false;
  });
  VendorApi& api = newApi();
  ZHANDLE bound = openBound(api, 2, 1);
  ZHANDLE unbound = openBound(api, 2, 0);
  // Drains the captured requests under the lock.
  auto sent = [&] {
    std::lock_guard guard(mutex);
    return std::exchange(requests, {});
  };

  struct WriteRow {
    const char* name;
    ZHANDLE handle;
    std::vector<uint8_t> bytes;
    ZAPI_RET result;
    std::vector<uint8_t> sent;
  };
  // A four-byte header followed by a payload whose length byte, 0x03, matches the three bytes 'v',
  // 'e', 'r'.
  const std::vector<uint8_t> console = {0x03, 0x0C, 0x00, 0x03, 'v', 'e', 'r'};
  std::vector<uint8_t> trailing = console;
  trailing.push_back(0xEE);
  // Rows show that only the stated message is forwarded and that headers too short or too long for
  // the buffer are refused. Data packets, a modem's own code and handles that are unbound or
  // unknown fail, and no failing row sends anything.
  const WriteRow writes[] = {
      {"a console command", bound, console, ZAPI_RET_SUCCESS, console},
      {"bytes after the stated message stay home", bound, trailing, ZAPI_RET_SUCCESS, console},
      {"set information",
       bound,
       {0x00, 0x01, 0x00, 0x03, 0xB1, 0x01, 0x01},
       ZAPI_RET_SUCCESS,
       {0x00, 0x01, 0x00, 0x03, 0xB1, 0x01, 0x01}},
      {"3 bytes", bound, {0x03, 0x0C, 0x00}, ZAPI_RET_BUFFER_SIZE_TOO_SMALL, {}},
      {"a length past the buffer",
       bound,
       {0x03, 0x0C, 0x00, 0x04, 'v', 'e', 'r'},
       ZAPI_RET_BUFFER_SIZE_TOO_SMALL,
       {}},
      {"a data packet", bound, {0x02, 0x05, 0x00, 0x00}, ZAPI_RET_FAILED, {}},
      {"a modem's code", bound, {0x83, 0x25, 0x00, 0x00}, ZAPI_RET_FAILED, {}},
      {"an unbound handle", unbound, console, ZAPI_RET_FAILED, {}},
      {"an unknown handle", 0, console, ZAPI_RET_FAILED, {}},
  };
  for (const WriteRow& row : writes) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(api.ZAPI_WriteHCIPacket(row.handle, row.bytes.data(),
                                      static_cast<uint32_t>(row.bytes.size())),
              row.result);
    // Any request from a failing row would be left in the list and would break the checks further
    // down.
    if (row.sent.empty()) continue;  // nothing may arrive either: checked at the end
    ASSERT_TRUE(eventually([&] {
      std::lock_guard guard(mutex);
      return !requests.empty();
    }));
    auto got = sent();
    ASSERT_EQ(got.size(), 1u);
    // A write through a handle bound to modem 1 goes out addressed to device 1.
    EXPECT_EQ(got[0].device_handle, 1);
    EXPECT_EQ(got[0].data, row.sent);
  }
  EXPECT_EQ(api.ZAPI_ReqNbrInformation(bound), ZAPI_RET_SUCCESS);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard guard(mutex);
    return !requests.empty();
  }));
  // The neighbour request travels as an HCI write of this fixed six-byte message through the bound
  // handle's modem.
  EXPECT_EQ(sent()[0].data, (std::vector<uint8_t>{0x03, 0x20, 0x00, 0x02, 0x00, 0x5C}));
  EXPECT_EQ(api.ZAPI_ReqNbrInformation(unbound), ZAPI_RET_FAILED);

  // The EAP block: four leading bytes, the strings of the mask with their terminators, the five
  // settings.
  ZAPI_EAP_INFO info{};
  info.kind = 1;
  info.fieldLow = 0x05;
  info.fieldHigh = 0x01;
  info.flag = 1;
  std::strcpy(info.identity, "id");
  std::strcpy(info.anonymousId, "anon");
  info.nvParam = 2;
  info.cr801 = 5;
  info.clientCertIsNull = 6;
  info.caCertIsNull = 7;
  info.savePcap = 9;
  info.stringMask =
      ZAPI_EAP_INFO_IDENTITY | ZAPI_EAP_INFO_ANONYMOUS_ID | ZAPI_EAP_INFO_IDENTITY_101;
  ASSERT_EQ(api.ZAPI_ReqSetEAPInfo(bound, &info), ZAPI_RET_SUCCESS);
  auto got = sent();
  ASSERT_EQ(got.size(), 1u);
  // The captured message is an EAP control request whose data carries the block checked below.
  auto request = decodeEapCtrlRequest(got[0].data);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->sub_command, IPC_EAP_CTRL_SET_INFO);
  // Strings appear as a tag, a length counting the terminator and the bytes: 1,3,"id\0" is the
  // identity, and tag 101 repeats it for the 101 mask bit. Settings follow as a tag, a length of 1
  // and a value, such as 8,1,2 carrying `nvParam` 2.
  EXPECT_EQ(request->data, (std::vector<uint8_t>{1,   1,   5,   1, 1,   3, 'i', 'd', 0, 3, 5, 'a',
                                                 'n', 'o', 'n', 0, 101, 3, 'i', 'd', 0, 6, 1, 6,
                                                 7,   1,   7,   8, 1,   2, 9,   1,   9, 5, 1, 5}));
  // Refused before anything is sent: a string without its terminator, a block past 1024 bytes.
  ZAPI_EAP_INFO unterminated = info;
  // Fills the whole field, leaving no terminator, though the anonymous id is still selected by the
  // mask.
  std::memset(unterminated.anonymousId, 'a', sizeof unterminated.anonymousId);
  EXPECT_EQ(api.ZAPI_ReqSetEAPInfo(bound, &unterminated), ZAPI_RET_FAILED);
  ZAPI_EAP_INFO oversize = info;
  // With four strings of 254 characters plus terminator and a mask of 0x3F, the layout above gives
  // 4 × 257 = 1028 bytes for these strings alone, past the 1024-byte limit.
  for (char* field :
       {oversize.identity, oversize.password, oversize.anonymousId, oversize.privateKeyPassword}) {
    std::memset(field, 'x', 254);
    field[254] = '\0';
  }
  oversize.stringMask = 0x3F;
  EXPECT_EQ(api.ZAPI_ReqSetEAPInfo(bound, &oversize), ZAPI_RET_FAILED);
  EXPECT_EQ(api.ZAPI_ReqSetEAPInfo(bound, nullptr), ZAPI_RET_FAILED);
  // None of the three refused calls may have reached the service.
  EXPECT_TRUE(sent().empty());
}

// ---- lifetime: closing never frees a context under a running call or callback -------------

// A packet callback that stops until the test lets it go.
struct Gate {
  // Guards `entered` and `open` and pairs with `cv` for both waits: the test waits for `entered`,
  // and the callback waits for `open`.
  std::mutex mutex;
  std::condition_variable cv;
  bool entered = false;
  bool open = false;
  VendorApi* api = nullptr;
  // When set, the callback closes its own handle instead of blocking and stores the result in
  // `close_result`.
  bool close_self = false;
  ZAPI_RET close_result = 0;
};
// Callbacks are plain function pointers with no user argument, so the gate is reached through this
// global.
Gate* g_gate = nullptr;

// Blocks the delivering thread inside the callback until `openGate`, after first signalling that
// it has entered.
void gatedPacket(ZHANDLE h, const uint8_t*, uint32_t) {
  Gate& g = *g_gate;
  if (g.close_self) {
    g.close_result = g.api->ZAPI_WiMaxCloseHandle(h);
    return;
  }
  std::unique_lock lock(g.mutex);
  g.entered = true;
  g.cv.notify_all();
  g.cv.wait(lock, [&] { return g.open; });
}

class VendorLifetimeTest : public VendorTest {
 protected:
  // Opens an engineer-mode handle bound to modem 1 with only the gated packet callback set, so a
  // 0x830B packet reaches the gate.
  ZHANDLE gatedHandle(VendorApi& api) {
    gate_.api = &api;
    g_gate = &gate_;
    ZHANDLE h = api.ZAPI_WiMaxOpenHandle(ZAPI_OPEN_MODE_ENGINEER);
    EXPECT_EQ(api.setSlot(h, kSlotRcvHciPacket, reinterpret_cast<void*>(gatedPacket), "test"),
              ZAPI_RET_SUCCESS);
    EXPECT_EQ(api.ZAPI_WiMaxDeviceOpen(h, 1), ZAPI_RET_SUCCESS);
    return h;
  }
  // Returns once the gated callback is running, so the test can act while a delivery holds the
  // context.
  void waitEntered() {
    std::unique_lock lock(gate_.mutex);
    gate_.cv.wait(lock, [&] { return gate_.entered; });
  }
  void openGate() {
    std::lock_guard guard(gate_.mutex);
    gate_.open = true;
    gate_.cv.notify_all();
  }
  Gate gate_;
};

// Shows a close that blocks until the running callback returns, while the handle stops working at
// once.
TEST_F(VendorLifetimeTest, CloseWaitsForTheRunningCallback) {
  VendorApi& api = newApi();
  ZHANDLE h = gatedHandle(api);
  std::thread delivery([&] { api.deliverVendor(packet(1, 0x830B)); });
  waitEntered();
  auto close = std::async(std::launch::async, [&] { return api.ZAPI_WiMaxCloseHandle(h); });
  // The handle is gone for every new call at once; the context stays while its callback runs.
  ASSERT_TRUE(eventually([&] { return api.contexts().count() == 0; }));
  EXPECT_EQ(api.ZAPI_ChangeOpenMode(h, 1), ZAPI_RET_FAILED);
  EXPECT_EQ(api.contexts().liveCount(), 1u);
  openGate();
  // The close can only finish after the gate opens and the callback returns.
  EXPECT_EQ(close.get(), ZAPI_RET_SUCCESS);
  delivery.join();
  EXPECT_EQ(api.contexts().liveCount(), 0u);
}

// Shows that a close stops waiting after `kCloseWait` and that the callback, as last user, frees
// the context when it returns.
TEST_F(VendorLifetimeTest, CloseGivesUpAfterItsBoundAndTheLastUserFrees) {
  platform::SimulatedClock clock;
  VendorApi& api = newApi(clock);
  ZHANDLE h = gatedHandle(api);
  std::thread delivery([&] { api.deliverVendor(packet(1, 0x830B)); });
  waitEntered();
  auto close = std::async(std::launch::async, [&] { return api.ZAPI_WiMaxCloseHandle(h); });
  // Waits until the close is blocked on the simulated clock, so that advancing it acts on that
  // very wait.
  ASSERT_TRUE(eventually([&] { return clock.waiterCount() == 1; }));
  clock.advance(ZelkContextList::kCloseWait);
  EXPECT_EQ(close.get(), ZAPI_RET_SUCCESS);
  // The close returned without freeing; the context still counts as live because the callback is
  // still running.
  EXPECT_EQ(api.contexts().liveCount(), 1u);  // still in the callback's hands
  openGate();
  delivery.join();
  EXPECT_EQ(api.contexts().liveCount(), 0u);
}

// The callback closes its own handle on the delivering thread; the close must not wait for that
// callback to end.
TEST_F(VendorLifetimeTest, CloseFromInsideItsOwnCallback) {
  VendorApi& api = newApi();
  gate_.close_self = true;
  ZHANDLE h = gatedHandle(api);
  // Delivery runs synchronously on the test thread, so the close has completed by the time this
  // returns.
  api.deliverVendor(packet(1, 0x830B));  // returns: the close does not wait for itself
  EXPECT_EQ(gate_.close_result, ZAPI_RET_SUCCESS);
  EXPECT_EQ(api.contexts().liveCount(), 0u);
  // The handle no longer exists, so closing it again fails.
  EXPECT_EQ(api.ZAPI_WiMaxCloseHandle(h), ZAPI_RET_FAILED);
}

// Counts callbacks of both kinds; atomic because it is incremented from the callback threads and
// read by the worker threads.
std::atomic<int> g_flowing{0};
void countPacket(ZHANDLE, const uint8_t*, uint32_t) { ++g_flowing; }
void countStatus(ZHANDLE, uint32_t, uint32_t, uint32_t) { ++g_flowing; }

// Stress test: while the service broadcasts indications, eight threads keep opening, setting up,
// binding and closing handles. Every call must succeed and no context may leak.
TEST_F(VendorLifetimeTest, EightThreadsOpenAndCloseWhileIndicationsFlow) {
  VendorApi& api = newApi();
  // This test relies on the context's own callback threads, so forwarding is switched on.
  forward_ = true;
  // Opens modem 1 at the common layer before broadcasting its indications.
  ASSERT_EQ(CAPI_WiMaxDeviceOpen(ctx_, 1), WIMAX_API_RET_SUCCESS);
  std::atomic<bool> stop{false};
  const auto hci =
      *encodeIndication(IPC_IND_HCI, 1, *hci::buildConsoleText(std::vector<uint8_t>{'o', 'k'}));
  const auto status = *encodeIndication(IPC_IND_DEVICE_STATUS, 1, std::vector<uint8_t>{4, 0});
  // Alternates HCI console text and device status indications, pausing 1 ms every 50 sends. It
  // ends after 100000 sends or once `stop` is set.
  std::thread feeder([&] {
    for (int i = 0; i < 100000 && !stop; ++i) {
      service_.broadcast(i % 2 == 0 ? hci : status);
      if (i % 50 == 0) std::this_thread::sleep_for(1ms);
    }
  });
  // Each thread goes on until callbacks have run among the opens and closes.
  constexpr int kCallbacks = 50;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      // Each thread runs at least 25 rounds, then stops once 50 callbacks have run in total or
      // after 5000 rounds.
      for (int i = 0; i < 5000 && (i < 25 || g_flowing < kCallbacks); ++i) {
        ZHANDLE h = api.ZAPI_WiMaxOpenHandle(ZAPI_OPEN_MODE_ENGINEER);
        // Any step returning something other than 1 counts as a failure; the `||` chain skips the
        // remaining steps for that round.
        if (h == 0 ||
            api.setSlot(h, kSlotRcvHciPacket, reinterpret_cast<void*>(countPacket), "t") != 1 ||
            api.setSlot(h, kSlotDeviceStatus, reinterpret_cast<void*>(countStatus), "t") != 1 ||
            api.ZAPI_WiMaxDeviceOpen(h, 1) != 1 || api.ZAPI_WiMaxCloseHandle(h) != 1) {
          ++failures;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  // The feeder is stopped only after every worker has finished, so indications keep flowing for
  // the whole run.
  stop = true;
  feeder.join();
  EXPECT_GE(g_flowing.load(), kCallbacks);
  EXPECT_EQ(failures.load(), 0);
  // Every opened handle was closed, so no context may remain, including any that a callback held
  // at close time.
  EXPECT_EQ(api.contexts().liveCount(), 0u);
}

}  // namespace
}  // namespace wmx::sdk
