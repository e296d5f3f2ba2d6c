// wmxemuctl: steers a running wmxemud (events, faults, unplug and replug).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "emulator/control_client.h"
#include "platform/usb/usb_device.h"

namespace {

void usage() {
  std::fprintf(stderr,
               "usage: wmxemuctl [--socket PATH] [--modem N] COMMAND [ARGS...]\n"
               "  unplug | replug                 the modem leaves / comes back to the bus\n"
               "  fault TEXT                      a transfer fault (e.g. \"stall out\", "
               "\"delay=500 in count=2\")\n"
               "  radio-switch on|off             the hardware radio switch\n"
               "  signal NETWORK RSSI CINR        new signal levels of a network\n"
               "  range NETWORK in|out            a network comes into / leaves the air\n"
               "  link up|down                    the air comes back / the serving network is "
               "lost\n"
               "  disconnect [ORIGIN REASON]      the network drops the connection\n"
               "  dhcp-renew                      the network asks for a new lease\n"
               "  handover [BSID]                 move to another base station\n"
               "  entry-fault KEY VALUE           association N | dsx-start send|withhold |\n"
               "                                  connect-complete N|withhold | handover N\n"
               "  connect-request                 the items of the host's last connect request\n"
               "  console TEXT                    the modem prints TEXT on its console\n"
               "  store-fault TEXT                a store fault (e.g. \"no-answer block-end\",\n"
               "                                  \"bad-status=7 chunk count=2\", \"late=90000\")\n"
               "  store-show                      the stored images' sizes and transfer counts\n"
               "  store-erase TYPE                forget one stored image (e.g. 0x0100)\n"
               "  status                          the modem's state\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::string socket = wmx::platform::emuSocketPath();
  uint32_t modem = 1;
  int i = 1;
  for (; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--socket" && i + 1 < argc) {
      socket = argv[++i];
    } else if (arg == "--modem" && i + 1 < argc) {
      modem = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--help" || arg == "-h") {
      usage();
      return 0;
    } else {
      break;
    }
  }
  if (i >= argc || modem == 0) {
    usage();
    return 2;
  }
  std::string verb = argv[i];
  std::string rest;
  for (int j = i + 1; j < argc; ++j) rest += (rest.empty() ? "" : " ") + std::string(argv[j]);
  wmx::emu::EmuControl control;
  std::string error;
  if (!control.connect(socket, &error)) {
    std::fprintf(stderr, "wmxemuctl: %s\n", error.c_str());
    return 1;
  }
  bool ok = false;
  std::string answer;
  if (verb == "unplug" && rest.empty()) {
    ok = control.unplug(modem);
  } else if (verb == "replug" && rest.empty()) {
    ok = control.replug(modem);
  } else if (verb == "fault" && !rest.empty()) {
    ok = control.fault(modem, rest);
  } else {
    ok = control.command(modem, rest.empty() ? verb : verb + " " + rest, &answer);
  }
  if (!answer.empty()) std::printf("%s\n", answer.c_str());
  if (!ok) {
    std::fprintf(stderr, "wmxemuctl: %s refused\n", verb.c_str());
    return 1;
  }
  return 0;
}
