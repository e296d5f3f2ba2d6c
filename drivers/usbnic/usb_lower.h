#pragma once

// The USB transport of the network adapter: binds to the modem's USB function, keeps bulk-IN
// reads outstanding, moves command messages and data frames onto the bulk-OUT pipe, retries
// and resets pipes after errors, and tells the adapter when the device is gone.
//
// Every transfer carries exactly one message: the 4-byte message head (type, length, both
// big-endian) and its value. Commands always overtake queued data frames; at most three reads
// and three writes are on the bus at any time.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "drivers/platform/packet.h"
#include "drivers/platform/spin_lock.h"
#include "drivers/platform/status.h"
#include "drivers/usbnic/driver_env.h"
#include "platform/usb/usb_device.h"

namespace wmx::usbnic {

using drivers::NtStatus;

// Sizes and limits of the transport.
inline constexpr uint32_t kMaxTransferSize = 4096;
inline constexpr uint32_t kMessageHeadSize = 4;
inline constexpr int kMaxReadsInFlight = 3;
inline constexpr int kMaxWritesInFlight = 3;
// Consecutive transaction errors after which a read gives up (each one resets the pipe).
inline constexpr uint32_t kReadXactRetryLimit = 30;
// Consecutive errors after which a write, or a read failing otherwise, gives up.
inline constexpr uint32_t kRetryLimit = 5;
// Data frames that may wait for the bulk-OUT pipe; beyond it the sender is refused and should
// wait for room (`WaitForTxRoom`).
inline constexpr size_t kMaxQueuedDataFrames = 64;
// A sender waiting for room is woken once the list is down to this many, so that it comes
// back to a list it can fill with many frames rather than once for every frame sent.
inline constexpr size_t kTxRoomLowWater = kMaxQueuedDataFrames / 2;
// Device power states.
inline constexpr uint32_t kPowerD0 = 1;
inline constexpr uint32_t kPowerD3 = 4;
// The configuration descriptor bytes the transport looks at.
inline constexpr size_t kConfigDescriptorBufferSize = 521;
// The padding byte appended to a host-to-modem transfer that would end on a packet boundary.
inline constexpr uint8_t kTxPadByte = 0x00;

// LowerUpcalls
//
// The four entries of the adapter the transport calls. They run on the bus's completion thread,
// a work-item thread or the caller's, never under a transport lock.
class LowerUpcalls {
 public:
  virtual ~LowerUpcalls() = default;

  // ProcessFrameUp()
  //
  // A received category-2 message of `size` (= 4 + length) bytes.
  virtual NtStatus ProcessFrameUp(uint32_t size, std::span<const uint8_t> message) = 0;

  // RcvHCIPacket()
  //
  // Any other received message (size = 4 + length).
  virtual void RcvHCIPacket(std::span<const uint8_t> message, uint32_t size) = 0;

  // PacketCompleteFromLower()
  //
  // The end of one data frame given to `SendPacket`, successful or not.
  virtual void PacketCompleteFromLower(drivers::Packet* packet, NtStatus status,
                                       uint32_t length) = 0;

  // SetLowerNotReady()
  //
  // The transport has given up on the device.
  virtual void SetLowerNotReady() = 0;
};

struct USB_LOCAL;

// IoContext
//
// One transfer, queued or issued. Shared between the lists, the issued list and the pending
// completion, so a cancel that races a completion never touches freed memory.
struct IoContext {
  USB_LOCAL* local = nullptr;
  int kind = 0;  // kIoRead or kIoWrite
  std::vector<uint8_t> buffer;
  uint32_t length = 0;
  drivers::Packet* packet = nullptr;

  // Cancellation state, under `mutex`.
  std::mutex mutex;
  platform::UsbTransferId id = 0;
  bool submitted = false;
  bool cancel_requested = false;
  bool completed = false;
};
inline constexpr int kIoRead = 0;
inline constexpr int kIoWrite = 1;
using IoContextRef = std::shared_ptr<IoContext>;

// The pipe a reset work item is for.
enum class PipeKind { kRead, kWrite };

// USB_LOCAL
//
// The transport record, one per adapter.
struct USB_LOCAL {
  USB_LOCAL(LowerUpcalls& adapter, platform::UsbDevice& device, DriverEnv& env)
      : adapter(adapter), next_device(device), env(env) {}

  LowerUpcalls& adapter;
  platform::UsbDevice& next_device;
  DriverEnv& env;

  std::atomic<uint32_t> device_power_state{kPowerD0};
  uint8_t write_pipe = 0;
  uint8_t read_pipe = 0;
  uint32_t max_packet_size = 0;
  std::array<uint8_t, platform::kUsbDeviceDescriptorSize> device_descriptor{};
  bool download_mode = false;
  std::atomic<bool> usb_ready{false};
  bool started = false;
  bool stopped = false;

  // Issued transfers. `issued_count` also covers completion routines still running, so the
  // idle wait ends only when none can touch the record any more.
  drivers::SpinLock issued_lock;
  std::list<IoContextRef> issued_list;
  uint32_t issued_count = 0;
  std::condition_variable_any idle_cv;

  std::atomic<uint32_t> write_retry_count{0};
  std::atomic<int> writes_in_flight{0};
  drivers::SpinLock write_lock;
  std::deque<IoContextRef> data_list;
  std::deque<IoContextRef> command_list;
  std::condition_variable_any tx_room_cv;
  int tx_room_waiters = 0;

  std::atomic<uint32_t> read_retry_count{0};
  std::atomic<int> reads_in_flight{0};

  // Work references: 1 held by the transport, +1 per queued pipe-reset work item. Closed when
  // stop drops the first one, after which no work item is queued any more.
  std::mutex work_lock;
  std::condition_variable work_cv;
  uint32_t work_references = 1;
  bool work_closed = false;

  // USB event trace: a ring of {time, code, value, value}; a debugging aid nobody reads.
  drivers::SpinLock trace_lock;
  std::array<std::array<uint32_t, 4>, 64> trace_ring{};
  uint32_t trace_index = 0;
};

// AllocLowerLocal()
//
// A new transport for `device`, reporting to `adapter`; nullptr when the record cannot be made
// (fault "usb_local").
std::unique_ptr<USB_LOCAL> AllocLowerLocal(LowerUpcalls& adapter, platform::UsbDevice& device,
                                           DriverEnv& env);

// InitLower()
//
// Reads the descriptors, selects the configuration, finds the bulk pipes by type and direction
// and sets USB ready; starts the reads unless the device is a boot loader.
NtStatus InitLower(USB_LOCAL* local);

// IsDownloadMode()
//
// True when the bound device is the modem's boot loader.
bool IsDownloadMode(USB_LOCAL* local);

// SendCmd()
//
// Queues one complete command message (head and value) ahead of every queued data frame.
NtStatus SendCmd(USB_LOCAL* local, std::span<const uint8_t> message);

// SendPacket()
//
// Gathers `fragments` (`total_length` bytes together, head included) into one transfer and
// queues it for `packet`, which is completed through `PacketCompleteFromLower` in every case.
NtStatus SendPacket(USB_LOCAL* local, std::span<const std::span<const uint8_t>> fragments,
                    uint32_t total_length, drivers::Packet* packet);

// WaitForTxRoom()
//
// True at once when the data list has room for another frame. Otherwise blocks until the list
// is down to kTxRoomLowWater frames, the transport is no longer ready, or `timeout` passes, and
// tells whether there is room then. The frame source waits here instead of reading more than
// the device can take.
bool WaitForTxRoom(USB_LOCAL* local, std::chrono::milliseconds timeout);

// IssueReadIrp()
//
// Issues bulk-IN reads until three are in flight.
NtStatus IssueReadIrp(USB_LOCAL* local);

// IssueWriteIrp()
//
// The write pump: issues queued writes, commands first, until three are in flight.
NtStatus IssueWriteIrp(USB_LOCAL* local);

// SendToLower_Sync()
//
// One synchronous bulk-OUT write bounded by one second (no padding byte added).
NtStatus SendToLower_Sync(USB_LOCAL* local, std::span<const uint8_t> data);

// EndpointReset()
//
// Resets a pipe and clears its stall; a device found gone makes the transport give up.
NtStatus EndpointReset(USB_LOCAL* local, PipeKind pipe);

// FlushTxLists()
//
// Drops every queued write, completing each queued data frame with
// STATUS_DEVICE_NOT_CONNECTED (outside the write lock).
void FlushTxLists(USB_LOCAL* local);

// CancelIssuedIrp2()
//
// Requests cancellation of every issued transfer.
void CancelIssuedIrp2(USB_LOCAL* local);

// SetLowerPowerState()
//
// Power-down (D3: stop and cancel everything) and power-up (D0: wait a second for the bus,
// then restart the reads).
void SetLowerPowerState(USB_LOCAL* local, uint32_t state);

// StopLower() / ShutDownLower()
//
// Stops the transport and returns only when no transfer is issued, no completion routine runs
// and no work item is left.
void StopLower(USB_LOCAL* local);
void ShutDownLower(USB_LOCAL* local);

// FreeLowerLocal()
//
// Frees the record, stopping the transport first if it was started and not stopped.
void FreeLowerLocal(std::unique_ptr<USB_LOCAL> local);

// CheckCategoryVaildation()
//
// True when the type's most significant byte is 0x00-0x03 or 0x80-0x83.
bool CheckCategoryVaildation(uint16_t type);

// ProcessRcvBuf()
//
// Checks one received transfer and routes its message up.
void ProcessRcvBuf(USB_LOCAL* local, std::span<const uint8_t> transfer);

// txTransferSize()
//
// The bulk-OUT transfer size of a `message_size`-byte message on an endpoint of
// `max_packet_size`: one byte more when it would end on a packet boundary.
uint32_t txTransferSize(uint32_t message_size, uint32_t max_packet_size);

}  // namespace wmx::usbnic
