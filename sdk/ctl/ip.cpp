/*
 * Reads the service's IP information for a modem and prints it as text or as JSON. ipCommand
 * prints whatever the service reports. waitForAddress polls until hasAddress accepts the reply,
 * then prints it as an event, or prints a no_address event and gives exit code 1 when the time
 * runs out. Both share the dotted-quad, DNS-list and JSON-field helpers.
 */
#include "sdk/ctl/ip.h"

#include <cstdio>
#include <cstring>

#include "sdk/ctl/output.h"
#include "sdk/ctl/session.h"

namespace wmx::ctl {

namespace {

std::string quad(const uint8_t* b) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return text;
}

bool zero(const uint8_t* b) { return b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0; }

std::string dnsList(const IpInformation& info, const char* separator) {
  std::string out;
  for (const auto& server : info.dnsServer) {
    if (zero(server)) continue;
    if (!out.empty()) out += separator;
    out += quad(server);
  }
  return out;
}

// The domain as the service sent it, never read past its field.
std::string domainOf(const IpInformation& info) {
  return std::string(info.domain, strnlen(info.domain, sizeof info.domain));
}

// The result starts with a comma so callers can append it straight after their own "device"
// member.
std::string jsonFields(const IpInformation& info) {
  std::string dns;
  for (const auto& server : info.dnsServer) {
    if (zero(server)) continue;
    dns += (dns.empty() ? "" : ",") + jsonString(quad(server));
  }
  return ",\"address\":" + jsonString(quad(info.ipAddress)) +
         ",\"mask\":" + jsonString(quad(info.subnetMask)) +
         ",\"gateway\":" + jsonString(quad(info.gateway)) + ",\"dns\":[" + dns +
         "],\"domain\":" + jsonString(domainOf(info)) +
         ",\"lease\":" + std::to_string(info.leaseTime) +
         ",\"lease_remaining\":" + std::to_string(info.leaseRemaining);
}

std::string device(const DeviceId* id) { return "device " + std::to_string(id->deviceIndex); }

}  // namespace

bool hasAddress(const IpInformation& info) {
  const uint8_t* a = info.ipAddress;
  return !zero(a) && !(a[0] == 169 && a[1] == 254) && !zero(info.gateway);
}

int ipCommand(DeviceId* id) {
  IpInformation info;
  std::memset(&info, 0, sizeof info);
  WIMAX_API_RET ret = GetIPInformation(id, &info);
  if (ret != WIMAX_API_RET_SUCCESS) return fail("reading the IP information", ret);
  // JSON output always carries every field, zero values included. Only the text form has the "no
  // address" case.
  if (json()) {
    std::printf("{\"device\":%u%s}\n", id->deviceIndex, jsonFields(info).c_str());
    return 0;
  }
  if (zero(info.ipAddress)) {
    std::printf("no address\n");
    return 0;
  }
  // A lease time of 0 prints "-"; otherwise, for example "1200 s of 3600 s left".
  std::string lease = info.leaseTime == 0 ? "-"
                                          : std::to_string(info.leaseRemaining) + " s of " +
                                                std::to_string(info.leaseTime) + " s left";
  std::printf("address  %s\nmask     %s\ngateway  %s\nDNS      %s\ndomain   %s\nlease    %s\n",
              quad(info.ipAddress).c_str(), quad(info.subnetMask).c_str(),
              quad(info.gateway).c_str(), dnsList(info, " ").c_str(), domainOf(info).c_str(),
              lease.c_str());
  return 0;
}

int waitForAddress(DeviceId* id, int timeout_s) {
  IpInformation info;
  std::memset(&info, 0, sizeof info);
  bool got = waitFor(
      [&] {
        // Clearing the struct before each poll keeps a failed call from leaving an earlier reply's
        // fields behind.
        std::memset(&info, 0, sizeof info);
        return GetIPInformation(id, &info) == WIMAX_API_RET_SUCCESS && hasAddress(info);
      },
      timeout_s);
  if (!got) {
    printLine(device(id) + ": connected, but no IP address within " + std::to_string(timeout_s) +
                  " s (see the service log)",
              "{\"event\":\"no_address\",\"device\":" + std::to_string(id->deviceIndex) +
                  ",\"timeout\":" + std::to_string(timeout_s) + "}");
    // The connection is left up; only the exit code reports the missing address.
    return 1;
  }
  std::string dns = dnsList(info, ", ");
  // The DNS part appears only when at least one non-zero server was reported.
  printLine(device(id) + ": address " + quad(info.ipAddress) + "/" + quad(info.subnetMask) +
                ", gateway " + quad(info.gateway) + (dns.empty() ? "" : ", DNS " + dns),
            "{\"event\":\"address\",\"device\":" + std::to_string(id->deviceIndex) +
                jsonFields(info) + "}");
  return 0;
}

}  // namespace wmx::ctl
