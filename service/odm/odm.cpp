#include "service/odm/odm.h"

namespace wmx::svc {

namespace {
// Written only at start and stop, while no other thread of the module runs.
StContext* g_context = nullptr;
std::mutex g_module_lock;
int g_command_status_count = 0;  // guarded by g_module_lock
}  // namespace

void ODM_ModInit(StContext* context) {
  g_context = context;
  std::lock_guard guard(g_module_lock);
  g_command_status_count = 0;
}

void ODM_ModFinal() { g_context = nullptr; }
StContext* ODM_Context() { return g_context; }
std::mutex& ODM_ModuleLock() { return g_module_lock; }

}  // namespace wmx::svc
