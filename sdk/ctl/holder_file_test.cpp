/*
 * Tests holderPath's name mapping and HolderFile's rules in a fresh temporary folder per test. One
 * test uses two HolderFile objects in one process; the other uses a forked child as the live
 * holder. Together they check that the lock, not the pid text, decides whether a holder exists.
 */
#include "sdk/ctl/holder_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace wmx::ctl {
namespace {

using namespace std::chrono_literals;

std::string contents(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

class HolderFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/wmx-holder-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    // The run/wmx folders do not exist yet, so the first acquire must create them.
    path_ = holderPath(dir_ + "/run/wmx", "wmx0");
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

  std::string dir_;
  std::string path_;
};

TEST(HolderPathTest, NamesStayInsideTheFolder) {
  struct Case {
    std::string name;
    std::string path;
  } cases[] = {
      {"wmx0", "/r/wmxctl-hold-wmx0.pid"},
      {"Wavora WiMAX modem 1", "/r/wmxctl-hold-Wavora_WiMAX_modem_1.pid"},
      {"../../etc/passwd", "/r/wmxctl-hold-.._.._etc_passwd.pid"},
      {"", "/r/wmxctl-hold-_.pid"},
      {std::string(300, 'a'), "/r/wmxctl-hold-" + std::string(100, 'a') + ".pid"},
  };
  for (const Case& c : cases) EXPECT_EQ(holderPath("/r", c.name), c.path) << c.name;
}

TEST_F(HolderFileTest, OneHolderAtATimeAndAStaleFileIsReplaced) {
  HolderFile holder(path_);
  ASSERT_EQ(holder.acquire(), HolderFile::Acquire::kAcquired);  // the folder is made too
  const std::string mine = std::to_string(::getpid()) + "\n";
  EXPECT_EQ(contents(path_), mine);
  // A fresh HolderFile in the same process opens the file separately, so its flock conflicts with
  // holder's lock and acquire gets kHeld.
  EXPECT_EQ(HolderFile(path_).acquire(), HolderFile::Acquire::kHeld);
  EXPECT_EQ(HolderFile(path_).liveHolder(), ::getpid());
  holder.release();
  EXPECT_FALSE(exists(path_));

  // A file that nobody holds names no holder, whatever pid it carries.
  std::ofstream(path_) << "1\n";
  // A file with pid 1 and no lock must be removed without anyone being signalled.
  EXPECT_EQ(HolderFile(path_).liveHolder(), std::nullopt);
  EXPECT_FALSE(exists(path_));
  std::ofstream(path_) << "1\n";
  EXPECT_EQ(HolderFile(path_).stop(60s), HolderFile::Stop::kNone);
  EXPECT_FALSE(exists(path_));
  std::ofstream(path_) << "1\n";
  HolderFile next(path_);
  // Taking over the stale file replaces its "1\n" with this process's pid.
  ASSERT_EQ(next.acquire(), HolderFile::Acquire::kAcquired);
  EXPECT_EQ(contents(path_), mine);
}

TEST_F(HolderFileTest, StopEndsTheLiveHolderAndWaitsForIt) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child never returns from this branch, so its HolderFile is never destroyed and the file
  // stays until the stop removes it.
  if (child == 0) {
    // The holder: takes the file and waits for its end; SIGTERM's default action ends it
    // without a release, as a holder that is killed leaves its file behind.
    HolderFile holder(path_);
    char ok = holder.acquire() == HolderFile::Acquire::kAcquired ? '1' : '0';
    (void)!::write(ready[1], &ok, 1);
    while (true) ::pause();
  }
  ::close(ready[1]);
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(ok, '1');
  EXPECT_EQ(HolderFile(path_).liveHolder(), child);
  // No handler is installed in the child, so SIGTERM ends it. The kernel then drops its lock, and
  // stop sees the lock gone and returns kStopped.
  EXPECT_EQ(HolderFile(path_).stop(60s), HolderFile::Stop::kStopped);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_FALSE(exists(path_));  // the stale file went with the stop
  // A second stop finds no file at all and so had no holder to signal.
  EXPECT_EQ(HolderFile(path_).stop(60s), HolderFile::Stop::kNone);
}

}  // namespace
}  // namespace wmx::ctl
