#include "service/eap/eap.h"

namespace wmx::svc {

namespace {
// Written only at start and stop, while no other thread of the module runs.
StContext* g_context = nullptr;
}  // namespace

void EAP_ModInit(StContext* context) { g_context = context; }
void EAP_ModFinal() { g_context = nullptr; }
StContext* EAP_Context() { return g_context; }

}  // namespace wmx::svc
