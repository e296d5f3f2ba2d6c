#include "platform/paths/paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

namespace wmx::platform::paths {
namespace {

class PathsTest : public ::testing::Test {
 protected:
  void TearDown() override { ::unsetenv("WMX_ROOT"); }
};

TEST_F(PathsTest, EveryFolderDerivesFromTheRoot) {
  ::setenv("WMX_ROOT", "/tmp/stack-a//", 1);
  EXPECT_EQ(root(), "/tmp/stack-a");
  EXPECT_EQ(commonDocumentsDir(), "/tmp/stack-a/var/lib/wmx/Documents");
  EXPECT_EQ(programFilesDir(), "/tmp/stack-a/opt");
  EXPECT_EQ(driverDir(), "/tmp/stack-a/lib/firmware/wmx");
  EXPECT_EQ(logDir(), "/tmp/stack-a/var/log/wmx");
  EXPECT_EQ(runDir(), "/tmp/stack-a/run/wmx");
  EXPECT_EQ(registryDir(), "/tmp/stack-a/var/lib/wmx/registry");
  EXPECT_EQ(autostartDir(), "/tmp/stack-a/etc/xdg/autostart");
  EXPECT_EQ(systemdUnitDir(), "/tmp/stack-a/etc/systemd/system");
}

TEST_F(PathsTest, UnsetOrEmptyRootIsTheRealRoot) {
  ::unsetenv("WMX_ROOT");
  EXPECT_EQ(runDir(), "/run/wmx");
  ::setenv("WMX_ROOT", "/", 1);
  EXPECT_EQ(commonDocumentsDir(), "/var/lib/wmx/Documents");
}

TEST_F(PathsTest, ExecutableFolderIsTheProgramsOwn) {
  auto dir = executableDir();
  ASSERT_TRUE(dir.has_value());
  EXPECT_EQ(*dir, std::filesystem::canonical("/proc/self/exe").parent_path().string());
}

TEST_F(PathsTest, ParentDropsTheLastComponent) {
  EXPECT_EQ(parentDir("/a/b/Documents"), "/a/b");
  EXPECT_EQ(parentDir("/a/b/"), "/a");
  EXPECT_EQ(parentDir("/a"), "");
  EXPECT_EQ(parentDir("name"), "");
}

TEST_F(PathsTest, MakeDirsCreatesEveryMissingParent) {
  std::string base = ::testing::TempDir() + "paths_test_" + std::to_string(::getpid());
  std::filesystem::remove_all(base);
  EXPECT_TRUE(makeDirs(base + "/x/y/z"));
  EXPECT_TRUE(std::filesystem::is_directory(base + "/x/y/z"));
  EXPECT_TRUE(makeDirs(base + "/x/y/z"));  // already there
  std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace wmx::platform::paths
