// The modem's store through the service: the stored tree and certificates read, the tree
// written, the default tree restored. Additions of this library to the Common API.

#include <cstring>
#include <span>

#include "protocol/ipc/ipc_items.h"
#include "protocol/ipc/ipc_message.h"
#include "sdk/capi_vendor.h"
#include "sdk/common_api.h"
#include "sdk/sdk_log.h"

using namespace wmx::sdk;
namespace ipc = wmx::protocol::ipc;

namespace {

bool readWriteGranted() {
  auto& s = commonApiState();
  std::lock_guard guard(s.mutex);
  return s.privilege == WIMAX_API_PRIVILEGE_READ_WRITE && g_pStSContext->shared().holdsReadWrite();
}

// The open modem's handle and, for `privileged` operations, the read-write privilege.
bool openDevice(DeviceId* id, bool privileged, const char* caller, uint16_t* handle) {
  if (SAPI_CommonErrAndOpenChk(id, handle) != WIMAX_API_RET_SUCCESS) return false;
  if (privileged && !readWriteGranted()) {
    SDK_Log("[%s] Invalid privilege [%u]\n", caller, id->privilege);
    return false;
  }
  return true;
}

// One request answered with its result code: true for 0.
bool request(uint16_t id, uint16_t handle, std::span<const uint8_t> params, const char* caller,
             std::vector<uint8_t>* data = nullptr) {
  auto answer = g_pStSContext->ipc().IPC_SendIPCMsgAndWaitReturn(id, handle, params);
  if (!answer || answer->result != ipc::IPC_RESULT_SUCCESS) {
    SDK_Log("[%s] request %04x failed [%d]\n", caller, id,
            answer ? static_cast<int>(answer->result) : -1);
    return false;
  }
  if (data != nullptr) *data = std::move(answer->data);
  return true;
}

}  // namespace

extern "C" {

WIMAX_API_RET WmxGetStoredImage(DeviceId* pDeviceId, uint32_t imageType, uint8_t* pBuffer,
                                uint32_t* pLength) {
  const char* name = "WmxGetStoredImage";
  uint16_t handle = 0;
  if (pLength == nullptr || imageType > 0xFFFF || !openDevice(pDeviceId, false, name, &handle)) {
    return WIMAX_API_RET_FAILED;
  }
  std::vector<uint8_t> pieces;
  if (!request(ipc::IPC_REQ_GET_STORED_IMAGE, handle,
               ipc::encodeStoredImageRequest(static_cast<uint16_t>(imageType)), name, &pieces)) {
    return WIMAX_API_RET_FAILED;
  }
  std::optional<std::vector<uint8_t>> content = ipc::decodeStoredImagePieces(pieces);
  if (!content) {
    SDK_Log("[%s] pieces of image %x do not make it up\n", name, imageType);
    return WIMAX_API_RET_FAILED;
  }
  const uint32_t length = static_cast<uint32_t>(content->size());
  if (pBuffer == nullptr || *pLength < length) {
    *pLength = length;
    return WIMAX_API_RET_BUFFER_SIZE_TOO_SMALL;
  }
  if (length != 0) std::memcpy(pBuffer, content->data(), length);
  *pLength = length;
  return WIMAX_API_RET_SUCCESS;
}

WIMAX_API_RET WmxSetStoredTree(DeviceId* pDeviceId, const uint8_t* pText, uint32_t length,
                               uint32_t flags) {
  const char* name = "WmxSetStoredTree";
  uint16_t handle = 0;
  if (pText == nullptr || length == 0 || length > WMX_STORED_IMAGE_MAX ||
      !openDevice(pDeviceId, true, name, &handle)) {
    return WIMAX_API_RET_FAILED;
  }
  const uint8_t wire_flags = (flags & WMX_STORED_TREE_RESTART) ? ipc::kStoredTreeRestart : 0;
  for (const std::vector<uint8_t>& piece :
       ipc::encodeStoredTreePieces(std::span(pText, length), wire_flags)) {
    if (!request(ipc::IPC_REQ_SET_STORED_TREE, handle, piece, name)) return WIMAX_API_RET_FAILED;
  }
  return WIMAX_API_RET_SUCCESS;
}

WIMAX_API_RET WmxResetToDefaultTree(DeviceId* pDeviceId) {
  uint16_t handle = 0;
  if (!openDevice(pDeviceId, true, "WmxResetToDefaultTree", &handle)) return WIMAX_API_RET_FAILED;
  // The same request as the vendor API's ZAPI_ResetToDefaultXML, only behind the read-write
  // privilege of a Common API session.
  return CAPI_ResetToDefaultXML(*g_pStSContext, handle);
}

}  // extern "C"
