/*
 * Keeps one process-wide log file behind one mutex: SDK_LogOpen creates it, SDK_Log appends to it
 * and SDK_LogClose ends it, and each holds the mutex for its whole run, so writes never interleave
 * with an open or close.
 */
#include "sdk/sdk_log.h"

#include <sys/time.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "platform/ini/ini.h"
#include "platform/paths/paths.h"

namespace wmx::sdk {
namespace {

std::mutex g_log_mutex;
FILE* g_log_file = nullptr;

constexpr size_t kMaxLogName = 63;

}  // namespace

std::string GetIniFilePath() {
  return platform::paths::parentDir(platform::paths::commonDocumentsDir()) +
         "/AppData/ZelkWimaxCM/Config.ini";
}

bool SDK_LogOpen(bool whatever_the_setting) {
  std::lock_guard guard(g_log_mutex);
  // An open log is kept as it is; a later call never reopens it for a new day.
  if (g_log_file != nullptr) return true;
  if (!whatever_the_setting && platform::ini::getPrivateProfileInt("WIMAX_VALUE", "UseSaveDebugLog",
                                                                   1, GetIniFilePath()) == 0) {
    return false;
  }
  std::string name = "ZWSLog";
  // Without the program's folder, ExtInfo.ini is not read and the default name stays.
  if (auto dir = platform::paths::executableDir()) {
    name = platform::ini::getPrivateProfileString("Customization", "SDKLogName", "ZWSLog",
                                                  *dir + "/ExtInfo.ini");
    // Cut to 63 bytes before the separator check.
    if (name.size() > kMaxLogName) name.resize(kMaxLogName);
    // The name becomes part of a path: a separator would leave the log folder.
    if (name.empty() || name.find('/') != std::string::npos) name = "ZWSLog";
  }
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  char date[32];
  snprintf(date, sizeof date, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
           local.tm_mday);
  std::string folder = platform::paths::logDir() + "/" + date;
  if (!platform::paths::makeDirs(folder)) return false;
  std::string path = folder + "/" + name + "_" + date + ".log";
  // "e" sets close-on-exec, so programs this process starts do not inherit the file.
  g_log_file = fopen(path.c_str(), "ae");
  return g_log_file != nullptr;
}

void SDK_LogClose() {
  std::lock_guard guard(g_log_mutex);
  if (g_log_file != nullptr) fclose(g_log_file);
  g_log_file = nullptr;
}

void SDK_Log(const char* format, ...) {
  std::lock_guard guard(g_log_mutex);
  if (g_log_file == nullptr) return;
  struct timeval tv {};
  gettimeofday(&tv, nullptr);
  struct tm local {};
  localtime_r(&tv.tv_sec, &local);
  char text[4096];
  va_list args;
  va_start(args, format);
  // Longer text is cut to 4095 bytes; no newline is added, so the format must end with one.
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // Microseconds become milliseconds: 123456 gives 123.
  fprintf(g_log_file, "[%02d:%02d:%02d:%03d]%s", local.tm_hour, local.tm_min, local.tm_sec,
          static_cast<int>(tv.tv_usec / 1000), text);
  fflush(g_log_file);
}

}  // namespace wmx::sdk
