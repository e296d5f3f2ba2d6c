#include "drivers/usbnic/miniport.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace wmx::usbnic {

using namespace wmx::drivers;

Adapter::Adapter(MiniportHost& host, DriverEnv& env, platform::UsbDevice& device,
                 AdapterParts& parts)
    : host(host),
      env(env),
      device(device),
      parts(parts),
      firmware_init(platform::Event::Reset::kManual, false, env.clock) {}

Adapter::~Adapter() = default;

size_t Adapter::freeRcvPackets() {
  std::lock_guard guard(rcv_pool_lock);
  return free_count;
}

void Adapter::setMacAddress(std::span<const uint8_t, 6> mac) {
  {
    std::lock_guard guard(mac_lock);
    std::copy(mac.begin(), mac.end(), mac_address.begin());
  }
  firmware_init.set();
}

// ---------------------------------------------------------------------------------------------
// Receive path

namespace {

bool acquireRcvReference(Adapter* adapter) {
  std::lock_guard guard(adapter->rcv_ref_lock);
  if (adapter->rcv_ref_closed) return false;
  ++adapter->rcv_ref_count;
  return true;
}

void releaseRcvReference(Adapter* adapter) {
  std::lock_guard guard(adapter->rcv_ref_lock);
  if (--adapter->rcv_ref_count == 0) adapter->rcv_ref_cv.notify_all();
}

Packet* takeFreePacket(Adapter* adapter) {
  std::lock_guard guard(adapter->rcv_pool_lock);
  Packet* packet = adapter->free_head;
  if (packet == nullptr) return nullptr;
  adapter->free_head = packet->miniport_link;
  if (adapter->free_head == nullptr) adapter->free_tail = nullptr;
  packet->miniport_link = nullptr;
  --adapter->free_count;
  return packet;
}

void putFreePacket(Adapter* adapter, Packet* packet) {
  packet->buffers[0] = std::span<uint8_t>(packet->buffers[0].data(), kRcvBufferSize);
  packet->total_length = kRcvBufferSize;
  packet->oob = PacketOob{};
  packet->miniport_link = nullptr;
  std::lock_guard guard(adapter->rcv_pool_lock);
  if (adapter->free_tail == nullptr) {
    adapter->free_head = packet;
  } else {
    adapter->free_tail->miniport_link = packet;
  }
  adapter->free_tail = packet;
  ++adapter->free_count;
}

}  // namespace

NtStatus Adapter::ProcessFrameUp(uint32_t size, std::span<const uint8_t> message) {
  DriverLog& log = env.log;
  if (size > message.size() || size < kMessageHeadSize) return STATUS_UNSUCCESSFUL;
  uint16_t type = static_cast<uint16_t>((message[0] << 8) | message[1]);
  {
    std::lock_guard guard(rcv_pool_lock);
    if (free_head == nullptr) {
      log.print(1, " No available RcvPacket");
      ++receive_no_buffer;
      return STATUS_INSUFFICIENT_RESOURCES;
    }
  }
  if (size > kRcvBufferSize && type != CMD_EVT_EAP_PACKET_RX) {
    log.print(1, " Recv Buffer too big\n");
    host.writeErrorLog(kEventReceiveBufferTooBig, "Receive buffer is too big.");
    ++receive_no_buffer;
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  if (type != CMD_EVT_DATA_PACKET_RX) {
    log.print(1, " ProcessFrameUp: Invalid CmdEvt[%04x]", type);
    ++receive_errors;
    return STATUS_UNSUCCESSFUL;
  }
  // Before initialization has handed the adapter over, or once halt has begun, nothing is
  // lent to the host.
  if (!initialized || !acquireRcvReference(this)) {
    ++receive_no_buffer;
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  Packet* packet = takeFreePacket(this);
  if (packet == nullptr) {
    releaseRcvReference(this);
    log.print(1, " No available RcvPacket");
    ++receive_no_buffer;
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  uint32_t frame_length = size - kMessageHeadSize;
  std::memcpy(packet->buffers[0].data(), message.data() + kMessageHeadSize, frame_length);
  packet->buffers[0] = packet->buffers[0].first(frame_length);
  packet->buffer_count = 1;
  packet->total_length = frame_length;
  packet->oob.status = NDIS_STATUS_SUCCESS;
  packet->oob.header_size = 14;
  packet->oob.receive_time = env.clock.now();
  ++total_frames_received;
  total_bytes_received += static_cast<uint32_t>((message[2] << 8) | message[3]);
  ++frames_received;
  host.indicateReceive(*packet);
  return STATUS_SUCCESS;
}

void Adapter::RcvHCIPacket(std::span<const uint8_t> message, uint32_t size) {
  parts.RcvHCIPacket(*this, message.first(std::min<size_t>(size, message.size())));
}

void WiMax_ReturnPacket(Adapter* adapter, Packet* packet) {
  putFreePacket(adapter, packet);
  releaseRcvReference(adapter);
}

NtStatus InitRcv(Adapter* adapter) {
  DriverLog& log = adapter->env.log;
  FaultInjector& faults = adapter->env.faults;
  if (faults.shouldFail("rx_packet_pool")) {
    log.print(1, " Fail to NdisAllocatePacketPool.. Status=%08X", NDIS_STATUS_RESOURCES);
    return NDIS_STATUS_RESOURCES;
  }
  adapter->rcv_packet_pool = std::make_unique<PacketPool>(faults, "rx_pool", kRcvPacketCount);
  if (faults.shouldFail("rx_buffer_pool")) {
    log.print(1, " Fail to NdisAllocateBufferPool.. Status=%08X", NDIS_STATUS_RESOURCES);
    return NDIS_STATUS_RESOURCES;
  }
  adapter->rcv_buffer_pool =
      std::make_unique<BufferPool>(faults, "rx_data", kRcvBufferSize, kRcvPacketCount);
  for (size_t i = 0; i < kRcvPacketCount; ++i) {
    Packet* packet = adapter->rcv_packet_pool->allocate();
    if (packet == nullptr) {
      log.print(1, " Fail to NdisAllocatePacket[%d].. Status=%08X", static_cast<int>(i),
                NDIS_STATUS_RESOURCES);
      return NDIS_STATUS_RESOURCES;
    }
    std::span<uint8_t> data = adapter->rcv_buffer_pool->allocate();
    if (data.empty()) {
      log.print(1, " Fail to Alloc for Buffer of Packet[%d].. Status=%08X", static_cast<int>(i),
                NDIS_STATUS_RESOURCES);
      adapter->rcv_packet_pool->free(packet);
      return NDIS_STATUS_RESOURCES;
    }
    if (faults.shouldFail("rx_buffer")) {
      log.print(1, " Fail to NdisAllocateBuffer of Packet[%d].. Status=%08X", static_cast<int>(i),
                NDIS_STATUS_RESOURCES);
      adapter->rcv_buffer_pool->free(data);
      adapter->rcv_packet_pool->free(packet);
      return NDIS_STATUS_RESOURCES;
    }
    packet->buffers.assign(1, data);
    putFreePacket(adapter, packet);
  }
  return NDIS_STATUS_SUCCESS;
}

void FinalRcv(Adapter* adapter) {
  DriverLog& log = adapter->env.log;
  while (Packet* packet = takeFreePacket(adapter)) {
    if (packet->buffers.size() != 1 || packet->buffers[0].size() != kRcvBufferSize) {
      log.print(1, "FinalRcv: invalid len[%d]",
                packet->buffers.empty() ? 0 : static_cast<int>(packet->buffers[0].size()));
    }
    if (!packet->buffers.empty()) adapter->rcv_buffer_pool->free(packet->buffers[0]);
    packet->buffers.clear();
    adapter->rcv_packet_pool->free(packet);
  }
  if (adapter->rcv_buffer_pool) log.print(2, " NdisFreeBufferPool for RcvNdisBufferPool..");
  if (adapter->rcv_packet_pool) log.print(2, " NdisFreePacketPool for RcvNdisPacketPool..");
}

// ---------------------------------------------------------------------------------------------
// Send path

void WiMax_SendPackets(Adapter* adapter, std::span<Packet* const> packets) {
  DriverLog& log = adapter->env.log;
  for (Packet* packet : packets) {
    auto fail = [&] { adapter->host.sendComplete(*packet, NDIS_STATUS_FAILURE); };
    if (!adapter->lower_ready) {
      log.print(1, " lower is not ready in SendPacket");
      fail();
      continue;
    }
    uint32_t total_length = packet->total_length;
    if (total_length > kMaxSendPacketLength) {
      log.print(1, " Error!!! totalLen=%d", total_length);
      fail();
      continue;
    }
    // A packet whose chain disagrees with its own counts is not trusted with either.
    size_t count = packet->buffers.size() + 1;
    uint64_t sum = 0;
    for (auto buffer : packet->buffers) sum += buffer.size();
    if (count != packet->buffer_count + 1) {
      log.print(1, "SendPacket: cnt[%d] bufCnt+1[%d]", static_cast<int>(count),
                packet->buffer_count + 1);
      fail();
      continue;
    }
    if (sum != total_length) {
      log.print(1, "SendPacket: tempSum[%d] totalLen[%d]", static_cast<int>(sum), total_length);
      fail();
      continue;
    }
    if (adapter->media_state == kMediaDisconnected) {
      log.print(1, " Block SendPackets for SDU.. Link state is disconnected.");
      fail();
      continue;
    }
    std::array<uint8_t, 4> header = {static_cast<uint8_t>(CMD_EVT_DATA_PACKET_TX >> 8),
                                     static_cast<uint8_t>(CMD_EVT_DATA_PACKET_TX & 0xFF),
                                     static_cast<uint8_t>(total_length >> 8),
                                     static_cast<uint8_t>(total_length & 0xFF)};
    std::array<std::span<const uint8_t>, kStackFragments + 1> stack_fragments;
    std::vector<std::span<const uint8_t>> heap_fragments;
    std::span<std::span<const uint8_t>> fragments;
    if (count <= stack_fragments.size()) {
      fragments = std::span(stack_fragments).first(count);
    } else {
      heap_fragments.resize(count);
      fragments = heap_fragments;
    }
    fragments[0] = header;
    for (size_t i = 0; i < packet->buffers.size(); ++i) fragments[i + 1] = packet->buffers[i];
    // The fragments point into `header` on this frame: SendPacket copies them before returning.
    SendPacket(adapter->transport.get(), fragments, total_length + kMessageHeadSize, packet);
  }
}

void Adapter::PacketCompleteFromLower(Packet* packet, NtStatus status, uint32_t length) {
  if (status != STATUS_SUCCESS) {
    ++send_errors;
    env.log.print(1, "PacketCompleteFromLower - %d, %p CmplFailed", static_cast<int>(status),
                  static_cast<void*>(packet));
    host.sendComplete(*packet, NDIS_STATUS_FAILURE);
    return;
  }
  ++frames_sent;
  ++total_frames_sent;
  total_bytes_sent += length;
  host.sendComplete(*packet, NDIS_STATUS_SUCCESS);
}

bool WaitForSendRoom(Adapter* adapter, std::chrono::milliseconds timeout) {
  if (!adapter->lower_ready || !adapter->transport) return false;
  return WaitForTxRoom(adapter->transport.get(), timeout);
}

// ---------------------------------------------------------------------------------------------
// Link state, loss of the device, PnP

void ProcessIndLinkStatus(Adapter* adapter, uint32_t status, uint32_t reason) {
  adapter->env.log.print(2, "+ProcessIndLinkStatus: Status=%d, Reason=%d", status, reason);
  std::lock_guard guard(adapter->media_lock);
  if (status == kMediaDisconnected && adapter->media_state != kMediaDisconnected) {
    adapter->media_state = kMediaDisconnected;
    adapter->host.indicateStatus(NDIS_STATUS_MEDIA_DISCONNECT, {});
    adapter->host.indicateStatusComplete();
  } else if (status == kMediaConnected && adapter->media_state != kMediaConnected) {
    adapter->media_state = kMediaConnected;
    adapter->host.indicateStatus(NDIS_STATUS_MEDIA_CONNECT, {});
  }
}

void IndicateStatus(Adapter* adapter, NtStatus status, std::span<const uint8_t> buffer) {
  if (adapter->init_state != kInitComplete) return;
  adapter->host.indicateStatus(status, buffer);
  adapter->host.indicateStatusComplete();
}

void Adapter::SetLowerNotReady() {
  env.log.print(2, "+SetLowerNotReady");
  if (power_management) {
    env.log.print(1, " LowerNotReady may be from PowerManagement");
    return;
  }
  lower_ready = false;
  if (init_state == kInitLowerAllocated) {
    env.log.print(1, "Download Mode Error !!!!!!!!");
    return;
  }
  ProcessIndLinkStatus(this, kMediaDisconnected, 0);
  parts.failPendingOids(*this);
}

void WiMax_PnpEventNotify(Adapter* adapter, uint32_t event, std::span<const uint8_t> information) {
  DriverLog& log = adapter->env.log;
  if (event == 2) {
    log.print(1, " NdisDevicePnPEventSurpriseRemoved");
    adapter->SetLowerNotReady();
  } else if (event == 5) {
    log.print(1, " NdisDevicePnPEventPowerProfileChanged");
    uint32_t profile = 0xFFFFFFFF;
    if (information.size() >= 4) std::memcpy(&profile, information.data(), 4);
    if (profile == 0) {
      log.print(1, "     NdisPowerProfileBattery");
    } else if (profile == 1) {
      log.print(1, "     NdisPowerProfileAcOnLine");
    } else {
      log.print(1, "     Invalid Profile!!!");
    }
  } else {
    log.print(1, " Invalid PnPEvent");
  }
}

NtStatus WiMax_Reset(Adapter*, bool* addressing_reset) {
  *addressing_reset = true;
  return NDIS_STATUS_SUCCESS;
}

void CancelSendPackets(Adapter* adapter, uintptr_t cancel_id) {
  adapter->env.log.print(2, "+CancelSendPackets: id=%08x", static_cast<uint32_t>(cancel_id));
  adapter->env.log.print(2, "-CancelSendPackets");
}

void WiMax_Shutdown(Adapter* adapter) {
  adapter->env.log.print(2, "+WiMax_Shutdown");
  adapter->env.log.print(2, "-WiMax_Shutdown");
}

// ---------------------------------------------------------------------------------------------
// Initialize and halt

namespace {

NtStatus FirmwareInit(Adapter* adapter) {
  // Cmd_GetDeviceMacAddress: GET_INFORMATION for the single item 0x00 (MAC address).
  const uint8_t request[] = {CMD_EVT_GET_INFORMATION >> 8, CMD_EVT_GET_INFORMATION & 0xFF, 0x00,
                             0x01, 0x00};
  SendCmd(adapter->transport.get(), request);
  if (!adapter->firmware_init.wait(std::chrono::milliseconds(10000))) return STATUS_UNSUCCESSFUL;
  return STATUS_SUCCESS;
}

}  // namespace

NtStatus WiMax_Initialize(std::span<const uint32_t> media, uint32_t* selected_medium,
                          MiniportHost& host, DriverEnv& env, platform::UsbDevice& device,
                          AdapterParts& parts, std::unique_ptr<Adapter>* out) {
  DriverLog& log = env.log;
  log.print(2, "+WiMax_Initialize");
  auto medium = std::find(media.begin(), media.end(), kNdisMedium802_3);
  if (medium == media.end()) {
    log.print(1, "Can't find NdisMedium802_3!!");
    return NDIS_STATUS_UNSUPPORTED_MEDIA;
  }
  *selected_medium = static_cast<uint32_t>(medium - media.begin());

  if (!env.allocator.mayAllocate("adapter")) {
    log.print(1, " Fail to allocate the adapter.. Status=%08X", NDIS_STATUS_RESOURCES);
    return NDIS_STATUS_RESOURCES;
  }
  auto adapter = std::make_unique<Adapter>(host, env, device, parts);
  host.writeErrorLog(kEventInitializeCalled, "WiMax_Initialize() called");

  adapter->transport = AllocLowerLocal(*adapter, device, env);
  if (!adapter->transport) {
    log.print(1, "Fail to AllocLowerLocal()\n");
    WiMax_Halt(std::move(adapter));
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  log.print(2, "USBLOCAL Pointer = %p\n", static_cast<void*>(adapter->transport.get()));
  adapter->init_state = kInitLowerAllocated;

  if (!isSuccess(InitLower(adapter->transport.get()))) {
    log.print(1, "Fail to InitLower()\n");
    WiMax_Halt(std::move(adapter));
    return STATUS_UNSUCCESSFUL;
  }
  adapter->lower_ready = true;

  if (IsDownloadMode(adapter->transport.get())) {
    // The boot loader is served by the firmware download; the adapter always fails so the
    // modem comes back in its network personality.
    parts.downloadFirmware(*adapter);
    WiMax_Halt(std::move(adapter));
    return STATUS_UNSUCCESSFUL;
  }
  adapter->init_state = kInitSendReady;

  NtStatus status = InitRcv(adapter.get());
  if (!isSuccess(status)) {
    log.print(1, "Fail to InitRcv()\n");
    WiMax_Halt(std::move(adapter));
    return status;
  }
  adapter->init_state = kInitRunning;

  status = parts.start(*adapter);
  if (!isSuccess(status)) {
    WiMax_Halt(std::move(adapter));
    return status;
  }

  if (!isSuccess(FirmwareInit(adapter.get()))) {
    log.print(1, "Fail to FirmwareInit01()\n");
    WiMax_Halt(std::move(adapter));
    return STATUS_UNSUCCESSFUL;
  }

  auto descriptor = platform::parseDeviceDescriptor(adapter->transport->device_descriptor);
  adapter->magic_code =
      (static_cast<uint32_t>(descriptor ? descriptor->vendor_id : 0) << 16) | 0x720F;
  log.print(2, "-MagicCode = %x\n", adapter->magic_code);
  log.print(2, "-WiMax_Initialize\n");
  adapter->initialized = true;
  *out = std::move(adapter);
  return NDIS_STATUS_SUCCESS;
}

void WiMax_Halt(std::unique_ptr<Adapter> owned) {
  Adapter* adapter = owned.get();
  DriverLog& log = adapter->env.log;
  adapter->host.writeErrorLog(kEventHaltCalled, "WiMax_Halt() called");
  {
    std::unique_lock lock(adapter->rcv_ref_lock);
    adapter->rcv_ref_closed = true;
    --adapter->rcv_ref_count;
    platform::Clock& clock = adapter->env.clock;
    while (adapter->rcv_ref_count != 0) {
      bool zero =
          clock.waitUntil(lock, adapter->rcv_ref_cv, clock.now() + std::chrono::milliseconds(2000),
                          [adapter] { return adapter->rcv_ref_count == 0; });
      if (!zero) {
        log.print(1, "Wait for all the received packets to return. [RcvRefCount = %d]\n",
                  adapter->rcv_ref_count);
      }
    }
  }

  uint32_t state = adapter->init_state;
  if (state > kInitComplete) {
    log.print(1, "Invalid InitState!!!\n");
    return;
  }
  if (state >= kInitComplete) log.print(2, "IS_InitComplete..\n");
  if (state >= kInitRunning) {
    log.print(2, "IssueRcv..\n");
    adapter->parts.stop(*adapter);
    adapter->parts.failPendingOids(*adapter);
    ShutDownLower(adapter->transport.get());
  }
  if (state >= 3) {
    log.print(2, "FinalRcv..\n");
    FinalRcv(adapter);
  }
  if (state >= kInitSendReady) log.print(2, "FinalSend..\n");
  if (state >= kInitLowerAllocated) {
    log.print(2, "FreeLowerLocal..\n");
    adapter->parts.emptyHciQueue(*adapter);
    FreeLowerLocal(std::move(adapter->transport));
  }
  log.print(2, "Free for Adapter..\n");
  owned.reset();
  log.print(2, "-Halt\n");
}

}  // namespace wmx::usbnic
