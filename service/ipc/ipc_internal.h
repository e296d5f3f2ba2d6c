#pragma once

// Pieces shared by the IPC server's source files; not part of the module's interface.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "protocol/ipc/ipc_splitter.h"
#include "service/core/context.h"
#include "service/ipc/ipc_ops.h"

namespace wmx::svc {

struct StClient;
struct StWMDev;

// redactForDump()
//
// A copy of one whole message (head included) fit for the hex dump: the values of PIN, PUK,
// EAP and OMA-DM set items, EAP control data, UICC EAP indications, the secret configuration
// settings (EAP password, EAP identity, private-key password) and the bodies of modem messages
// that carry a secret (written by a client or relayed to one) are zeroed.
// Bytes past the message's own length are kept as they are.
std::vector<uint8_t> redactForDump(std::span<const uint8_t> message);

// dumpMessages()
//
// Hex-dumps a run of whole messages under `title`, each redacted. A trailing partial message is
// dumped only up to its head.
void dumpMessages(std::string_view title, std::span<const uint8_t> bytes);

// closeClientSocket()
//
// Ends the client's writer thread (its queued messages are dropped), then shuts the connection
// down and closes it (under its send lock); the socket becomes -1. Safe to call more than once;
// not on the writer thread.
void closeClientSocket(StClient* client);

// dropClient()
//
// Marks the client dropped and shuts its connection down so that its reader ends; the socket
// itself is closed when the client is freed.
void dropClient(StClient* client);

// IPC_ClientWriteThread()
//
// The writer thread of one client: sends the queued messages in order, each whole. A send error,
// or a client that takes nothing for the ops' send bound, drops the client.
void IPC_ClientWriteThread(StClient* client);

// IPC_BuildDeviceList()
//
// The 259-byte entries of every device record, oldest first, read under the device-list mutex.
std::vector<uint8_t> IPC_BuildDeviceList(StContext* context);

// IPC_RcvIPCMsg()
//
// Takes every whole message out of `splitter` and runs its handler on the calling (reader)
// thread, in order. Returns the number of bytes left waiting for the rest of a message.
size_t IPC_RcvIPCMsg(StClient* client, protocol::ipc::StreamSplitter& splitter);

// IPC_CloseOpenedDevice()
//
// One opener of `device` went away: lowers its open count and lets `ops` stop it when that was
// the last (checkDeviceClose).
void IPC_CloseOpenedDevice(const IpcOps& ops, StWMDev& device);

// IPC_ClientReadThread()
//
// The reader thread of one client.
void IPC_ClientReadThread(StClient* client);

}  // namespace wmx::svc
