#pragma once

namespace wmx::svc {

struct StContext;
struct StWMDev;

// The module template every module of the service follows: a module keeps the service context
// from XXX_ModInit to XXX_ModFinal, and sets up and tears down its area of a device record in
// XXX_Init and XXX_Final. The template itself has no other content.

// XXX_ModInit()
//
// Keeps the service context.
void XXX_ModInit(StContext* context);

// XXX_ModFinal()
//
// Forgets the service context.
void XXX_ModFinal();

// XXX_Init()
//
// 0, or -1 when no device record is given.
int XXX_Init(StWMDev* device);

// XXX_Final()
//
// 0, or -1 when no device record is given.
int XXX_Final(StWMDev* device);

// XXX_Context()
//
// The context kept by XXX_ModInit (null outside it).
StContext* XXX_Context();

}  // namespace wmx::svc
