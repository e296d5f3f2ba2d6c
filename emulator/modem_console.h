#pragma once

// The emulated modem's command console, the one a developer reaches through the modem's UART
// (CMD_EVT_UART_MESSAGE in, console reports 0x830D out). Each line of input is one command; the
// console answers with the command's output and then its prompt, as a serial console shows it.
// What was typed is not echoed back.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wmx::emu {

// The prompt that ends every answer.
inline constexpr std::string_view kConsolePrompt = "wmx> ";

// ConsoleFacts
//
// What the console's commands report, taken from the modem when the input arrives.
struct ConsoleFacts {
  std::array<uint8_t, 4> firmware{};
  std::array<uint8_t, 4> bootloader{};
  std::array<uint8_t, 6> mac{};
  std::string radio;                    // "on", "off", "off (hardware switch)"
  std::string link;                     // "idle", "entering", "connected to ..."
  std::vector<std::string> neighbours;  // one line per base station heard
  uint8_t running_mode = 0;
};

// ConsoleAnswer
//
// The text to print and whether a command asked the modem to restart.
struct ConsoleAnswer {
  std::string text;
  bool reboot = false;
};

// consoleAnswer()
//
// Runs every line of `input` (lines end with "\n" or "\r\n"; a last line without an end counts
// too) and returns their output, lines ended by "\r\n", followed by the prompt. Commands: help,
// ver, mac, status, nbr, reboot, sfe; anything else answers "unknown command: NAME".
ConsoleAnswer consoleAnswer(std::string_view input, const ConsoleFacts& facts);

}  // namespace wmx::emu
