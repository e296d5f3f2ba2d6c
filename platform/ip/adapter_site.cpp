#include "platform/ip/adapter_site.h"

#include <algorithm>
#include <cctype>

#include "platform/ip/ip_text.h"
#include "platform/registry/registry.h"

namespace wmx::platform::ip {

namespace {

constexpr std::string_view kInterfacesKey =
    "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\";
constexpr size_t kPrefixLength = 8;

std::optional<std::string> readText(const Registry& registry, const std::string& key,
                                    std::string_view name) {
  RegValue value;
  if (registry.queryValue(key, name, &value) != ERROR_SUCCESS || value.type != kRegSz) {
    return std::nullopt;
  }
  std::string text(value.data.begin(), value.data.end());
  while (!text.empty() && text.back() == '\0') text.pop_back();
  if (text.find('\0') != std::string::npos) return std::nullopt;
  return text;
}

}  // namespace

std::optional<std::string> adapterKeyOf(std::string_view device_name) {
  if (device_name.size() <= kPrefixLength) return std::nullopt;
  std::string_view guid = device_name.substr(kPrefixLength);
  // {8-4-4-4-12} of hexadecimal digits.
  if (guid.size() != 38 || guid.front() != '{' || guid.back() != '}') return std::nullopt;
  for (size_t i = 1; i + 1 < guid.size(); ++i) {
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? guid[i] != '-' : !std::isxdigit(static_cast<unsigned char>(guid[i]))) {
      return std::nullopt;
    }
  }
  return std::string(kInterfacesKey) + std::string(guid);
}

bool recordAdapterSite(std::string_view device_name, const AdapterSite& site, std::string* error) {
  std::optional<std::string> key = adapterKeyOf(device_name);
  if (!key || !isValidInterfaceName(site.interface) ||
      (!site.netns.empty() && !isValidNamespaceName(site.netns))) {
    *error = "invalid adapter name, interface or namespace";
    return false;
  }
  Registry registry;
  if (registry.createKey(*key) != ERROR_SUCCESS ||
      registry.setString(*key, "InterfaceName", site.interface) != ERROR_SUCCESS ||
      registry.setString(*key, "NetworkNamespace", site.netns) != ERROR_SUCCESS) {
    *error = "cannot write " + *key;
    return false;
  }
  return true;
}

std::optional<AdapterSite> readAdapterSite(std::string_view device_name) {
  std::optional<std::string> key = adapterKeyOf(device_name);
  if (!key) return std::nullopt;
  Registry registry;
  std::optional<std::string> interface = readText(registry, *key, "InterfaceName");
  std::optional<std::string> netns = readText(registry, *key, "NetworkNamespace");
  if (!interface || !isValidInterfaceName(*interface)) return std::nullopt;
  if (netns && !netns->empty() && !isValidNamespaceName(*netns)) return std::nullopt;
  return AdapterSite{*interface, netns.value_or("")};
}

}  // namespace wmx::platform::ip
