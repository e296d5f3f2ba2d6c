#include "service/host/customization.h"

#include "platform/ini/ini.h"
#include "platform/paths/paths.h"

namespace wmx::svc {

namespace {

constexpr size_t kMaxCustomization = 255;
constexpr const char* kSection = "Customization";

StCustomization g_customization;

std::string readString(const std::string& path, const char* key, const std::string& dflt) {
  std::string value = platform::ini::getPrivateProfileString(kSection, key, dflt, path);
  if (value.size() > kMaxCustomization) value.resize(kMaxCustomization);
  return value;
}

}  // namespace

int SVC_ReadCustomization() {
  std::string path = GetExtInfoFilePath();
  if (path.empty()) return -1;
  StCustomization defaults;
  g_customization.ServiceName = readString(path, "ServiceName", defaults.ServiceName);
  g_customization.ServiceTitle = readString(path, "ServiceTitle", defaults.ServiceTitle);
  g_customization.ExeName = readString(path, "ExeName", defaults.ExeName);
  g_customization.DescName = readString(path, "DescName", defaults.DescName);
  g_customization.ProtDevice = readString(path, "ProtDevice", defaults.ProtDevice);
  return 0;
}

int SVC_ReadProtDevice() {
  std::string path = GetExtInfoFilePath();
  if (path.empty()) return -1;
  g_customization.ProtDevice = readString(path, "ProtDevice", StCustomization().ProtDevice);
  return 0;
}

const StCustomization& SVC_Customization() { return g_customization; }

std::string GetWiMaxConfigDirPath() {
  return platform::paths::parentDir(platform::paths::commonDocumentsDir()) +
         "/AppData/ZelkWimaxCM/";
}

std::string GetWiMaxConfigIniFilePath() { return GetWiMaxConfigDirPath() + "Config.ini"; }

std::string GetWiMaxDisableProtocolFilePath() {
  return platform::paths::programFilesDir() + "/Wavora/APP/DisableProtocol";
}

std::string GetExtInfoFilePath() {
  auto dir = platform::paths::executableDir();
  return dir ? *dir + "/ExtInfo.ini" : std::string();
}

std::string GetAutorunCommandLine() {
  return platform::paths::programFilesDir() + "/Wavora/wmxpanel -autorun";
}

}  // namespace wmx::svc
