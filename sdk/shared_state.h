#pragma once

// The state every process that loads the library shares: the counter that hands out API
// handles, and the Common API's read-write privilege (one read-write opener in the whole system).

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace wmx::sdk {

// SharedSdkState
//
// The counter lives in a small file mapped shared into every process (`<dir>/sdk-shared`) and is
// changed only with atomic operations. The read-write privilege is an exclusive `flock` on
// `<dir>/sdk-rw.lock`: the kernel drops it when its holder ends, so a crashed holder never
// leaves the privilege taken. When the folder cannot be used, the state falls back to this
// process alone and the failure is logged.
class SharedSdkState {
 public:
  // The mapped record. `initialised` is kept for readers; a fresh (zero) file is already a valid
  // record, so no process has to initialise it.
  struct Record {
    std::atomic<uint32_t> initialised;
    std::atomic<uint32_t> handle_counter;
    std::atomic<uint32_t> read_write_holder;  // informational: the flock decides
  };
  static_assert(sizeof(Record) == 12);
  static_assert(std::atomic<uint32_t>::is_always_lock_free);

  SharedSdkState() = default;
  SharedSdkState(const SharedSdkState&) = delete;
  SharedSdkState& operator=(const SharedSdkState&) = delete;
  ~SharedSdkState();

  // attach()
  //
  // Maps the record in `dir` (created when missing), once: a later attach (the library started
  // again) keeps the mapping it has. Returns false when it fell back to a process-local record.
  bool attach(const std::string& dir);

  // nextHandle()
  //
  // The next handle: 1 … 10001, then from 1 again.
  uint32_t nextHandle();

  // tryAcquireReadWrite() / releaseReadWrite()
  //
  // Takes the read-write privilege when nobody holds it; gives it back. In a child forked from
  // the holder, release only drops the child's copy of the descriptor: the lock belongs to the
  // open file description the parent still holds, and stays the parent's.
  bool tryAcquireReadWrite();
  void releaseReadWrite();

  // holdsReadWrite()
  //
  // Whether this process holds the privilege (never a forked child of the holder).
  bool holdsReadWrite() const;

  // abandonAfterFork()
  //
  // In a forked child: closes this process's copies of the descriptors without touching the
  // parent's lock or mapping state.
  void abandonAfterFork();

 private:
  Record local_{};
  Record* record_ = &local_;
  void* mapping_ = nullptr;
  std::string lock_path_;
  int rw_fd_ = -1;
  // The process that took the privilege on `rw_fd_`.
  pid_t rw_owner_ = 0;
};

}  // namespace wmx::sdk
