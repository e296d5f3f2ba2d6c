#pragma once

// The library's debug log: one optional file per day, written only when Config.ini asks for it
// and the log folder can be created. The library runs without a log whenever the file cannot be
// opened; it never ends its host process over it.

#include <string>

namespace wmx::sdk {

// SDK_LogOpen()
//
// Reads "UseSaveDebugLog" (section "WIMAX_VALUE" of Config.ini, default 1) and, when it is not 0,
// opens `<log folder>/<date>/<SDKLogName>_<date>.log` for appending. SDKLogName comes from
// "ExtInfo.ini" beside the program (section "Customization", default "ZWSLog"). Returns whether a
// log file is open. `whatever_the_setting` opens it even when Config.ini says no (the vendor
// API's switch).
bool SDK_LogOpen(bool whatever_the_setting = false);

// SDK_LogClose()
//
// Closes the log file, if any.
void SDK_LogClose();

// SDK_Log()
//
// Writes one line with a "[hh:mm:ss:mmm]" time prefix (at most 4096 bytes of text) and flushes
// it. Does nothing without a log file. Thread-safe.
void SDK_Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// GetIniFilePath()
//
// The shared configuration file, `<AppData>/ZelkWimaxCM/Config.ini` beside the common documents
// folder.
std::string GetIniFilePath();

}  // namespace wmx::sdk
