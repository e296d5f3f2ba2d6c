#include <cstdint>

#include "protocol/ipc/ipc_codec.h"
#include "protocol/ipc/ipc_message.h"
#include "service/host/svc.h"
#include "service/host/trace.h"
#include "service/ipc/ipc_internal.h"
#include "service/ipc/ipc_server.h"

namespace wmx::svc {

namespace ipc = protocol::ipc;

size_t IPC_RcvIPCMsg(StClient* client, ipc::StreamSplitter& splitter) {
  while (true) {
    auto next = splitter.next();
    if (next.status == ipc::StreamSplitter::Status::kNeedMore) break;
    if (next.status == ipc::StreamSplitter::Status::kFramingError) {
      SVC_TraceMask(TRACE_MODULE_IPC, kTraceLevel,
                    "[IPC_RcvIPCMsg] remain size[%d] is short than IPC msg length[%d] \n", 0,
                    static_cast<int>(next.head.length));
      continue;
    }
    dumpMessages("IPC_RcvIPCMsg (Recv from SDK)", next.bytes);
    auto decoded = ipc::decodeMessage(next.bytes, ipc::Direction::kToService);
    const ipc::Message& m = decoded.message;
    if (decoded.status == ipc::DecodeStatus::kUnknownCategory) {
      SVC_TraceMask(TRACE_MODULE_IPC, kTraceLevel, "[IPC]IPC_RcvIPCMsg: Unknown category [%d] \n",
                    ipc::categoryOf(decoded.head.id));
      continue;
    }
    if (decoded.status != ipc::DecodeStatus::kOk && decoded.status != ipc::DecodeStatus::kBadSize) {
      SVC_TraceMask(TRACE_MODULE_IPC, kTraceLevel, "[IPC]IPC_RcvIPCMsg: Unknown IPC cmd [%x] \n",
                    decoded.head.id);
      continue;
    }
    if (m.id == ipc::IPC_REQ_SERVICE_CHECK) {
      IPC_SendResult(ipc::IPC_RESULT_SUCCESS, client, m.request_id, 0);
    } else if (m.id == ipc::IPC_REQ_SET_USE_DEBUG_LOG) {
      SVC_SetUseSaveDebugLog(m.value);
      IPC_SendResult(ipc::IPC_RESULT_SUCCESS, client, m.request_id, 0);
    }
  }
  return splitter.buffered();
}

}  // namespace wmx::svc
