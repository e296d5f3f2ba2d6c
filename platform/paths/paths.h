#pragma once

#include <optional>
#include <string>
#include <string_view>

// Where every program of the stack finds its files. Each folder derives from the environment
// variable WMX_ROOT (empty or unset: "/"), read at each call, so a test can run a whole stack
// inside a temporary directory. Paths come without a trailing slash.
namespace wmx::platform::paths {

// root()
//
// The value of WMX_ROOT without trailing slashes ("" for the real root).
std::string root();

// underRoot()
//
// `absolute` (which starts with "/") placed under the root.
std::string underRoot(std::string_view absolute);

// commonDocumentsDir()
//
// The shared documents folder, `<root>/var/lib/wmx/Documents`. Config.ini lives beside it, in
// `<root>/var/lib/wmx/AppData/ZelkWimaxCM/`.
std::string commonDocumentsDir();

// programFilesDir()
//
// The program files folder, `<root>/opt` (the stack installs under `<root>/opt/Wavora`).
std::string programFilesDir();

// driverDir()
//
// The folder of the modem's firmware images, `<root>/lib/firmware/wmx`.
std::string driverDir();

// logDir()
//
// The temporary and log folder, `<root>/var/log/wmx`.
std::string logDir();

// runDir()
//
// The folder of sockets and pid files, `<root>/run/wmx`.
std::string runDir();

// registryDir()
//
// The folder of the file-backed registry, `<root>/var/lib/wmx/registry`.
std::string registryDir();

// autostartDir()
//
// The XDG autostart folder where programs register to start at log-on,
// `<root>/etc/xdg/autostart`.
std::string autostartDir();

// systemdUnitDir()
//
// The folder of installed systemd units, `<root>/etc/systemd/system`.
std::string systemdUnitDir();

// executablePath()
//
// The running program's own file (from /proc/self/exe), or std::nullopt when it cannot be read.
std::optional<std::string> executablePath();

// executableDir()
//
// The folder of the running program, or std::nullopt when its path cannot be read.
std::optional<std::string> executableDir();

// parentDir()
//
// `path` without its last component ("/a/b" gives "/a", "/a" gives "").
std::string parentDir(std::string_view path);

// makeDirs()
//
// Creates `path` and every missing parent (mode 0755). Returns false when a folder cannot be
// made.
bool makeDirs(std::string_view path);

}  // namespace wmx::platform::paths
