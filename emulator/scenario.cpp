/*
 * Turns the text of a scenario file into a `Scenario`, starting from `defaultScenario()` and
 * overwriting it line by line. The text is INI-like: `[kind label]` headers select a section and
 * `key = value` lines set fields of the section last opened. Blank lines and lines starting with
 * '#' or ';' are skipped. Parsing stops at the first bad line with an error "line N: why" and no
 * scenario, so a partly filled scenario never leaves `parseScenario`. `loadScenario` reads a whole
 * file and prefixes any error with its path.
 */
#include "emulator/scenario.h"

#include <arpa/inet.h>

#include <cctype>
#include <charconv>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>

#include "emulator/faults.h"

namespace wmx::emu {

namespace {

// Strips leading and trailing whitespace; characters are cast to unsigned char because
// `std::isspace` is undefined for negative values.
std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Accepts exactly 2*N hex digits, skipping ':' and '-' wherever they appear: for N = 3,
// "00:00:01", "00-00-01" and "000001" all give {0x00, 0x00, 0x01}. Any other character fails.
template <size_t N>
std::optional<std::array<uint8_t, N>> parseHexBytes(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c == ':' || c == '-') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    digits.push_back(c);
  }
  if (digits.size() != 2 * N) return std::nullopt;
  std::array<uint8_t, N> out{};
  // `stoul` cannot throw here because every digit was checked above.
  for (size_t i = 0; i < N; ++i) {
    out[i] = static_cast<uint8_t>(std::stoul(digits.substr(2 * i, 2), nullptr, 16));
  }
  return out;
}

// Base 0 lets `stoll` follow C prefixes: "0x1F" is 31 and "010" is 8. Trailing text such as "12ms"
// fails through the `used` check. A value outside long long throws and also gives nullopt.
std::optional<int64_t> parseInt(std::string_view text) {
  std::string t = trim(text);
  if (t.empty()) return std::nullopt;
  try {
    size_t used = 0;
    long long v = std::stoll(t, &used, 0);
    if (used != t.size()) return std::nullopt;
    return v;
  } catch (...) {
    return std::nullopt;
  }
}

// Case-insensitive after trimming, so " ON " is true. Any other word gives nullopt rather than
// false.
std::optional<bool> parseSwitch(std::string_view text) {
  std::string t = lower(trim(text));
  if (t == "on" || t == "yes" || t == "true" || t == "1") return true;
  if (t == "off" || t == "no" || t == "false" || t == "0") return false;
  return std::nullopt;
}

std::optional<std::array<uint8_t, 4>> parseVersion(std::string_view text) {
  std::array<uint8_t, 4> out{};
  std::stringstream in{std::string(text)};
  std::string part;
  size_t i = 0;
  while (std::getline(in, part, '.')) {
    auto v = parseInt(part);
    if (i >= 4 || !v || *v < 0 || *v > 255) return std::nullopt;
    out[i++] = static_cast<uint8_t>(*v);
  }
  if (i != 4) return std::nullopt;
  return out;
}

// Only addresses of the benchmarking block 198.18.0.0/15 may be given to the network side.
std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    std::string part = text.substr(start, comma == std::string::npos ? comma : comma - start);
    // If a part is all spaces, both erases clear it: `find_first_not_of` gives npos, and
    // `find_last_not_of` + 1 wraps to 0.
    part.erase(0, part.find_first_not_of(' '));
    part.erase(part.find_last_not_of(' ') + 1);
    parts.push_back(part);
    if (comma == std::string::npos) return parts;
    start = comma + 1;
  }
}

bool benchAddress(const std::string& text) {
  size_t slash = text.find('/');
  if (slash == std::string::npos) return false;
  in_addr addr{};
  if (inet_pton(AF_INET, text.substr(0, slash).c_str(), &addr) != 1) return false;
  auto len = parseInt(text.substr(slash + 1));
  if (!len || *len < 15 || *len > 30) return false;
  uint32_t a = ntohl(addr.s_addr);
  return (a & 0xFFFE0000u) == 0xC6120000u;
}

}  // namespace

std::optional<NspId> parseNspId(std::string_view text) { return parseHexBytes<3>(trim(text)); }
std::optional<Bsid> parseBsid(std::string_view text) { return parseHexBytes<6>(trim(text)); }

// One network labelled "home" and one subscription whose home NSP is that network's. They survive
// parsing only while the file has no [network] or [subscription] section of its own.
Scenario defaultScenario() {
  Scenario s;
  NetworkConfig home;
  home.label = "home";
  home.nsp_id = {0x00, 0x00, 0x01};
  home.name = "WMX Home";
  home.bsid = {0x00, 0x00, 0x01, 0x00, 0x00, 0x01};
  s.networks.push_back(home);
  SubscriptionConfig sub;
  sub.label = "home";
  sub.home_nsp = home.nsp_id;
  sub.name = home.name;
  sub.text = "emu@wmx.test";
  sub.flags = 0x0001;
  s.subscriptions.push_back(sub);
  return s;
}

// `own_networks` and `own_subscriptions` make the first section of each kind discard the defaults;
// later sections of that kind append.
std::optional<Scenario> parseScenario(std::string_view text, std::string* error) {
  Scenario s = defaultScenario();
  bool own_networks = false, own_subscriptions = false;
  std::string section;
  int line_no = 0;
  std::string reason;
  // `line_no` is read when `fail` runs, so the message names the line being parsed. `error` may be
  // null.
  auto fail = [&](const std::string& why) -> std::optional<Scenario> {
    if (error) *error = "line " + std::to_string(line_no) + ": " + why;
    return std::nullopt;
  };
  // Checks the range before casting, so the narrowing cast into the deduced field type cannot
  // wrap. For example, `byte("300", ...)` fails rather than storing 44.
  auto number = [&](const std::string& v, int64_t lo, int64_t hi, auto* out) {
    auto n = parseInt(v);
    if (!n || *n < lo || *n > hi) return false;
    *out = static_cast<std::remove_reference_t<decltype(*out)>>(*n);
    return true;
  };
  // Durations are whole milliseconds from 0 to 3600000, one hour.
  auto millis = [&](const std::string& v, std::chrono::milliseconds* out) {
    int64_t n = 0;
    if (!number(v, 0, 3600000, &n)) return false;
    *out = std::chrono::milliseconds(n);
    return true;
  };
  auto byte = [&](const std::string& v, uint8_t* out) { return number(v, 0, 255, out); };
  auto sbyte = [&](const std::string& v, int8_t* out) { return number(v, -128, 127, out); };

  std::istringstream in{std::string(text)};
  std::string raw;
  while (std::getline(in, raw)) {
    ++line_no;
    std::string line = trim(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    // Kind and label are split at the first space or tab: "[Network roam]" gives kind "network"
    // and label "roam".
    if (line.front() == '[') {
      if (line.back() != ']') return fail("section without ']'");
      std::string inner = trim(std::string_view(line).substr(1, line.size() - 2));
      size_t space = inner.find_first_of(" \t");
      std::string kind = lower(inner.substr(0, space));
      std::string label = space == std::string::npos ? "" : trim(inner.substr(space));
      if (kind == "network") {
        if (!own_networks) s.networks.clear();
        own_networks = true;
        s.networks.push_back({});
        // An unlabelled section is named by its 1-based position among sections of its kind, so a
        // second unlabelled network gets the label "2".
        s.networks.back().label = label.empty() ? std::to_string(s.networks.size()) : label;
      } else if (kind == "subscription") {
        if (!own_subscriptions) s.subscriptions.clear();
        own_subscriptions = true;
        s.subscriptions.push_back({});
        s.subscriptions.back().label =
            label.empty() ? std::to_string(s.subscriptions.size()) : label;
      } else if (kind != "modem" && kind != "timing" && kind != "faults" && kind != "data" &&
                 kind != "store") {
        return fail("unknown section [" + kind + "]");
      } else if (!label.empty()) {
        return fail("section [" + kind + "] takes no label");
      }
      section = kind;
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos) return fail("expected key = value");
    // Keys are case-insensitive, while values keep their case and lose only outer whitespace.
    std::string key = lower(trim(std::string_view(line).substr(0, eq)));
    std::string value = trim(std::string_view(line).substr(eq + 1));
    bool ok = true;
    bool known = true;
    // Each branch sets `ok` for a bad value or clears `known` for an unrecognised key. Both are
    // checked after the chain, unknown key first.
    if (section == "modem") {
      IdentityConfig& id = s.identity;
      if (key == "modems") {
        ok = number(value, 1, 64, &s.modems);
      } else if (key == "personality" || key == "after_switch") {
        auto p = parsePersonality(value);
        ok = p.has_value();
        if (ok) (key == "personality" ? s.usb.start : s.usb.after_switch) = *p;
      } else if (key == "vendor") {
        ok = number(value, 0, 0xFFFF, &s.usb.vendor_id);
      } else if (key == "product") {
        ok = number(value, 0, 0xFFFF, &s.usb.cdrom_product_id);
      } else if (key == "bcd_device") {
        ok = number(value, 0, 0xFFFF, &s.usb.bcd_device);
      } else if (key == "mac") {
        auto mac = parseHexBytes<6>(value);
        ok = mac.has_value();
        if (ok) id.mac = *mac;
      } else if (key == "firmware" || key == "bootloader") {
        auto v = parseVersion(value);
        ok = v.has_value();
        if (ok) (key == "firmware" ? id.firmware : id.bootloader) = *v;
      } else if (key == "capabilities") {
        ok = number(value, 0, 0xFFFFFFFFll, &id.capabilities);
      } else if (key == "release") {
        ok = number(value, 0, 0xFFFFFFFFll, &id.release);
      } else if (key == "phy") {
        ok = number(value, 0, 0xFFFFFFFFll, &id.phy);
      } else if (key == "bs_vendor") {
        ok = byte(value, &id.bs_vendor);
      } else if (key == "max_subscriptions") {
        ok = byte(value, &id.max_subscriptions);
      } else if (key == "max_service_flows") {
        ok = byte(value, &id.max_service_flows);
      } else if (key == "phy_type") {
        ok = byte(value, &id.phy_type);
      } else if (key == "item_a4") {
        ok = byte(value, &id.item_a4);
      } else if (key == "auth_policy") {
        ok = byte(value, &id.auth_policy);
      } else if (key == "cs_types") {
        ok = number(value, 0, 0xFFFF, &id.cs_types);
      } else if (key == "item_a7" || key == "item_a8") {
        // Text fields are stored before their length is known to be valid. An over-long value
        // still ends the parse below, so the stored text never escapes.
        ok = value.size() <= 256;
        (key == "item_a7" ? id.item_a7 : id.item_a8) = value;
      } else if (key == "tree_version") {
        ok = number(value, 0, 0xFFFFFFFFll, &id.tree_version);
      } else if (key == "nsp_realm") {
        ok = value.size() <= 129;
        id.nsp_realm = value;
      } else if (key == "pull_address") {
        ok = value.size() <= 128;
        id.pull_address = value;
      } else if (key == "pull_port") {
        ok = value.size() <= 8;
        id.pull_port = value;
      } else if (key == "visited_realm") {
        ok = value.size() <= 255;
        id.visited_realm = value;
      } else if (key == "frequency") {
        ok = number(value, 0, 0xFFFFFF, &id.frequency);
      } else if (key == "tx_power") {
        ok = byte(value, &id.tx_power);
      } else if (key == "max_tx_power") {
        ok = byte(value, &id.max_tx_power);
      } else if (key == "radio" || key == "hw_switch") {
        auto v = parseSwitch(value);
        ok = v.has_value();
        if (ok) (key == "radio" ? id.radio_on : id.hw_switch_on) = *v;
      } else {
        known = false;
      }
    } else if (section == "network") {
      // `back()` is safe: entering this section pushed a fresh network, and after any [network]
      // header `networks` is never empty.
      NetworkConfig& n = s.networks.back();
      if (key == "nsp_id") {
        auto v = parseNspId(value);
        ok = v.has_value();
        if (ok) n.nsp_id = *v;
      } else if (key == "name") {
        ok = value.size() <= 127;
        n.name = value;
      } else if (key == "bsid") {
        auto v = parseBsid(value);
        ok = v.has_value();
        if (ok) n.bsid = *v;
      } else if (key == "rssi" || key == "cinr" || key == "rssi2" || key == "cinr2") {
        int8_t v = 0;
        ok = sbyte(value, &v);
        if (key == "rssi") n.rssi = v;
        if (key == "cinr") n.cinr = v;
        if (key == "rssi2") n.rssi2 = v;
        if (key == "cinr2") n.cinr2 = v;
      } else if (key == "in_range") {
        auto v = parseSwitch(value);
        ok = v.has_value();
        if (ok) n.in_range = *v;
      } else {
        known = false;
      }
    } else if (section == "subscription") {
      SubscriptionConfig& sub = s.subscriptions.back();
      if (key == "home_nsp") {
        auto v = parseNspId(value);
        ok = v.has_value();
        if (ok) sub.home_nsp = *v;
      } else if (key == "name") {
        ok = value.size() <= 127;
        sub.name = value;
      } else if (key == "text") {
        ok = value.size() <= 127;
        sub.text = value;
      } else if (key == "flags") {
        ok = number(value, 0, 0xFFFF, &sub.flags);
      } else if (key == "nsps") {
        std::stringstream list(value);
        std::string entry;
        while (ok && std::getline(list, entry, ',')) {
          entry = trim(entry);
          if (entry.empty()) continue;
          size_t space = entry.find_first_of(" \t");
          auto id = parseNspId(entry.substr(0, space));
          ok = id.has_value();
          if (ok) {
            sub.nsps.push_back({*id, space == std::string::npos ? "" : trim(entry.substr(space))});
          }
        }
      } else {
        known = false;
      }
    } else if (section == "timing") {
      // Maps each key to a pointer-to-member of `Timings`, so one `millis` call fills whichever
      // duration the key names.
      static const std::map<std::string, std::chrono::milliseconds Timings::*> kKeys = {
          {"radio", &Timings::radio},
          {"scan", &Timings::scan},
          {"connect_start", &Timings::connect_start},
          {"association", &Timings::association},
          {"ranging", &Timings::ranging},
          {"sbc", &Timings::sbc},
          {"authentication", &Timings::authentication},
          {"registration", &Timings::registration},
          {"dsx", &Timings::dsx},
          {"connect_complete", &Timings::connect_complete},
          {"handover", &Timings::handover}};
      auto it = kKeys.find(key);
      if (it == kKeys.end()) {
        known = false;
      } else {
        ok = millis(value, &(s.timings.*(it->second)));
      }
    } else if (section == "faults") {
      EntryFaults& f = s.faults;
      if (key == "association") {
        ok = byte(value, &f.association_status);
      } else if (key == "authentication") {
        // Only "ok" and "fail" are accepted, case-insensitively.
        std::string v = lower(value);
        ok = v == "ok" || v == "fail";
        f.authentication_fails = v == "fail";
      } else if (key == "dsx_start") {
        std::string v = lower(value);
        ok = v == "send" || v == "withhold";
        f.withhold_dsx_start = v == "withhold";
      } else if (key == "connect_complete") {
        // Takes either "withhold", in any case, or a status byte. The status is parsed only when
        // the value is not "withhold".
        f.withhold_connect_complete = lower(value) == "withhold";
        if (!f.withhold_connect_complete) ok = byte(value, &f.connect_complete_status);
      } else if (key == "disconnect_after") {
        ok = millis(value, &f.disconnect_after);
      } else if (key == "disconnect_origin") {
        ok = byte(value, &f.disconnect_origin);
      } else if (key == "disconnect_reason") {
        ok = number(value, 0, 0xFFFF, &f.disconnect_reason);
      } else if (key == "handover") {
        ok = byte(value, &f.handover_status);
      } else if (key == "transfer") {
        // A transfer fault is checked with `parseFault` but kept as its text. A bad one ends the
        // parse at once with `parseFault`'s own reason instead of the generic bad-value message.
        std::string why;
        ok = parseFault(value, &why).has_value();
        if (!ok) return fail("transfer fault: " + why);
        f.transfer.push_back(value);
      } else {
        known = false;
      }
    } else if (section == "store") {
      // Each key names one stored image code; any other key falls through to the log, piece and
      // fault keys.
      static const std::map<std::string, uint16_t> kImages = {
          {"tree", 0x0100},      {"cert_device", 0x0101}, {"cert_crt0", 0x0102},
          {"cert_crt1", 0x0103}, {"cert_crt2", 0x0104},   {"eap_params", 0x0105},
          {"cert_large", 0x0106}};
      StoreConfig& st = s.store;
      if (key == "iv") {
        auto iv = protocol::nvimage::parseImageIv(value);
        ok = iv.has_value();
        if (ok) st.iv = *iv;
      } else if (auto image = kImages.find(key); image != kImages.end()) {
        auto source = parseStoreSource(value);
        ok = source.has_value();
        if (ok) st.images[image->second] = *source;
      } else if (key == "pcap_log" || key == "dec_log") {
        auto source = parseStoreSource(value);
        // Log destinations may be any store source except the raw kind.
        ok = source.has_value() && source->kind != StoreSource::Kind::kRaw;
        if (ok) (key == "pcap_log" ? st.pcap_log : st.dec_log) = *source;
      } else if (key == "upload_piece") {
        ok = number(value, 1, 4086, &st.upload_piece);
      } else if (key == "fault") {
        std::string why;
        ok = parseStoreFault(value, &why).has_value();
        if (!ok) return fail("store fault: " + why);
        st.faults.push_back(value);
      } else {
        known = false;
      }
    } else if (section == "data") {
      if (key == "netns") {
        s.data.netns = value;
      } else if (key == "tap") {
        // The TAP name must be non-empty and shorter than 16 characters, the Linux interface name
        // limit including its terminator.
        ok = !value.empty() && value.size() < 16;
        s.data.tap = value;
      } else if (key == "address") {
        // An empty address is allowed; any other address must pass `benchAddress`.
        ok = value.empty() || benchAddress(value);
        if (!ok) return fail("address must be 198.18.0.0/15 with a prefix length: " + value);
        s.data.address = value;
      } else if (key == "dhcp_range") {
        // Expects "first, last, seconds". Both addresses are checked as if inside a /24, and the
        // lease must be at least 120 seconds. A non-number lease counts as 0 and fails.
        std::vector<std::string> parts = splitList(value);
        ok = parts.size() == 3 && benchAddress(parts[0] + "/24") &&
             benchAddress(parts[1] + "/24") && parseInt(parts[2]).value_or(0) >= 120;
        if (ok) {
          s.data.dhcp_first = parts[0];
          s.data.dhcp_last = parts[1];
          // Dereferencing is safe because the same string parsed to at least 120 in the check
          // above.
          s.data.dhcp_lease_seconds = *parseInt(parts[2]);
        }
      } else if (key == "dns") {
        std::vector<std::string> parts = splitList(value);
        // One or two DNS servers, each inside the benchmarking block.
        ok = !parts.empty() && parts.size() <= 2;
        for (const std::string& p : parts) ok = ok && benchAddress(p + "/24");
        if (ok) s.data.dns = parts;
      } else if (key == "domain") {
        // Lowercase letters, digits, dots and hyphens only, under 64 characters, and not starting
        // with '-' or '.'.
        ok = !value.empty() && value.size() < 64 &&
             value.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-") ==
                 std::string::npos &&
             value.front() != '-' && value.front() != '.';
        s.data.domain = value;
      } else {
        known = false;
      }
    } else {
      return fail("setting outside a section");
    }
    if (!known) return fail("unknown key '" + key + "' in [" + section + "]");
    if (!ok) return fail("bad value for " + key + ": '" + value + "'");
  }
  return s;
}

// Reads the whole file into memory before parsing. A parse error becomes "path: line N: why".
std::optional<Scenario> loadScenario(const std::string& path, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    if (error) *error = path + ": cannot read";
    return std::nullopt;
  }
  std::string text((std::istreambuf_iterator<char>(in)), {});
  std::string inner;
  auto s = parseScenario(text, &inner);
  if (!s && error) *error = path + ": " + inner;
  return s;
}

}  // namespace wmx::emu
