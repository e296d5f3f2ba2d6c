#pragma once

// The library's end of the connection to the service: connecting to the published port,
// requests with their request ids and bounded waits, and the receive thread that splits the
// stream into messages, stores answers for their waiters and hands indications on.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "platform/clock/clock.h"
#include "protocol/ipc/ipc_codec.h"
#include "protocol/ipc/ipc_splitter.h"

namespace wmx::sdk {

// IpcResult
//
// A request's answer as its caller sees it: the result code (0 is success), the 16-bit value of
// the answer (the device handle) and the answer's data, owned by the caller.
struct IpcResult {
  uint32_t result = 0;
  uint16_t value = 0;
  std::vector<uint8_t> data;
};

// IpcClient
//
// One connection per process. Exactly one thread at a time reads the connection: a caller
// waiting for its answer reads it itself when nobody else is reading (sparing the hand-off from
// another thread), otherwise the receive thread reads; it also reads whenever the connection has
// been quiet for a moment, so indications arrive with no call in progress. Whoever reads calls
// the indication handler for every indication in arrival order; the handler must not block on a
// request (its answer would be stuck behind it). Answers are matched to requests by request id:
// the id of a request still waiting is never handed out again, and an answer is stored only
// under the pending-list lock while its waiter is still registered, so a waiter that has given
// up is never written to.
class IpcClient {
 public:
  using IndicationHandler = std::function<void(const protocol::ipc::Message&)>;

  // The bound on every wait for an answer.
  static constexpr std::chrono::milliseconds kAnswerTimeout{60000};
  // How long a caller reads for its own answer before it leaves the reading to the receive
  // thread and sleeps.
  static constexpr std::chrono::milliseconds kDirectReadSlice{50};
  // How long the receive thread leaves the connection to the callers after the last call.
  static constexpr std::chrono::milliseconds kCallerLinger{20};

  // Every bounded wait of the client (answers, the callers' reading slice, the receive thread's
  // linger, the close) runs on `clock`.
  explicit IpcClient(IndicationHandler handler, platform::Clock& clock = platform::systemClock(),
                     std::chrono::milliseconds answer_timeout = kAnswerTimeout);
  IpcClient(const IpcClient&) = delete;
  IpcClient& operator=(const IpcClient&) = delete;
  ~IpcClient();

  // IPC_Init()
  //
  // Connects to 127.0.0.1:`port` and starts the receive thread. Idempotent while connected.
  // After the service ended the connection it connects anew (the old connection's reader and
  // descriptor are done with first).
  bool IPC_Init(uint16_t port);

  // IPC_WakeAllWaitIPCMsg()
  //
  // The first step of a stop: every waiting request fails at once and no new one is sent. The
  // connection stays until IPC_Final.
  void IPC_WakeAllWaitIPCMsg();

  // IPC_Final()
  //
  // Wakes every waiter (their requests fail), shuts the connection down, joins the receive
  // thread and waits for a caller that is reading to stop.
  void IPC_Final();

  // setConnectionLostHandler()
  //
  // `handler` runs once each time the service ends the connection (never for IPC_Final), on the
  // thread that read the end: it must return promptly. Set it before IPC_Init.
  void setConnectionLostHandler(std::function<void()> handler);

  // IPC_SendIPCMsgAndWaitReturn()
  //
  // Sends request `id` for `device_handle` with `params` and waits for its answer. std::nullopt
  // when the request cannot be sent, the wait times out or the client is stopped.
  std::optional<IpcResult> IPC_SendIPCMsgAndWaitReturn(uint16_t id, uint16_t device_handle,
                                                       std::span<const uint8_t> params = {});

  // IPC_SetUseDebugLog()
  //
  // Asks the service to switch its debug log on (`value` 1) or off (0) and waits for the answer.
  std::optional<IpcResult> IPC_SetUseDebugLog(uint8_t value);

  // IPC_Write()
  //
  // Writes a whole encoded message without waiting (the modem-packet write).
  bool IPC_Write(std::span<const uint8_t> bytes);

  // connected()
  //
  // Whether the connection is still open for reading.
  bool connected() const;

  // pendingCount()
  //
  // Requests waiting for their answer.
  size_t pendingCount() const;

  // sleepingCount()
  //
  // Requests whose callers wait for another thread to read their answers.
  size_t sleepingCount() const;

  // abandonAfterFork()
  //
  // In a forked child: closes the child's copy of the socket without shutting the connection
  // down (it is the parent's). The client must not be used or destroyed afterwards.
  void abandonAfterFork();

 private:
  struct Pending {
    uint16_t request = 0;  // message id of the request
    bool done = false;
    bool have_data = false;
    bool sleeping = false;  // its caller waits for another thread to read its answer
    IpcResult answer;
  };
  // Who reads the connection now.
  enum class Reader { kNone, kReceiveThread, kCaller };
  enum class ReadOutcome { kMessages, kNothing, kClosed };

  // Builds the message of a request from the request id it is given.
  using Encoder = std::function<std::optional<std::vector<uint8_t>>(uint8_t request_id)>;
  std::optional<IpcResult> sendAndWait(uint16_t id, const Encoder& encode);
  void readThread();
  void readOwnAnswer(int fd, const Pending& record, platform::SteadyTime deadline);
  ReadOutcome readOnce(int fd, int flags);
  void releaseReader();
  bool someoneSleeps() const;
  void handleMessage(std::span<const uint8_t> bytes);
  void storeAnswer(const protocol::ipc::Message& message);
  std::optional<uint8_t> allocateRequestId();

  IndicationHandler handler_;
  std::function<void()> lost_handler_;
  platform::Clock& clock_;
  const std::chrono::milliseconds answer_timeout_;

  // Held by a writer for a whole message, and by whoever closes the socket: a message never
  // interleaves with another one, and no descriptor is used after it was closed. Taken before
  // mutex_.
  std::mutex send_mutex_;
  mutable std::mutex mutex_;  // guards everything below but the read state
  std::condition_variable answered_;
  // The receive thread waits here while a caller reads or the callers are busy.
  std::condition_variable reader_cv_;
  std::map<uint8_t, Pending*> pending_;
  uint8_t next_request_id_ = 1;
  bool on_ = false;
  bool reading_ = false;
  int socket_ = -1;
  Reader reader_ = Reader::kNone;
  // When the last call started or ended, on `clock_`.
  platform::SteadyTime last_call_{};
  std::thread reader_thread_;

  // The read state: used only by the thread that holds the reading (reader_ != kNone).
  protocol::ipc::StreamSplitter splitter_{protocol::ipc::Direction::kToClient};
  std::vector<uint8_t> buffer_;
};

}  // namespace wmx::sdk
