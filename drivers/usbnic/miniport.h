#pragma once

// The network-adapter face of the modem: an 802.3 miniport whose frames travel as modem
// messages 0x0202 (to the modem) and 0x8203 (from the modem) over the USB transport. The
// handlers keep the names the host knows them by (`WiMax_Initialize`, `WiMax_SendPackets`, ...);
// the host (`drivers::MiniportHost`) does what the network stack would: one OID request at a
// time, send completions, receive indications and their returns.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "drivers/platform/miniport_host.h"
#include "drivers/platform/pool.h"
#include "drivers/platform/spin_lock.h"
#include "drivers/usbnic/driver_env.h"
#include "drivers/usbnic/usb_lower.h"
#include "platform/sync/event.h"

namespace wmx::usbnic {

// Medium types the host may offer.
inline constexpr uint32_t kNdisMedium802_3 = 0;

// Adapter sizes.
inline constexpr size_t kRcvPacketCount = 512;
inline constexpr uint32_t kRcvBufferSize = 1600;
inline constexpr uint32_t kMaxSendPacketLength = 1600;
inline constexpr size_t kStackFragments = 128;

// Init states.
inline constexpr uint32_t kInitAllocated = 0;
inline constexpr uint32_t kInitLowerAllocated = 1;
inline constexpr uint32_t kInitSendReady = 2;
inline constexpr uint32_t kInitRunning = 4;
inline constexpr uint32_t kInitComplete = 5;

// Media states.
inline constexpr uint32_t kMediaConnected = 0;
inline constexpr uint32_t kMediaDisconnected = 1;

// Event-log codes of the driver's message table.
inline constexpr uint32_t kEventInitializeCalled = 0x40000001;
inline constexpr uint32_t kEventHaltCalled = 0x40000002;
inline constexpr uint32_t kEventReceiveBufferTooBig = 0xC0000009;

// Status indications raised by the adapter itself.
inline constexpr NtStatus NDIS_STATUS_WIMAX_RADIO_STATE_CHANGE_INDICATION = 0x4005000B;

// Message types of the data path.
inline constexpr uint16_t CMD_EVT_DATA_PACKET_TX = 0x0202;
inline constexpr uint16_t CMD_EVT_DATA_PACKET_RX = 0x8203;
inline constexpr uint16_t CMD_EVT_EAP_PACKET_RX = 0x8201;
inline constexpr uint16_t CMD_EVT_GET_INFORMATION = 0x0002;
inline constexpr uint16_t CMD_EVT_RADIO_OFF = 0x0004;

struct Adapter;

// AdapterParts
//
// The WiMAX side of an adapter: the WiMAX OIDs and pending requests, the control-message queue
// for the service and its worker thread, the modem's own events. The miniport frame calls these
// at the points of its lifecycle; the defaults do nothing and refuse every WiMAX OID.
class AdapterParts {
 public:
  virtual ~AdapterParts() = default;

  // start()
  //
  // Prepares the WiMAX state, the event queue and the worker thread (initialization step 8).
  virtual NtStatus start(Adapter&) { return drivers::STATUS_SUCCESS; }

  // downloadFirmware()
  //
  // Loads the firmware into a modem found in its boot loader.
  virtual void downloadFirmware(Adapter&) {}

  // stop()
  //
  // Ends the worker thread, empties the subscription list and cancels the pending-request
  // timer (halt of a running adapter).
  virtual void stop(Adapter&) {}

  // RcvHCIPacket()
  //
  // Every received message that is not a data frame (size = 4 + length).
  virtual void RcvHCIPacket(Adapter&, std::span<const uint8_t> /*message*/) {}

  // failPendingOids()
  //
  // Completes every pending WiMAX request with NDIS_STATUS_FAILURE.
  virtual void failPendingOids(Adapter&) {}

  // emptyHciQueue()
  //
  // Drops the messages queued for the service.
  virtual void emptyHciQueue(Adapter&) {}

  // query() / set()
  //
  // The WiMAX and vendor OIDs (0x1101xxxx, 0x1102xxxx).
  virtual NtStatus query(Adapter&, uint32_t /*oid*/, std::span<uint8_t> /*buffer*/,
                         uint32_t* /*bytes_written*/, uint32_t* /*bytes_needed*/) {
    return drivers::NDIS_STATUS_NOT_SUPPORTED;
  }
  virtual NtStatus set(Adapter&, uint32_t /*oid*/, std::span<const uint8_t> /*buffer*/,
                       uint32_t* /*bytes_read*/, uint32_t* /*bytes_needed*/) {
    return drivers::NDIS_STATUS_NOT_SUPPORTED;
  }
};

// Adapter
//
// The adapter record, one per bound modem.
struct Adapter : public LowerUpcalls {
  Adapter(drivers::MiniportHost& host, DriverEnv& env, platform::UsbDevice& device,
          AdapterParts& parts);
  ~Adapter() override;

  // LowerUpcalls
  NtStatus ProcessFrameUp(uint32_t size, std::span<const uint8_t> message) override;
  void RcvHCIPacket(std::span<const uint8_t> message, uint32_t size) override;
  void PacketCompleteFromLower(drivers::Packet* packet, NtStatus status, uint32_t length) override;
  void SetLowerNotReady() override;

  // freeRcvPackets()
  //
  // How many receive packets are on the free list now.
  size_t freeRcvPackets();

  // setMacAddress()
  //
  // Records the modem's MAC address and sets the firmware-init event.
  void setMacAddress(std::span<const uint8_t, 6> mac);

  drivers::MiniportHost& host;
  DriverEnv& env;
  platform::UsbDevice& device;
  AdapterParts& parts;

  std::unique_ptr<USB_LOCAL> transport;
  std::atomic<bool> lower_ready{false};
  std::atomic<bool> power_management{false};

  // Receive pool: packets, their 1600-byte buffers, and the free list through the packets'
  // miniport link.
  std::unique_ptr<drivers::PacketPool> rcv_packet_pool;
  std::unique_ptr<drivers::BufferPool> rcv_buffer_pool;
  drivers::Packet* free_head = nullptr;
  drivers::Packet* free_tail = nullptr;
  size_t free_count = 0;
  drivers::SpinLock rcv_pool_lock;

  std::atomic<uint32_t> packet_filter{0};
  std::atomic<uint32_t> media_state{kMediaDisconnected};
  std::mutex media_lock;
  std::array<uint8_t, 6> mac_address{};
  std::mutex mac_lock;

  std::atomic<uint32_t> frames_sent{0};
  std::atomic<uint32_t> frames_received{0};
  std::atomic<uint32_t> send_errors{0};
  std::atomic<uint32_t> receive_errors{0};
  std::atomic<uint32_t> receive_no_buffer{0};
  std::atomic<uint64_t> total_bytes_sent{0};
  std::atomic<uint64_t> total_frames_sent{0};
  std::atomic<uint64_t> total_bytes_received{0};
  std::atomic<uint64_t> total_frames_received{0};

  std::atomic<uint32_t> init_state{kInitAllocated};
  // Set when WiMax_Initialize returns the adapter to the host: no frame is indicated before the
  // host holds the adapter it would have to return the packet to.
  std::atomic<bool> initialized{false};
  std::atomic<uint32_t> radio_state{0};
  platform::Event firmware_init;

  // Receive references: 1 for the adapter plus one per indicated packet. Closed when halt
  // drops the first, after which no frame is indicated any more.
  std::mutex rcv_ref_lock;
  std::condition_variable rcv_ref_cv;
  uint32_t rcv_ref_count = 1;
  bool rcv_ref_closed = false;

  uint32_t magic_code = 0;
};

// ProcessIndLinkStatus()
//
// Media connect (0) or disconnect (1) with its reason; indicated in every init state.
void ProcessIndLinkStatus(Adapter* adapter, uint32_t status, uint32_t reason);

// IndicateStatus()
//
// A status indication of the WiMAX side: passed to the host only once initialization is
// complete, dropped before.
void IndicateStatus(Adapter* adapter, NtStatus status, std::span<const uint8_t> buffer);

// WiMax_Initialize()
//
// Builds and starts an adapter over `device`. `media` are the media the host offers; the index
// of 802.3 among them goes to `selected_medium`. On success `adapter` holds the running adapter.
NtStatus WiMax_Initialize(std::span<const uint32_t> media, uint32_t* selected_medium,
                          drivers::MiniportHost& host, DriverEnv& env, platform::UsbDevice& device,
                          AdapterParts& parts, std::unique_ptr<Adapter>* adapter);

// WiMax_Halt()
//
// Undoes the adapter from its init state downward, waiting for every lent receive packet, the
// worker and the transport before anything is freed.
void WiMax_Halt(std::unique_ptr<Adapter> adapter);

// WiMax_Reset()
//
// Asks for nothing but the addressing reset.
NtStatus WiMax_Reset(Adapter* adapter, bool* addressing_reset);

// WiMax_SendPackets()
//
// Sends each packet in order; every packet is completed through the host's `sendComplete`,
// refused ones at once.
void WiMax_SendPackets(Adapter* adapter, std::span<drivers::Packet* const> packets);

// WiMax_ReturnPacket()
//
// The host gives back a packet it was lent by a receive indication.
void WiMax_ReturnPacket(Adapter* adapter, drivers::Packet* packet);

// WiMax_QueryInformation() / WiMax_SetInformation()
//
// One OID request.
NtStatus WiMax_QueryInformation(Adapter* adapter, uint32_t oid, std::span<uint8_t> buffer,
                                uint32_t* bytes_written, uint32_t* bytes_needed);
NtStatus WiMax_SetInformation(Adapter* adapter, uint32_t oid, std::span<const uint8_t> buffer,
                              uint32_t* bytes_read, uint32_t* bytes_needed);

// CancelSendPackets() / WiMax_Shutdown()
//
// Logged only: nothing is cancelled, nothing shut down.
void CancelSendPackets(Adapter* adapter, uintptr_t cancel_id);
void WiMax_Shutdown(Adapter* adapter);

// WiMax_PnpEventNotify()
//
// Surprise removal (2) and power-profile changes (5).
void WiMax_PnpEventNotify(Adapter* adapter, uint32_t event, std::span<const uint8_t> information);

// WaitForSendRoom()
//
// Blocks until the transport can take another frame (or `timeout` passes, or the adapter can
// send nothing any more); the host's frame source waits here so it never outruns the device.
bool WaitForSendRoom(Adapter* adapter, std::chrono::milliseconds timeout);

// InitRcv() / FinalRcv()
//
// Make and free the 512 receive packets.
NtStatus InitRcv(Adapter* adapter);
void FinalRcv(Adapter* adapter);

}  // namespace wmx::usbnic
