#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/sync/event.h"
#include "service/core/context.h"
#include "service/ipc/ipc_ops.h"

namespace wmx::svc {

struct StWMDev;

// OpenedDev
//
// One device a client has opened. Handlers that use the entry hold a reference
// (`refCount`, guarded by the client's `openedMutex`); removal waits until none is held. The
// entry keeps its device record alive.
struct OpenedDev {
  int refCount = 0;
  std::shared_ptr<StWMDev> pStWMDev;
};

// StClient
//
// One connected client, from accept to the end of its reader thread (or shutdown). The record
// is linked in the context's client list while `inList` is 1; whoever unlinks it (its own
// reader when the peer goes away, IPC_FreeAllClient at shutdown) frees it.
struct StClient {
  StClient(StContext* context_in, int socket, const IpcOps& ops_in)
      : hClnt(socket),
        context(context_in),
        ops(&ops_in),
        readerExitEvent(platform::Event::Reset::kAuto) {}
  StClient(const StClient&) = delete;
  StClient& operator=(const StClient&) = delete;

  // 1 while linked in the client list; guarded by the client-list mutex.
  int inList = 0;
  // The connection; -1 once closed. Closed only under `sendMutex` and once the writer thread has
  // ended, so nobody writes to or shuts down a descriptor number that was reused.
  std::atomic<int> hClnt{-1};
  std::atomic<int> readerRunning{0};
  std::thread readerThread;
  StContext* context;
  // What the client's requests call in the rest of the service; outlives the client.
  const IpcOps* ops;
  // Set by the reader thread as it ends.
  platform::Event readerExitEvent;

  // The opened-device table, its count and the wake-up of a removal waiting for a reference
  // to drop; all guarded by `openedMutex`.
  std::mutex openedMutex;
  std::condition_variable releaseCv;
  std::list<std::shared_ptr<OpenedDev>> openedTable;
  int openedCount = 0;

  // Guards the closing of `hClnt` against a shutdown from another thread.
  std::mutex sendMutex;
  // Set once a send failed or timed out or the outgoing queue overflowed: nothing more is sent
  // and the connection is shut down, which ends the reader and with it the client.
  std::atomic<bool> dropped{false};

  // The messages waiting for the client's writer thread, oldest first, and their byte total;
  // whole messages go out one after the other, so an answer and an indication never interleave
  // on the wire, and no other client ever waits for this one. Guarded by `outMutex`;
  // `writerStop` ends the writer.
  std::mutex outMutex;
  std::condition_variable outCv;
  std::deque<std::vector<uint8_t>> outQueue;
  size_t outBytes = 0;
  bool writerStop = false;
  std::thread writerThread;

  // A management tree this client writes in pieces (IPC_REQ_SET_STORED_TREE): the text so far,
  // its announced length and the device it goes to. Used by the client's reader thread only.
  std::vector<uint8_t> stagedTree;
  uint32_t stagedTreeTotal = 0;
  uint16_t stagedTreeDevice = 0;
};

// Most bytes a client's outgoing queue holds; a client that falls further behind is dropped.
inline constexpr size_t kClientQueueLimit = size_t{1} << 20;

}  // namespace wmx::svc
