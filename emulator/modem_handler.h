#pragma once

// The emulated modem's behaviour in its network personality: its answers to the host's
// control messages, the radio and its hardware switch, scans, network entry stage by stage,
// handover, DHCP renew, and the data path to a TAP in a network namespace.
//
// Run-time commands (`onCommand`, from `wmxemuctl`):
//   radio-switch on|off           the hardware radio switch
//   signal NETWORK RSSI CINR      new signal levels (NETWORK: label or NSP id)
//   range NETWORK in|out          a network comes into or leaves the air
//   link down|up                  the serving network is lost (out-of-zone disconnect, every
//                                 network off the air) / the air comes back
//   disconnect [ORIGIN REASON]    the network drops the connection (an entry under way then
//                                 ends with a failed association and connect complete)
//   connect-request               the items of the host's last connect request, in hex
//   entry-fault KEY VALUE         how the next entries go, until the modem powers up again:
//                                 association N, dsx-start send|withhold,
//                                 connect-complete N|withhold, handover N (statuses; 0 is ok)
//   dhcp-renew                    the network asks for a new lease
//   handover [BSID]               the modem moves to another base station
//   console TEXT                  the modem prints TEXT on its console
//   status                        one line of the modem's state
// and the commands of its extensions (the image store's `store-fault`, `store-show`, ...).
//
// Host messages answered beyond the standard ones: the console (CMD_EVT_UART_MESSAGE) answers
// each whole line's output and its prompt (a line may come in several messages); a report
// request for the neighbour information lists the base stations on the air; in test mode
// (running mode 1) every message of categories 0 to 2 is also copied into a trace report
// (0x830B). The console's "reboot" restarts the firmware: connection and scan are gone, the radio
// is as at power-up and reported again; the store keeps what it holds.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "emulator/authenticator.h"
#include "emulator/message_handler.h"
#include "emulator/scenario.h"
#include "emulator/tap_port.h"
#include "platform/clock/clock.h"
#include "protocol/hci/vendor.h"

namespace wmx::emu {

// RadioState
//
// The radio as the modem reports it.
enum class RadioState : uint8_t { kOn = 0, kOff = 1, kHardwareOff = 2 };

// ModemHandler
//
// One modem's brain. Every call runs on the bus's thread (or a test's), one at a time; timers
// run on `clock` through `runTimers()`.
class ModemHandler : public MessageHandler, private AuthenticatorPeer {
 public:
  // `number` is the modem's number on the bus (it varies the MAC address). A null
  // `authenticator` gives a LocalAuthenticator that follows the scenario's faults.
  ModemHandler(const Scenario& scenario, int number, platform::Clock& clock,
               std::unique_ptr<Authenticator> authenticator = nullptr);
  ~ModemHandler() override;

  // addExtension()
  //
  // Hands the codes `extension` handles to it.
  void addExtension(std::unique_ptr<ModemExtension> extension);

  // openDataPath()
  //
  // Creates the scenario's TAP in its namespace (nothing to do without a namespace). False
  // with `error` when it cannot be made.
  bool openDataPath(std::string* error);

  // MessageHandler.
  void onAttach(MessageSink& sink) override;
  void onDetach() override;
  void onHostMessage(const Message& message, MessageSink& sink) override;
  std::optional<std::chrono::milliseconds> timeToNextTimer() const override;
  void runTimers() override;
  std::vector<int> eventFds() const override;
  void onEvent(int fd) override;
  CommandResult onCommand(const std::string& command) override;

  // State, for tests and the status command.
  RadioState radioState() const;
  bool connected() const { return connected_; }
  bool scanning() const { return scan_timer_ != 0; }
  uint64_t framesToNetwork() const { return frames_to_network_; }
  uint64_t framesFromNetwork() const { return frames_from_network_; }
  uint64_t framesDropped() const { return frames_dropped_ + tap_.refused(); }
  const std::map<uint8_t, std::vector<uint8_t>>& setItems() const { return set_items_; }
  const std::array<uint8_t, 6>& mac() const { return mac_; }
  int reboots() const { return reboots_; }

 private:
  enum class Step {
    kConnectStart,
    kAssociationStart,
    kAssociationComplete,
    kAssociationFailed,
    kRangingStart,
    kRangingComplete,
    kSbcStart,
    kSbcComplete,
    kAuthenticationStart,
    kAuthenticationComplete,
    kAuthenticationFailed,
    kRegistrationStart,
    kRegistrationComplete,
    kDsxStart,
    kDsxComplete,
    kConnectComplete,
    kConnectFailed,
  };
  struct Timer {
    platform::SteadyTime at;
    uint64_t id;
    std::function<void()> run;
  };

  // AuthenticatorPeer.
  void sendEapToHost(std::span<const uint8_t> packet) override;
  void authenticationDone(bool success, std::span<const uint8_t> msk) override;

  void resetState();
  void send(uint16_t code, std::span<const uint8_t> payload = {});
  void sendEncoded(const std::vector<uint8_t>& message);
  uint64_t after(std::chrono::milliseconds delay, std::function<void()> run);
  void cancel(uint64_t* id);
  void cancelEntry();

  void getInformation(const Message& message);
  std::optional<std::vector<uint8_t>> itemValue(uint8_t type) const;
  void setInformation(const Message& message);
  void radioCommand(bool on);
  void reportRadio();
  void scan(const Message& message);
  void finishScan(uint8_t kind, NspId asked);
  void connect(const Message& message);
  void entry(Step step);
  void stage(uint8_t stage, bool complete, uint8_t status = 0);
  void afterStep(std::chrono::milliseconds delay, Step next);
  void identifiers(std::vector<uint8_t>& out) const;
  void associationFailed();
  void connectFailed(uint8_t status);
  void endConnection(uint8_t origin, uint16_t reason);
  void disconnectIndication(uint8_t origin, uint16_t reason);
  void dropConnection();
  void handover(std::optional<Bsid> bsid);
  void baseStationItems(std::vector<uint8_t>& out, const NetworkConfig& network) const;
  void dataFromHost(const Message& message);
  void vendorDefault(const Message& message);
  CommandResult entryFault(const std::string& key, const std::string& value);
  void restart();
  // The console (CMD_EVT_UART_MESSAGE) and report requests (CMD_EVT_SET_ARM_CAPABILITY with a
  // 2-byte body): the neighbour report lists the base stations on the air.
  void console(const Message& message);
  void report(uint8_t type);
  std::vector<protocol::hci::NeighbourEntry> neighbours() const;
  // Test mode (running mode 1, set by the host): every message of categories 0 to 2 that the
  // modem exchanges is copied into a trace report.
  bool tracing() const;
  void trace(std::span<const uint8_t> message);

  NetworkConfig* findNetwork(const std::string& key);
  const NetworkConfig* serving() const;

  const Scenario scenario_;
  platform::Clock& clock_;
  std::array<uint8_t, 6> mac_;
  std::unique_ptr<Authenticator> authenticator_;
  std::vector<std::unique_ptr<ModemExtension>> extensions_;
  TapPort tap_;
  MessageSink* sink_ = nullptr;

  std::vector<Timer> timers_;
  uint64_t next_timer_ = 1;

  // Air and radio.
  std::vector<NetworkConfig> networks_;
  bool radio_wanted_on_ = false;
  bool hw_switch_on_ = true;
  uint64_t scan_timer_ = 0;

  // Connection.
  std::set<uint64_t> entry_timers_;
  bool entering_ = false;
  // Between the association start and its completion.
  bool associating_ = false;
  // The status a failing entry reports.
  uint8_t failure_status_ = 0;
  bool connected_ = false;
  // The items of the host's last CMD_EVT_CONNECT.
  std::optional<std::vector<uint8_t>> last_connect_;
  bool pkm_ = true;
  bool eap_accepted_ = false;
  bool eap_pending_ = false;
  bool msk_set_ = false;
  int serving_ = -1;  // index in networks_
  NspId home_nsp_{};
  Bsid serving_bsid_{};
  uint16_t handovers_ = 0;
  std::map<uint8_t, std::vector<uint8_t>> set_items_;
  // The scenario's entry faults, changed at run time by `entry-fault`.
  EntryFaults faults_;

  std::string console_line_;
  int reboots_ = 0;

  uint64_t frames_to_network_ = 0;
  uint64_t frames_from_network_ = 0;
  uint64_t frames_dropped_ = 0;
};

}  // namespace wmx::emu
