// The emulated modem's answers, byte for byte, and its network entry under a simulated clock.
// Expected bytes are written out by hand from the message and item layouts.
#include "emulator/modem_handler.h"

#include <gtest/gtest.h>

#include <functional>

#include "emulator/image_store.h"

namespace wmx::emu {
namespace {

using Bytes = std::vector<uint8_t>;
using std::chrono::milliseconds;

// One message the modem sent up. Defaulted equality compares time, type and bytes, so every
// expected list must match the recorded one in order and in timing, not just in content.
struct Sent {
  int64_t at_ms;
  uint16_t type;
  Bytes value;
  bool operator==(const Sent&) const = default;
};

// Lets gtest print a Sent when an expectation fails. The time is printed in decimal, but std::hex
// stays set through the loop, so the type and every value byte print in hex until std::dec
// restores the stream for whatever is printed next.
std::ostream& operator<<(std::ostream& os, const Sent& s) {
  os << "{t=" << s.at_ms << " " << std::hex << s.type << ":";
  for (uint8_t b : s.value) os << " " << static_cast<int>(b);
  return os << std::dec << "}";
}

// The string's characters as bytes, with no terminating zero; anything after the text, such as the
// 0 in a connect request, is added explicitly.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
// Joins the parts in the order given, so cat({{1, 2}, {3}}) yields {1, 2, 3}.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Records what the modem sends up, stamped with the simulated time.
class Recorder : public MessageSink {
 public:
  // `start_` is read from the clock here, so every stamp counts from when the recorder was built.
  // Clock and recorder are both constructed before any test step runs, which makes the times in
  // the expected lists start at 0.
  explicit Recorder(platform::SimulatedClock& clock) : clock_(clock), start_(clock.now()) {}
  void sendToHost(uint16_t type, std::span<const uint8_t> value) override {
    // Whole milliseconds since `start_`; Bench moves the clock in 1 ms steps, so these values are
    // exact.
    auto at = std::chrono::duration_cast<milliseconds>(clock_.now() - start_).count();
    sent.push_back({at, type, Bytes(value.begin(), value.end())});
    // Runs after the push, so the callback sees the message as sent.back(). The callback may send
    // host messages from in here; any replies re-enter sendToHost before this call returns and
    // carry the same time stamp.
    if (on_send) on_send(sent.back());
  }
  std::vector<Sent> sent;
  std::function<void(const Sent&)> on_send;

 private:
  platform::SimulatedClock& clock_;
  platform::SteadyTime start_;
};

// One modem on a simulated clock, attached to a recorder.
class Bench {
 public:
  // Members are built in declaration order: clock, then recorder, then modem. Both recorder and
  // modem take `clock` by reference, so `clock` must stay declared first. The modem is attached
  // right away, so a test can send host messages immediately.
  explicit Bench(const Scenario& scenario) : recorder(clock), modem(scenario, 1, clock) {
    modem.onAttach(recorder);
  }
  void host(uint16_t type, Bytes value = {}) {
    // Handled synchronously: any answer that needs no timer is already in `recorder.sent` when
    // this returns, stamped with the current simulated time.
    modem.onHostMessage({type, std::move(value)}, recorder);
  }
  // Moves time on one millisecond at a time, running the modem's timers at each step.
  void run(int ms) {
    // Advancing before firing means a timer due 10 ms after a step fires on the 10th iteration and
    // is stamped exactly 10. Anything due within `ms` is fired before the call returns.
    for (int i = 0; i < ms; ++i) {
      clock.advance(milliseconds(1));
      modem.runTimers();
    }
  }
  platform::SimulatedClock clock;
  Recorder recorder;
  ModemHandler modem;
};

// The networks and subscription the answers are checked against.
Scenario answerScenario() {
  // radio = 10 ms and scan = 100 ms are why the expected radio reports carry time 10 and the scan
  // results time 100.
  Scenario s = defaultScenario();
  s.timings.radio = milliseconds(10);
  s.timings.scan = milliseconds(100);
  s.networks.clear();
  // Adds one network whose base-station id ends in `bs`, so networks 1 to 5 get the ids
  // 00:00:01:00:00:01 to 00:00:01:00:00:05. RSSI and CINR are signed; -50 goes out as the byte
  // 0xCE (256 - 50) and -3 as 0xFD.
  auto net = [&](const char* label, NspId id, const char* name, int8_t rssi, int8_t cinr,
                 uint8_t bs, bool in_range = true) {
    NetworkConfig n;
    n.label = label;
    n.nsp_id = id;
    n.name = name;
    n.bsid = {0x00, 0x00, 0x01, 0x00, 0x00, bs};
    n.rssi = rssi;
    n.cinr = cinr;
    n.in_range = in_range;
    s.networks.push_back(n);
  };
  net("home", {0, 0, 1}, "Home", -50, 20, 1);
  net("partner", {0, 0, 2}, "Partner", -80, -3, 2);
  net("other", {0, 0, 3}, "", -90, 5, 3);
  net("unknown", {0, 0, 4}, "Unknown", -100, -10, 4);
  // The only network out of range. The scan and neighbour cases expect just the four networks
  // before it.
  net("far", {0, 0, 5}, "Far", -60, 10, 5, false);
  s.subscriptions.clear();
  SubscriptionConfig sub;
  sub.home_nsp = {0, 0, 1};
  sub.name = "Home";
  sub.text = "u@x";
  // Comes back big-endian as 0x00, 0x21 in the subscription list answer.
  sub.flags = 0x0021;
  // The partner NSP listed under the subscription, which appears after the subscription's own
  // fields in that answer.
  sub.nsps = {{{0, 0, 2}, "Partner"}};
  s.subscriptions.push_back(sub);
  return s;
}

// Each case starts from a fresh scenario and a fresh bench, so no state carries from one case to
// the next.
TEST(ModemHandlerTest, EveryAnswerByteForByte) {
  // A step is a host message, or a run-time command when `command` is set.
  struct Step {
    // Used only when `command` is null.
    uint16_t type = 0;
    Bytes value;
    // When set, goes to onCommand instead of being sent as a host message; `type` and `value` are
    // then ignored.
    const char* command = nullptr;
  };
  struct Case {
    const char* name;
    // Edits the scenario before the bench is built; null leaves answerScenario() unchanged.
    std::function<void(Scenario&)> adjust;
    std::vector<Step> steps;
    std::vector<Sent> want;  // times from the first step
  };
  // Every expected console answer starts with these eight zero bytes, ahead of the text.
  const Bytes kResult830D = {0, 0, 0, 0, 0, 0, 0, 0};
  // Scan body for the in-range networks (the out-of-range one is not reported): NSP id, name,
  // CINR, RSSI, then its base station with the same levels.
  const Bytes kScanBody = {
      0xD6, 3,    0, 0, 1, 0xD3, 4, 'H',  'o',  'm',  'e',  0x61, 1,    20,   0x60, 1, 0xCE,  //
      0x01, 6,    0, 0, 1, 0,    0, 1,    0x61, 1,    20,   0x60, 1,    0xCE,                 //
      0xD6, 3,    0, 0, 2, 0xD3, 7, 'P',  'a',  'r',  't',  'n',  'e',  'r',  0x61, 1, 0xFD,
      0x60, 1,                                                                       //
      0xB0, 0x01, 6, 0, 0, 1,    0, 0,    2,    0x61, 1,    0xFD, 0x60, 1,    0xB0,  //
      0xD6, 3,    0, 0, 3, 0xD3, 0, 0x61, 1,    5,    0x60, 1,    0xA6,              //
      0x01, 6,    0, 0, 1, 0,    0, 3,    0x61, 1,    5,    0x60, 1,    0xA6,        //
      0xD6, 3,    0, 0, 4, 0xD3, 7, 'U',  'n',  'k',  'n',  'o',  'w',  'n',  0x61, 1, 0xF6,
      0x60, 1,  //
      0x9C, 0x01, 6, 0, 0, 1,    0, 0,    4,    0x61, 1,    0xF6, 0x60, 1,    0x9C};
  // The wide-scan result: the 5-byte item ahead of kScanBody, as in the "wide scan" case.
  const Bytes kWideBody = cat({{0xD2, 3, 0xFF, 0xFF, 0xFD}, kScanBody});
  // Puts a 4-byte head on a body: the code and the body length, each as two big-endian bytes. For
  // example, withHead(0x810F, body of 300 bytes) begins 0x81, 0x0F, 0x01, 0x2C.
  auto withHead = [](uint16_t code, const Bytes& body) {
    return cat({{static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code),
                 static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())},
                body});
  };
  // All steps of a case are given at time 0, because nothing runs the clock between them. Delayed
  // answers therefore carry just their own timing, such as 10 for radio changes and 100 for scans.
  const std::vector<Case> cases = {
      {"mac address",
       nullptr,
       {{0x0002, {0x00}}},
       {{0, 0x8003, {0x00, 6, 0x00, 0x1E, 0x31, 0, 0, 1}}}},
      {"capabilities", nullptr, {{0x0002, {0x1A}}}, {{0, 0x8003, {0x1A, 4, 0, 0, 0, 1}}}},
      {"versions from 1.9.1.4 on",
       nullptr,
       {{0x0002, {0x1D, 0x19}}},
       {{0, 0x8003, {0x1D, 4, 1, 9, 2, 0, 0x19, 4, 1, 2, 0, 0}}}},
      {"versions below 1.9.1.4",
       [](Scenario& s) {
         s.identity.firmware = {1, 9, 1, 3};
       },
       {{0x0002, {0x1D}}},
       {{0, 0x8003, {0x1D, 4, 1, 9, 1, 3}}}},
      {"release, phy, base-station vendor",
       nullptr,
       {{0x0002, {0x1B, 0x1F, 0x0B}}},
       {{0, 0x8003, {0x1B, 4, 0, 1, 2, 3, 0x1F, 4, 0, 0, 0, 0x11, 0x0B, 1, 1}}}},
      {"driver items A1 to A8",
       nullptr,
       {{0x0002, {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8}}},
       {{0, 0x8003,
         cat({{0xA1, 1, 4, 0xA2, 1, 8, 0xA3, 1, 1, 0xA4, 1, 0, 0xA5, 1, 1, 0xA6, 2, 0, 1, 0xA7, 18},
              text("WMX emulated modem"),
              {0xA8, 7},
              text("wmx-emu")})}}},
      {"cs type reads back as set",
       nullptr,
       {{0x0001, {0xA6, 2, 0x00, 0x03}}, {0x0002, {0xA6}}},
       {{0, 0x8003, {0xA6, 2, 0x00, 0x03}}}},
      {"radio state on", nullptr, {{0x0002, {0xAB}}}, {{0, 0x8003, {0xAB, 1, 0}}}},
      {"radio state off",
       [](Scenario& s) { s.identity.radio_on = false; },
       {{0x0002, {0xAB}}},
       {{0, 0x8003, {0xAB, 1, 1}}}},
      {"radio state hardware off",
       [](Scenario& s) { s.identity.hw_switch_on = false; },
       {{0x0002, {0xAB}}},
       {{0, 0x8003, {0xAB, 1, 2}}}},
      {"subscription list",
       nullptr,
       {{0x0002, {0xD1}}},
       {{0, 0x8003,
         cat({{0xD1, 34, 0xD2, 3, 0, 0, 1, 0xD3, 4},
              text("Home"),
              {0xD4, 3},
              text("u@x"),
              {0xD5, 2, 0x00, 0x21, 0xD6, 3, 0, 0, 2, 0xD3, 7},
              text("Partner")})}}},
      {"tree version, realm, pull server",
       nullptr,
       {{0x0002, {0xB2, 0xDD, 0xE1}}},
       {{0, 0x8003,
         cat({{0xB2, 4, 0, 0, 0, 1, 0xDD, 8}, text("wmx.test"), {0xE1, 4}, text("8080")})}}},
      {"signal figures of the strongest network, signed",
       [](Scenario& s) { s.networks[0].rssi = -70, s.networks[0].cinr = -3; },
       {{0x0002, {0x60, 0x61, 0x71, 0x72, 0x6A, 0x7F}}},
       {{0, 0x8003, {0x60, 1,    0xBA, 0x61, 1,    0xFD, 0x71, 1,    0xB8, 0x72, 1,
                     0xFB, 0x6A, 1,    24,   0x7F, 4,    0x00, 0x27, 0x90, 0xE8}}}},
      {"unknown item left out", nullptr, {{0x0002, {0x99, 0xA4}}}, {{0, 0x8003, {0xA4, 1, 0}}}},
      {"radio off", nullptr, {{0x0004, {}}}, {{10, 0x8119, {1}}, {10, 0x8108, {0, 0, 0, 4}}}},
      {"radio on",
       [](Scenario& s) { s.identity.radio_on = false; },
       {{0x0006, {}}},
       {{10, 0x8119, {0}}, {10, 0x8108, {0, 0, 0, 3}}}},
      {"hardware switch off, radio on refused, switch on",
       nullptr,
       {{0, {}, "radio-switch off"}, {0x0006, {}}, {0, {}, "radio-switch on"}},
       {{0, 0x8119, {2}},
        {0, 0x8108, {0, 0, 0, 4}},
        {0, 0x8119, {0}},
        {0, 0x8108, {0, 0, 0, 3}},
        {10, 0x8119, {0}},
        {10, 0x8108, {0, 0, 0, 3}}}},
      {"wide scan: home, partner, other and unknown NSPs",
       nullptr,
       {{0x010D, {0x00}}},
       {{100, 0x810F, cat({{0xD2, 3, 0xFF, 0xFF, 0xFD}, kScanBody})}, {100, 0x810E, {}}}},
      {"subscription scan",
       nullptr,
       {{0x010D, cat({{0x02, 0xD2, 3, 0, 0, 1, 0xD4, 4}, text("Home")})}},
       {{100, 0x810F, cat({{0xD2, 3, 0, 0, 1}, kScanBody})}, {100, 0x810E, {}}}},
      {"scan with nothing on the air",
       [](Scenario& s) {
         // With nothing in range, the scan still answers after the full 100 ms, with an empty
         // result followed by the end message.
         for (auto& n : s.networks) n.in_range = false;
       },
       {{0x010D, {0x01}}},
       {{100, 0x810F, {}}, {100, 0x810E, {}}}},
      {"scan with the radio off",
       [](Scenario& s) { s.identity.radio_on = false; },
       {{0x010D, {0x00}}},
       {{10, 0x810E, {}}}},
      {"scan cancelled", nullptr, {{0x010D, {0x00}}, {0x0122, {}}}, {{0, 0x810E, {}}}},
      {"scan cancel without a scan", nullptr, {{0x0122, {}}}, {}},
      {"reset", nullptr, {{0x0007, {}}}, {{10, 0x8119, {0}}, {10, 0x8108, {0, 0, 0, 3}}}},
      {"console: a command's output, then the prompt",
       nullptr,
       {{0x030C, text("ver\n")}},
       {{0, 0x830D, cat({kResult830D, text("firmware 1.9.2.0\r\nbootloader 1.2.0.0\r\nwmx> ")})}}},
      {"console: an unknown command and an empty line",
       nullptr,
       {{0x030C, text("foo\r\n\n")}},
       {{0, 0x830D, cat({kResult830D, text("unknown command: foo\r\nwmx> ")})}}},
      {"console: reboot restarts the modem",
       nullptr,
       {{0x030C, text("reboot\n")}},
       {{0, 0x830D, cat({kResult830D, text("rebooting\r\nwmx> ")})},
        {10, 0x8119, {0}},
        {10, 0x8108, {0, 0, 0, 3}}}},
      {"neighbour report: the base stations on the air",
       nullptr,
       {{0x0320, {0x00, 0x5C}}},
       {{0, 0x8325, {0x5C, 41, 4, 0, 0, 1, 0, 0,    1,    1, 0xCE, 20, 0,  //
                     0,    0,  1, 0, 0, 2, 2, 0xB0, 0xFD, 0,               //
                     0,    0,  1, 0, 0, 3, 3, 0xA6, 5,    0,               //
                     0,    0,  1, 0, 0, 4, 4, 0x9C, 0xF6, 0}}}},
      {"neighbour report with the radio off",
       [](Scenario& s) { s.identity.radio_on = false; },
       {{0x0320, {0x00, 0x5C}}},
       {{0, 0x8325, {0x5C, 1, 0}}}},
      {"report of an item the modem does not keep",
       nullptr,
       {{0x0320, {0x00, 0x60}}},
       {{0, 0x8325, {}}}},
      {"test mode traces what the driver keeps",
       nullptr,
       {{0x0001, {0xB1, 1, 1}}, {0x030C, text("\n")}, {0x010D, {0x01}}},
       {{0, 0x830D, cat({kResult830D, text("wmx> ")})},
        {0, 0x830B, {0x01, 0x0D, 0, 1, 1}},
        {100, 0x810F, kWideBody},
        {100, 0x830B, withHead(0x810F, kWideBody)},
        {100, 0x810E, {}},
        {100, 0x830B, {0x81, 0x0E, 0, 0}}}},
      {"arm capability", nullptr, {{0x0320, {0, 0, 0, 4}}}, {{0, 0x8321, {0, 0, 0, 4}}}},
      {"dsx request", nullptr, {{0x0322, {1, 2, 3}}}, {{0, 0x8323, {1, 2, 3}}}},
      {"sleep and back",
       nullptr,
       {{0x0103, {}}, {0x0104, {}}},
       {{0, 0x8108, {0, 0, 0, 5}}, {0, 0x8108, {0, 0, 0, 3}}}},
      {"disconnect while idle", nullptr, {{0x0102, {}}}, {}},
      {"data while not connected", nullptr, {{0x0202, Bytes(60, 0xAA)}}, {}},
      {"no stored image",
       nullptr,
       {{0x0312, {0x01, 0x00, 0, 0, 0, 0}}, {0x0316, {0, 1, 1, 0}}},
       {{0, 0x8313, {0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}}, {0, 0x8317, {0, 1, 1, 0, 0, 0, 0, 0}}}},
      {"image chunk acknowledged",
       nullptr,
       {{0x0310, {0x01, 0x00, 0, 0, 0, 0, 0xAB}}},
       {{0, 0x8311, {0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}}}},
      {"no such file",
       nullptr,
       {{0x0350, cat({{0, 0, 0, 0}, text("/log/dec.log"), {0}})}},
       {{0, 0x8354, cat({{0xFF, 0xFF, 0xFF, 0xFF, 0, 12}, text("/log/dec.log")})}}},
      {"dhcp renew", nullptr, {{0, {}, "dhcp-renew"}}, {{0, 0x811A, {}}}},
  };
  // SCOPED_TRACE adds the case name to any failure message, since every case runs inside this one
  // test.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s = answerScenario();
    // The adjustment must come before the Bench, because the modem is built from `s`.
    if (c.adjust) c.adjust(s);
    Bench bench(s);
    for (const Step& step : c.steps) {
      if (step.command) {
        // A refused command fails the case but lets the remaining steps run.
        EXPECT_TRUE(bench.modem.onCommand(step.command).ok);
      } else {
        bench.host(step.type, step.value);
      }
    }
    // 1000 ms is well past the longest delay here (the 100 ms scan), so every timed answer has
    // been recorded before the comparison.
    bench.run(1000);
    // Compares the whole recorded list, so an extra or missing message fails the case just as a
    // wrong byte does.
    EXPECT_EQ(bench.recorder.sent, c.want);
  }
}

// Network entry with distinct stage timings; the host answers the EAP identity request and
// hands over the MSK at once.
class EntryTest : public ::testing::Test {
 protected:
  // Every stage gets its own duration, so an error in the order or the sum of stages moves at
  // least one expected time.
  static Scenario entryScenario() {
    Scenario s = answerScenario();
    Timings& t = s.timings;
    t.connect_start = milliseconds(10);
    t.association = milliseconds(20);
    t.ranging = milliseconds(30);
    t.sbc = milliseconds(40);
    t.authentication = milliseconds(50);
    t.registration = milliseconds(60);
    t.dsx = milliseconds(70);
    t.connect_complete = milliseconds(80);
    // The gap between the two handover reports in the last entry test: 700 and 725.
    t.handover = milliseconds(25);
    return s;
  }

  // `on_send` is set before the connect request, so the answer is ready when the modem asks. The
  // bench must outlive the callback, which captures it by reference. Only a 0x8201 message whose
  // first byte is 1 triggers the reply, which copies that message's second byte back; the 64-byte
  // item 0x02 follows at the same instant. In the full entry, the request sent at 240 is answered
  // at 240, and the next 0x8201 also carries 240.
  static void connectAndAnswer(Bench& bench) {
    bench.recorder.on_send = [&bench](const Sent& s) {
      if (s.type == 0x8201 && !s.value.empty() && s.value[0] == 1) {
        bench.host(0x0200, cat({{2, s.value[1], 0, 8, 1}, text("u@x")}));
        bench.host(0x0001, cat({{0x02, 64}, Bytes(64, 0x5A)}));
      }
    };
    // The length byte 4 after 0xD4 covers the three characters of "u@x" plus the trailing 0.
    bench.host(0x0110, cat({{0xD2, 3, 0, 0, 1, 0xD4, 4}, text("u@x"), {0, 0xD6, 3, 0, 0, 1}}));
  }

  // The base-station id of the "home" network followed by its NSP id twice, as the entry reports
  // echo them.
  static Bytes identifiers() {
    return {0x01, 6, 0, 0, 1, 0, 0, 1, 0xD2, 3, 0, 0, 1, 0xD6, 3, 0, 0, 1};
  }
};

TEST_F(EntryTest, ReportsInOrderWithTheirTimings) {
  Bench bench(entryScenario());
  connectAndAnswer(bench);
  // 2000 ms leaves ample time after the last expected report at 650.
  bench.run(2000);
  const std::vector<Sent> want = {
      {10, 0x8111, {}},
      {30, 0x8113, identifiers()},
      {80, 0x8116, {0, 0, 0}},
      {110, 0x8116, {0, 1, 0}},
      {150, 0x8116, {1, 0, 0}},
      {190, 0x8116, {1, 1, 0}},
      {240, 0x8116, {2, 0, 0}},
      {240, 0x8201, {1, 1, 0, 5, 1}},
      {240, 0x8201, {3, 1, 0, 4}},
      {290, 0x8116, {2, 1, 0}},
      {350, 0x8116, {3, 0, 0}},
      {410, 0x8116, {3, 1, 0}},
      {480, 0x8116, {4, 0, 0}},
      {550, 0x8116, {4, 1, 0}},
      // The association completes with the whole entry, once the service flows are set up.
      {570, 0x8114, cat({{0}, identifiers()})},
      {650, 0x8112, cat({{0}, identifiers()})},
  };
  EXPECT_EQ(bench.recorder.sent, want);
  // The final report alone is not enough; the modem must also consider itself connected.
  EXPECT_TRUE(bench.modem.connected());
}

// Only the tail of each entry is compared, since the reports before the fault match the successful
// entry.
TEST_F(EntryTest, ConfiguredFailuresEndWithTheirReport) {
  struct Case {
    const char* name;
    std::function<void(Scenario&)> adjust;
    std::vector<Sent> tail;  // the last reports of the entry, in order
    // The same faults set at run time instead (wmxemuctl entry-fault).
    std::vector<const char*> commands = {};
  };
  // A case whose `commands` are set has no `adjust`. It expects the same tail as the case that
  // sets the same fault through the scenario, which checks that both routes give the same result.
  const std::vector<Case> cases = {
      {"association fails",
       [](Scenario& s) { s.faults.association_status = 5; },
       {{50, 0x8114, cat({{5}, identifiers()})}, {130, 0x8112, {5}}}},
      {"authentication refused",
       [](Scenario& s) { s.faults.authentication_fails = true; },
       {{240, 0x8201, {4, 1, 0, 4}},
        {290, 0x8116, {2, 1, 1}},
        {310, 0x8114, cat({{1}, identifiers()})},
        {390, 0x8112, {1}}}},
      {"dsx start withheld",
       [](Scenario& s) { s.faults.withhold_dsx_start = true; },
       {{350, 0x8116, {3, 0, 0}}, {410, 0x8116, {3, 1, 0}}}},
      {"connect complete withheld",
       [](Scenario& s) { s.faults.withhold_connect_complete = true; },
       {{550, 0x8116, {4, 1, 0}}, {570, 0x8114, cat({{0}, identifiers()})}}},
      {"connect complete fails",
       [](Scenario& s) { s.faults.connect_complete_status = 7; },
       {{570, 0x8114, cat({{0}, identifiers()})}, {650, 0x8112, {7}}}},
      {"unsolicited disconnect",
       [](Scenario& s) {
         // Counted from the end of the entry: the entry ends at 650, so the unsolicited report is
         // expected at 650 + 1000 = 1650.
         s.faults.disconnect_after = milliseconds(1000);
         s.faults.disconnect_origin = 0;
         s.faults.disconnect_reason = 8;
       },
       {{650, 0x8112, cat({{0}, identifiers()})}, {1650, 0x8115, {0, 0, 8}}}},
      {"nsp not on the air",
       [](Scenario& s) { s.networks[0].in_range = false; },
       {{10, 0x8111, {}}, {90, 0x8112, {1}}}},
      {"association fails, set at run time",
       nullptr,
       {{50, 0x8114, cat({{5}, identifiers()})}, {130, 0x8112, {5}}},
       {"entry-fault association 5"}},
      {"dsx start withheld, set at run time",
       nullptr,
       {{350, 0x8116, {3, 0, 0}}, {410, 0x8116, {3, 1, 0}}},
       {"entry-fault dsx-start withhold"}},
      {"connect complete fails, set at run time",
       nullptr,
       {{570, 0x8114, cat({{0}, identifiers()})}, {650, 0x8112, {7}}},
       {"entry-fault connect-complete 7"}},
      {"connect complete withheld, set at run time",
       nullptr,
       {{550, 0x8116, {4, 1, 0}}, {570, 0x8114, cat({{0}, identifiers()})}},
       {"entry-fault connect-complete withhold"}},
  };
  // A fresh bench per case, with the faults in place before the connect request.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s = entryScenario();
    if (c.adjust) c.adjust(s);
    Bench bench(s);
    // ASSERT returns from the whole test, so a refused command also skips every later case.
    for (const char* command : c.commands) ASSERT_TRUE(bench.modem.onCommand(command).ok);
    connectAndAnswer(bench);
    // 8000 ms covers the latest expected report, at 1650.
    bench.run(8000);
    const auto& sent = bench.recorder.sent;
    // Guards the subtraction below, which would move before begin() if fewer messages had been
    // sent.
    ASSERT_GE(sent.size(), c.tail.size());
    // The size is converted to a signed count for the iterator subtraction.
    EXPECT_EQ(std::vector<Sent>(sent.end() - static_cast<long>(c.tail.size()), sent.end()), c.tail);
    EXPECT_FALSE(bench.modem.connected());
  }
}

// Unlike the other entry tests, this one installs no `on_send` answer, so the host never supplies
// an EAP reply or a key.
TEST_F(EntryTest, WithoutPkmTheModemAuthenticatesByItselfAndKeepsTheRequest) {
  Bench bench(entryScenario());
  bench.host(0x0001, {0xAF, 1, 0});  // SET_INFORMATION: PKM off
  const Bytes request = cat({{0xD2, 3, 0, 0, 1, 0xD4, 4}, text("u@x"), {0, 0xD6, 3, 0, 0, 1}});
  bench.host(0x0110, request);
  bench.run(2000);
  // Keeps only the stage reports and the 0x8201 messages. In the answered entry, the two 0x8201
  // messages at 240 fall between stage reports 4 and 5.
  std::vector<Sent> stages;
  for (const Sent& s : bench.recorder.sent) {
    if (s.type == 0x8116 || s.type == 0x8201) stages.push_back(s);
  }
  // The authentication stage comes and goes without any EAP for the host.
  ASSERT_GE(stages.size(), 6u);
  // Stage report 4 at 240 directly followed by stage report 5 at 290, with nothing between, shows
  // that no 0x8201 message was sent.
  EXPECT_EQ(stages[4], (Sent{240, 0x8116, {2, 0, 0}}));
  EXPECT_EQ(stages[5], (Sent{290, 0x8116, {2, 1, 0}}));
  EXPECT_TRUE(bench.modem.connected());
  // The request is stored as sent. Each byte of `request` appears as two lowercase hex digits, and
  // "u@x" shows as 754078.
  EXPECT_EQ(bench.modem.onCommand("connect-request").text, "d203000001d40475407800d603000001");
}

// Each case runs the entry to `at_ms`, cuts it at that exact time, and gives the modem 2000 ms to
// finish reporting.
TEST_F(EntryTest, AnEntryCutShortEndsAsAFailedEntry) {
  struct Case {
    const char* name;
    int at_ms;  // when the entry is cut
    std::function<void(Bench&)> cut;
    std::vector<Sent> tail;
  };
  // Status 1 followed by the identifiers, as the failure report for the association carries them.
  const Bytes failed = cat({{1}, identifiers()});
  const std::vector<Case> cases = {
      {"the host disconnects during ranging",
       100,
       [](Bench& b) { b.host(0x0102); },
       {{100, 0x8115, {1, 0, 11}}, {100, 0x8114, failed}, {100, 0x8112, {1}}}},
      {"the network drops it before the association",
       20,
       [](Bench& b) { ASSERT_TRUE(b.modem.onCommand("disconnect 0 8").ok); },
       {{20, 0x8115, {0, 0, 8}}, {20, 0x8112, {1}}}},
      {"the air goes during registration",
       400,
       [](Bench& b) { ASSERT_TRUE(b.modem.onCommand("link down").ok); },
       {{400, 0x8115, {2, 0, 13}}, {400, 0x8114, failed}, {400, 0x8112, {1}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench(entryScenario());
    connectAndAnswer(bench);
    bench.run(c.at_ms);
    c.cut(bench);
    bench.run(2000);
    const auto& sent = bench.recorder.sent;
    ASSERT_GE(sent.size(), c.tail.size());
    EXPECT_EQ(std::vector<Sent>(sent.end() - static_cast<long>(c.tail.size()), sent.end()), c.tail);
    EXPECT_FALSE(bench.modem.connected());
  }
}

// Times run on one clock across the sections. 700 at the handover; 800 after the 100 ms that
// follow it; 1500 after reconnecting for 700 ms; 1600 after the 100 ms scan; 1700 after the
// remaining 100 ms of that run.
TEST_F(EntryTest, ConnectedModemDisconnectsHandsOverAndLosesTheLink) {
  Bench bench(entryScenario());
  connectAndAnswer(bench);
  bench.run(700);
  ASSERT_TRUE(bench.modem.connected());
  bench.recorder.sent.clear();

  // The base-station address given here comes back in the second report as 0, 0, 1, 0, 0, 9.
  ASSERT_TRUE(bench.modem.onCommand("handover 00:00:01:00:00:09").ok);
  bench.run(100);
  const std::vector<Sent> handover = {
      {700, 0x8117, {0}},
      {725, 0x8118, {0, 0x01, 6, 0, 0, 1, 0, 0, 9, 0xD2, 3, 0, 0, 1, 0xD6, 3, 0, 0, 1}}};
  // The two reports are 25 ms apart, the handover timing set in entryScenario.
  EXPECT_EQ(bench.recorder.sent, handover);
  bench.recorder.sent.clear();

  // The host's own disconnect: by the MS, reset by local.
  bench.host(0x0102);
  // Sent synchronously at 800, with no timer involved.
  EXPECT_EQ(bench.recorder.sent, (std::vector<Sent>{{800, 0x8115, {1, 0, 11}}}));
  EXPECT_FALSE(bench.modem.connected());
  bench.recorder.sent.clear();

  // Connect again, then the link is lost: out of zone, downlink timeout, nothing on the air.
  connectAndAnswer(bench);
  bench.run(700);
  ASSERT_TRUE(bench.modem.connected());
  bench.recorder.sent.clear();
  ASSERT_TRUE(bench.modem.onCommand("link down").ok);
  EXPECT_EQ(bench.recorder.sent, (std::vector<Sent>{{1500, 0x8115, {2, 0, 13}}}));
  bench.recorder.sent.clear();
  // With the link down, the scan still completes after 100 ms but reports an empty result at 1600.
  bench.host(0x010D, {0x00});
  bench.run(200);
  EXPECT_EQ(bench.recorder.sent, (std::vector<Sent>{{1600, 0x810F, {}}, {1600, 0x810E, {}}}));

  // Radio off in the middle of an entry stops it without a disconnect report.
  ASSERT_TRUE(bench.modem.onCommand("link up").ok);
  bench.recorder.sent.clear();
  connectAndAnswer(bench);
  bench.run(100);
  // The connect starts at 1700 and has run 100 ms, so radio off arrives at 1800. Its report
  // follows the 10 ms radio timing at 1810 and is the last message sent.
  bench.host(0x0004);
  bench.run(2000);
  EXPECT_EQ(bench.recorder.sent.back(), (Sent{1810, 0x8108, {0, 0, 0, 4}}));
  EXPECT_FALSE(bench.modem.connected());
}

// Built by hand, without Bench, to check the refusal before onAttach.
TEST(ModemHandlerCommandTest, BadCommandsAreRefusedWithAReason) {
  platform::SimulatedClock clock;
  Recorder recorder(clock);
  ModemHandler modem(answerScenario(), 1, clock);
  EXPECT_FALSE(modem.onCommand("dhcp-renew").ok);  // not attached yet
  modem.onAttach(recorder);
  // Every bad command must be refused, with non-empty text as the reason.
  for (const char* bad :
       {"", "fly", "signal nowhere 1 2", "signal home -300 1", "handover", "range home sideways",
        "disconnect", "handover zz", "entry-fault association", "entry-fault association 300",
        "entry-fault dsx-start maybe", "entry-fault connect-complete x", "entry-fault radio 1"}) {
    auto result = modem.onCommand(bad);
    EXPECT_FALSE(result.ok) << bad;
    EXPECT_FALSE(result.text.empty()) << bad;
  }
  // A refused command never reaches the host.
  EXPECT_TRUE(recorder.sent.empty());
  // At -40, partner becomes stronger than home at -50. The next answer reports -40 as 0xD8 (256 -
  // 40) and a CINR of 25.
  ASSERT_TRUE(modem.onCommand("signal partner -40 25").ok);
  modem.onHostMessage({0x0002, {0x60, 0x61}}, recorder);
  EXPECT_EQ(recorder.sent.back().value, (Bytes{0x60, 1, 0xD8, 0x61, 1, 25}));
}

// The store answers as one of the modem's extensions: its messages, its delayed answers through
// the modem's timers, its commands beside the modem's own; a console line "reboot" restarts the
// firmware and the store keeps what it holds.
TEST(ModemHandlerStoreTest, StoreExtensionAndRebootOnTheConsole) {
  // The extension is added after the modem is attached. Its answers still go out through the
  // bench's recorder.
  Bench bench(answerScenario());
  bench.modem.addExtension(
      std::make_unique<ImageStore>(StoreConfig{}, bench.modem.mac(), bench.clock));
  // A download of three bytes in two chunks, then its block-end marker.
  bench.host(0x0310, {0x01, 0x00, 0, 0, 0, 0, 'a', 'b'});
  // Offset 2 follows the two bytes of the first chunk, which gives a download of 3 bytes.
  bench.host(0x0310, {0x01, 0x00, 0, 0, 0, 2, 'c'});
  bench.host(0x0310, {0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF});
  // One acknowledgement per message, all at time 0. The first, for the chunk at offset 0, is not
  // checked here.
  ASSERT_EQ(bench.recorder.sent.size(), 3u);
  EXPECT_EQ(bench.recorder.sent[1], (Sent{0, 0x8311, {0x01, 0x00, 0, 0, 0, 2, 0, 0, 0, 0}}));
  EXPECT_EQ(bench.recorder.sent[2],
            (Sent{0, 0x8311, {0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}}));

  // The size query, answered late once.
  ASSERT_TRUE(bench.modem.onCommand("store-fault late=500 size").ok);
  EXPECT_FALSE(bench.modem.onCommand("store-fault sometimes").ok);
  bench.host(0x0316, {0x00, 0x01, 0x01, 0x00});
  // Nothing is sent yet; the answer waits on a modem timer.
  EXPECT_EQ(bench.recorder.sent.size(), 3u);
  // The store's delay shows up as the modem's next timer, which is how Bench::run reaches it.
  EXPECT_EQ(bench.modem.timeToNextTimer(), milliseconds(500));
  bench.run(500);
  // Stamped 500, and the last value byte is 3, the size stored by the two chunks.
  EXPECT_EQ(bench.recorder.sent.back(), (Sent{500, 0x8317, {0x00, 0x01, 0x01, 0x00, 0, 0, 0, 3}}));

  // The console: "reboot" split over two messages restarts the firmware.
  bench.host(0x030C, text("reb"));
  bench.host(0x030C, text("oot\n"));
  EXPECT_EQ(bench.modem.reboots(), 1);
  // 10 ms matches the radio timing, after which the restart's report is expected.
  bench.run(10);
  EXPECT_EQ(bench.recorder.sent.back().type, 0x8108);  // the power report after the restart
  auto show = bench.modem.onCommand("store-show");
  EXPECT_TRUE(show.ok);
  // The stored 3-byte download must still be listed after the restart; it shows as 0100=3, formed
  // from its 0x01 0x00 prefix and its size.
  EXPECT_NE(show.text.find("0100=3 "), std::string::npos) << show.text;
  EXPECT_NE(bench.modem.onCommand("status").text.find("reboots=1"), std::string::npos);
}

}  // namespace
}  // namespace wmx::emu
