#include "platform/ini/ini.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace wmx::platform::ini {
namespace {

class IniTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ::testing::TempDir() + "ini_test_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    path_ = dir_ + "/Config.ini";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void writeRaw(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
  std::string readRaw() {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
  }

  std::string dir_;
  std::string path_;
};

TEST_F(IniTest, ReadsWithWindowsRules) {
  writeRaw(
      "; comment\r\n"
      "[Customization]\r\n"
      "  ServiceName =  OtherService  \r\n"
      "Quoted=\"  spaced  \"\r\n"
      "Empty=\r\n"
      "[WIMAX_VALUE]\r\n"
      "IPCSrvPort=18000\r\n");
  EXPECT_EQ(getPrivateProfileString("customization", "SERVICENAME", "dflt", path_), "OtherService");
  EXPECT_EQ(getPrivateProfileString("Customization", "Quoted", "", path_), "  spaced  ");
  EXPECT_EQ(getPrivateProfileString("Customization", "Empty", "dflt", path_), "");
  EXPECT_EQ(getPrivateProfileString("Customization", "Missing", "dflt", path_), "dflt");
  EXPECT_EQ(getPrivateProfileString("NoSection", "IPCSrvPort", "dflt", path_), "dflt");
  EXPECT_EQ(getPrivateProfileString("WIMAX_VALUE", "IPCSrvPort", "", path_), "18000");
  EXPECT_EQ(getPrivateProfileString("A", "B", "dflt", dir_ + "/missing.ini"), "dflt");
}

TEST_F(IniTest, ReadsIntegers) {
  writeRaw("[S]\nDec=1300\nNeg=-1\nHex=0x1F\nTail=12abc\nText=abc\nEmpty=\n");
  struct Case {
    const char* key;
    int expected;
  } cases[] = {{"Dec", 1300}, {"Neg", -1},  {"Hex", 31},    {"Tail", 12},
               {"Text", 0},   {"Empty", 0}, {"Missing", 77}};
  for (const auto& c : cases) {
    EXPECT_EQ(getPrivateProfileInt("S", c.key, 77, path_), c.expected) << c.key;
  }
}

TEST_F(IniTest, WriteCreatesFileAndKeepsOtherLines) {
  ASSERT_TRUE(writePrivateProfileString("WIMAX_VALUE", "IPCSrvPort", "18001", path_));
  EXPECT_EQ(readRaw(), "[WIMAX_VALUE]\nIPCSrvPort=18001\n");
  ASSERT_TRUE(writePrivateProfileString("wimax_value", "DisableProtocol", "1", path_));
  // an existing key keeps its spelling
  ASSERT_TRUE(writePrivateProfileString("WIMAX_VALUE", "ipcsrvport", "18002", path_));
  ASSERT_TRUE(writePrivateProfileString("Other", "Key", "v", path_));
  EXPECT_EQ(readRaw(), "[WIMAX_VALUE]\nIPCSrvPort=18002\nDisableProtocol=1\n\n[Other]\nKey=v\n");
  EXPECT_EQ(getPrivateProfileInt("WIMAX_VALUE", "IPCSrvPort", 0, path_), 18002);
}

TEST_F(IniTest, WriteKeepsCrLfCommentsAndDeletes) {
  writeRaw("; keep me\r\n[A]\r\nx=1\r\ny=2\r\n\r\n[B]\r\nz=3\r\n");
  ASSERT_TRUE(writePrivateProfileString("A", "x", std::nullopt, path_));
  ASSERT_TRUE(writePrivateProfileString("A", "w", "4", path_));
  ASSERT_TRUE(writePrivateProfileString("B", std::nullopt, std::nullopt, path_));
  EXPECT_EQ(readRaw(), "; keep me\r\n[A]\r\ny=2\r\nw=4\r\n\r\n");
  EXPECT_EQ(getPrivateProfileSectionNames(path_), std::vector<std::string>{"A"});
  EXPECT_EQ(getPrivateProfileKeys("a", path_), (std::vector<std::string>{"y", "w"}));
}

TEST_F(IniTest, WriteFailsWhenTheFolderIsMissing) {
  std::string path = dir_ + "/absent/Config.ini";
  EXPECT_FALSE(writePrivateProfileString("S", "K", "V", path));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/absent"));
}

TEST_F(IniTest, ConcurrentWritersLoseNoKey) {
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([this, t] {
      for (int i = 0; i < 25; ++i) {
        std::string key = "k" + std::to_string(t) + "_" + std::to_string(i);
        EXPECT_TRUE(writePrivateProfileString("S", key, std::to_string(i), path_));
      }
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(getPrivateProfileKeys("S", path_).size(), 100u);
}

}  // namespace
}  // namespace wmx::platform::ini
