#pragma once

#include <cstdint>
#include <string>

namespace wmx::emu {

// EmuControl
//
// A connection to wmxemud's socket used only to steer it: inject faults, unplug and replug
// modems. Blocking; one request at a time.
class EmuControl {
 public:
  EmuControl() = default;
  ~EmuControl();
  EmuControl(const EmuControl&) = delete;
  EmuControl& operator=(const EmuControl&) = delete;

  // connect()
  //
  // False with `error` when the emulator is not there.
  bool connect(const std::string& socket_path, std::string* error = nullptr);

  // fault() / unplug() / replug()
  //
  // True when the emulator took the request (fault text as in faults.h).
  bool fault(uint32_t modem, const std::string& text);
  bool unplug(uint32_t modem);
  bool replug(uint32_t modem);

  // command()
  //
  // Sends a run-time command to modem `modem`'s behaviour (see emulator/modem_handler.h).
  // True when it was carried out; `answer` gets the modem's answer or its reason for refusing.
  bool command(uint32_t modem, const std::string& text, std::string* answer = nullptr);

 private:
  bool request(uint16_t op, uint32_t modem, const std::string& body, std::string* answer = nullptr);

  int fd_ = -1;
  uint64_t next_tag_ = 1;
};

}  // namespace wmx::emu
