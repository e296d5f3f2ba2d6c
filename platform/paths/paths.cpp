#include "platform/paths/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace wmx::platform::paths {

std::string root() {
  const char* value = std::getenv("WMX_ROOT");
  std::string result = value ? value : "";
  while (!result.empty() && result.back() == '/') result.pop_back();
  return result;
}

std::string underRoot(std::string_view absolute) { return root() + std::string(absolute); }

std::string commonDocumentsDir() { return underRoot("/var/lib/wmx/Documents"); }
std::string programFilesDir() { return underRoot("/opt"); }
std::string driverDir() { return underRoot("/lib/firmware/wmx"); }
std::string logDir() { return underRoot("/var/log/wmx"); }
std::string runDir() { return underRoot("/run/wmx"); }
std::string registryDir() { return underRoot("/var/lib/wmx/registry"); }
std::string autostartDir() { return underRoot("/etc/xdg/autostart"); }
std::string systemdUnitDir() { return underRoot("/etc/systemd/system"); }

std::optional<std::string> executablePath() {
  std::vector<char> buffer(4096);
  ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (length <= 0 || static_cast<size_t>(length) >= buffer.size()) return std::nullopt;
  return std::string(buffer.data(), static_cast<size_t>(length));
}

std::optional<std::string> executableDir() {
  auto path = executablePath();
  if (!path) return std::nullopt;
  return parentDir(*path);
}

std::string parentDir(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return "";
  return std::string(path.substr(0, slash));
}

bool makeDirs(std::string_view path) {
  std::string current;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string_view::npos) next = path.size();
    current = std::string(path.substr(0, next));
    if (!current.empty() && ::mkdir(current.c_str(), 0755) != 0 && errno != EEXIST) return false;
    pos = next + 1;
  }
  struct stat info;
  return ::stat(std::string(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace wmx::platform::paths
