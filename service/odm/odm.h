#pragma once

#include <mutex>

namespace wmx::svc {

struct StContext;

// ODM_ModInit()
//
// Keeps the service context for the OMA-DM module and resets its command-status counter.
void ODM_ModInit(StContext* context);

// ODM_ModFinal()
//
// Forgets the service context.
void ODM_ModFinal();

// ODM_Context()
//
// The kept context (null outside the module's life).
StContext* ODM_Context();

// ODM_ModuleLock()
//
// The module lock that guards the module's shared counters.
std::mutex& ODM_ModuleLock();

}  // namespace wmx::svc
