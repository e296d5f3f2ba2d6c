// The information exchange: CMD_EVT_GET_INFORMATION requests, their pending list and the
// matching of the modem's result items.
#include <algorithm>
#include <cstdio>

#include "protocol/hci/builders.h"
#include "service/nic/nic.h"

namespace wmx::svc {

namespace hci = protocol::hci;

namespace {

// Callers hold info_mutex. The request is matched by pointer, so a request that is already gone
// (cleared by NIC_Final or unlinked earlier) leaves the list unchanged.
void unlink(NicArea& nic, const std::shared_ptr<InfoRequest>& request) {
  nic.info_list.remove(request);
}

}  // namespace

// Sends one get-information message for `types`, then blocks until NIC_RcvGetInformResult fills
// every slot, the wait runs out, or NIC_Final runs. It returns the request or nullptr. Slots match
// by type, so a type listed twice gets two slots, and one result item fills both.
std::shared_ptr<InfoRequest> NIC_ReqGetInformation(NicArea& nic, std::span<const uint8_t> types) {
  if (types.empty() || types.size() > hci::kMaxInfoTypes || !nic.hooks().writeHci) {
    nic.trace("[NIC_ReqGetInformation]Invalid parameters \n");
    return nullptr;
  }
  std::optional<hci::Bytes> message = hci::buildGetInformation(types);
  if (!message) {
    nic.trace("[NIC_ReqGetInformation]Invalid parameters \n");
    return nullptr;
  }
  // The area outlives this wait even when the device record lets it go meanwhile.
  std::shared_ptr<NicArea> keep = nic.shared_from_this();

  auto request = std::make_shared<InfoRequest>();
  // One slot per requested type, kept in request order.
  request->slots.resize(types.size());
  for (size_t i = 0; i < types.size(); ++i) request->slots[i].type = types[i];

  size_t pending = 0;
  bool listed = false;
  {
    std::lock_guard lock(nic.info_mutex);
    // Once NIC_Final has run, no request is listed and no message is sent.
    if (nic.final) return nullptr;
    pending = nic.info_list.size();
    if (pending <= NicArea::kMaxPendingInfo) {
      nic.info_list.push_back(request);
      listed = true;
    }
  }
  // An unlisted request is never seen by NIC_RcvGetInformResult or the wake functions, which only
  // walk info_list.
  if (!listed) {
    char text[96];
    std::snprintf(text, sizeof(text),
                  "[NIC_InsertGetInfoList]GetInfor list is reach to enough[%zu]\n", pending);
    nic.trace(text);
  }

  // On a failed write the request leaves the list before returning, so no result item fills a
  // request nobody waits for.
  if (NIC_WriteHCI(nic, *message) < 0) {
    std::lock_guard lock(nic.info_mutex);
    unlink(nic, request);
    return nullptr;
  }

  bool signalled;
  bool final;
  {
    std::unique_lock lock(nic.info_mutex);
    // The predicate is checked under info_mutex. `signalled` is set by NIC_RcvGetInformResult,
    // NIC_WakeAllGetInformResultWating or NIC_Final. A false result is handled as a timeout.
    signalled = nic.clock().waitUntil(lock, nic.info_cv, nic.clock().now() + NicArea::kInfoTimeout,
                                      [&] { return request->signalled || nic.final; });
    final = nic.final;
    // On timeout or final the request is unlinked in the same locked section, so no late item
    // touches it. A completed request stays listed, and the receive side skips it because it is
    // signalled.
    if (!signalled || final) unlink(nic, request);
  }
  if (!signalled) {
    nic.trace("[NIC_ReqGetInformation]GetInformation Result wait timeout\n");
    return nullptr;
  }
  // A wake while the device is not on, or after final, discards the result. After final, NIC_Final
  // has already cleared the list, so only the other case unlinks here.
  if (final || !nic.isOn()) {
    nic.trace("[NIC_ReqGetInformation]Device state is not 'on'\n");
    if (!final) NIC_RemoveGetInfoList(nic, request);
    return nullptr;
  }
  return request;
}

// Stores one result item in every listed, unsignalled request that asked for `type`. Example: a
// request for types {3,5} gets item 3, so one slot is filled and nobody is woken. Item 5 fills the
// last slot, so the request is signalled and waiters are notified. Returns 0, or -1 for an
// oversized value.
int NIC_RcvGetInformResult(NicArea& nic, uint8_t type, std::span<const uint8_t> value) {
  const bool on = nic.isOn();
  bool completed = false;
  {
    std::lock_guard lock(nic.info_mutex);
    const bool wanted = std::any_of(nic.info_list.begin(), nic.info_list.end(), [&](auto& r) {
      return std::any_of(r->slots.begin(), r->slots.end(),
                         [&](const InfoSlot& s) { return s.type == type; });
    });
    // An unrequested type returns 0 before the size check, so its oversized value is never traced.
    if (!wanted) return 0;
    if (value.size() > hci::kMaxInfoValue) {
      // Traced below, outside the lock.
      completed = false;
    } else {
      for (const std::shared_ptr<InfoRequest>& request : nic.info_list) {
        // A woken requester reads its slots without the lock: leave them alone from then on.
        if (request->signalled) continue;
        bool touched = false;
        for (InfoSlot& slot : request->slots) {
          if (slot.type != type) continue;
          slot.filled = true;
          slot.length = static_cast<uint16_t>(hci::copyValue(slot.value, value));
          touched = true;
        }
        if (!touched) continue;
        const bool all = std::all_of(request->slots.begin(), request->slots.end(),
                                     [](const InfoSlot& s) { return s.filled; });
        // The requester is woken only while the device is on; otherwise its wait runs out.
        if (all && on) {
          request->signalled = true;
          completed = true;
        }
      }
    }
  }
  // The trace and the notify run after the lock is released. An oversized value fills no slot.
  if (value.size() > hci::kMaxInfoValue) {
    char text[96];
    std::snprintf(text, sizeof(text),
                  "[NIC_RcvGetInformResult]Type buffer size[%zu] is too large[%zu]\n", value.size(),
                  hci::kMaxInfoValue);
    nic.trace(text);
    return -1;
  }
  // All requesters share info_cv, so every one wakes and each rechecks only its own `signalled`.
  if (completed) nic.info_cv.notify_all();
  return 0;
}

void NIC_RemoveGetInfoList(NicArea& nic, const std::shared_ptr<InfoRequest>& request) {
  std::lock_guard lock(nic.info_mutex);
  unlink(nic, request);
}

// Marks every listed request signalled whether or not its slots are filled. A waiter whose device
// is on then returns its request with unfilled slots still marked not filled.
void NIC_WakeAllGetInformResultWating(NicArea& nic) {
  {
    std::lock_guard lock(nic.info_mutex);
    for (const std::shared_ptr<InfoRequest>& request : nic.info_list) request->signalled = true;
  }
  nic.info_cv.notify_all();
}

// Sets `final` and signals and forgets every pending request in one locked section, so no request
// can be listed afterwards. Then it closes the three other result channels.
void NIC_Final(NicArea& nic) {
  {
    std::lock_guard lock(nic.info_mutex);
    nic.final = true;
    for (const std::shared_ptr<InfoRequest>& request : nic.info_list) request->signalled = true;
    nic.info_list.clear();
    // Waiters hold their own references to the area and their requests; they wake, see
    // `final` and return nothing.
    nic.info_cv.notify_all();
  }
  nic.eap_info_result.close();
  nic.read_file_result.close();
  nic.eap_param_result.close();
}

}  // namespace wmx::svc
