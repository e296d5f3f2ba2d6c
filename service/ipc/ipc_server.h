#pragma once

#include "service/host/context.h"

namespace wmx::svc {

// IPC_Init()
//
// Prepares the socket layer once. Returns 0.
int IPC_Init(StContext* context);

// IPC_ServerRun()
//
// Starts the server thread unless it exists. Returns 0, or -1 when it cannot be created.
int IPC_ServerRun(StContext* context);

// IPC_ServerThread()
//
// Listens on 127.0.0.1 at a random port of 17800..18799 (three tries), publishes the port in
// Config.ini (section "WIMAX_VALUE", key "IPCSrvPort") and accepts clients until the listening
// socket is shut down.
void IPC_ServerThread(StContext* context);

// IPC_ServerStop()
//
// Shuts the listening socket down, which ends the server thread's accept loop.
void IPC_ServerStop(StContext* context);

// IPC_FreeAllClient()
//
// Unlinks and frees every client.
void IPC_FreeAllClient(StContext* context);

// IPC_Final()
//
// Closes the listening socket if still open.
void IPC_Final(StContext* context);

}  // namespace wmx::svc
