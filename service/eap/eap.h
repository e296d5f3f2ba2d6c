#pragma once

namespace wmx::svc {

struct StContext;

// EAP_ModInit()
//
// Keeps the service context for the EAP module.
void EAP_ModInit(StContext* context);

// EAP_ModFinal()
//
// Forgets the service context.
void EAP_ModFinal();

// EAP_Context()
//
// The kept context (null outside the module's life).
StContext* EAP_Context();

}  // namespace wmx::svc
