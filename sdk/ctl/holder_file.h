#pragma once

// The pid file of a modem's holder: the background wmxctl process that keeps one modem open so
// that a connection (or a radio switched on) outlives the command that made it.
//
// The file lives in `<root>/run/wmx/`. Its holder keeps an exclusive `flock` on it for as long as
// it runs, so the lock, not the pid in the file, says whether a holder is alive: the kernel drops
// the lock when the holder ends however it ends, and a file whose lock nobody holds is stale
// (it is replaced by the next holder and removed by the next stop). A pid is read only from a
// file whose lock is held, so a stale file never makes anyone signal an unrelated process.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace wmx::ctl {

// holderPath()
//
// The pid file of the holder of the modem named `modem_name` (as the service reports it) in
// `run_dir`. Only letters, digits, '.', '-' and '_' of the name are kept (others become '_'), so
// no name can reach outside the folder.
std::string holderPath(const std::string& run_dir, std::string_view modem_name);

// HolderFile
//
// One process's view of one pid file.
class HolderFile {
 public:
  explicit HolderFile(std::string path);
  HolderFile(const HolderFile&) = delete;
  HolderFile& operator=(const HolderFile&) = delete;
  // Releases the file when this process holds it.
  ~HolderFile();

  enum class Acquire { kAcquired, kHeld, kFailed };

  // acquire()
  //
  // For the holder: creates the file (and its folder) or takes over a stale one, locks it and
  // writes this process's pid into it. kHeld when another live holder has it.
  Acquire acquire();

  // release()
  //
  // For the holder: removes the file and drops the lock.
  void release();

  // liveHolder()
  //
  // The pid of the live holder; 0 when one holds the lock but has not written its pid yet;
  // std::nullopt when there is none (a stale file is removed).
  std::optional<pid_t> liveHolder() const;

  enum class Stop { kStopped, kNone, kTimedOut };

  // stop()
  //
  // Asks the live holder to end (SIGTERM) and waits, at most `bound`, until its lock is gone.
  // kNone when there was no live holder (a stale file is removed).
  Stop stop(std::chrono::milliseconds bound) const;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;  // open and locked while this process is the holder
};

}  // namespace wmx::ctl
