#include "service/core/conn_info.h"

#include <algorithm>

namespace wmx::svc {

namespace {

template <size_t N>
std::array<uint8_t, N> field(const ConnInfoRecord& record, size_t offset) {
  std::array<uint8_t, N> out{};
  std::copy_n(record.begin() + offset, N, out.begin());
  return out;
}

}  // namespace

bool ConnectionInformation::store(std::span<const uint8_t> report) {
  if (report.size() != record_.size()) return false;
  std::lock_guard guard(mutex_);
  std::copy(report.begin(), report.end(), record_.begin());
  return true;
}

void ConnectionInformation::clearForConnectStart() {
  std::lock_guard guard(mutex_);
  std::fill_n(record_.begin() + kConnInfoNspIdOffset, kConnInfoClearedLength, 0);
}

void ConnectionInformation::handover(const ConnBsid& bsid) {
  std::lock_guard guard(mutex_);
  std::fill_n(record_.begin(), 4, 0);
  std::copy_n(bsid.begin(), 3, record_.begin() + kConnInfoNapIdOffset);
  std::copy(bsid.begin(), bsid.end(), record_.begin() + kConnInfoBsidOffset);
}

ConnInfoRecord ConnectionInformation::snapshot() const {
  std::lock_guard guard(mutex_);
  return record_;
}

ConnNspId ConnectionInformation::nspId() const {
  std::lock_guard guard(mutex_);
  return field<3>(record_, kConnInfoNspIdOffset);
}

ConnNspId ConnectionInformation::napId() const {
  std::lock_guard guard(mutex_);
  return field<3>(record_, kConnInfoNapIdOffset);
}

ConnBsid ConnectionInformation::bsid() const {
  std::lock_guard guard(mutex_);
  return field<6>(record_, kConnInfoBsidOffset);
}

}  // namespace wmx::svc
