#include "sdk/shared_state.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/paths/paths.h"
#include "sdk/sdk_log.h"

namespace wmx::sdk {
namespace {

constexpr uint32_t kMaxHandle = 10000;

// Every user's applications share these files, so they are made readable and writable by all
// whatever the umask.
int openShared(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd >= 0) {
    ::fchmod(fd, 0666);
    return fd;
  }
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

}  // namespace

SharedSdkState::~SharedSdkState() {
  releaseReadWrite();
  if (mapping_ != nullptr) ::munmap(mapping_, sizeof(Record));
}

bool SharedSdkState::attach(const std::string& dir) {
  platform::paths::makeDirs(dir);
  lock_path_ = dir + "/sdk-rw.lock";
  // One mapping per process: a restart of the library finds it in place.
  if (mapping_ != nullptr) return true;
  std::string path = dir + "/sdk-shared";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    SDK_Log("SDK_Init: shared record %s not available, process-local\n", path.c_str());
    return false;
  }
  ::fchmod(fd, 0666);
  struct stat st {};
  if (::fstat(fd, &st) != 0 ||
      (st.st_size < static_cast<off_t>(sizeof(Record)) && ::ftruncate(fd, sizeof(Record)) != 0)) {
    ::close(fd);
    return false;
  }
  void* mapping = ::mmap(nullptr, sizeof(Record), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (mapping == MAP_FAILED) return false;
  mapping_ = mapping;
  record_ = static_cast<Record*>(mapping);
  uint32_t expected = 0;
  if (record_->initialised.compare_exchange_strong(expected, 1)) {
    SDK_Log("SDK_Init: Shared context init success \n");
  }
  return true;
}

uint32_t SharedSdkState::nextHandle() {
  uint32_t current = record_->handle_counter.load();
  uint32_t next;
  do {
    next = (current > kMaxHandle ? 0 : current) + 1;
  } while (!record_->handle_counter.compare_exchange_weak(current, next));
  return next;
}

bool SharedSdkState::tryAcquireReadWrite() {
  if (rw_fd_ >= 0) return false;
  int fd = openShared(lock_path_);
  if (fd < 0) {
    SDK_Log("[SharedSdkState] cannot open %s\n", lock_path_.c_str());
    return false;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  rw_fd_ = fd;
  rw_owner_ = ::getpid();
  record_->read_write_holder.store(1);
  return true;
}

bool SharedSdkState::holdsReadWrite() const { return rw_fd_ >= 0 && rw_owner_ == ::getpid(); }

void SharedSdkState::releaseReadWrite() {
  if (rw_fd_ < 0) return;
  if (rw_owner_ != ::getpid()) {
    // A forked child: unlocking would free the parent's privilege.
    abandonAfterFork();
    return;
  }
  record_->read_write_holder.store(0);
  ::flock(rw_fd_, LOCK_UN);
  ::close(rw_fd_);
  rw_fd_ = -1;
}

void SharedSdkState::abandonAfterFork() {
  // The lock belongs to the open file description the parent still uses: closing the child's
  // descriptor leaves it in place, and unlocking it here would free the parent's privilege.
  if (rw_fd_ >= 0) ::close(rw_fd_);
  rw_fd_ = -1;
}

}  // namespace wmx::sdk
