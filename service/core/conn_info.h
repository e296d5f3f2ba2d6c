#pragma once

// The connection-information record of a device: the modem's last connect-complete report,
// kept up to date by handovers. It has one owner, so that the connect-complete transition (Conn
// machine), the handover report (indication thread) and every reader of the connected NSP, NAP
// and base station (IPC threads) see whole values.

#include <array>
#include <cstdint>
#include <mutex>
#include <span>

namespace wmx::svc {

inline constexpr int kConnInfoSize = 403;

// Offsets of the fields the service reads in the record.
inline constexpr size_t kConnInfoNspIdOffset = 263;
inline constexpr size_t kConnInfoNapIdOffset = 394;
inline constexpr size_t kConnInfoBsidOffset = 397;
// What a new connect start clears: 131 bytes from the connected NSP ID on.
inline constexpr size_t kConnInfoClearedLength = 131;

using ConnInfoRecord = std::array<uint8_t, kConnInfoSize>;
using ConnNspId = std::array<uint8_t, 3>;
using ConnBsid = std::array<uint8_t, 6>;

// ConnectionInformation
//
// The 403-byte record in the layout of the connect-complete report, guarded by its own lock.
class ConnectionInformation {
 public:
  // store()
  //
  // Replaces the record with a connect-complete report of exactly kConnInfoSize bytes. A report
  // of another length is refused (false) and the record stays as it was.
  bool store(std::span<const uint8_t> report);

  // clearForConnectStart()
  //
  // Zeroes the 131 bytes from the connected NSP ID on, as a new connect start does.
  void clearForConnectStart();

  // handover()
  //
  // A successful handover to `bsid`: status 0, NAP ID the first three bytes of `bsid`, base
  // station `bsid`.
  void handover(const ConnBsid& bsid);

  // snapshot(), nspId(), napId(), bsid()
  //
  // A copy of the record, or of one of its fields.
  ConnInfoRecord snapshot() const;
  ConnNspId nspId() const;
  ConnNspId napId() const;
  ConnBsid bsid() const;

 private:
  mutable std::mutex mutex_;
  ConnInfoRecord record_{};
};

}  // namespace wmx::svc
