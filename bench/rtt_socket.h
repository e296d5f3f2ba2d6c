#pragma once

// Blocking loopback TCP helpers shared by the round-trip benchmark and its peer.

#include <arpa/inet.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace wmx::bench {

// setNoDelay()
//
// Turns Nagle off, as the service and the SDK do on their IPC sockets.
inline void setNoDelay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// connectLoopback()
//
// Returns a connected socket to 127.0.0.1:`port` with Nagle off, or -1.
inline int connectLoopback(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  setNoDelay(fd);
  return fd;
}

// sendAll()
//
// Sends every byte of `data`; false when the peer is gone.
inline bool sendAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// recvExact()
//
// Receives exactly `size` bytes into `data`; false on end of stream or error.
inline bool recvExact(int fd, uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::recv(fd, data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The D-Bus names the peer owns and serves.
inline constexpr const char* kBusName = "net.wmx.RttPeer";
inline constexpr const char* kObjectPath = "/net/wmx/RttPeer";
inline constexpr const char* kInterface = "net.wmx.RttPeer";

}  // namespace wmx::bench
