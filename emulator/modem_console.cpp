/*
 * Turns text typed at the modem's console into the text the console prints. consoleAnswer cuts the
 * input into lines at each "\n", trims each line and passes it to run(), which maps one command
 * word to its output lines using the ConsoleFacts the caller collected. Every output line gets
 * "\r\n", and the prompt closes the answer. A reboot command reports itself through the flag
 * pointer that run() receives, which lands in the returned ConsoleAnswer.
 */
#include "emulator/modem_console.h"

#include <cstdio>

namespace wmx::emu {
namespace {

std::string dotted(const std::array<uint8_t, 4>& v) {
  char text[32];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", v[0], v[1], v[2], v[3]);
  return text;
}

std::string macText(const std::array<uint8_t, 6>& m) {
  char text[32];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4],
                m[5]);
  return text;
}

// Only the end loses '\r', so a line ended by "\r\n" matches its command once its "\n" has been
// cut off.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// One command's output lines.
std::vector<std::string> run(std::string_view command, const ConsoleFacts& facts, bool* reboot) {
  // Blank or whitespace-only lines print nothing, but the prompt still follows.
  if (command.empty()) return {};
  if (command == "help") return {"commands: help ver mac status nbr reboot sfe"};
  if (command == "ver") {
    return {"firmware " + dotted(facts.firmware), "bootloader " + dotted(facts.bootloader)};
  }
  if (command == "mac") return {macText(facts.mac)};
  if (command == "status") {
    return {"radio " + facts.radio, "link " + facts.link,
            "running mode " + std::to_string(facts.running_mode)};
  }
  if (command == "nbr") {
    if (facts.neighbours.empty()) return {"no base station heard"};
    // Each neighbour string is already one finished line.
    return facts.neighbours;
  }
  if (command == "reboot") {
    *reboot = true;
    return {"rebooting"};
  }
  if (command == "sfe") return {"service flows erased"};
  return {"unknown command: " + std::string(command)};
}

}  // namespace

ConsoleAnswer consoleAnswer(std::string_view input, const ConsoleFacts& facts) {
  ConsoleAnswer answer;
  while (!input.empty()) {
    const size_t end = input.find('\n');
    std::string_view line = input.substr(0, end);
    // Without a "\n" the remainder is the last line and the loop ends after it. Input ending in
    // "\n" leaves an empty view, so no extra empty command runs.
    input = end == std::string_view::npos ? std::string_view{} : input.substr(end + 1);
    for (const std::string& out : run(trim(line), facts, &answer.reboot)) {
      answer.text += out + "\r\n";
    }
  }
  answer.text += kConsolePrompt;
  return answer;
}

}  // namespace wmx::emu
