// wmxctl: the command line of the WiMAX stack. An outside application of the Common API: it uses
// only the public header and libwmxsdk.so.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sdk/ctl/connect.h"
#include "sdk/ctl/holder.h"
#include "sdk/ctl/ip.h"
#include "sdk/ctl/output.h"
#include "sdk/ctl/session.h"
#include "sdk/wmxctl_vendor.h"
#include "wimax_api.h"

namespace {

using namespace wmx::ctl;

// Printed to stdout for --help (exit 0) and to stderr on any malformed command (exit 2).
// WMXCTL_VENDOR_USAGE is joined in by literal concatenation, so it must expand to a string
// literal.
const char* const kUsage =
    "usage: wmxctl [--json] [--device INDEX] [--rw] COMMAND\n"
    "commands:\n"
    "  list            modems the service reports\n"
    "  open            open the modem and report it\n"
    "  status          device status and connection progress (and the NSP when connected)\n"
    "  radio on|off    switch the radio\n"
    "  info            device information (versions, MAC address)\n"
    "  link            link status (while connecting or connected)\n"
    "  stats           connection statistics (while connected)\n"
    "  profiles        the modem's profiles (subscriptions) and their numbers\n"
    "  networks        the networks the modem sees, with their signal levels\n"
    "  connect NAME|--nsp ID [--profile N] [--timeout SECONDS] [--foreground] [--no-ip]\n"
    "                  connect to a network of the last scan (NSP ID in hex, as 'networks'\n"
    "                  shows it; the radio is switched on first) and print each stage; waits\n"
    "                  at most 60 seconds by default, then as long again for the IP address\n"
    "                  and prints it (--no-ip: does not wait)\n"
    "  ip              the modem interface's address, mask, gateway, DNS, domain and lease\n"
    "  disconnect      end the connection\n"
    "  release         let the modem go (see below)\n"
    "  scan [auto]     automatic scanning; waits for the first networks and lists them\n"
    "  scan manual     manual scanning (the list is emptied until the next scan)\n"
    "  scan wide       a wide scan in manual mode; lists what it found\n"
    "  scan cancel     starts a wide scan and cancels it; lists what the next wide scan finds\n"
    "                  (scan and networks switch the radio on first; --timeout bounds the\n"
    "                  wait, 30 seconds by default)\n"
    "  watch [--count N] [--timeout SECONDS] [--commands]\n"
    "                  print callbacks as they arrive (until interrupted, N events or the\n"
    "                  timeout); a modem that leaves and comes back (the service restarted)\n"
    "                  is opened and watched again; --commands runs the lines 'radio on'\n"
    "                  and 'radio off' read from standard input on the modem\n"
    "  store get tree FILE     the management tree stored in the modem, into FILE\n"
    "  store get cert N FILE   a certificate of the modem (N: device, crt0, crt1, crt2, large or\n"
    "                          the type 257..260, 262), as read when the modem was opened\n"
    "  store put tree FILE [--restart]\n"
    "                          FILE as the modem's management tree (--restart: restart the\n"
    "                          modem's firmware afterwards)\n"
    "  store recover           the default management tree\n" WMXCTL_VENDOR_USAGE
    "The service stops a modem, radio included, when its last client closes it. So 'connect'\n"
    "and 'radio on' leave a small process behind that holds the modem open (one per modem,\n"
    "its pid file in <root>/run/wmx/) until 'disconnect', 'radio off' or 'release'; it ends by\n"
    "itself when the modem goes away. 'connect --foreground' stays attached instead, printing\n"
    "events until interrupted, and then disconnects.\n";

// --- watch -----------------------------------------------------------------------------------

std::mutex g_mutex;
// Wakes the watch loop for a printed event, a reopen request or a queued input line. It is always
// used with g_mutex.
std::condition_variable g_cv;
// Counted under g_mutex and compared with --count by the watch loop.
int g_events = 0;
// Written only by onSignal. It is volatile sig_atomic_t because a signal handler may write that
// type.
volatile sig_atomic_t g_stop = 0;
// The watched modem; when it left, the next modem inserted is opened and watched (g_reopen).
uint8_t g_watched = 0;
// Set when the watched index is removed. Only while it is set does an insertion request a reopen.
bool g_watched_gone = false;
// 0 means no request. The loop clears it before opening.
uint8_t g_reopen = 0;
// Lines read from standard input (watch --commands), oldest first.
std::deque<std::string> g_commands;

// Prints one line in the chosen format under g_mutex, so lines from callback threads and command
// results never interleave. It then counts the event and wakes the loop so --count is checked at
// once.
void event(const std::string& human, const std::string& json) {
  std::lock_guard guard(g_mutex);
  if (wmx::ctl::json()) {
    std::printf("%s\n", json.c_str());
  } else {
    std::printf("%s\n", human.c_str());
  }
  std::fflush(stdout);
  ++g_events;
  g_cv.notify_all();
}

// With name "radio", device 2 and fields "\"on\":true" this gives
// {"event":"radio","device":2,"on":true}. Empty fields add no comma.
std::string jsonEvent(const char* name, DeviceId* id, const std::string& fields) {
  return std::string("{\"event\":\"") + name + "\",\"device\":" + std::to_string(id->deviceIndex) +
         (fields.empty() ? "" : "," + fields) + "}";
}

// The progress stage is added to the human line only while connecting. The JSON form always
// carries it.
void onStatus(DeviceId* id, uint32_t status, uint32_t, uint32_t progress) {
  std::string human =
      "device " + std::to_string(id->deviceIndex) + ": status " + statusName(status);
  if (status == WIMAX_API_DEVICE_STATUS_Connecting)
    human += std::string(", ") + progressName(progress);
  event(human, jsonEvent("status", id,
                         "\"status\":" + std::to_string(status) +
                             ",\"status_name\":" + jsonString(statusName(status)) +
                             ",\"progress\":" + std::to_string(progress)));
}

void onInsertRemove(DeviceId* id, uint32_t presence) {
  event("device " + std::to_string(id->deviceIndex) + (presence ? ": inserted" : ": removed"),
        jsonEvent("presence", id, "\"present\":" + std::string(presence ? "true" : "false")));
  // Locked only after event returns, because event takes g_mutex itself and std::mutex is not
  // recursive. Any insertion after the watched modem left requests a reopen, whatever its index.
  std::lock_guard guard(g_mutex);
  if (!presence && id->deviceIndex == g_watched) g_watched_gone = true;
  if (presence && g_watched_gone) {
    g_reopen = id->deviceIndex;
    g_cv.notify_all();
  }
}

void onPower(DeviceId* id, uint32_t state) {
  event(
      "device " + std::to_string(id->deviceIndex) + ": radio " +
          (state == WIMAX_API_RF_ON ? "on" : "off"),
      jsonEvent("radio", id, "\"on\":" + std::string(state == WIMAX_API_RF_ON ? "true" : "false")));
}

void onConnect(DeviceId* id, uint32_t result) {
  event("device " + std::to_string(id->deviceIndex) + ": connect " +
            (result == 0 ? "succeeded" : "failed"),
        jsonEvent("connect", id, "\"result\":" + std::to_string(result)));
}

void onDisconnect(DeviceId* id, uint32_t result) {
  event("device " + std::to_string(id->deviceIndex) + ": disconnect " +
            (result == 0 ? "succeeded" : "failed"),
        jsonEvent("disconnect", id, "\"result\":" + std::to_string(result)));
}

void onScan(DeviceId* id, NspInfo* list, uint32_t count) {
  std::string human = "device " + std::to_string(id->deviceIndex) + ": scan found " +
                      std::to_string(count) + " network(s)";
  std::string json = "\"networks\":[";
  for (uint32_t i = 0; i < count; ++i) {
    // Names are read from at most 130 units of each record.
    std::string name = utf8(list[i].NSPName, 130);
    human += "\n  " + name + " (NSP " + std::to_string(list[i].NSPid) + ", RSSI " +
             std::to_string(list[i].RSSI) + ", CINR " + std::to_string(list[i].CINR) + ")";
    json += std::string(i ? "," : "") + "{\"name\":" + jsonString(name) +
            ",\"nsp_id\":" + std::to_string(list[i].NSPid) +
            ",\"rssi\":" + std::to_string(list[i].RSSI) +
            ",\"cinr\":" + std::to_string(list[i].CINR) + "}";
  }
  event(human, jsonEvent("scan", id, json + "]"));
}

void onProvisioning(DeviceId* id, uint32_t operation, uint32_t contact) {
  event("device " + std::to_string(id->deviceIndex) + ": provisioning operation " +
            std::to_string(operation) + ", contact " + std::to_string(contact),
        jsonEvent("provisioning", id,
                  "\"operation\":" + std::to_string(operation) +
                      ",\"contact_type\":" + std::to_string(contact)));
}

void onScanMode(DeviceId* id, uint32_t mode) {
  event("device " + std::to_string(id->deviceIndex) + ": scan mode " + std::to_string(mode),
        jsonEvent("scan_mode", id, "\"mode\":" + std::to_string(mode)));
}

// The payload is not printed, only its type, code and length.
void onNoti(DeviceId* id, uint8_t type, uint8_t code, const uint8_t*, uint32_t length) {
  event("device " + std::to_string(id->deviceIndex) + ": notification " + std::to_string(type) +
            "/" + std::to_string(code) + " (" + std::to_string(length) + " bytes)",
        jsonEvent("notification", id,
                  "\"type\":" + std::to_string(type) + ",\"code\":" + std::to_string(code) +
                      ",\"length\":" + std::to_string(length)));
}

// Only sets the flag (a condition variable is not async-signal-safe); the watch loop looks at it
// every slice.
void onSignal(int) { g_stop = 1; }

// Takes no lock of its own. It is called from the watch loop while g_mutex is held, which keeps
// its line apart from event output.
void printWatching(uint8_t index) {
  if (json()) {
    std::printf("{\"event\":\"watching\",\"device\":%u}\n", index);
  } else {
    std::printf("watching device %u\n", index);
  }
  std::fflush(stdout);
}

// Runs one line of watch --commands on the watched modem and prints its outcome.
void watchCommand(DeviceId* id, const std::string& line) {
  // Any line other than the two radio commands is reported as failed without calling the API. This
  // function runs with g_mutex released and takes it only to print.
  WIMAX_API_RET ret = WIMAX_API_RET_FAILED;
  if (line == "radio on" || line == "radio off") {
    ret = CmdControlPowerManagement(id, line == "radio on" ? WIMAX_API_RF_ON : WIMAX_API_RF_OFF);
  }
  std::lock_guard guard(g_mutex);
  if (json()) {
    std::printf("{\"event\":\"command\",\"command\":%s,\"result\":%u}\n", jsonString(line).c_str(),
                ret);
  } else if (ret == WIMAX_API_RET_SUCCESS) {
    std::printf("command %s: done\n", line.c_str());
  } else {
    std::printf("command %s: failed (result %u)\n", line.c_str(), ret);
  }
  std::fflush(stdout);
}

int watch(DeviceId* id, int max_events, int timeout_s, bool commands) {
  // All subscriptions are made before the header line, so every event after that line is printed.
  SubscribeDeviceStatusChange(id, onStatus);
  SubscribeDeviceInsertRemove(id, onInsertRemove);
  SubscribeControlPowerManagement(id, onPower);
  SubscribeConnectToNetwork(id, onConnect);
  SubscribeDisconnectToNetwork(id, onDisconnect);
  SubscribeNetworkSearchWideScan(id, onScan);
  SubscribeProvisioningOperation(id, onProvisioning);
  SubscribeScanModeChange(id, onScanMode);
  SubscribeNoti(id, onNoti);
  signal(SIGINT, onSignal);
  signal(SIGTERM, onSignal);
  // The first line tells a reader that every later event will be seen.
  if (json()) {
    std::printf("{\"event\":\"watching\",\"device\":%u}\n", id->deviceIndex);
  } else {
    std::printf("watching device %u (Ctrl-C to stop)\n", id->deviceIndex);
  }
  std::fflush(stdout);
  if (commands) {
    // A blocking read that ends only with the input or the process.
    std::thread([] {
      char line[256];
      while (std::fgets(line, sizeof line, stdin) != nullptr) {
        std::string text(line, strcspn(line, "\r\n"));
        std::lock_guard guard(g_mutex);
        g_commands.push_back(text);
        g_cv.notify_all();
      }
    }).detach();
  }
  // Computed always, but checked only when timeout_s is above 0. A zero timeout waits without end.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  std::unique_lock lock(g_mutex);
  g_watched = id->deviceIndex;
  // A max_events of 0 or less means no event limit. A signal ends the loop within one 200 ms
  // slice.
  while (!g_stop && (max_events <= 0 || g_events < max_events)) {
    // Woken by events; the short slice lets a signal end the wait promptly.
    g_cv.wait_for(lock, std::chrono::milliseconds(200));
    // The request is cleared before g_mutex is released. The open runs unlocked so callbacks that
    // print through event can run meanwhile. A failed open leaves the old index watched and
    // g_watched_gone set.
    if (g_reopen != 0) {
      const uint8_t index = g_reopen;
      g_reopen = 0;
      lock.unlock();
      const bool opened = openDevice(id, index) == WIMAX_API_RET_SUCCESS;
      lock.lock();
      if (opened) {
        g_watched = index;
        g_watched_gone = false;
        printWatching(index);
      }
    }
    // Lines run oldest first. The lock is dropped around each one because watchCommand locks
    // g_mutex to print.
    while (!g_commands.empty()) {
      const std::string line = g_commands.front();
      g_commands.pop_front();
      lock.unlock();
      watchCommand(id, line);
      lock.lock();
    }
    if (timeout_s > 0 && std::chrono::steady_clock::now() >= deadline) break;
  }
  // Returns 1 only when --count was given and not reached, ended by timeout or signal. For
  // example, --count 5 with 3 events before the timeout gives 1.
  return max_events > 0 && g_events < max_events ? 1 : 0;
}

// --- networks and scanning -------------------------------------------------------------------

const char* networkTypeName(uint32_t type) {
  // Any other value, including a sign-extended -1, gives "unknown".
  switch (type) {
    case 0:
      return "home";
    case 1:
      return "partner";
    case 2:
      return "roaming partner";
    default:
      return "unknown";
  }
}

// Prints a network list with the API's signal values and what they mean (RSSI in dBm, CINR in
// dB). `what` names the list in the JSON output ("networks", "scan").
void printNetworks(const DeviceId& id, const char* what, const NspInfo* list, uint32_t count) {
  // JSON carries both the raw values and the derived ones. RSSI 60 gives -63 dBm and CINR 25 gives
  // 15 dB.
  if (json()) {
    std::string json = std::string("{\"device\":") + std::to_string(id.deviceIndex) +
                       ",\"source\":" + jsonString(what) + ",\"networks\":[";
    for (uint32_t i = 0; i < count; ++i) {
      const NspInfo& n = list[i];
      json += std::string(i ? "," : "") + "{\"name\":" + jsonString(utf8(n.NSPName, 130)) +
              ",\"nsp_id\":" + std::to_string(n.NSPid) + ",\"rssi\":" + std::to_string(n.RSSI) +
              ",\"cinr\":" + std::to_string(n.CINR) +
              ",\"rssi_dbm\":" + std::to_string(static_cast<int>(n.RSSI) - 123) +
              ",\"cinr_db\":" + std::to_string(static_cast<int>(n.CINR) - 10) +
              ",\"type\":" + std::to_string(static_cast<int32_t>(n.networkType)) +
              ",\"type_name\":" + jsonString(networkTypeName(n.networkType)) + "}";
    }
    std::printf("%s]}\n", json.c_str());
    return;
  }
  // In human form an empty list is a single line naming the source, with no header row.
  if (count == 0) {
    std::printf("device %u: no networks (%s)\n", id.deviceIndex, what);
    return;
  }
  std::printf("%-8s %-13s %-11s %-16s %s\n", "NSP", "RSSI", "CINR", "type", "name");
  for (uint32_t i = 0; i < count; ++i) {
    const NspInfo& n = list[i];
    char nsp[16], rssi[24], cinr[24];
    // Six hex digits, as parseNspId accepts them: id 1 prints as 000001.
    std::snprintf(nsp, sizeof nsp, "%06x", n.NSPid);
    std::snprintf(rssi, sizeof rssi, "%u (%d dBm)", n.RSSI, static_cast<int>(n.RSSI) - 123);
    std::snprintf(cinr, sizeof cinr, "%u (%d dB)", n.CINR, static_cast<int>(n.CINR) - 10);
    std::printf("%-8s %-13s %-11s %-16s %s\n", nsp, rssi, cinr, networkTypeName(n.networkType),
                utf8(n.NSPName, 130).c_str());
  }
}

// Sets the scan mode and waits until the service reports it.
WIMAX_API_RET scanMode(DeviceId* id, uint32_t mode, int timeout_s) {
  // Once the request is accepted, polls GetScanMode until it reports `mode`. If it does not within
  // timeout_s, the result is FAILED even though the request succeeded.
  WIMAX_API_RET ret = SetScanMode(id, mode);
  if (ret != WIMAX_API_RET_SUCCESS) return ret;
  uint32_t now = 0;
  bool set = waitFor([&] { return GetScanMode(id, &now) == WIMAX_API_RET_SUCCESS && now == mode; },
                     timeout_s);
  return set ? WIMAX_API_RET_SUCCESS : WIMAX_API_RET_FAILED;
}

// The wide-scan result handed from onWideScan to scanCommand. It is always read and written under
// g_scan_mutex.
std::mutex g_scan_mutex;
std::condition_variable g_scan_cv;
bool g_scan_done = false;
std::vector<NspInfo> g_scan_result;

void onWideScan(DeviceId*, NspInfo* list, uint32_t count) {
  std::lock_guard guard(g_scan_mutex);
  // Copies the entries into the vector, so the list is read later from this copy.
  g_scan_result.assign(list, list + count);
  g_scan_done = true;
  g_scan_cv.notify_all();
}

// Unknown kinds print usage and return 2. Mode 0 is used for automatic scanning and 1 for manual;
// the three wide kinds all pass through manual mode first.
int scanCommand(DeviceId* id, const std::string& kind, int timeout_s) {
  if (kind != "auto" && kind != "manual" && kind != "wide" && kind != "cancel") {
    std::fputs(kUsage, stderr);
    return 2;
  }
  WIMAX_API_RET ret = radioOn(id, timeout_s);
  if (ret != WIMAX_API_RET_SUCCESS) return fail("switching the radio on", ret);
  if (kind == "auto") {
    ret = scanMode(id, 0, timeout_s);
    if (ret != WIMAX_API_RET_SUCCESS) return fail("setting automatic scanning", ret);
    std::vector<NspInfo> list;
    // Polls until the list is non-empty or the wait ends. ret holds the last read's result, so a
    // timeout with an empty but readable list prints it and returns 1.
    waitFor([&] { return !(list = networkList(id, &ret)).empty(); }, timeout_s);
    if (ret != WIMAX_API_RET_SUCCESS) return fail("reading the network list", ret);
    printNetworks(*id, "auto", list.data(), static_cast<uint32_t>(list.size()));
    return list.empty() ? 1 : 0;
  }
  ret = scanMode(id, 1, timeout_s);
  if (ret != WIMAX_API_RET_SUCCESS) return fail("setting manual scanning", ret);
  if (kind == "manual") {
    if (json()) {
      std::printf("{\"device\":%u,\"scan_mode\":\"manual\"}\n", id->deviceIndex);
    } else {
      std::printf("device %u: scan mode manual\n", id->deviceIndex);
    }
    return 0;
  }
  // Subscribed before the scan starts, so a quick report cannot be missed.
  SubscribeNetworkSearchWideScan(id, onWideScan);
  ret = CmdNetworkSearchWideScan(id);
  if (ret != WIMAX_API_RET_SUCCESS) return fail("starting a wide scan", ret);
  if (kind == "cancel") {
    // The service takes the cancel once its Scan machine has started the wide scan; it is too
    // late once the scan has reported.
    bool cancelled = waitFor(
        [&] {
          {
            std::lock_guard guard(g_scan_mutex);
            if (g_scan_done) return true;
          }
          // The cancel is retried until the service accepts it. The wait stops early if the scan
          // has already reported.
          return (ret = CmdCancelWideScan(id)) == WIMAX_API_RET_SUCCESS;
        },
        timeout_s);
    if (!cancelled || ret != WIMAX_API_RET_SUCCESS) return fail("cancelling the wide scan", ret);
    if (!json()) std::printf("device %u: wide scan cancelled\n", id->deviceIndex);
    // The service takes a new wide scan once the cancel has brought it back to manual mode.
    {
      std::lock_guard guard(g_scan_mutex);
      // Cleared before the next scan starts, so only a report after the cancel counts.
      g_scan_done = false;
    }
    if (!waitFor([&] { return CmdNetworkSearchWideScan(id) == WIMAX_API_RET_SUCCESS; },
                 timeout_s)) {
      return fail("starting a wide scan after the cancel", WIMAX_API_RET_FAILED);
    }
  }
  // The lock is still held when printNetworks reads g_scan_result below, so a late callback cannot
  // change the list mid-print.
  std::unique_lock lock(g_scan_mutex);
  if (!g_scan_cv.wait_for(lock, std::chrono::seconds(timeout_s), [] { return g_scan_done; })) {
    return fail("waiting for the wide scan", WIMAX_API_RET_FAILED);
  }
  // The modem ends a cancelled scan with a scan-complete of its own, which may reach the service
  // only after the next wide scan has started and then ends that one with an empty list. A wide
  // scan that ends empty right after a cancel is therefore asked once more (a few times at most).
  for (int retry = 0; kind == "cancel" && g_scan_result.empty() && retry < 3; ++retry) {
    // Cleared under the lock before it is released for the new request. At most three more scans
    // are asked for.
    g_scan_done = false;
    lock.unlock();
    if (!waitFor([&] { return CmdNetworkSearchWideScan(id) == WIMAX_API_RET_SUCCESS; },
                 timeout_s)) {
      return fail("starting a wide scan after the cancel", WIMAX_API_RET_FAILED);
    }
    lock.lock();
    if (!g_scan_cv.wait_for(lock, std::chrono::seconds(timeout_s), [] { return g_scan_done; })) {
      return fail("waiting for the wide scan", WIMAX_API_RET_FAILED);
    }
  }
  printNetworks(*id, kind == "cancel" ? "wide after cancel" : "wide", g_scan_result.data(),
                static_cast<uint32_t>(g_scan_result.size()));
  return 0;
}

// "000001", "00:00:01" or "0x000001": an NSP id as 'networks' shows it.
std::optional<uint32_t> parseNspId(std::string text) {
  // "00:00:01" becomes "000001", which is 1. "0x1A2B3C" becomes 0x1A2B3C. At most six digits are
  // kept, so the value fits in 24 bits, and any character after the digits is rejected by the
  // check on `end`.
  std::erase(text, ':');
  if (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0) text = text.substr(2);
  if (text.empty() || text.size() > 6) return std::nullopt;
  char* end = nullptr;
  unsigned long id = std::strtoul(text.c_str(), &end, 16);
  if (*end != 0) return std::nullopt;
  return static_cast<uint32_t>(id);
}

// The NSP is asked for only when data-connected. If that read fails the name stays empty and the
// plain status line is printed.
int statusCommand(DeviceId* id) {
  uint32_t status = 0, progress = 0;
  WIMAX_API_RET ret = GetDeviceStatus(id, &status, &progress);
  if (ret != WIMAX_API_RET_SUCCESS) return fail("reading the status", ret);
  std::string nsp_name;
  uint32_t nsp_id = 0;
  if (status == WIMAX_API_DEVICE_STATUS_Data_Connected) {
    ConnectedNspInfo nsp;
    std::memset(&nsp, 0, sizeof nsp);
    if (GetConnectedNSP(id, &nsp) == WIMAX_API_RET_SUCCESS) {
      nsp_name = utf8(nsp.NSPName, 129);
      nsp_id = nsp.NSPid;
    }
  }
  if (json()) {
    std::printf("{\"device\":%u,\"status\":%u,\"status_name\":%s,\"progress\":%u", id->deviceIndex,
                status, jsonString(statusName(status)).c_str(), progress);
    if (!nsp_name.empty()) {
      std::printf(",\"nsp\":%s,\"nsp_id\":%u", jsonString(nsp_name).c_str(), nsp_id);
    }
    std::printf("}\n");
  } else if (status == WIMAX_API_DEVICE_STATUS_Connecting) {
    std::printf("device %u: %s (%s)\n", id->deviceIndex, statusName(status),
                progressName(progress));
  } else if (!nsp_name.empty()) {
    std::printf("device %u: %s to %s (NSP %s)\n", id->deviceIndex, statusName(status),
                nsp_name.c_str(), nspText(nsp_id).c_str());
  } else {
    std::printf("device %u: %s\n", id->deviceIndex, statusName(status));
  }
  return 0;
}

// --- store ------------------------------------------------------------------------------------

bool readWhole(const std::string& path, std::vector<uint8_t>* out) {
  // Stops reading once more than WMX_STORED_IMAGE_MAX bytes are held, so the caller's size check
  // rejects an oversized file without reading all of it. An empty file returns true with nothing
  // read.
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  uint8_t chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
    out->insert(out->end(), chunk, chunk + n);
    if (out->size() > WMX_STORED_IMAGE_MAX) break;
  }
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

bool writeWhole(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(data, 1, size, f) == size;
  // fclose is checked because buffered data may fail to write only when it is flushed.
  return std::fclose(f) == 0 && ok;
}

// A certificate's image type from its name or number; 0 when it names none.
uint32_t certType(const std::string& name) {
  // Names are tried first. A number is parsed with base 0 (decimal, or hex with 0x) and accepted
  // only when the whole string parsed and it equals one of the table's five types.
  static const struct {
    const char* name;
    uint32_t type;
  } kNames[] = {{"device", WMX_STORED_CERT_DEVICE},
                {"crt0", WMX_STORED_CERT_CRT0},
                {"crt1", WMX_STORED_CERT_CRT1},
                {"crt2", WMX_STORED_CERT_CRT2},
                {"large", WMX_STORED_CERT_LARGE}};
  for (const auto& row : kNames) {
    if (name == row.name) return row.type;
  }
  char* end = nullptr;
  unsigned long type = std::strtoul(name.c_str(), &end, 0);
  for (const auto& row : kNames) {
    if (end != name.c_str() && *end == 0 && type == row.type) return row.type;
  }
  return 0;
}

// Radio on leaves the modem's holder behind (the radio would go off with this command's close);
// radio off ends it.
int radioCommand(DeviceId* id, bool on) {
  // The holder is started before the radio is switched. If the switch fails, only a holder this
  // call started is released; one that already existed is left. For radio off, the holder is
  // released after the switch, and a holder that does not end gives a refusal.
  const std::string modem = deviceName(id, id->deviceIndex);
  bool started = false;
  if (on) {
    std::string error;
    HoldResult held = startHolder(modem, &error);
    if (held == HoldResult::kFailed) {
      return refuse("cannot keep device " + std::to_string(id->deviceIndex) +
                    " open in the background: " + error);
    }
    started = held == HoldResult::kStarted;
  }
  WIMAX_API_RET ret = CmdControlPowerManagement(id, on ? WIMAX_API_RF_ON : WIMAX_API_RF_OFF);
  if (ret != WIMAX_API_RET_SUCCESS) {
    if (started) releaseHolder(modem);
    return fail("switching the radio", ret);
  }
  if (!on && !releaseHolder(modem)) {
    return refuse("the holder of device " + std::to_string(id->deviceIndex) + " did not end");
  }
  if (json()) {
    std::printf("{\"device\":%u,\"radio\":%s}\n", id->deviceIndex, on ? "true" : "false");
  } else {
    std::printf("device %u: radio %s\n", id->deviceIndex, on ? "on" : "off");
  }
  return 0;
}

int releaseCommand(DeviceId* id) {
  bool had = false;
  // `had` tells whether a holder existed, so an unheld modem still succeeds with "not held".
  if (!releaseHolder(deviceName(id, id->deviceIndex), &had)) {
    return refuse("the holder of device " + std::to_string(id->deviceIndex) + " did not end");
  }
  if (json()) {
    std::printf("{\"device\":%u,\"released\":%s}\n", id->deviceIndex, had ? "true" : "false");
  } else {
    std::printf("device %u: %s\n", id->deviceIndex, had ? "released" : "not held");
  }
  return 0;
}

// Commands that change the connection need the read-write privilege.
bool needsReadWrite(const std::string& command) {
  // Both the privilege upgrade in main and the read-only retry after a refusal depend on this.
  return command == "connect" || command == "disconnect";
}

// An empty `file` stands for an operation with no file, such as recover; its human line omits the
// size.
int storeDone(const DeviceId& id, const char* what, const std::string& file, size_t bytes) {
  if (json()) {
    std::printf("{\"device\":%u,\"store\":%s,\"file\":%s,\"bytes\":%zu}\n", id.deviceIndex,
                jsonString(what).c_str(), jsonString(file).c_str(), bytes);
  } else if (file.empty()) {
    std::printf("device %u: %s\n", id.deviceIndex, what);
  } else {
    std::printf("device %u: %s, %zu bytes (%s)\n", id.deviceIndex, what, bytes, file.c_str());
  }
  return 0;
}

// args[0] is "store". Accepted shapes are "recover", "get tree FILE", "get cert N FILE" and "put
// tree FILE [--restart]"; anything else prints usage and returns 2.
int storeCommand(DeviceId* id, const std::vector<std::string>& args) {
  auto usage = [] {
    std::fputs(kUsage, stderr);
    return 2;
  };
  if (args.size() == 2 && args[1] == "recover") {
    WIMAX_API_RET ret = WmxResetToDefaultTree(id);
    if (ret != WIMAX_API_RET_SUCCESS) return fail("writing the default tree", ret);
    return storeDone(*id, "default tree written", "", 0);
  }
  if (args.size() >= 4 && args[1] == "get") {
    uint32_t type = WMX_STORED_TREE;
    if (args[2] == "cert") {
      // A cert read needs exactly five words, and a name certType does not know counts as a usage
      // error.
      if (args.size() != 5 || (type = certType(args[3])) == 0) return usage();
    } else if (args[2] != "tree" || args.size() != 4) {
      return usage();
    }
    const std::string& file = args.back();
    // The buffer is sized at the maximum so one call fits any image. `length` goes in as the
    // capacity and comes back as the size read.
    std::vector<uint8_t> buffer(WMX_STORED_IMAGE_MAX);
    uint32_t length = static_cast<uint32_t>(buffer.size());
    WIMAX_API_RET ret = WmxGetStoredImage(id, type, buffer.data(), &length);
    if (ret != WIMAX_API_RET_SUCCESS) {
      return fail(type == WMX_STORED_TREE ? "reading the stored tree"
                                          : "reading the certificate (none stored?)",
                  ret);
    }
    // File errors use exit code 2, like usage errors.
    if (!writeWhole(file, buffer.data(), length)) return fail("writing the file", 2);
    return storeDone(*id, type == WMX_STORED_TREE ? "tree read" : "certificate read", file, length);
  }
  if ((args.size() == 4 || args.size() == 5) && args[1] == "put" && args[2] == "tree") {
    // A fifth word is accepted only when it is exactly --restart.
    const bool restart = args.size() == 5;
    if (restart && args[4] != "--restart") return usage();
    std::vector<uint8_t> text;
    if (!readWhole(args[3], &text) || text.empty() || text.size() > WMX_STORED_IMAGE_MAX) {
      return fail("reading the file (1 to 131072 bytes)", 2);
    }
    WIMAX_API_RET ret = WmxSetStoredTree(id, text.data(), static_cast<uint32_t>(text.size()),
                                         restart ? WMX_STORED_TREE_RESTART : 0);
    if (ret != WIMAX_API_RET_SUCCESS) return fail("writing the stored tree", ret);
    return storeDone(*id, restart ? "tree written, modem restarting" : "tree written", args[3],
                     text.size());
  }
  return usage();
}

}  // namespace

// Options may appear anywhere. Every other word, including an option whose value is missing, goes
// into args. Numeric values go through atoi, so text that is not a number gives 0.
int main(int argc, char** argv) {
  std::vector<std::string> args;
  int device_index = 0;
  uint32_t privilege = WIMAX_API_PRIVILEGE_READ_ONLY;
  int count = 0, timeout_s = 0;
  ConnectOptions connect;
  std::string hold_modem;
  int ready_fd = -1;
  bool commands = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--json") {
      setJson(true);
    } else if (a == "--rw") {
      privilege = WIMAX_API_PRIVILEGE_READ_WRITE;
    } else if (a == "--device" && i + 1 < argc) {
      // 0 means the first modem the service lists.
      device_index = std::atoi(argv[++i]);
    } else if (a == "--count" && i + 1 < argc) {
      count = std::atoi(argv[++i]);
    } else if (a == "--timeout" && i + 1 < argc) {
      timeout_s = std::atoi(argv[++i]);
    } else if (a == "--nsp" && i + 1 < argc) {
      connect.nsp_id = parseNspId(argv[++i]);
      if (!connect.nsp_id) {
        std::fprintf(stderr, "wmxctl: '%s' is not an NSP id\n", argv[i]);
        return 2;
      }
    } else if (a == "--profile" && i + 1 < argc) {
      connect.profile = static_cast<uint32_t>(std::atoi(argv[++i]));
    } else if (a == "--foreground") {
      connect.foreground = true;
    } else if (a == "--no-ip") {
      connect.wait_ip = false;
    } else if (a == "--hold-modem" && i + 1 < argc) {
      hold_modem = argv[++i];
    } else if (a == "--ready-fd" && i + 1 < argc) {
      ready_fd = std::atoi(argv[++i]);
    } else if (a == "--commands") {
      commands = true;
    } else if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      args.push_back(a);
    }
  }
  // A --hold-modem run goes to holderMain before any command parsing or API open.
  if (!hold_modem.empty()) return holderMain(hold_modem, ready_fd);
  if (args.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string& command = args[0];
  if (command == "connect") {
    if (args.size() > 1) connect.name = args[1];
    // Exactly one of a name and --nsp is required. Both or neither make the two sides equal and
    // print usage.
    if (connect.name.empty() == !connect.nsp_id) {
      std::fputs(kUsage, stderr);
      return 2;
    }
    if (timeout_s > 0) connect.timeout_s = timeout_s;
  }
  // connect, disconnect and every store form other than get need read-write, whatever --rw says.
  if (needsReadWrite(command)) privilege = WIMAX_API_PRIVILEGE_READ_WRITE;
  // Writing the modem's store changes the modem: it needs read-write access.
  if (command == "store" && args.size() > 1 && args[1] != "get") {
    privilege = WIMAX_API_PRIVILEGE_READ_WRITE;
  }

  DeviceId id;
  std::memset(&id, 0, sizeof id);
  id.privilege = privilege;
  WIMAX_API_RET ret = WiMaxAPIOpen(&id);
  // Refused read-write access: a read-only look at the modem says why.
  const bool refused = ret == WIMAX_API_RET_PERMISSON_DENIED && needsReadWrite(command);
  if (refused) {
    id.privilege = WIMAX_API_PRIVILEGE_READ_ONLY;
    ret = WiMaxAPIOpen(&id);
  }
  if (ret != WIMAX_API_RET_SUCCESS) {
    return fail(ret == WIMAX_API_RET_PERMISSON_DENIED
                    ? "opening the API (another application holds read-write access)"
                    : "opening the API (is the service running?)",
                ret);
  }
  // Closes the API on every return after a successful open.
  struct Closer {
    DeviceId* id;
    ~Closer() { WiMaxAPIClose(id); }
  } closer{&id};

  HwDeviceId devices[16];
  // In: the capacity of `devices`. Out: the number of modems listed.
  uint32_t n = 16;
  ret = GetListDevice(&id, devices, &n);
  if (ret != WIMAX_API_RET_SUCCESS) return fail("listing devices", ret);
  // list never opens a modem.
  if (command == "list") {
    if (json()) {
      std::printf("{\"devices\":[");
      for (uint32_t i = 0; i < n; ++i) {
        std::printf("%s{\"index\":%u,\"name\":%s}", i ? "," : "", devices[i].deviceIndex,
                    jsonString(utf8(devices[i].deviceName, 256)).c_str());
      }
      std::printf("]}\n");
    } else if (n == 0) {
      std::printf("no WiMAX modem\n");
    } else {
      for (uint32_t i = 0; i < n; ++i) {
        std::printf("%u  %s\n", devices[i].deviceIndex, utf8(devices[i].deviceName, 256).c_str());
      }
    }
    return 0;
  }
  if (n == 0) return fail("finding a modem", WIMAX_API_RET_FAILED);
  ret = openDevice(&id,
                   static_cast<uint8_t>(device_index != 0 ? device_index : devices[0].deviceIndex));
  if (ret != WIMAX_API_RET_SUCCESS) return fail("opening the modem", ret);
  // The modem was opened read-only so readWriteRefused can report on it.
  if (refused) return readWriteRefused(&id);
  // Vendor commands run after the modem is open and get the parsed options.
  if (wmxctl::isVendorCommand(command)) {
    return wmxctl::vendorCommand(args, {json(), count, timeout_s, id.deviceIndex});
  }

  if (command == "open") {
    if (json()) {
      std::printf("{\"device\":%u,\"sdk_handle\":%u,\"opened\":true}\n", id.deviceIndex,
                  id.sdkHandle);
    } else {
      std::printf("device %u opened (handle %u)\n", id.deviceIndex, id.sdkHandle);
    }
    return 0;
  }
  if (command == "status") return statusCommand(&id);
  if (command == "radio") {
    if (args.size() < 2 || (args[1] != "on" && args[1] != "off")) {
      std::fputs(kUsage, stderr);
      return 2;
    }
    return radioCommand(&id, args[1] == "on");
  }
  if (command == "connect") return connectCommand(&id, connect);
  // The disconnect wait defaults to 30 seconds.
  if (command == "disconnect") return disconnectCommand(&id, timeout_s > 0 ? timeout_s : 30);
  if (command == "release") return releaseCommand(&id);
  if (command == "profiles") return profilesCommand(&id);
  if (command == "ip") return ipCommand(&id);
  if (command == "info") {
    DeviceInfo info;
    std::memset(&info, 0, sizeof info);
    ret = GetDeviceInformation(&id, &info);
    if (ret != WIMAX_API_RET_SUCCESS) return fail("reading the device information", ret);
    std::string hw = utf8(info.hwVersion.version, 256), sw = utf8(info.swVersion.version, 256),
                rf = utf8(info.rfVersion.version, 256), asic = utf8(info.asicVersion.version, 256),
                vendor = utf8(info.vendorName, 256);
    if (json()) {
      std::printf(
          "{\"device\":%u,\"hardware\":%s,\"software\":%s,\"rf\":%s,\"asic\":%s,\"mac\":%s,"
          "\"vendor\":%s}\n",
          id.deviceIndex, jsonString(hw).c_str(), jsonString(sw).c_str(), jsonString(rf).c_str(),
          jsonString(asic).c_str(), jsonString(mac(info.macAddress)).c_str(),
          jsonString(vendor).c_str());
    } else {
      std::printf(
          "vendor    %s\nhardware  %s\nsoftware  %s\nRF        %s\nASIC      %s\n"
          "MAC       %s\n",
          vendor.c_str(), hw.c_str(), sw.c_str(), rf.c_str(), asic.c_str(),
          mac(info.macAddress).c_str());
    }
    return 0;
  }
  if (command == "link") {
    LinkStatusInfo link;
    std::memset(&link, 0, sizeof link);
    ret = GetLinkStatus(&id, &link);
    if (ret != WIMAX_API_RET_SUCCESS) return fail("reading the link status (not connected?)", ret);
    if (json()) {
      std::printf(
          "{\"device\":%u,\"frequency\":%u,\"rssi\":%u,\"cinr\":%u,\"tx_power\":%u,"
          "\"bs_id\":%s}\n",
          id.deviceIndex, link.centerFrequency, link.RSSI, link.CINR, link.txPWR,
          jsonString(mac(link.bsId)).c_str());
    } else {
      std::printf("frequency  %u\nRSSI       %u\nCINR       %u\nTX power   %u\nBS id      %s\n",
                  link.centerFrequency, link.RSSI, link.CINR, link.txPWR, mac(link.bsId).c_str());
    }
    return 0;
  }
  if (command == "stats") {
    ConnectionStatistics stats;
    std::memset(&stats, 0, sizeof stats);
    ret = GetStatistics(&id, &stats);
    if (ret != WIMAX_API_RET_SUCCESS) return fail("reading the statistics (not connected?)", ret);
    // Widened so the %llu conversions match whatever the record's field types are.
    unsigned long long rxb = stats.totalRxByte, txb = stats.totalTxByte, rxp = stats.totalRxPackets,
                       txp = stats.totalTxPackets;
    if (json()) {
      std::printf(
          "{\"device\":%u,\"rx_bytes\":%llu,\"tx_bytes\":%llu,\"rx_packets\":%llu,"
          "\"tx_packets\":%llu}\n",
          id.deviceIndex, rxb, txb, rxp, txp);
    } else {
      std::printf("received     %llu bytes, %llu packets\nsent         %llu bytes, %llu packets\n",
                  rxb, rxp, txb, txp);
    }
    return 0;
  }
  if (command == "watch") return watch(&id, count, timeout_s, commands);
  if (command == "store") return storeCommand(&id, args);
  // scan and networks wait 30 seconds unless --timeout is given.
  const int wait_s = timeout_s > 0 ? timeout_s : 30;
  if (command == "scan") return scanCommand(&id, args.size() > 1 ? args[1] : "auto", wait_s);
  if (command == "networks") {
    // Unlike scan auto, networks reads the list once after the radio is on and does not wait for
    // it to fill.
    if (radioOn(&id, wait_s) != WIMAX_API_RET_SUCCESS) {
      return fail("switching the radio on", WIMAX_API_RET_FAILED);
    }
    std::vector<NspInfo> list = networkList(&id, &ret);
    if (ret != WIMAX_API_RET_SUCCESS) return fail("reading the network list", ret);
    printNetworks(id, "list", list.data(), static_cast<uint32_t>(list.size()));
    return 0;
  }
  // An unknown command prints usage and exits 2, but only after the API and modem were opened.
  std::fputs(kUsage, stderr);
  return 2;
}
