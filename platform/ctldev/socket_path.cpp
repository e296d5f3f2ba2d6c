#include "platform/ctldev/socket_path.h"

#include <sys/un.h>

#include "platform/paths/paths.h"

namespace wmx::platform {

std::optional<std::string> controlDevicePath(std::string_view name) {
  constexpr std::string_view kPrefix = "\\\\.\\";
  if (name.substr(0, kPrefix.size()) == kPrefix) name.remove_prefix(kPrefix.size());
  if (name.empty() || name == "." || name == ".." || name.size() > 64 ||
      name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    return std::nullopt;
  }
  std::string path = paths::runDir() + "/" + std::string(name);
  if (path.size() >= sizeof(sockaddr_un::sun_path)) return std::nullopt;
  return path;
}

}  // namespace wmx::platform
