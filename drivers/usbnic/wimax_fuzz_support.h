#pragma once

// A WiMAX half with inert seams for the fuzz targets: no transport, a host that has finished
// initialization and drops what it is given.

#include <memory>

#include "drivers/platform/driver_log.h"
#include "drivers/platform/fault_injector.h"
#include "drivers/platform/pool.h"
#include "drivers/platform/timer.h"
#include "drivers/platform/work_queue.h"
#include "drivers/usbnic/wimax_adapter.h"
#include "platform/clock/clock.h"

namespace wmx::usbnic::fuzz {

class NullSeams : public ModemLink, public WimaxHost {
 public:
  NtStatus sendToModem(std::span<const uint8_t>) override { return drivers::STATUS_SUCCESS; }
  bool initComplete() override { return true; }
  void indicateStatus(NtStatus, std::span<const uint8_t> payload) override {
    for (uint8_t b : payload) sink_ += b;
  }
  void indicateMedia(bool) override {}
  void queryComplete(std::span<uint8_t>, NtStatus, uint32_t, uint32_t) override {}
  void setMacAddress(std::span<const uint8_t, 6>) override {}
  std::array<uint8_t, 6> macAddress() override { return {}; }
  protocol::oid::Statistics statistics() override { return {}; }
  uint32_t magicCode() override { return 0; }

 private:
  uint32_t sink_ = 0;
};

// FuzzBench
//
// Everything a WimaxAdapter needs, made once per process.
struct FuzzBench {
  platform::SimulatedClock clock;
  drivers::FaultInjector faults;
  drivers::Allocator allocator{faults};
  drivers::WorkQueue work{faults};
  drivers::TimerQueue timers{clock};
  drivers::DriverLog log{"wmxfuzz", [](std::string_view) {}};
  DriverEnv env{faults, allocator, work, timers, log, clock};
  NullSeams seams;
  WimaxAdapter adapter{env, seams, seams};
};

}  // namespace wmx::usbnic::fuzz
