#include "service/ipc/ipc_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <random>
#include <string>
#include <system_error>

#include "platform/ini/ini.h"
#include "service/host/customization.h"
#include "service/host/trace.h"

namespace wmx::svc {

namespace {

constexpr int kBindTries = 3;
constexpr int kPortBase = 17800;
constexpr int kPortRange = 1000;
constexpr int kBacklog = 10;

// Closes the listening socket once, whoever gets there first.
void closeListenSocket(StContext* context) {
  std::lock_guard guard(context->listen_mutex);
  if (context->listen_socket >= 0) {
    ::close(context->listen_socket);
    context->listen_socket = -1;
  }
}

void endServerThread(StContext* context) {
  closeListenSocket(context);
  context->ipc_server_running = 0;
  context->thread_exit_event->set();
}

}  // namespace

int IPC_Init(StContext* context) {
  // POSIX sockets need no start-up; sends use MSG_NOSIGNAL, so SIGPIPE never fires.
  context->ipc_initialised = 1;
  return 0;
}

int IPC_ServerRun(StContext* context) {
  if (context->server_thread.joinable()) return 0;
  context->ipc_server_running = 1;
  try {
    context->server_thread = std::thread(IPC_ServerThread, context);
  } catch (const std::system_error& error) {
    context->ipc_server_running = 0;
    SVC_Trace("Find WiMax thread create fail [%d] \n", error.code().value());
    return -1;
  }
  return 0;
}

void IPC_ServerThread(StContext* context) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    SVC_Trace("Create socket fail \n");
    endServerThread(context);
    return;
  }
  {
    std::lock_guard guard(context->listen_mutex);
    if (!context->nIsServiceOn) {  // stopped before it could listen
      ::close(fd);
      fd = -1;
    } else {
      context->listen_socket = fd;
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
  std::string path = GetWiMaxConfigIniFilePath();
  SVC_Trace("[IPC_ServerThread] IPC Port %s, szPath:%s \n", port_text.c_str(), path.c_str());
  if (!platform::ini::writePrivateProfileString("WIMAX_VALUE", "IPCSrvPort", port_text, path)) {
    SVC_Trace("[IPC_ServerThread] IPC Port Writing Error \n");
    endServerThread(context);
    return;
  }
  while (true) {
    SVC_TraceMask(TRACE_MODULE_IPC, kTraceLevel, "[IPC]Wait new client connect.. \n");
    int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR) continue;
      SVC_TraceMask(TRACE_MODULE_IPC, kTraceLevel,
                    "[IPC]IPC_ServerThread: Invalid socket handle accepted. \n");
      break;
    }
    // Clients are not served yet: the connection is closed at once.
    SVC_TraceMask(TRACE_MODULE_IPC, kTraceLevel, "[IPC]New client is connected [%x] \n", client);
    ::shutdown(client, SHUT_RDWR);
    ::close(client);
  }
  endServerThread(context);
}

void IPC_ServerStop(StContext* context) {
  // Shutting the socket down wakes the blocked accept; the server thread closes it as it ends.
  std::lock_guard guard(context->listen_mutex);
  if (context->listen_socket >= 0) ::shutdown(context->listen_socket, SHUT_RDWR);
}

void IPC_FreeAllClient(StContext* context) {
  std::lock_guard guard(context->client_list_mutex);
  // No client record is kept yet: connections are closed as they are accepted.
  context->client_list.clear();
  context->client_count = 0;
}

void IPC_Final(StContext* context) {
  closeListenSocket(context);
  context->ipc_initialised = 0;
}

}  // namespace wmx::svc
