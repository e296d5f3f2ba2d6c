#pragma once

// The emulated modem's world: its identity, the networks around it, its subscriptions, how
// long each step of its network entry takes and which step goes wrong.
//
// A scenario file is plain text, one setting per line:
//
//   # comment (also ';')
//   [modem]                   identity and USB face of every modem of the bus
//   modems = 1                how many modems are plugged in (1..64)
//   personality = net         at power-up: cdrom | boot | net
//   after_switch = boot       after the CD-ROM's mode switch: boot | net
//   vendor = 0x2EA0           USB ids (numbers take C syntax: 12, 0x0C)
//   product = 0x7E40          the CD-ROM product id; the others derive from it
//   bcd_device = 0x0100
//   mac = 00:1e:31:00:00:01   the first modem's MAC; modem n adds n-1 to the last byte
//   firmware = 1.9.2.0        firmware and boot-loader versions, a.b.c.d
//   bootloader = 1.2.0.0
//   capabilities = 0x00000001 bit 0 of the last byte: several convergence sublayers
//   release = 0x00010203      release and PHY revision numbers (32-bit)
//   phy = 0x00000011
//   bs_vendor = 1
//   max_subscriptions = 4     items A1, A2, A3, A4, A5 (one byte each), A6 (16-bit),
//   max_service_flows = 8       A7 and A8 (texts up to 256 bytes)
//   phy_type = 1
//   item_a4 = 0
//   auth_policy = 1
//   cs_types = 0x0001
//   item_a7 = WMX emulated modem
//   item_a8 = wmx-emu
//   tree_version = 0x00000001 OMA-DM tree version
//   nsp_realm = wmx.test      NSP realm, pull server address and port (texts)
//   pull_address = http://198.18.0.1:8080/dm
//   pull_port = 8080
//   visited_realm =           when set, every information result while connected carries it
//   frequency = 2593000       centre frequency (kHz, 24-bit)
//   tx_power = 24             raw transmit power byte; max_tx_power likewise
//   radio = on                the software radio at power-up: on | off
//   hw_switch = on            the hardware radio switch at power-up: on | off
//
//   [network LABEL]           one NSP on the air (any number; none: the default home network)
//   nsp_id = 00:00:01         3 bytes, hex, with or without colons
//   name = WMX Home           the name the scan reports; may be empty or "Unknown..."
//   bsid = 00:00:01:00:00:01  the base station carrying it
//   rssi = -55                signed dBm; cinr signed dB; rssi2 and cinr2 for antenna 2
//   cinr = 22                   (default: antenna 1 less 2)
//   in_range = yes            yes | no
//
//   [subscription LABEL]      one subscription the modem holds (any number)
//   home_nsp = 00:00:01
//   name = WMX Home
//   text = user@wmx.test      the 0xD4 text
//   flags = 0x0001            six flag bits
//   nsps = 00:00:02 Partner, 00:00:03   listed NSPs: id and an optional name, comma separated
//
//   [timing]                  milliseconds before each report
//   radio = 10                radio and power reports after a radio command
//   scan = 300                scan results and scan complete after a scan request
//   connect_start = 10        network entry: each stage's start comes this long after the
//   association = 50            previous report, and its completion as long after its start
//   ranging = 50
//   sbc = 50
//   authentication = 50
//   registration = 50
//   dsx = 50
//   connect_complete = 50
//   handover = 100
//
//   [faults]
//   association = 0           association status (nonzero fails it; connect complete follows
//                             with the same status)
//   authentication = ok       ok | fail (the authenticator refuses the peer)
//   dsx_start = send          send | withhold (entry stops after registration)
//   connect_complete = 0      its status; or `withhold` (entry stops after DSx)
//   disconnect_after = 0      nonzero: an unsolicited disconnect this long after connecting
//   disconnect_origin = 0     origin and reason of unsolicited disconnects
//   disconnect_reason = 14
//   handover = 0              handover-complete status
//   transfer = stall out      a transfer fault armed at start (text of emulator/faults.h);
//                             may be repeated
//
//   [store]                   the modem's stored images and log files (emulator/image_store.h)
//   iv = 576d7853...          the stored images' vector (32 hex digits)
//   tree = default            default | none | FILE | raw:FILE; likewise cert_device, cert_crt0,
//                             cert_crt1, cert_crt2, cert_large, eap_params
//   pcap_log = default        default | none | FILE; likewise dec_log
//   upload_piece = 1024       data bytes per upload packet
//   fault = no-answer chunk   a store fault armed at start; may be repeated
//
//   [data]
//   netns = wmxemu-lab        the network namespace holding the TAP (must exist); empty: no
//                             data path, frames are counted and dropped
//   tap = wmxemu0             the TAP interface's name
//   address = 198.18.0.1/24   the network side's address on the TAP (198.18.0.0/15 only)
//   dhcp_range = 198.18.0.50,198.18.0.99,600
//                             when set (with netns and address), wmxemud runs dnsmasq on the
//                             TAP: first and last address (198.18.0.0/15), lease seconds
//                             (120 at least); the router is the TAP's address
//   dns = 198.18.0.1          DNS servers handed out (comma-separated, at most two)
//   domain = wmx.test         domain handed out

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/image_store.h"
#include "emulator/modem.h"

namespace wmx::emu {

using NspId = std::array<uint8_t, 3>;
using Bsid = std::array<uint8_t, 6>;

// NetworkConfig
//
// One NSP on the air and the base station that carries it.
struct NetworkConfig {
  std::string label;
  NspId nsp_id{};
  std::string name;
  Bsid bsid{};
  int8_t rssi = -55;
  int8_t cinr = 22;
  std::optional<int8_t> rssi2;
  std::optional<int8_t> cinr2;
  bool in_range = true;
};

// SubscriptionConfig
//
// One subscription the modem holds, and the NSPs it lists besides its home.
struct SubscriptionConfig {
  std::string label;
  NspId home_nsp{};
  std::string name;
  std::string text;
  uint16_t flags = 0;
  struct ListedNsp {
    NspId id{};
    std::string name;
  };
  std::vector<ListedNsp> nsps;
};

// IdentityConfig
//
// What the modem answers about itself.
struct IdentityConfig {
  std::array<uint8_t, 6> mac{0x00, 0x1E, 0x31, 0x00, 0x00, 0x01};
  std::array<uint8_t, 4> firmware{1, 9, 2, 0};
  std::array<uint8_t, 4> bootloader{1, 2, 0, 0};
  uint32_t capabilities = 0x00000001;
  uint32_t release = 0x00010203;
  uint32_t phy = 0x00000011;
  uint8_t bs_vendor = 1;
  uint8_t max_subscriptions = 4;
  uint8_t max_service_flows = 8;
  uint8_t phy_type = 1;
  uint8_t item_a4 = 0;
  uint8_t auth_policy = 1;
  uint16_t cs_types = 0x0001;
  std::string item_a7 = "WMX emulated modem";
  std::string item_a8 = "wmx-emu";
  uint32_t tree_version = 1;
  std::string nsp_realm = "wmx.test";
  std::string pull_address = "http://198.18.0.1:8080/dm";
  std::string pull_port = "8080";
  std::string visited_realm;
  uint32_t frequency = 2593000;
  uint8_t tx_power = 24;
  uint8_t max_tx_power = 30;
  bool radio_on = true;
  bool hw_switch_on = true;
};

// Timings
//
// The delay before each report (see the file format above).
struct Timings {
  using ms = std::chrono::milliseconds;
  ms radio{10};
  ms scan{300};
  ms connect_start{10};
  ms association{50};
  ms ranging{50};
  ms sbc{50};
  ms authentication{50};
  ms registration{50};
  ms dsx{50};
  ms connect_complete{50};
  ms handover{100};
};

// EntryFaults
//
// Where network entry and the connection go wrong.
struct EntryFaults {
  uint8_t association_status = 0;
  bool authentication_fails = false;
  bool withhold_dsx_start = false;
  bool withhold_connect_complete = false;
  uint8_t connect_complete_status = 0;
  std::chrono::milliseconds disconnect_after{0};
  uint8_t disconnect_origin = 0;
  uint16_t disconnect_reason = 14;
  uint8_t handover_status = 0;
  std::vector<std::string> transfer;  // fault texts armed at start
};

// DataPathConfig
//
// Where the modem's Ethernet frames go.
struct DataPathConfig {
  std::string netns;
  std::string tap = "wmxemu0";
  std::string address;  // "198.18.x.y/len", or empty
  // DHCP of the network side (dnsmasq); an empty range: none.
  std::string dhcp_first;
  std::string dhcp_last;
  int dhcp_lease_seconds = 600;
  std::vector<std::string> dns;
  std::string domain;
};

// Scenario
//
// Everything a scenario file sets.
struct Scenario {
  ModemConfig usb;
  int modems = 1;
  IdentityConfig identity;
  std::vector<NetworkConfig> networks;
  std::vector<SubscriptionConfig> subscriptions;
  Timings timings;
  EntryFaults faults;
  StoreConfig store;
  DataPathConfig data;
};

// defaultScenario()
//
// One modem in its network personality, radio on, one subscription and its home network in
// range with a good signal.
Scenario defaultScenario();

// parseScenario()
//
// Reads a scenario text over the defaults. std::nullopt with "line N: reason" in `error` for an
// unknown section or key, or a value that does not read.
std::optional<Scenario> parseScenario(std::string_view text, std::string* error);

// loadScenario()
//
// parseScenario() on a file's content.
std::optional<Scenario> loadScenario(const std::string& path, std::string* error);

// parseNspId() / parseBsid()
//
// Hex bytes with or without ':' between them.
std::optional<NspId> parseNspId(std::string_view text);
std::optional<Bsid> parseBsid(std::string_view text);

}  // namespace wmx::emu
