#include "drivers/nicd/tap_device.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

namespace wmx::nicd {

namespace {

std::string errnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Creates the TAP and its control socket in the calling thread's namespace.
bool createHere(const TapOptions& options, std::span<const uint8_t, 6> mac, int* fd_out,
                int* control_out, std::string* name_out, std::string* error) {
  if (options.name.empty() || options.name.size() >= IFNAMSIZ) {
    *error = "bad interface name '" + options.name + "'";
    return false;
  }
  int fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = errnoText("open /dev/net/tun");
    return false;
  }
  ifreq request{};
  request.ifr_flags = IFF_TAP | IFF_NO_PI;
  std::strncpy(request.ifr_name, options.name.c_str(), IFNAMSIZ - 1);
  if (ioctl(fd, TUNSETIFF, &request) != 0) {
    *error = errnoText("TUNSETIFF");
    close(fd);
    return false;
  }
  std::string name(request.ifr_name, strnlen(request.ifr_name, IFNAMSIZ));
  int control = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (control < 0) {
    *error = errnoText("socket");
    close(fd);
    return false;
  }
  auto fail = [&](const char* what) {
    *error = errnoText(what);
    close(control);
    close(fd);  // the interface goes with its only descriptor
    return false;
  };
  // The carrier starts off: the link comes up only when the modem says so.
  int carrier = 0;
  if (ioctl(fd, TUNSETCARRIER, &carrier) != 0) return fail("TUNSETCARRIER");
  ifreq settings{};
  std::strncpy(settings.ifr_name, name.c_str(), IFNAMSIZ - 1);
  settings.ifr_hwaddr.sa_family = 1;  // ARPHRD_ETHER
  std::memcpy(settings.ifr_hwaddr.sa_data, mac.data(), mac.size());
  if (ioctl(control, SIOCSIFHWADDR, &settings) != 0) return fail("SIOCSIFHWADDR");
  settings = {};
  std::strncpy(settings.ifr_name, name.c_str(), IFNAMSIZ - 1);
  settings.ifr_mtu = static_cast<int>(options.mtu);
  if (ioctl(control, SIOCSIFMTU, &settings) != 0) return fail("SIOCSIFMTU");
  settings = {};
  std::strncpy(settings.ifr_name, name.c_str(), IFNAMSIZ - 1);
  if (ioctl(control, SIOCGIFFLAGS, &settings) != 0) return fail("SIOCGIFFLAGS");
  settings.ifr_flags |= IFF_UP;
  if (ioctl(control, SIOCSIFFLAGS, &settings) != 0) return fail("SIOCSIFFLAGS");
  *fd_out = fd;
  *control_out = control;
  *name_out = name;
  return true;
}

}  // namespace

std::unique_ptr<TapDevice> TapDevice::create(const TapOptions& options,
                                             std::span<const uint8_t, 6> mac, std::string* error) {
  int fd = -1;
  int control = -1;
  std::string name;
  bool ok = false;
  if (options.netns.empty()) {
    ok = createHere(options, mac, &fd, &control, &name, error);
  } else {
    // A namespace is entered by a thread of its own, so no other thread of the process ever
    // runs in it; the descriptors keep working everywhere once made.
    std::thread worker([&] {
      if (options.netns.find('/') != std::string::npos) {
        *error = "bad namespace name '" + options.netns + "'";
        return;
      }
      int target = open(("/run/netns/" + options.netns).c_str(), O_RDONLY | O_CLOEXEC);
      if (target < 0) {
        *error = errnoText(("namespace " + options.netns).c_str());
        return;
      }
      if (setns(target, CLONE_NEWNET) != 0) {
        *error = errnoText("setns");
        close(target);
        return;
      }
      close(target);
      ok = createHere(options, mac, &fd, &control, &name, error);
    });
    worker.join();
  }
  if (!ok) return nullptr;
  return std::unique_ptr<TapDevice>(new TapDevice(fd, control, name));
}

TapDevice::~TapDevice() {
  if (control_ >= 0) close(control_);
  if (fd_ >= 0) close(fd_);
}

bool TapDevice::setCarrier(bool up) {
  int carrier = up ? 1 : 0;
  return ioctl(fd_, TUNSETCARRIER, &carrier) == 0;
}

int TapDevice::read(std::span<uint8_t> buffer) {
  ssize_t n = ::read(fd_, buffer.data(), buffer.size());
  if (n >= 0) return static_cast<int>(n);
  if (errno == EAGAIN || errno == EINTR) return 0;
  return -1;
}

bool TapDevice::write(std::span<const std::span<uint8_t>> pieces) {
  iovec stack[8];
  std::vector<iovec> heap;
  iovec* iov = stack;
  if (pieces.size() > 8) {
    heap.resize(pieces.size());
    iov = heap.data();
  }
  size_t total = 0;
  for (size_t i = 0; i < pieces.size(); ++i) {
    iov[i].iov_base = pieces[i].data();
    iov[i].iov_len = pieces[i].size();
    total += pieces[i].size();
  }
  ssize_t n = writev(fd_, iov, static_cast<int>(pieces.size()));
  return n == static_cast<ssize_t>(total);
}

bool TapDevice::write(std::span<const uint8_t> frame) {
  return ::write(fd_, frame.data(), frame.size()) == static_cast<ssize_t>(frame.size());
}

}  // namespace wmx::nicd
