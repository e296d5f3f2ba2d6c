#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "protocol/hci/message.h"
#include "protocol/ipc/ipc_codec.h"
#include "protocol/ipc/ipc_items.h"
#include "protocol/ipc/ipc_message.h"
#include "service/core/trace.h"
#include "service/ipc/ipc_internal.h"
#include "service/ipc/ipc_server.h"

namespace wmx::svc {

namespace ipc = protocol::ipc;

namespace {

// Configuration settings whose values are secrets: EAP password, EAP identity, private-key
// password.
bool isSecretSetting(uint8_t id) { return id == 14 || id == 15 || id == 16; }

// Set items whose values are secrets: the UICC PIN and PUK commands and OMA-DM node values.
bool isSecretSetItem(uint8_t type) {
  return (type >= ipc::IPC_SET_UICC_PIN_ENABLE && type <= ipc::IPC_SET_UICC_PUK) ||
         type == ipc::IPC_SET_DMC_NODE_VALUE;
}

void zero(std::vector<uint8_t>& bytes, size_t from, size_t to) {
  to = std::min(to, bytes.size());
  if (from < to) std::fill(bytes.begin() + from, bytes.begin() + to, 0);
}

// Zeroes the values of the secret items in a run of {type, length (2 or 1), value} items that
// starts at `offset` and ends at `end`.
void zeroItems(std::vector<uint8_t>& bytes, size_t offset, size_t end, bool wide_length,
               bool (*secret)(uint8_t)) {
  size_t head = wide_length ? 3 : 2;
  while (offset + head <= end) {
    uint8_t type = bytes[offset];
    size_t length =
        wide_length ? (size_t{bytes[offset + 1]} << 8) | bytes[offset + 2] : bytes[offset + 1];
    size_t value = offset + head;
    if (secret(type)) zero(bytes, value, std::min(end, value + length));
    offset = value + length;
  }
  // A cut item may hide a secret whose type byte could not be read as such; blank what is left.
  if (offset < end) zero(bytes, offset, end);
}

}  // namespace

std::vector<uint8_t> redactForDump(std::span<const uint8_t> message) {
  std::vector<uint8_t> copy(message.begin(), message.end());
  auto head = ipc::decodeHead(message);
  if (!head) return copy;
  size_t end = std::min(copy.size(), ipc::kHeadSize + head->length);
  switch (head->id) {
    case ipc::IPC_REQ_SET_INFORMATION:
      zeroItems(copy, 7, end, true, isSecretSetItem);
      break;
    case ipc::IPC_REQ_SET_CONFIG_INFO:
      zeroItems(copy, 7, end, false, isSecretSetting);
      break;
    case ipc::IPC_RSP_GET_CONFIG_INFO:
      zeroItems(copy, 7, end, false, isSecretSetting);
      break;
    case ipc::IPC_REQ_EAP_CTRL:  // request id, handle, sub-command, then EAP data
    case ipc::IPC_RSP_EAP_CTRL:  // request id, handle, sub-command, then EAP data
      zero(copy, 8, end);
      break;
    case ipc::IPC_IND_UICC_EAP:  // handle, code, then EAP data
      zero(copy, 7, end);
      break;
    case ipc::IPC_REQ_WRITE_HCI:  // handle, then a modem control message
    case ipc::IPC_IND_HCI: {
      // As the modem-control layer traces them: one that carries a secret (a PIN, a key, EAP
      // data, image bytes) shows its code and length only.
      constexpr size_t kMessage = ipc::kHeadSize + 2;
      constexpr size_t kMessageHead = 4;
      if (end > kMessage && protocol::hci::carriesSecret(
                                std::span<const uint8_t>(copy).subspan(kMessage, end - kMessage))) {
        zero(copy, kMessage + kMessageHead, end);
      }
      break;
    }
    // Stored trees may hold credentials: their text is not dumped.
    case ipc::IPC_REQ_SET_STORED_TREE:  // request id, handle, flags, total, offset, then text
      zero(copy, 16, end);
      break;
    case ipc::IPC_RSP_STORED_IMAGE:  // request id, handle, total, offset, length, then content
      zero(copy, 17, end);
      break;
    default:
      break;
  }
  return copy;
}

void dumpMessages(std::string_view title, std::span<const uint8_t> bytes) {
  std::vector<uint8_t> shown;
  shown.reserve(bytes.size());
  size_t offset = 0;
  while (offset < bytes.size()) {
    auto head = ipc::decodeHead(bytes.subspan(offset));
    if (!head) break;
    size_t size = std::min(bytes.size() - offset, ipc::kHeadSize + head->length);
    if (size < ipc::kHeadSize + head->length) size = ipc::kHeadSize;  // partial: head only
    std::vector<uint8_t> part = redactForDump(bytes.subspan(offset, size));
    shown.insert(shown.end(), part.begin(), part.end());
    offset += ipc::kHeadSize + head->length;
  }
  SVC_HexDump(TRACE_MODULE_IPC, title, shown);
}

void dropClient(StClient* client) {
  {
    std::lock_guard guard(client->outMutex);
    client->dropped = true;
    client->outCv.notify_all();
  }
  // Under the lock that guards the closing, so the number shut down is still the client's.
  std::lock_guard guard(client->sendMutex);
  int fd = client->hClnt.load();
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

namespace {

// Sends one whole message on the writer's socket. False when the socket failed or the client
// took nothing for `bound`.
bool sendWhole(int fd, std::span<const uint8_t> data, std::chrono::milliseconds bound) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      deadline = std::chrono::steady_clock::now() + bound;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() > 0) {
        pollfd pfd{fd, POLLOUT, 0};
        int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
        if (ready > 0 || (ready < 0 && errno == EINTR)) continue;
      }
      errno = ETIMEDOUT;
    }
    SVC_TraceMask(TRACE_MODULE_IPC, kTraceLevel, "[IPC]IPC_Write: send error [%d/%d]\n",
                  static_cast<int>(n), errno);
    return false;
  }
  return true;
}

}  // namespace

void IPC_ClientWriteThread(StClient* client) {
  // The descriptor stays open until this thread has been joined.
  const int fd = client->hClnt.load();
  const std::chrono::milliseconds bound = client->ops ? client->ops->sendTimeout : kIpcSendTimeout;
  while (true) {
    std::vector<uint8_t> message;
    {
      std::unique_lock lock(client->outMutex);
      client->outCv.wait(lock, [client] {
        return client->writerStop || client->dropped || !client->outQueue.empty();
      });
      if (client->writerStop || client->dropped) break;
      message = std::move(client->outQueue.front());
      client->outQueue.pop_front();
      client->outBytes -= message.size();
    }
    if (!sendWhole(fd, message, bound)) {
      // A message cut short leaves the stream out of step: the client cannot be served further.
      dropClient(client);
      break;
    }
  }
}

int IPC_Write(StClient* client, std::span<const uint8_t> data) {
  if (client == nullptr || client->hClnt.load() < 0 || client->dropped) {
    SVC_TraceMask(TRACE_MODULE_IPC, kTraceLevel, "[IPC]IPC_Write: Invalid IPC handle\n");
    return -1;
  }
  dumpMessages("IPC_Write Send to SDK", data);
  bool overflow = false;
  {
    std::lock_guard guard(client->outMutex);
    if (client->writerStop || client->dropped) return -1;
    if (client->outBytes + data.size() > kClientQueueLimit) {
      overflow = true;
    } else {
      client->outQueue.emplace_back(data.begin(), data.end());
      client->outBytes += data.size();
      // Under the lock: the client's freeing takes it too, so the wake-up never meets a freed
      // client.
      client->outCv.notify_one();
    }
  }
  if (overflow) {
    SVC_TraceMask(TRACE_MODULE_IPC, kTraceLevel,
                  "[IPC]IPC_Write: client queue full [%zu], client dropped\n", data.size());
    dropClient(client);
    return -1;
  }
  return 0;
}

int IPC_SendResult(uint16_t code, StClient* client, uint8_t request_id, uint16_t device_handle) {
  if (client == nullptr || client->hClnt.load() < 0) {
    SVC_TraceMask(TRACE_MODULE_IPC, kTraceLevel, "[IPC]IPC_SendResult: Invalid IPC handle \n");
    return -1;
  }
  return IPC_Write(client, ipc::encodeResult(request_id, device_handle, code));
}

int IPC_WriteToSpecificDevID(StContext* context, const DevEnumEntry& entry,
                             std::span<const uint8_t> data) {
  if (context == nullptr || !context->nIsServiceOn) {
    SVC_TraceMask(TRACE_MODULE_IPC, kTraceLevel, "[IPC]IPC_WriteToOpenedDev: Invalid context \n");
    return -1;
  }
  std::lock_guard guard(context->client_list_mutex);
  if (context->client_count <= 0) {
    SVC_TraceMask(TRACE_MODULE_IPC, kTraceLevel,
                  "[IPC]IPC_WriteToSpecificDevID: Invalid  client list count[%d] \n",
                  context->client_count);
    return -1;
  }
  for (StClient* client : context->client_list) {
    auto opened = IPC_GetOpenedWMDevByDevHandle(client, entry.devHandle);
    if (!opened) {
      SVC_TraceMask(TRACE_MODULE_IPC, kTraceLevel, "[IPC_WriteToSpecificDevID]pStWMDev is null\n");
      continue;
    }
    IPC_ReleaseOpenedWMDev(client, opened.get());
    if (client->hClnt.load() < 0) {
      // One closed client must not keep the indication from the others.
      SVC_TraceMask(TRACE_MODULE_IPC, kTraceLevel,
                    "[IPC]IPC_WriteToSpecificDevID: Invalid client handle \n");
      continue;
    }
    if (IPC_Write(client, data) != 0) {
      SVC_TraceMask(TRACE_MODULE_IPC, kTraceLevel,
                    "[IPC]IPC_WriteToSpecificDevID: send error [%x] [%d] \n", entry.devHandle,
                    client->hClnt.load());
    }
  }
  return 0;
}

int IPC_WriteToAll(StContext* context, std::span<const uint8_t> data) {
  if (context == nullptr) {
    SVC_TraceMask(TRACE_MODULE_IPC, kTraceLevel, "[IPC]IPC_WriteToAll: Invalid context\n");
    return -1;
  }
  std::lock_guard guard(context->client_list_mutex);
  for (StClient* client : context->client_list) {
    if (client->hClnt.load() < 0) continue;
    if (IPC_Write(client, data) != 0) {
      SVC_TraceMask(TRACE_MODULE_IPC, kTraceLevel, "[IPC]IPC_WriteToAll: send error [%x] [%d] \n",
                    0u, client->hClnt.load());
    }
  }
  return 0;
}

std::vector<uint8_t> IPC_BuildDeviceList(StContext* context) {
  std::vector<ipc::DeviceListEntry> entries;
  std::lock_guard guard(context->device_list_mutex);
  for (const auto& device : context->device_list) {
    const char* text = device->devEnumEntry.description;
    entries.push_back({device->deviceHandle(),
                       std::string(text, strnlen(text, sizeof device->devEnumEntry.description))});
  }
  return ipc::encodeDeviceList(entries);
}

int IPC_IndDeviceList(StContext* context, StWMDev* device) {
  if (context == nullptr) {
    SVC_TraceMask(TRACE_MODULE_IPC, kTraceLevel, "IPC_IndDeviceList: Service context is null \n");
    return -1;
  }
  // Built under the device-list mutex and sent after it, so a stalled client never holds
  // discovery up.
  auto message = ipc::encodeDeviceListIndication(IPC_BuildDeviceList(context));
  if (!message) return -1;
  if (device != nullptr) return IPC_WriteToSpecificDevID(context, device->devEnumEntry, *message);
  return IPC_WriteToAll(context, *message);
}

int IPC_IndHCIPacket(StWMDev* device, std::span<const uint8_t> packet) {
  constexpr size_t kLimit = ipc::kHeadSize + ipc::kMaxToClientLength;  // 16390
  if (packet.size() + 4 > kLimit) {
    SVC_TraceMask(TRACE_MODULE_IPC, kTraceLevel,
                  "[IPC]IPC_IndHCIPacket request size[%d] is too large [%d]\n",
                  static_cast<int>(packet.size()), static_cast<int>(kLimit));
    return -1;
  }
  return IPC_IndDevice(device, ipc::IPC_IND_HCI, packet);
}

int IPC_IndDevice(StWMDev* device, uint16_t id, std::span<const uint8_t> data) {
  if (device == nullptr) return -1;
  auto message = ipc::encodeIndication(id, device->deviceHandle(), data);
  if (!message) return -1;
  return IPC_WriteToSpecificDevID(device->context, device->devEnumEntry, *message);
}

}  // namespace wmx::svc
