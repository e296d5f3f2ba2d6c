#include "service/ipc/ipc_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "platform/ini/ini.h"
#include "platform/paths/paths.h"
#include "protocol/ipc/ipc_message.h"
#include "protocol/ipc/ipc_splitter.h"
#include "service/core/trace.h"
#include "service/core/wmdev.h"
#include "service/ipc/ipc_internal.h"
#include "service/ipc/ipc_ops.h"

namespace wmx::svc {

namespace {

constexpr int kBindTries = 3;
constexpr int kPortBase = 17800;
constexpr int kPortRange = 1000;
// The kernel caps the backlog at the system's maximum (net.core.somaxconn); asking for more
// gets exactly that, so a burst of clients never waits for the accept loop.
constexpr int kBacklog = std::numeric_limits<int>::max();
constexpr std::chrono::milliseconds kReaderWait{10000};

// Counts a reader thread out; the last one wakes a waiting shutdown.
void readerEnded(StContext* context) {
  std::lock_guard readers(context->ipc_readers_mutex);
  if (--context->ipc_readers == 0) context->ipc_readers_done.notify_all();
}

constexpr std::chrono::milliseconds kReleaseWait{1000};
// Bytes taken from the socket per receive.
constexpr size_t kReceiveChunk = 8192;

// Closes the listening socket once, whoever gets there first.
void closeListenSocket(StContext* context) {
  std::lock_guard guard(context->listen_mutex);
  context->listen_socket.reset();
}

void endServerThread(StContext* context) {
  closeListenSocket(context);
  context->ipc_server_running = 0;
  context->thread_exit_event->set();
}

// Accept failures that concern one connection or a passing shortage; the server goes on.
bool isTransientAcceptError(int error) {
  switch (error) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return true;
    default:
      return false;
  }
}

bool isShortage(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// Unlinks every entry of the client's table, waiting for each to be unreferenced, and returns
// them.
std::vector<std::shared_ptr<OpenedDev>> takeAllOpened(StClient* client) {
  std::vector<std::shared_ptr<OpenedDev>> entries;
  {
    std::lock_guard guard(client->openedMutex);
    entries.assign(client->openedTable.begin(), client->openedTable.end());
  }
  for (auto& entry : entries) IPC_RemoveOpenedWMDev(client, entry);
  return entries;
}

}  // namespace

void closeClientSocket(StClient* client) {
  {
    std::lock_guard guard(client->outMutex);
    client->writerStop = true;
    client->outCv.notify_all();
  }
  {
    // Wakes a writer that waits for the client to take its message.
    std::lock_guard guard(client->sendMutex);
    int fd = client->hClnt.load();
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  }
  if (client->writerThread.joinable()) client->writerThread.join();
  std::lock_guard guard(client->sendMutex);
  int fd = client->hClnt.exchange(-1);
  if (fd >= 0) ::close(fd);
}

// ---- Life cycle -------------------------------------------------------------------------------

int IPC_Init(StContext* context) {
  // POSIX sockets need no start-up; sends use MSG_NOSIGNAL, so SIGPIPE never fires.
  context->ipc_initialised = 1;
  return 0;
}

int IPC_ServerRun(StContext* context, const IpcOps& ops) {
  if (context->server_thread.joinable()) return 0;
  context->ipc_server_running = 1;
  try {
    context->server_thread = std::thread(IPC_ServerThread, context, std::cref(ops));
  } catch (const std::system_error& error) {
    context->ipc_server_running = 0;
    SVC_Trace("Find WiMax thread create fail [%d] \n", error.code().value());
    return -1;
  }
  return 0;
}

void IPC_ServerThread(StContext* context, const IpcOps& ops) {
  platform::net::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) {
    SVC_Trace("Create socket fail \n");
    endServerThread(context);
    return;
  }
  // The context owns the socket from here on; this thread borrows its number until it ends.
  int fd = -1;
  {
    std::lock_guard guard(context->listen_mutex);
    if (context->nIsServiceOn) {  // else stopped before it could listen: the socket goes
      fd = socket.get();
      context->listen_socket = std::move(socket);
    }
  }
  if (fd < 0) {
    endServerThread(context);
    return;
  }
  std::mt19937 random(
      static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
  int port = 0;
  bool bound = false;
  for (int attempt = 1; attempt <= kBindTries && !bound; ++attempt) {
    port = static_cast<int>(random() % kPortRange) + kPortBase;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (!bound) SVC_Trace("Binding fail but re-try[%d/%d]\n", attempt, kBindTries);
  }
  if (!bound) {
    SVC_Trace("Binding fail\n");
    endServerThread(context);
    return;
  }
  bool listening;
  {
    // Under the lock, so that a stop either finds the socket listening (and shuts it down) or
    // comes first (and the thread never listens).
    std::lock_guard guard(context->listen_mutex);
    listening = context->nIsServiceOn && ::listen(fd, kBacklog) == 0;
  }
  if (!listening) {
    SVC_Trace("Listen fail \n");
    endServerThread(context);
    return;
  }
  context->ipc_port = static_cast<uint16_t>(port);
  std::string port_text = std::to_string(port);
  std::string path = ops.configIniPath ? ops.configIniPath() : std::string();
  SVC_Trace("[IPC_ServerThread] IPC Port %s, szPath:%s \n", port_text.c_str(), path.c_str());
  // A fresh installation has no configuration folder yet; without the port no client finds the
  // service.
  const std::string folder = platform::paths::parentDir(path);
  if (!folder.empty()) platform::paths::makeDirs(folder);
  if (!platform::ini::writePrivateProfileString("WIMAX_VALUE", "IPCSrvPort", port_text, path)) {
    SVC_Trace("[IPC_ServerThread] IPC Port Writing Error \n");
    endServerThread(context);
    return;
  }
  while (true) {
    SVC_TraceMask(TRACE_MODULE_IPC, kTraceLevel, "[IPC]Wait new client connect.. \n");
    int socket = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket < 0) {
      int error = errno;
      if (context->nIsServiceOn && isTransientAcceptError(error)) {
        // One failed connection or a passing shortage of descriptors must not end the server.
        SVC_TraceMask(TRACE_MODULE_IPC, kTraceLevel, "[IPC]IPC_ServerThread: accept error [%d] \n",
                      error);
        if (isShortage(error)) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      SVC_TraceMask(TRACE_MODULE_IPC, kTraceLevel,
                    "[IPC]IPC_ServerThread: Invalid socket handle accepted. \n");
      break;
    }
    int one = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (IPC_StartClient(context, socket, ops) != nullptr) {
      SVC_TraceMask(TRACE_MODULE_IPC, kTraceLevel, "[IPC]New client is connected [%x] \n", socket);
    }
  }
  endServerThread(context);
}

void IPC_ServerStop(StContext* context) {
  // Shutting the socket down wakes the blocked accept; the server thread closes it as it ends.
  std::lock_guard guard(context->listen_mutex);
  if (context->listen_socket) ::shutdown(context->listen_socket.get(), SHUT_RDWR);
}

void IPC_Final(StContext* context) {
  closeListenSocket(context);
  context->ipc_initialised = 0;
}

// ---- Clients ----------------------------------------------------------------------------------

void IPC_AddNewClient(StContext* context, StClient* client) {
  // The caller holds the client-list mutex (the reader must not end before it is linked).
  context->client_list.push_back(client);
  context->client_count++;
  client->inList = 1;
  SVC_TraceMask(TRACE_MODULE_IPC, kTraceLevel, "New client add succeed [%d]\n",
                context->client_count);
}

void IPC_RemoveClient(StContext* context, StClient* client) {
  if (!client->inList) return;
  context->client_list.remove(client);
  context->client_count--;
  client->inList = 0;
}

StClient* IPC_StartClient(StContext* context, int socket, const IpcOps& ops) {
  auto* client = new (std::nothrow) StClient(context, socket, ops);
  if (client == nullptr) {
    SVC_TraceMask(TRACE_MODULE_IPC, kTraceLevel,
                  "[IPC]IPC_ServerThread: New client structure malloc fail\n");
    ::close(socket);
    return nullptr;
  }
  std::lock_guard guard(context->client_list_mutex);
  if (!context->nIsServiceOn) {  // shutdown already collected the clients
    closeClientSocket(client);
    delete client;
    return nullptr;
  }
  IPC_AddNewClient(context, client);
  {
    std::lock_guard readers(context->ipc_readers_mutex);
    ++context->ipc_readers;
  }
  try {
    client->writerThread = std::thread(IPC_ClientWriteThread, client);
    client->readerThread = std::thread(IPC_ClientReadThread, client);
  } catch (const std::system_error& error) {
    readerEnded(context);
    SVC_Trace("Client thread create fail [%d] \n", error.code().value());
    IPC_RemoveClient(context, client);
    closeClientSocket(client);
    delete client;
    return nullptr;
  }
  return client;
}

int IPC_FreeClient(StContext* /*context*/, StClient* client) {
  if (client->inList) return 0;
  // Wake the reader; the descriptor is closed only once the reader no longer uses it.
  {
    std::lock_guard guard(client->sendMutex);
    int fd = client->hClnt.load();
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  }
  if (client->readerThread.joinable()) {
    if (!client->readerExitEvent.wait(kReaderWait)) {
      SVC_Trace("Client thread wait time out!!!\n");
      client->readerThread.detach();
      return -1;
    }
    client->readerThread.join();
  }
  IPC_FreeAllOpenedWMDev(client);
  closeClientSocket(client);
  client->context = nullptr;
  return 0;
}

void IPC_FreeAllClient(StContext* context) {
  std::vector<StClient*> clients;
  {
    std::lock_guard guard(context->client_list_mutex);
    clients.assign(context->client_list.begin(), context->client_list.end());
    for (StClient* client : clients) IPC_RemoveClient(context, client);
  }
  for (StClient* client : clients) {
    // A reader that did not end keeps its record; it is left to the process's end.
    if (IPC_FreeClient(context, client) == 0) delete client;
  }
  // Readers of clients that left on their own free their records themselves; wait for them
  // too, so none still runs when the modules they call are finalised.
  std::unique_lock readers(context->ipc_readers_mutex);
  if (!context->ipc_readers_done.wait_for(readers, kReaderWait,
                                          [context] { return context->ipc_readers == 0; })) {
    SVC_Trace("Client thread wait time out!!! [%d]\n", context->ipc_readers);
  }
}

void IPC_ClientReadThread(StClient* client) {
  client->readerRunning = 1;
  StContext* context = client->context;
  protocol::ipc::StreamSplitter splitter(protocol::ipc::Direction::kToService);
  std::vector<uint8_t> chunk(kReceiveChunk);
  while (true) {
    int fd = client->hClnt.load();
    if (fd < 0 || client->dropped) {
      SVC_TraceMask(TRACE_MODULE_IPC, kTraceLevel, "pStClient->hClnt is invalid socket \n");
      break;
    }
    ssize_t n = ::recv(fd, chunk.data(), chunk.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      SVC_TraceMask(TRACE_MODULE_IPC, kTraceLevel,
                    "[IPC]IPC_ClientReadThread: recv fail [%d] [%d/%d]\n", static_cast<int>(n),
                    errno, fd);
      break;
    }
    splitter.feed(std::span<const uint8_t>(chunk.data(), static_cast<size_t>(n)));
    IPC_RcvIPCMsg(client, splitter);
  }
  client->readerRunning = 0;
  bool own = false;
  {
    std::lock_guard guard(context->client_list_mutex);
    if (client->inList) {
      IPC_RemoveClient(context, client);
      own = true;
    }
  }
  if (own) {
    // The peer went away while the service runs: this thread frees the client, closing its
    // devices as a device close would.
    IPC_FreeAllOpenedWMDev(client);
    closeClientSocket(client);
    client->readerThread.detach();
    delete client;
    readerEnded(context);
    return;
  }
  // Shutdown unlinked the client and frees it once this thread has ended.
  readerEnded(context);
  client->readerExitEvent.set();
}

// ---- Opened-device table ----------------------------------------------------------------------

void IPC_AddNewOpenedWMDev(StClient* client, std::shared_ptr<OpenedDev> entry) {
  std::lock_guard guard(client->openedMutex);
  client->openedTable.push_back(std::move(entry));
  client->openedCount++;
}

namespace {

std::shared_ptr<OpenedDev> findOpened(StClient* client, uint16_t handle, bool reference,
                                      const char* oops) {
  std::lock_guard guard(client->openedMutex);
  for (auto& entry : client->openedTable) {
    if (!entry->pStWMDev) {
      SVC_TraceMask(TRACE_MODULE_IPC, kTraceLevel, "%s", oops);
      continue;
    }
    if (entry->pStWMDev->deviceHandle() == handle) {
      if (reference) entry->refCount++;
      return entry;
    }
  }
  return nullptr;
}

}  // namespace

std::shared_ptr<OpenedDev> IPC_FindOpenedWMDevByDevHandle(StClient* client, uint16_t handle) {
  return findOpened(client, handle, false,
                    "[IPC_FindOpenedWMDevByDevHandle]Oops.. pSelOpenedDev->pStWMDev is null \n");
}

std::shared_ptr<OpenedDev> IPC_GetOpenedWMDevByDevHandle(StClient* client, uint16_t handle) {
  return findOpened(client, handle, true,
                    "[IPC_GetOpenedWMDevByDevHandle]Oops.. pSelOpenedDev->pStWMDev is null \n");
}

void IPC_ReleaseOpenedWMDev(StClient* client, OpenedDev* entry) {
  std::lock_guard guard(client->openedMutex);
  entry->refCount--;
  if (entry->refCount <= 0) client->releaseCv.notify_all();
}

void IPC_RemoveOpenedWMDev(StClient* client, const std::shared_ptr<OpenedDev>& entry) {
  std::unique_lock lock(client->openedMutex);
  while (entry->refCount > 0) {
    // A handler of another thread still uses the entry; the device stays open until it is done.
    client->releaseCv.wait_for(lock, kReleaseWait);
  }
  for (auto it = client->openedTable.begin(); it != client->openedTable.end(); ++it) {
    if (*it == entry) {
      client->openedTable.erase(it);
      client->openedCount--;
      break;
    }
  }
}

void IPC_FreeAllOpenedWMDev(StClient* client) {
  int count;
  {
    std::lock_guard guard(client->openedMutex);
    count = client->openedCount;
  }
  SVC_TraceMask(TRACE_MODULE_IPC, kTraceLevel,
                "[IPC_FreeAllOpenedWMDev] Client[%x] open cnt is [%d] \n",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(client)), count);
  // Only this client's own thread (or its freeing, once that thread ended) and a device's
  // removal unlink entries, each under the opened-table mutex; the client-list mutex is not
  // needed, and not holding it keeps indications to other clients flowing while a handler
  // finishes.
  std::vector<std::shared_ptr<OpenedDev>> entries = takeAllOpened(client);
  for (auto& entry : entries) {
    if (!entry->pStWMDev) {
      SVC_TraceMask(TRACE_MODULE_IPC, kTraceLevel,
                    "[IPC_FreeAllOpenedWMDev]Oops.. pSelOpenedDev->pStWMDev is null \n");
      continue;
    }
    IPC_CloseOpenedDevice(*client->ops, *entry->pStWMDev);
  }
}

void IPC_CloseOpenedDevice(const IpcOps& ops, StWMDev& device) {
  {
    std::lock_guard guard(device.openCountMutex);
    if (device.openCount > 0) device.openCount--;
  }
  if (ops.checkDeviceClose) ops.checkDeviceClose(device);
}

void IPC_CleanOpenedWMDevice(StContext* context, StWMDev* device) {
  if (context == nullptr || device == nullptr) return;
  std::vector<std::shared_ptr<OpenedDev>> removed;
  std::lock_guard guard(context->client_list_mutex);
  for (StClient* client : context->client_list) {
    std::vector<std::shared_ptr<OpenedDev>> mine;
    {
      std::lock_guard opened(client->openedMutex);
      for (auto& entry : client->openedTable) {
        if (entry->pStWMDev.get() == device) mine.push_back(entry);
      }
    }
    for (auto& entry : mine) IPC_RemoveOpenedWMDev(client, entry);
    removed.insert(removed.end(), mine.begin(), mine.end());
  }
}

}  // namespace wmx::svc
