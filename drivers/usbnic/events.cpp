/*
 * Handles modem events on the worker thread and keeps the visible-network list they build.
 * `ProcessCmdEvt` checks the value length against the head and the event's fixed fields, trims the
 * message to the stated length and dispatches by type; each handler turns the event into a WiMAX
 * status indication and may update link state or the adapter's power and radio fields.
 * `Resp_Set_Scan` rebuilds the encoded list under `scan_lock`. The connect and association
 * handlers read that list back through `FindNspNameFromScanResult` and clear it through
 * `ClearVisbleNetList`, both under the same lock. `visible_list`, `visible_list_size`,
 * `visible_list_held` and `scan_result_flag` are only touched with `scan_lock` held.
 */
#include "drivers/usbnic/events.h"

#include <algorithm>
#include <cstring>

#include "drivers/usbnic/control_channel.h"
#include "drivers/usbnic/oids.h"
#include "protocol/hci/items.h"
#include "protocol/hci/message.h"
#include "protocol/oid/bytes.h"
#include "protocol/oid/oid_codes.h"

namespace wmx::usbnic {

namespace oid = protocol::oid;
namespace hci = protocol::hci;
using drivers::DriverLog;

namespace {

constexpr uint8_t kItemCinr = 0x61;
constexpr uint8_t kItemRssi = 0x60;
// Reported by the scan-complete indication when no non-empty scan result has set
// `scan_result_flag`.
constexpr uint32_t kScanFailed = 0xC0000001;

// The fewest value bytes each event needs.
size_t minimumValue(uint16_t type) {
  switch (type) {
    case hci::CMD_EVT_POWER_STATE_CHANGE:
      return 4;
    case hci::CMD_EVT_CONNECT_COMPLETE:
    case hci::CMD_EVT_ASSOCIATION_COMPLETE:
    case hci::CMD_EVT_HANDOVER_START:
    case hci::CMD_EVT_HANDOVER_COMPLETE:
    case hci::CMD_EVT_RADIO_STATE_INDICATION:
      return 1;
    case hci::CMD_EVT_DISCONNECTION_INDICATION:
    case hci::CMD_EVT_CONNECTION_STAGE:
      return 3;
    default:
      return 0;
  }
}

// Wraps a single 32-bit value as the 4-byte payload used by most indications here.
void indicateU32(WimaxAdapter* adapter, NtStatus status, uint32_t value) {
  uint8_t payload[4];
  oid::putU32(payload, 0, value);
  WiMax_Indication(adapter, status, payload);
}

// Zero-fills the name, then copies into all but its last byte, so the result stays terminated
// however long the item is; a 128-byte name takes at most 127 bytes.
void copyName(oid::Name& field, std::span<const uint8_t> value) {
  field.fill(0);
  hci::copyValue(std::span<uint8_t>(field).first(field.size() - 1), value);
}

// Value byte 0 is the status and the items start at value byte 1. The record lives in the adapter,
// so on a failed status its identifiers keep the values of the last successful connect.
void Process_Connect_Complete(WimaxAdapter* adapter, std::span<const uint8_t> message) {
  DriverLog& log = adapter->env.log;
  log.print(2, "Processing CMD_EVT_CONNECT_COMPLETE ... \n");
  oid::ConnectComplete& record = adapter->connect_complete;
  record.status = message[4];
  if (record.status != 0) {
    log.print(1, "Connection Complete Status Error [%x]\n", record.status);
    // The list is cleared on failure as well as on success.
    ClearVisbleNetList(adapter);
    WiMax_Indication(adapter, oid::NDIS_STATUS_WIMAX_CONNECT_COMPLETE,
                     oid::encodeConnectComplete(record));
    return;
  }
  const BaseStationInfo info = ParseBaseStationInformation(message, 1);
  record.home_nsp_id = info.home_nsp_id;
  record.nsp_id = info.nsp_id;
  record.nap_id = info.nap_id;
  record.bsid = info.bsid;
  log.print(2, "HomeNspID = %x %x %x\n", info.home_nsp_id[0], info.home_nsp_id[1],
            info.home_nsp_id[2]);
  log.print(2, "NspID = %x %x %x\n", info.nsp_id[0], info.nsp_id[1], info.nsp_id[2]);
  log.print(2, "BSID = %x %x %x %x %x %x\n", info.bsid[0], info.bsid[1], info.bsid[2], info.bsid[3],
            info.bsid[4], info.bsid[5]);
  log.print(2, "NapID = %x %x %x\n", info.nap_id[0], info.nap_id[1], info.nap_id[2]);
  log.print(2, "NDIS_STATUS_WIMAX_CONNECT_COMPLETE\n");
  ClearVisbleNetList(adapter);
  WiMax_Indication(adapter, oid::NDIS_STATUS_WIMAX_CONNECT_COMPLETE,
                   oid::encodeConnectComplete(record));
  // The link is reported up only after the indication, and only for status 0.
  adapter->host.indicateMedia(true);
}

void Process_Association_Start(WimaxAdapter* adapter, std::span<const uint8_t> message) {
  DriverLog& log = adapter->env.log;
  log.print(2, "Processing CMD_EVT_ASSOCIATION_START ... \n");
  // Association start has no status byte, so the items start at value byte 0.
  const BaseStationInfo info = ParseBaseStationInformation(message, 0);
  oid::AssociationStart record;
  record.nsp_id = info.nsp_id;
  record.nap_id = info.nap_id;
  record.bsid = info.bsid;
  if (std::optional<oid::Name> name = FindNspNameFromScanResult(adapter, info.nsp_id)) {
    record.nsp_name = *name;
    log.print(2, "NDIS_STATUS_WIMAX_ASSOCIATION_START (SUCCESS)\n");
    WiMax_Indication(adapter, oid::NDIS_STATUS_WIMAX_ASSOCIATION_START,
                     oid::encodeAssociationStart(record));
  } else {
    log.print(1, "NDIS_STATUS_WIMAX_ASSOCIATION_START (FAIL, No NspName) \n");
    // Without a matching NSP in the visible-network list, the indication goes out with an empty
    // payload.
    WiMax_Indication(adapter, oid::NDIS_STATUS_WIMAX_ASSOCIATION_START, {});
  }
}

void Process_Association_Complete(WimaxAdapter* adapter, std::span<const uint8_t> message) {
  DriverLog& log = adapter->env.log;
  log.print(2, "Processing CMD_EVT_ASSOCIATION_COMPLETE ... \n");
  const BaseStationInfo info = ParseBaseStationInformation(message, 1);
  oid::AssociationComplete record;
  record.status = message[4];
  log.print(2, "adapter->WiMax_AssoComplete.Status = %x\n", record.status);
  // For a nonzero status, the local record keeps default identifiers even though the items were
  // parsed.
  if (record.status == 0) {
    record.nsp_id = info.nsp_id;
    record.nap_id = info.nap_id;
    record.bsid = info.bsid;
    if (std::optional<oid::Name> name = FindNspNameFromScanResult(adapter, info.nsp_id)) {
      record.nsp_name = *name;
      log.print(2, "NDIS_STATUS_WIMAX_ASSOCIATION_COMPLETE (SUCCESS)\n");
    } else {
      // Success without a known NSP name is turned into status 16, while the identifiers stay
      // filled.
      record.status = kAssociationNoNspName;
      log.print(1, "NDIS_STATUS_WIMAX_ASSOCIATION_COMPLETE (FAIL,No NspName)\n");
    }
  }
  WiMax_Indication(adapter, oid::NDIS_STATUS_WIMAX_ASSOCIATION_COMPLETE,
                   oid::encodeAssociationComplete(record));
}

void Process_Handover_Complete(WimaxAdapter* adapter, std::span<const uint8_t> message) {
  oid::AssociationComplete& record = adapter->handover_complete;
  record.status = message[4];
  // Only statuses 0 to 2 refresh the identifiers. Above 2, the adapter's record keeps the previous
  // handover's identifiers alongside the new status.
  if (record.status <= 2) {
    const BaseStationInfo info = ParseBaseStationInformation(message, 1);
    record = oid::AssociationComplete{};
    record.nsp_id = info.nsp_id;
    record.nap_id = info.nap_id;
    record.bsid = info.bsid;
  }
  adapter->env.log.print(2, "NDIS_STATUS_WIMAX_HANDOVER_COMPLETE\n");
  WiMax_Indication(adapter, oid::NDIS_STATUS_WIMAX_HANDOVER_COMPLETE,
                   oid::encodeAssociationComplete(record));
}

}  // namespace

// Returns all-zero identifiers when the message ends before the items' start. Items are read until
// the reader returns none, and any error is not reported. Unknown types are skipped, and a
// repeated type overwrites the earlier value.
BaseStationInfo ParseBaseStationInformation(std::span<const uint8_t> message, size_t value_offset) {
  BaseStationInfo info;
  if (message.size() < 4 + value_offset) return info;
  hci::ItemReader reader(message.subspan(4 + value_offset));
  while (std::optional<hci::Item> item = reader.next()) {
    switch (item->type) {
      case hci::kItemBsid:
        hci::copyValue(info.bsid, item->value);
        // The NAP identifier is not a separate item; it is the first three bytes of the BSID.
        std::copy_n(info.bsid.begin(), 3, info.nap_id.begin());
        break;
      case hci::INFORM_SUBSCRIPTION_HOME_NSP_ID:
        hci::copyValue(info.home_nsp_id, item->value);
        break;
      case hci::INFORM_SUBSCRIPTION_NSP_ID:
        hci::copyValue(info.nsp_id, item->value);
        break;
      default:
        break;
    }
  }
  return info;
}

// Value byte 0 selects the stage (0 ranging through 4 DSX), and byte 1 chooses start (0) or
// complete. Byte 2 is the complete indication's value. For example, value {2, 1, 0} yields
// AUTHENTICATION_COMPLETE with 0.
void ParseConnectionStage(WimaxAdapter* adapter, std::span<const uint8_t> message) {
  struct Stage {
    NtStatus start;
    const char* start_name;
    NtStatus complete;
    const char* complete_name;
  };
  static constexpr Stage kStages[] = {
      {oid::NDIS_STATUS_WIMAX_RANGING_START, "NDIS_STATUS_WIMAX_RANGING_START",
       oid::NDIS_STATUS_WIMAX_RANGING_COMPLETE, "NDIS_STATUS_WIMAX_RANGING_COMPLETE"},
      {oid::NDIS_STATUS_WIMAX_SBC_START, "NDIS_STATUS_WIMAX_SBC_START",
       oid::NDIS_STATUS_WIMAX_SBC_COMPLETE, "NDIS_STATUS_WIMAX_SBC_COMPLETE"},
      {oid::NDIS_STATUS_WIMAX_AUTHENTICATION_START, "NDIS_STATUS_WIMAX_AUTHENTICATION_START",
       oid::NDIS_STATUS_WIMAX_AUTHENTICATION_COMPLETE, "NDIS_STATUS_WIMAX_AUTHENTICATION_COMPLETE"},
      {oid::NDIS_STATUS_WIMAX_REGISTRATION_START, "NDIS_STATUS_WIMAX_REGISTRATION_START",
       oid::NDIS_STATUS_WIMAX_REGISTRATION_COMPLETE, "NDIS_STATUS_WIMAX_REGISTRATION_COMPLETE"},
      {oid::NDIS_STATUS_WIMAX_DSX_START, "NDIS_STATUS_WIMAX_DSX_START",
       oid::NDIS_STATUS_WIMAX_DSX_COMPLETE, "NDIS_STATUS_WIMAX_DSX_COMPLETE"},
  };
  const uint8_t stage = message[4];
  // Unknown stage numbers produce no indication.
  if (stage >= std::size(kStages)) return;
  const Stage& entry = kStages[stage];
  if (message[5] == 0) {
    adapter->env.log.print(2, "%s\n", entry.start_name);
    WiMax_Indication(adapter, entry.start, {});
  } else {
    adapter->env.log.print(2, "%s\n", entry.complete_name);
    indicateU32(adapter, entry.complete, message[6]);
  }
}

void ProcessCmdEvt(WimaxAdapter* adapter, uint16_t type, uint16_t length,
                   std::span<const uint8_t> message) {
  DriverLog& log = adapter->env.log;
  // Drops a message that holds fewer bytes than its head states, or whose stated length is below
  // the event's fixed fields.
  if (message.size() < 4 + size_t{length} || length < minimumValue(type)) {
    log.print(1, "[ProcessCmdEvt] event %04x dropped: length %d, size %d\n", type, length,
              int(message.size()));
    return;
  }
  // Trailing bytes beyond the head's length are hidden from the handlers: a 12-byte message with
  // length 5 becomes 9 bytes.
  message = message.first(4 + size_t{length});
  switch (type) {
    case hci::CMD_EVT_GET_INFORMATION_RESULT:
      log.print(2, "Processing CMD_EVT_GET_INFORMATION_RESULT ... \n");
      Parse_Information_Result(adapter, message, length);
      break;
    case hci::CMD_EVT_POWER_STATE_CHANGE: {
      // The report sits in value byte 3. Reports 3, 4 and 5 map to modes 2, 0 and 1. Any other
      // report keeps the previous mode but is still indicated, so report 7 re-sends the old mode.
      const uint32_t report = message[7];
      adapter->power_report = report;
      uint32_t mode = adapter->power_mode;
      if (report == 3) mode = 2;
      if (report == 4) mode = 0;
      if (report == 5) mode = 1;
      adapter->power_mode = mode;
      log.print(2, "NDIS_STATUS_WIMAX_POWER_STATE_CHANGE_INDICATION\n");
      indicateU32(adapter, oid::NDIS_STATUS_WIMAX_POWER_STATE_CHANGE_INDICATION, mode);
      break;
    }
    case hci::CMD_EVT_SCAN_COMPLETE: {
      uint32_t result;
      {
        std::lock_guard guard(adapter->scan_lock);
        log.print(2, "Processing CMD_EVT_SCAN_COMPLETE ... \n");
        log.print(2, "NDIS_STATUS_WIMAX_SCAN_COMPLETE\n");
        // The flag is read under the scan lock, which is released before the indication is made.
        result = adapter->scan_result_flag ? 0 : kScanFailed;
      }
      indicateU32(adapter, oid::NDIS_STATUS_WIMAX_SCAN_COMPLETE, result);
      break;
    }
    case hci::CMD_EVT_SCAN_RESULT:
      log.print(2, "Processing CMD_EVT_SCAN_RESULT ... \n");
      Resp_Set_Scan(adapter, message, length);
      break;
    case hci::CMD_EVT_CONNECT_START:
      log.print(2, "Processing CMD_EVT_CONNECT_START ... \n");
      log.print(2, "NDIS_STATUS_WIMAX_CONNECT_START\n");
      WiMax_Indication(adapter, oid::NDIS_STATUS_WIMAX_CONNECT_START, {});
      break;
    case hci::CMD_EVT_CONNECT_COMPLETE:
      Process_Connect_Complete(adapter, message);
      break;
    case hci::CMD_EVT_ASSOCIATION_START:
      Process_Association_Start(adapter, message);
      break;
    case hci::CMD_EVT_ASSOCIATION_COMPLETE:
      Process_Association_Complete(adapter, message);
      break;
    case hci::CMD_EVT_DISCONNECTION_INDICATION:
      log.print(2, "Processing CMD_EVT_DISCONNECTION_INDICATION ... \n");
      log.print(2, "NDIS_STATUS_WIMAX_DISCONNECT_INDICATION\n");
      WiMax_Indication(adapter, oid::NDIS_STATUS_WIMAX_DISCONNECT_INDICATION,
                       message.subspan(4, oid::kDisconnectSize));
      // The link goes down after the disconnect indication has been passed on.
      adapter->host.indicateMedia(false);
      break;
    case hci::CMD_EVT_CONNECTION_STAGE:
      ParseConnectionStage(adapter, message);
      break;
    case hci::CMD_EVT_HANDOVER_START:
      log.print(2, "NDIS_STATUS_WIMAX_HANDOVER_START\n");
      indicateU32(adapter, oid::NDIS_STATUS_WIMAX_HANDOVER_START, message[4]);
      break;
    case hci::CMD_EVT_HANDOVER_COMPLETE:
      Process_Handover_Complete(adapter, message);
      break;
    case hci::CMD_EVT_RADIO_STATE_INDICATION: {
      const uint32_t state = message[4];
      adapter->radio_state = state;
      log.print(2, "NDIS_STATUS_WIMAX_RADIO_STATE_CHANGE_INDICATION\n");
      // Radio state 1 takes the link down before the radio state is indicated.
      if (state == 1) adapter->host.indicateMedia(false);
      indicateU32(adapter, oid::NDIS_STATUS_WIMAX_RADIO_STATE_CHANGE_INDICATION, state);
      break;
    }
    case hci::CMD_EVT_EAP_PACKET_IND:
      // The whole value, unparsed, is the EAP payload.
      WiMax_Indication(adapter, oid::NDIS_STATUS_WIMAX_EAP_PACKET, message.subspan(4));
      break;
    default:
      break;
  }
}

// ----- Visible-network list -------------------------------------------------------------------

void Resp_Set_Scan(WimaxAdapter* adapter, std::span<const uint8_t> message, uint16_t length) {
  DriverLog& log = adapter->env.log;
  // A too-short message leaves the flag and the list untouched.
  if (message.size() < 4 + size_t{length}) return;
  std::lock_guard scan_guard(adapter->scan_lock);
  // Any non-empty result marks the scan as successful for the later scan-complete event.
  if (length != 0) adapter->scan_result_flag = true;
  if (length == 0) {
    // An empty result zeroes the list bytes but keeps its size and held flag.
    adapter->visible_list.fill(0);
    return;
  }
  if (!adapter->env.allocator.mayAllocate("scan_workspace")) {
    log.print(1, "[Resp_Set_Scan] work space allocation fail\n");
    // On a failed workspace allocation, the list is marked not held, so lookups and the OID copy
    // return nothing until the next successful result.
    adapter->visible_list_held = false;
    return;
  }
  adapter->visible_list_held = true;
  adapter->visible_list.fill(0);
  adapter->visible_list_size = 0;

  // `level` records which record the next CINR or RSSI item belongs to. `kDropped` makes such
  // items be ignored silently.
  enum class Level { kNone, kSubscription, kNsp, kBaseStation, kDropped };
  std::vector<oid::VisibleSubscription> subscriptions;
  size_t nsps = 0;
  size_t stations = 0;
  // Starts at 4 so that `room` compares against the whole encoded size, including the list's
  // leading bytes.
  size_t size = 4;
  Level level = Level::kNone;
  // Whether the current subscription and NSP records exist (were not dropped).
  bool subscription_ok = false;
  bool nsp_ok = false;
  // Records that would pass the list's room or its 100 records of a kind are dropped with
  // everything under them; a record whose parent is missing or dropped is dropped too.
  auto room = [&](size_t count, size_t record) {
    // Each record count is checked against 100 separately. `nsps` and `stations` count across all
    // subscriptions, not per parent.
    return count < oid::kMaxVisibleRecords && size + record <= oid::kVisibleNetworkListCapacity;
  };
  auto currentNsp = [&]() -> oid::VisibleNsp& { return subscriptions.back().nsps.back(); };

  hci::ItemReader reader(message.subspan(4, length));
  while (std::optional<hci::Item> item = reader.next()) {
    const std::span<const uint8_t> v = item->value;
    switch (item->type) {
      case hci::INFORM_SUBSCRIPTION_HOME_NSP_ID: {
        // A new subscription closes the previous NSP, so names and BSIDs that follow need a new
        // NSP ID first.
        nsp_ok = false;
        if (!room(subscriptions.size(), oid::kVisibleSubscriptionSize)) {
          log.print(1, "[Resp_Set_Scan] subscription record dropped\n");
          subscription_ok = false;
          level = Level::kDropped;
          break;
        }
        oid::VisibleSubscription s;
        hci::copyValue(s.home_nsp_id, v);
        {
          // `info_lock` is taken inside `scan_lock`. The first stored subscription with the same
          // home NSP ID supplies the name and text.
          std::lock_guard info_guard(adapter->info_lock);
          for (const oid::Subscription& stored : adapter->subscriptions) {
            if (stored.home_nsp_id == s.home_nsp_id) {
              s.home_nsp_name = stored.home_nsp_name;
              s.text = stored.text;
              break;
            }
          }
        }
        subscriptions.push_back(std::move(s));
        size += oid::kVisibleSubscriptionSize;
        subscription_ok = true;
        level = Level::kSubscription;
        break;
      }
      case hci::INFORM_SUBSCRIPTION_NSP_ID:
        // NSPs under a dropped subscription are dropped as well.
        if (!subscription_ok || !room(nsps, oid::kVisibleNspSize)) {
          log.print(1, "[Resp_Set_Scan] NSP record dropped\n");
          nsp_ok = false;
          level = Level::kDropped;
          break;
        }
        subscriptions.back().nsps.emplace_back();
        hci::copyValue(currentNsp().id, v);
        ++nsps;
        size += oid::kVisibleNspSize;
        nsp_ok = true;
        level = Level::kNsp;
        break;
      case hci::INFORM_SUBSCRIPTION_NSP_NAME:
        // A name item is ignored unless the current NSP record exists.
        if (nsp_ok) copyName(currentNsp().name, v);
        break;
      case hci::kItemBsid:
        // A BSID needs an existing current NSP and room for one more base station.
        if (!nsp_ok || !room(stations, oid::kBaseStationSize)) {
          log.print(1, "[Resp_Set_Scan] base-station record dropped\n");
          level = Level::kDropped;
          break;
        }
        currentNsp().base_stations.emplace_back();
        hci::copyValue(currentNsp().base_stations.back().bsid, v);
        ++stations;
        size += oid::kBaseStationSize;
        level = Level::kBaseStation;
        break;
      case kItemCinr:
      case kItemRssi: {
        uint8_t field[4] = {};
        // Short values are zero-padded into 4 bytes before being read as a 32-bit number.
        hci::copyValue(field, v);
        const uint32_t value = oid::getU32(field, 0);
        const bool cinr = item->type == kItemCinr;
        if (level == Level::kNsp) {
          (cinr ? currentNsp().cinr : currentNsp().rssi) = value;
        } else if (level == Level::kBaseStation) {
          oid::BaseStation& bs = currentNsp().base_stations.back();
          (cinr ? bs.cinr : bs.rssi) = value;
        } else if (level == Level::kSubscription) {
          log.print(1, cinr ? "[Resp_Set_Scan] INFORM_CINR Parse Error Case\n"
                            : "[Resp_Set_Scan] INFORM_RSSI Parse Error Case\n");
        }
        break;
      }
      default:
        log.print(1, "[Resp_Set_Scan] Invalid type (type = %x)\n", item->type);
        break;
    }
  }
  // Items read before a malformed one are kept in the list; only the rest is skipped.
  if (reader.error() != hci::ItemError::kNone) {
    log.print(1, "[Resp_Set_Scan] item at %d %s, rest skipped\n", int(reader.offset()),
              hci::itemErrorName(reader.error()));
  }
  std::optional<std::vector<uint8_t>> list = oid::encodeVisibleNetworkList(subscriptions);
  if (!list) {  // cannot happen with the bounds above; keep the list empty rather than wrong
    log.print(1, "[Resp_Set_Scan] list does not fit\n");
    return;
  }
  // Only the encoded bytes are replaced, and `visible_list_size` marks how many are valid.
  std::memcpy(adapter->visible_list.data(), list->data(), list->size());
  adapter->visible_list_size = list->size();
}

std::optional<oid::Name> FindNspNameFromScanResult(WimaxAdapter* adapter,
                                                   const oid::NspId& nsp_id) {
  DriverLog& log = adapter->env.log;
  log.print(3, "+FindNspNameFromScanResult");
  std::lock_guard guard(adapter->scan_lock);
  // A list that is not held means no name, whatever its bytes contain.
  if (!adapter->visible_list_held) {
    log.print(1, "[FindNspNameFromScanResult] pEnumVisibleNetworkList NULL\n");
    return std::nullopt;
  }
  // Only the valid prefix is decoded; a list that fails to decode is treated as holding no match.
  auto list = oid::decodeVisibleNetworkList(
      std::span<const uint8_t>(adapter->visible_list).first(adapter->visible_list_size));
  if (list) {
    for (const oid::VisibleSubscription& s : *list) {
      for (const oid::VisibleNsp& nsp : s.nsps) {
        log.print(3, "[FindNspNameFromScanResult] Stored nspId = %x %x %x\n", nsp.id[0], nsp.id[1],
                  nsp.id[2]);
        // The first match in list order wins: subscriptions in turn, then NSPs within each.
        if (nsp.id == nsp_id) return nsp.name;
      }
    }
  }
  log.print(1, "[FindNspNameFromScanResult] Can't found NspId\n");
  return std::nullopt;
}

void ClearVisbleNetList(WimaxAdapter* adapter) {
  DriverLog& log = adapter->env.log;
  std::lock_guard guard(adapter->scan_lock);
  if (!adapter->visible_list_held) {
    log.print(1, "[ClearVisbleNetList] pEnumVisibleNetworkList NULL\n");
    return;
  }
  // The subscription count is at offset 0. A list already zeroed reads as 0 and is left alone.
  const uint32_t count = oid::getU32(adapter->visible_list, 0);
  if (count == 0) {
    log.print(2, "[ClearVisbleNetList] NumberofSubscriptionsReturned [%d]\n", count);
    return;
  }
  // The first subscription's home NSP ID starts at offset 8. When it is the wide-scan marker, the
  // whole list is kept.
  const uint8_t* home = adapter->visible_list.data() + 8;
  if (std::equal(kWideScanHomeNspId.begin(), kWideScanHomeNspId.end(), home)) {
    log.print(2, "[ClearVisbleNetList] this result is wide-scan result\n");
    return;
  }
  log.print(2, "[ClearVisbleNetList] clear scan result [%02x%02x%02x]\n", home[0], home[1],
            home[2]);
  // Only the bytes are zeroed, so a later copy returns zeroes of the old size.
  adapter->visible_list.fill(0);
}

void ClearVisibleNetListAll(WimaxAdapter* adapter) {
  std::lock_guard guard(adapter->scan_lock);
  // Unlike `ClearVisbleNetList`, this also drops the held flag and size, so lookups and copies
  // return nothing.
  adapter->visible_list_held = false;
  adapter->visible_list.fill(0);
  adapter->visible_list_size = 0;
}

std::optional<std::vector<uint8_t>> CopyVisibleNetworkList(WimaxAdapter* adapter) {
  std::lock_guard guard(adapter->scan_lock);
  if (!adapter->visible_list_held) return std::nullopt;
  // The copy holds exactly `visible_list_size` bytes. After an empty scan result, these may be
  // zeroed bytes of the previous size.
  return std::vector<uint8_t>(adapter->visible_list.begin(),
                              adapter->visible_list.begin() + adapter->visible_list_size);
}

}  // namespace wmx::usbnic
