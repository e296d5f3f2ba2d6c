#pragma once

// Plugs the WiMAX half (wimax_adapter.h) into the miniport frame: the transport below is the
// adapter's USB transport (`SendCmd`), the host above is the adapter's `MiniportHost` plus a
// completion callback for pending queries, which the miniport host interface does not carry.
//
// A driver host makes one WimaxParts per adapter before `WiMax_Initialize()` and passes it as
// the adapter's `AdapterParts`; it must outlive the adapter (destroy it after `WiMax_Halt()`).

#include <functional>
#include <span>

#include "drivers/usbnic/miniport.h"
#include "drivers/usbnic/wimax_adapter.h"

namespace wmx::usbnic {

// QueryCompletion
//
// Ends a query that returned NDIS_STATUS_PENDING (the miniport's query-complete call); see
// `WimaxHost::queryComplete()` for the arguments and the thread rules.
using QueryCompletion = std::function<void(std::span<uint8_t> buffer, NtStatus status,
                                           uint32_t bytes_written, uint32_t bytes_needed)>;

// WimaxParts
class WimaxParts : public AdapterParts, private ModemLink, private WimaxHost {
 public:
  WimaxParts(DriverEnv& env, QueryCompletion query_complete);
  ~WimaxParts() override;

  // wimax()
  //
  // The WiMAX state (tests, diagnostics).
  WimaxAdapter& wimax() { return wimax_; }

  // AdapterParts
  NtStatus start(Adapter& adapter) override;
  void stop(Adapter& adapter) override;
  void RcvHCIPacket(Adapter& adapter, std::span<const uint8_t> message) override;
  void failPendingOids(Adapter& adapter) override;
  void emptyHciQueue(Adapter& adapter) override;
  NtStatus query(Adapter& adapter, uint32_t oid, std::span<uint8_t> buffer, uint32_t* bytes_written,
                 uint32_t* bytes_needed) override;
  NtStatus set(Adapter& adapter, uint32_t oid, std::span<const uint8_t> buffer,
               uint32_t* bytes_read, uint32_t* bytes_needed) override;

 private:
  // ModemLink
  NtStatus sendToModem(std::span<const uint8_t> message) override;
  // WimaxHost
  bool initComplete() override;
  void indicateStatus(NtStatus status, std::span<const uint8_t> payload) override;
  void indicateMedia(bool connected) override;
  void queryComplete(std::span<uint8_t> buffer, NtStatus status, uint32_t bytes_written,
                     uint32_t bytes_needed) override;
  void setMacAddress(std::span<const uint8_t, 6> mac) override;
  std::array<uint8_t, 6> macAddress() override;
  protocol::oid::Statistics statistics() override;
  uint32_t magicCode() override;

  void bind(Adapter& adapter) { adapter_.store(&adapter); }

  QueryCompletion query_complete_;
  std::atomic<Adapter*> adapter_{nullptr};
  WimaxAdapter wimax_;
};

}  // namespace wmx::usbnic
