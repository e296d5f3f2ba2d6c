/*
 * Runs the service's side of the driver channel: it opens handles on the control device, lists the
 * adapter bindings, and sends OID query and set requests, each bounded by a timeout. A per-device
 * indication thread waits for status indications and turns each one into state-machine events or
 * hook calls. NIC_Init must create the NicChannelArea first, because the indication thread and the
 * dispatch read their events and flags from it. Teardown sets indicationStop and then cancels the
 * status wait stored under ioMutex. The device handle is shared through atomic loads and stores,
 * so a thread keeps its copy alive while it uses it.
 */
#include "service/nic/nic_channel.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <thread>

#include "platform/registry/registry.h"
#include "protocol/hci/builders.h"
#include "protocol/hci/items.h"
#include "protocol/hci/message.h"
#include "protocol/oid/bytes.h"
#include "protocol/oid/channel.h"
#include "protocol/oid/oid_codes.h"
#include "protocol/oid/records.h"
#include "service/core/fsm_core.h"
#include "service/core/trace.h"
#include "service/core/wmdev.h"
#include "service/nic/nic.h"
#include "service/nic/nic_connect.h"
#include "service/nic/nic_image.h"
#include "service/nic/nic_scan.h"

namespace wmx::svc {

namespace oid = protocol::oid;
using platform::ControlDevice;
using platform::IoResult;

// Traces under the NIC module at this file's kTraceLevel.
#define NIC_TRACE(...) SVC_TraceMask(TRACE_MODULE_NIC, kTraceLevel, __VA_ARGS__)

namespace {

// Lays out an OID request: the code in the first 4 bytes, followed by data_length zero bytes for
// the caller to fill. For example, data_length 4 gives an 8-byte buffer with the code at offset 0
// and room for one value at offset 4.
std::vector<uint8_t> oidBuffer(uint32_t oid_code, size_t data_length) {
  std::vector<uint8_t> buffer(4 + data_length, 0);
  oid::putU32(buffer, 0, oid_code);
  return buffer;
}

// The first 32-bit value of an indication's data, as the decoder reads it; empty when the decoder
// finds none, which the status cases treat as missing or failed.
std::optional<uint32_t> firstValue(std::span<const uint8_t> data) {
  return oid::decodeU32Payload(data);
}

// Queues an event on the device's chosen state machine and returns FSM_PutEvent's result;
// NIC_CheckDeviceClose treats a nonzero result as not posted.
int post(StWMDev& dev, FsmMachine machine, int32_t event, std::span<const uint8_t> data = {}) {
  return FSM_PutEvent(dev.fsm(machine), event, data);
}

// The entry's device name, never read past its field.
std::string entryName(const DevEnumEntry& entry) {
  return std::string(entry.deviceName, strnlen(entry.deviceName, sizeof entry.deviceName));
}

// Zeroes the whole field first, then copies at most 255 bytes, so the last byte always stays a
// terminator. A 300-byte name keeps its first 255 bytes.
void copyClamped(char (&field)[256], const std::string& text) {
  std::memset(field, 0, sizeof field);
  std::memcpy(field, text.data(), std::min(text.size(), sizeof field - 1));
}

// The driver answers every OID request within its own 10-second pending timer; a request that
// is still unanswered well past that (a driver that lost it) is cancelled, so no caller, above
// all a state machine's thread, waits for ever.
constexpr std::chrono::milliseconds kOidAnswerWait{30000};

// Waits up to 30 s for the answer. On timeout it cancels the request and gives it 1 s more to
// complete with its own result. If nothing comes, it reports ERROR_OPERATION_ABORTED with no
// output.
IoResult waitOidAnswer(const std::shared_ptr<platform::PendingIo>& io, const char* caller) {
  if (std::optional<IoResult> result = io->wait(kOidAnswerWait)) return *result;
  NIC_TRACE("[%s] no answer from the driver, request cancelled\n", caller);
  io->cancel();
  if (std::optional<IoResult> result = io->wait(std::chrono::milliseconds(1000))) return *result;
  return IoResult{platform::ERROR_OPERATION_ABORTED, {}};
}

// A synchronous request of the control device (bind wait, PnP registration, bindings, adapter
// open and close), bounded as the OID requests are: discovery and a client's open never wait
// for ever on a driver host that stopped answering.
IoResult syncRequest(ControlDevice& handle, uint32_t code, std::span<const uint8_t> input,
                     uint32_t output_capacity, const char* caller) {
  // Submits one control request and applies the same bound as an OID request.
  return waitOidAnswer(handle.submit(code, input, output_capacity), caller);
}

}  // namespace

// Both events are auto-reset, start unset and run on the device's clock.
NicChannelArea::NicChannelArea(platform::Clock& clock)
    : dsxStartEvent(platform::Event::Reset::kAuto, false, clock),
      connectCompleteEvent(platform::Event::Reset::kAuto, false, clock) {}

// ---------------------------------------------------------------------------------------------
// Handles

ProtHandle NIC_ProtOpenHandle(platform::ControlDeviceOpener& opener, const std::string& name,
                              platform::Event* pnp_event) {
  uint32_t error = 0;
  // On failure the opener reports its error through `error`, which is only traced.
  ProtHandle handle = opener.open(name, error);
  if (!handle) {
    NIC_TRACE("Creating file failed, error %d\n", static_cast<int>(error));
    return nullptr;
  }
  // Waits for the driver to bind its adapters, with no input and no output; if it fails, the
  // handle is dropped here.
  IoResult result =
      syncRequest(*handle, platform::IOCTL_NDISIO_BIND_WAIT, {}, 0, "NIC_ProtOpenHandle");
  if (result.error != platform::ERROR_SUCCESS) {
    NIC_TRACE("IOCTL_NDISIO_BIND_WAIT failed, error %d\n", static_cast<int>(result.error));
    return nullptr;
  }
  if (pnp_event != nullptr) {
    // The callback is in place before the driver knows of the registration, so no change
    // between the two is missed.
    handle->setPnpCallback([pnp_event] { pnp_event->set(); });
    // The registration carries a zeroed 4-byte field; pnp_event is reached only through the
    // callback installed above.
    const uint8_t event_handle[4] = {};
    result = syncRequest(*handle, platform::IOCTL_NDISPROT_SET_PNP_EVENT, event_handle, 0,
                         "NIC_ProtOpenHandle");
    if (result.error != platform::ERROR_SUCCESS) {
      // The callback is removed before the handle is dropped, so a failed registration never sets
      // the caller's event.
      handle->setPnpCallback({});
      NIC_TRACE("IOCTL_NDISPROT_SET_PNP_EVENT failed, error %d\n", static_cast<int>(result.error));
      return nullptr;
    }
  }
  return handle;
}

void NIC_ProtCloseHandle(ProtHandle& handle) {
  // Clearing the callback first stops the PnP event from being set through this handle. The reset
  // drops only this reference; copies taken through NIC_Handle keep the device open until they go.
  if (handle) handle->setPnpCallback({});
  handle.reset();
}

int NIC_EnumerateDevices(ControlDevice* handle, DevEnumEntry* entries, int max) {
  // Without a handle the list cannot be read at all.
  if (handle == nullptr) return -1;
  int count = 0;
  // `count` rises only on success and every failure returns, so it always equals `index`. The
  // caller's `entries` must hold `max` slots, and a `max` of 0 or less returns 0.
  for (int index = 0; index < max; ++index) {
    IoResult result =
        syncRequest(*handle, platform::IOCTL_NDISPROT_QUERY_BINDING,
                    oid::encodeBindingQuery(static_cast<uint32_t>(index)),
                    static_cast<uint32_t>(oid::kBindingBufferSize), "NIC_EnumerateDevices");
    // The driver's end of the list ends the loop normally.
    if (result.error == platform::ERROR_NO_MORE_ITEMS) break;
    if (result.error != platform::ERROR_SUCCESS) {
      NIC_TRACE("[NIC]EnumerateDevices: terminated abnormally, error %d\n",
                static_cast<int>(result.error));
      // A list cut short must not count as the whole: adapters past the cut would look gone.
      return result.error == platform::ERROR_INVALID_HANDLE ? kEnumHandleLost : -1;
    }
    std::optional<oid::Binding> binding = oid::decodeBindingAnswer(result.output);
    // A binding with no name is treated as unreadable, so the whole list is refused.
    if (!binding || binding->name.empty()) {
      NIC_TRACE("[NIC]EnumerateDevices: terminated abnormally, error %d\n",
                static_cast<int>(platform::ERROR_INVALID_DATA));
      return -1;
    }
    DevEnumEntry& entry = entries[count];
    // The entry is cleared, so fields the driver did not supply read as zero.
    std::memset(&entry, 0, sizeof entry);
    copyClamped(entry.deviceName, binding->name);
    copyClamped(entry.description, binding->description);
    // The driver states the name's length in UTF-16 bytes; it can never be more than the
    // widened name that was kept.
    uint32_t stated = oid::getU32(result.output, 8);
    uint32_t kept = static_cast<uint32_t>(strnlen(entry.deviceName, sizeof entry.deviceName)) * 2;
    // For example, a kept name of 3 characters gives kept = 6; a stated 10 becomes 6, while a
    // stated 4 stays 4.
    entry.deviceNameLength = std::min(stated, kept);
    ++count;
  }
  return count;
}

namespace {

// Returns 0 without a handle, when the name cannot be encoded, or when the request fails or times
// out. Open and close both trace as NIC_ProtOpenDevice.
int deviceRequest(ControlDevice* handle, uint32_t code, const DevEnumEntry& entry) {
  if (handle == nullptr) return 0;
  // The name is read through entryName, so it never runs past its 256-byte field.
  std::optional<std::vector<uint8_t>> name = oid::encodeDeviceName(entryName(entry));
  if (!name) return 0;
  return syncRequest(*handle, code, *name, 0, "NIC_ProtOpenDevice").error == platform::ERROR_SUCCESS
             ? 1
             : 0;
}

}  // namespace

int NIC_ProtOpenDevice(ControlDevice* handle, const DevEnumEntry& entry) {
  return deviceRequest(handle, platform::IOCTL_NDISPROT_OPEN_DEVICE, entry);
}

int NIC_ProtCloseDevice(ControlDevice* handle, const DevEnumEntry& entry) {
  return deviceRequest(handle, platform::IOCTL_NDISPROT_CLOSE_DEVICE, entry);
}

// The atomic load returns a copy that keeps the handle alive for the caller even if NIC_SetHandle
// replaces it meanwhile.
ProtHandle NIC_Handle(StWMDev& dev) { return std::atomic_load(&dev.hOpenProt); }

void NIC_SetHandle(StWMDev& dev, ProtHandle handle) {
  // Readers holding an earlier copy keep the old handle until they drop it.
  std::atomic_store(&dev.hOpenProt, std::move(handle));
}

// ---------------------------------------------------------------------------------------------
// OID requests

int NIC_QueryOID(StWMDev& dev, std::vector<uint8_t>& buffer) {
  ProtHandle handle = NIC_Handle(dev);
  if (!handle) return -1;
  // The buffer's size is both the input length and the output capacity, so the answer can never
  // outgrow it.
  IoResult result = waitOidAnswer(handle->submit(platform::IOCTL_NDISPROT_QUERY_OID_VALUE, buffer,
                                                 static_cast<uint32_t>(buffer.size())),
                                  "NIC_QueryOID");
  switch (result.error) {
    case platform::ERROR_SUCCESS: {
      // At most the buffer's size is copied over its start, and the count includes the OID field.
      // For example, a 12-byte answer into a 16-byte buffer copies 12 bytes and keeps the last 4
      // from the input.
      size_t count = std::min(result.output.size(), buffer.size());
      std::copy_n(result.output.begin(), count, buffer.begin());
      return static_cast<int>(count);
    }
    // Only an invalid handle maps to -7. A timed-out, aborted request falls to the default case
    // below as -12.
    case platform::ERROR_INVALID_HANDLE:
      NIC_TRACE("[NIC]NIC_QueryOID: Invalid handle\n");
      return -7;
    // Every other failure is -12; NIC_QueryIHV leaves -12 out of its trace.
    case platform::ERROR_NOT_SUPPORTED:
      NIC_TRACE("[NIC] NIC_QueryOID: Query not supported\n");
      return -12;
    case platform::ERROR_DEVICE_NOT_CONNECTED:
      NIC_TRACE("[NIC_QueryOID] ERROR_DEVICE_NOT_CONNECTED \n");
      return -12;
    case platform::ERROR_GEN_FAILURE:
      return -12;
    default:
      NIC_TRACE("[NIC]NIC_QueryOID: DeviceIoControl failed %d\n", static_cast<int>(result.error));
      return -12;
  }
}

int NIC_SetOID(StWMDev& dev, std::span<const uint8_t> buffer) {
  ProtHandle handle = NIC_Handle(dev);
  if (!handle) return -1;
  std::vector<uint8_t> input(buffer.begin(), buffer.end());
  // Four zero bytes are appended to what the driver receives. For example, an 8-byte radio-state
  // buffer is sent as 12 bytes.
  input.resize(input.size() + 4, 0);
  IoResult result =
      waitOidAnswer(handle->submit(platform::IOCTL_NDISPROT_SET_OID_VALUE, input, 0), "NIC_SetOID");
  switch (result.error) {
    case platform::ERROR_SUCCESS:
      return static_cast<int>(result.output.size());
    case platform::ERROR_INVALID_HANDLE:
      NIC_TRACE("[NIC]NIC_SetOID: Invalid handle\n");
      return -7;
    case platform::ERROR_NOT_SUPPORTED:
      NIC_TRACE("[NIC]NIC_SetOID: Set not supported\n");
      return -11;
    // Only a general failure also posts NM_Remove to the Main machine; every other failure is just
    // -11.
    case platform::ERROR_GEN_FAILURE:
      NIC_TRACE("[NIC]NIC_SetOID: DeviceIoControl failed %d\n", static_cast<int>(result.error));
      post(dev, FsmMachine::kMain, NM_Remove);
      return -11;
    default:
      NIC_TRACE("[NIC]NIC_SetOID: DeviceIoControl failed %d\n", static_cast<int>(result.error));
      return -11;
  }
}

int NIC_Indication(StWMDev& dev, NicIndication& out) {
  ProtHandle handle = NIC_Handle(dev);
  std::shared_ptr<NicChannelArea> channel = dev.nicChannel;
  if (!handle || !channel) {
    NIC_TRACE("[NIC]NIC_Indication: Invalid handle\n");
    return -7;
  }
  // The wait is stored under ioMutex so that stopIndicationThread can cancel it from another
  // thread.
  std::shared_ptr<platform::PendingIo> io = handle->submit(
      platform::IOCTL_NDISPROT_INDICATE_STATUS, {}, static_cast<uint32_t>(oid::kStatusBufferSize));
  {
    std::lock_guard guard(channel->ioMutex);
    channel->statusWait = io;
  }
  // Teardown may have marked the stop before the wait was visible to it.
  if (channel->indicationStop) io->cancel();
  // This wait has no time bound: only an answer from the driver or a cancel ends it.
  IoResult result = *io->wait();
  {
    std::lock_guard guard(channel->ioMutex);
    // The wait is cleared so that a later stop does not cancel a request that has already
    // completed.
    channel->statusWait.reset();
  }
  if (result.error != platform::ERROR_SUCCESS) {
    // A cancel from teardown and a lost handle both give -7; the thread then ends, and while the
    // device is on it posts NM_Remove.
    if (result.error == platform::ERROR_INVALID_HANDLE ||
        result.error == platform::ERROR_OPERATION_ABORTED) {
      return -7;
    }
    NIC_TRACE("[NIC]NIC_Indication: DeviceIoControl failed on Handle %p, error %d\n",
              static_cast<void*>(handle.get()), static_cast<int>(result.error));
    return -10;
  }
  oid::Decoded<oid::StatusIndication> indication = oid::decodeStatusBuffer(result.output);
  if (!indication) {
    // A status buffer whose data lies outside it is dropped; the next one is read.
    NIC_TRACE("[NIC]NIC_Indication malformed status buffer [%zu]: %s\n", result.output.size(),
              oid::decodeErrorName(indication.error));
    // Returns 0 with status 0, so the thread reads the next indication without dispatching this
    // one.
    return 0;
  }
  out.status = 0;
  // For a code outside the WiMAX range, the length is reported but no data is copied. Status stays
  // 0, so the thread skips dispatch.
  if (indication->code < oid::kFirstWimaxStatus || indication->code > oid::kLastWimaxStatus) {
    NIC_TRACE("[NIC]Not handled indication type[%x]\n", indication->code);
    out.length = static_cast<uint32_t>(indication->data.size());
    return static_cast<int>(out.length);
  }
  out.status = indication->code;
  out.length = static_cast<uint32_t>(indication->data.size());
  out.data.assign(indication->data.begin(), indication->data.end());
  return static_cast<int>(out.length);
}

// ---------------------------------------------------------------------------------------------
// Modem messages inside the vendor OID

int NIC_WriteOidHCI(StWMDev& dev, std::span<const uint8_t> message) {
  if (!NIC_Handle(dev)) {
    NIC_TRACE("[NIC]NIC_WriteHCI invalid device handle\n");
    return -1;
  }
  // For example, an 8188-byte message fills the 8192-byte buffer exactly; one of 8189 bytes is
  // refused.
  if (message.size() + 4 > kNicOidBufferSize) {
    NIC_TRACE("[NIC]NIC_WriteHCI request size[%d] is too large [%d]\n",
              static_cast<int>(message.size()), static_cast<int>(kNicOidBufferSize));
    return -1;
  }
  // The request is the OID code followed directly by the message, with no length field.
  std::vector<uint8_t> buffer = oidBuffer(oid::OID_WIMAX_IHV_EXTENSION, 0);
  buffer.insert(buffer.end(), message.begin(), message.end());
  if (NIC_SetOID(dev, buffer) < 0) {
    NIC_TRACE("[NIC]NIC_WriteHCI: failed NIC_SetOID\n");
    return -1;
  }
  // A message that carries a secret is traced by length only, never dumped.
  if (protocol::hci::carriesSecret(message)) {
    NIC_TRACE("NIC_WriteHCI[%d] [not shown]\n", static_cast<int>(message.size()));
  } else {
    SVC_HexDump(TRACE_MODULE_NIC, "NIC_WriteHCI", message);
  }
  // The length counts the 4-byte OID field, not the 4 bytes NIC_SetOID appends.
  return static_cast<int>(message.size() + 4);
}

int NIC_QueryIHV(StWMDev& dev) {
  if (!NIC_Handle(dev)) {
    NIC_TRACE("[NIC]NIC_QueryIHV invalid device handle\n");
    return -1;
  }
  std::vector<uint8_t> buffer;
  while (true) {
    // Each pass starts from a fresh 16380-byte zeroed buffer with the OID code at its start, so no
    // earlier answer leaks into the next one.
    buffer.assign(kNicIhvQueryLength, 0);
    oid::putU32(buffer, 0, oid::OID_WIMAX_IHV_EXTENSION);
    int count = NIC_QueryOID(dev, buffer);
    // An empty answer ends the draining with success.
    if (count == 0) return 0;
    if (count < 0) {
      if (count != -12) NIC_TRACE("NIC_QueryIHV query fail [%d]\n", count);
      return count;
    }
    // An answer too short to hold even the OID field is a failure.
    if (count < 4) {
      NIC_TRACE("NIC_QueryIHV query fail [%d]\n", count);
      return -1;
    }
    if (dev.nic) {
      // The message follows the OID field; for example, count 20 hands on 16 bytes from offset 4.
      // Without a modem area the message is dropped, but draining continues.
      NIC_RcvHCIPacket(*dev.nic, std::span<const uint8_t>(buffer).subspan(4, count - 4));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Standard WiMAX requests

int NIC_SetRFState(StWMDev& dev, int state) {
  if (!NIC_Handle(dev)) {
    NIC_TRACE("[NIC]NIC_SetRFState invalid device handle\n");
    return -1;
  }
  // An 8-byte request with the state at offset 4; NIC_SetOID sends it as 12 bytes.
  std::vector<uint8_t> buffer = oidBuffer(oid::OID_WIMAX_RADIO_STATE, 4);
  oid::putU32(buffer, 4, static_cast<uint32_t>(state));
  if (NIC_SetOID(dev, buffer) < 0) {
    NIC_TRACE("NIC_SetRFState fail\n");
    return -1;
  }
  return 0;
}

int NIC_GetRFState(StWMDev& dev) {
  if (!NIC_Handle(dev)) {
    NIC_TRACE("[NIC]NIC_GetRFState invalid device handle\n");
    return -1;
  }
  std::vector<uint8_t> buffer = oidBuffer(oid::OID_WIMAX_RADIO_STATE, 4);
  int count = NIC_QueryOID(dev, buffer);
  // A usable answer needs 8 bytes: the OID field plus the 4-byte state.
  if (count < 8) {
    NIC_TRACE("NIC_GetRFState query fail\n");
    return -1;
  }
  return static_cast<int>(oid::getU32(buffer, 4));
}

int NIC_Disconnect(StWMDev& dev) {
  if (!NIC_Handle(dev)) {
    NIC_TRACE("[NIC]NIC_Disconnect invalid device handle\n");
    return -1;
  }
  // Only the 4-byte OID code is sent, plus NIC_SetOID's 4 zero bytes.
  if (NIC_SetOID(dev, oidBuffer(oid::OID_WIMAX_DISCONNECT, 0)) < 0) {
    NIC_TRACE("[NIC]NIC_Disconnect fail\n");
    return -1;
  }
  return 0;
}

int NIC_SendEAP(StWMDev& dev, std::span<const uint8_t> packet) {
  constexpr size_t kLimit = 8188;
  if (packet.size() > kLimit) {
    NIC_TRACE("[NIC]NIC_SendEAP request buf length is too large[%d/%d]\n",
              static_cast<int>(packet.size()), static_cast<int>(kLimit));
    return -1;
  }
  NIC_TRACE("[NIC_SendEAP]Try to send eap[%d]\n", static_cast<int>(packet.size()));
  // The layout is the OID code at 0, the length at 4 and the packet from 8, with one zero byte
  // appended. For example, a 100-byte packet makes 109 bytes, and 113 reach the driver.
  std::vector<uint8_t> buffer = oidBuffer(oid::OID_WIMAX_SEND_SECURITY_PACKET, 4 + packet.size());
  oid::putU32(buffer, 4, static_cast<uint32_t>(packet.size()));
  std::copy(packet.begin(), packet.end(), buffer.begin() + 8);
  buffer.push_back(0);
  if (NIC_SetOID(dev, buffer) < 0) {
    NIC_TRACE("NIC_SendEAP fail\n");
    return -1;
  }
  NIC_TRACE("[NIC_SendEAP]Send eap success[%d]\n", static_cast<int>(packet.size()));
  return static_cast<int>(packet.size());
}

int NIC_SetMSK(StWMDev& dev, std::span<const uint8_t> key) {
  constexpr size_t kLimit = 8188;
  if (key.size() > kLimit) {
    NIC_TRACE("[NIC]NIC_SetMSK request buf length is too large[%d/%d]\n",
              static_cast<int>(key.size()), static_cast<int>(kLimit));
    return -1;
  }
  NIC_TRACE("[NIC_SetMSK]Try to send MSK[%d]\n", static_cast<int>(key.size()));
  // Here the key length sits at offset 8 and the key starts at 12, with bytes 4–7 left zero. For
  // example, a 64-byte key makes 76 + 1 = 77 bytes.
  std::vector<uint8_t> buffer = oidBuffer(oid::OID_WIMAX_AUTHENTICATION_COMPLETE, 8 + key.size());
  oid::putU32(buffer, 8, static_cast<uint32_t>(key.size()));
  std::copy(key.begin(), key.end(), buffer.begin() + 12);
  buffer.push_back(0);
  if (NIC_SetOID(dev, buffer) < 0) {
    NIC_TRACE("NIC_SetMSK fail\n");
    return -1;
  }
  NIC_TRACE("[NIC_SetMSK]Send MSK success[%d]\n", static_cast<int>(key.size()));
  return static_cast<int>(key.size());
}

int NIC_SetDriverDebugLevel(StWMDev& dev, uint32_t level) {
  // There is no handle check here; NIC_SetOID returns -1 without a handle, and that still maps to
  // -1.
  std::vector<uint8_t> buffer = oidBuffer(oid::OID_WIMAX_DRIVER_DEBUG_LEVEL, 4);
  oid::putU32(buffer, 4, level);
  if (NIC_SetOID(dev, buffer) < 0) {
    NIC_TRACE("NIC_SetDriverDebugLevel fail\n");
    return -1;
  }
  return 0;
}

int NIC_GetDevInform(StWMDev& dev, std::vector<uint8_t>& out) {
  if (!NIC_Handle(dev)) {
    NIC_TRACE("[NIC]NIC_GetDevInform invalid device handle\n");
    return -1;
  }
  std::vector<uint8_t> buffer =
      oidBuffer(oid::OID_WIMAX_QUERY_DEVICE_INFORMATION, kNicDevInformQueryLength - 4);
  int count = NIC_QueryOID(dev, buffer);
  if (count < 4) {
    NIC_TRACE("NIC_GetDevInform query fail [%d]\n", count);
    return -1;
  }
  // count is at least 4 here, so the subspan never starts past the data.
  std::span<const uint8_t> data = std::span<const uint8_t>(buffer).subspan(4, count - 4);
  // Every subscription record and every listed-NSP run the block counts must lie within what
  // the driver returned: the service rewrites and reads them later.
  if (oid::Decoded<oid::DeviceInformation> block = oid::decodeDeviceInformation(data); !block) {
    NIC_TRACE("NIC_GetDevInform invalid information block [%d]: %s\n", count - 4,
              oid::decodeErrorName(block.error));
    return -1;
  }
  // `out` is only written once the block has passed the checks, so a rejected block leaves it as
  // it was.
  out.assign(data.begin(), data.end());
  return static_cast<int>(out.size());
}

// ---------------------------------------------------------------------------------------------
// Status indications

void NIC_DispatchIndication(StWMDev& dev, const NicIndication& indication) {
  std::shared_ptr<NicChannelArea> channel = dev.nicChannel;
  // The data is clamped to what was actually copied, in case the stated length exceeds it.
  std::span<const uint8_t> data(indication.data.data(),
                                std::min<size_t>(indication.length, indication.data.size()));
  // The value is decoded once and used by the cases below.
  std::optional<uint32_t> value = firstValue(data);
  switch (indication.status) {
    case oid::NDIS_STATUS_WIMAX_SCAN_COMPLETE:
      NIC_IndScanComplete(&dev);
      break;
    case oid::NDIS_STATUS_WIMAX_CONNECT_START:
      NIC_TRACE("[NIC]NDIS_STATUS_WIMAX_CONNECT_START\n");
      post(dev, FsmMachine::kConn, NC_ConnectStart, data);
      break;
    case oid::NDIS_STATUS_WIMAX_CONNECT_COMPLETE:
      NIC_TRACE("[NIC]NDIS_STATUS_WIMAX_CONNECT_COMPLETE\n");
      // The event is set for a failed connect as well as a successful one, before the outcome is
      // posted.
      if (channel) channel->connectCompleteEvent.set();
      // A report too short to hold its status counts as a failed connect.
      if (!value || *value != 0) {
        NIC_TRACE("[NIC]Connection complete fail [%d]\n", static_cast<int>(value.value_or(-1)));
        post(dev, FsmMachine::kConn, NC_ConnectFailed);
      } else {
        post(dev, FsmMachine::kConn, NC_ConnectComplete, data);
      }
      // The connecting mark is cleared only after the outcome has been posted.
      if (channel) channel->nIsConnecting = 0;
      break;
    case oid::NDIS_STATUS_WIMAX_ASSOCIATION_START:
      NIC_TRACE("[NIC]NDIS_STATUS_WIMAX_ASSOCIATION_START\n");
      post(dev, FsmMachine::kConn, NC_AssocStart, data);
      break;
    case oid::NDIS_STATUS_WIMAX_ASSOCIATION_COMPLETE:
      NIC_TRACE("[NIC]NDIS_STATUS_WIMAX_ASSOCIATION_COMPLETE\n");
      if (!value || *value != 0) {
        NIC_TRACE("[NIC]Association complete fail [%d]\n", static_cast<int>(value.value_or(-1)));
        post(dev, FsmMachine::kConn, NC_AssocFail, data);
      } else {
        post(dev, FsmMachine::kConn, NC_AssocSuccess, data);
      }
      break;
    case oid::NDIS_STATUS_WIMAX_DISCONNECT_INDICATION:
      NIC_TRACE("[NIC]NDIS_STATUS_WIMAX_DISCONNECT_INDICATION\n");
      // The reason code and its two bytes are what the machine and the clients act on: a report
      // too short to hold them is dropped.
      if (data.size() < oid::kDisconnectSize) {
        NIC_TRACE("[NIC]Disconnect indication too short [%d/%d], dropped\n",
                  static_cast<int>(data.size()), static_cast<int>(oid::kDisconnectSize));
        break;
      }
      post(dev, FsmMachine::kConn, NC_Disconnected, data);
      // The clients are told only after the Connection machine has been given the event.
      NIC_IndDisconnect(dev, data);
      break;
    case oid::NDIS_STATUS_WIMAX_HANDOVER_START:
      // Handover start is only traced, showing 0 when there is no value.
      NIC_TRACE("[NIC]Handover start indication [%d]\n", static_cast<int>(value.value_or(0)));
      break;
    case oid::NDIS_STATUS_WIMAX_HANDOVER_COMPLETE:
      NIC_IndHandoverComplete(dev, data);
      break;
    case oid::NDIS_STATUS_WIMAX_POWER_STATE_CHANGE_INDICATION:
      NIC_TRACE("[NIC]NDIS_STATUS_WIMAX_POWER_STATE_CHANGE_INDICATION\n");
      // Without a value the power change is neither passed on nor traced. The hook receives the
      // value's low byte.
      if (value) {
        if (dev.nic && dev.nic->hooks().indPowerModeChange) {
          dev.nic->hooks().indPowerModeChange(static_cast<uint8_t>(*value));
        }
        NIC_TRACE("[NIC]Power state change [%d] indication \n", static_cast<int>(*value));
      }
      break;
    case oid::NDIS_STATUS_WIMAX_RADIO_STATE_CHANGE_INDICATION:
      NIC_TRACE("[NIC]NDIS_STATUS_WIMAX_RADIO_STATE_CHANGE_INDICATION\n");
      // The values are 0 radio on, 1 radio off and 2 hardware switch off; any other value is only
      // traced.
      if (value && *value == 0) {
        NIC_TRACE("Radio on indication \n");
        post(dev, FsmMachine::kMain, NM_RadioOn, data);
      } else if (value && *value == 1) {
        NIC_TRACE("Radio off indication \n");
        if (channel) channel->nIsConnecting = 0;
        NIC_StopConnectWatchdogs(dev);
        // hwRadioOff is recorded before NM_RadioOff is posted, so the Main machine already sees
        // the off cause when it handles the event.
        dev.hwRadioOff = 0;
        post(dev, FsmMachine::kMain, NM_RadioOff, data);
      } else if (value && *value == 2) {
        NIC_TRACE("Radio Hw off indication \n");
        if (channel) channel->nIsConnecting = 0;
        NIC_StopConnectWatchdogs(dev);
        dev.hwRadioOff = 1;
        post(dev, FsmMachine::kMain, NM_HardwareOff, data);
      } else {
        NIC_TRACE("Unknown RadioState[%d]\n", static_cast<int>(value.value_or(-1)));
      }
      break;
    case oid::NDIS_STATUS_WIMAX_SUBSCRIPTION_UPDATE_INDICATION:
      NIC_TRACE("[NIC]Subscription update indication not implemented yet\n");
      break;
    case oid::NDIS_STATUS_WIMAX_RANGING_START:
      NIC_TRACE("[NIC]NDIS_STATUS_WIMAX_RANGING_START\n");
      post(dev, FsmMachine::kConn, NC_RangingStart, data);
      break;
    case oid::NDIS_STATUS_WIMAX_RANGING_COMPLETE:
      NIC_TRACE("[NIC]NDIS_STATUS_WIMAX_RANGING_COMPLETE\n");
      post(dev, FsmMachine::kConn, NC_RangingComplete, data);
      break;
    case oid::NDIS_STATUS_WIMAX_AUTHENTICATION_START:
      NIC_TRACE("[NIC]NDIS_STATUS_WIMAX_AUTHENTICATION_START\n");
      post(dev, FsmMachine::kConn, NC_AuthStart, data);
      break;
    case oid::NDIS_STATUS_WIMAX_AUTHENTICATION_COMPLETE:
      NIC_TRACE("[NIC]NDIS_STATUS_WIMAX_AUTHENTICATION_COMPLETE\n");
      post(dev, FsmMachine::kConn, NC_AuthComplete, data);
      break;
    case oid::NDIS_STATUS_WIMAX_REGISTRATION_START:
      NIC_TRACE("[NIC]NDIS_STATUS_WIMAX_REGISTRATION_START\n");
      post(dev, FsmMachine::kConn, NC_RegStart, data);
      break;
    case oid::NDIS_STATUS_WIMAX_REGISTRATION_COMPLETE:
      NIC_TRACE("[NIC]NDIS_STATUS_WIMAX_REGISTRATION_COMPLETE\n");
      post(dev, FsmMachine::kConn, NC_RegCoplete, data);
      // After posting, the DSx start wait thread begins, and dsxStartEvent below is what it waits
      // for.
      NIC_RunDsxStartWaitThread(dev);
      break;
    case oid::NDIS_STATUS_WIMAX_EAP_PACKET:
      // Handed to the EAP module once it exists; until then the packet is only traced.
      NIC_TRACE("[NIC]EAP packet [%d] (no EAP module)\n", static_cast<int>(data.size()));
      break;
    case oid::NDIS_STATUS_WIMAX_HCI_PENDING:
      // A pending message drains the whole driver queue; the drain's result is not used here.
      NIC_QueryIHV(dev);
      break;
    case oid::NDIS_STATUS_WIMAX_NETWORK_CHANGE_INDICATION:
      NIC_TRACE("[NIC]NDIS_STATUS_WIMAX_NETWORK_CHANGE_INDICATION\n");
      if (dev.nic && dev.nic->hooks().renewIp) dev.nic->hooks().renewIp();
      break;
    case oid::NDIS_STATUS_WIMAX_SBC_START:
      NIC_TRACE("[NIC]NDIS_STATUS_WIMAX_SBC_START\n");
      post(dev, FsmMachine::kConn, NC_SbcStart, data);
      break;
    case oid::NDIS_STATUS_WIMAX_SBC_COMPLETE:
      NIC_TRACE("[NIC]NDIS_STATUS_WIMAX_SBC_COMPLETE\n");
      post(dev, FsmMachine::kConn, NC_SbcComplete, data);
      break;
    case oid::NDIS_STATUS_WIMAX_DSX_START:
      NIC_TRACE("[NIC]NDIS_STATUS_WIMAX_DSX_START\n");
      // The event is auto-reset, so a single DSx start is consumed by a single waiter.
      if (channel) channel->dsxStartEvent.set();
      break;
    case oid::NDIS_STATUS_WIMAX_DSX_COMPLETE:
      NIC_TRACE("[NIC]NDIS_STATUS_WIMAX_DSX_COMPLETE\n");
      // DSx complete starts the connect-complete wait, which connectCompleteEvent above ends.
      NIC_RunConnCompleteWaitThread(dev);
      break;
    default:
      NIC_TRACE("[NIC]NIC_RcvIndication Unknown type[%x]\n", indication.status);
      break;
  }
}

void NIC_IndicationThread(std::shared_ptr<StWMDev> dev) {
  NIC_TRACE("[NIC]Indication thread start\n");
  // Marked running from inside the thread as well, for a thread started some other way.
  dev->indicationThread.running = true;
  // Holding the area keeps indicationStop and the status wait alive for the whole loop.
  std::shared_ptr<NicChannelArea> channel = dev->nicChannel;
  while (NIC_Handle(*dev) && channel && !channel->indicationStop) {
    NicIndication record;
    int result = NIC_Indication(*dev, record);
    if (result < 0) {
      // A stop requested by teardown ends the thread quietly, without posting NM_Remove.
      if (channel->indicationStop) break;
      if (dev->nIsOn) {
        NIC_TRACE("[NIC]IndicationThread error [%d]\n", result);
        // Only -7, while the device is on, removes the device; every negative result ends the
        // thread.
        if (result == -7) post(*dev, FsmMachine::kMain, NM_Remove);
      } else {
        NIC_TRACE("[NIC_IndicationThread] NIC_Indication error[%d] but pStWMDev->nIsOn[%d] is 0\n",
                  result, dev->nIsOn.load());
      }
      break;
    }
    // A record with status 0 (malformed or outside the WiMAX range) is skipped.
    if (record.status != 0) NIC_DispatchIndication(*dev, record);
    if (!NIC_Handle(*dev)) {
      NIC_TRACE("[NIC]IndicationThread invalid hOpenProt\n");
      break;
    }
  }
  dev->indicationThread.running = false;
  // running is cleared before the exit event is set, so a waiter woken by the event sees the
  // thread as stopped.
  dev->deviceThreadExitEvent.set();
}

int NIC_RunIndicationThread(StWMDev& dev) {
  std::shared_ptr<NicChannelArea> channel = dev.nicChannel;
  if (!channel) return -1;
  // A thread that is running and not told to stop is left alone. One that is told to stop is
  // joined below and replaced.
  if (dev.indicationThread.running) {
    if (!channel->indicationStop) {
      NIC_TRACE("[NIC]NIC_IndicationThread thread already running\n");
      return 0;
    }
  }
  // A thread of an earlier open was told to stop and ends promptly: its wait is cancelled.
  if (dev.indicationThread.thread.joinable()) dev.indicationThread.thread.join();
  // The stop mark is cleared only after the old thread has ended, so that thread still sees it.
  channel->indicationStop = false;
  // Marked before the thread starts, so a second call made straight away sees it running and
  // returns 0.
  dev.indicationThread.running = true;
  try {
    // The thread holds a shared reference to the device, so the record outlives the thread.
    dev.indicationThread.thread = std::thread(NIC_IndicationThread, dev.shared_from_this());
  } catch (const std::exception&) {
    dev.indicationThread.running = false;
    return -1;
  }
  return 0;
}

namespace {

void stopIndicationThread(NicChannelArea& channel) {
  // The flag is set before the lock is taken, which pairs with NIC_Indication's
  // publish-then-check. This function does not join the thread.
  channel.indicationStop = true;
  std::lock_guard guard(channel.ioMutex);
  if (channel.statusWait) channel.statusWait->cancel();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Life cycle

int NIC_Init(StWMDev& dev, NicHooks hooks) {
  // The area is created before anything else, since the indication thread and the dispatch both
  // need it.
  dev.nicChannel = std::make_shared<NicChannelArea>(dev.clock);
  if (!hooks.writeHci) {
    std::weak_ptr<StWMDev> weak = dev.weak_from_this();
    // The default transport holds only a weak reference, so the hook never keeps the device alive
    // and returns -1 once the device is gone.
    hooks.writeHci = [weak](std::span<const uint8_t> message) {
      std::shared_ptr<StWMDev> d = weak.lock();
      return d ? NIC_WriteOidHCI(*d, message) : -1;
    };
  }
  // The device's state (on, open count) follows the record through the area's defaults.
  NIC_CreateArea(dev, std::move(hooks));
  NIC_SetConfigFromReg(&dev);
  return 0;
}

void NIC_StopDevice(StWMDev& dev) {
  SVC_ResetDevStructToCloseState(dev);
  NIC_StopConnectWatchdogs(dev);
  if (std::shared_ptr<NicChannelArea> channel = dev.nicChannel) {
    channel->nIsConnecting = 0;
    std::lock_guard guard(channel->scanMutex);
    channel->scanPending = 0;
  }
  // Setting this event wakes anything waiting on a slider change so that it can see the closed
  // state.
  dev.slideBarChangeEvent.set();
  NIC_WakeScanThread(&dev);
  if (dev.nic && dev.nic->hooks().image.running && dev.nic->hooks().image.running()) {
    NIC_TRACE("[NIC_StopDevice]We will signal hFileDUWait \n");
    NIC_WakeImgTrans(dev);
  }
  // The next open reads the certificates again before a client's store request runs.
  if (std::shared_ptr<NicImageArea> img = NIC_ImageArea(dev)) {
    std::lock_guard lock(img->mutex);
    img->certsRead = false;
  }
  // The indication thread's wait is cancelled before the adapter binding is released.
  if (std::shared_ptr<NicChannelArea> channel = dev.nicChannel) stopIndicationThread(*channel);
  ProtHandle handle = NIC_Handle(dev);
  // With no handle, the release is skipped, since deviceRequest returns 0.
  NIC_ProtCloseDevice(handle.get(), dev.devEnumEntry);
  // Lets the modem layer's threads see the closed state before the device is used again; a
  // device being taken down (nIsOn 0) is never used again and need not wait.
  for (int slice = 0; slice < 20 && dev.nIsOn; ++slice) {
    dev.clock.sleepFor(std::chrono::milliseconds(100));
  }
}

void NIC_Final(StWMDev& dev) {
  NIC_StopConnectWatchdogs(dev);
  if (dev.nic) NIC_Final(*dev.nic);
  // The device is going away (nIsOn is 0): a transfer still waiting ends now.
  NIC_WakeImgTrans(dev);
  NIC_StopPcapLog(dev);
  if (std::shared_ptr<NicChannelArea> channel = dev.nicChannel) stopIndicationThread(*channel);
  ProtHandle handle = NIC_Handle(dev);
  // The handle is cleared before it is closed, so NIC_Handle returns null and the indication loop
  // stops at its next check.
  NIC_SetHandle(dev, nullptr);
  NIC_ProtCloseHandle(handle);
}

void NIC_IncDevOpenCnt(StWMDev& dev) {
  // The count is only changed under openCountMutex and is traced with the new value.
  std::lock_guard guard(dev.openCountMutex);
  dev.openCount++;
  SVC_TraceMask(TRACE_MODULE_NIC, kTraceLevel, "[NIC_IncDevOpenCnt] %x device open cnt is %d \n",
                dev.deviceHandle(), dev.openCount);
}

void NIC_DecDevOpenCnt(StWMDev& dev) {
  std::lock_guard guard(dev.openCountMutex);
  dev.openCount--;
  SVC_TraceMask(TRACE_MODULE_NIC, kTraceLevel, "[NIC_DecDevOpenCnt] %x device open cnt is %d \n",
                dev.deviceHandle(), dev.openCount);
}

void NIC_CheckDeviceClose(StWMDev& dev) {
  // Deciding and marking in one step posts one AM_Close per last close, so a later open can wait
  // for exactly that close to finish.
  if (!dev.nIsOn || !dev.claimClose()) return;
  NIC_TRACE("[NIC_CheckDeviceClose] [%x] open cnt is %d we try to close device \n",
            dev.deviceHandle(), 0);
  if (dev.nic && dev.nic->hooks().image.running && dev.nic->hooks().image.running()) {
    // opened is cleared before the image transfer is woken, so the woken transfer sees the device
    // closed.
    dev.opened = 0;
    NIC_TRACE("[NIC_CheckDeviceClose]We will signal hFileDUWait \n");
    NIC_WakeImgTrans(dev);
  }
  // If AM_Close cannot be posted, no close will run, so the claim is finished here.
  if (post(dev, FsmMachine::kMain, AM_Close) != 0) dev.finishClose();
}

}  // namespace wmx::svc
