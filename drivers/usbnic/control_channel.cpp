/*
 * Carries WiMAX control messages between the modem link and the network host. RcvHCIPacket routes
 * incoming messages by type: service messages go to hci_queue and are announced with
 * kStatusHciPending, and the host drains them by querying the IHV extension; all others go to
 * usbevt_queue, which the worker started by StartWimax feeds to ProcessCmdEvt one at a time per
 * poll interval. The IHV set either clears driver state or forwards a message to the modem. Each
 * queue has its own lock, while worker_mutex and worker_cv guard the worker thread and its stop
 * flag; the destructor runs StopWimax again.
 */
#include "drivers/usbnic/control_channel.h"

#include <algorithm>
#include <cstring>

#include "drivers/usbnic/events.h"
#include "drivers/usbnic/oids.h"
#include "protocol/oid/oid_codes.h"

namespace wmx::usbnic {

namespace oid = protocol::oid;

WimaxAdapter::WimaxAdapter(DriverEnv& env, ModemLink& link, WimaxHost& host)
    : env(env),
      link(link),
      host(host),
      pending_timer(env.timers, [this] { OidPendingTimerDpc(this); }) {
  // Each collection slot takes the type at the same index of kDeviceInformationItems.
  for (size_t i = 0; i < kCollectionItems; ++i) collection[i].type = kDeviceInformationItems[i];
}

WimaxAdapter::~WimaxAdapter() {
  // Joins the worker and cancels the pending timer before the OID queue is emptied.
  StopWimax(this);
  Oid_QueueRemoveAll(this);
}

// ----- Queues ---------------------------------------------------------------------------------

bool HCI_InsertQueue(WimaxAdapter* adapter, HciQueue& queue, std::span<const uint8_t> message) {
  // The named check lets a test fail this copy; the caller then logs and drops the message.
  if (!adapter->env.allocator.mayAllocate("hci_entry")) return false;
  HciEntry entry{std::vector<uint8_t>(message.begin(), message.end())};
  std::lock_guard guard(queue.lock);
  queue.entries.push_back(std::move(entry));
  return true;
}

// Reports the front message's size without taking it, or nullopt when the queue is empty.
std::optional<size_t> HCI_RemoveQueueWithoutRemove(HciQueue& queue) {
  std::lock_guard guard(queue.lock);
  if (queue.entries.empty()) return std::nullopt;
  return queue.entries.front().message.size();
}

std::optional<HciEntry> HCI_RemoveQueue(HciQueue& queue) {
  std::lock_guard guard(queue.lock);
  if (queue.entries.empty()) return std::nullopt;
  HciEntry entry = std::move(queue.entries.front());
  queue.entries.pop_front();
  return entry;
}

void HCI_QueueRemoveAll(HciQueue& queue) {
  // Declared before the guard, so the swapped-out entries are destroyed after the lock is
  // released.
  std::deque<HciEntry> dropped;
  std::lock_guard guard(queue.lock);
  dropped.swap(queue.entries);
}

size_t HCI_QueueCount(HciQueue& queue) {
  std::lock_guard guard(queue.lock);
  return queue.entries.size();
}

// Initializing only empties the queue, dropping anything left from an earlier run.
void USBEVT_InitQueue(UsbEvtQueue& queue) { USBEVT_QueueRemoveAll(queue); }

bool USBEVT_InsertQueue(WimaxAdapter* adapter, UsbEvtQueue& queue, uint16_t type, uint16_t length,
                        uint32_t size, std::span<const uint8_t> message) {
  if (!adapter->env.allocator.mayAllocate("usbevt_entry")) return false;
  UsbEvtEntry entry{type, length, size, std::vector<uint8_t>(message.begin(), message.end())};
  std::lock_guard guard(queue.lock);
  queue.entries.push_back(std::move(entry));
  return true;
}

void USBEVT_QueueRemoveAll(UsbEvtQueue& queue) {
  std::deque<UsbEvtEntry> dropped;
  std::lock_guard guard(queue.lock);
  dropped.swap(queue.entries);
}

// ----- Routing --------------------------------------------------------------------------------

namespace {

// The low nibble of the type's high byte chooses the route: 0x0301 and 0x1302 both have 3 there
// and go to the service queue, 0x0401 does not; 0x811A goes there as well.
bool goesToService(uint16_t type) { return ((type >> 8) & 0x0F) == 3 || type == 0x811A; }

}  // namespace

void RcvHCIPacket(WimaxAdapter* adapter, std::span<const uint8_t> message) {
  drivers::DriverLog& log = adapter->env.log;
  if (message.size() < 4) {
    log.print(1, "[RcvHCIPacket] rcv_size very short (rcv_size = %x)", unsigned(message.size()));
    return;
  }
  // Type and length are big-endian 16-bit fields of the 4-byte head: bytes 03 01 00 10 give type
  // 0x0301 and length 16.
  const uint16_t type = static_cast<uint16_t>(message[0] << 8 | message[1]);
  const uint16_t length = static_cast<uint16_t>(message[2] << 8 | message[3]);
  if (goesToService(type)) {
    if (!HCI_InsertQueue(adapter, adapter->hci_queue, message)) {
      log.print(1, "[HCI_InsertQueue] Memory Allocation Fail(Qu04)\n");
    }
    // The pending indication goes out even when the insert failed.
    WiMax_Indication(adapter, kStatusHciPending, {});
    return;
  }
  // Event messages that arrive while no worker runs are dropped without a log entry.
  if (!adapter->worker_running) return;
  if (!USBEVT_InsertQueue(adapter, adapter->usbevt_queue, type, length,
                          static_cast<uint32_t>(message.size()), message)) {
    log.print(1, "[USBEVT_InsertQueue] Memory Allocation Fail(Qu05)\n");
  }
}

// ----- Worker thread --------------------------------------------------------------------------

NtStatus StartWimax(WimaxAdapter* adapter) {
  std::lock_guard guard(adapter->worker_mutex);
  // An existing thread means the worker already runs, so a repeated start succeeds without change.
  if (adapter->worker.joinable()) return drivers::STATUS_SUCCESS;
  if (!adapter->env.allocator.mayAllocate("usbevt_thread")) {
    adapter->env.log.print(1, "[StartWimax] UsbEvtThread creation fail\n");
    return drivers::STATUS_INSUFFICIENT_RESOURCES;
  }
  USBEVT_InitQueue(adapter->usbevt_queue);
  adapter->worker_stop = false;
  // Set before the thread is made, so RcvHCIPacket queues events from this point on.
  adapter->worker_running = true;
  adapter->worker = std::thread([adapter] { UsbEvtThread(adapter); });
  return drivers::STATUS_SUCCESS;
}

void StopWimax(WimaxAdapter* adapter) {
  std::thread worker;
  {
    // The lock is held only to set the flag and move the thread out; the worker retakes this mutex
    // on every wake, so joining while holding it would deadlock.
    std::lock_guard guard(adapter->worker_mutex);
    adapter->worker_stop = true;
    worker = std::move(adapter->worker);
  }
  adapter->worker_cv.notify_all();
  if (worker.joinable()) worker.join();
  // Cleared only after the join; the event queue is then emptied of anything still in it.
  adapter->worker_running = false;
  USBEVT_QueueRemoveAll(adapter->usbevt_queue);
  adapter->pending_timer.cancel();
  Subscription_QueueRemoveAll(adapter);
}

bool UsbEvtStep(WimaxAdapter* adapter) {
  // Popped under the queue lock and processed outside it, so RcvHCIPacket can keep queueing
  // meanwhile.
  UsbEvtEntry entry;
  {
    std::lock_guard guard(adapter->usbevt_queue.lock);
    if (adapter->usbevt_queue.entries.empty()) return false;
    entry = std::move(adapter->usbevt_queue.entries.front());
    adapter->usbevt_queue.entries.pop_front();
  }
  ProcessCmdEvt(adapter, entry.type, entry.length, entry.message);
  ++adapter->events_processed;
  return true;
}

void UsbEvtThread(WimaxAdapter* adapter) {
  platform::Clock& clock = adapter->env.clock;
  std::unique_lock lock(adapter->worker_mutex);
  while (true) {
    // Each wake after one poll interval processes at most one entry, so five queued events take
    // five intervals; a stop request with a notify ends the wait early.
    const bool stop = clock.waitUntil(lock, adapter->worker_cv, clock.now() + kUsbEvtPollInterval,
                                      [adapter] { return adapter->worker_stop; });
    if (stop) break;
    lock.unlock();
    UsbEvtStep(adapter);
    lock.lock();
  }
  lock.unlock();
  // Entries still queued after the last step are dropped here.
  USBEVT_QueueRemoveAll(adapter->usbevt_queue);
}

// ----- Indication gate ------------------------------------------------------------------------

void WiMax_Indication(WimaxAdapter* adapter, NtStatus status, std::span<const uint8_t> payload) {
  // Indications raised before the host reports init complete are logged and lost, pending-HCI ones
  // included.
  if (!adapter->host.initComplete()) {
    adapter->env.log.print(3, "[WiMax_Indication] status is not complete\n");
    return;
  }
  // HCI-pending is raised for every service message, so it is kept out of the log.
  if (status != kStatusHciPending) {
    adapter->env.log.print(2, "[WiMax_Indication] StatusCode = %.8X\n", status);
  }
  adapter->host.indicateStatus(status, payload);
}

// ----- IHV extension --------------------------------------------------------------------------

NtStatus Cmd_Query_IHV_Extension(WimaxAdapter* adapter, std::span<uint8_t> buffer,
                                 uint32_t* bytes_written, uint32_t* bytes_needed) {
  drivers::DriverLog& log = adapter->env.log;
  *bytes_written = 0;
  *bytes_needed = 0;
  HciQueue& queue = adapter->hci_queue;
  // An empty queue returns NOT_COPIED with both counts left at zero.
  if (HCI_QueueCount(queue) == 0) return oid::NDIS_STATUS_NOT_COPIED;
  // A zero-length buffer asks for kIhvQueryNeeded bytes and raises the pending indication again so
  // the host retries.
  if (buffer.empty()) {
    log.print(1,
              "[Cmd_Query_IHV_Extension] Application Buffer very short! (AppBufSize = %x, "
              "NeedByte = %x)\n",
              0u, kIhvQueryNeeded);
    *bytes_needed = kIhvQueryNeeded;
    WiMax_Indication(adapter, kStatusHciPending, {});
    return oid::NDIS_STATUS_INVALID_LENGTH;
  }
  size_t offset = 0;
  bool remaining = false;
  {
    // Peek and take under one lock, so a clear command cannot slip between the two.
    std::lock_guard guard(queue.lock);
    while (!queue.entries.empty()) {
      const std::vector<uint8_t>& message = queue.entries.front().message;
      // Only whole messages are copied, and each must leave at least one byte free: with a
      // 100-byte buffer and messages of 40, 40 and 30 bytes, the first two are copied (offset 80)
      // and the third stops the loop, since 110 >= 100.
      if (offset + message.size() >= buffer.size()) {
        log.print(3, "nSize = %d , InputBuf = %x\n", int(message.size()), unsigned(buffer.size()));
        break;
      }
      std::memcpy(buffer.data() + offset, message.data(), message.size());
      offset += message.size();
      queue.entries.pop_front();
    }
    // Anything left in the queue raises a fresh pending indication, so the host queries again.
    remaining = !queue.entries.empty();
  }
  *bytes_written = static_cast<uint32_t>(offset);
  *bytes_needed = kIhvQueryNeeded;
  if (remaining) WiMax_Indication(adapter, kStatusHciPending, {});
  return oid::NDIS_STATUS_SUCCESS;
}

NtStatus Cmd_Set_IHV_Extension(WimaxAdapter* adapter, std::span<const uint8_t> buffer,
                               uint32_t* bytes_read, uint32_t* bytes_needed) {
  drivers::DriverLog& log = adapter->env.log;
  *bytes_read = 0;
  *bytes_needed = 0;
  // Checks run in order: empty buffer, a head under 4 bytes, then a declared length past the
  // buffer; the last two set bytes_needed.
  if (buffer.empty()) {
    log.print(1, "Cmd_Set_IHV_Extension App Buffer is NULL\n");
    return oid::NDIS_STATUS_INVALID_DATA;
  }
  if (buffer.size() < 4) {
    *bytes_needed = 4;
    log.print(1, "Cmd_Set_IHV_Extension - message head cut short (%u bytes)\n",
              unsigned(buffer.size()));
    return oid::NDIS_STATUS_INVALID_LENGTH;
  }
  const uint16_t type = static_cast<uint16_t>(buffer[0] << 8 | buffer[1]);
  const uint16_t length = static_cast<uint16_t>(buffer[2] << 8 | buffer[3]);
  // size is the head plus the declared payload: length 0x0010 needs 20 bytes, and bytes past that
  // are neither read nor sent.
  const size_t size = 4 + size_t{length};
  if (size > buffer.size()) {
    *bytes_needed = static_cast<uint32_t>(size);
    log.print(1, "Cmd_Set_IHV_Extension - length %u beyond the buffer (%u bytes)\n",
              unsigned(length), unsigned(buffer.size()));
    return oid::NDIS_STATUS_INVALID_LENGTH;
  }
  *bytes_read = static_cast<uint32_t>(size);
  // A driver-clear message has a one-byte payload, so size is 5, and the length check above
  // guarantees that buffer[4] exists.
  if (type == kDriverClearType && length == 1) {
    const uint8_t what = buffer[4];
    log.print(2, "Cmd_Set_IHV_Extension - [%04x][%04x][%02x]\n", type, length, what);
    if (what == kClearHciQueue) {
      log.print(2, "Cmd_Set_IHV_Extension - HCI_QueueRemoveAll call\n");
      HCI_QueueRemoveAll(adapter->hci_queue);
    } else if (what == kClearNetworkList) {
      log.print(2, "Cmd_Set_IHV_ExtensionClear - Network list\n");
      ClearVisibleNetListAll(adapter);
    } else {
      log.print(1, "Cmd_Set_IHV_Extension - Unknown type\n");
    }
    // Unknown clear codes are logged but still report success.
    return oid::NDIS_STATUS_SUCCESS;
  }
  log.print(3, "Cmd_Set_IHV_Extension - SendToDevice\n");
  // Only the first size bytes go to the modem; bytes_read is already set even if the send fails.
  const NtStatus status = adapter->link.sendToModem(buffer.first(size));
  if (!drivers::isSuccess(status)) {
    log.print(1, "Cmd_Set_IHV_Extension - transport refused the message [%08x]\n", status);
    return oid::NDIS_STATUS_FAILURE;
  }
  return oid::NDIS_STATUS_SUCCESS;
}

}  // namespace wmx::usbnic
