// ipc_rtt_peer: the far end of the round-trip benchmark's reference measurements.
//
//   ipc_rtt_peer tcp            listens on 127.0.0.1 (port 0), prints the port, serves one client
//   ipc_rtt_peer dbus ADDRESS   owns net.wmx.RttPeer on the bus at ADDRESS, prints "ready"
//
// Both answer each request with a reply whose size the request's first byte gives, so the
// benchmark can mirror the sizes of the service's messages. TCP requests are framed like IPC
// messages: a 4-byte head whose last two bytes hold the body length (big-endian). The TCP peer
// reads in chunks and answers from the same thread, as the service's client readers do.

#include <systemd/sd-bus.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/rtt_socket.h"

namespace wmx::bench {
namespace {

constexpr size_t kHead = 4;

int serveTcp() {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
    perror("ipc_rtt_peer: listen");
    return 1;
  }
  printf("%u\n", ntohs(addr.sin_port));
  fflush(stdout);
  int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ::close(listener);
  if (fd < 0) {
    perror("ipc_rtt_peer: accept");
    return 1;
  }
  setNoDelay(fd);
  std::vector<uint8_t> buffer(16384 + 65536 + kHead);
  std::vector<uint8_t> reply(256, 0xA5);
  size_t have = 0;
  while (true) {
    ssize_t n = ::recv(fd, buffer.data() + have, buffer.size() - have, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<size_t>(n);
    size_t at = 0;
    while (have - at >= kHead) {
      size_t body = static_cast<size_t>(buffer[at + 2]) << 8 | buffer[at + 3];
      if (have - at < kHead + body) break;
      size_t reply_size = buffer[at];
      if (reply_size > 0 && !sendAll(fd, reply.data(), reply_size)) return 1;
      at += kHead + body;
    }
    std::memmove(buffer.data(), buffer.data() + at, have - at);
    have -= at;
  }
  ::close(fd);
  return 0;
}

int onEcho(sd_bus_message* call, void*, sd_bus_error*) {
  const void* data = nullptr;
  size_t size = 0;
  int r = sd_bus_message_read_array(call, 'y', &data, &size);
  if (r < 0) return r;
  size_t reply_size = size > 0 ? static_cast<const uint8_t*>(data)[0] : 0;
  static const std::vector<uint8_t> kReply(256, 0xA5);
  sd_bus_message* reply = nullptr;
  r = sd_bus_message_new_method_return(call, &reply);
  if (r >= 0) r = sd_bus_message_append_array(reply, 'y', kReply.data(), reply_size);
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Echo", "ay", "ay", onEcho, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

int serveDbus(const char* address) {
  sd_bus* bus = nullptr;
  int r = sd_bus_new(&bus);
  if (r >= 0) r = sd_bus_set_address(bus, address);
  if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
  if (r >= 0) r = sd_bus_start(bus);
  if (r >= 0) r = sd_bus_add_object_vtable(bus, nullptr, kObjectPath, kInterface, kVtable, nullptr);
  if (r >= 0) r = sd_bus_request_name(bus, kBusName, 0);
  if (r < 0) {
    fprintf(stderr, "ipc_rtt_peer: bus %s: %s\n", address, strerror(-r));
    return 1;
  }
  printf("ready\n");
  fflush(stdout);
  // Runs until the benchmark ends it with a signal or the bus goes away.
  while (true) {
    r = sd_bus_process(bus, nullptr);
    if (r < 0) break;
    if (r > 0) continue;
    r = sd_bus_wait(bus, UINT64_MAX);
    if (r < 0 && r != -EINTR) break;
  }
  sd_bus_flush_close_unref(bus);
  return 0;
}

}  // namespace
}  // namespace wmx::bench

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "tcp") == 0) return wmx::bench::serveTcp();
  if (argc == 3 && std::strcmp(argv[1], "dbus") == 0) return wmx::bench::serveDbus(argv[2]);
  fprintf(stderr, "usage: ipc_rtt_peer tcp | ipc_rtt_peer dbus ADDRESS\n");
  return 2;
}
