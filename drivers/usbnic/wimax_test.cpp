/*
 * Drives one WimaxAdapter through its free functions, with FakeSeams standing in for the transport
 * and the host and recording every send, indication, media event and completion. Time moves only
 * when a test advances the SimulatedClock, so pending-query time-outs and the worker's polls
 * happen exactly when a test chooses. Waits on the worker or the timer go through
 * FakeSeams::waitFor(). The cases cover the control channel, OID sets becoming modem messages,
 * pending queries and their answers, and modem events becoming indications.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <condition_variable>
#include <map>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "drivers/platform/driver_log.h"
#include "drivers/platform/fault_injector.h"
#include "drivers/platform/pool.h"
#include "drivers/platform/timer.h"
#include "drivers/platform/work_queue.h"
#include "drivers/usbnic/control_channel.h"
#include "drivers/usbnic/events.h"
#include "drivers/usbnic/oids.h"
#include "protocol/hci/items.h"
#include "protocol/hci/message.h"
#include "protocol/oid/bytes.h"
#include "protocol/oid/oid_codes.h"
#include "protocol/oid/requests.h"

namespace wmx::usbnic {
namespace {

namespace oid = protocol::oid;
namespace hci = protocol::hci;
using Bytes = std::vector<uint8_t>;
using std::chrono::milliseconds;

// ----- Message helpers ------------------------------------------------------------------------

Bytes message(uint16_t type, const Bytes& value) {
  // Head: a big-endian type, then the big-endian value length, then the value. For example,
  // message(0x8112, {1}) gives 81 12 00 01 01.
  Bytes out = {uint8_t(type >> 8), uint8_t(type), uint8_t(value.size() >> 8),
               uint8_t(value.size())};
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

Bytes item(uint8_t type, const Bytes& value) {
  Bytes out;
  // The item's byte layout comes from hci::appendItem, the same encoder the driver's messages are
  // checked against.
  hci::appendItem(out, type, value);
  return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// `total` counts the 4-byte head, so it must be at least 4. sized(0x830B, 200) gives a head of 83
// 0B 00 C4 followed by 196 value bytes 0, 1, 2, ...
Bytes sized(uint16_t type, size_t total) {
  Bytes value(total - 4);
  for (size_t i = 0; i < value.size(); ++i) value[i] = uint8_t(i);
  return message(type, value);
}

// ----- Seams ----------------------------------------------------------------------------------

struct Completion {
  // Only the data pointer is kept: completionOf() finds a request by it, just as the host does.
  uint8_t* buffer;
  NtStatus status;
  uint32_t written;
  uint32_t needed;
};

struct Indication {
  NtStatus status;
  Bytes payload;
};

// Records what the WiMAX half does to the transport and the host.
class FakeSeams : public ModemLink, public WimaxHost {
 public:
  NtStatus sendToModem(std::span<const uint8_t> m) override {
    std::lock_guard guard(mutex);
    sent.emplace_back(m.begin(), m.end());
    // Returning send_status lets a test make the transport refuse messages.
    return send_status;
  }
  bool initComplete() override { return init_complete; }
  void indicateStatus(NtStatus status, std::span<const uint8_t> payload) override {
    std::lock_guard guard(mutex);
    // `events` puts status and media calls in one ordered log, so a test can check that media
    // disconnect comes before the radio indication.
    events.push_back("status " + std::to_string(status));
    indications.push_back({status, Bytes(payload.begin(), payload.end())});
    cv.notify_all();
  }
  void indicateMedia(bool connected) override {
    std::lock_guard guard(mutex);
    events.push_back(connected ? "media connect" : "media disconnect");
  }
  void queryComplete(std::span<uint8_t> buffer, NtStatus status, uint32_t written,
                     uint32_t needed) override {
    std::lock_guard guard(mutex);
    completions.push_back({buffer.data(), status, written, needed});
    cv.notify_all();
  }
  void setMacAddress(std::span<const uint8_t, 6> m) override {
    std::lock_guard guard(mutex);
    std::copy(m.begin(), m.end(), mac.begin());
  }
  std::array<uint8_t, 6> macAddress() override {
    std::lock_guard guard(mutex);
    return mac;
  }
  // Fixed values, so answers built from them can be compared.
  oid::Statistics statistics() override { return {1, 2, 3, 4}; }
  uint32_t magicCode() override { return 0x1234720F; }

  std::vector<NtStatus> statuses() {
    std::lock_guard guard(mutex);
    std::vector<NtStatus> out;
    for (const Indication& i : indications) out.push_back(i.status);
    return out;
  }
  size_t count(NtStatus status) {
    auto all = statuses();
    return std::count(all.begin(), all.end(), status);
  }
  // The last indication of `status`.
  std::optional<Bytes> last(NtStatus status) {
    std::lock_guard guard(mutex);
    // Searches from the newest indication, so a repeated status reports its latest payload.
    for (auto it = indications.rbegin(); it != indications.rend(); ++it) {
      if (it->status == status) return it->payload;
    }
    return std::nullopt;
  }
  // Waits (in real time, generously bounded) until `done()` holds; `done()` runs under the
  // mutex and is looked at again on every notification and at least every millisecond.
  template <typename F>
  bool waitFor(F done) {
    // 20000 one-millisecond waits bound the wait at about twenty seconds. The predicate is checked
    // on every wake-up as well, so a notification ends the wait at once.
    std::unique_lock lock(mutex);
    for (int i = 0; i < 20000; ++i) {
      if (cv.wait_for(lock, std::chrono::milliseconds(1), done)) return true;
    }
    return false;
  }

  std::mutex mutex;
  std::condition_variable cv;
  std::atomic<bool> init_complete{true};
  NtStatus send_status = drivers::STATUS_SUCCESS;
  std::vector<Bytes> sent;
  std::vector<Indication> indications;
  std::vector<std::string> events;
  std::vector<Completion> completions;
  std::array<uint8_t, 6> mac{};
};

class WimaxTest : public ::testing::Test {
 protected:
  // Made in the constructor, after the env and seams it refers to; the destructor resets it first
  // so its worker and timer end before those members are destroyed.
  WimaxTest() { adapter = std::make_unique<WimaxAdapter>(env, seams, seams); }
  ~WimaxTest() override { adapter.reset(); }

  NtStatus query(uint32_t oid_number, std::span<uint8_t> buffer) {
    return WimaxQueryInformation(adapter.get(), oid_number, buffer, &written, &needed);
  }
  NtStatus set(uint32_t oid_number, const Bytes& buffer) {
    return WimaxSetInformation(adapter.get(), oid_number, buffer, &read, &needed);
  }
  void event(const Bytes& m) {
    // Reads the type and the length field from the big-endian head and calls the event handler
    // directly, bypassing the event queue and the worker.
    ProcessCmdEvt(adapter.get(), uint16_t(m[0] << 8 | m[1]), uint16_t(m[2] << 8 | m[3]), m);
  }
  size_t hciCount() { return HCI_QueueCount(adapter->hci_queue); }
  size_t evtCount() {
    // Takes the queue's own lock because the worker thread may be popping from it at the same
    // time.
    std::lock_guard guard(adapter->usbevt_queue.lock);
    return adapter->usbevt_queue.entries.size();
  }

  platform::SimulatedClock clock;
  drivers::FaultInjector faults;
  drivers::Allocator allocator{faults};
  drivers::WorkQueue work{faults};
  drivers::TimerQueue timers{clock};
  drivers::DriverLog log{"wmxtest", [](std::string_view) {}};
  DriverEnv env{faults, allocator, work, timers, log, clock};
  FakeSeams seams;
  std::unique_ptr<WimaxAdapter> adapter;
  uint32_t written = 0, needed = 0, read = 0;
};

// ----- Control channel ------------------------------------------------------------------------

TEST_F(WimaxTest, VendorMessagesGoToTheServiceAndEventsToTheWorker) {
  // The worker must be running; without it events are dropped (see below).
  ASSERT_EQ(StartWimax(adapter.get()), drivers::STATUS_SUCCESS);
  // A vendor message goes to the service's queue and raises exactly one kStatusHciPending.
  RcvHCIPacket(adapter.get(), sized(0x8311, 12));
  EXPECT_EQ(hciCount(), 1u);
  EXPECT_EQ(seams.count(kStatusHciPending), 1u);

  // 0x8112 is the driver's own: it waits for the worker (whose clock does not move here) and
  // announces nothing.
  RcvHCIPacket(adapter.get(), message(0x8112, {1}));
  EXPECT_EQ(evtCount(), 1u);
  EXPECT_EQ(hciCount(), 1u);
  EXPECT_EQ(seams.count(kStatusHciPending), 1u);
  // Stopping the worker discards the event it never got to handle.
  StopWimax(adapter.get());
  EXPECT_EQ(evtCount(), 0u);

  // Without a worker thread, events are dropped; short messages are dropped whatever they are.
  RcvHCIPacket(adapter.get(), message(0x8112, {1}));
  // Three bytes are fewer than a head, so the message is dropped.
  RcvHCIPacket(adapter.get(), Bytes{0x83, 0x11, 0x00});
  EXPECT_EQ(evtCount(), 0u);
  // The vendor message from the start is still queued, since no query has drained it.
  EXPECT_EQ(hciCount(), 1u);
}

TEST_F(WimaxTest, MessagesBeforeInitializationWaitForTheFirstQuery) {
  // Before the host has finished initializing, the message is queued but not announced; a query
  // still returns it.
  seams.init_complete = false;
  RcvHCIPacket(adapter.get(), sized(0x811A, 10));
  EXPECT_EQ(seams.count(kStatusHciPending), 0u);
  uint8_t buffer[64];
  EXPECT_EQ(query(oid::OID_WIMAX_IHV_EXTENSION, buffer), oid::NDIS_STATUS_SUCCESS);
  // All 10 bytes of the one message, head included.
  EXPECT_EQ(written, 10u);
  EXPECT_EQ(buffer[0], 0x81);
}

TEST_F(WimaxTest, QueryPacksWholeMessagesWhileTheBufferIsNotFull) {
  struct Case {
    size_t buffer;
    uint32_t written;
    size_t left;
  };
  // The queue holds messages of 100, 200 and 300 bytes. A message is copied only while the total
  // stays below the buffer size. With 600 bytes: 100 + 200 = 300 is copied, and adding 300 would
  // fill the buffer exactly, so one message is left. With 601 bytes: all 600 are copied, and none
  // is left.
  for (const Case c : {Case{600, 300, 1}, Case{601, 600, 0}}) {
    SCOPED_TRACE(c.buffer);
    HCI_QueueRemoveAll(adapter->hci_queue);
    for (size_t size : {100, 200, 300}) RcvHCIPacket(adapter.get(), sized(0x830B, size));
    const size_t before = seams.count(kStatusHciPending);
    Bytes buffer(c.buffer);
    EXPECT_EQ(query(oid::OID_WIMAX_IHV_EXTENSION, buffer), oid::NDIS_STATUS_SUCCESS);
    EXPECT_EQ(written, c.written);
    // `needed` is the fixed kIhvQueryNeeded whether or not anything is left.
    EXPECT_EQ(needed, kIhvQueryNeeded);
    EXPECT_EQ(hciCount(), c.left);
    // Back to back: the second message starts right after the first.
    EXPECT_EQ(Bytes(buffer.begin() + 100, buffer.begin() + 104), (Bytes{0x83, 0x0B, 0, 196}));
    // Messages left behind are announced again with one more kStatusHciPending.
    EXPECT_EQ(seams.count(kStatusHciPending) - before, c.left ? 1u : 0u);
  }
}

TEST_F(WimaxTest, QueryOfAnEmptyQueueCopiesNothing) {
  uint8_t buffer[16];
  // An empty queue is NOT_COPIED with nothing written. A zero-length buffer is refused even when a
  // message is waiting.
  EXPECT_EQ(query(oid::OID_WIMAX_IHV_EXTENSION, buffer), oid::NDIS_STATUS_NOT_COPIED);
  EXPECT_EQ(written, 0u);
  RcvHCIPacket(adapter.get(), sized(0x830B, 8));
  EXPECT_EQ(query(oid::OID_WIMAX_IHV_EXTENSION, {}), oid::NDIS_STATUS_INVALID_LENGTH);
  EXPECT_EQ(needed, kIhvQueryNeeded);
}

TEST_F(WimaxTest, ClearCommandsStayInTheDriver) {
  RcvHCIPacket(adapter.get(), sized(0x830B, 8));
  // Message 0x0315 with value 0 empties the service's queue.
  EXPECT_EQ(set(oid::OID_WIMAX_IHV_EXTENSION, {0x03, 0x15, 0x00, 0x01, 0x00}),
            oid::NDIS_STATUS_SUCCESS);
  EXPECT_EQ(hciCount(), 0u);

  // 5 is the value length after the 4-byte head.
  Resp_Set_Scan(adapter.get(), message(0x810F, item(0xD2, {0, 0, 1})), 5);
  ASSERT_TRUE(CopyVisibleNetworkList(adapter.get()));
  // The same message with value 1 drops the visible-network list.
  EXPECT_EQ(set(oid::OID_WIMAX_IHV_EXTENSION, {0x03, 0x15, 0x00, 0x01, 0x01}),
            oid::NDIS_STATUS_SUCCESS);
  EXPECT_FALSE(CopyVisibleNetworkList(adapter.get()));
  // Neither clear command reaches the modem.
  EXPECT_TRUE(seams.sent.empty());
}

TEST_F(WimaxTest, SetSendsTheMessageOrRefusesIt) {
  // Only the message's own bytes go out, whatever follows it in the buffer.
  EXPECT_EQ(set(oid::OID_WIMAX_IHV_EXTENSION, {0x03, 0x0C, 0x00, 0x02, 'h', 'i', 0, 0}),
            oid::NDIS_STATUS_SUCCESS);
  ASSERT_EQ(seams.sent.size(), 1u);
  EXPECT_EQ(seams.sent[0], (Bytes{0x03, 0x0C, 0x00, 0x02, 'h', 'i'}));

  // A head stating more than the buffer holds is never read past the buffer.
  EXPECT_EQ(set(oid::OID_WIMAX_IHV_EXTENSION, {0x03, 0x0C, 0x00, 0x05, 'h', 'i'}),
            oid::NDIS_STATUS_INVALID_LENGTH);
  // needed = 4 head bytes + 5 stated value bytes = 9.
  EXPECT_EQ(needed, 9u);
  EXPECT_EQ(set(oid::OID_WIMAX_IHV_EXTENSION, {0x03, 0x0C}), oid::NDIS_STATUS_INVALID_LENGTH);
  // Two bytes are short of a head (INVALID_LENGTH), while an empty buffer is INVALID_DATA.
  EXPECT_EQ(set(oid::OID_WIMAX_IHV_EXTENSION, {}), oid::NDIS_STATUS_INVALID_DATA);
  EXPECT_EQ(seams.sent.size(), 1u);

  // A message the transport refuses is a failed set.
  seams.send_status = drivers::STATUS_DEVICE_NOT_CONNECTED;
  // The transport's refusal surfaces as NDIS_STATUS_FAILURE.
  EXPECT_EQ(set(oid::OID_WIMAX_IHV_EXTENSION, {0x03, 0x0C, 0x00, 0x00}), oid::NDIS_STATUS_FAILURE);
}

TEST_F(WimaxTest, WorkerHandlesOneEventPerPollInArrivalOrder) {
  // Counted before the worker starts; while the worker waits for its next poll it adds exactly one
  // waiter.
  const int base_waiters = clock.waiterCount();
  ASSERT_EQ(StartWimax(adapter.get()), drivers::STATUS_SUCCESS);
  // Each 0x8117 event carries its index, and the indication it produces starts with that index as
  // a u32.
  for (uint8_t i = 0; i < 20; ++i) RcvHCIPacket(adapter.get(), message(0x8117, {i}));
  for (uint64_t i = 0; i < 20; ++i) {
    // Move time only once the worker waits again, so each poll handles exactly one event.
    ASSERT_TRUE(seams.waitFor(
        [&] { return adapter->events_processed == i && clock.waiterCount() == base_waiters + 1; }));
    // Advancing one poll interval wakes the worker once.
    clock.advance(kUsbEvtPollInterval);
    ASSERT_TRUE(seams.waitFor([&] { return adapter->events_processed == i + 1; }));
  }
  std::vector<uint32_t> order;
  // Arrival order is proved if the indications read 0..19 in order.
  for (const Indication& ind : seams.indications) order.push_back(oid::getU32(ind.payload, 0));
  std::vector<uint32_t> expected(20);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(order, expected);
}

// ----- Requests to the modem ------------------------------------------------------------------

Bytes scanSet(uint32_t flag, uint8_t new_scan, const Bytes& home, std::string_view name) {
  // Request layout as the test builds it: u32 flag at 0, new-scan byte at 4, home NSP id from 5,
  // name from 136. A 128-byte name fills its field with no terminator.
  Bytes b(oid::kScanRequestSize);
  oid::putU32(b, 0, flag);
  b[4] = new_scan;
  std::copy(home.begin(), home.end(), b.begin() + 5);
  std::copy(name.begin(), name.end(), b.begin() + 136);
  return b;
}

Bytes connectSet(const Bytes& home, std::optional<std::string_view> name, const Bytes& nsp) {
  // Home NSP id at 0, name at 131, NSP id at 259. Without a name, the name field stays all zero.
  Bytes b(oid::kConnectSetLength);
  std::copy(home.begin(), home.end(), b.begin());
  if (name) std::copy(name->begin(), name->end(), b.begin() + 131);
  std::copy(nsp.begin(), nsp.end(), b.begin() + 259);
  return b;
}

// Little-endian u32s followed by raw tail bytes.
Bytes u32s(std::initializer_list<uint32_t> values, const Bytes& tail = {}) {
  Bytes b;
  for (uint32_t v : values) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
  }
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

TEST_F(WimaxTest, SetsBecomeExactModemMessages) {
  // Both names fill their whole field, so neither has a terminating zero.
  Bytes unterminated = scanSet(0, 1, {0, 0, 1}, std::string(128, 'x'));
  Bytes connect_unterminated = connectSet({0, 0, 1}, std::string(128, 'x'), {0, 0, 2});
  struct Case {
    const char* name;
    uint32_t oid;
    Bytes input;
    NtStatus status;
    Bytes sent;  // empty: nothing sent
  };
  // Scan: flag 0 sends home id D2 and name D4 after value byte 2, flag 1 sends byte 1, flag 2
  // sends byte 0, flag 3 is refused. Connect: the name item keeps its zero ("ab" becomes D4 03 'a'
  // 'b' 0), and with home id zero the name item is left out. Key: a length of 3 sends item 02 with
  // 3 bytes; 0, too long for the buffer, and 256 (beyond one length byte) are refused. EAP: a
  // length over 1596 is refused. Radio: 0 sends 0x0006, 1 sends 0x0004.
  const Case cases[] = {
      {"scan one subscription",
       oid::OID_WIMAX_SCAN,
       scanSet(0, 1, {0, 0, 1}, "home"),
       oid::NDIS_STATUS_SUCCESS,
       {0x01, 0x0D, 0x00, 0x0C, 0x02, 0xD2, 0x03, 0, 0, 1, 0xD4, 0x04, 'h', 'o', 'm', 'e'}},
      {"scan without profile",
       oid::OID_WIMAX_SCAN,
       scanSet(1, 1, {}, ""),
       oid::NDIS_STATUS_SUCCESS,
       {0x01, 0x0D, 0x00, 0x01, 0x01}},
      {"wide scan",
       oid::OID_WIMAX_SCAN,
       scanSet(2, 1, {}, ""),
       oid::NDIS_STATUS_SUCCESS,
       {0x01, 0x0D, 0x00, 0x01, 0x00}},
      {"scan flag 3",
       oid::OID_WIMAX_SCAN,
       scanSet(3, 1, {}, ""),
       oid::STATUS_INVALID_DEVICE_REQUEST,
       {}},
      {"scan name without end",
       oid::OID_WIMAX_SCAN,
       unterminated,
       oid::NDIS_STATUS_INVALID_LENGTH,
       {}},
      {"scan short", oid::OID_WIMAX_SCAN, Bytes(263), oid::NDIS_STATUS_INVALID_LENGTH, {}},
      {"connect",
       oid::OID_WIMAX_CONNECT,
       connectSet({0, 0, 1}, "ab", {0, 0, 2}),
       oid::NDIS_STATUS_SUCCESS,
       {0x01, 0x10, 0x00, 0x0F, 0xD2, 0x03, 0, 0, 1, 0xD4, 0x03, 'a', 'b', 0, 0xD6, 0x03, 0, 0, 2}},
      {"connect empty name",
       oid::OID_WIMAX_CONNECT,
       connectSet({0, 0, 1}, "", {0, 0, 2}),
       oid::NDIS_STATUS_SUCCESS,
       {0x01, 0x10, 0x00, 0x0D, 0xD2, 0x03, 0, 0, 1, 0xD4, 0x01, 0, 0xD6, 0x03, 0, 0, 2}},
      {"connect without subscription",
       oid::OID_WIMAX_CONNECT,
       connectSet({0, 0, 0}, std::nullopt, {0, 0, 2}),
       oid::NDIS_STATUS_SUCCESS,
       {0x01, 0x10, 0x00, 0x0A, 0xD2, 0x03, 0, 0, 0, 0xD6, 0x03, 0, 0, 2}},
      {"connect name without end",
       oid::OID_WIMAX_CONNECT,
       connect_unterminated,
       oid::NDIS_STATUS_INVALID_LENGTH,
       {}},
      {"connect short", oid::OID_WIMAX_CONNECT, Bytes(398), oid::NDIS_STATUS_INVALID_LENGTH, {}},
      {"key",
       oid::OID_WIMAX_AUTHENTICATION_COMPLETE,
       u32s({0, 3}, {7, 8, 9, 0}),
       oid::NDIS_STATUS_SUCCESS,
       {0x00, 0x01, 0x00, 0x05, 0x02, 0x03, 7, 8, 9}},
      {"key zero length",
       oid::OID_WIMAX_AUTHENTICATION_COMPLETE,
       u32s({0, 0}, {0}),
       oid::NDIS_STATUS_INVALID_LENGTH,
       {}},
      {"key beyond buffer",
       oid::OID_WIMAX_AUTHENTICATION_COMPLETE,
       u32s({0, 9}, {1, 2, 3}),
       oid::NDIS_STATUS_INVALID_LENGTH,
       {}},
      {"key beyond its length byte",
       oid::OID_WIMAX_AUTHENTICATION_COMPLETE,
       u32s({0, 256}, Bytes(257, 1)),
       oid::NDIS_STATUS_INVALID_LENGTH,
       {}},
      {"cs set",
       oid::OID_WIMAX_OS_SUPPORTED_CS_SET,
       u32s({0x0102}),
       oid::NDIS_STATUS_SUCCESS,
       {0x00, 0x01, 0x00, 0x04, 0xA6, 0x02, 0x01, 0x02}},
      {"eap packet",
       oid::OID_WIMAX_SEND_SECURITY_PACKET,
       u32s({2}, {0xAA, 0xBB, 0}),
       oid::NDIS_STATUS_SUCCESS,
       {0x02, 0x00, 0x00, 0x02, 0xAA, 0xBB}},
      {"eap beyond buffer",
       oid::OID_WIMAX_SEND_SECURITY_PACKET,
       u32s({5}, {1, 2}),
       oid::NDIS_STATUS_INVALID_LENGTH,
       {}},
      {"eap beyond one message",
       oid::OID_WIMAX_SEND_SECURITY_PACKET,
       u32s({1597}, Bytes(1598, 1)),
       oid::NDIS_STATUS_INVALID_LENGTH,
       {}},
      {"eap zero length",
       oid::OID_WIMAX_SEND_SECURITY_PACKET,
       u32s({0}, {0}),
       oid::NDIS_STATUS_INVALID_LENGTH,
       {}},
      {"radio on",
       oid::OID_WIMAX_RADIO_STATE,
       u32s({0}),
       oid::NDIS_STATUS_SUCCESS,
       {0x00, 0x06, 0x00, 0x00}},
      {"radio off",
       oid::OID_WIMAX_RADIO_STATE,
       u32s({1}),
       oid::NDIS_STATUS_SUCCESS,
       {0x00, 0x04, 0x00, 0x00}},
      {"radio 2", oid::OID_WIMAX_RADIO_STATE, u32s({2}), oid::STATUS_INVALID_DEVICE_REQUEST, {}},
      {"disconnect",
       oid::OID_WIMAX_DISCONNECT,
       {},
       oid::NDIS_STATUS_SUCCESS,
       {0x01, 0x02, 0x00, 0x00}},
      {"reset", oid::OID_WIMAX_RESET, {}, oid::NDIS_STATUS_SUCCESS, {0x00, 0x07, 0x00, 0x00}},
      {"subscription set", oid::OID_WIMAX_SUBSCRIPTION, Bytes(259), oid::NDIS_STATUS_SUCCESS, {}},
      {"unused 0x1101010B", 0x1101010B, {}, oid::NDIS_STATUS_NOT_SUPPORTED, {}},
      {"query-only OID",
       oid::OID_WIMAX_QUERY_DEVICE_INFORMATION,
       {},
       oid::NDIS_STATUS_INVALID_OID,
       {}},
  };
  // Each case starts with an empty send log; the OID must return its status and send exactly the
  // listed message, or nothing at all.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seams.sent.clear();
    EXPECT_EQ(set(c.oid, c.input), c.status);
    if (c.sent.empty()) {
      EXPECT_TRUE(seams.sent.empty());
    } else {
      ASSERT_EQ(seams.sent.size(), 1u);
      EXPECT_EQ(seams.sent[0], c.sent);
    }
  }
}

TEST_F(WimaxTest, ScanForThePreviousResultSendsNothing) {
  // New-scan byte 0 asks for the previous result: it is refused while no list is held and succeeds
  // once one is, with nothing sent to the modem.
  EXPECT_EQ(set(oid::OID_WIMAX_SCAN, scanSet(2, 0, {}, "")), oid::STATUS_INVALID_DEVICE_REQUEST);
  Resp_Set_Scan(adapter.get(), message(0x810F, item(0xD2, {0, 0, 1})), 5);
  EXPECT_EQ(set(oid::OID_WIMAX_SCAN, scanSet(2, 0, {}, "")), oid::NDIS_STATUS_SUCCESS);
  EXPECT_TRUE(seams.sent.empty());
}

// ----- Pending requests and answers -----------------------------------------------------------

Bytes nsp(const Bytes& id, std::string_view name) {
  // An NSP as the modem lists it: id item D6, then name item D3.
  return cat({item(0xD6, id), item(0xD3, text(name))});
}

Bytes subscription(const Bytes& home, std::string_view name, std::string_view d4,
                   const Bytes& nsps) {
  // Subscription items in order: home id D2, name D3, D4 text, D5 value, then its NSPs.
  return cat({item(0xD2, home), item(0xD3, text(name)), item(0xD4, text(d4)),
              item(0xD5, {0x00, 0x05}), nsps});
}

Bytes infoResult(const Bytes& items) { return message(0x8003, items); }

class PendingTest : public WimaxTest {
 protected:
  void answer(const Bytes& items) {
    const Bytes m = infoResult(items);
    // The length passed is the value length, as the event path takes it from the head.
    Parse_Information_Result(adapter.get(), m, uint16_t(m.size() - 4));
  }
  std::optional<Completion> completionOf(const Bytes& buffer) {
    std::lock_guard guard(seams.mutex);
    // The host recognizes a completed request by its buffer, so the lookup does too.
    for (const Completion& c : seams.completions) {
      if (c.buffer == buffer.data()) return c;
    }
    return std::nullopt;
  }
  Bytes twoSubscriptions() {
    // Wrapped in one D1 item, as the modem sends a subscription list.
    return item(0xD1, cat({subscription({0, 0, 1}, "Home one", "one", nsp({0, 0, 0x11}, "N1")),
                           subscription({0, 0, 2}, "Home two", "two", nsp({0, 0, 0x22}, "N2"))}));
  }
};

TEST_F(PendingTest, DeviceInformationAssembledFromTwoResults) {
  // Pre-filled with 0xEE, so bytes the answer does not write stay recognizable.
  Bytes buffer(8188, 0xEE);
  ASSERT_EQ(query(oid::OID_WIMAX_QUERY_DEVICE_INFORMATION, buffer), oid::NDIS_STATUS_PENDING);
  ASSERT_EQ(seams.sent.size(), 1u);
  // The request names the nine item types of kDeviceInformationItems.
  EXPECT_EQ(seams.sent[0],
            (Bytes{0x00, 0x02, 0x00, 0x09, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xD1}));
  // Item 0x00 carries the MAC address. A1..A5 fill only part of the collection table, so the query
  // stays pending.
  answer(cat({item(0x00, {1, 2, 3, 4, 5, 6}), item(0xA1, {4}), item(0xA2, {8}), item(0xA3, {1}),
              item(0xA4, {9}), item(0xA5, {2})}));
  EXPECT_FALSE(completionOf(buffer));
  // A6..A8 and D1 complete the table, and this answer ends the query.
  answer(cat({item(0xA6, {0x01, 0x02}), item(0xA7, text("seven")), item(0xA8, text("eight")),
              twoSubscriptions()}));
  const auto done = completionOf(buffer);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, oid::NDIS_STATUS_SUCCESS);
  // The answer grows by 273 bytes per subscription and 131 per NSP; here 815 + 546 + 262 = 1623.
  EXPECT_EQ(done->written, 815u + 2 * 273 + 2 * 131);
  EXPECT_EQ(oid::getU32(buffer, 0), 2u);
  EXPECT_EQ(oid::getU32(buffer, 4), 4u);
  EXPECT_EQ(oid::getU16(buffer, 18), 0x0102);
  // The MAC address from item 0x00 lands at bytes 24..29.
  EXPECT_EQ(Bytes(buffer.begin() + 24, buffer.begin() + 30), (Bytes{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(buffer[30], 's');
  // Each subscription record's NSP count and offset, from the start of the answer.
  EXPECT_EQ(oid::getU32(buffer, 542 + 265), 1u);
  // Subscription records start at 542; two of 273 bytes end at 542 + 546, where the first NSP
  // record begins, and the second subscription's NSPs start one 131-byte record later.
  EXPECT_EQ(oid::getU32(buffer, 542 + 269), 542u + 546);
  EXPECT_EQ(oid::getU32(buffer, 542 + 273 + 269), 542u + 546 + 131);
  EXPECT_EQ(buffer[542 + 546 + 2], 0x11);
  auto info = oid::decodeDeviceInformation(std::span(buffer).first(done->written));
  ASSERT_TRUE(info);
  EXPECT_EQ(oid::fieldText(info->subscriptions[1].nsps[0].name), "N2");
  // Each result was copied to the service as well.
  EXPECT_EQ(hciCount(), 2u);
}

// Only a MAC address of exactly six bytes becomes the adapter's; a shorter or longer value
// leaves the one it has.
TEST_F(PendingTest, OnlyASixByteMacAddressIsTaken) {
  // Starting from the first row's address, the 2-byte, 7-byte and empty values are ignored; only
  // the last row's six bytes replace it.
  const struct {
    Bytes value;
    std::array<uint8_t, 6> after;
  } rows[] = {
      {{0x02, 0, 0, 0, 0, 0x01}, {0x02, 0, 0, 0, 0, 0x01}},
      {{0x02, 0xAA}, {0x02, 0, 0, 0, 0, 0x01}},
      {{0x06, 1, 2, 3, 4, 5, 6}, {0x02, 0, 0, 0, 0, 0x01}},
      {{}, {0x02, 0, 0, 0, 0, 0x01}},
      {{0x02, 0, 0, 0, 0, 0x02}, {0x02, 0, 0, 0, 0, 0x02}},
  };
  for (const auto& row : rows) {
    answer(item(0x00, row.value));
    EXPECT_EQ(seams.macAddress(), row.after) << row.value.size() << " bytes";
  }
}

TEST_F(PendingTest, UnansweredRequestFailsAfterTenSeconds) {
  Bytes buffer(1024);
  ASSERT_EQ(query(oid::OID_WIMAX_QUERY_DEVICE_INFORMATION, buffer), oid::NDIS_STATUS_PENDING);
  // No A8 item, so the collection never completes and only the time-out can end the query.
  answer(cat({item(0xA1, {4}), item(0xA2, {8}), item(0xA3, {1}), item(0xA4, {9}), item(0xA5, {2}),
              item(0xA6, {0, 1}), item(0xA7, {1}), item(0xD1, {})}));
  // The deadline is the full kOidPendingTimeout: at 9999 ms nothing happens, and at 10000 ms the
  // query fails.
  clock.advance(milliseconds(9999));
  EXPECT_FALSE(completionOf(buffer));
  clock.advance(milliseconds(1));
  // The timer routine runs on its own thread, so the test waits for its completion.
  ASSERT_TRUE(seams.waitFor([&] { return seams.completions.size() == 1; }));
  EXPECT_EQ(completionOf(buffer)->status, oid::NDIS_STATUS_FAILURE);
}

TEST_F(PendingTest, AnswerCompletesOnlyItsOwnRequestAndTheOthersStillTimeOut) {
  // Device information is pending from t=0 (deadline 10000); the radio query from t=4000 (deadline
  // 14000).
  Bytes info(1024), radio(4);
  ASSERT_EQ(query(oid::OID_WIMAX_QUERY_DEVICE_INFORMATION, info), oid::NDIS_STATUS_PENDING);
  clock.advance(milliseconds(4000));
  ASSERT_EQ(query(oid::OID_WIMAX_RADIO_STATE, radio), oid::NDIS_STATUS_PENDING);
  // The radio answer leaves the older device-information request alone ...
  answer(item(0xAB, {1}));
  ASSERT_TRUE(completionOf(radio));
  EXPECT_EQ(oid::getU32(radio, 0), 1u);
  EXPECT_FALSE(completionOf(info));
  // ... which still ends at its own time-out, because the timer was armed again for it.
  clock.advance(milliseconds(6000));
  ASSERT_TRUE(seams.waitFor([&] { return seams.completions.size() == 2; }));
  EXPECT_EQ(completionOf(info)->status, oid::NDIS_STATUS_FAILURE);
}

TEST_F(PendingTest, UnsolicitedListIndicatesOneUpdate) {
  // A D1 list with no request waiting raises one update indication; a later result without D1
  // raises none and keeps both subscriptions.
  answer(twoSubscriptions());
  EXPECT_EQ(seams.count(oid::NDIS_STATUS_WIMAX_SUBSCRIPTION_UPDATE_INDICATION), 1u);
  answer(item(0xA1, {1}));
  EXPECT_EQ(seams.count(oid::NDIS_STATUS_WIMAX_SUBSCRIPTION_UPDATE_INDICATION), 1u);
  EXPECT_EQ(adapter->subscriptions.size(), 2u);
}

TEST_F(PendingTest, SubscriptionQueriesAnswerTheListOrTheSelectedOne) {
  // Three subscriptions with 1, 2 and 0 NSPs: three NSP records in all.
  const Bytes three =
      item(0xD1, cat({subscription({0, 0, 1}, "A", "a", nsp({0, 0, 0x11}, "N1")),
                      subscription({0, 0, 2}, "B", "b",
                                   cat({nsp({0, 0, 0x21}, "N21"), nsp({0, 0, 0x22}, "N22")})),
                      subscription({0, 0, 3}, "C", "c", {})}));
  Bytes list(8188);
  ASSERT_EQ(query(oid::OID_WIMAX_ENUMERATE_SUBSCRIPTION, list), oid::NDIS_STATUS_PENDING);
  answer(three);
  const auto done = completionOf(list);
  ASSERT_TRUE(done);
  // 4 + 3 × 273 + 3 × 131 = 1216 bytes.
  EXPECT_EQ(done->written, 4u + 3 * 273 + 3 * 131);  // the count is part of the answer
  auto decoded = oid::decodeSubscriptionList(std::span(list).first(done->written));
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->size(), 3u);

  // Selects the second subscription; the next OID_WIMAX_SUBSCRIPTION query answers only that one.
  const auto selector = oid::subscriptionSelector((*decoded)[1]);
  EXPECT_EQ(set(oid::OID_WIMAX_SUBSCRIPTION, Bytes(selector.begin(), selector.end())),
            oid::NDIS_STATUS_SUCCESS);
  Bytes one(8188);
  ASSERT_EQ(query(oid::OID_WIMAX_SUBSCRIPTION, one), oid::NDIS_STATUS_PENDING);
  answer(three);
  ASSERT_TRUE(completionOf(one));
  // One record plus its two NSPs: 273 + 262 = 535.
  EXPECT_EQ(completionOf(one)->written, 273u + 2 * 131);
  EXPECT_EQ(one[2], 2);                    // home NSP id of the second subscription
  EXPECT_EQ(oid::getU32(one, 265), 2u);    // its two NSPs
  EXPECT_EQ(oid::getU32(one, 269), 273u);  // right after the record
  // Answers to pending queries raise no update indication.
  EXPECT_EQ(seams.count(oid::NDIS_STATUS_WIMAX_SUBSCRIPTION_UPDATE_INDICATION), 0u);

  // An answer longer than the caller's buffer asks for more room.
  Bytes small(300);
  // A 300-byte buffer is smaller than the 1216-byte list.
  ASSERT_EQ(query(oid::OID_WIMAX_ENUMERATE_SUBSCRIPTION, small), oid::NDIS_STATUS_PENDING);
  answer(three);
  EXPECT_EQ(completionOf(small)->status, oid::NDIS_STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(completionOf(small)->needed, 4u + 3 * 273 + 3 * 131);
}

TEST_F(PendingTest, SubscriptionListBoundsNamesAndStopsAtDamage) {
  // A 200-byte name is cut to end inside its field; the list after a truncated item is not
  // taken as received.
  answer(item(0xD1, subscription({0, 0, 1}, std::string(200, 'n'), "t", {})));
  ASSERT_EQ(adapter->subscriptions.size(), 1u);
  EXPECT_EQ(oid::fieldText(adapter->subscriptions[0].home_nsp_name), std::string(127, 'n'));
  const size_t updates = seams.count(oid::NDIS_STATUS_WIMAX_SUBSCRIPTION_UPDATE_INDICATION);
  Bytes broken = item(0xD1, subscription({0, 0, 1}, "A", "a", {}));
  // The D1 item's length byte is then patched to include the cut-off D6, so the damage lies inside
  // the list.
  broken.push_back(0xD6);  // an item cut after its type byte
  broken[1] = uint8_t(broken.size() - 2);
  answer(broken);
  EXPECT_EQ(seams.count(oid::NDIS_STATUS_WIMAX_SUBSCRIPTION_UPDATE_INDICATION), updates);
}

TEST_F(PendingTest, OsSupportedCsSetIsAnsweredFromTheModemsItem) {
  // Item A6's two bytes 00 03 are answered as the u32 3.
  Bytes buffer(4);
  ASSERT_EQ(query(oid::OID_WIMAX_OS_SUPPORTED_CS_SET, buffer), oid::NDIS_STATUS_PENDING);
  answer(item(0xA6, {0x00, 0x03}));
  ASSERT_TRUE(completionOf(buffer));
  EXPECT_EQ(oid::getU32(buffer, 0), 3u);
}

TEST_F(PendingTest, CompletedExactlyOnceWhenAnswerTimerAndHaltRace) {
  // In each round one pending radio query faces three racers at once: an answer, the time-out, and
  // a halt that fails every pending query. Whichever wins, the buffer must be completed exactly
  // once.
  constexpr int kRounds = 150;
  std::vector<Bytes> buffers(kRounds, Bytes(4));
  for (int round = 0; round < kRounds; ++round) {
    ASSERT_EQ(query(oid::OID_WIMAX_RADIO_STATE, buffers[round]), oid::NDIS_STATUS_PENDING);
    // Three parties, one for each racer; the main thread only joins them.
    std::barrier start(3);
    std::thread answerer([&] {
      start.arrive_and_wait();
      answer(item(0xAB, {0}));
    });
    std::thread timer([&] {
      start.arrive_and_wait();
      clock.advance(kOidPendingTimeout);
    });
    std::thread halt([&] {
      start.arrive_and_wait();
      Oid_QueueRemoveAll(adapter.get());
    });
    answerer.join();
    timer.join();
    halt.join();
    // Waits for this round's one completion, which may come from the timer thread.
    ASSERT_TRUE(seams.waitFor([&] { return seams.completions.size() == size_t(round + 1); }));
  }
  // Completions recorded after this point would still be counted below.
  adapter.reset();  // waits for a timer routine still running
  std::map<uint8_t*, int> per_buffer;
  for (const Completion& c : seams.completions) ++per_buffer[c.buffer];
  // One entry per round's buffer, each with a count of one: no buffer was missed or completed
  // twice.
  ASSERT_EQ(per_buffer.size(), size_t(kRounds));
  for (const auto& [buffer, count] : per_buffer) EXPECT_EQ(count, 1);
}

// ----- Events ---------------------------------------------------------------------------------

Bytes scanResultOneSubscription() {
  // One subscription; NSP 0x11 "N1" with CINR item 0x61, item 0x60 and two base stations (0x01);
  // NSP 0x12 "N2" with one base station.
  return message(
      0x810F,
      cat({item(0xD2, {0, 0, 1}), item(0xD6, {0, 0, 0x11}), item(0xD3, text("N1")), item(0x61, {5}),
           item(0x60, {0xB0}), item(0x01, {1, 2, 3, 4, 5, 6}), item(0x01, {1, 2, 3, 4, 5, 7}),
           item(0xD6, {0, 0, 0x12}), item(0xD3, text("N2")), item(0x01, {9, 9, 9, 9, 9, 9})}));
}

TEST_F(WimaxTest, ScanResultBuildsTheVisibleNetworkList) {
  event(scanResultOneSubscription());
  const auto list = CopyVisibleNetworkList(adapter.get());
  ASSERT_TRUE(list);
  // The subscription record at 4 points to NSPs at 271. Two 147-byte NSP records end at 565, where
  // N1's two base stations begin. N2's one base station begins at 601, and the list ends at 619,
  // so a base-station record is 18 bytes.
  EXPECT_EQ(list->size(), 619u);
  EXPECT_EQ(oid::getU32(*list, 4 + 263), 271u);
  EXPECT_EQ(oid::getU32(*list, 271 + 143), 565u);
  EXPECT_EQ(oid::getU32(*list, 271 + 147 + 143), 601u);
  EXPECT_EQ((*list)[271 + 131], 5);  // CINR of the first NSP

  Bytes buffer(618);
  // A buffer one byte short is refused, with `needed` set to the list's size.
  EXPECT_EQ(query(oid::OID_WIMAX_ENUMERATE_VISIBLE_NETWORK_LIST, buffer),
            drivers::STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(needed, 619u);
  buffer.resize(619);
  EXPECT_EQ(query(oid::OID_WIMAX_ENUMERATE_VISIBLE_NETWORK_LIST, buffer), oid::NDIS_STATUS_SUCCESS);
  EXPECT_EQ(buffer, *list);

  // A scan complete after a non-empty result reports status 0.
  event(message(0x810E, {}));
  EXPECT_EQ(oid::getU32(*seams.last(oid::NDIS_STATUS_WIMAX_SCAN_COMPLETE), 0), 0u);
  // A scan request, then an empty result: the list is empty and the scan failed.
  ASSERT_EQ(set(oid::OID_WIMAX_SCAN, scanSet(2, 1, {}, "")), oid::NDIS_STATUS_SUCCESS);
  event(message(0x810F, {}));
  event(message(0x810E, {}));
  EXPECT_EQ(oid::getU32(*seams.last(oid::NDIS_STATUS_WIMAX_SCAN_COMPLETE), 0), 0xC0000001u);
  EXPECT_EQ(oid::getU32(*CopyVisibleNetworkList(adapter.get()), 0), 0u);
}

TEST_F(WimaxTest, ScanResultNeverOverrunsOrOrphansRecords) {
  // Orphans first: an NSP before any subscription and a base station before any NSP.
  event(message(0x810F, cat({item(0xD6, {0, 0, 9}), item(0x01, {1, 1, 1, 1, 1, 1}),
                             item(0xD2, {0, 0, 1}), item(0x01, {2, 2, 2, 2, 2, 2})})));
  auto list = oid::decodeVisibleNetworkList(*CopyVisibleNetworkList(adapter.get()));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_TRUE((*list)[0].nsps.empty());

  // Twenty subscriptions of one NSP each do not fit 4096 bytes: the list keeps the records
  // that do (ten subscriptions, nine NSPs) and drops the rest.
  Bytes many;
  for (uint8_t i = 0; i < 20; ++i) {
    many = cat({many, item(0xD2, {0, 0, i}), item(0xD6, {0, 1, i})});
  }
  event(message(0x810F, many));
  const auto bytes = *CopyVisibleNetworkList(adapter.get());
  EXPECT_LE(bytes.size(), oid::kVisibleNetworkListCapacity);
  list = oid::decodeVisibleNetworkList(bytes);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 10u);
  EXPECT_TRUE(list->back().nsps.empty());
}

TEST_F(WimaxTest, ConnectionEventsBecomeIndications) {
  event(scanResultOneSubscription());
  // The ids events carry: base station 01, home id D2 and NSP id D6.
  const Bytes ids =
      cat({item(0x01, {0xA, 0xB, 0xC, 1, 2, 3}), item(0xD2, {0, 0, 1}), item(0xD6, {0, 0, 0x11})});

  // The NSP name for the association start is looked up in the visible-network list built just
  // before.
  event(message(0x8113, ids));
  auto start = oid::decodeAssociationStart(*seams.last(oid::NDIS_STATUS_WIMAX_ASSOCIATION_START));
  ASSERT_TRUE(start);
  EXPECT_EQ(oid::fieldText(start->nsp_name), "N1");
  EXPECT_EQ(start->nap_id, (oid::NspId{0xA, 0xB, 0xC}));
  event(message(0x8114, cat({{0}, ids})));
  EXPECT_EQ(oid::getU32(*seams.last(oid::NDIS_STATUS_WIMAX_ASSOCIATION_COMPLETE), 0), 0u);

  // An NSP the list does not know: no start payload, completion status 16.
  const Bytes unknown = cat({item(0x01, {1, 1, 1, 1, 1, 1}), item(0xD6, {0, 0, 0x77})});
  event(message(0x8113, unknown));
  EXPECT_TRUE(seams.last(oid::NDIS_STATUS_WIMAX_ASSOCIATION_START)->empty());
  event(message(0x8114, cat({{0}, unknown})));
  EXPECT_EQ(oid::getU32(*seams.last(oid::NDIS_STATUS_WIMAX_ASSOCIATION_COMPLETE), 0),
            kAssociationNoNspName);

  // Connect complete: payload, list cleared (not a wide scan), then media connect.
  event(message(0x8112, cat({{0}, ids})));
  auto complete = oid::decodeConnectComplete(*seams.last(oid::NDIS_STATUS_WIMAX_CONNECT_COMPLETE));
  EXPECT_EQ(complete->bsid, (oid::Bsid{0xA, 0xB, 0xC, 1, 2, 3}));
  EXPECT_EQ(seams.events.back(), "media connect");
  EXPECT_EQ(oid::getU32(*CopyVisibleNetworkList(adapter.get()), 0), 0u);

  // Handover: status 2 is reported as 0 with the new ids; status 3 keeps the previous ones.
  event(message(0x8118, cat({{2}, ids})));
  auto handover =
      oid::decodeAssociationComplete(*seams.last(oid::NDIS_STATUS_WIMAX_HANDOVER_COMPLETE));
  EXPECT_EQ(handover->status, 0u);
  EXPECT_EQ(handover->nsp_id, (oid::NspId{0, 0, 0x11}));
  event(message(0x8118, cat({{3}, unknown})));
  handover = oid::decodeAssociationComplete(*seams.last(oid::NDIS_STATUS_WIMAX_HANDOVER_COMPLETE));
  EXPECT_EQ(handover->status, 3u);
  EXPECT_EQ(handover->nsp_id, (oid::NspId{0, 0, 0x11}));

  // Radio off: media disconnect comes before the radio indication.
  event(message(0x8119, {1}));
  ASSERT_GE(seams.events.size(), 2u);
  EXPECT_EQ(seams.events[seams.events.size() - 2], "media disconnect");
  EXPECT_EQ(seams.statuses().back(), oid::NDIS_STATUS_WIMAX_RADIO_STATE_CHANGE_INDICATION);

  // Stages, power, EAP.
  event(message(0x8116, {2, 0, 0}));
  event(message(0x8116, {2, 1, 7}));
  EXPECT_EQ(seams.count(oid::NDIS_STATUS_WIMAX_AUTHENTICATION_START), 1u);
  EXPECT_EQ(oid::getU32(*seams.last(oid::NDIS_STATUS_WIMAX_AUTHENTICATION_COMPLETE), 0), 7u);
  // A power report becomes a power-state indication.
  event(message(0x8108, {0, 0, 0, 4}));
  EXPECT_EQ(oid::getU32(*seams.last(oid::NDIS_STATUS_WIMAX_POWER_STATE_CHANGE_INDICATION), 0), 0u);
  // An EAP event's value is passed up unchanged.
  event(message(0x8201, {1, 2, 3}));
  EXPECT_EQ(*seams.last(oid::NDIS_STATUS_WIMAX_EAP_PACKET), (Bytes{1, 2, 3}));
}

TEST_F(WimaxTest, WideScanListSurvivesConnect) {
  // A result with this home id counts as a wide scan, so connect complete keeps its one
  // subscription.
  event(message(0x810F, cat({item(0xD2, {0xFF, 0xFF, 0xFD}), item(0xD6, {0, 0, 1})})));
  event(message(0x8112, {0}));
  EXPECT_EQ(oid::getU32(*CopyVisibleNetworkList(adapter.get()), 0), 1u);
}

TEST_F(WimaxTest, ShortEventsAreDropped) {
  // Each message is below the minimum length its type needs, so none may reach the host.
  const Bytes cases[] = {
      message(0x8108, {0, 0, 0}),           // power report needs 4 value bytes
      message(0x8116, {2, 1}),              // stage needs 3
      message(0x8115, {}),                  // disconnect needs 3
      Bytes{0x82, 0x01, 0x00, 0x09, 1, 2},  // EAP longer than the message
      Bytes{0x80, 0x03, 0x00, 0x01, 0xAB},  // information result below 2
  };
  for (const Bytes& m : cases) event(m);
  EXPECT_TRUE(seams.indications.empty());
  EXPECT_TRUE(seams.events.empty());
}

}  // namespace
}  // namespace wmx::usbnic
