// sdk_fake_service: the fake IPC server as a program for system tests. Publishes its port in
// the Config.ini under WMX_ROOT, serves one modem ("--devices N" for more), and runs until
// SIGTERM or SIGINT. "--fail-close" makes every device close fail; "--connect-fails" makes every
// connect fail at authentication; "--connect-hangs" leaves every connect at ranging.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/paths/paths.h"
#include "tests/sdk/fake_ipc_service.h"

int main(int argc, char** argv) {
  int count = 1;
  bool fail_close = false;
  bool connect_fails = false;
  bool connect_hangs = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--devices") == 0 && i + 1 < argc) count = std::atoi(argv[++i]);
    if (std::strcmp(argv[i], "--fail-close") == 0) fail_close = true;
    if (std::strcmp(argv[i], "--connect-fails") == 0) connect_fails = true;
    if (std::strcmp(argv[i], "--connect-hangs") == 0) connect_hangs = true;
  }
  std::vector<wmx::sdk::testing::FakeIpcService::Device> devices;
  for (int i = 0; i < count; ++i) {
    devices.push_back(
        {static_cast<uint16_t>(i + 1), "Wavora WiMAX modem " + std::to_string(i + 1)});
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  wmx::sdk::testing::FakeIpcService service(devices);
  service.setFailClose(fail_close);
  if (connect_fails) service.setConnectScript({{0, 1, 3}, 1});
  if (connect_hangs) service.setConnectScript({{0}, 0, false});
  if (service.start() == 0) return 1;
  std::string ini = wmx::platform::paths::parentDir(wmx::platform::paths::commonDocumentsDir()) +
                    "/AppData/ZelkWimaxCM/Config.ini";
  if (!service.publish(ini)) return 1;
  std::printf("%u\n", service.port());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  service.stop();
  return 0;
}
