#pragma once

#include "drivers/platform/driver_log.h"
#include "drivers/platform/fault_injector.h"
#include "drivers/platform/pool.h"
#include "drivers/platform/timer.h"
#include "drivers/platform/work_queue.h"
#include "platform/clock/clock.h"

namespace wmx::usbnic {

// DriverEnv
//
// The kernel operations every routine of the driver reaches for, gathered so an adapter gets
// them in one reference: allocations that can fail by name, the worker thread for work items,
// the timer thread, the driver-wide debug print and the clock for every bounded wait. The
// owner (the driver host, or a test) keeps it alive longer than every adapter using it.
struct DriverEnv {
  drivers::FaultInjector& faults;
  drivers::Allocator& allocator;
  drivers::WorkQueue& work;
  drivers::TimerQueue& timers;
  drivers::DriverLog& log;
  platform::Clock& clock;
};

}  // namespace wmx::usbnic
