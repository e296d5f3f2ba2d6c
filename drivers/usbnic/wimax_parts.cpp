/*
 * Adapts the WiMAX half to the miniport's AdapterParts interface by acting as both of its seams.
 * Each AdapterParts entry first records the adapter it was given with bind(), then calls the
 * matching free function on wimax_. The seam methods read that recorded pointer back and forward
 * to the adapter's transport and host, answering a default when nothing is bound yet.
 * Pending-query completions bypass the adapter and go through the stored callback instead.
 */
#include "drivers/usbnic/wimax_parts.h"

#include <mutex>

#include "drivers/usbnic/control_channel.h"
#include "drivers/usbnic/oids.h"

namespace wmx::usbnic {

// wimax_ is given *this for both seams. Because it is declared after query_complete_ and adapter_,
// those two exist before it is built and outlive its destruction, pending timer included.
WimaxParts::WimaxParts(DriverEnv& env, QueryCompletion query_complete)
    : query_complete_(std::move(query_complete)), wimax_(env, *this, *this) {}

WimaxParts::~WimaxParts() = default;

NtStatus WimaxParts::start(Adapter& adapter) {
  // Binding comes before StartWimax so that the worker thread's first indication already finds the
  // adapter.
  bind(adapter);
  return StartWimax(&wimax_);
}

void WimaxParts::stop(Adapter& adapter) {
  bind(adapter);
  StopWimax(&wimax_);
}

void WimaxParts::RcvHCIPacket(Adapter& adapter, std::span<const uint8_t> message) {
  bind(adapter);
  usbnic::RcvHCIPacket(&wimax_, message);
}

void WimaxParts::failPendingOids(Adapter& adapter) {
  bind(adapter);
  Oid_QueueRemoveAll(&wimax_);
}

// No bind here: emptying the HCI queue calls no seam.
void WimaxParts::emptyHciQueue(Adapter&) { HCI_QueueRemoveAll(wimax_.hci_queue); }

NtStatus WimaxParts::query(Adapter& adapter, uint32_t oid, std::span<uint8_t> buffer,
                           uint32_t* bytes_written, uint32_t* bytes_needed) {
  bind(adapter);
  return WimaxQueryInformation(&wimax_, oid, buffer, bytes_written, bytes_needed);
}

NtStatus WimaxParts::set(Adapter& adapter, uint32_t oid, std::span<const uint8_t> buffer,
                         uint32_t* bytes_read, uint32_t* bytes_needed) {
  bind(adapter);
  return WimaxSetInformation(&wimax_, oid, buffer, bytes_read, bytes_needed);
}

NtStatus WimaxParts::sendToModem(std::span<const uint8_t> message) {
  Adapter* adapter = adapter_.load();
  // With no bound adapter or no transport the send is refused; the set handlers turn a refused
  // send into a failed set.
  if (adapter == nullptr || !adapter->transport) return drivers::STATUS_DEVICE_NOT_CONNECTED;
  return SendCmd(adapter->transport.get(), message);
}

bool WimaxParts::initComplete() {
  Adapter* adapter = adapter_.load();
  // Stays false until an adapter is bound and its init_state reaches kInitComplete; until then the
  // WiMAX half drops its status indications.
  return adapter != nullptr && adapter->init_state == kInitComplete;
}

void WimaxParts::indicateStatus(NtStatus status, std::span<const uint8_t> payload) {
  if (Adapter* adapter = adapter_.load()) IndicateStatus(adapter, status, payload);
}

void WimaxParts::indicateMedia(bool connected) {
  if (Adapter* adapter = adapter_.load()) {
    ProcessIndLinkStatus(adapter, connected ? kMediaConnected : kMediaDisconnected, 0);
  }
}

void WimaxParts::queryComplete(std::span<uint8_t> buffer, NtStatus status, uint32_t bytes_written,
                               uint32_t bytes_needed) {
  // With an empty callback the completion goes nowhere.
  if (query_complete_) query_complete_(buffer, status, bytes_written, bytes_needed);
}

void WimaxParts::setMacAddress(std::span<const uint8_t, 6> mac) {
  if (Adapter* adapter = adapter_.load()) adapter->setMacAddress(mac);
}

std::array<uint8_t, 6> WimaxParts::macAddress() {
  Adapter* adapter = adapter_.load();
  if (adapter == nullptr) return {};
  // The MAC address is read under the adapter's mac_lock, so the copy returned is never
  // half-written.
  std::lock_guard guard(adapter->mac_lock);
  return adapter->mac_address;
}

protocol::oid::Statistics WimaxParts::statistics() {
  Adapter* adapter = adapter_.load();
  if (adapter == nullptr) return {};
  // Fields go in the Statistics order: bytes received, frames received, bytes sent, frames sent.
  return {adapter->total_bytes_received, adapter->total_frames_received, adapter->total_bytes_sent,
          adapter->total_frames_sent};
}

uint32_t WimaxParts::magicCode() {
  Adapter* adapter = adapter_.load();
  return adapter == nullptr ? 0 : adapter->magic_code;
}

}  // namespace wmx::usbnic
