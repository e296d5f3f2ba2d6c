#pragma once

// The WiMAX half of the network adapter: the control-message queue for the service and the
// event queue with its worker thread, the WiMAX OIDs with their pending requests, and the state
// the modem's events keep (visible-network list, indication payloads, radio and power state).
//
// It reaches the rest of the driver through two seams, so it runs without USB in tests:
//   - below, `ModemLink`: one call that sends a modem message; messages from the modem come in
//     through `RcvHCIPacket()` (control_channel.h);
//   - above, `WimaxHost`: status indications, media state, completion of pending OID queries,
//     and the few adapter values the OIDs report (MAC address, traffic totals, magic code).
//
// Entry points for a host (see also wimax_parts.h, which plugs all of this into the miniport):
//   RcvHCIPacket()            every received control message (control_channel.h)
//   WimaxQueryInformation()   WiMAX and vendor OID queries; may return NDIS_STATUS_PENDING,
//   WimaxSetInformation()     and sets (oids.h)
//   StartWimax(), StopWimax() worker thread and halt (control_channel.h)
//   Oid_QueueRemoveAll()      fails every pending query (oids.h)
//
// Lock order: scan_lock, then info_lock; pending_lock, hci_lock and evt_lock are leaves. No lock
// is held while a seam is called.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "drivers/platform/spin_lock.h"
#include "drivers/platform/status.h"
#include "drivers/platform/timer.h"
#include "drivers/usbnic/driver_env.h"
#include "platform/clock/clock.h"
#include "protocol/oid/records.h"
#include "protocol/oid/requests.h"

namespace wmx::usbnic {

using drivers::NtStatus;

// ModemLink
//
// The transport below: takes one whole modem message (4-byte head and value). Called from the
// OID handlers' threads; must not block for long. The result is the transport's status.
class ModemLink {
 public:
  virtual ~ModemLink() = default;
  virtual NtStatus sendToModem(std::span<const uint8_t> message) = 0;
};

// WimaxHost
//
// The miniport host above. Every call comes without a WiMAX lock held, from the OID handler's
// thread, the event worker thread or the pending-request timer thread.
class WimaxHost {
 public:
  virtual ~WimaxHost() = default;

  // initComplete()
  //
  // True once the host has finished initializing the adapter; status indications are dropped
  // before.
  virtual bool initComplete() = 0;

  // indicateStatus()
  //
  // One NDIS status indication with its payload (copied by the host before it returns).
  virtual void indicateStatus(NtStatus status, std::span<const uint8_t> payload) = 0;

  // indicateMedia()
  //
  // Media connect (true) or disconnect (false) of the adapter's link.
  virtual void indicateMedia(bool connected) = 0;

  // queryComplete()
  //
  // The end of a query that returned NDIS_STATUS_PENDING. `buffer` is the very buffer the
  // query was given (the host recognizes its request by it); the answer is in its first
  // `bytes_written` bytes. Called exactly once per pending query, possibly before the query
  // handler has returned NDIS_STATUS_PENDING.
  virtual void queryComplete(std::span<uint8_t> buffer, NtStatus status, uint32_t bytes_written,
                             uint32_t bytes_needed) = 0;

  // setMacAddress(), macAddress()
  //
  // The modem's MAC address as the adapter keeps it.
  virtual void setMacAddress(std::span<const uint8_t, 6> mac) = 0;
  virtual std::array<uint8_t, 6> macAddress() = 0;

  // statistics()
  //
  // The adapter's traffic totals.
  virtual protocol::oid::Statistics statistics() = 0;

  // magicCode()
  //
  // The adapter's magic code.
  virtual uint32_t magicCode() = 0;
};

// Size of the device-information collection table, and the item types it waits for.
inline constexpr size_t kCollectionItems = 9;
inline constexpr std::array<uint8_t, kCollectionItems> kDeviceInformationItems = {
    0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xD1};

// Subscription request states.
inline constexpr uint32_t kSubscriptionIdle = 0;
inline constexpr uint32_t kSubscriptionDeviceInformation = 1;
inline constexpr uint32_t kSubscriptionList = 2;
inline constexpr uint32_t kSubscriptionOne = 3;

// How long a pending query waits for the modem, and how often the worker looks for events.
inline constexpr std::chrono::milliseconds kOidPendingTimeout{10000};
inline constexpr std::chrono::milliseconds kUsbEvtPollInterval{100};

// HciEntry
//
// A modem message kept for the service (head and value).
struct HciEntry {
  std::vector<uint8_t> message;
};

// HciQueue
//
// Modem messages waiting for the service's IHV-extension query. Unbounded, like the queue the
// service expects; the service drains it on each 0x40050014.
struct HciQueue {
  drivers::SpinLock lock;
  std::deque<HciEntry> entries;
};

// UsbEvtEntry
//
// A modem event waiting for the worker thread: its type, the head's length field, the size of
// the message as received and the message.
struct UsbEvtEntry {
  uint16_t type = 0;
  uint16_t length = 0;
  uint32_t size = 0;
  std::vector<uint8_t> message;
};

// UsbEvtQueue
struct UsbEvtQueue {
  drivers::SpinLock lock;
  std::deque<UsbEvtEntry> entries;
};

// OidPendingRecord
//
// A query waiting for the modem's answer. `buffer` is the caller's; `deadline` is when the
// pending timer fails it.
struct OidPendingRecord {
  uint32_t oid = 0;
  std::span<uint8_t> buffer;
  platform::SteadyTime deadline{};
};

// CollectionPair
struct CollectionPair {
  uint8_t type = 0;
  bool filled = false;
};

// WimaxAdapter
//
// All WiMAX state of one adapter. Made before the transport starts (the HCI queue must exist
// when the first message arrives) and destroyed after `StopWimax()`.
struct WimaxAdapter {
  WimaxAdapter(DriverEnv& env, ModemLink& link, WimaxHost& host);
  ~WimaxAdapter();
  WimaxAdapter(const WimaxAdapter&) = delete;
  WimaxAdapter& operator=(const WimaxAdapter&) = delete;

  DriverEnv& env;
  ModemLink& link;
  WimaxHost& host;

  // ----- Control channel ---------------------------------------------------------------------
  HciQueue hci_queue;
  UsbEvtQueue usbevt_queue;
  // Worker thread and its stop request (guarded by worker_mutex).
  std::mutex worker_mutex;
  std::condition_variable worker_cv;
  bool worker_stop = false;
  std::atomic<bool> worker_running{false};
  std::thread worker;
  // Events handled by the worker so far.
  std::atomic<uint64_t> events_processed{0};

  // ----- Pending queries ---------------------------------------------------------------------
  drivers::SpinLock pending_lock;
  std::deque<OidPendingRecord> pending;

  // ----- Subscriptions and device information (info_lock) ------------------------------------
  std::mutex info_lock;
  uint32_t subscription_state = kSubscriptionIdle;
  std::array<CollectionPair, kCollectionItems> collection{};
  protocol::oid::DeviceInformation device_information;  // its `subscriptions` stay empty
  std::vector<protocol::oid::Subscription> subscriptions;
  std::array<uint8_t, protocol::oid::kSubscriptionSelectorSize> selected_subscription{};

  // ----- Visible-network list (scan_lock) ----------------------------------------------------
  std::mutex scan_lock;
  bool scan_result_flag = false;
  bool visible_list_held = false;
  size_t visible_list_size = 0;
  std::array<uint8_t, protocol::oid::kVisibleNetworkListCapacity> visible_list{};

  // ----- Event state (worker thread only, except the atomics) --------------------------------
  std::atomic<uint32_t> radio_state{0};
  std::atomic<uint32_t> power_report{0};
  std::atomic<uint32_t> power_mode{2};
  protocol::oid::ConnectComplete connect_complete;
  protocol::oid::AssociationComplete handover_complete;

  // The pending-request timer; last, so it is destroyed (and its routine finished) first.
  drivers::Timer pending_timer;
};

}  // namespace wmx::usbnic
