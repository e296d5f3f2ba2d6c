#include "sdk/zelk_context.h"

#include <algorithm>
#include <memory>

#include "sdk/sdk_log.h"

namespace wmx::sdk {
namespace {

// The references this thread holds, per context. A close made on a thread that holds
// references to the context (from inside its own callback) must not wait for them.
struct Held {
  const ZelkContext* context;
  uint32_t count;
};
thread_local std::vector<Held> t_held;

void noteAcquire(const ZelkContext* context) {
  for (Held& h : t_held) {
    if (h.context == context) {
      ++h.count;
      return;
    }
  }
  t_held.push_back({context, 1});
}

void noteRelease(const ZelkContext* context) {
  for (auto it = t_held.begin(); it != t_held.end(); ++it) {
    if (it->context == context) {
      if (--it->count == 0) t_held.erase(it);
      return;
    }
  }
}

uint32_t heldHere(const ZelkContext* context) {
  for (const Held& h : t_held) {
    if (h.context == context) return h.count;
  }
  return 0;
}

}  // namespace

ZelkContextList::ZelkContextList(platform::Clock& clock) : clock_(clock) {}

ZelkContextList::~ZelkContextList() { closeAll(); }

bool ZelkContextList::ZAPI_AddNewZelkContext(uint32_t api_handle, uint32_t open_mode) {
  auto context = std::make_unique<ZelkContext>();
  context->api_handle = api_handle;
  context->open_mode = open_mode;
  std::lock_guard guard(mutex_);
  for (const ZelkContext* c : contexts_) {
    if (c->api_handle == api_handle) {
      SDK_Log("ZAPI_AddNewZelkContext: [%u]device is already keep the information \n", api_handle);
      return false;
    }
  }
  contexts_.push_back(context.release());
  SDK_Log("New Zelk context list[%u] add succeed [%zu] \n", api_handle, contexts_.size());
  return true;
}

ZelkContext* ZelkContextList::acquireLocked(ZelkContext* context) {
  ++context->ref_count;
  noteAcquire(context);
  return context;
}

ZelkContext* ZelkContextList::ZAPI_CommonErrChk(uint32_t api_handle) {
  std::lock_guard guard(mutex_);
  for (ZelkContext* c : contexts_) {
    if (c->api_handle == api_handle) return acquireLocked(c);
  }
  SDK_Log("[ZAPI_CommonErrChk]Can't find Zelk context by API handle[%x] \n", api_handle);
  return nullptr;
}

ZelkContext* ZelkContextList::acquireBoundTo(uint16_t device_handle) {
  std::lock_guard guard(mutex_);
  for (ZelkContext* c : contexts_) {
    if (c->device_handle.load() == device_handle) return acquireLocked(c);
  }
  return nullptr;
}

uint32_t ZelkContextList::ZAPI_FindZHANDLEByDevHandle(uint16_t device_handle) {
  std::lock_guard guard(mutex_);
  for (const ZelkContext* c : contexts_) {
    if (c->device_handle.load() == device_handle) return c->api_handle;
  }
  return 0;
}

std::vector<ZelkContext*> ZelkContextList::acquireAll() {
  std::lock_guard guard(mutex_);
  std::vector<ZelkContext*> all;
  all.reserve(contexts_.size());
  for (ZelkContext* c : contexts_) all.push_back(acquireLocked(c));
  return all;
}

void ZelkContextList::ZAPI_ReleaseZelkContext(ZelkContext* context) {
  bool free = false;
  {
    std::lock_guard guard(mutex_);
    --context->ref_count;
    noteRelease(context);
    if (context->closing) {
      // The closer may be waiting for this reference, or this was the last user.
      released_.notify_all();
      if (context->ref_count == 0 && !context->closer_waiting) {
        free = true;
        --unlinked_;
      }
    }
  }
  if (free) delete context;
}

ZelkContext* ZelkContextList::unlinkLocked(uint32_t api_handle) {
  auto it = std::find_if(contexts_.begin(), contexts_.end(),
                         [&](const ZelkContext* c) { return c->api_handle == api_handle; });
  if (it == contexts_.end()) return nullptr;
  ZelkContext* context = *it;
  contexts_.erase(it);
  context->closing = true;
  ++unlinked_;
  return context;
}

bool ZelkContextList::ZAPI_RemoveZelkContext(uint32_t api_handle) {
  std::unique_lock lock(mutex_);
  ZelkContext* context = unlinkLocked(api_handle);
  if (context == nullptr) return false;
  const uint32_t mine = heldHere(context);
  context->closer_waiting = true;
  const bool idle = clock_.waitUntil(lock, released_, clock_.now() + kCloseWait,
                                     [&] { return context->ref_count <= mine; });
  context->closer_waiting = false;
  if (context->ref_count == 0) {
    --unlinked_;
    lock.unlock();
    delete context;
    return true;
  }
  if (!idle) {
    SDK_Log(
        "[ZAPI_WiMaxCloseHandle]handle[%u] still in use after %lld ms, freed by its last user\n",
        api_handle, static_cast<long long>(kCloseWait.count()));
  }
  return true;
}

void ZelkContextList::closeAll() {
  std::vector<ZelkContext*> idle;
  {
    std::lock_guard guard(mutex_);
    for (ZelkContext* c : contexts_) {
      c->closing = true;
      if (c->ref_count == 0) {
        idle.push_back(c);
      } else {
        ++unlinked_;
      }
    }
    contexts_.clear();
  }
  for (ZelkContext* c : idle) delete c;
}

size_t ZelkContextList::count() const {
  std::lock_guard guard(mutex_);
  return contexts_.size();
}

size_t ZelkContextList::liveCount() const {
  std::lock_guard guard(mutex_);
  return contexts_.size() + unlinked_;
}

}  // namespace wmx::sdk
