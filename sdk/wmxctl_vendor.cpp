// wmxctl's vendor commands. Like the rest of wmxctl an outside application of libwmxsdk.so: it
// uses the public header and, to show modem control messages, protocol/hci's decoders.

#include "sdk/wmxctl_vendor.h"

#include <signal.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "protocol/hci/explain.h"
#include "protocol/hci/items.h"
#include "protocol/hci/message.h"
#include "protocol/hci/vendor.h"
#include "wimax_api.h"

namespace wmxctl {

namespace hci = wmx::protocol::hci;

namespace {

using Clock = std::chrono::steady_clock;

// What the callbacks hand to the main thread.
struct Received {
  // Says which field carries the payload: packets and reports fill `bytes`, while power-mode and
  // capability callbacks fill `value` and leave `bytes` empty.
  enum class Kind { kPacket, kReport, kPowerMode, kCapability } kind;
  std::vector<uint8_t> bytes;
  uint32_t value = 0;
};

// `g_mutex` guards `g_received`, and `g_cv` wakes a waiting `next()` when `push` queues an item.
std::mutex g_mutex;
std::condition_variable g_cv;
std::deque<Received> g_received;
// Only `onSignal` sets this flag. `next()` polls it between waits because a signal handler cannot
// lock the mutex or notify the condition variable.
volatile sig_atomic_t g_stop = 0;

// Appends under the lock and notifies after releasing it, so the woken `next()` does not
// immediately block on a mutex that is still held.
void push(Received r) {
  {
    std::lock_guard guard(g_mutex);
    g_received.push_back(std::move(r));
  }
  g_cv.notify_all();
}

// Copies the `n` bytes at `p` into the queue, so the callback's buffer need not outlive the call.
// Callbacks only enqueue; all printing happens on the thread that calls `next()`.
void onPacket(ZHANDLE, const uint8_t* p, uint32_t n) {
  push({Received::Kind::kPacket, std::vector<uint8_t>(p, p + n)});
}
void onReport(ZHANDLE, const uint8_t* p, uint32_t n) {
  push({Received::Kind::kReport, std::vector<uint8_t>(p, p + n)});
}
void onPowerMode(ZHANDLE, uint32_t mode) { push({Received::Kind::kPowerMode, {}, mode}); }
void onCapability(ZHANDLE, uint32_t bits) { push({Received::Kind::kCapability, {}, bits}); }
// Does nothing but set the flag, since that is all a signal handler can safely do here.
void onSignal(int) { g_stop = 1; }

// The next item the callbacks gave, or std::nullopt at `deadline` or on a signal.
std::optional<Received> next(Clock::time_point deadline) {
  // The emptiness test re-runs after every wake, so spurious wakeups and 200 ms timeouts both fall
  // through to the stop and deadline check. Items already queued are still returned after a signal
  // or the deadline, because that check only runs on an empty queue.
  std::unique_lock lock(g_mutex);
  while (g_received.empty()) {
    if (g_stop || Clock::now() >= deadline) return std::nullopt;
    // Short slices: a signal only sets a flag.
    g_cv.wait_for(lock, std::chrono::milliseconds(200));
  }
  // Items come out in the order the callbacks pushed them.
  Received r = std::move(g_received.front());
  g_received.pop_front();
  return r;
}

std::string jsonString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Gives two lowercase hex digits per byte, e.g. {0x0A, 0xFF} gives "0aff"; an empty vector gives
// "".
std::string hexOf(const std::vector<uint8_t>& bytes) {
  std::string out;
  char b[4];
  for (uint8_t v : bytes) {
    std::snprintf(b, sizeof b, "%02x", v);
    out += b;
  }
  return out;
}

// JSON errors go to stdout so a consumer reading the JSON stream sees them; text errors go to
// stderr. The exit status is always 1.
int fail(const VendorOptions& o, const std::string& what, uint32_t result) {
  if (o.json) {
    std::printf("{\"error\":%s,\"result\":%u}\n", jsonString(what).c_str(), result);
  } else {
    std::fprintf(stderr, "wmxctl: %s failed (result %u)\n", what.c_str(), result);
  }
  return 1;
}

// Returns 2 so that bad arguments can be told apart from command failures, which return 1.
int usage() {
  std::fputs(WMXCTL_VENDOR_USAGE, stderr);
  return 2;
}

// Prints one modem control message decoded; `tag` says where it came from.
void printMessage(const VendorOptions& o, const char* tag, const std::vector<uint8_t>& bytes) {
  std::vector<std::string> lines = hci::explainMessage(bytes);
  if (o.json) {
    // If the head cannot be read, the JSON reports code 0 and name null but still carries the hex
    // bytes and decoded text.
    auto head = hci::readHead(bytes);
    const char* name = head ? hci::codeName(head->code) : nullptr;
    std::string json = std::string("{\"event\":") + jsonString(tag) +
                       ",\"code\":" + std::to_string(head ? head->code : 0) +
                       ",\"name\":" + (name ? jsonString(name) : "null") +
                       ",\"bytes\":" + jsonString(hexOf(bytes)) + ",\"text\":[";
    for (size_t i = 0; i < lines.size(); ++i) json += (i ? "," : "") + jsonString(lines[i]);
    std::printf("%s]}\n", json.c_str());
  } else {
    // In text mode the tag precedes only the first decoded line.
    std::printf("%s ", tag);
    for (const std::string& line : lines) std::printf("%s\n", line.c_str());
  }
  // Flushing makes each message appear at once when stdout is a pipe, which matters while watching
  // until a signal.
  std::fflush(stdout);
}

// Joins all words, skipping spaces, colons and hyphens. Any other non-hex character rejects the
// input. E.g. {"01:02", "a-b"} gives digits "0102ab", then {0x01, 0x02, 0xab}. An odd digit count
// or no digits returns nullopt.
std::optional<std::vector<uint8_t>> parseHex(const std::vector<std::string>& words) {
  std::string digits;
  for (const std::string& w : words) {
    for (char c : w) {
      if (c == ' ' || c == ':' || c == '-') continue;
      if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
      digits += c;
    }
  }
  if (digits.size() % 2 != 0 || digits.empty()) return std::nullopt;
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < digits.size(); i += 2) {
    // Each substring is two already-validated hex digits, so `stoul` cannot fail here.
    bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// A handle of `mode` bound to the modem, closed when it goes.
class Handle {
 public:
  // `bound_` is set only when opening succeeded; otherwise it keeps `ZAPI_RET_FAILED`. Callers
  // check both `get() != 0` and `bound()`.
  Handle(uint32_t mode, uint8_t index) : h_(ZAPI_WiMaxOpenHandle(mode)) {
    if (h_ != 0) bound_ = ZAPI_WiMaxDeviceOpen(h_, index);
  }
  ~Handle() {
    if (h_ != 0) ZAPI_WiMaxCloseHandle(h_);
  }
  ZHANDLE get() const { return h_; }
  uint32_t bound() const { return bound_; }

 private:
  ZHANDLE h_;
  // A failed open therefore hands `ZAPI_RET_FAILED` to `fail()` as its result.
  uint32_t bound_ = ZAPI_RET_FAILED;
};

// Switches the radio on unless it is, and waits until the modem is ready.
bool radioOn(ZHANDLE h, int timeout_s) {
  // One deadline covers both the wait for initialisation and the wait for readiness.
  const auto deadline = Clock::now() + std::chrono::seconds(timeout_s);
  uint32_t status = 0, progress = 0;
  // On a failed call, `read` returns false and `status` keeps its previous value.
  auto read = [&] { return ZAPI_GetDeviceStatus(h, &status, &progress) == ZAPI_RET_SUCCESS; };
  // Waits while the device is uninitialised. The loop also ends if reading the status fails.
  while (read() && status == WIMAX_API_DEVICE_STATUS_UnInitialized && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Depends on the ordering of the status constants: RF_ON is sent only for statuses at or below
  // RF_OFF_SW, so a radio already on is left alone.
  if (status <= WIMAX_API_DEVICE_STATUS_RF_OFF_SW &&
      ZAPI_CmdControlPowerManagement(h, WIMAX_API_RF_ON) != ZAPI_RET_SUCCESS) {
    return false;
  }
  while (Clock::now() < deadline) {
    // Any status at or after Ready counts as ready. If the deadline passes first, the result is
    // false.
    if (read() && status >= WIMAX_API_DEVICE_STATUS_Ready) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

int rawSend(const std::vector<std::string>& args, const VendorOptions& o) {
  // `args[0]` is "raw" and `args[1]` is "send"; every later word is hex.
  auto bytes = parseHex({args.begin() + 2, args.end()});
  if (!bytes) return usage();
  Handle h(ZAPI_OPEN_MODE_ENGINEER, o.device_index);
  if (h.get() == 0 || h.bound() != ZAPI_RET_SUCCESS) {
    return fail(o, "opening a vendor handle", h.bound());
  }
  ZAPI_RegRcvHCIPacketFunc(h.get(), onPacket);
  ZAPI_RegRcvNbrInfoFunc(h.get(), onReport);
  ZAPI_RegRcvCapabilityResultFunc(h.get(), onCapability);
  // The message is printed before it is written, so it appears even when the write fails.
  printMessage(o, "sent", *bytes);
  const uint32_t ret =
      ZAPI_WriteHCIPacket(h.get(), bytes->data(), static_cast<uint32_t>(bytes->size()));
  if (ret != ZAPI_RET_SUCCESS) return fail(o, "writing the message", ret);
  // The count defaults to 1 and the timeout to 5 s. The deadline bounds all answers together, not
  // each one.
  const int want = o.count > 0 ? o.count : 1;
  const auto deadline = Clock::now() + std::chrono::seconds(o.timeout_s > 0 ? o.timeout_s : 5);
  int got = 0;
  while (got < want) {
    auto r = next(deadline);
    if (!r) break;
    ++got;
    // Capability results count toward `want` just like packets and reports.
    if (r->kind == Received::Kind::kCapability) {
      if (o.json) {
        std::printf("{\"event\":\"capability\",\"value\":%u}\n", r->value);
      } else {
        std::printf("capability result 0x%08X\n", r->value);
      }
      continue;
    }
    printMessage(o, r->kind == Received::Kind::kReport ? "report" : "received", r->bytes);
  }
  // Only silence is an error; getting fewer answers than `want` still returns 0.
  if (got == 0) {
    if (!o.json) std::fprintf(stderr, "wmxctl: no answer\n");
    return 1;
  }
  return 0;
}

int rawWatch(const VendorOptions& o) {
  // Only listens in test mode; nothing is written to the modem.
  Handle h(ZAPI_OPEN_MODE_TEST, o.device_index);
  if (h.get() == 0 || h.bound() != ZAPI_RET_SUCCESS) {
    return fail(o, "opening a vendor handle", h.bound());
  }
  ZAPI_RegRcvHCIPacketFunc(h.get(), onPacket);
  ZAPI_RegRcvNbrInfoFunc(h.get(), onReport);
  // SIGINT or SIGTERM sets `g_stop`, and `next()` notices within one 200 ms slice. The loop then
  // ends, test mode is left and the handle closes.
  signal(SIGINT, onSignal);
  signal(SIGTERM, onSignal);
  if (o.json) {
    std::printf("{\"event\":\"watching\",\"device\":%u,\"mode\":\"test\"}\n", o.device_index);
  } else {
    std::printf("watching device %u in test mode (Ctrl-C to stop)\n", o.device_index);
  }
  std::fflush(stdout);
  // Without a timeout, the deadline is the clock's maximum, so only a signal or reaching the count
  // ends the watch.
  const auto deadline =
      o.timeout_s > 0 ? Clock::now() + std::chrono::seconds(o.timeout_s) : Clock::time_point::max();
  int got = 0;
  // A count of zero or less means no limit.
  while (o.count <= 0 || got < o.count) {
    auto r = next(deadline);
    if (!r) break;
    ++got;
    printMessage(o, r->kind == Received::Kind::kReport ? "report" : "received", r->bytes);
  }
  // The modem leaves test mode with this handle.
  ZAPI_ChangeOpenMode(h.get(), ZAPI_OPEN_MODE_NONE);
  // Returns 1 only when a positive count was not reached. A timeout or signal with no count set
  // returns 0.
  return o.count > 0 && got < o.count ? 1 : 0;
}

int console(const std::vector<std::string>& args, const VendorOptions& o) {
  if (args.size() < 2) return usage();
  std::string command;
  // Words are joined with single spaces, e.g. {"console", "show", "ver"} gives "show ver\n".
  for (size_t i = 1; i < args.size(); ++i) command += (i > 1 ? " " : "") + args[i];
  command += "\n";
  auto message = hci::buildUartMessage(
      std::span(reinterpret_cast<const uint8_t*>(command.data()), command.size()));
  // No library call ran, so `ZAPI_RET_FAILED` stands in as the reported result.
  if (!message) return fail(o, "building the console command", ZAPI_RET_FAILED);
  Handle h(ZAPI_OPEN_MODE_ENGINEER, o.device_index);
  if (h.get() == 0 || h.bound() != ZAPI_RET_SUCCESS) {
    return fail(o, "opening a vendor handle", h.bound());
  }
  ZAPI_RegRcvHCIPacketFunc(h.get(), onPacket);
  const uint32_t ret =
      ZAPI_WriteHCIPacket(h.get(), message->data(), static_cast<uint32_t>(message->size()));
  if (ret != ZAPI_RET_SUCCESS) return fail(o, "writing the console command", ret);
  // The answer ends with the console's prompt; a console that shows none ends after a quiet
  // half second.
  std::string text;
  auto deadline = Clock::now() + std::chrono::seconds(o.timeout_s > 0 ? o.timeout_s : 5);
  while (true) {
    auto r = next(deadline);
    if (!r) break;
    auto head = hci::readHead(r->bytes);
    // Messages other than the two console-text codes are skipped without ending the wait.
    if (!head || (head->code != hci::kConsoleText830D && head->code != hci::kConsoleText8333)) {
      continue;
    }
    // The head's length is clamped to the bytes that actually arrived, so a short packet cannot
    // overrun the payload.
    auto payload = std::span<const uint8_t>(r->bytes).subspan(hci::kHeadSize);
    auto part = hci::consoleText(payload.first(std::min<size_t>(head->length, payload.size())));
    // Each piece is cut at its first NUL byte.
    text.append(part.begin(), std::find(part.begin(), part.end(), 0));
    if (text.size() >= 2 && (text.ends_with("> ") || text.ends_with("# "))) break;
    // Each piece shrinks the deadline to at most 500 ms from now and never extends it. With a 5 s
    // timeout and a first piece at 1 s, the deadline becomes 1.5 s.
    deadline = std::min(deadline, Clock::now() + std::chrono::milliseconds(500));
  }
  if (text.empty()) return fail(o, "waiting for the console", ZAPI_RET_FAILED);
  std::string clean;
  for (char c : text) {
    if (c != '\r') clean += c;
  }
  if (o.json) {
    // The command is echoed without its trailing newline.
    std::printf("{\"device\":%u,\"command\":%s,\"console\":%s}\n", o.device_index,
                jsonString(command.substr(0, command.size() - 1)).c_str(),
                jsonString(clean).c_str());
  } else {
    std::printf("%s\n", clean.c_str());
  }
  return 0;
}

const char* powerModeName(uint32_t mode) {
  switch (mode) {
    case ZAPI_POWER_MODE_RADIO_OFF:
      return "radio off";
    case ZAPI_POWER_MODE_SAVING:
      return "power saving";
    case ZAPI_POWER_MODE_NORMAL:
      return "normal";
    default:
      return "unknown";
  }
}

// "normal" sends both exit commands, one after the other. Idle and sleep both wait for the same
// saving mode, so the report cannot tell them apart.
int powerMode(const std::vector<std::string>& args, const VendorOptions& o) {
  if (args.size() != 2) return usage();
  std::vector<uint16_t> commands;
  uint32_t want;
  if (args[1] == "idle") {
    commands = {ZAPI_EXT_CMD_IDLE_MODE};
    want = ZAPI_POWER_MODE_SAVING;
  } else if (args[1] == "sleep") {
    commands = {ZAPI_EXT_CMD_SLEEP_MODE};
    want = ZAPI_POWER_MODE_SAVING;
  } else if (args[1] == "normal") {
    commands = {ZAPI_EXT_CMD_EXIT_IDLE_MODE, ZAPI_EXT_CMD_EXIT_SLEEP_MODE};
    want = ZAPI_POWER_MODE_NORMAL;
  } else {
    return usage();
  }
  // `wait_s` bounds `radioOn` and then the report wait separately, so the whole command can take
  // about twice `wait_s`.
  const int wait_s = o.timeout_s > 0 ? o.timeout_s : 30;
  Handle h(ZAPI_OPEN_MODE_NORMAL, o.device_index);
  if (h.get() == 0 || h.bound() != ZAPI_RET_SUCCESS) {
    return fail(o, "opening a vendor handle", h.bound());
  }
  // Registered before the radio is switched on, so power-mode reports raised during `radioOn` are
  // queued too; any that matches `want` is accepted.
  ZAPI_RegPowerModeChange(h.get(), onPowerMode);
  if (!radioOn(h.get(), wait_s)) return fail(o, "switching the radio on", ZAPI_RET_FAILED);
  for (uint16_t command : commands) {
    const uint32_t ret = ZAPI_SetExtCmd(h.get(), command);
    if (ret != ZAPI_RET_SUCCESS) return fail(o, "sending the power-mode command", ret);
  }
  const auto deadline = Clock::now() + std::chrono::seconds(wait_s);
  while (auto r = next(deadline)) {
    // Reports of other modes are skipped, and the loop keeps waiting until the deadline.
    if (r->kind != Received::Kind::kPowerMode || r->value != want) continue;
    if (o.json) {
      std::printf("{\"device\":%u,\"power_mode\":%u,\"name\":%s}\n", o.device_index, r->value,
                  jsonString(powerModeName(r->value)).c_str());
    } else {
      std::printf("device %u: power mode %s\n", o.device_index, powerModeName(r->value));
    }
    return 0;
  }
  return fail(o, "waiting for the power-mode report", ZAPI_RET_FAILED);
}

int neighbours(const VendorOptions& o) {
  const int wait_s = o.timeout_s > 0 ? o.timeout_s : 30;
  Handle h(ZAPI_OPEN_MODE_ENGINEER, o.device_index);
  if (h.get() == 0 || h.bound() != ZAPI_RET_SUCCESS) {
    return fail(o, "opening a vendor handle", h.bound());
  }
  // Only the report callback is registered, so packets and power-mode changes never enter the
  // queue here.
  ZAPI_RegRcvNbrInfoFunc(h.get(), onReport);
  if (!radioOn(h.get(), wait_s)) return fail(o, "switching the radio on", ZAPI_RET_FAILED);
  const uint32_t ret = ZAPI_ReqNbrInformation(h.get());
  if (ret != ZAPI_RET_SUCCESS) return fail(o, "asking for the neighbour report", ret);
  const auto deadline = Clock::now() + std::chrono::seconds(wait_s);
  while (auto r = next(deadline)) {
    auto head = hci::readHead(r->bytes);
    // Skips reports with another code, and reports shorter than their head claims.
    if (!head || head->code != hci::kModemReport8325 ||
        r->bytes.size() < hci::kHeadSize + head->length) {
      continue;
    }
    // Items are parsed from exactly the head's stated payload length.
    hci::ItemList items =
        hci::parseItems(std::span(r->bytes).subspan(hci::kHeadSize, head->length));
    const hci::Item* item = items.find(hci::kItemNeighbourInfo);
    // A report without the neighbour item is skipped; a neighbour item that fails to decode ends
    // the command with an error.
    if (item == nullptr) continue;
    auto list = hci::decodeNeighbours(item->value);
    if (!list) return fail(o, "reading the neighbour report", ZAPI_RET_FAILED);
    // Formats the six BSID bytes as colon-separated lowercase hex.
    auto bsid = [](const hci::NeighbourEntry& e) {
      char text[32];
      std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", e.bsid[0], e.bsid[1],
                    e.bsid[2], e.bsid[3], e.bsid[4], e.bsid[5]);
      return std::string(text);
    };
    // The first report that decodes is printed and ends the command with status 0, even when its
    // list is empty.
    if (o.json) {
      std::string json = "{\"device\":" + std::to_string(o.device_index) + ",\"neighbours\":[";
      for (size_t i = 0; i < list->size(); ++i) {
        const auto& e = (*list)[i];
        json +=
            std::string(i ? "," : "") + "{\"bsid\":" + jsonString(bsid(e)) +
            ",\"preamble\":" + std::to_string(e.preamble) +
            ",\"rssi_dbm\":" + std::to_string(e.rssi) + ",\"cinr_db\":" + std::to_string(e.cinr) +
            ",\"serving\":" + ((e.flags & hci::kNeighbourServing) != 0 ? "true" : "false") + "}";
      }
      std::printf("%s]}\n", json.c_str());
    } else if (list->empty()) {
      std::printf("device %u: no base station heard\n", o.device_index);
    } else {
      std::printf("%-18s %-9s %-9s %-8s\n", "BSID", "preamble", "RSSI", "CINR");
      for (const auto& e : *list) {
        std::printf("%-18s %-9u %-9s %-8s%s\n", bsid(e).c_str(), e.preamble,
                    (std::to_string(e.rssi) + " dBm").c_str(),
                    (std::to_string(e.cinr) + " dB").c_str(),
                    (e.flags & hci::kNeighbourServing) != 0 ? "  serving" : "");
      }
    }
    return 0;
  }
  return fail(o, "waiting for the neighbour report", ZAPI_RET_FAILED);
}

}  // namespace

// Matches the command name only; argument shapes are checked in `vendorCommand`.
bool isVendorCommand(const std::string& command) {
  return command == "raw" || command == "console" || command == "power-mode" ||
         command == "neighbours";
}

// Reads `args[0]`, so the caller must pass at least one word. Shapes not matched fall to usage:
// "raw send" without bytes, for example, has two words and prints usage.
int vendorCommand(const std::vector<std::string>& args, const VendorOptions& options) {
  const std::string& command = args[0];
  if (command == "raw" && args.size() >= 3 && args[1] == "send") return rawSend(args, options);
  if (command == "raw" && args.size() == 2 && args[1] == "watch") return rawWatch(options);
  if (command == "console") return console(args, options);
  if (command == "power-mode") return powerMode(args, options);
  if (command == "neighbours" && args.size() == 1) return neighbours(options);
  return usage();
}

}  // namespace wmxctl
