#include "platform/ctldev/socket_path.h"

#include <sys/un.h>

#include <cstdlib>

namespace wmx::platform {

std::string controlDeviceRunDirectory() {
  const char* root = std::getenv("WMX_ROOT");
  std::string dir = root != nullptr ? root : "";
  while (!dir.empty() && dir.back() == '/') dir.pop_back();
  return dir + "/run/wmx";
}

std::optional<std::string> controlDevicePath(std::string_view name) {
  constexpr std::string_view kPrefix = "\\\\.\\";
  if (name.substr(0, kPrefix.size()) == kPrefix) name.remove_prefix(kPrefix.size());
  if (name.empty() || name == "." || name == ".." || name.size() > 64 ||
      name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    return std::nullopt;
  }
  std::string path = controlDeviceRunDirectory() + "/" + std::string(name);
  if (path.size() >= sizeof(sockaddr_un::sun_path)) return std::nullopt;
  return path;
}

}  // namespace wmx::platform
