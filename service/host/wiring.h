#pragma once

// The one place where the service is put together. Every module receives what it calls in
// other modules as a plain struct of operations when it is made; the functions here fill those
// structs in, and ServiceWiring makes the modules of one running service with them and
// registers the machines' tables in its context. The modules include only service/core; this
// file is the only one that knows them all. A module still to come (UICC, the IP layer, the
// OMA-DM client library) gets its own struct of operations, filled in here, and fills members of
// the others' structs that are empty until then (MainFsmOps::getCertificate).

#include <memory>

#include "platform/ctldev/control_device.h"
#include "service/core/context.h"
#include "service/devices/discovery.h"
#include "service/devices/slidebar.h"
#include "service/eap/eap.h"
#include "service/fsm/conn_fsm.h"
#include "service/fsm/dm_fsm.h"
#include "service/fsm/main_fsm.h"
#include "service/fsm/scan_fsm.h"
#include "service/ipc/ipc_ops.h"
#include "service/nic/nic.h"

namespace wmx::svc {

namespace wiring {

// mainFsmOps()
//
// What the Main machine calls: the modem-control layer, the client indications, the radio
// switch and the other machines of the device.
MainFsmOps mainFsmOps();

// connFsmOps()
//
// What the Conn machine calls: the progress indication, the other machines, the EAP and OMA-DM
// modules.
ConnFsmOps connFsmOps();

// dmFsmOps()
//
// What the DM machine calls: the OMA-DM module and the other machines.
DmFsmOps dmFsmOps();

// scanFsmOps()
//
// What the Scan machine calls: network search and the client indications.
ScanFsmOps scanFsmOps();

// eapOps()
//
// What the EAP module of a device calls: Config.ini and the modem's PKM item.
EapOps eapOps();

// slideBarOps()
//
// What the slide-bar thread calls: the radio request of the modem-control layer.
SlideBarOps slideBarOps();

// nicHooks()
//
// What the modem-control layer of `device` calls: the client indications and the service's
// version. The hooks hold the record weakly.
NicHooks nicHooks(StWMDev& device);

// discoveryOps()
//
// What discovery calls: the driver channel through `opener`, the modules' life on a record and
// the clients.
DiscoveryOps discoveryOps(platform::ControlDeviceOpener& opener);

// ipcOps()
//
// What the IPC server's requests call: the modem-control layer and the service's settings.
IpcOps ipcOps();

}  // namespace wiring

// ServiceSeams
//
// What a test may put in place of the operating system when it wires a service.
struct ServiceSeams {
  // Opens handles of the driver's control device; nullptr: the socket opener (<run>/NAME).
  platform::ControlDeviceOpener* opener = nullptr;
};

// ServiceWiring
//
// The modules of one service, made and wired at start: the machines' tables, registered in the
// context's table registry, and the operations each thread of the service is started with. It
// must outlive every thread of the service; the service keeps it until the process ends, since a
// thread left behind by a bounded teardown may still use it.
class ServiceWiring {
 public:
  explicit ServiceWiring(StContext& context, ServiceSeams seams = {});
  ServiceWiring(const ServiceWiring&) = delete;
  ServiceWiring& operator=(const ServiceWiring&) = delete;

  // discovery()
  //
  // What the discovery thread and the device teardown are given.
  const DiscoveryOps& discovery() const { return discovery_; }

  // ipc()
  //
  // What the IPC server and its clients are given.
  const IpcOps& ipc() const { return ipc_; }

 private:
  StContext& context_;
  platform::SocketControlDeviceOpener socket_opener_;
  std::unique_ptr<MainFsmTable> main_;
  std::unique_ptr<ConnFsmTable> conn_;
  std::unique_ptr<DmFsmTable> dm_;
  std::unique_ptr<ScanFsmTable> scan_;
  DiscoveryOps discovery_;
  IpcOps ipc_;
};

}  // namespace wmx::svc
