/*
 * Manages a holder's pid file, using an exclusive flock on it to tell whether a holder lives. The
 * holder process calls acquire, which creates or takes over the file, locks it and writes its pid,
 * and later calls release (the destructor also does). Any other process uses liveHolder to look
 * for a holder, or stop to signal one and poll until its lock is gone. Each of these paths removes
 * a file whose lock nobody holds, but only after checking by device and inode that the path still
 * names the file that was locked.
 */
#include "sdk/ctl/holder_file.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace wmx::ctl {

namespace {

constexpr size_t kMaxNameInPath = 100;

// False when either stat fails, so a path that has been unlinked never counts as the same file.
bool sameFile(int fd, const std::string& path) {
  struct stat by_fd {
  }, by_path{};
  return ::fstat(fd, &by_fd) == 0 && ::stat(path.c_str(), &by_path) == 0 &&
         by_fd.st_dev == by_path.st_dev && by_fd.st_ino == by_path.st_ino;
}

void makeParents(const std::string& path) {
  // The search starts at index 1 so a leading '/' does not produce an empty name. For "/a/b/x.pid"
  // it makes "/a" and then "/a/b", never the file itself. mkdir errors, such as a folder that
  // already exists, are ignored.
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    ::mkdir(path.substr(0, at).c_str(), 0755);
  }
}

// The pid written in an open file, 0 when there is none yet.
pid_t readPid(int fd) {
  char text[32] = {};
  // This reads at most 31 bytes and keeps the last byte of the buffer as a terminator.
  ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return 0;
  char* end = nullptr;
  long pid = std::strtol(text, &end, 10);
  // A pid counts only as digits ended by '\n' and within 1 to (1<<22)-1. "123\n" gives 123; "123"
  // with no newline, or an empty file whose pid is not written yet, gives 0.
  return end != text && *end == '\n' && pid > 0 && pid < (1L << 22) ? static_cast<pid_t>(pid) : 0;
}

// Removes the file at `path` when `fd` (whose lock this process holds) is still that file.
void removeStale(int fd, const std::string& path) {
  if (sameFile(fd, path)) ::unlink(path.c_str());
}

}  // namespace

std::string holderPath(const std::string& run_dir, std::string_view modem_name) {
  std::string name;
  // The name is cut to 100 characters before mapping, so 300 'a's keep 100. A name like "../x"
  // becomes ".._x".
  for (char c : modem_name.substr(0, kMaxNameInPath)) {
    bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '.' || c == '-' || c == '_';
    name += kept ? c : '_';
  }
  if (name.empty()) name = "_";
  return run_dir + "/wmxctl-hold-" + name + ".pid";
}

HolderFile::HolderFile(std::string path) : path_(std::move(path)) {}

HolderFile::~HolderFile() { release(); }

HolderFile::Acquire HolderFile::acquire() {
  // A second call from the holder that already holds the file is a no-op.
  if (fd_ >= 0) return Acquire::kAcquired;
  makeParents(path_);
  // A file removed between the open and the lock is not the path's file any more: try again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    // O_NOFOLLOW makes open fail on a symlink at the path, which gives kFailed.
    int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return Acquire::kFailed;
    // flock conflicts between separate opens of the file even inside one process, so a second
    // HolderFile here also gets kHeld.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int error = errno;
      ::close(fd);
      return error == EWOULDBLOCK ? Acquire::kHeld : Acquire::kFailed;
    }
    // Another process's removeStale may unlink the file between this open and the lock. A lock on
    // the unlinked file guards nothing, so the loop opens the path anew, up to five times.
    if (!sameFile(fd, path_)) {
      ::close(fd);
      continue;
    }
    char text[32];
    int n = std::snprintf(text, sizeof text, "%d\n", static_cast<int>(::getpid()));
    // Truncating first keeps a longer old pid from leaving trailing digits behind the new one.
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text, n, 0) != n) {
      ::close(fd);
      return Acquire::kFailed;
    }
    fd_ = fd;
    return Acquire::kAcquired;
  }
  return Acquire::kFailed;
}

void HolderFile::release() {
  if (fd_ < 0) return;
  // The file is unlinked while the lock is still held, so no other process can find it unlocked
  // and take it over before it goes.
  removeStale(fd_, path_);
  ::close(fd_);
  fd_ = -1;
}

std::optional<pid_t> HolderFile::liveHolder() const {
  // Read-only: a lock can be tested without write access to another user's file.
  int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::optional<pid_t> pid;
  // Getting the lock here means no holder is alive. The file is removed under this lock, and close
  // drops the lock.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    removeStale(fd, path_);
  } else {
    pid = readPid(fd);
  }
  ::close(fd);
  return pid;
}

HolderFile::Stop HolderFile::stop(std::chrono::milliseconds bound) const {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  bool signalled = false;
  while (true) {
    std::optional<pid_t> pid = liveHolder();
    if (!pid) return signalled ? Stop::kStopped : Stop::kNone;
    // SIGTERM goes out once, and only for a written pid. With pid 0 the loop waits for the next
    // look.
    if (*pid > 0 && !signalled) {
      // ESRCH means the process is already gone and its lock will drop, so it counts as signalled.
      // Other errors, such as EPERM, end the stop at once.
      if (::kill(*pid, SIGTERM) != 0 && errno != ESRCH) return Stop::kTimedOut;
      signalled = true;
    }
    // The loop polls every 20 ms until the lock is gone or the deadline passes.
    if (std::chrono::steady_clock::now() > deadline) return Stop::kTimedOut;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace wmx::ctl
