#include "sdk/ctl/connect.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "sdk/ctl/holder.h"
#include "sdk/ctl/ip.h"
#include "sdk/ctl/output.h"
#include "sdk/ctl/session.h"

namespace wmx::ctl {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long a connect attempt that gave up, or a disconnect, waits for the modem's answer.
constexpr int kDisconnectBoundS = 15;
// How long a connect that switched the radio on waits for the NSP in the first scans.
constexpr int kFirstScanBoundS = 30;

// One callback, as the connection commands follow them.
struct Event {
  enum Kind { kStatus, kConnect, kDisconnect, kPower, kPresence } kind;
  uint32_t a = 0;
  uint32_t b = 0;
};

std::mutex g_mutex;
std::condition_variable g_cv;
std::deque<Event> g_events;
uint8_t g_index = 0;  // the device the command follows
volatile sig_atomic_t g_interrupted = 0;

void push(DeviceId* id, Event e) {
  std::lock_guard guard(g_mutex);
  if (id->deviceIndex != g_index) return;
  g_events.push_back(e);
  g_cv.notify_all();
}

void onStatus(DeviceId* id, uint32_t status, uint32_t, uint32_t progress) {
  push(id, {Event::kStatus, status, progress});
}
void onConnect(DeviceId* id, uint32_t result) { push(id, {Event::kConnect, result}); }
void onDisconnect(DeviceId* id, uint32_t result) { push(id, {Event::kDisconnect, result}); }
void onPower(DeviceId* id, uint32_t state) { push(id, {Event::kPower, state}); }
void onPresence(DeviceId* id, uint32_t presence) { push(id, {Event::kPresence, presence}); }
void onInterrupt(int) { g_interrupted = 1; }

void follow(DeviceId* id) {
  {
    std::lock_guard guard(g_mutex);
    g_index = id->deviceIndex;
    g_events.clear();
  }
  SubscribeDeviceStatusChange(id, onStatus);
  SubscribeConnectToNetwork(id, onConnect);
  SubscribeDisconnectToNetwork(id, onDisconnect);
  SubscribeControlPowerManagement(id, onPower);
  SubscribeDeviceInsertRemove(id, onPresence);
}

// The next event before `deadline`; std::nullopt at the deadline or on an interrupt (checked
// every 200 ms, since a signal handler may not touch the condition variable).
std::optional<Event> nextEvent(Clock::time_point deadline) {
  std::unique_lock lock(g_mutex);
  while (g_events.empty()) {
    if (g_interrupted || Clock::now() >= deadline) return std::nullopt;
    g_cv.wait_for(lock, std::min<Clock::duration>(200ms, deadline - Clock::now()));
  }
  Event e = g_events.front();
  g_events.pop_front();
  return e;
}

std::string device(const DeviceId* id) { return "device " + std::to_string(id->deviceIndex); }

std::string jsonHead(const char* event, const DeviceId* id) {
  return std::string("{\"event\":\"") + event + "\",\"device\":" + std::to_string(id->deviceIndex);
}

// Why the modem cannot connect now, or "" when it can.
std::string notConnectable(DeviceId* id) {
  uint32_t status = 0, progress = 0;
  if (GetDeviceStatus(id, &status, &progress) != WIMAX_API_RET_SUCCESS) {
    return "cannot read the status of " + device(id);
  }
  switch (status) {
    case WIMAX_API_DEVICE_STATUS_UnInitialized:
      return device(id) + " is not ready";
    case WIMAX_API_DEVICE_STATUS_RF_OFF_HW_SW:
    case WIMAX_API_DEVICE_STATUS_RF_OFF_HW:
      return "the radio of " + device(id) + " is off by its hardware switch";
    case WIMAX_API_DEVICE_STATUS_RF_OFF_SW:
      return "the radio of " + device(id) + " is off";
    case WIMAX_API_DEVICE_STATUS_Connecting:
      return "a connect is already running on " + device(id);
    case WIMAX_API_DEVICE_STATUS_Data_Connected:
      return device(id) + " is already connected; 'wmxctl disconnect' ends the connection";
    default:
      return "";
  }
}

// Prints the connection the modem has: the NSP, the base station and the link.
void printConnected(DeviceId* id) {
  ConnectedNspInfo nsp;
  std::memset(&nsp, 0, sizeof nsp);
  LinkStatusInfo link;
  std::memset(&link, 0, sizeof link);
  bool have_nsp = GetConnectedNSP(id, &nsp) == WIMAX_API_RET_SUCCESS;
  bool have_link = GetLinkStatus(id, &link) == WIMAX_API_RET_SUCCESS;
  std::string name = have_nsp ? utf8(nsp.NSPName, 129) : "";
  std::string human = device(id) + ": connected";
  std::string json = jsonHead("connected", id);
  if (have_nsp) {
    human += " to " + name + " (NSP " + nspText(nsp.NSPid) + ")";
    json += ",\"nsp\":" + jsonString(name) + ",\"nsp_id\":" + std::to_string(nsp.NSPid);
  }
  if (have_link) {
    human += ", base station " + mac(link.bsId);
    json += ",\"bs_id\":" + jsonString(mac(link.bsId)) +
            ",\"frequency\":" + std::to_string(link.centerFrequency) +
            ",\"rssi\":" + std::to_string(link.RSSI) + ",\"cinr\":" + std::to_string(link.CINR);
  }
  printLine(human, json + "}");
}

// Asks the modem to leave the network and waits for the outcome; true when it is left.
bool leave(DeviceId* id, int timeout_s) {
  uint32_t status = 0, progress = 0;
  if (GetDeviceStatus(id, &status, &progress) == WIMAX_API_RET_SUCCESS &&
      status < WIMAX_API_DEVICE_STATUS_Connecting) {
    return true;
  }
  WIMAX_API_RET ret = CmdDisconnectFromNetwork(id);
  if (ret != WIMAX_API_RET_SUCCESS) {
    fail("disconnecting", ret);
    return false;
  }
  // The outcome is the disconnect result, or for an attempt still connecting its failed connect
  // result; the status falls back first.
  auto deadline = Clock::now() + std::chrono::seconds(timeout_s);
  bool dropped = false;
  while (auto e = nextEvent(deadline)) {
    if (e->kind == Event::kDisconnect || e->kind == Event::kConnect) {
      printLine(device(id) + ": disconnected",
                jsonHead("disconnected", id) + ",\"result\":" + std::to_string(e->a) + "}");
      return true;
    }
    if (e->kind == Event::kStatus && e->a < WIMAX_API_DEVICE_STATUS_Connecting && !dropped) {
      dropped = true;
      deadline = std::min(deadline, Clock::now() + 2s);
    }
  }
  if (dropped) {
    printLine(device(id) + ": disconnected", jsonHead("disconnected", id) + "}");
    return true;
  }
  return refuse("no answer to the disconnect of " + device(id)) == 0;
}

// Prints one event while a foreground connection runs.
void printEvent(DeviceId* id, const Event& e) {
  switch (e.kind) {
    case Event::kStatus:
      printLine(device(id) + ": status " + statusName(e.a),
                jsonHead("status", id) + ",\"status\":" + std::to_string(e.a) +
                    ",\"progress\":" + std::to_string(e.b) + "}");
      break;
    case Event::kConnect:
      printLine(device(id) + ": connect " + (e.a == 0 ? "succeeded" : "failed"),
                jsonHead("connect", id) + ",\"result\":" + std::to_string(e.a) + "}");
      break;
    case Event::kDisconnect:
      printLine(device(id) + ": disconnected",
                jsonHead("disconnected", id) + ",\"result\":" + std::to_string(e.a) + "}");
      break;
    case Event::kPower:
      printLine(
          device(id) + ": radio " + (e.a == WIMAX_API_RF_ON ? "on" : "off"),
          jsonHead("radio", id) + ",\"on\":" + (e.a == WIMAX_API_RF_ON ? "true" : "false") + "}");
      break;
    case Event::kPresence:
      printLine(device(id) + (e.a ? ": inserted" : ": removed"),
                jsonHead("presence", id) + ",\"present\":" + (e.a ? "true" : "false") + "}");
      break;
  }
}

}  // namespace

int connectCommand(DeviceId* id, const ConnectOptions& options) {
  uint32_t status = 0, progress = 0;
  WIMAX_API_RET ret = GetDeviceStatus(id, &status, &progress);
  if (ret != WIMAX_API_RET_SUCCESS) return fail("reading the status", ret);
  const bool radio_off = status == WIMAX_API_DEVICE_STATUS_RF_OFF_SW;
  if (!radio_off) {
    std::string why = notConnectable(id);
    if (!why.empty()) return refuse(why);
  }

  // The holder keeps the connection (and the radio) once this command has ended.
  const std::string modem = deviceName(id, id->deviceIndex);
  bool started_holder = false;
  if (!options.foreground) {
    std::string error;
    HoldResult held = startHolder(modem, &error);
    if (held == HoldResult::kFailed) {
      return refuse("cannot keep " + device(id) + " open in the background: " + error);
    }
    started_holder = held == HoldResult::kStarted;
  }
  auto give_up = [&](int code) {
    if (started_holder) releaseHolder(modem);
    return code;
  };

  // As scan and networks do, the radio is switched on when it is off by software; the first
  // scan result after it is then waited for.
  if (radio_off) {
    ret = radioOn(id, options.timeout_s);
    if (ret != WIMAX_API_RET_SUCCESS) return give_up(fail("switching the radio on", ret));
  }

  // The NSP must be one the modem saw in its last scan.
  std::vector<NspInfo> networks;
  const NspInfo* chosen = nullptr;
  auto find = [&] {
    networks = networkList(id, &ret);
    chosen = nullptr;
    for (const NspInfo& n : networks) {
      bool match = options.nsp_id ? (n.NSPid & 0xFFFFFF) == *options.nsp_id
                                  : utf8(n.NSPName, 130) == options.name;
      if (match) chosen = &n;
    }
    return ret != WIMAX_API_RET_SUCCESS || !networks.empty();
  };
  if (radio_off) {
    waitFor(find, std::min(options.timeout_s, kFirstScanBoundS));
  } else {
    find();
  }
  if (ret != WIMAX_API_RET_SUCCESS) return give_up(fail("reading the network list", ret));
  if (chosen == nullptr) {
    std::string nsp = options.nsp_id ? "NSP " + nspText(*options.nsp_id) : "'" + options.name + "'";
    return give_up(refuse(nsp + " is not in the last scan of " + device(id) +
                          "; 'wmxctl networks' lists what the modem sees"));
  }
  const std::string name = utf8(chosen->NSPName, 130);
  const uint32_t nsp_id = chosen->NSPid;
  uint32_t profile_id = 0;
  if (options.profile) {
    bool found = false;
    for (const PROFILE_INFO& p : profileList(id, &ret)) {
      if ((p.profileID & 0xFF) == *options.profile) {
        profile_id = p.profileID;
        found = true;
      }
    }
    if (!found) {
      return give_up(refuse(device(id) + " has no profile " + std::to_string(*options.profile) +
                            "; 'wmxctl profiles' lists them"));
    }
  }

  // An interrupt while connecting ends the attempt (and, attached, the connection).
  g_interrupted = 0;
  signal(SIGINT, onInterrupt);
  signal(SIGTERM, onInterrupt);
  follow(id);
  printLine(device(id) + ": connecting to " + name + " (NSP " + nspText(nsp_id) + ")",
            jsonHead("connecting", id) + ",\"nsp\":" + jsonString(name) + ",\"nsp_id\":" +
                std::to_string(nsp_id) + ",\"profile\":" + std::to_string(profile_id & 0xFF) + "}");
  ret = CmdConnectToNetwork(id, chosen->NSPName, profile_id);
  if (ret == WIMAX_API_RET_PERMISSON_DENIED) {
    return give_up(refuse("another application holds read-write access to the modems"));
  }
  if (ret != WIMAX_API_RET_SUCCESS) {
    // The state may have changed since it was read; say how it stands now.
    std::string why = notConnectable(id);
    return give_up(refuse(
        why.empty() ? "the service refused to connect " + device(id) + " to '" + name + "'" : why));
  }

  // Each stage as it arrives; the connect result ends the attempt (so does a disconnect, or the
  // modem going away).
  const auto deadline = Clock::now() + std::chrono::seconds(options.timeout_s);
  // Before the first progress the modem is starting the connection and associating.
  std::string stage = "association";
  std::optional<uint32_t> result;
  const char* ended = nullptr;  // why the attempt ended without its result
  while (!result && ended == nullptr) {
    auto e = nextEvent(deadline);
    if (!e) {
      ended = g_interrupted ? "interrupted" : "timed out";
    } else if (e->kind == Event::kConnect) {
      result = e->a;
    } else if (e->kind == Event::kStatus && e->a == WIMAX_API_DEVICE_STATUS_Connecting &&
               stage != stageName(e->b)) {
      stage = stageName(e->b);
      printLine(device(id) + ": " + stage,
                jsonHead("stage", id) + ",\"stage\":" + jsonString(stage) +
                    ",\"status\":6,\"progress\":" + std::to_string(e->b) + "}");
    } else if (e->kind == Event::kDisconnect) {
      ended = "ended by a disconnect";
    } else if (e->kind == Event::kPresence && e->a == 0) {
      ended = "ended: the modem went away";
    }
  }
  if (ended != nullptr) {
    const bool gave_up = g_interrupted || std::string(ended) == "timed out";
    printLine(device(id) + ": connect " + ended + " at " + stage,
              jsonHead(g_interrupted ? "interrupted"
                       : gave_up     ? "timeout"
                                     : "failed",
                       id) +
                  ",\"stage\":" + jsonString(stage) + ",\"reason\":" + jsonString(ended) + "}");
    g_interrupted = 0;
    // An attempt this command gives up is ended at the modem too.
    if (gave_up) leave(id, kDisconnectBoundS);
    return give_up(1);
  }
  if (*result != 0) {
    printLine(
        device(id) + ": connect failed at " + stage + " (result " + std::to_string(*result) + ")",
        jsonHead("failed", id) + ",\"stage\":" + jsonString(stage) +
            ",\"result\":" + std::to_string(*result) + "}");
    return give_up(1);
  }
  printConnected(id);
  const int address_code = options.wait_ip ? waitForAddress(id, options.timeout_s) : 0;
  if (!options.foreground) return address_code;

  // Attached: every event until interrupted, then the connection ends with the command.
  while (!g_interrupted) {
    if (auto e = nextEvent(Clock::now() + 1s)) printEvent(id, *e);
  }
  g_interrupted = 0;
  return leave(id, kDisconnectBoundS) ? 0 : 1;
}

int readWriteRefused(DeviceId* id) {
  const std::string held = "another application holds read-write access to the modems";
  uint32_t status = 0, progress = 0;
  if (GetDeviceStatus(id, &status, &progress) == WIMAX_API_RET_SUCCESS &&
      status == WIMAX_API_DEVICE_STATUS_Connecting) {
    return refuse("a connect is already running on " + device(id) + " (" + held + ")");
  }
  return refuse(held);
}

int disconnectCommand(DeviceId* id, int timeout_s) {
  follow(id);
  uint32_t status = 0, progress = 0;
  WIMAX_API_RET ret = GetDeviceStatus(id, &status, &progress);
  if (ret != WIMAX_API_RET_SUCCESS) return fail("reading the status", ret);
  bool left = true;
  if (status == WIMAX_API_DEVICE_STATUS_Connecting ||
      status == WIMAX_API_DEVICE_STATUS_Data_Connected) {
    left = leave(id, timeout_s);
  } else {
    printLine(device(id) + ": not connected",
              jsonHead("disconnected", id) + ",\"connected\":false}");
  }
  // The connection's holder goes with it.
  if (!releaseHolder(deviceName(id, id->deviceIndex))) {
    return refuse("the holder of " + device(id) + " did not end");
  }
  return left ? 0 : 1;
}

int profilesCommand(DeviceId* id) {
  WIMAX_API_RET ret;
  std::vector<PROFILE_INFO> profiles = profileList(id, &ret);
  if (ret != WIMAX_API_RET_SUCCESS) return fail("reading the profiles", ret);
  if (json()) {
    std::string out = "{\"device\":" + std::to_string(id->deviceIndex) + ",\"profiles\":[";
    for (size_t i = 0; i < profiles.size(); ++i) {
      out += std::string(i ? "," : "") +
             "{\"index\":" + std::to_string(profiles[i].profileID & 0xFF) +
             ",\"id\":" + std::to_string(profiles[i].profileID) +
             ",\"name\":" + jsonString(utf8(profiles[i].profileName, 256)) + "}";
    }
    printLine("", out + "]}");
    return 0;
  }
  if (profiles.empty()) printLine(device(id) + ": no profiles", "");
  for (const PROFILE_INFO& p : profiles) {
    std::printf("%u  %s\n", p.profileID & 0xFF, utf8(p.profileName, 256).c_str());
  }
  return 0;
}

}  // namespace wmx::ctl
