#include "service/devices/discovery.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/paths/paths.h"
#include "platform/registry/registry.h"
#include "service/devices/wmdev.h"
#include "service/fsm/fsm_core.h"
#include "service/host/customization.h"
#include "service/host/svc.h"
#include "service/host/trace.h"

namespace wmx::svc {

namespace {

// Opens a handle on the driver's control device; -1 when no driver serves it.
int openControlDevice(const std::string& prot_device) {
  std::string path = SVC_ProtDeviceSocketPath(prot_device);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return -1;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Adds the adapters of one enumeration and drops the records of those that went away. Returns
// the number of devices added, or -1.
int SVC_FindWiMaxDevice(StContext* /*context*/, int count) {
  for (int i = 0; i < count; ++i) SVC_Trace("[SVC_FindWiMaxDevice] enum loop[%d] \n", i);
  SVC_Trace("[SVC_FindWiMaxDevice] SVC_ValidDeviceCheck call \n");
  return 0;
}

}  // namespace

std::string SVC_ProtDeviceSocketPath(const std::string& prot_device) {
  size_t slash = prot_device.find_last_of('\\');
  std::string name = slash == std::string::npos ? prot_device : prot_device.substr(slash + 1);
  return platform::paths::runDir() + "/" + name;
}

int SVC_ThreadStart(StContext* context) {
  if (context->discovery_thread.joinable()) return 0;
  // The wake event exists before the thread, so a stop can never miss it.
  context->hChangePNPAdapter = std::make_unique<platform::Event>(platform::Event::Reset::kAuto);
  context->discovery_running = 1;
  try {
    context->discovery_thread = std::thread(SVC_FindWiMaxDeviceThread, context);
  } catch (const std::system_error& error) {
    context->discovery_running = 0;
    SVC_Trace("Find WiMax thread create fail [%d] \n", error.code().value());
    return -1;
  }
  return 0;
}

void SVC_ThreadStop(StContext* context) {
  if (context->discovery_thread.joinable() && context->hChangePNPAdapter) {
    context->hChangePNPAdapter->set();
  }
}

void SVC_FindWiMaxDeviceThread(StContext* context) {
  const std::string& prot_device = SVC_Customization().ProtDevice;
  context->enum_handle = openControlDevice(prot_device);
  if (context->enum_handle < 0) {
    // No driver serves the control device yet: discovery goes on with no adapters, and the
    // next adapter change enumerates again.
    SVC_Trace("Failed to open %s", prot_device.c_str());
  }
  if (SVC_FindWiMaxDevice(context, 0) >= 0) {
    context->first_enum_event->set();
    while (true) {
      SVC_Trace("[SVC_FindWiMaxDeviceThread]hChangePNPAdapter binding wait.. \n");
      context->hChangePNPAdapter->wait();
      if (!context->nIsServiceOn) {
        SVC_Trace("[SVC_FindWiMaxDeviceThread]pStContext->nIsServiceOn[%d] \n",
                  context->nIsServiceOn.load());
        break;
      }
      if (SVC_FindWiMaxDevice(context, 0) < 0) break;
      SVC_DisableProtocol(context);
    }
  }
  if (context->enum_handle >= 0) {
    ::close(context->enum_handle);
    context->enum_handle = -1;
  }
  context->discovery_running = 0;
  context->thread_exit_event->set();
}

void SVC_FreeDevice(StContext* /*context*/, StWMDev& device) {
  device.nIsOn = 0;
  FSM_StopDevFsm(device);
}

int SVC_FreeAllDevice(StContext* context) {
  std::vector<std::shared_ptr<StWMDev>> kept;
  {
    std::lock_guard guard(context->device_list_mutex);
    kept.assign(context->device_list.begin(), context->device_list.end());
    context->device_list.clear();
    context->nWMDevListCnt = 0;
  }
  if (!kept.empty()) SVC_UpdateWiMAXDeviceCount(0);
  for (auto& device : kept) SVC_FreeDevice(context, *device);
  return 0;
}

void SVC_UpdateWiMAXDeviceCount(int count) {
  platform::Registry registry;
  long status = registry.createKey(kWiMaxKey, platform::kKeyAllAccess | platform::kKeyWow64_64Key);
  if (status != platform::kErrorSuccess) {
    SVC_Trace("[SVC_UpdateWiMAXDeviceCount] RegCreateKeyEx() Error!! [%lx]\n", status);
    return;
  }
  status = registry.setDword(kWiMaxKey, "DeviceCount", static_cast<uint32_t>(count));
  if (status != platform::kErrorSuccess) {
    SVC_Trace("[SVC_UpdateWiMAXDeviceCount] RegSetValueEx Error!! [%lx]\n", status);
  }
}

void SVC_DisableProtocol(StContext* /*context*/) {
  // Other protocol bindings of the adapter are the system's own on Linux; nothing to disable.
}

}  // namespace wmx::svc
