#pragma once

#include <string>

namespace wmx::svc {

// StCustomization
//
// The customization strings read from the "Customization" section of ExtInfo.ini beside the
// executable (each at most 255 characters, as the original 256-byte buffers hold).
struct StCustomization {
  std::string ServiceName = "ZelkWiMAXService";
  std::string ServiceTitle = "Zelk WiMAX Service";
  // The program's file name in its folder (the Windows build's "wmxserviced.exe").
  std::string ExeName = "wmxserviced";
  std::string DescName = "Zelk WiMAX Background Process";
  std::string ProtDevice = "\\\\.\\hlvWmPrt";
};

// SVC_ReadCustomization()
//
// Reads every customization string (missing file or keys keep the defaults). Returns -1 when
// the executable's own path cannot be obtained, else 0.
int SVC_ReadCustomization();

// SVC_ReadProtDevice()
//
// Reads `ProtDevice` again. Returns -1 when the executable's own path cannot be obtained.
int SVC_ReadProtDevice();

// SVC_Customization()
//
// The strings as last read. Written only at start, before any other thread runs.
const StCustomization& SVC_Customization();

// GetWiMaxConfigDirPath()
//
// The folder of Config.ini: the parent of the shared documents folder, then "AppData" and
// "ZelkWimaxCM", with a trailing slash. Not created by the service.
std::string GetWiMaxConfigDirPath();

// GetWiMaxConfigIniFilePath()
//
// GetWiMaxConfigDirPath() followed by "Config.ini".
std::string GetWiMaxConfigIniFilePath();

// GetWiMaxDisableProtocolFilePath()
//
// The protocol-disabling program, under the program files folder in "Wavora/APP".
std::string GetWiMaxDisableProtocolFilePath();

// GetExtInfoFilePath()
//
// ExtInfo.ini beside the running executable; empty when the executable's path is unknown.
std::string GetExtInfoFilePath();

// GetAutorunCommandLine()
//
// The command line that starts the tray utility at log-on.
std::string GetAutorunCommandLine();

}  // namespace wmx::svc
