#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>

#include "service/core/context.h"
#include "service/core/wmdev.h"
#include "service/ipc/ipc_client.h"
#include "service/ipc/ipc_ops.h"

namespace wmx::svc {

// ---- Life cycle -------------------------------------------------------------------------------

// IPC_Init()
//
// Prepares the socket layer once (POSIX sockets need no start-up; sends use MSG_NOSIGNAL).
// Returns 0.
int IPC_Init(StContext* context);

// IPC_ServerRun()
//
// Starts the server thread unless it exists; its clients' requests call the rest of the service
// through `ops`, which must outlive them. Returns 0, or -1 when it cannot be created.
int IPC_ServerRun(StContext* context, const IpcOps& ops);

// IPC_ServerThread()
//
// Listens on 127.0.0.1 at a random port of 17800..18799 (three tries), publishes the port in
// Config.ini (section "WIMAX_VALUE", key "IPCSrvPort", at ops.configIniPath()) and accepts
// clients, one reader thread each, until the listening socket is shut down.
void IPC_ServerThread(StContext* context, const IpcOps& ops);

// IPC_ServerStop()
//
// Shuts the listening socket down, which ends the server thread's accept loop.
void IPC_ServerStop(StContext* context);

// IPC_FreeAllClient()
//
// Shutdown: unlinks every client, closes its devices, waits for its reader and frees it.
void IPC_FreeAllClient(StContext* context);

// IPC_Final()
//
// Closes the listening socket if still open.
void IPC_Final(StContext* context);

// IPC_AddNewClient()
//
// Links a client at the end of the client list (under the client-list mutex).
void IPC_AddNewClient(StContext* context, StClient* client);

// IPC_RemoveClient()
//
// Unlinks a client from the client list. The caller holds the client-list mutex.
void IPC_RemoveClient(StContext* context, StClient* client);

// IPC_StartClient()
//
// Creates the record of an accepted connection `socket`, whose requests call `ops`, links it and
// starts its reader thread. Returns the record (owned by the client list), or nullptr when the
// service is stopping or the thread cannot be created (the socket is closed then).
StClient* IPC_StartClient(StContext* context, int socket, const IpcOps& ops);

// IPC_FreeClient()
//
// Does nothing while the client is linked. Otherwise closes its socket, closes its devices
// (IPC_FreeAllOpenedWMDev) once its reader thread ended (bounded wait of 10 s). Does not delete
// the record. Returns 0, or -1 when the reader did not end (the record must then be left).
// Must not run on the client's own reader thread.
int IPC_FreeClient(StContext* context, StClient* client);

// ---- Opened-device table ----------------------------------------------------------------------

// IPC_AddNewOpenedWMDev()
//
// Links `entry` at the end of the client's table.
void IPC_AddNewOpenedWMDev(StClient* client, std::shared_ptr<OpenedDev> entry);

// IPC_FindOpenedWMDevByDevHandle()
//
// The client's entry for device `handle`, without taking a reference; nullptr when none.
std::shared_ptr<OpenedDev> IPC_FindOpenedWMDevByDevHandle(StClient* client, uint16_t handle);

// IPC_GetOpenedWMDevByDevHandle()
//
// As above, with a reference taken; give it back with IPC_ReleaseOpenedWMDev.
std::shared_ptr<OpenedDev> IPC_GetOpenedWMDevByDevHandle(StClient* client, uint16_t handle);

// IPC_ReleaseOpenedWMDev()
//
// Drops a reference taken by IPC_GetOpenedWMDevByDevHandle and wakes a waiting removal.
void IPC_ReleaseOpenedWMDev(StClient* client, OpenedDev* entry);

// IPC_RemoveOpenedWMDev()
//
// Unlinks `entry` from the client's table once no handler holds a reference (bounded waits of
// 1000 ms, repeated while references remain).
void IPC_RemoveOpenedWMDev(StClient* client, const std::shared_ptr<OpenedDev>& entry);

// IPC_FreeAllOpenedWMDev()
//
// Closes every device of the client as a device close would: removes each entry, lowers the
// device's open count and lets the device close when this was its last opener.
void IPC_FreeAllOpenedWMDev(StClient* client);

// IPC_CleanOpenedWMDevice()
//
// Drops every client's entries of a device that is going away; its open count is left alone.
void IPC_CleanOpenedWMDevice(StContext* context, StWMDev* device);

// ---- Writing ----------------------------------------------------------------------------------

// IPC_Write()
//
// Queues one whole message for `client`'s writer thread, which sends the client's messages in
// order without holding up the caller or any other client. A client whose queue would pass
// kClientQueueLimit is dropped, as is one that takes nothing for its ops' send bound. The
// message is hex-dumped under "IPC_Write Send to SDK" with secret values blanked. Returns 0, or
// -1 when the client is closed or dropped.
int IPC_Write(StClient* client, std::span<const uint8_t> data);

// IPC_SendResult()
//
// Sends the 9-byte result answer (0x850D) with `code` for request `request_id` on device
// `device_handle`. Returns IPC_Write's result.
int IPC_SendResult(uint16_t code, StClient* client, uint8_t request_id, uint16_t device_handle);

// IPC_WriteToSpecificDevID()
//
// Sends `data` to every client that opened the device whose handle `entry` carries. A client
// whose send fails is dropped; delivery to the others goes on. Returns 0, or -1 when the
// context is missing, the service is off, or no client is connected.
int IPC_WriteToSpecificDevID(StContext* context, const DevEnumEntry& entry,
                             std::span<const uint8_t> data);

// IPC_WriteToAll()
//
// Sends `data` to every connected client. Returns 0, or -1 when the context is missing.
int IPC_WriteToAll(StContext* context, std::span<const uint8_t> data);

// IPC_IndDeviceList()
//
// Builds the device list indication (0x8509, oldest device first) under the device-list mutex
// and sends it to the openers of `device`, or to every client when `device` is null. Returns 0,
// or -1 when the context is missing or the list cannot be encoded.
int IPC_IndDeviceList(StContext* context, StWMDev* device);

// IPC_IndHCIPacket()
//
// Forwards one modem packet (0x8510) to the device's openers. Returns 0, or -1 for a packet
// whose message would pass 16390 bytes.
int IPC_IndHCIPacket(StWMDev* device, std::span<const uint8_t> packet);

// IPC_IndDevice()
//
// Sends the indication `id` with the device's handle and `data` to the device's openers (the
// device status, power state, connect result and the other per-device indications). Returns 0,
// or -1 when the indication cannot be encoded or sent.
int IPC_IndDevice(StWMDev* device, uint16_t id, std::span<const uint8_t> data = {});

}  // namespace wmx::svc
