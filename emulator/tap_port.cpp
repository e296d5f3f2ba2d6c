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
  if (writer_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_.notify_one();
    writer_.join();
  }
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
  writer_ = std::thread([this] { writeLoop(); });
  return true;
}

bool TapPort::write(std::span<const uint8_t> frame) {
  if (fd_ < 0 || frame.size() > kSlotBytes) return false;
  std::unique_lock lock(mutex_);
  while (count_ == kQueued) {
    sender_waiting_ = true;
    room_.wait(lock);
  }
  slots_[(head_ + count_) % kQueued].assign(frame.begin(), frame.end());
  ++count_;
  if (writer_idle_) {
    writer_idle_ = false;
    lock.unlock();
    work_.notify_one();
  }
  return true;
}

void TapPort::writeLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (count_ == 0) {
      if (stopping_) return;
      writer_idle_ = true;
      work_.wait(lock, [&] { return count_ > 0 || stopping_; });
      writer_idle_ = false;
      continue;
    }
    const std::vector<uint8_t>& frame = slots_[head_];
    lock.unlock();
    if (::write(fd_, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) {
      refused_.fetch_add(1, std::memory_order_relaxed);
    }
    lock.lock();
    head_ = (head_ + 1) % kQueued;
    --count_;
    if (sender_waiting_) {
      sender_waiting_ = false;
      room_.notify_one();
    }
  }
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
