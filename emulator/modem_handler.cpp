/*
 * Plays the network personality of one emulated modem: ModemHandler answers host messages by
 * sending messages back through the MessageSink it was last given, and it builds every answer from
 * a Scenario and from state the host or test commands change. Delays are one-shot timers measured
 * on the platform clock. They fire only inside runTimers(), so the caller polls timeToNextTimer()
 * and runTimers(). Network entry is a chain of Steps, each scheduling the next through
 * afterStep(), which records timer ids in entry_timers_ so cancelEntry() can remove the whole
 * chain at once. Extensions get the first claim on host messages, timers and test commands, and a
 * tap device carries Ethernet frames only while connected.
 */
#include "emulator/modem_handler.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "emulator/modem_console.h"
#include "protocol/hci/builders.h"
#include "protocol/hci/information.h"
#include "protocol/hci/items.h"
#include "protocol/hci/message.h"
#include "protocol/hci/vendor.h"

namespace wmx::emu {

namespace hci = protocol::hci;
using std::chrono::milliseconds;

namespace {

// Power reports of CMD_EVT_POWER_STATE_CHANGE (value byte 3): normal operation, radio off,
// and the low-power modes the host asks for.
constexpr uint8_t kPowerNormal = 3;
constexpr uint8_t kPowerOff = 4;
constexpr uint8_t kPowerSaving = 5;

// Connection stages of CMD_EVT_CONNECTION_STAGE.
constexpr uint8_t kStageRanging = 0;
constexpr uint8_t kStageSbc = 1;
constexpr uint8_t kStageAuthentication = 2;
constexpr uint8_t kStageRegistration = 3;
constexpr uint8_t kStageDsx = 4;

// The home NSP id a scan reports for a search not bound to one subscription.
constexpr NspId kWideScanGroup = {0xFF, 0xFF, 0xFD};

// Disconnect origins and reasons the modem gives.
constexpr uint8_t kOriginByMs = 1;
constexpr uint8_t kOriginOutOfZone = 2;
constexpr uint16_t kReasonResetByLocal = 11;
constexpr uint16_t kReasonDlTimeout = 13;

// Ethernet frames the host accepts from the modem stay below 1601 message bytes.
constexpr size_t kMaxFrame = 1596;

void item(std::vector<uint8_t>& out, uint8_t type, std::span<const uint8_t> value) {
  hci::appendItem(out, type, value);
}

void itemByte(std::vector<uint8_t>& out, uint8_t type, uint8_t value) {
  item(out, type, std::span(&value, 1));
}

void itemText(std::vector<uint8_t>& out, uint8_t type, const std::string& text) {
  item(out, type, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::vector<uint8_t> be16v(uint16_t v) {
  std::vector<uint8_t> out;
  hci::putBe16(out, v);
  return out;
}

std::vector<uint8_t> be32v(uint32_t v) {
  std::vector<uint8_t> out;
  hci::putBe32(out, v);
  return out;
}

std::string hex(std::span<const uint8_t> bytes) {
  std::string out;
  char b[4];
  for (uint8_t v : bytes) {
    std::snprintf(b, sizeof b, "%02x", v);
    out += b;
  }
  return out;
}

}  // namespace

// When no authenticator is passed, a LocalAuthenticator is made that succeeds or fails as the
// scenario's authentication_fails says.
ModemHandler::ModemHandler(const Scenario& scenario, int number, platform::Clock& clock,
                           std::unique_ptr<Authenticator> authenticator)
    : scenario_(scenario),
      clock_(clock),
      mac_(scenario.identity.mac),
      authenticator_(authenticator ? std::move(authenticator)
                                   : std::make_unique<LocalAuthenticator>(
                                         scenario.faults.authentication_fails)) {
  // Modem 1 keeps the scenario MAC and later modems count up in the last byte only. With a last
  // byte of 0x10, modem 3 gets 0x12, while 0xFF for modem 2 wraps to 0x00 with no carry into byte
  // 4.
  mac_[5] = static_cast<uint8_t>(mac_[5] + number - 1);
  resetState();
}

ModemHandler::~ModemHandler() = default;

void ModemHandler::addExtension(std::unique_ptr<ModemExtension> extension) {
  extensions_.push_back(std::move(extension));
}

bool ModemHandler::openDataPath(std::string* error) {
  if (scenario_.data.netns.empty()) return true;
  return tap_.open(scenario_.data.netns, scenario_.data.tap, scenario_.data.address, error);
}

// Returns the modem to its power-up state from the scenario. The frame counters, the reboot count,
// the console's partial line, serving_bsid_ and home_nsp_ are not touched here.
void ModemHandler::resetState() {
  timers_.clear();
  entry_timers_.clear();
  scan_timer_ = 0;
  authenticator_->abort();
  // Test commands such as signal and range change only this copy, so a reset undoes them.
  networks_ = scenario_.networks;
  radio_wanted_on_ = scenario_.identity.radio_on;
  hw_switch_on_ = scenario_.identity.hw_switch_on;
  entering_ = connected_ = false;
  pkm_ = true;
  eap_accepted_ = eap_pending_ = msk_set_ = false;
  serving_ = -1;
  handovers_ = 0;
  set_items_.clear();
  faults_ = scenario_.faults;
  last_connect_.reset();
  associating_ = false;
  failure_status_ = 0;
  tap_.setCarrier(false);
  for (auto& e : extensions_) e->onReset();
}

// The reset happens before the sink is stored, so nothing it triggers reaches the host.
void ModemHandler::onAttach(MessageSink& sink) {
  resetState();
  sink_ = &sink;
}

void ModemHandler::onDetach() {
  sink_ = nullptr;
  resetState();
}

// Sends are dropped silently while no sink is set. When tracing is on, the trace report follows
// the message it describes.
void ModemHandler::send(uint16_t code, std::span<const uint8_t> payload) {
  if (!sink_) return;
  sink_->sendToHost(code, payload);
  if (!tracing()) return;
  auto message = hci::buildMessage(code, payload);
  if (message) trace(*message);
}

// Tracing is on only after the host set the running-mode item to the single byte 1. Any other
// length or value leaves it off.
bool ModemHandler::tracing() const {
  auto mode = set_items_.find(hci::kItemRunningMode);
  return mode != set_items_.end() && mode->second.size() == 1 && mode->second[0] == 1;
}

void ModemHandler::trace(std::span<const uint8_t> message) {
  // Only what the host's driver keeps to itself, and never a secret or an Ethernet frame.
  const uint16_t code = hci::be16(message.data());
  // The mask keeps the second-highest nibble of the code: 0x0301 gives 0x0300, which is above
  // 0x0200 and is skipped, while 0x0201 gives 0x0200 and is traced.
  if ((code & 0x0F00) > 0x0200 || code == hci::CMD_EVT_DATA_PACKET ||
      code == hci::CMD_EVT_DATA_PACKET_IND || hci::carriesSecret(message)) {
    return;
  }
  auto report = hci::buildTraceReport(message);
  if (report && sink_) {
    // The report goes straight to the sink rather than through send(), so a trace report is never
    // traced again. Its header is cut off because sendToHost() frames the value anew.
    sink_->sendToHost(hci::kVendorReport830B, std::span(*report).subspan(hci::kHeadSize));
  }
}

// Takes a whole encoded message, reads its type from the first two bytes and sends the rest as the
// value. Anything shorter than a header is dropped.
void ModemHandler::sendEncoded(const std::vector<uint8_t>& message) {
  if (message.size() < hci::kHeadSize) return;
  send(hci::be16(message.data()), std::span(message).subspan(hci::kHeadSize));
}

// Ids come from an increasing counter and identify the timer for cancel() and for entry_timers_.
uint64_t ModemHandler::after(milliseconds delay, std::function<void()> run) {
  uint64_t id = next_timer_++;
  timers_.push_back({clock_.now() + delay, id, std::move(run)});
  return id;
}

void ModemHandler::cancel(uint64_t* id) {
  // An id of 0 means "no timer", so cancelling an unset or already-cancelled id does nothing.
  if (*id == 0) return;
  std::erase_if(timers_, [&](const Timer& t) { return t.id == *id; });
  *id = 0;
}

// Removes only the timers that entry steps, handovers and the scheduled disconnect registered, so
// a pending scan or radio report survives. It also stops the authenticator and clears every EAP
// flag, so a late authenticationDone() is ignored.
void ModemHandler::cancelEntry() {
  std::erase_if(timers_, [&](const Timer& t) { return entry_timers_.count(t.id) != 0; });
  entry_timers_.clear();
  authenticator_->abort();
  entering_ = false;
  eap_pending_ = eap_accepted_ = msk_set_ = false;
}

std::optional<milliseconds> ModemHandler::timeToNextTimer() const {
  std::optional<milliseconds> next;
  if (!timers_.empty()) {
    auto earliest = std::min_element(timers_.begin(), timers_.end(),
                                     [](const Timer& a, const Timer& b) { return a.at < b.at; });
    // The wait is rounded up to whole milliseconds so a caller sleeping that long does not wake
    // before the timer is due. An overdue timer gives 0.
    next = std::max(std::chrono::ceil<milliseconds>(earliest->at - clock_.now()), milliseconds(0));
  }
  for (const auto& e : extensions_) {
    std::optional<milliseconds> wait = e->timeToNextTimer();
    // The shortest wait among the handler and its extensions wins. The result is nullopt when none
    // of them has a timer.
    if (wait && (!next || *wait < *next)) next = wait;
  }
  return next;
}

void ModemHandler::runTimers() {
  if (sink_) {
    // Extensions run their timers only while a sink exists to receive what they send.
    for (auto& e : extensions_) e->runTimers(*sink_);
  }
  // One at a time, earliest first (ties in the order they were set), since each may set or
  // cancel others.
  for (;;) {
    auto now = clock_.now();
    auto due = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
      // The strict "<" keeps the earliest-added timer among those due at the same instant, because
      // timers are appended in the order they were set.
      if (it->at <= now && (due == timers_.end() || it->at < due->at)) due = it;
    }
    if (due == timers_.end()) return;
    // The timer is taken out before it runs because its callback may add or cancel timers, which
    // would invalidate the iterator. A timer set with zero delay from inside a callback still
    // fires in this same loop.
    Timer timer = std::move(*due);
    timers_.erase(due);
    entry_timers_.erase(timer.id);
    // Clearing these ids keeps scanning() and later cancels from matching a timer that has already
    // fired.
    if (timer.id == scan_timer_) scan_timer_ = 0;
    timer.run();
  }
}

std::vector<int> ModemHandler::eventFds() const {
  std::vector<int> fds;
  if (tap_.fd() >= 0) fds.push_back(tap_.fd());
  // Only descriptors that are open (0 or more) are listed.
  if (authenticator_->eventFd() >= 0) fds.push_back(authenticator_->eventFd());
  return fds;
}

void ModemHandler::onEvent(int fd) {
  if (fd == authenticator_->eventFd()) return authenticator_->onEvent();
  if (fd != tap_.fd()) return;
  // At most 64 frames are read per readiness event, so a busy tap cannot hold the caller up.
  // Frames left over wait for the next event.
  for (int i = 0; i < 64; ++i) {
    auto frame = tap_.read();
    if (!frame) return;
    // Frames are counted as dropped, not queued, while not connected, without a sink, or when they
    // exceed kMaxFrame.
    if (!connected_ || !sink_ || frame->size() > kMaxFrame) {
      ++frames_dropped_;
      continue;
    }
    ++frames_from_network_;
    send(hci::CMD_EVT_DATA_PACKET_IND, *frame);
  }
}

RadioState ModemHandler::radioState() const {
  // The hardware switch overrides what the host asked for.
  if (!hw_switch_on_) return RadioState::kHardwareOff;
  return radio_wanted_on_ ? RadioState::kOn : RadioState::kOff;
}

const NetworkConfig* ModemHandler::serving() const {
  // While connected, the network being served counts. Otherwise the strongest in-range network by
  // RSSI counts, the first of equal ones wins, and nullptr means none is in range.
  if (connected_ && serving_ >= 0) return &networks_[static_cast<size_t>(serving_)];
  const NetworkConfig* best = nullptr;
  for (const auto& n : networks_) {
    if (n.in_range && (!best || n.rssi > best->rssi)) best = &n;
  }
  return best;
}

NetworkConfig* ModemHandler::findNetwork(const std::string& key) {
  auto id = parseNspId(key);
  for (auto& n : networks_) {
    // A key matches either a network's label or, if it parses as an NSP id, its id. The first
    // match in configuration order is returned.
    if (n.label == key || (id && n.nsp_id == *id)) return &n;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Host messages.

void ModemHandler::onHostMessage(const Message& message, MessageSink& sink) {
  // The sink of the latest message is kept for timers and commands that send later.
  sink_ = &sink;
  if (tracing()) {
    if (auto copy = hci::buildMessage(message.type, message.value)) trace(*copy);
  }
  for (auto& e : extensions_) {
    // The first extension that claims the type handles it alone, so built-in handling is skipped.
    if (e->handles(message.type)) return e->onHostMessage(message, sink);
  }
  switch (message.type) {
    case hci::CMD_EVT_GET_INFORMATION:
      return getInformation(message);
    case hci::CMD_EVT_SET_INFORMATION:
      return setInformation(message);
    case hci::CMD_EVT_RADIO_ON:
    case hci::CMD_EVT_RADIO_OFF:
      return radioCommand(message.type == hci::CMD_EVT_RADIO_ON);
    case hci::CMD_EVT_RESET:
      return restart();
    case hci::CMD_EVT_SCAN:
      return scan(message);
    case hci::CMD_EVT_SCAN_CANCEL:
      // A cancel answers with scan-complete only when a scan is pending. Otherwise it is ignored.
      if (scan_timer_ != 0) {
        cancel(&scan_timer_);
        send(hci::CMD_EVT_SCAN_COMPLETE);
      }
      return;
    case hci::CMD_EVT_CONNECT:
      return connect(message);
    case hci::CMD_EVT_DISCONNECT:
      if (entering_ || connected_) endConnection(kOriginByMs, kReasonResetByLocal);
      return;
    case hci::CMD_EVT_SLEEP_MODE:
    case hci::CMD_EVT_IDLE_MODE:
    case hci::CMD_EVT_EXIT_SLEEP_MODE:
    case hci::CMD_EVT_EXIT_IDLE_MODE: {
      bool saving =
          message.type == hci::CMD_EVT_SLEEP_MODE || message.type == hci::CMD_EVT_IDLE_MODE;
      // Power-saving requests are ignored unless the radio is on. Otherwise they are answered with
      // the matching power report.
      if (radioState() != RadioState::kOn) return;
      const uint8_t power[] = {0, 0, 0, saving ? kPowerSaving : kPowerNormal};
      send(hci::CMD_EVT_POWER_STATE_CHANGE, power);
      return;
    }
    case hci::CMD_EVT_EAP_PACKET:
      // EAP packets reach the authenticator only while an authentication waits for them.
      if (eap_pending_) authenticator_->fromHost(message.value);
      return;
    case hci::CMD_EVT_DATA_PACKET:
      return dataFromHost(message);
    case hci::CMD_EVT_UART_MESSAGE:
      return console(message);
    case hci::CMD_EVT_SET_ARM_CAPABILITY: {
      // The same request type carries both report requests and capability bits, and a report
      // request is tried first.
      if (auto type = hci::decodeReportRequest(message.value)) return report(*type);
      auto bits = hci::decodeArmCapability(message.value);
      if (bits) sendEncoded(hci::encodeArmCapabilityResult(*bits));
      return;
    }
    case hci::CMD_EVT_DSX_REQUEST:
      // A service-flow request is answered by echoing its value back as the result.
      send(hci::CMD_EVT_DSX_RESULT, message.value);
      return;
    default:
      return vendorDefault(message);
  }
}

void ModemHandler::restart() {
  // The modem restarts: every connection and scan is gone, the radio is as at power-up, and it
  // says so once it is back.
  resetState();
  // The radio report comes after the scenario's radio delay, as it would once the device is back.
  after(scenario_.timings.radio, [this] { reportRadio(); });
}

std::vector<hci::NeighbourEntry> ModemHandler::neighbours() const {
  std::vector<hci::NeighbourEntry> out;
  if (radioState() != RadioState::kOn) return out;
  // The list holds in-range networks in configuration order, up to kMaxNeighbourEntries of them.
  for (size_t i = 0; i < networks_.size() && out.size() < hci::kMaxNeighbourEntries; ++i) {
    const NetworkConfig& n = networks_[i];
    if (!n.in_range) continue;
    hci::NeighbourEntry e;
    const bool serving = connected_ && serving_ == static_cast<int>(i);
    // The network being served shows the current base station, which handovers change, rather than
    // its configured one.
    e.bsid = serving ? serving_bsid_ : n.bsid;
    // For example, a last BSID byte of 200 gives preamble 200 % 114 = 86.
    e.preamble = static_cast<uint8_t>(e.bsid[5] % 114);  // preamble indexes run 0 to 113
    e.rssi = n.rssi;
    e.cinr = n.cinr;
    e.flags = serving ? hci::kNeighbourServing : 0;
    out.push_back(e);
  }
  return out;
}

void ModemHandler::report(uint8_t type) {
  // The modem reports what it hears around it; an item it does not keep gets an empty report.
  if (type == hci::kItemNeighbourInfo) {
    auto entries = neighbours();
    // As many base stations as one message holds.
    const size_t fit = (kMaxTransferSize - kMessageHeaderSize - 4 - 1) / hci::kNeighbourEntrySize;
    // Entries past what fits in one transfer are dropped, keeping the first ones.
    if (entries.size() > fit) entries.resize(fit);
    if (auto message = hci::encodeNeighbourReport(entries)) sendEncoded(*message);
    return;
  }
  // Any other report type gets an empty report.
  send(hci::kModemReport8325);
}

void ModemHandler::console(const Message& message) {
  // The facts are collected on every console message, even when no line is complete yet.
  ConsoleFacts facts;
  facts.firmware = scenario_.identity.firmware;
  facts.bootloader = scenario_.identity.bootloader;
  facts.mac = mac_;
  switch (radioState()) {
    case RadioState::kOn:
      facts.radio = "on";
      break;
    case RadioState::kOff:
      facts.radio = "off";
      break;
    case RadioState::kHardwareOff:
      facts.radio = "off (hardware switch)";
      break;
  }
  if (connected_ && serving_ >= 0) {
    const NetworkConfig& n = networks_[static_cast<size_t>(serving_)];
    facts.link = "connected to NSP " + hex(n.nsp_id) + " (" + n.name + ") at base station " +
                 hex(serving_bsid_);
  } else {
    facts.link = entering_ ? "entering" : "idle";
  }
  for (const hci::NeighbourEntry& e : neighbours()) {
    char line[96];
    std::snprintf(line, sizeof line, "BSID %s  preamble %u  RSSI %d dBm  CINR %d dB%s",
                  hex(e.bsid).c_str(), e.preamble, e.rssi, e.cinr,
                  (e.flags & hci::kNeighbourServing) != 0 ? "  serving" : "");
    facts.neighbours.push_back(line);
  }
  facts.running_mode = tracing() ? 1 : 0;
  // Whole lines are commands: a line may come in several messages.
  const size_t room_in_line = 1024 - std::min<size_t>(console_line_.size(), 1024);
  console_line_.append(reinterpret_cast<const char*>(message.value.data()),
                       std::min(message.value.size(), room_in_line));
  // Every complete line is run in one answer, and the unfinished tail after the last "\n" waits
  // for more input.
  const size_t last = console_line_.rfind('\n');
  if (last == std::string::npos) {
    if (console_line_.size() >= 1024) console_line_.clear();  // no line ever ends: drop it
    return;
  }
  const std::string lines = console_line_.substr(0, last + 1);
  console_line_.erase(0, last + 1);
  ConsoleAnswer answer = consoleAnswer(lines, facts);
  // A long answer is cut to one message, keeping its end (the prompt).
  const size_t room = kMaxTransferSize - kMessageHeaderSize - 8;
  std::string_view text = answer.text;
  // Cutting from the front keeps the prompt at the end.
  if (text.size() > room) text.remove_prefix(text.size() - room);
  if (auto out = hci::buildConsoleText(
          std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()))) {
    sendEncoded(*out);
  }
  // The restart comes after the answer is sent, so the host still sees "rebooting". It then gets a
  // radio report after the radio delay.
  if (answer.reboot) {
    ++reboots_;
    restart();
  }
}

void ModemHandler::vendorDefault(const Message& message) {
  // Without the stores of later pieces the modem holds no images and no files.
  switch (message.type) {
    // Every chunk is acknowledged with status 0 and its own image type and offset, and the data
    // itself is not kept. Values that fail to decode get no answer.
    case hci::CMD_EVT_DOWNLOAD_IMAGE: {
      auto chunk = hci::decodeDownloadImage(message.value);
      if (!chunk) return;
      sendEncoded(hci::encodeDownloadImageStatus({chunk->image_type, chunk->offset, 0}));
      return;
    }
    case hci::CMD_EVT_UPLOAD_IMAGE_REQUEST: {
      auto request = hci::decodeUploadImageRequest(message.value);
      if (!request) return;
      // The upload request always gets the same fixed result with an empty body, whatever image
      // was asked for.
      auto result = hci::encodeUploadImageResult(request->image_type, 0xFFFFFFFF, {});
      if (result) sendEncoded(*result);
      return;
    }
    case hci::CMD_EVT_UPLOAD_IMAGE_CMD: {
      auto cmd = hci::decodeUploadImageCmd(message.value);
      if (!cmd) return;
      sendEncoded(hci::encodeUploadImageCmdStatus({cmd->command, cmd->image_type, 0}));
      return;
    }
    case hci::CMD_EVT_READ_FILE: {
      auto request = hci::decodeReadFile(message.value);
      if (!request) return;
      // Every read gets result -1 and no content.
      auto result = hci::encodeReadFileResult(-1, request->path, {});
      if (result) sendEncoded(*result);
      return;
    }
    default:
      return;  // acknowledged by nothing, as the modem does for what it does not know
  }
}

void ModemHandler::getInformation(const Message& message) {
  std::vector<std::vector<uint8_t>> values;
  std::vector<hci::InformationValue> items;
  // Reserving one slot per requested item plus one for the visited realm means values never
  // reallocates here, so each values.back() handed to items stays where it is.
  values.reserve(message.value.size() + 1);
  for (uint8_t type : message.value) {
    auto value = itemValue(type);
    // Items the modem does not keep are left out of the answer rather than refused.
    if (!value) continue;
    values.push_back(std::move(*value));
    items.push_back({type, values.back()});
  }
  // The visited realm is appended whenever connected and configured, even if the host did not ask
  // for it.
  if (connected_ && !scenario_.identity.visited_realm.empty()) {
    const std::string& realm = scenario_.identity.visited_realm;
    values.emplace_back(realm.begin(), realm.end());
    items.push_back({hci::kItemVisitedRealm, values.back()});
  }
  std::optional<std::vector<uint8_t>> out = hci::encodeInformationResult(items);
  // An answer too large for one transfer is not sent at all.
  if (!out || out->size() > kMaxTransferSize - kMessageHeaderSize - 3) return;  // never this much
  send(hci::CMD_EVT_GET_INFORMATION_RESULT, *out);
}

std::optional<std::vector<uint8_t>> ModemHandler::itemValue(uint8_t type) const {
  const IdentityConfig& id = scenario_.identity;
  const NetworkConfig* net = serving();
  // Without a network in range the modem reports RSSI -123 and CINR -10. The second antenna,
  // unless configured, reads 2 below the first: RSSI -60 gives -62.
  int8_t rssi = net ? net->rssi : -123;
  int8_t cinr = net ? net->cinr : -10;
  int8_t rssi2 = net ? net->rssi2.value_or(static_cast<int8_t>(rssi - 2)) : rssi;
  int8_t cinr2 = net ? net->cinr2.value_or(static_cast<int8_t>(cinr - 2)) : cinr;
  auto one = [](int v) { return std::vector<uint8_t>{static_cast<uint8_t>(v)}; };
  auto text = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  switch (type) {
    case hci::kItemMacAddress:
      return std::vector<uint8_t>(mac_.begin(), mac_.end());
    case hci::kItemBsVendor:
      return one(id.bs_vendor);
    case hci::kItemBootloaderVersion:
      return std::vector<uint8_t>(id.bootloader.begin(), id.bootloader.end());
    case hci::kItemCapabilities:
      return be32v(id.capabilities);
    case hci::kItemReleaseNumber:
      return be32v(id.release);
    case hci::kItemFirmwareVersion:
      return std::vector<uint8_t>(id.firmware.begin(), id.firmware.end());
    case hci::kItemPhyRevision:
      return be32v(id.phy);
    case hci::kItemRssi1:
      return one(rssi);
    case hci::kItemCinr1:
      return one(cinr);
    case hci::kItemRssi2:
      return one(rssi2);
    case hci::kItemCinr2:
      return one(cinr2);
    case hci::kItemTxPower:
      return one(id.tx_power);
    case hci::kItemMaxTxPower:
      return one(id.max_tx_power);
    case hci::kItemPer:
      return be16v(0);
    case hci::kItemUlPermBase:
    case hci::kItemDlPermBase:
      // Both permutation bases are the low five bits of the current BSID's last byte, so 0x47
      // gives 7.
      return one(serving_bsid_[5] & 0x1F);
    case hci::kItemCurrentPreamble:
    case hci::kItemPreviousPreamble:
      return one(serving_bsid_[5]);
    case hci::kItemHoLatency:
      // Handover latency reads 40 only while connected after at least one handover.
      return be16v(connected_ && handovers_ ? 40 : 0);
    case hci::kItemUlPowerControlMode:
    case hci::kItemUlFec:
    case hci::kItemDlFec:
    case hci::kItemUlUiuc:
    case hci::kItemDlDiuc:
      return one(connected_ ? 1 : 0);
    case hci::kItemRxCount:
      return be32v(static_cast<uint32_t>(frames_from_network_));
    case hci::kItemErrorCount:
      return be32v(static_cast<uint32_t>(framesDropped()));
    case hci::kItemHoCount:
      return be16v(handovers_);
    case hci::kItemHoFailCount:
    case hci::kItemResyncCount:
      return be16v(0);
    case hci::kItemFrequency:
      // Only the low 24 bits of the configured frequency are reported.
      return be32v(id.frequency & 0xFFFFFF);
    case hci::INFORM_MAX_SUBSCRIPTION_SUPPORTED:
      return one(id.max_subscriptions);
    case hci::INFORM_MAX_SERVICE_FLOW_SUPPORTED:
      return one(id.max_service_flows);
    case hci::INFORM_PHY_TYPE:
      return one(id.phy_type);
    case hci::kItemA4:
      return one(id.item_a4);
    case hci::INFORM_AUTH_POLICY_SUPPORTED:
      return one(id.auth_policy);
    case hci::INFORM_CS_TYPE_SUPPORTED: {
      auto set = set_items_.find(hci::INFORM_CS_TYPE_SUPPORTED);
      // A CS-type value the host set wins, but only if it is exactly two bytes.
      if (set != set_items_.end() && set->second.size() == 2) return set->second;
      return be16v(id.cs_types);
    }
    case hci::kItemA7:
      return text(id.item_a7);
    case hci::kItemA8:
      return text(id.item_a8);
    case hci::INFORM_RADIO_STATE:
      return one(static_cast<uint8_t>(radioState()));
    case hci::kItemOmaDmTreeVersion:
      return be32v(id.tree_version);
    case hci::kItemNspRealm:
      return text(id.nsp_realm);
    case hci::kItemPullServerAddress:
      return text(id.pull_address);
    case hci::kItemPullServerPort:
      return text(id.pull_port);
    case hci::INFORM_SUBSCRIPTION_INFO_LIST: {
      std::vector<hci::SubscriptionInfo> list;
      for (const auto& sub : scenario_.subscriptions) {
        hci::SubscriptionInfo& info = list.emplace_back();
        info.home_nsp_id = sub.home_nsp;
        info.home_nsp_name.assign(sub.name.begin(), sub.name.end());
        info.text.assign(sub.text.begin(), sub.text.end());
        info.flags = sub.flags;
        for (const auto& nsp : sub.nsps) {
          info.nsps.push_back({nsp.id, std::vector<uint8_t>(nsp.name.begin(), nsp.name.end())});
        }
      }
      return hci::encodeSubscriptionList(list);
    }
    default: {
      // Items the host set earlier read back as set (the EAP initialisation items).
      auto set = set_items_.find(type);
      // Any other item the host set reads back as it was set, except secret ones, which are never
      // returned.
      if (set != set_items_.end() && !hci::isSecretItem(type)) return set->second;
      return std::nullopt;
    }
  }
}

void ModemHandler::setInformation(const Message& message) {
  hci::ItemList items = hci::parseItems(message.value);
  for (const hci::Item& it : items.items) {
    std::vector<uint8_t> value(it.value.begin(), it.value.end());
    if (it.type == hci::kItemMsk) {
      // The key is not stored. It only counts during an entry. If the authenticator already
      // accepted, the entry moves on now, and otherwise authenticationDone() moves it on when it
      // arrives.
      if (entering_ && !value.empty()) {
        msk_set_ = true;
        if (eap_accepted_) {
          afterStep(scenario_.timings.authentication, Step::kAuthenticationComplete);
          eap_accepted_ = false;
        }
      }
      continue;
    }
    // A one-byte PKM item switches whether the next entry runs EAP. It is also stored like other
    // items, and a later item of the same type replaces an earlier one.
    if (it.type == hci::kItemPkmAuth && value.size() == 1) pkm_ = value[0] != 0;
    set_items_[it.type] = std::move(value);
  }
}

// ---------------------------------------------------------------------------------------------
// Radio.

void ModemHandler::reportRadio() {
  RadioState state = radioState();
  const uint8_t radio[] = {static_cast<uint8_t>(state)};
  send(hci::CMD_EVT_RADIO_STATE_INDICATION, radio);
  // The power report follows the radio state: normal when on, off otherwise.
  const uint8_t power[] = {0, 0, 0, state == RadioState::kOn ? kPowerNormal : kPowerOff};
  send(hci::CMD_EVT_POWER_STATE_CHANGE, power);
}

void ModemHandler::radioCommand(bool on) {
  radio_wanted_on_ = on;
  // The host's wish is stored even when the hardware switch keeps the radio off. Either way a
  // radio report follows after the radio delay.
  if (radioState() != RadioState::kOn) {
    dropConnection();
    cancel(&scan_timer_);
  }
  after(scenario_.timings.radio, [this] { reportRadio(); });
}

// ---------------------------------------------------------------------------------------------
// Scan.

void ModemHandler::scan(const Message& message) {
  // An empty request is ignored. Kind 2 must carry a three-byte home NSP id after its first byte,
  // or the request is ignored too.
  if (message.value.empty()) return;
  uint8_t kind = message.value[0];
  NspId asked = kWideScanGroup;
  if (kind == 2) {
    hci::ItemList items = hci::parseItems(std::span(message.value).subspan(1));
    const hci::Item* home = items.find(hci::INFORM_SUBSCRIPTION_HOME_NSP_ID);
    if (!home || home->value.size() != 3) return;
    std::copy(home->value.begin(), home->value.end(), asked.begin());
  }
  // A new scan replaces any pending one.
  cancel(&scan_timer_);
  if (radioState() != RadioState::kOn) {
    // With the radio not on, the scan ends with scan-complete after the radio delay and no result.
    scan_timer_ = after(scenario_.timings.radio, [this] { send(hci::CMD_EVT_SCAN_COMPLETE); });
    return;
  }
  scan_timer_ = after(scenario_.timings.scan, [this, kind, asked] { finishScan(kind, asked); });
}

void ModemHandler::baseStationItems(std::vector<uint8_t>& out, const NetworkConfig& n) const {
  item(out, hci::kItemBsid, n.bsid);
  itemByte(out, hci::kItemCinr1, static_cast<uint8_t>(n.cinr));
  itemByte(out, hci::kItemRssi1, static_cast<uint8_t>(n.rssi));
}

void ModemHandler::finishScan(uint8_t kind, NspId asked) {
  (void)kind;
  std::vector<uint8_t> out;
  bool any = false;
  for (const auto& n : networks_) {
    if (!n.in_range) continue;
    // The home NSP id the scan asked for precedes the first network only. With no network in range
    // the result is empty and scan-complete still follows.
    if (!any) item(out, hci::INFORM_SUBSCRIPTION_HOME_NSP_ID, asked);
    any = true;
    item(out, hci::INFORM_SUBSCRIPTION_NSP_ID, n.nsp_id);
    itemText(out, hci::INFORM_SUBSCRIPTION_NSP_NAME, n.name);
    itemByte(out, hci::kItemCinr1, static_cast<uint8_t>(n.cinr));
    itemByte(out, hci::kItemRssi1, static_cast<uint8_t>(n.rssi));
    baseStationItems(out, n);
  }
  send(hci::CMD_EVT_SCAN_RESULT, out);
  send(hci::CMD_EVT_SCAN_COMPLETE);
}

// ---------------------------------------------------------------------------------------------
// Network entry.

void ModemHandler::connect(const Message& message) {
  // The request is kept before any check, so the connect-request command also shows requests that
  // were rejected.
  last_connect_ = message.value;
  hci::ItemList items = hci::parseItems(message.value);
  const hci::Item* home = items.find(hci::INFORM_SUBSCRIPTION_HOME_NSP_ID);
  const hci::Item* nsp = items.find(hci::INFORM_SUBSCRIPTION_NSP_ID);
  // The NSP id is required. The home NSP id is optional, but if present it must be three bytes
  // too.
  if (!nsp || nsp->value.size() != 3 || (home && home->value.size() != 3)) return;
  // A new connect replaces whatever entry or connection there was.
  dropConnection();
  home_nsp_ = {};
  if (home) std::copy(home->value.begin(), home->value.end(), home_nsp_.begin());
  NspId wanted;
  std::copy(nsp->value.begin(), nsp->value.end(), wanted.begin());
  serving_ = -1;
  for (size_t i = 0; i < networks_.size(); ++i) {
    // The loop does not stop at a match, so the last in-range network with that NSP id is chosen.
    // With none, serving_ stays -1 and the entry fails at its first step.
    if (networks_[i].in_range && networks_[i].nsp_id == wanted) serving_ = static_cast<int>(i);
  }
  entering_ = true;
  failure_status_ = 0;
  afterStep(scenario_.timings.connect_start, Step::kConnectStart);
}

void ModemHandler::afterStep(milliseconds delay, Step next) {
  // Recording the id lets cancelEntry() remove the step if the entry is cut short.
  entry_timers_.insert(after(delay, [this, next] { entry(next); }));
}

void ModemHandler::stage(uint8_t stage, bool complete, uint8_t status) {
  // The stage message is three bytes: the stage, 1 when it is complete or 0 when it starts, and a
  // status.
  const uint8_t value[] = {stage, static_cast<uint8_t>(complete ? 1 : 0), status};
  send(hci::CMD_EVT_CONNECTION_STAGE, value);
}

void ModemHandler::entry(Step step) {
  const Timings& t = scenario_.timings;
  const EntryFaults& f = faults_;
  const NetworkConfig* net = serving_ >= 0 ? &networks_[static_cast<size_t>(serving_)] : nullptr;
  switch (step) {
    case Step::kConnectStart:
      send(hci::CMD_EVT_CONNECT_START);
      // With no network or the radio not on, failure_status_ is still 0, so connectFailed()
      // reports status 1.
      if (!net || radioState() != RadioState::kOn) {
        // Nothing on the air answers: the entry ends without an association.
        return afterStep(t.connect_complete, Step::kConnectFailed);
      }
      serving_bsid_ = net->bsid;
      return afterStep(t.association, Step::kAssociationStart);
    case Step::kAssociationStart: {
      std::vector<uint8_t> out;
      identifiers(out);
      send(hci::CMD_EVT_ASSOCIATION_START, out);
      associating_ = true;
      // A configured association status makes the association fail one association delay later,
      // with that status.
      if (f.association_status != 0) {
        failure_status_ = f.association_status;
        return afterStep(t.association, Step::kAssociationFailed);
      }
      // The association completes with the whole entry, after the service flows are set up.
      return afterStep(t.association + t.ranging, Step::kRangingStart);
    }
    case Step::kRangingStart:
      stage(kStageRanging, false);
      return afterStep(t.ranging, Step::kRangingComplete);
    case Step::kRangingComplete:
      stage(kStageRanging, true);
      return afterStep(t.sbc, Step::kSbcStart);
    case Step::kSbcStart:
      stage(kStageSbc, false);
      return afterStep(t.sbc, Step::kSbcComplete);
    case Step::kSbcComplete:
      stage(kStageSbc, true);
      return afterStep(t.authentication, Step::kAuthenticationStart);
    case Step::kAuthenticationStart:
      stage(kStageAuthentication, false);
      // Without PKM the modem and the network settle authentication between them.
      if (!pkm_) return afterStep(t.authentication, Step::kAuthenticationComplete);
      // From here the entry waits for authenticationDone() and, on success, for the host's MSK in
      // setInformation(). Either may come first.
      eap_pending_ = true;
      eap_accepted_ = msk_set_ = false;
      authenticator_->start(*this);
      return;  // goes on when the authenticator decides and the host gives the key
    case Step::kAuthenticationComplete:
      stage(kStageAuthentication, true);
      return afterStep(t.registration, Step::kRegistrationStart);
    case Step::kAuthenticationFailed:
      stage(kStageAuthentication, true, 1);
      failure_status_ = 1;
      return afterStep(t.association, Step::kAssociationFailed);
    case Step::kRegistrationStart:
      stage(kStageRegistration, false);
      return afterStep(t.registration, Step::kRegistrationComplete);
    case Step::kRegistrationComplete:
      stage(kStageRegistration, true);
      // With DSX start withheld, the entry stops here and stays entering until it is disconnected
      // or replaced.
      if (f.withhold_dsx_start) return;
      return afterStep(t.dsx, Step::kDsxStart);
    case Step::kDsxStart:
      stage(kStageDsx, false);
      return afterStep(t.dsx, Step::kDsxComplete);
    case Step::kDsxComplete:
      stage(kStageDsx, true);
      return afterStep(t.association, Step::kAssociationComplete);
    case Step::kAssociationComplete: {
      std::vector<uint8_t> out{0};
      identifiers(out);
      send(hci::CMD_EVT_ASSOCIATION_COMPLETE, out);
      associating_ = false;
      // With connect-complete withheld, the association is reported complete but the modem stays
      // entering.
      if (f.withhold_connect_complete) return;
      if (f.connect_complete_status != 0) {
        failure_status_ = f.connect_complete_status;
        // A configured connect-complete status turns the end of the entry into a failure with that
        // status.
        return afterStep(t.connect_complete, Step::kConnectFailed);
      }
      return afterStep(t.connect_complete, Step::kConnectComplete);
    }
    case Step::kAssociationFailed:
      associationFailed();
      return afterStep(t.connect_complete, Step::kConnectFailed);
    case Step::kConnectComplete: {
      std::vector<uint8_t> out{0};
      identifiers(out);
      send(hci::CMD_EVT_CONNECT_COMPLETE, out);
      entering_ = false;
      connected_ = true;
      tap_.setCarrier(true);
      if (f.disconnect_after.count() > 0) {
        // The scheduled drop is registered as an entry timer, so an earlier disconnect or a new
        // connect cancels it.
        entry_timers_.insert(after(f.disconnect_after, [this] {
          dropConnection();
          disconnectIndication(faults_.disconnect_origin, faults_.disconnect_reason);
        }));
      }
      return;
    }
    case Step::kConnectFailed:
      return connectFailed(net ? failure_status_ : 1);
  }
}

void ModemHandler::identifiers(std::vector<uint8_t>& out) const {
  const NetworkConfig* net = serving_ >= 0 ? &networks_[static_cast<size_t>(serving_)] : nullptr;
  item(out, hci::kItemBsid, serving_bsid_);
  // home_nsp_ is all zero when the connect request carried no home NSP id, and the NSP id is all
  // zero with no network.
  item(out, hci::INFORM_SUBSCRIPTION_HOME_NSP_ID, home_nsp_);
  item(out, hci::INFORM_SUBSCRIPTION_NSP_ID, net ? net->nsp_id : NspId{});
}

void ModemHandler::associationFailed() {
  // A status of 0 would read as success, so it becomes 1.
  std::vector<uint8_t> out{failure_status_ != 0 ? failure_status_ : uint8_t{1}};
  identifiers(out);
  send(hci::CMD_EVT_ASSOCIATION_COMPLETE, out);
  associating_ = false;
}

void ModemHandler::connectFailed(uint8_t status) {
  const uint8_t out[] = {status != 0 ? status : uint8_t{1}};
  send(hci::CMD_EVT_CONNECT_COMPLETE, out);
  // Cancelling here removes any step still pending, such as the DSX or connect-complete steps.
  cancelEntry();
  serving_ = -1;
}

void ModemHandler::endConnection(uint8_t origin, uint16_t reason) {
  // An entry cut short ends as a failed entry after the disconnect report, as its association
  // and connect completions would have told.
  const bool was_entering = entering_;
  const bool was_associating = associating_;
  const int serving = serving_;
  dropConnection();
  disconnectIndication(origin, reason);
  // disconnectIndication() has cleared serving_, so it is put back for the failure messages to
  // carry the network's NSP id. connectFailed() then clears it again.
  if (was_entering) {
    serving_ = serving;
    failure_status_ = 1;
    if (was_associating) associationFailed();
    connectFailed(1);
  }
}

void ModemHandler::sendEapToHost(std::span<const uint8_t> packet) {
  send(hci::CMD_EVT_EAP_PACKET_IND, packet);
}

void ModemHandler::authenticationDone(bool success, std::span<const uint8_t> msk) {
  (void)msk;
  // A result arriving after the entry was cancelled or already decided is ignored.
  if (!eap_pending_) return;
  eap_pending_ = false;
  if (!success) return afterStep(scenario_.timings.authentication, Step::kAuthenticationFailed);
  // Registration waits for the host to hand over the key it derived.
  if (msk_set_) return afterStep(scenario_.timings.authentication, Step::kAuthenticationComplete);
  eap_accepted_ = true;
}

void ModemHandler::dropConnection() {
  cancelEntry();
  associating_ = false;
  // The carrier goes down only if it was up, and an entry in progress is cancelled whether or not
  // it had connected.
  if (connected_) tap_.setCarrier(false);
  connected_ = false;
}

void ModemHandler::disconnectIndication(uint8_t origin, uint16_t reason) {
  // The reason goes out big-endian: reason 13 with origin 2 gives {2, 0x00, 0x0D}.
  const uint8_t value[] = {origin, static_cast<uint8_t>(reason >> 8), static_cast<uint8_t>(reason)};
  send(hci::CMD_EVT_DISCONNECTION_INDICATION, value);
  serving_ = -1;
}

void ModemHandler::handover(std::optional<Bsid> bsid) {
  // This needs serving_ >= 0, and onCommand() calls it only while connected.
  const NetworkConfig& net = networks_[static_cast<size_t>(serving_)];
  Bsid next = bsid.value_or(serving_bsid_);
  // Without an explicit BSID, the next base station is the current one with its last byte plus
  // one, wrapping 0xFF to 0x00.
  if (!bsid) next[5] = static_cast<uint8_t>(next[5] + 1);
  const uint8_t start[] = {0};
  send(hci::CMD_EVT_HANDOVER_START, start);
  entry_timers_.insert(after(scenario_.timings.handover, [this, next, nsp = net.nsp_id] {
    // The status is read when the timer fires, so an entry-fault handover set in the meantime
    // still applies. Status 2 or less moves to the new BSID and counts a handover, and a higher
    // status reports the old BSID.
    uint8_t status = faults_.handover_status;
    std::vector<uint8_t> out{status};
    if (status <= 2) {
      serving_bsid_ = next;
      ++handovers_;
    }
    item(out, hci::kItemBsid, serving_bsid_);
    item(out, hci::INFORM_SUBSCRIPTION_HOME_NSP_ID, home_nsp_);
    item(out, hci::INFORM_SUBSCRIPTION_NSP_ID, nsp);
    send(hci::CMD_EVT_HANDOVER_COMPLETE, out);
  }));
}

// ---------------------------------------------------------------------------------------------
// Data path.

void ModemHandler::dataFromHost(const Message& message) {
  // Frames that arrive while not connected, are empty, or fail to write to the tap are counted as
  // dropped.
  if (!connected_ || message.value.empty() || !tap_.write(message.value)) {
    ++frames_dropped_;
    return;
  }
  ++frames_to_network_;
}

// ---------------------------------------------------------------------------------------------
// Commands.

MessageHandler::CommandResult ModemHandler::entryFault(const std::string& key,
                                                       const std::string& value) {
  auto status = [&](uint8_t* out) {
    char* end = nullptr;
    // strtoul with base 0 accepts decimal, 0x hex and leading-0 octal. "-1" wraps to a huge value
    // and fails the 0xFF check, and trailing text or an empty string is rejected.
    unsigned long v = std::strtoul(value.c_str(), &end, 0);
    if (value.empty() || *end != '\0' || v > 0xFF) return false;
    *out = static_cast<uint8_t>(v);
    return true;
  };
  EntryFaults& f = faults_;
  if (key == "association" && status(&f.association_status)) return {true, "ok"};
  if (key == "handover" && status(&f.handover_status)) return {true, "ok"};
  if (key == "dsx-start" && (value == "send" || value == "withhold")) {
    f.withhold_dsx_start = value == "withhold";
    return {true, "ok"};
  }
  if (key == "connect-complete") {
    if (value == "withhold") {
      f.withhold_connect_complete = true;
      return {true, "ok"};
    }
    // A numeric status also cancels an earlier withhold.
    if (status(&f.connect_complete_status)) {
      f.withhold_connect_complete = false;
      return {true, "ok"};
    }
  }
  return {false,
          "entry-fault association N | dsx-start send|withhold | connect-complete N|withhold | "
          "handover N"};
}

MessageHandler::CommandResult ModemHandler::onCommand(const std::string& command) {
  std::istringstream in(command);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  if (words.empty()) return {false, "empty command"};
  const std::string& verb = words[0];
  auto needs = [&](size_t n) { return words.size() == n; };
  // Without a sink only status works, because every other command may send messages.
  if (!sink_ && verb != "status")
    return {false, "the modem is not on the bus in its network personality"};
  for (auto& e : extensions_) {
    // Extensions see the raw command first, and the first one that returns a result ends the
    // search.
    if (std::optional<CommandResult> result = e->onCommand(command)) return *result;
  }
  if (verb == "radio-switch" && needs(2) && (words[1] == "on" || words[1] == "off")) {
    hw_switch_on_ = words[1] == "on";
    if (!hw_switch_on_) {
      dropConnection();
      cancel(&scan_timer_);
    }
    // Unlike the host's radio commands, the switch reports at once, with no radio delay.
    reportRadio();
    return {true, "radio " + std::to_string(static_cast<int>(radioState()))};
  }
  if (verb == "signal" && needs(4)) {
    NetworkConfig* n = findNetwork(words[1]);
    if (!n) return {false, "no network " + words[1]};
    try {
      // stoi throws on text that is not a number, and out-of-range values are rejected through the
      // same catch.
      int rssi = std::stoi(words[2]), cinr = std::stoi(words[3]);
      if (rssi < -128 || rssi > 127 || cinr < -128 || cinr > 127) throw 0;
      n->rssi = static_cast<int8_t>(rssi);
      n->cinr = static_cast<int8_t>(cinr);
      // Clearing the second-antenna values makes them follow the new primary values minus 2 again.
      n->rssi2.reset();
      n->cinr2.reset();
    } catch (...) {
      return {false, "signal NETWORK RSSI CINR (signed bytes)"};
    }
    return {true, "ok"};
  }
  if (verb == "range" && needs(3) && (words[2] == "in" || words[2] == "out")) {
    NetworkConfig* n = findNetwork(words[1]);
    if (!n) return {false, "no network " + words[1]};
    n->in_range = words[2] == "in";
    // Taking the served network out of range cuts a connection or an entry short as out of zone
    // with a downlink timeout.
    if (!n->in_range && serving_ >= 0 && &networks_[static_cast<size_t>(serving_)] == n &&
        (connected_ || entering_)) {
      endConnection(kOriginOutOfZone, kReasonDlTimeout);
    }
    return {true, "ok"};
  }
  if (verb == "link" && needs(2) && (words[1] == "up" || words[1] == "down")) {
    bool up = words[1] == "up";
    // Bringing the link up puts every network in range, including ones configured out of range.
    for (auto& n : networks_) n.in_range = up;
    if (!up && (connected_ || entering_)) endConnection(kOriginOutOfZone, kReasonDlTimeout);
    return {true, "ok"};
  }
  if (verb == "disconnect" && (needs(1) || needs(3))) {
    if (!connected_ && !entering_) return {false, "not connected"};
    uint8_t origin = faults_.disconnect_origin;
    uint16_t reason = faults_.disconnect_reason;
    // With two extra words, origin and reason come from the command instead of the configured
    // defaults.
    if (needs(3)) {
      origin = static_cast<uint8_t>(std::strtoul(words[1].c_str(), nullptr, 0));
      reason = static_cast<uint16_t>(std::strtoul(words[2].c_str(), nullptr, 0));
    }
    endConnection(origin, reason);
    return {true, "ok"};
  }
  if (verb == "entry-fault" && needs(3)) return entryFault(words[1], words[2]);
  if (verb == "connect-request" && needs(1)) {
    if (!last_connect_) return {true, "none"};
    return {true, hex(*last_connect_)};
  }
  if (verb == "dhcp-renew" && needs(1)) {
    send(hci::CMD_EVT_DHCP_RENEW_INDICATION);
    return {true, "ok"};
  }
  if (verb == "handover" && (needs(1) || needs(2))) {
    if (!connected_) return {false, "not connected"};
    std::optional<Bsid> bsid;
    if (needs(2)) {
      bsid = parseBsid(words[1]);
      if (!bsid) return {false, "bad base station id " + words[1]};
    }
    handover(bsid);
    return {true, "ok"};
  }
  if (verb == "console" && words.size() >= 2) {
    // The text starts 8 characters after "console", just past the space that follows the verb. It
    // keeps its inner spacing and gets a closing "\n".
    std::string text = command.substr(command.find("console") + 8) + "\n";
    // Eight zero bytes precede the text, and the 2000-byte limit counts them too.
    std::vector<uint8_t> out(8, 0);
    out.insert(out.end(), text.begin(), text.end());
    if (out.size() > 2000) return {false, "text too long"};
    send(hci::kConsoleText830D, out);
    return {true, "ok"};
  }
  if (verb == "status" && needs(1)) {
    std::ostringstream s;
    s << "radio=" << static_cast<int>(radioState()) << " scanning=" << scanning()
      << " entering=" << entering_ << " connected=" << connected_;
    if (serving_ >= 0) s << " nsp=" << hex(networks_[static_cast<size_t>(serving_)].nsp_id);
    // serving_bsid_ is printed even when idle, so it shows the last base station used.
    s << " bsid=" << hex(serving_bsid_) << " frames_out=" << frames_to_network_
      << " frames_in=" << frames_from_network_ << " dropped=" << framesDropped()
      << " reboots=" << reboots_;
    return {true, s.str()};
  }
  return {false, "unknown command: " + command};
}

}  // namespace wmx::emu
