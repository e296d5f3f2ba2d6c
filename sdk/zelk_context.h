#pragma once

// The vendor API's handles: one ZelkContext per open API handle with its open mode, the modem it
// is bound to and its table of callbacks, kept in opening order in the process's context list.
// A context is referenced by every call and callback that uses it and is freed only when the
// last of them has let it go, so closing a handle never pulls a context from under a running
// call or callback.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/clock/clock.h"
#include "sdk/sdk_context.h"

namespace wmx::sdk {

// Callback slots of CallBackFuncs.
enum ZelkSlot : size_t {
  kSlotRcvHciPacket = 0,
  kSlotDeviceStatus = 1,
  kSlotInsertRemove = 2,
  kSlotPowerState = 3,  // no registration function
  kSlotConnect = 4,
  kSlotDisconnect = 5,
  kSlotWideScan = 6,       // no registration function
  kSlotProvisioning = 7,   // no registration function
  kSlotPackageUpdate = 8,  // no registration function
  kSlotUiccStatus = 9,
  kSlotUiccEap = 10,
  kSlotNoti = 11,
  kSlotModemReport = 12,
  kSlotPowerMode = 13,
  kSlotCapability = 14,
  kSlotRunFwUpdate = 15,
  kSlotDmcSessionInf = 16,
  kSlotDmcReady = 17,
  kSlotDrmdStart = 18,
  kSlotDrmdSetNodeData = 19,
  kSlotDrmdGetNodeData = 20,
  kSlotFwDlProgress = 21,
  kSlotCount = 22,
};

// CallBackFuncs
//
// One application function per slot. Registration stores a slot while callbacks may be read on
// the callback threads, so every slot is read and written atomically.
struct CallBackFuncs {
  std::array<std::atomic<void*>, kSlotCount> slots{};
};

// ZelkContext
//
// One API handle. `device_handle` is kInvalidDeviceHandle while unbound. `ref_count`, `closing`
// and `closer_waiting` (a close waits for the other users; the context is then the closer's to
// free) are guarded by the list's mutex.
struct ZelkContext {
  uint32_t api_handle = 0;
  std::atomic<uint16_t> device_handle{kInvalidDeviceHandle};
  std::atomic<uint32_t> open_mode{0};
  CallBackFuncs callbacks;
  uint32_t ref_count = 0;
  bool closing = false;
  bool closer_waiting = false;
};

// ZelkContextList
//
// The process's contexts in opening order. Every lookup that finds a context takes a reference
// on it under the mutex; every reference is given back with ZAPI_ReleaseZelkContext.
class ZelkContextList {
 public:
  // How long a close waits for the calls and callbacks of a handle on other threads.
  static constexpr std::chrono::milliseconds kCloseWait{5000};

  explicit ZelkContextList(platform::Clock& clock = platform::systemClock());
  ZelkContextList(const ZelkContextList&) = delete;
  ZelkContextList& operator=(const ZelkContextList&) = delete;
  // Frees every context nobody uses any more; the caller stops the callback threads first.
  ~ZelkContextList();

  // ZAPI_AddNewZelkContext()
  //
  // Appends a new, unbound context for `api_handle`. False when a context with that handle is
  // open already.
  bool ZAPI_AddNewZelkContext(uint32_t api_handle, uint32_t open_mode);

  // ZAPI_CommonErrChk()
  //
  // The open context of `api_handle` with one more reference, or nullptr.
  ZelkContext* ZAPI_CommonErrChk(uint32_t api_handle);

  // acquireBoundTo()
  //
  // The earliest-opened context bound to `device_handle`, with one more reference, or nullptr.
  ZelkContext* acquireBoundTo(uint16_t device_handle);

  // ZAPI_FindZHANDLEByDevHandle()
  //
  // The API handle of the earliest-opened context bound to `device_handle`, or 0.
  uint32_t ZAPI_FindZHANDLEByDevHandle(uint16_t device_handle);

  // acquireAll()
  //
  // Every open context, in opening order, each with one more reference.
  std::vector<ZelkContext*> acquireAll();

  // ZAPI_ReleaseZelkContext()
  //
  // Gives a reference back. The last reference of a closed context frees it.
  void ZAPI_ReleaseZelkContext(ZelkContext* context);

  // ZAPI_RemoveZelkContext()
  //
  // Closes `api_handle`: no lookup finds it from here on. Waits, up to kCloseWait, until no call
  // or callback on another thread uses it any more, and frees it then; references held by the
  // calling thread itself (a handle closed from inside its own callback) are not waited for,
  // and neither are those still held when the wait ends: the last of them frees the context.
  // False when no open context has that handle.
  bool ZAPI_RemoveZelkContext(uint32_t api_handle);

  // closeAll()
  //
  // Closes every context as ZAPI_RemoveZelkContext does, without waiting (library shutdown).
  void closeAll();

  // count()
  //
  // Open contexts.
  size_t count() const;

  // liveCount()
  //
  // Contexts not yet freed, closed ones included.
  size_t liveCount() const;

 private:
  ZelkContext* acquireLocked(ZelkContext* context);
  ZelkContext* unlinkLocked(uint32_t api_handle);

  platform::Clock& clock_;
  mutable std::mutex mutex_;
  std::condition_variable released_;    // the context-released event
  std::vector<ZelkContext*> contexts_;  // open, in opening order
  size_t unlinked_ = 0;                 // closed, not yet freed
};

// ZelkRef
//
// A reference held for a scope.
class ZelkRef {
 public:
  ZelkRef(ZelkContextList& list, ZelkContext* context) : list_(list), context_(context) {}
  ZelkRef(const ZelkRef&) = delete;
  ZelkRef& operator=(const ZelkRef&) = delete;
  ~ZelkRef() {
    if (context_ != nullptr) list_.ZAPI_ReleaseZelkContext(context_);
  }
  ZelkContext* operator->() const { return context_; }
  ZelkContext* get() const { return context_; }
  explicit operator bool() const { return context_ != nullptr; }

 private:
  ZelkContextList& list_;
  ZelkContext* context_;
};

}  // namespace wmx::sdk
