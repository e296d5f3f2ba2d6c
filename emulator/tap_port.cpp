#include "emulator/tap_port.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace wmx::emu {

namespace {

// A descriptor closed on every way out.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

std::string sysError(const std::string& what) { return what + ": " + std::strerror(errno); }

bool configure(const std::string& name, const std::string& address, std::string* error) {
  Fd sock{socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
  if (sock.fd < 0) {
    *error = sysError("socket");
    return false;
  }
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
  if (!address.empty()) {
    size_t slash = address.find('/');
    int len = std::atoi(address.c_str() + slash + 1);
    sockaddr_in* sin = reinterpret_cast<sockaddr_in*>(&ifr.ifr_addr);
    sin->sin_family = AF_INET;
    if (inet_pton(AF_INET, address.substr(0, slash).c_str(), &sin->sin_addr) != 1 ||
        ioctl(sock.fd, SIOCSIFADDR, &ifr) != 0) {
      *error = sysError("address " + address);
      return false;
    }
    sin->sin_addr.s_addr = htonl(len == 0 ? 0 : ~0u << (32 - len));
    if (ioctl(sock.fd, SIOCSIFNETMASK, &ifr) != 0) {
      *error = sysError("netmask " + address);
      return false;
    }
  }
  if (ioctl(sock.fd, SIOCGIFFLAGS, &ifr) != 0) {
    *error = sysError("SIOCGIFFLAGS");
    return false;
  }
  ifr.ifr_flags |= IFF_UP;
  if (ioctl(sock.fd, SIOCSIFFLAGS, &ifr) != 0) {
    *error = sysError("SIOCSIFFLAGS");
    return false;
  }
  return true;
}

}  // namespace

TapPort::~TapPort() {
  writer_.reset();  // writes what is queued first
  if (fd_ >= 0) close(fd_);
}

bool TapPort::open(const std::string& netns, const std::string& name, const std::string& address,
                   std::string* error) {
  if (fd_ >= 0) return true;
  if (netns.empty() || netns.find('/') != std::string::npos || name.empty() ||
      name.size() >= IFNAMSIZ) {
    *error = "bad namespace or interface name";
    return false;
  }
  Fd home{::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC)};
  Fd target{::open(("/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC)};
  if (home.fd < 0 || target.fd < 0) {
    *error = sysError("network namespace " + netns);
    return false;
  }
  if (setns(target.fd, CLONE_NEWNET) != 0) {
    *error = sysError("setns " + netns);
    return false;
  }
  Fd tap{::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC)};
  bool ok = tap.fd >= 0;
  if (!ok) *error = sysError("/dev/net/tun");
  if (ok) {
    ifreq ifr{};
    ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
    std::strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
    ok = ioctl(tap.fd, TUNSETIFF, &ifr) == 0;
    if (!ok) *error = sysError("TUNSETIFF " + name);
  }
  if (ok) ok = configure(name, address, error);
  // Back home whatever happened: the bus thread must not stay in the lab's namespace.
  if (setns(home.fd, CLONE_NEWNET) != 0) {
    *error = sysError("setns back");
    return false;
  }
  if (!ok) return false;
  fd_ = tap.fd;
  tap.fd = -1;
  writer_ = std::make_unique<platform::FrameWriter>([fd = fd_](std::span<const uint8_t> frame) {
    return ::write(fd, frame.data(), frame.size()) == static_cast<ssize_t>(frame.size());
  });
  return true;
}

bool TapPort::write(std::span<const uint8_t> frame) {
  if (fd_ < 0 || !writer_ || frame.size() > kSlotBytes) return false;
  return writer_->push(frame);
}

std::optional<std::span<const uint8_t>> TapPort::read() {
  if (fd_ < 0) return std::nullopt;
  if (buffer_.empty()) buffer_.resize(65536);
  ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
  if (n <= 0) return std::nullopt;
  return std::span<const uint8_t>(buffer_.data(), static_cast<size_t>(n));
}

void TapPort::setCarrier(bool up) {
  if (fd_ < 0) return;
  int on = up ? 1 : 0;
  ioctl(fd_, TUNSETCARRIER, &on);
}

}  // namespace wmx::emu
